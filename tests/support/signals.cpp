/*
 * Produces deterministic test audio for a given seed. make_track computes one track's sample
 * values from a seeded generator and clamps them to the sample range. make_pcm builds every track
 * of a signal and interleaves them frame by frame into raw bytes, then cuts the result to the
 * exact byte count asked for. stream_case_label, with signal_name, turns the fields of a
 * round-trip case into its text name.
 */
#include "support/signals.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace tarnel::test {

std::string stream_case_label(const StreamCaseName& c) {
  // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in a
  // long operator+ chain.
  std::string name = std::to_string(c.width * 8);
  name += "bit_";
  name += std::to_string(c.tracks);
  // A count of exactly 1 takes the singular word, so one track and one byte give
  // 1track_1byte_frame.
  name += c.tracks == 1 ? "track_" : "tracks_";
  name += std::to_string(c.byte_count);
  name += c.byte_count == 1 ? "byte_frame" : "bytes_frame";
  name += std::to_string(c.frame_size);
  name += "_order";
  name += std::to_string(c.order);
  if (c.extra) name += "_extra";
  name += "_";
  name += signal_name(c.signal);
  // A negative version leaves the name without any version part.
  if (c.version >= 0) {
    name += "_version";
    name += std::to_string(c.version);
  }
  return name;
}

std::string signal_name(Signal signal) {
  switch (signal) {
    case Signal::kSilence:
      return "silence";
    case Signal::kNoise:
      return "noise";
    case Signal::kSine:
      return "sine";
    case Signal::kSquare:
      return "square";
    case Signal::kMusic:
      return "music";
  }
  // Every enumerator returns inside the switch, so this is reached only for a value outside the
  // enumeration.
  return "unknown";
}

std::vector<int32_t> make_track(Signal signal, unsigned width, unsigned track, size_t samples,
                                uint32_t seed) {
  // Width 1 gives the 8-bit range -128 to 127; any other width gives the 16-bit range -32768 to
  // 32767.
  const int32_t high = width == 1 ? 127 : 32767;
  const int32_t low = -high - 1;
  const double full = high;
  // The seed and the track index are mixed in unsigned arithmetic that wraps modulo 2^32, so each
  // track of one seed draws its own sequence.
  std::mt19937 random(seed * 7919u + track * 104729u + 1u);
  std::uniform_int_distribution<int32_t> noise(low, high);
  // Only kNoise draws from noise and only kMusic draws from hiss, so the other signals never
  // advance the generator.
  std::normal_distribution<double> hiss(0.0, 1.0);
  const double pi2 = 2 * std::numbers::pi;
  std::vector<int32_t> values(samples);
  for (size_t n = 0; n < samples; ++n) {
    const double t = double(n);
    double v = 0;
    switch (signal) {
      case Signal::kSilence:
        v = 0;
        break;
      case Signal::kNoise:
        // A uniform draw is already within low to high, so it skips the rounding and clamping
        // below.
        values[n] = noise(random);
        continue;
      case Signal::kSine:
        // The frequency is 0.01 + 0.003 * track cycles per sample. Track 0 therefore repeats every
        // 100 samples, and its 16-bit peak is about 0.8 * 32767 = 26214.
        v = 0.8 * full * std::sin(pi2 * t * (0.01 + 0.003 * track));
        break;
      case Signal::kSquare: {
        const double period = 37.0 + 11.0 * track;
        // For track 1 the period is 48 samples, high for the first 24 and low for the rest. The
        // value is 1.7 times full scale, for example about 55704 at 16 bits, so the clamp below
        // pins it to 32767 or -32768.
        v = std::fmod(t, period) < period / 2 ? 1.7 * full : -1.7 * full;
        break;
      }
      case Signal::kMusic: {
        // The envelope swings between 0.1 and 1.0 over 44100 / 0.7 samples, and each track starts
        // at a different phase.
        const double envelope = 0.55 + 0.45 * std::sin(pi2 * t / 44100.0 * 0.7 + track);
        // The frequencies are given in hertz against a 44100 samples per second rate. The partial
        // amplitudes add up to at most 0.72, so before the hiss the peak stays under 0.72 of full
        // scale; the hiss adds a normal draw scaled to 0.004 of full scale.
        v = envelope * full *
                (0.35 * std::sin(pi2 * t * 220.0 / 44100.0 + track) +
                 0.2 * std::sin(pi2 * t * 331.0 / 44100.0) +
                 0.12 * std::sin(pi2 * t * 1250.0 / 44100.0 + 0.3 * track) +
                 0.05 * std::sin(pi2 * t * 4400.0 / 44100.0)) +
            full * 0.004 * hiss(random);
        break;
      }
    }
    // lround rounds halves away from zero, and the clamp keeps every value in low to high.
    values[n] = std::clamp<int32_t>(int32_t(std::lround(v)), low, high);
  }
  return values;
}

std::vector<uint8_t> make_pcm(Signal signal, unsigned width, unsigned tracks, size_t byte_count,
                              uint32_t seed) {
  const size_t frame_bytes = size_t(width) * tracks;
  // The frame count is rounded up so that a partial last frame is still produced. For example,
  // width 2, 2 tracks and 1001 bytes give frame_bytes 4 and 251 frames, that is 1004 bytes before
  // the cut; a byte_count of 0 gives no frames.
  const size_t frames = (byte_count + frame_bytes - 1) / frame_bytes;
  std::vector<std::vector<int32_t>> values;
  for (unsigned track = 0; track < tracks; ++track) {
    // All tracks get the same seed; make_track varies the sequence and the pitch by the track
    // index.
    values.push_back(make_track(signal, width, track, frames, seed));
  }
  std::vector<uint8_t> pcm;
  pcm.reserve(frames * frame_bytes);
  for (size_t n = 0; n < frames; ++n) {
    for (unsigned track = 0; track < tracks; ++track) {
      const int32_t v = values[track][n];
      if (width == 1) {
        // 8-bit samples are stored offset by 128, so -128 becomes 0, 0 becomes 128 and 127 becomes
        // 255.
        pcm.push_back(uint8_t(v + 128));
      } else {
        // 16-bit samples are stored low byte first; -1 becomes 0xFF 0xFF and 256 becomes 0x00
        // 0x01.
        pcm.push_back(uint8_t(v & 0xFF));
        pcm.push_back(uint8_t((v >> 8) & 0xFF));
      }
    }
  }
  // frames * frame_bytes is never below byte_count, so this only trims the surplus bytes of the
  // last frame.
  pcm.resize(byte_count);
  return pcm;
}

}  // namespace tarnel::test

#pragma once
// Generated sample data for round trips and benchmarks: interleaved PCM as a
// raw file holds it (8-bit unsigned with silence at 0x80, 16-bit signed
// little-endian), deterministic for a given seed.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tarnel::test {

enum class Signal {
  kSilence,  // every sample at the zero level
  kNoise,    // uniform noise over the full range
  kSine,     // a sine at 80 % of full scale, a different pitch per track
  kSquare,   // a square wave driven past full scale and clipped to the extremes
  kMusic,    // a sum of sines with a slow envelope and a little noise
};

std::string signal_name(Signal signal);

// The stable name of a stream case of the round-trip tables, such as
// 16bit_2tracks_1001bytes_frame256_order0_extra_music_version7: `extra` adds
// _extra, a version of -1 adds nothing.
struct StreamCaseName {
  unsigned width;
  unsigned tracks;
  size_t byte_count;
  unsigned frame_size;
  unsigned order;
  bool extra;
  Signal signal;
  int version;
};
std::string stream_case_label(const StreamCaseName& c);

// Exactly `byte_count` bytes of `tracks` interleaved tracks of `width`-byte
// samples; the last sample frame is cut short when byte_count is not a
// multiple of width x tracks.
std::vector<uint8_t> make_pcm(Signal signal, unsigned width, unsigned tracks, size_t byte_count,
                              uint32_t seed = 1);

// The signed sample values of one track (8-bit: -128 to 127).
std::vector<int32_t> make_track(Signal signal, unsigned width, unsigned track, size_t samples,
                                uint32_t seed = 1);

}  // namespace tarnel::test

// Speed of the frame codec: one frame of each width through the per-frame
// encoder and decoder, and whole streams of 16-bit stereo through
// encode_stream and decode_stream. The signal is a sum of sines with a slow
// envelope and a little noise, like music.

#include <benchmark/benchmark.h>
#include <cstdlib>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <vector>

#include "codec/frame_decoder.hpp"
#include "codec/frame_encoder.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/stream.hpp"

namespace tarnel {
namespace {

inline constexpr size_t kFrame = 2048;
inline constexpr size_t kHistory = 30;
inline constexpr double kRate = 44100.0;

// Signed values of one track, full scale `high`.
std::vector<int32_t> music(size_t samples, int32_t high, unsigned track) {
  // Each track gets its own seed, so the noise differs between the left and right channels.
  std::mt19937 random(17 + track);
  std::normal_distribution<double> hiss(0.0, 1.0);
  const double pi2 = 2 * std::numbers::pi;
  std::vector<int32_t> values(samples);
  for (size_t n = 0; n < samples; ++n) {
    const double t = double(n) / kRate;
    // The envelope swings between 0.2 and 1.0 once every two seconds (0.5 Hz), so the level
    // changes slowly from frame to frame.
    const double envelope = 0.6 + 0.4 * std::sin(pi2 * 0.5 * t + track);
    // The sine amplitudes sum to at most 0.76 times the envelope, plus noise of standard deviation
    // 0.003, so the values stay well inside full scale.
    const double v =
        envelope *
            (0.35 * std::sin(pi2 * 196.0 * t + track) + 0.25 * std::sin(pi2 * 293.7 * t) +
             0.12 * std::sin(pi2 * 1318.5 * t + 0.4 * track) + 0.04 * std::sin(pi2 * 5274.0 * t)) +
        0.003 * hiss(random);
    // The clamp keeps each value inside the signed range of the chosen width, so the byte and
    // 16-bit conversions cannot wrap.
    values[n] = std::clamp<int32_t>(int32_t(std::lround(v * high)), -high - 1, high);
  }
  return values;
}

template <class Sample>
std::vector<Sample> track_buffer() {
  // The full scale follows the sample width: 127 for bytes and 32767 for 16-bit samples.
  const int32_t high = sizeof(Sample) == 1 ? 127 : 32767;
  const std::vector<int32_t> values = music(kHistory + kFrame, high, 0);
  std::vector<Sample> samples(values.size());
  for (size_t n = 0; n < values.size(); ++n) {
    // Byte samples are stored offset by 128, so -5 becomes 123; 16-bit samples keep their signed
    // values.
    samples[n] = sizeof(Sample) == 1 ? Sample(values[n] + 128) : Sample(values[n]);
  }
  return samples;
}

template <class Sample>
void BM_EncodeFrame(benchmark::State& state) {
  const std::vector<Sample> samples = track_buffer<Sample>();
  const unsigned order = unsigned(state.range(0));
  FrameEncoderWork work;
  // The encoder work area must be prepared for this width and frame size before encode_frame is
  // called; it is reused across iterations.
  prepare_frame_encoder(work, sizeof(Sample), kFrame);
  std::vector<uint8_t> record(encoder_record_capacity(sizeof(Sample), kFrame));
  const FrameCoding coding{};
  for (auto _ : state) {
    // The pointer starts order samples before the frame, so the filter's history precedes it; at
    // order 30 this is the start of the buffer.
    const uint16_t length =
        encode_frame(samples.data() + kHistory - order, kFrame, order, coding, work, record.data());
    benchmark::DoNotOptimize(length);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame * sizeof(Sample)));
}

template <class Sample>
void BM_DecodeFrame(benchmark::State& state) {
  const std::vector<Sample> samples = track_buffer<Sample>();
  const unsigned order = unsigned(state.range(0));
  const unsigned width = sizeof(Sample);
  // The decoder is prepared with the format version that matches the sample width.
  const uint16_t version = width == 1 ? kFormatVersion8 : kFormatVersion16;
  FrameEncoderWork encoder;
  prepare_frame_encoder(encoder, width, kFrame);
  std::vector<uint8_t> coded(encoder_record_capacity(width, kFrame));
  const uint16_t length =
      encode_frame(samples.data() + kHistory - order, kFrame, order, {}, encoder, coded.data());

  FrameDecoderWork work;
  prepare_frame_decoder(work, version, width);
  // The record is recopied from the coded bytes on every iteration, so each decode starts from the
  // same input even if decoding changes the record.
  std::vector<uint8_t> record(work.capacity);
  // restored begins as a full copy, so the history before the frame is already in place when the
  // decoder writes at kHistory.
  std::vector<Sample> restored(samples.begin(), samples.end());
  for (auto _ : state) {
    std::memcpy(record.data(), coded.data(), length);
    ErrorCode e;
    if constexpr (sizeof(Sample) == 1) {
      e = decode_general_frame(record.data(), length, work, restored.data() + kHistory);
    } else {
      e = decode_wide_frame(record.data(), length, work, restored.data() + kHistory);
    }
    benchmark::DoNotOptimize(e);
    benchmark::ClobberMemory();
  }
  // Checked once after timing, so a decoder that does not restore the frame fails the benchmark
  // instead of reporting a speed.
  if (restored != samples) state.SkipWithError("the frame did not restore");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame * width));
}

// The order search of one frame (argument: extra compression), and the
// reference search that codes every trial through measure_frame.
template <class Sample, bool Reference>
void BM_SearchOrder(benchmark::State& state) {
  const std::vector<Sample> samples = track_buffer<Sample>();
  FrameEncoderWork work;
  prepare_frame_encoder(work, sizeof(Sample), kFrame);
  // The argument sets the first FrameCoding field (extra compression); the second is always false.
  const FrameCoding coding{state.range(0) != 0, false};
  const Sample* frame = samples.data() + kHistory;
  for (auto _ : state) {
    const unsigned order = Reference
                               ? search_frame_order_reference(frame, kFrame, coding, work, kFrame)
                               : search_frame_order(frame, kFrame, coding, work, kFrame);
    benchmark::DoNotOptimize(order);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFrame * sizeof(Sample)));
}

BENCHMARK(BM_SearchOrder<int16_t, false>)->Name("SearchOrder16")->Arg(0)->Arg(1);
BENCHMARK(BM_SearchOrder<int16_t, true>)->Name("SearchOrderReference16")->Arg(0)->Arg(1);
BENCHMARK(BM_SearchOrder<uint8_t, false>)->Name("SearchOrder8")->Arg(0)->Arg(1);
BENCHMARK(BM_SearchOrder<uint8_t, true>)->Name("SearchOrderReference8")->Arg(0)->Arg(1);

BENCHMARK(BM_EncodeFrame<int16_t>)->Name("EncodeFrame16")->Arg(10)->Arg(30);
BENCHMARK(BM_DecodeFrame<int16_t>)->Name("DecodeFrame16")->Arg(10)->Arg(30);
BENCHMARK(BM_EncodeFrame<uint8_t>)->Name("EncodeFrame8")->Arg(10)->Arg(30);
BENCHMARK(BM_DecodeFrame<uint8_t>)->Name("DecodeFrame8")->Arg(10)->Arg(30);

// Four seconds of 16-bit stereo at 44.1 kHz, interleaved little-endian.
const std::vector<uint8_t>& stereo_pcm() {
  // The static initialiser builds the four seconds of audio once; every stream benchmark then
  // shares the same buffer.
  static const std::vector<uint8_t> pcm = [] {
    // 4 x 44100 gives 176400 sample frames; at two channels of two bytes each that is 705600
    // bytes.
    const size_t frames = size_t(4 * kRate);
    const std::vector<int32_t> left = music(frames, 32767, 0);
    const std::vector<int32_t> right = music(frames, 32767, 1);
    std::vector<uint8_t> bytes;
    bytes.reserve(frames * 4);
    for (size_t n = 0; n < frames; ++n) {
      for (int32_t v : {left[n], right[n]}) {
        // Low byte first; masking works on the two's-complement value, so -2 is written as 0xFE,
        // 0xFF.
        bytes.push_back(uint8_t(v & 0xFF));
        bytes.push_back(uint8_t((v >> 8) & 0xFF));
      }
    }
    return bytes;
  }();
  return pcm;
}

StreamFormat stereo_format() {
  return {uint32_t(stereo_pcm().size()), 2, 2, kFormatVersion16};
}

void BM_EncodeStream(benchmark::State& state) {
  const std::vector<uint8_t>& pcm = stereo_pcm();
  // The frame size is 2048, the order comes from the first argument (0 searches for one) and extra
  // compression from the second.
  const EncoderSettings settings{2048, uint8_t(state.range(0)), state.range(1) != 0};
  // records_bytes keeps the size from the last iteration; the ratio counter divides it by the PCM
  // size, so 352800 bytes would give 0.5.
  uint32_t records_bytes = 0;
  for (auto _ : state) {
    MemorySource in(pcm);
    VectorSink out;
    out.bytes.reserve(pcm.size());
    if (encode_stream(in, out, stereo_format(), settings, nullptr, records_bytes) != kOk) {
      state.SkipWithError("encode_stream failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()));
  state.counters["ratio"] = double(records_bytes) / double(pcm.size());
}

void BM_DecodeStream(benchmark::State& state) {
  const std::vector<uint8_t>& pcm = stereo_pcm();
  MemorySource source(pcm);
  VectorSink records;
  uint32_t records_bytes = 0;
  // The stream is encoded once with default settings, outside the timing; the loop times decoding
  // only.
  if (encode_stream(source, records, stereo_format(), {}, nullptr, records_bytes) != kOk) {
    std::abort();  // the benchmark's own input codes
  }
  {
    MemorySource in(records.bytes);
    VectorSink out;
    // A round trip is checked before timing, so a stream that decodes wrongly is reported instead
    // of timed.
    if (decode_stream(in, out, stereo_format(), nullptr) != kOk || out.bytes != pcm) {
      state.SkipWithError("the stream did not restore");
    }
  }
  for (auto _ : state) {
    MemorySource in(records.bytes);
    VectorSink out;
    out.bytes.reserve(pcm.size());
    if (decode_stream(in, out, stereo_format(), nullptr) != kOk) {
      state.SkipWithError("decode_stream failed");
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()));
}

// Arguments: order (0 searches), extra compression.
BENCHMARK(BM_EncodeStream)
    ->Name("EncodeStream16Stereo")
    ->Args({10, 0})
    ->Args({10, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeStream)->Name("DecodeStream16Stereo")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarnel

// Speed of the 8-bit residual codes on one frame of 2048 residual bytes drawn
// from a two-sided exponential distribution of the given mean magnitude: the
// fixed codes (choice, encoding, decoding) and the magnitude-class codes.
// Frames of mean magnitude 40 are stored, so decoding stops at 20.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude8.hpp"

namespace {

using namespace tarnel;

constexpr size_t kFrame = 2048;

std::vector<uint8_t> residual_frame(double mean_magnitude) {
  // The fixed seed makes every benchmark and argument draw from the same random sequence, so the
  // frames are reproducible.
  std::mt19937 rng(1);
  // The rate is the reciprocal of the argument, so the mean drawn magnitude equals it; for example
  // argument 8 gives rate 0.125.
  std::exponential_distribution<double> magnitude(1.0 / mean_magnitude);
  std::vector<uint8_t> frame(kFrame);
  for (uint8_t& b : frame) {
    // The low bit of a second draw picks the sign; for example a draw of 3.6 rounds to 4 and may
    // become -4.
    const int r = int(std::lround(magnitude(rng))) * (rng() % 2 ? 1 : -1);
    // Clamped to the signed byte range, then offset by 128, so -4 is stored as 124 and 127 as 255.
    b = uint8_t(std::clamp(r, -128, 127) + 128);
  }
  return frame;
}

void BM_MeasureAndChoose(benchmark::State& state) {
  const auto frame = residual_frame(double(state.range(0)));
  // Only the measuring and choosing of a code is timed; nothing is encoded.
  for (auto _ : state) benchmark::DoNotOptimize(measure_and_choose(frame.data(), kFrame));
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrame);
}

void BM_ChooseAndEncode(benchmark::State& state) {
  const auto frame = residual_frame(double(state.range(0)));
  // The output buffer is 2 * kFrame + 8 bytes, twice the frame's byte count plus eight.
  std::vector<uint8_t> out(2 * kFrame + 8);
  for (auto _ : state) {
    benchmark::DoNotOptimize(choose_and_encode(frame.data(), kFrame, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrame);
}

void BM_DecodeCode(benchmark::State& state) {
  const auto frame = residual_frame(double(state.range(0)));
  std::vector<uint8_t> payload(2 * kFrame + 8);
  // The frame is encoded once before timing, so the loop times only decoding of that payload with
  // its chosen method and length.
  const CodeChoice choice = choose_and_encode(frame.data(), kFrame, payload.data());
  std::vector<uint8_t> out(kFrame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        decode_code(choice.method, payload.data(), choice.payload_bytes, kFrame, out.data()));
    benchmark::ClobberMemory();
  }
  // The label shows which code the choice picked for this frame, since the speed depends on it.
  state.SetLabel("code " + std::to_string(choice.method));
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrame);
}

void BM_MagnitudeChooseAndEncode(benchmark::State& state) {
  const auto frame = residual_frame(double(state.range(0)));
  std::vector<uint8_t> out(2 * kFrame + 8);
  for (auto _ : state) {
    // The choice runs inside the timed loop, so this measures choosing and encoding together.
    const CodeChoice choice = choose_magnitude_variant(frame.data(), kFrame);
    benchmark::DoNotOptimize(
        encode_magnitude_frame(frame.data(), kFrame, choice.method, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrame);
}

void BM_MagnitudeDecode(benchmark::State& state) {
  const auto frame = residual_frame(double(state.range(0)));
  std::vector<uint8_t> payload(2 * kFrame + 8);
  const CodeChoice choice = choose_magnitude_variant(frame.data(), kFrame);
  // The returned payload size is what the decoder is given as the payload length.
  const size_t size = encode_magnitude_frame(frame.data(), kFrame, choice.method, payload.data());
  std::vector<uint8_t> out(kFrame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        decode_magnitude_residuals(choice.method, payload.data(), size, kFrame, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetLabel("method " + std::to_string(choice.method));
  state.SetItemsProcessed(int64_t(state.iterations()) * kFrame);
}

BENCHMARK(BM_MeasureAndChoose)->Arg(1)->Arg(8)->Arg(40);
BENCHMARK(BM_ChooseAndEncode)->Arg(1)->Arg(8)->Arg(40);
BENCHMARK(BM_DecodeCode)->Arg(1)->Arg(8)->Arg(20);
BENCHMARK(BM_MagnitudeChooseAndEncode)->Arg(1)->Arg(8)->Arg(40);
BENCHMARK(BM_MagnitudeDecode)->Arg(1)->Arg(8)->Arg(40);

}  // namespace

// Speed of the 16-bit residual code on one frame of 2048 residuals drawn
// from a Laplacian distribution, the usual shape of prediction residuals.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "codec/codes/magnitude16.hpp"

namespace {

constexpr size_t kFrame = 2048;

// The seed is a parameter, so the decode benchmark can draw a frame different from the one the
// encode benchmarks use.
std::vector<int16_t> laplacian_frame(double scale, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<int16_t> r(kFrame);
  for (auto& x : r) {
    // This is inverse-transform sampling of an exponential: u lies in [0, 1), so 1 - u lies in (0,
    // 1] and v is finite and not negative.
    const double v = -scale * std::log(1.0 - unit(rng));
    // One random bit picks the sign; for example v = 2.3 gives floor(2.3) = 2 or floor(-3.3) = -4,
    // then the result is clamped to the 16-bit range.
    x = int16_t(std::clamp(std::floor(rng() & 1 ? v : -v - 1), -32768.0, 32767.0));
  }
  return r;
}

void BM_ChooseAndEncodeWide(benchmark::State& state) {
  const std::vector<int16_t> r = laplacian_frame(double(state.range(0)), 1);
  std::vector<uint8_t> out(2 * kFrame + 8);
  for (auto _ : state) {
    // The variant choice sits inside the timed loop, so its cost is included with encoding.
    const tarnel::CodeChoice choice = tarnel::choose_wide_variant(r.data(), r.size());
    benchmark::DoNotOptimize(
        tarnel::encode_wide_variant(r.data(), r.size(), choice.method, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
  // Bytes count two per residual, the size of the 16-bit input frame.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kFrame));
}
BENCHMARK(BM_ChooseAndEncodeWide)->Arg(200)->Arg(20)->Arg(3000);

void BM_EncodeWide(benchmark::State& state) {
  const std::vector<int16_t> r = laplacian_frame(double(state.range(0)), 1);
  std::vector<uint8_t> out(2 * kFrame + 8);
  // Here the variant is chosen once before timing, so the loop measures encoding alone.
  const uint8_t method = tarnel::choose_wide_variant(r.data(), r.size()).method;
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnel::encode_wide_variant(r.data(), r.size(), method, out.data()));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_EncodeWide)->Arg(200)->Arg(20)->Arg(3000)->Arg(2);

void BM_ChooseWide(benchmark::State& state) {
  const std::vector<int16_t> r = laplacian_frame(double(state.range(0)), 1);
  for (auto _ : state) benchmark::DoNotOptimize(tarnel::choose_wide_variant(r.data(), r.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_ChooseWide)->Arg(200);

void BM_DecodeWide(benchmark::State& state) {
  const std::vector<int16_t> r = laplacian_frame(double(state.range(0)), 2);
  std::vector<uint8_t> payload(2 * kFrame + 8);
  const tarnel::CodeChoice choice = tarnel::choose_wide_variant(r.data(), r.size());
  // The payload is shrunk to the encoded length, so payload.size() is exactly the number of bytes
  // handed to the decoder.
  payload.resize(tarnel::encode_wide_variant(r.data(), r.size(), choice.method, payload.data()));
  std::vector<int16_t> out(kFrame);
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarnel::decode_wide_variant(choice.method, payload.data(),
                                                         payload.size(), kFrame, out.data()));
    benchmark::ClobberMemory();
  }
  // The comparison runs after timing; a mismatch marks the benchmark as failed.
  if (out != r) state.SkipWithError("decoded frame differs");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(2 * kFrame));
}
BENCHMARK(BM_DecodeWide)->Arg(200)->Arg(20)->Arg(3000);

}  // namespace

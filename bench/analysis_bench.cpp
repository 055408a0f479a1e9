// Speed of the fixed-point autocorrelation analysis of both widths on one
// frame of 2048 samples of a music-like signal, at orders 10 and 30, and of
// the analyses of every order at once (argument 1: covariance, 0:
// autocorrelation) against one order at a time.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "codec/analysis.hpp"

namespace tarnel {
namespace {

inline constexpr size_t kFrame = 2048;

// A few sines and a little noise, full scale `high`.
std::vector<int32_t> music(int32_t high) {
  std::mt19937 random(9);
  std::normal_distribution<double> hiss(0.0, 1.0);
  const double pi2 = 2 * std::numbers::pi;
  std::vector<int32_t> x(kFrame);
  for (size_t n = 0; n < x.size(); ++n) {
    const double t = double(n) / 44100.0;
    const double v = 0.45 * std::sin(pi2 * 196.0 * t) + 0.3 * std::sin(pi2 * 293.7 * t + 1) +
                     0.1 * std::sin(pi2 * 1318.5 * t) + 0.01 * hiss(random);
    x[n] = std::clamp<int32_t>(int32_t(std::lround(v * high)), -high - 1, high);
  }
  return x;
}

void BM_Autocorrelation16(benchmark::State& state) {
  // The frame is rebuilt from the same seed on every run, so each 16-bit case analyses identical
  // samples and timings compare across runs.
  const std::vector<int32_t> values = music(32767);
  const std::vector<int16_t> frame(values.begin(), values.end());
  // The 16-bit autocorrelation analysis writes its windowed copy of the frame here, so the buffer
  // needs one slot per frame sample.
  std::vector<int16_t> scratch(kFrame);
  CoefficientSet c{};
  // DoNotOptimize keeps the returned status live, and ClobberMemory makes the writes into c count,
  // so the analysis cannot be dropped as unused.
  for (auto _ : state) {
    benchmark::DoNotOptimize(autocorrelation_analysis(frame.data(), scratch.data(), kFrame,
                                                      unsigned(state.range(0)), c));
    benchmark::ClobberMemory();
  }
  // Items are samples, so the reported rate is frame samples analysed per second whatever the
  // order.
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
// Order 1 runs only one Schur step, which shows the fixed cost of windowing and the lag sums apart
// from the recursion.
BENCHMARK(BM_Autocorrelation16)->Arg(1)->Arg(10)->Arg(30);

void BM_Autocorrelation8(benchmark::State& state) {
  const std::vector<int32_t> values = music(127);
  std::vector<uint8_t> frame(kFrame);
  // The 8-bit analysis takes unsigned bytes offset by 128; for example -128 is stored as 0, 0 as
  // 128 and 127 as 255.
  for (size_t n = 0; n < kFrame; ++n) frame[n] = uint8_t(values[n] + 128);
  CoefficientSet c{};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        autocorrelation_analysis(frame.data(), kFrame, unsigned(state.range(0)), c));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_Autocorrelation8)->Arg(10)->Arg(30);

// Every order's analyses of one frame at once (the order search's), against
// thirty single-order analyses.
void BM_AllOrders16(benchmark::State& state) {
  const std::vector<int32_t> values = music(32767);
  // Thirty zero samples ahead of the frame give the covariance analysis the history it reads
  // before the first sample, up to the largest order of 30.
  std::vector<int16_t> track(30, 0);
  track.insert(track.end(), values.begin(), values.end());
  const int16_t* frame = track.data() + 30;
  std::vector<int16_t> scratch(kFrame);
  OrderAnalyses all;
  // Argument 1 selects the covariance analyses and 0 the autocorrelation analyses.
  const bool covariance = state.range(0) != 0;
  for (auto _ : state) {
    if (covariance) {
      // The samples start 30 before the frame, because a covariance matrix of order m reads m
      // samples of history; one order-30 matrix serves every smaller order.
      covariance_analyses(frame - 30, kFrame, 30, all);
    } else {
      // Autocorrelation reads no history, so it gets the frame itself plus the scratch it windows
      // into.
      autocorrelation_analyses(frame, scratch.data(), kFrame, 30, all);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_AllOrders16)->Arg(0)->Arg(1);

void BM_EachOrder16(benchmark::State& state) {
  const std::vector<int32_t> values = music(32767);
  std::vector<int16_t> track(30, 0);
  track.insert(track.end(), values.begin(), values.end());
  const int16_t* frame = track.data() + 30;
  std::vector<int16_t> scratch(kFrame);
  CoefficientSet c{};
  const bool covariance = state.range(0) != 0;
  for (auto _ : state) {
    // Each order is analysed from scratch here, recomputing its lag sums or covariance matrix,
    // which is the cost BM_AllOrders16 is measured against.
    for (unsigned m = 1; m <= 30; ++m) {
      benchmark::DoNotOptimize(covariance
                                   ? covariance_analysis(frame - m, kFrame, m, c)
                                   : autocorrelation_analysis(frame, scratch.data(), kFrame, m, c));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_EachOrder16)->Arg(0)->Arg(1);

}  // namespace
}  // namespace tarnel

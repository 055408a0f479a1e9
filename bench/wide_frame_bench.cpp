// Restoring one 16-bit frame of 2048 samples of a music-like signal: the
// residual decoder and the synthesis filter one after the other, against
// restore_wide_frame, which runs them side by side.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "codec/analysis.hpp"
#include "codec/codes/magnitude16.hpp"
#include "codec/filters.hpp"
#include "codec/wide_frame.hpp"

namespace tarnel {
namespace {

inline constexpr size_t kFrame = 2048;
// Thirty history samples cover the largest order used, 30, which the predictor and synthesis read
// before the frame.
inline constexpr size_t kHistory = 30;

// One frame analysed and coded before timing, holding everything both restore benchmarks need to
// rebuild it.
struct CodedFrame {
  std::vector<int16_t> samples;  // history, then the frame
  CoefficientSet c{};
  unsigned order = 0;
  uint8_t method = 0;
  std::vector<uint8_t> payload;
};

CodedFrame make_frame(unsigned order) {
  CodedFrame f;
  f.order = order;
  std::mt19937 random(3);
  std::normal_distribution<double> hiss(0.0, 1.0);
  const double pi2 = 2 * std::numbers::pi;
  f.samples.resize(kHistory + kFrame);
  for (size_t n = 0; n < f.samples.size(); ++n) {
    const double t = double(n) / 44100.0;
    const double v = 0.4 * std::sin(pi2 * 196.0 * t) + 0.25 * std::sin(pi2 * 293.7 * t + 1) +
                     0.1 * std::sin(pi2 * 1318.5 * t) + 0.01 * hiss(random);
    f.samples[n] = int16_t(std::clamp<long>(std::lround(v * 32767), -32768, 32767));
  }
  std::vector<int16_t> scratch(kFrame), residuals(kFrame);
  // The coefficients come from the frame alone, while prediction reads order samples of history
  // before it.
  autocorrelation_analysis(f.samples.data() + kHistory, scratch.data(), kFrame, order, f.c);
  predict(f.c.data(), f.samples.data() + kHistory - order, kFrame, order, residuals.data());
  f.method = choose_wide_variant(residuals.data(), kFrame).method;
  f.payload.resize(2 * kFrame + 8);
  // The buffer is first sized for encoding, then cut to the length encode_wide_variant returns.
  f.payload.resize(encode_wide_variant(residuals.data(), kFrame, f.method, f.payload.data()));
  return f;
}

void BM_DecodeThenSynthesize(benchmark::State& state) {
  const CodedFrame f = make_frame(unsigned(state.range(0)));
  // The working copy keeps the history intact; only the frame part is overwritten on each
  // iteration.
  std::vector<int16_t> work = f.samples;
  int16_t* frame = work.data() + kHistory;
  for (auto _ : state) {
    // Decoding writes the residuals over the frame, and synthesis then turns them back into
    // samples in place using the history before the frame, so each iteration starts again from the
    // residuals.
    benchmark::DoNotOptimize(
        decode_wide_variant(f.method, f.payload.data(), f.payload.size(), kFrame, frame));
    synthesize(f.c.data(), frame - f.order, kFrame, f.order);
    benchmark::ClobberMemory();
  }
  // After timing, the restored track must equal the original samples, history included.
  if (work != f.samples) state.SkipWithError("the frame did not restore");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_DecodeThenSynthesize)->Arg(10)->Arg(30);

void BM_RestoreWideFrame(benchmark::State& state) {
  const CodedFrame f = make_frame(unsigned(state.range(0)));
  std::vector<int16_t> work = f.samples;
  int16_t* frame = work.data() + kHistory;
  for (auto _ : state) {
    // The same method, payload, coefficients and order as the two-step benchmark, so the two
    // timings compare directly.
    benchmark::DoNotOptimize(restore_wide_frame(f.method, f.payload.data(), f.payload.size(),
                                                kFrame, f.c.data(), f.order, frame));
    benchmark::ClobberMemory();
  }
  if (work != f.samples) state.SkipWithError("the frame did not restore");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
// Orders 1 to 6 are each run, along with the wider steps used by the other filter benchmarks.
BENCHMARK(BM_RestoreWideFrame)
    ->DenseRange(1, 6)
    ->Arg(8)
    ->Arg(10)
    ->Arg(12)
    ->Arg(16)
    ->Arg(20)
    ->Arg(30);

}  // namespace
}  // namespace tarnel

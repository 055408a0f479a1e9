// Speed of the 16-bit prediction and synthesis filters on one frame of 2048
// samples of a music-like signal, with the coefficients the autocorrelation
// analysis finds for it, at several orders.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "codec/analysis.hpp"
#include "codec/filters.hpp"

namespace tarnel {
namespace {

inline constexpr size_t kFrame = 2048;
inline constexpr size_t kHistory = 30;

// History and frame of one track: a few sines and a little noise.
std::vector<int16_t> music_track() {
  std::mt19937 random(5);
  std::normal_distribution<double> hiss(0.0, 1.0);
  const double pi2 = 2 * std::numbers::pi;
  std::vector<int16_t> x(kHistory + kFrame);
  for (size_t n = 0; n < x.size(); ++n) {
    const double t = double(n) / 44100.0;
    const double v = 0.4 * std::sin(pi2 * 196.0 * t) + 0.25 * std::sin(pi2 * 293.7 * t + 1) +
                     0.1 * std::sin(pi2 * 1318.5 * t) + 0.01 * hiss(random);
    x[n] = int16_t(std::clamp<long>(std::lround(v * 32767), -32768, 32767));
  }
  return x;
}

struct FilterCase {
  std::vector<int16_t> samples;    // history, then the frame
  std::vector<int16_t> residuals;  // of the frame
  CoefficientSet c{};
  unsigned m = 0;
};

FilterCase make_case(unsigned m) {
  FilterCase f;
  f.samples = music_track();
  f.m = m;
  std::vector<int16_t> scratch(kFrame);
  autocorrelation_analysis(f.samples.data() + kHistory, scratch.data(), kFrame, m, f.c);
  f.residuals.resize(kFrame);
  predict(f.c.data(), f.samples.data() + kHistory - m, kFrame, m, f.residuals.data());
  return f;
}

void BM_Predict16(benchmark::State& state) {
  const FilterCase f = make_case(unsigned(state.range(0)));
  std::vector<int16_t> out(kFrame);
  for (auto _ : state) {
    predict(f.c.data(), f.samples.data() + kHistory - f.m, kFrame, f.m, out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_Predict16)->Arg(10)->Arg(30);

void BM_Synthesize16(benchmark::State& state) {
  const FilterCase f = make_case(unsigned(state.range(0)));
  std::vector<int16_t> track(f.samples.begin(), f.samples.begin() + kHistory);
  track.insert(track.end(), f.residuals.begin(), f.residuals.end());
  std::vector<int16_t> work = track;
  for (auto _ : state) {
    std::copy(track.begin() + kHistory, track.end(), work.begin() + kHistory);
    synthesize(f.c.data(), work.data() + kHistory - f.m, kFrame, f.m);
    benchmark::ClobberMemory();
  }
  if (work != f.samples) state.SkipWithError("the frame did not restore");
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kFrame));
}
BENCHMARK(BM_Synthesize16)->DenseRange(1, 4)->Arg(8)->Arg(10)->Arg(12)->Arg(16)->Arg(20)->Arg(30);

}  // namespace
}  // namespace tarnel

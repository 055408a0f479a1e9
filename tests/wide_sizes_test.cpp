// The size counts of 16-bit residuals: every form against the plain count of
// wide_residual_size, over lengths around the forms' blocks and residuals of
// every size with the extremes.

#include "codec/codes/wide_sizes.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "support/kernel_forms.hpp"

namespace tarnel {
namespace {

// Residuals of every size, with the extremes -32768, -1, 0 and 32767.
std::vector<int16_t> residuals_of_sizes(std::mt19937& rng, size_t n, int spread_bits) {
  std::vector<int16_t> r(n);
  for (size_t t = 0; t < n; ++t) {
    const unsigned pick = rng() % 16;
    if (pick == 0) {
      static const int16_t extremes[] = {-32768, -1, 0, 32767, 16384, -16385};
      r[t] = extremes[rng() % 6];
    } else {
      const int32_t range = int32_t(1) << (1 + rng() % unsigned(spread_bits));
      r[t] = int16_t(int32_t(rng() % uint32_t(2 * range)) - range);
    }
  }
  return r;
}

using SizeCountForms = test::KernelForms<SizeCountForm>;

TEST_P(SizeCountForms, MatchThePlainCount) {
  std::mt19937 rng(11);
  for (size_t n : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1984, 2048, 4097}) {
    for (int spread = 1; spread <= 15; spread += 2) {
      const std::vector<int16_t> r = residuals_of_sizes(rng, n, spread);
      EXPECT_EQ(count_sizes(r.data(), n, GetParam()), count_sizes_reference(r.data(), n))
          << "n " << n << " spread " << spread;
    }
  }
}

// Whole frames of one extreme: every lane counter at its fullest.
TEST_P(SizeCountForms, CountFramesOfOneExtreme) {
  for (int16_t value : {int16_t(-32768), int16_t(32767), int16_t(0), int16_t(-1)}) {
    const std::vector<int16_t> r(4097, value);
    SizeCounts expected{};
    expected[wide_residual_size(value)] = 4097;
    EXPECT_EQ(count_sizes(r.data(), r.size(), GetParam()), expected) << "value " << value;
  }
}

TARNEL_EVERY_FORM(SizeCountForms, SizeCountForm);

TEST(SizeCounts, ReferenceCountsEachResidualBySize) {
  const std::vector<int16_t> r = {0, -1, 1, -2, 2, 3, -4, 16383, -16384, 16384, -32768, 32767};
  SizeCounts expected{};
  expected[0] = 1, expected[1] = 1, expected[2] = 2, expected[3] = 3;
  expected[15] = 2, expected[16] = 3;
  EXPECT_EQ(count_sizes_reference(r.data(), r.size()), expected);
}

}  // namespace
}  // namespace tarnel

// The order search's prediction kernel against the prediction filter
// predict(). Every form the processor supports runs by name.

#include "codec/order_search.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "codec/filters.hpp"

namespace tarnel {

// Test output shows a prediction form by its name (defined below).
void PrintTo(PredictionForm form, std::ostream* os);

namespace {

inline constexpr size_t kLead = 32;  // values before the frame (history and one more)

const char* form_name(PredictionForm form) {
  switch (form) {
    case PredictionForm::kPortable:
      return "Portable";
    case PredictionForm::kAvx2:
      return "Avx2";
    case PredictionForm::kAvx512:
      return "Avx512";
  }
  return "Unknown";
}

class SearchKernels : public testing::TestWithParam<PredictionForm> {
 protected:
  void SetUp() override {
    if (!prediction_form_supported(GetParam())) GTEST_SKIP() << "not on this processor";
  }
};

// Coefficient sets from small to the full 16-bit range (the accumulator then
// wraps), and samples from silence to full scale.
std::vector<int16_t> random_coefficients(std::mt19937& rng, unsigned m, int kind) {
  std::vector<int16_t> c(m + 1, 0);
  c[0] = 4096;
  for (unsigned k = 1; k <= m; ++k) {
    const int32_t r = int32_t(rng() % 65536) - 32768;
    c[k] = kind == 0 ? int16_t(r / 16) : kind == 1 ? int16_t(r) : int16_t(k % 2 ? -32768 : 32767);
  }
  return c;
}

std::vector<int16_t> random_values(std::mt19937& rng, size_t count, int32_t high, int kind) {
  std::vector<int16_t> v(count);
  for (size_t t = 0; t < count; ++t) {
    const int32_t r = int32_t(rng() % uint32_t(2 * high + 2)) - high - 1;
    v[t] = kind == 0 ? int16_t(r) : kind == 1 ? int16_t(t % 2 ? high : -high - 1) : int16_t(0);
  }
  return v;
}

// 16-bit: the kernel's residuals are predict()'s. 8-bit: the residual bytes
// are the low bytes of the kernel's residuals plus 128. Every order, lengths
// around the kernels' blocks.
TEST_P(SearchKernels, PredictionMatchesThePredictionFilter) {
  std::mt19937 rng(7);
  for (size_t n : {size_t(1), size_t(15), size_t(16), size_t(33), size_t(100), size_t(4097)}) {
    for (unsigned m = 1; m <= 30; ++m) {
      for (int kind = 0; kind < 3; ++kind) {
        const std::vector<int16_t> c = random_coefficients(rng, m, kind);
        for (int width = 1; width <= 2; ++width) {
          const int32_t high = width == 1 ? 127 : 32767;
          std::vector<int16_t> values =
              random_values(rng, kLead + n + kPredictionBlock, high, kind);
          std::vector<int16_t> residuals(n + kPredictionBlock);
          predict_values(c.data(), values.data() + kLead, n, m, residuals.data(), GetParam());
          const std::string what = "n " + std::to_string(n) + " m " + std::to_string(m) + " kind " +
                                   std::to_string(kind);
          if (width == 2) {
            std::vector<int16_t> expected(n);
            predict(c.data(), values.data() + kLead - m, n, m, expected.data());
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), residuals.begin())) << what;
          } else {
            std::vector<uint8_t> bytes(kLead + n);
            for (size_t t = 0; t < bytes.size(); ++t) bytes[t] = uint8_t(values[t] + 128);
            std::vector<uint8_t> expected(n);
            predict(c.data(), bytes.data() + kLead - m, n, m, expected.data());
            for (size_t t = 0; t < n; ++t) {
              ASSERT_EQ(expected[t], uint8_t(residuals[t] + 128)) << what << " t " << t;
            }
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, SearchKernels,
                         testing::Values(PredictionForm::kPortable, PredictionForm::kAvx2,
                                         PredictionForm::kAvx512),
                         [](const testing::TestParamInfo<PredictionForm>& info) {
                           return std::string(form_name(info.param));
                         });

}  // namespace

void PrintTo(PredictionForm form, std::ostream* os) {
  *os << form_name(form);
}

}  // namespace tarnel

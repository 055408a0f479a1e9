#include "codec/wide_frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "codec/codes/magnitude16.hpp"
#include "codec/filters.hpp"
#include "support/kernel_forms.hpp"

namespace tarnel {
namespace {

// The plain way: the reference decoder, then the reference synthesis.
std::vector<int16_t> plain_restore(uint8_t method, const std::vector<uint8_t>& payload, size_t n,
                                   const std::vector<int16_t>& c, unsigned order,
                                   std::vector<int16_t> track) {
  // A payload cut short fails the fast decoder alike; the samples tell.
  (void)decode_wide_variant_reference(method, payload.data(), payload.size(), n,
                                      track.data() + order);
  if (order > 0) synthesize_reference(c.data(), track.data(), n, order);
  return track;
}

// Arbitrary payloads (so that residuals and samples take every value and
// wrap), arbitrary and extreme coefficients, every order and method, payloads
// shorter and longer than the residuals need, in each form of the decoder.
using RestoreWideFrameForms = test::KernelForms<WideCodeForm>;

TEST_P(RestoreWideFrameForms, MatchesThePlainDecoderAndSynthesis) {
  std::mt19937 rng(77);
  for (unsigned order = 0; order <= 30; ++order) {
    for (int trial = 0; trial < 6; ++trial) {
      const uint8_t method = uint8_t(rng() % kWideVariantCount);
      const size_t n = trial == 0 ? 1 + rng() % 8 : 1 + rng() % 4097;
      std::vector<uint8_t> payload(trial == 1 ? rng() % 16 : rng() % (2 * n + 16));
      const unsigned density = rng() % 17;  // sixteenths of the bits set
      for (auto& b : payload) {
        for (unsigned k = 0; k < 8; ++k) b = uint8_t(b | (rng() % 16 < density) << k);
      }
      std::vector<int16_t> c(order + 1);
      for (auto& k : c) k = trial == 2 ? (rng() & 1 ? -32768 : 32767) : int16_t(rng());
      std::vector<int16_t> track(order + n);
      for (auto& s : track) s = int16_t(rng());
      const std::vector<int16_t> expected = plain_restore(method, payload, n, c, order, track);
      auto exact = std::make_unique<uint8_t[]>(payload.size());
      std::copy(payload.begin(), payload.end(), exact.get());
      {
        const WideCodeForm form = GetParam();
        std::vector<int16_t> restored = track;
        (void)restore_wide_frame(method, exact.get(), payload.size(), n, c.data(), order,
                                 restored.data() + order, form);
        ASSERT_EQ(restored, expected) << "order " << order << " trial " << trial << " method "
                                      << int(method) << " form " << form_name(form);
      }
    }
  }
}

TARNEL_EVERY_FORM(RestoreWideFrameForms, WideCodeForm);

// A coded frame comes back exactly: predict, code, restore.
TEST(RestoreWideFrame, RestoresACodedFrame) {
  std::mt19937 rng(78);
  for (unsigned order : {1u, 10u, 30u}) {
    std::vector<int16_t> c(order + 1);
    for (auto& k : c) k = int16_t(int32_t(rng() % 4001) - 2000);
    std::vector<int16_t> samples(order + 2048);
    for (size_t t = 0; t < samples.size(); ++t)
      samples[t] = int16_t(int32_t(t * 37 % 2000) - 1000 + int32_t(rng() % 64));
    std::vector<int16_t> residuals(2048);
    predict(c.data(), samples.data(), 2048, order, residuals.data());
    const CodeChoice choice = choose_wide_variant(residuals.data(), residuals.size());
    std::vector<uint8_t> payload(2 * residuals.size() + 8);
    payload.resize(
        encode_wide_variant(residuals.data(), residuals.size(), choice.method, payload.data()));
    std::vector<int16_t> restored(samples.begin(), samples.begin() + order);
    restored.resize(samples.size(), 0x5555);
    EXPECT_EQ(restore_wide_frame(choice.method, payload.data(), payload.size(), 2048, c.data(),
                                 order, restored.data() + order),
              kOk);
    EXPECT_EQ(restored, samples) << "order " << order;
  }
}

}  // namespace
}  // namespace tarnel

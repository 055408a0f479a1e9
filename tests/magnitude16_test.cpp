#include "codec/codes/magnitude16.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "codec/frame_record.hpp"
#include "support/kernel_forms.hpp"

namespace tarnel {
namespace {

// ---- A plain reference of the variants, written from the rules directly ----

struct Variant {
  unsigned w;
  bool zero_flag;
};
Variant variant(unsigned m) {
  return m < 15 ? Variant{m + 1, false} : Variant{m - 14, true};
}

unsigned plain_size(int r) {
  for (unsigned s = 1; s <= 16; ++s)
    if (r >= -(1 << (s - 1)) && r <= (1 << (s - 1)) - 1) return r == 0 ? 0 : s;
  return 99;
}

unsigned plain_cost_of_size(unsigned m, unsigned s) {
  const Variant v = variant(m);
  if (v.zero_flag && s == 0) return 1;
  const unsigned base = s <= v.w ? 1 + v.w : s < 16 ? 2 * s - v.w : 31 - v.w;
  return base + (v.zero_flag ? 1 : 0);
}

unsigned plain_cost(unsigned m, int r) {
  return plain_cost_of_size(m, plain_size(r));
}

// Residual sizes of a frame, each found by the plain search above.
std::vector<unsigned> plain_sizes(const std::vector<int16_t>& r) {
  std::vector<unsigned> sizes;
  for (int16_t x : r) sizes.push_back(plain_size(x));
  return sizes;
}

// The sample index (1-based) at which variant m is given up, or 0.
size_t given_up_at(unsigned m, const std::vector<unsigned>& sizes) {
  uint64_t total = 0, budget = 7;
  for (size_t i = 0; i < sizes.size(); ++i) {
    total += plain_cost_of_size(m, sizes[i]);
    budget += 16;
    if (total > budget) return i + 1;
  }
  return 0;
}

uint64_t plain_total(unsigned m, const std::vector<unsigned>& sizes) {
  uint64_t total = 0;
  for (unsigned s : sizes) total += plain_cost_of_size(m, s);
  return total;
}

// The choice rule as written: every variant measured residual by residual.
CodeChoice reference_choice(const std::vector<int16_t>& r) {
  const std::vector<unsigned> sizes = plain_sizes(r);
  unsigned best = kWideVariantCount;
  uint64_t best_total = 0;
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    if (given_up_at(m, sizes)) continue;
    const uint64_t total = plain_total(m, sizes);
    if (best == kWideVariantCount || total < best_total) best = m, best_total = total;
  }
  uint64_t bytes = (best_total + 7) / 8;
  bytes += bytes & 1;
  return {uint8_t(best), uint16_t(bytes)};
}

// The payload's bits as a string of '0'/'1' in stream order.
std::string stream_bits(const std::vector<uint8_t>& payload, size_t count) {
  std::string bits;
  for (size_t i = 0; i < count; ++i) bits += (payload[i / 8] >> (i % 8)) & 1 ? '1' : '0';
  return bits;
}

std::vector<uint8_t> encode(const std::vector<int16_t>& r, uint8_t method) {
  std::vector<uint8_t> payload(4 * r.size() + 8, 0xCC);
  payload.resize(encode_wide_variant(r.data(), r.size(), method, payload.data()));
  return payload;
}

// Decodes from a buffer of exactly the payload's size, so that any read
// outside it is caught by the address sanitizer.
std::vector<int16_t> decode(const std::vector<uint8_t>& payload, size_t n, uint8_t method) {
  auto exact = std::make_unique<uint8_t[]>(payload.size());
  std::copy(payload.begin(), payload.end(), exact.get());
  std::vector<int16_t> out(n, 0x5555);
  // A payload too short for its codes leaves the rest as it was.
  (void)decode_wide_variant(method, exact.get(), payload.size(), n, out.data());
  return out;
}

// ---- Sizes and tables ----

TEST(WideResidualSize, MatchesTheShortestTwosComplementForm) {
  for (int r = -32768; r <= 32767; ++r) ASSERT_EQ(wide_residual_size(int16_t(r)), plain_size(r));
  EXPECT_EQ(wide_residual_size(0), 0u);
  EXPECT_EQ(wide_residual_size(-1), 1u);
  EXPECT_EQ(wide_residual_size(1), 2u);
  EXPECT_EQ(wide_residual_size(-4), 3u);
  EXPECT_EQ(wide_residual_size(-16385), 16u);
  EXPECT_EQ(wide_residual_size(16383), 15u);
}

TEST(WideCodeRows, CostsFollowTheClassRule) {
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    for (int r : {0, -1, 1, -2, 2, 3, -5, 100, -1000, 16383, -16384, 16384, 32767, -32768}) {
      const WideCodeRow row = wide_code_rows()[m][plain_size(r)];
      EXPECT_EQ(row.prefix_length + row.raw_bits, plain_cost(m, r))
          << "variant " << m << " r " << r;
      EXPECT_EQ(row.prefix_code >> row.prefix_length, 0) << m;
    }
  }
}

TEST(WideCodeRows, VariantZeroSpendsThirtyBitsOnExtremesAndTwoOnZeroAndMinusOne) {
  const auto& rows = wide_code_rows()[0];
  for (int r : {-32768, 32767}) {
    const WideCodeRow row = rows[plain_size(r)];
    EXPECT_EQ(row.prefix_length + row.raw_bits, 30);
  }
  for (int r : {0, -1}) {
    const WideCodeRow row = rows[plain_size(r)];
    EXPECT_EQ(row.prefix_length + row.raw_bits, 2);
  }
  EXPECT_EQ(encode({-32768}, 0).size(), 4u);  // 30 bits: two words
  EXPECT_EQ(encode({0}, 0).size(), 2u);
}

// Kraft sum of every code, in units of 2^-40: complete without zero flag;
// with it, short by the never-written code 1 0 (w zeros).
TEST(WideCodeRows, CodesAreCompleteExceptTheUnusedZeroCode) {
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    uint64_t kraft = 0;
    for (unsigned s = 0; s < kWideSizeCount; ++s) {
      const uint64_t values = s == 0 ? 1 : s == 1 ? 1 : uint64_t(1) << (s - 1);
      const WideCodeRow row = wide_code_rows()[m][s];
      kraft += values << (40 - row.prefix_length - row.raw_bits);
    }
    const Variant v = variant(m);
    const uint64_t full = uint64_t(1) << 40;
    EXPECT_EQ(kraft, v.zero_flag ? full - (full >> (v.w + 2)) : full) << "variant " << m;
  }
}

TEST(WideDecodeRows, AgreeWithTheEncoderRows) {
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    const unsigned cap = wide_prefix_cap(uint8_t(m));
    EXPECT_EQ(cap, 16 - variant(m).w + (variant(m).zero_flag ? 1 : 0));
    for (unsigned s = 0; s < kWideSizeCount; ++s) {
      const WideCodeRow code = wide_code_rows()[m][s];
      const unsigned ones = unsigned(std::countr_one(unsigned(code.prefix_code)));
      ASSERT_LE(ones, cap);
      const WideDecodeRow row = wide_decode_rows()[m][ones];
      if (variant(m).zero_flag && s == 0) {
        EXPECT_EQ(row.drop, 0);  // the 0 bit is read as a 1-bit value
        EXPECT_EQ(row.raw_bits, 1);
        EXPECT_TRUE(row.twos_complement);
        continue;
      }
      EXPECT_EQ(row.drop, code.prefix_length) << "variant " << m << " size " << s;
      EXPECT_EQ(row.raw_bits, code.raw_bits) << "variant " << m << " size " << s;
      EXPECT_EQ(row.twos_complement, s <= variant(m).w) << "variant " << m << " size " << s;
    }
  }
}

// ---- The worked examples, bit for bit ----

struct ExampleRow {
  uint8_t method;
  std::vector<std::string> codes;  // for 0, -1, +1, -2, +5, -100, +20000
};

std::string ones(int k) {
  return std::string(size_t(k), '1');
}
std::string zeros(int k) {
  return std::string(size_t(k), '0');
}

TEST(WideVariants, EncodeTheWorkedExamplesBitForBit) {
  const std::vector<int16_t> values = {0, -1, 1, -2, 5, -100, 20000};
  const std::vector<ExampleRow> rows = {
      {0,
       {"00", "01", "101", "100", "1110101", "111111100011100", "111111111111111000001000111001"}},
      {3,
       {"00000", "01111", "01000", "00111", "01010", "111100011100",
        "111111111111000001000111001"}},
      {14,
       {"0" + zeros(15), "0" + ones(15), "01" + zeros(14), "00" + ones(14), "0101" + zeros(12),
        "0001110011111111", "1000001000111001"}},
      {15,
       {"0", "101", "1101", "1100", "11110101", "1111111100011100",
        "1111111111111111000001000111001"}},
      {29,
       {"0", "10" + ones(15), "101" + zeros(14), "100" + ones(14), "10101" + zeros(12),
        "10001110011111111", "11000001000111001"}},
  };
  for (const ExampleRow& row : rows) {
    for (size_t i = 0; i < values.size(); ++i) {
      SCOPED_TRACE("variant " + std::to_string(row.method) + " value " + std::to_string(values[i]));
      const std::string& want = row.codes[i];
      const std::vector<uint8_t> payload = encode({values[i]}, row.method);
      ASSERT_EQ(payload.size(), 2 * ((want.size() + 15) / 16));
      EXPECT_EQ(stream_bits(payload, want.size()), want);
      EXPECT_EQ(stream_bits(payload, payload.size() * 8).find('1', want.size()), std::string::npos);
      EXPECT_EQ(decode(payload, 1, row.method)[0], values[i]);
    }
  }
}

TEST(WideVariants, CodesFollowEachOtherWithoutGaps) {
  const std::vector<uint8_t> payload = encode({5, -2, 0}, 0);  // 1110101 100 00
  EXPECT_EQ(payload.size(), 2u);
  EXPECT_EQ(stream_bits(payload, 16), "1110101100000000");
}

// ---- The choice ----

TEST(ChooseWideVariant, ZerosPickVariant15AndCodeAsZeroBytes) {
  const std::vector<int16_t> r(2048, 0);
  for (unsigned m = 15; m < kWideVariantCount; ++m)
    EXPECT_EQ(plain_total(m, plain_sizes(r)), 2048u);
  const CodeChoice choice = choose_wide_variant(r.data(), r.size());
  EXPECT_EQ(choice.method, 15);
  EXPECT_EQ(choice.payload_bytes, 256);
  EXPECT_EQ(encode(r, 15), std::vector<uint8_t>(256, 0));
}

TEST(ChooseWideVariant, ThreeZerosInVariant15AreTwoZeroBytes) {
  const std::vector<int16_t> r(3, 0);
  EXPECT_EQ(encode(r, 15), std::vector<uint8_t>(2, 0));
  const CodeChoice choice = choose_wide_variant(r.data(), r.size());
  EXPECT_EQ(choice.method, 15);
  EXPECT_EQ(choice.payload_bytes, 2);
}

TEST(ChooseWideVariant, AllTopSizeResidualsPickVariant14) {
  std::mt19937 rng(7);
  std::vector<int16_t> r(2048);
  for (auto& x : r) x = int16_t(rng() & 1 ? 16384 + rng() % 16384 : -32768 + int(rng() % 16384));
  EXPECT_EQ(given_up_at(29, plain_sizes(r)), 8u);  // 17 bits each: 136 > 16 * 8 + 7
  EXPECT_EQ(given_up_at(14, plain_sizes(r)), 0u);
  const CodeChoice choice = choose_wide_variant(r.data(), r.size());
  EXPECT_EQ(choice.method, 14);
  EXPECT_EQ(choice.payload_bytes, 4096);
}

TEST(ChooseWideVariant, GivesUpACheapVariantThatStartsExpensive) {
  // Eight full-size residuals, then silence: variant 15 is cheapest in total
  // but spends 31 bits at once; every zero-flag variant is given up, and the
  // cheapest survivor has no zero flag.
  std::vector<int16_t> r(2048, 0);
  std::fill(r.begin(), r.begin() + 8, int16_t(-30000));
  const CodeChoice got = choose_wide_variant(r.data(), r.size());
  const CodeChoice want = reference_choice(r);
  EXPECT_NE(given_up_at(15, plain_sizes(r)), 0u);
  EXPECT_LT(want.method, 15);
  EXPECT_EQ(got.method, want.method);
  EXPECT_EQ(got.payload_bytes, want.payload_bytes);
}

// Residual frames of varied distributions, including ones that make the
// cheapest totals fail the give-up rule early in the frame.
std::vector<int16_t> random_frame(std::mt19937& rng, unsigned kind, size_t n) {
  std::vector<int16_t> r(n);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  auto laplace = [&](double scale) {
    const double v = -scale * std::log(1.0 - unit(rng));
    const double x = rng() & 1 ? v : -v - 1;
    return int16_t(std::clamp(std::floor(x), -32768.0, 32767.0));
  };
  static const double kScales[] = {0.3, 2, 20, 200, 3000, 30000};
  switch (kind % 6) {
    case 0:
      for (auto& x : r) x = laplace(kScales[rng() % 6]);
      break;
    case 1:
      for (auto& x : r) x = int16_t(rng());
      break;
    case 2: {  // a loud burst at the start, then a quiet tail
      const size_t burst = rng() % 24;
      const double loud = kScales[3 + rng() % 3], quiet = kScales[rng() % 3];
      for (size_t i = 0; i < n; ++i) r[i] = laplace(i < burst ? loud : quiet);
      break;
    }
    case 3: {  // mostly zeros with sparse spikes
      for (auto& x : r) x = rng() % 50 == 0 ? laplace(5000) : 0;
      break;
    }
    case 4: {  // a single scale for the whole frame
      const double scale = kScales[rng() % 6];
      for (auto& x : r) x = laplace(scale);
      break;
    }
    default: {  // extremes and their neighbours
      static const int16_t kEdges[] = {-32768, 32767, -16385, 16384, -16384, 16383, 0, -1, 1};
      for (auto& x : r) x = kEdges[rng() % 9];
      break;
    }
  }
  return r;
}

size_t random_length(std::mt19937& rng) {
  static const size_t kLengths[] = {1, 2, 3, 7, 8, 9, 16, 255, 2048, 4096, 4097};
  return rng() % 2 ? kLengths[rng() % 11] : 1 + rng() % 4097;
}

// The chooser under every form of the size count it rests on (which also
// picks how the variants' totals are summed).
using ChooseWideVariantForms = test::KernelForms<SizeCountForm>;

TEST_P(ChooseWideVariantForms, AgreesWithThePlainRuleOnRandomFrames) {
  const FormSteering<SizeCountForm> steering(GetParam());
  std::mt19937 rng(2024);
  int overruled = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const std::vector<int16_t> r = random_frame(rng, unsigned(trial), random_length(rng));
    const CodeChoice want = reference_choice(r);
    const CodeChoice got = choose_wide_variant(r.data(), r.size());
    ASSERT_EQ(got.method, want.method) << "trial " << trial << " n " << r.size();
    ASSERT_EQ(got.payload_bytes, want.payload_bytes) << "trial " << trial;
    ASSERT_LE(got.payload_bytes, 2 * r.size());
    ASSERT_EQ(encode(r, got.method).size(), got.payload_bytes);
    const std::vector<unsigned> sizes = plain_sizes(r);
    unsigned cheapest = 0;
    uint64_t cheapest_total = plain_total(0, sizes);
    for (unsigned m = 1; m < kWideVariantCount; ++m) {
      const uint64_t total = plain_total(m, sizes);
      if (total < cheapest_total) cheapest = m, cheapest_total = total;
    }
    overruled += cheapest != want.method;
  }
  EXPECT_GE(overruled, 20);  // the give-up rule decided a fair share of the frames
}

// Quiet residuals with a burst of large ones at the start, in the middle or
// at the end: the cheapest totals are given up at different places.
TEST_P(ChooseWideVariantForms, AgreesWithThePlainRuleAroundBursts) {
  const FormSteering<SizeCountForm> steering(GetParam());
  std::mt19937 rng(5);
  int given_up = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    const size_t n = 1 + rng() % 600;
    std::vector<int16_t> r(n);
    const int32_t spread = int32_t(1) << (1 + rng() % 10);
    for (auto& x : r) x = int16_t(int32_t(rng() % uint32_t(2 * spread)) - spread);
    const size_t burst = rng() % 40;
    const size_t start = trial % 3 == 0 ? 0 : trial % 3 == 1 ? n / 2 : n - std::min(n, burst);
    for (size_t t = start; t < std::min(n, start + burst); ++t) {
      r[t] = int16_t(rng() % 2 ? 32767 - int(rng() % 4000) : -32768 + int(rng() % 4000));
    }
    const CodeChoice want = reference_choice(r);
    const CodeChoice got = choose_wide_variant(r.data(), n);
    ASSERT_EQ(got.method, want.method) << "trial " << trial;
    ASSERT_EQ(got.payload_bytes, want.payload_bytes) << "trial " << trial;
    const std::vector<unsigned> sizes = plain_sizes(r);
    uint64_t cheapest = UINT64_MAX;
    for (unsigned m = 0; m < kWideVariantCount; ++m)
      cheapest = std::min(cheapest, plain_total(m, sizes));
    given_up += (cheapest + 15) / 16 * 2 < want.payload_bytes;
  }
  EXPECT_GT(given_up, 50);  // the cases that need the give-up rule are there
}

TARNEL_EVERY_FORM(ChooseWideVariantForms, SizeCountForm);

// ---- Round trips ----

TEST(WideVariants, RoundTripRandomAndExtremeFramesInEveryVariant) {
  std::mt19937 rng(99);
  for (int trial = 0; trial < 60; ++trial) {
    const std::vector<int16_t> r = random_frame(rng, unsigned(trial), random_length(rng));
    const std::vector<unsigned> sizes = plain_sizes(r);
    for (unsigned m = 0; m < kWideVariantCount; ++m) {
      const std::vector<uint8_t> payload = encode(r, uint8_t(m));
      ASSERT_EQ(payload.size(), (plain_total(m, sizes) + 15) / 16 * 2) << "variant " << m;
      ASSERT_EQ(decode(payload, r.size(), uint8_t(m)), r) << "trial " << trial << " variant " << m;
    }
  }
}

// The payload as the class rule writes it, one bit at a time: the zero flag,
// the class prefix, the raw bits lowest first, then zeros to a whole 16-bit
// word.
std::vector<uint8_t> plain_payload(const std::vector<int16_t>& r, unsigned m) {
  const Variant v = variant(m);
  std::string bits;
  for (int16_t x : r) {
    const unsigned s = plain_size(x);
    if (v.zero_flag) bits += s == 0 ? "0" : "1";
    if (v.zero_flag && s == 0) continue;
    unsigned raw = v.w;
    if (s > v.w) {
      bits += std::string(s - v.w, '1') + (s < 16 ? "0" : "");
      raw = s < 16 ? s - 1 : 15;
    } else {
      bits += "0";
    }
    for (unsigned b = 0; b < raw; ++b) bits += (uint16_t(x) >> b) & 1 ? '1' : '0';
  }
  std::vector<uint8_t> payload((bits.size() + 15) / 16 * 2, 0);
  for (size_t i = 0; i < bits.size(); ++i) payload[i / 8] |= uint8_t((bits[i] == '1') << (i % 8));
  return payload;
}

// The encoder (which takes codes two at a time where they are short enough)
// against the rule, byte for byte, in every variant, at odd and even lengths,
// in each form.
using WideCodeForms = test::KernelForms<WideCodeForm>;

TEST_P(WideCodeForms, EncoderMatchesThePlainRuleInEveryVariant) {
  std::mt19937 rng(7);
  for (int trial = 0; trial < 40; ++trial) {
    const std::vector<int16_t> r = random_frame(rng, unsigned(trial), random_length(rng));
    for (unsigned m = 0; m < kWideVariantCount; ++m) {
      const std::vector<uint8_t> want = plain_payload(r, m);
      {
        const WideCodeForm form = GetParam();
        std::vector<uint8_t> payload(4 * r.size() + 16, 0xCC);
        payload.resize(encode_wide_variant(r.data(), r.size(), uint8_t(m), payload.data(), form));
        ASSERT_EQ(payload, want) << "trial " << trial << " variant " << m << " n " << r.size()
                                 << " form " << form_name(form);
      }
    }
  }
}

// The plain encoder against the rule, byte for byte, writing nothing past
// the payload.
TEST(WideVariants, ReferenceEncoderMatchesThePlainRuleInEveryVariant) {
  std::mt19937 rng(17);
  for (int trial = 0; trial < 24; ++trial) {
    const std::vector<int16_t> r = random_frame(rng, unsigned(trial), random_length(rng));
    for (unsigned m = 0; m < kWideVariantCount; ++m) {
      const std::vector<uint8_t> want = plain_payload(r, m);
      std::vector<uint8_t> payload(4 * r.size() + 16, 0xCC);
      const size_t size =
          encode_wide_variant_reference(r.data(), r.size(), uint8_t(m), payload.data());
      ASSERT_EQ(std::vector<uint8_t>(payload.begin(), payload.begin() + long(size)), want)
          << "trial " << trial << " variant " << m << " n " << r.size();
      ASSERT_TRUE(std::all_of(payload.begin() + long(size), payload.end(),
                              [](uint8_t b) { return b == 0xCC; }))
          << "trial " << trial << " variant " << m << " n " << r.size();
    }
  }
}

// The table-driven encoder against the plain one on random residuals of
// every distribution and length, and on every residual value (every row of
// every variant, in and out of the pairs), in every variant and form.
TEST_P(WideCodeForms, EncoderMatchesTheReferenceEncoderInEveryVariant) {
  const WideCodeForm form = GetParam();
  std::mt19937 rng(23);
  std::vector<std::vector<int16_t>> frames;
  for (int trial = 0; trial < 60; ++trial)
    frames.push_back(random_frame(rng, unsigned(trial), random_length(rng)));
  std::vector<int16_t> every;
  for (int x = -32768; x <= 32767; ++x) every.push_back(int16_t(x));
  std::shuffle(every.begin(), every.end(), rng);
  frames.push_back(every);
  frames.push_back({});
  for (size_t f = 0; f < frames.size(); ++f) {
    const std::vector<int16_t>& r = frames[f];
    for (unsigned m = 0; m < kWideVariantCount; ++m) {
      std::vector<uint8_t> want(4 * r.size() + 16, 0);
      want.resize(encode_wide_variant_reference(r.data(), r.size(), uint8_t(m), want.data()));
      std::vector<uint8_t> got(4 * r.size() + 16, 0xCC);
      got.resize(encode_wide_variant(r.data(), r.size(), uint8_t(m), got.data(), form));
      ASSERT_EQ(got, want) << "frame " << f << " variant " << m << " n " << r.size() << " form "
                           << form_name(form);
    }
  }
}

TEST(WideVariants, RoundTripEveryResidualValueInEveryVariant) {
  std::vector<int16_t> r;
  for (int x = -32768; x <= 32767; ++x) r.push_back(int16_t(x));
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    ASSERT_EQ(decode(encode(r, uint8_t(m)), r.size(), uint8_t(m)), r) << "variant " << m;
}

// The decoder is handed only the payload: residuals past its end come from
// zero bits, exactly as if the payload had been padded with zeros, but a
// payload cut short of its codes is refused (a writer sends every code), by
// each form of the decoder and by the plain one. Spare bytes are not.
TEST_P(WideCodeForms, DecoderRefusesAPayloadShorterThanItsCodes) {
  std::mt19937 rng(5);
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    const std::vector<int16_t> r = random_frame(rng, m, 300);
    std::vector<uint8_t> payload = encode(r, uint8_t(m));
    // The last 16-bit word holds at least one bit of the last code.
    for (size_t keep : {size_t(0), size_t(1), size_t(7), payload.size() / 2, payload.size() - 2,
                        payload.size(), payload.size() + 6}) {
      std::vector<uint8_t> cut = payload;
      cut.resize(keep, 0);
      std::vector<uint8_t> padded = cut;
      padded.resize(payload.size() + 8 * r.size(), 0);
      const ErrorCode expected = keep < payload.size() - 1 ? kCorruptFrame : kOk;
      auto exact = std::make_unique<uint8_t[]>(keep);
      std::copy(cut.begin(), cut.end(), exact.get());
      std::vector<int16_t> out(r.size());
      EXPECT_EQ(decode_wide_variant_reference(uint8_t(m), exact.get(), keep, r.size(), out.data()),
                expected)
          << "variant " << m << " keep " << keep;
      const std::vector<int16_t> from_zeros = decode(padded, r.size(), uint8_t(m));
      EXPECT_EQ(out, from_zeros) << "variant " << m << " keep " << keep;
      {
        const WideCodeForm form = GetParam();
        std::fill(out.begin(), out.end(), int16_t(0x5555));
        EXPECT_EQ(decode_wide_variant(uint8_t(m), exact.get(), keep, r.size(), out.data(), form),
                  expected)
            << "variant " << m << " keep " << keep << " form " << form_name(form);
        EXPECT_EQ(out, from_zeros) << "variant " << m << " keep " << keep;
      }
    }
  }
}

// Both forms of the table-driven decoder against the plain one on arbitrary bits of several
// densities (mostly 1 bits make the long prefixes the table leaves to its slow
// path), on payloads shorter than one load and long enough for whole frames.
TEST_P(WideCodeForms, DecoderMatchesThePlainDecoderOnArbitraryBits) {
  std::mt19937 rng(23);
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    for (unsigned density : {1u, 8u, 14u, 16u}) {  // in sixteenths of the bits set
      for (size_t size : {size_t(0), size_t(5), size_t(8), size_t(9), size_t(rng() % 13000)}) {
        std::vector<uint8_t> payload(size);
        for (auto& b : payload) {
          for (unsigned k = 0; k < 8; ++k) b = uint8_t(b | (rng() % 16 < density) << k);
        }
        const size_t n = 1 + rng() % (kMaxRecordSamples + 1);
        auto exact = std::make_unique<uint8_t[]>(size);
        std::copy(payload.begin(), payload.end(), exact.get());
        std::vector<int16_t> plain(n);
        const ErrorCode plain_status =
            decode_wide_variant_reference(uint8_t(m), exact.get(), size, n, plain.data());
        {
          const WideCodeForm form = GetParam();
          std::vector<int16_t> fast(n);
          const ErrorCode fast_status =
              decode_wide_variant(uint8_t(m), exact.get(), size, n, fast.data(), form);
          ASSERT_EQ(fast, plain) << "variant " << m << " density " << density << " size " << size
                                 << " form " << form_name(form);
          ASSERT_EQ(fast_status, plain_status) << "variant " << m << " density " << density
                                               << " size " << size << " form " << form_name(form);
        }
      }
    }
  }
}

TARNEL_EVERY_FORM(WideCodeForms, WideCodeForm);

// Every bit pattern decodes to some residuals. Without zero flag the codes
// are complete, so re-encoding gives back the bits that were used; with it,
// the never-written code 1 0 (w zeros) decodes to 0 and re-encodes shorter.
TEST(DecodeWideVariant, DecodesArbitraryBytesWithinBounds) {
  std::mt19937 rng(11);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint8_t> junk(rng() % 64);
    for (auto& b : junk) b = uint8_t(rng());
    if (trial % 3 == 0) std::fill(junk.begin(), junk.end(), 0xFF);
    const uint8_t m = uint8_t(rng() % kWideVariantCount);
    const size_t n = 1 + rng() % 200;
    const std::vector<int16_t> out = decode(junk, n, m);
    const std::vector<uint8_t> again = encode(out, m);
    ASSERT_EQ(decode(again, n, m), out) << "trial " << trial;
    if (variant(m).zero_flag) continue;
    std::vector<uint8_t> junk_padded = junk;
    junk_padded.resize(std::max(junk.size(), again.size()), 0);
    size_t used = 0;
    for (int16_t x : out) used += plain_cost(m, x);
    EXPECT_EQ(stream_bits(again, used), stream_bits(junk_padded, used)) << "trial " << trial;
  }
}

}  // namespace
}  // namespace tarnel

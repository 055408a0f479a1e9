/*
 * Tests the magnitude codes, a family of variable-length codes for residual bytes whose words are
 * read least significant bit first. Each method from 8 to 14 has a class width w of method − 7,
 * and each method from 15 to 21 has w = method − 14 plus a leading zero flag. The tables are
 * checked against worked rows and against length formulas derived from the classes. The encoder
 * and decoder are checked against a bit-by-bit reference decoder on sampled frames and on random
 * bit patterns. The variant choice is checked against a reference that tries every variant in
 * order under an abandon rule.
 */
#include "codec/codes/magnitude8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "support/residuals.hpp"

namespace tarnel {
namespace {

using test::byte_of;

// A word in stream order, as '0' and '1' characters.
std::string stream_bits(CodeWord w) {
  std::string s;
  // Bit k of the word is the k-th bit in the stream, so the least significant bit is printed
  // first.
  for (unsigned k = 0; k < w.length; ++k) s += char('0' + ((w.bits >> k) & 1));
  return s;
}

TEST(MagnitudeCodeTables, MatchTheWorkedRows) {
  struct Row {
    uint8_t method;
    const char* words[6];  // residuals 0, -1, +1, -2, +5, -100: prefix, then raw bits
  };
  const Row rows[] = {
      {8, {"00", "01", "101", "100", "1110101", "11111110011100"}},
      {10, {"0000", "0111", "0100", "0011", "10101", "111110011100"}},
      {15, {"0", "101", "1101", "1100", "11110101", "111111110011100"}},
  };
  const int residuals[] = {0, -1, 1, -2, 5, -100};
  for (const Row& row : rows) {
    for (int i = 0; i < 6; ++i) {
      // Example: in method 8 (w = 1), residual −2 falls in class 1. That is a one-bit prefix "10"
      // plus one raw bit. The raw bit is −2 + 2 = 0, which gives "100".
      EXPECT_EQ(stream_bits(magnitude_code_table(row.method)[byte_of(residuals[i])]), row.words[i])
          << "method " << int(row.method) << " residual " << residuals[i];
    }
  }
}

// Lengths follow from the classes: class 0 costs 1 + w, class j costs
// 2j + w, the last class 15 - w; the zero flag adds one bit to every residual
// but zero, which costs 1.
TEST(MagnitudeCodeTables, LengthsFollowTheClasses) {
  for (uint8_t method = kFirstMagnitudeMethod; method <= kLastMagnitudeMethod; ++method) {
    const bool zero_flag = method >= 15;
    const int w = zero_flag ? method - 14 : method - 7;
    const ByteCodeTable& table = magnitude_code_table(method);
    uint64_t kraft = 0;
    for (int r = -128; r < 128; ++r) {
      int expected;
      // Class 0 holds the residuals a signed w-bit field can represent.
      if (r >= -(1 << (w - 1)) && r < (1 << (w - 1))) {
        expected = 1 + w;
      } else {
        // k is the number of bits the magnitude needs, with a negative r measured as −r − 1. For
        // example, r = −100 uses 99, so k = 7.
        const int k = int(std::bit_width(unsigned(r >= 0 ? r : -r - 1)));
        const int j = k - w + 1;
        // The last class, j = 8 − w, drops the terminating zero of its prefix and carries 7 raw
        // bits, so it costs (8 − w) + 7.
        expected = j == 8 - w ? 15 - w : 2 * j + w;
      }
      if (zero_flag) expected = r == 0 ? 1 : expected + 1;
      const CodeWord word = table[byte_of(r)];
      EXPECT_EQ(word.length, expected) << int(method) << " " << r;
      EXPECT_EQ(word.bits >> word.length, 0);
      // Lengths never exceed 15 bits, so scaling by 2^16 keeps each Kraft term an exact integer.
      kraft += uint64_t(1) << (16 - word.length);
    }
    // Complete without the zero flag; with it, only the unused word
    // 1 0 0..0 of w + 2 bits is missing.
    const uint64_t missing = zero_flag ? uint64_t(1) << (16 - (w + 2)) : 0;
    EXPECT_EQ(kraft + missing, uint64_t(1) << 16) << int(method);
  }
  const ByteCodeTable& variant8 = magnitude_code_table(8);
  EXPECT_EQ(variant8[byte_of(-128)].length, 14);
  EXPECT_EQ(variant8[byte_of(127)].length, 14);
  for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(magnitude_code_table(14)[b].length, 8);
}

// Reference decoder: the class decoding, bit by bit.
std::vector<uint8_t> decode_by_classes(uint8_t method, const std::vector<uint8_t>& payload,
                                       size_t n, size_t* used = nullptr) {
  size_t bit = 0;
  auto next = [&]() -> unsigned {
    // Bits past the payload read as 0 but still advance the count. The caller can therefore tell
    // from `used` whether the payload was overrun.
    const unsigned v = bit / 8 < payload.size() ? (payload[bit / 8] >> (bit % 8)) & 1u : 0;
    ++bit;
    return v;
  };
  const bool zero_flag = method >= 15;
  const int w = zero_flag ? method - 14 : method - 7;
  std::vector<uint8_t> out;
  while (out.size() < n) {
    if (zero_flag && next() == 0) {
      out.push_back(128);
      continue;
    }
    int ones = 0;
    while (ones < 8 - w && next() == 1) ++ones;
    // Example: with w = 1, one 1 gives k = 1, and seven 1s give k = 7.
    const int k = ones == 0 ? w : ones == 8 - w ? 7 : w + ones - 1;
    int e = 0;
    for (int i = 0; i < k; ++i) e |= int(next()) << i;
    int r;
    if (ones == 0) {
      // Class 0 is a w-bit two's-complement field.
      r = e >= (1 << (w - 1)) ? e - (1 << w) : e;
    } else {
      // In class j, a set top bit means a positive residual, which is taken as is. A clear top bit
      // means a negative one, e − 2^k. Example: w = 1 and raw bit 0 give −2.
      r = (e >> (k - 1)) & 1 ? e : e - (1 << k);
    }
    out.push_back(byte_of(r));
  }
  if (used) *used = bit;
  return out;
}

// The fixed seed makes the frames the same on every run. The last three frames cover every byte
// value, alternating extremes and all-zero residuals.
std::vector<std::vector<uint8_t>> sample_frames() {
  std::mt19937 rng(77);
  std::vector<std::vector<uint8_t>> frames;
  for (double spread : {0.2, 1.0, 4.0, 20.0, 70.0}) {
    for (size_t n : {1, 2, 5, 255, 2048, 4096}) {
      frames.push_back(test::two_sided_residuals(rng, n, spread));
    }
  }
  std::vector<uint8_t> all(256);
  for (unsigned b = 0; b < 256; ++b) all[b] = uint8_t(b);
  frames.push_back(all);
  std::vector<uint8_t> extremes(4096);
  for (uint8_t& b : extremes) b = rng() % 2 ? byte_of(-128) : byte_of(127);
  frames.push_back(extremes);
  frames.push_back(std::vector<uint8_t>(2048, byte_of(0)));
  return frames;
}

TEST(MagnitudeCodes, DecoderInvertsTheEncoderForEveryVariant) {
  for (const auto& frame : sample_frames()) {
    for (uint8_t method = kFirstMagnitudeMethod; method <= kLastMagnitudeMethod; ++method) {
      const ByteCodeTable& table = magnitude_code_table(method);
      uint32_t bits = 0;
      for (uint8_t b : frame) bits += table[b].length;
      // Both buffers carry sentinel bytes (0xAB here, 0xCD for the decoded output), so a write
      // past the reported size shows up.
      std::vector<uint8_t> payload(2 * frame.size() + 8, 0xAB);
      const size_t bytes =
          encode_magnitude_frame(frame.data(), frame.size(), method, payload.data());
      // The payload is the bit count rounded up to bytes, then up to an even count. For example, 9
      // bits give 2 bytes and 17 bits give 4.
      const size_t expected_bytes = (bits + 7) / 8 + ((bits + 7) / 8) % 2;
      ASSERT_EQ(bytes, expected_bytes) << int(method);
      EXPECT_EQ(payload[bytes], 0xAB);
      payload.resize(bytes);
      if ((bits + 7) / 8 < bytes) {
        EXPECT_EQ(payload.back(), 0);  // the pad byte
      }

      std::vector<uint8_t> decoded(frame.size() + 1, 0xCD);
      ASSERT_EQ(decode_magnitude_residuals(method, payload.data(), payload.size(), frame.size(),
                                           decoded.data()),
                kOk);
      EXPECT_EQ(decoded.back(), 0xCD);
      decoded.pop_back();
      ASSERT_EQ(decoded, frame) << "method " << int(method) << " n " << frame.size();
      ASSERT_EQ(decode_by_classes(method, payload, frame.size()), frame) << int(method);
    }
  }
}

// Every bit pattern decodes like the class decoder; one whose codes need
// bits beyond the payload is refused exactly when the class decoder needs them.
TEST(MagnitudeCodes, AnyBitPatternDecodesLikeTheClassDecoder) {
  std::mt19937 rng(3);
  unsigned refused = 0;
  for (int round = 0; round < 2000; ++round) {
    const uint8_t method = uint8_t(kFirstMagnitudeMethod + rng() % kMagnitudeVariantCount);
    std::vector<uint8_t> payload(rng() % 24);
    // Runs of 0x00 and 0xFF are mixed in to reach long prefixes and runs of zero flags, which
    // random bytes rarely produce.
    for (uint8_t& b : payload) b = rng() % 3 ? uint8_t(rng()) : uint8_t(rng() % 2 ? 0x00 : 0xFF);
    const size_t n = 1 + rng() % 40;
    std::vector<uint8_t> decoded(n);
    const ErrorCode status =
        decode_magnitude_residuals(method, payload.data(), payload.size(), n, decoded.data());
    size_t used = 0;
    ASSERT_EQ(decoded, decode_by_classes(method, payload, n, &used)) << round;
    // The decoder must report kCorruptFrame exactly when the reference read beyond the payload's
    // bits.
    ASSERT_EQ(status, used > 8 * payload.size() ? kCorruptFrame : kOk) << round;
    refused += status != kOk;
  }
  // These bounds make sure both accepted and refused patterns are exercised.
  EXPECT_GT(refused, 200u);
  EXPECT_LT(refused, 1800u);
  // The unused zero-flag word 1 0 000 of variant 17 (w = 3) is a zero residual.
  const uint8_t payload[] = {0b00000001, 0};
  uint8_t decoded[2] = {};
  // Payload 0b00000001 reads flag 1, prefix 0, then w = 3 raw bits 000. That is residual 0, and
  // the next flag bit 0 is another zero.
  EXPECT_EQ(decode_magnitude_residuals(17, payload, 2, 2, decoded), kOk);
  EXPECT_EQ(decoded[0], 128);
  EXPECT_EQ(decoded[1], 128);
}

// Reference choice: each variant in sample order with the abandon rule.
CodeChoice choose_by_reference(const std::vector<uint8_t>& frame) {
  // Variant 14 costs exactly 8 bits per residual, so it is never abandoned and always beats this
  // start.
  uint32_t best_bits = 65535;
  uint8_t best = 0;
  for (uint8_t method = kFirstMagnitudeMethod; method <= kLastMagnitudeMethod; ++method) {
    uint32_t total = 0;
    bool abandoned = false;
    for (size_t k = 1; k <= frame.size() && !abandoned; ++k) {
      total += magnitude_code_table(method)[frame[k - 1]].length;
      // A variant drops out as soon as its first k residuals cost more than 8k + 7 bits. It is not
      // revisited even if later residuals are cheap.
      abandoned = total > 8 * k + 7;
    }
    // The comparison is strict, so a tie goes to the lowest method.
    if (!abandoned && total < best_bits) {
      best_bits = total;
      best = method;
    }
  }
  const uint32_t bytes = (best_bits + 7) / 8;
  return {best, uint16_t(bytes + bytes % 2)};
}

TEST(MagnitudeCodes, ChoiceMatchesTheSequentialRule) {
  std::mt19937 rng(11);
  auto frames = sample_frames();
  // Frames that start expensive and turn cheap: abandoning decides these.
  for (int i = 0; i < 200; ++i) {
    std::vector<uint8_t> f(1 + rng() % 300);
    // The first `wild` bytes are arbitrary and the rest are residuals in −2..2. A variant that is
    // cheap overall can then be abandoned early.
    const size_t wild = rng() % (f.size() + 1);
    for (size_t k = 0; k < f.size(); ++k) {
      f[k] = k < wild ? uint8_t(rng()) : byte_of(int(rng() % 5) - 2);
    }
    frames.push_back(f);
  }
  for (const auto& frame : frames) {
    const CodeChoice expected = choose_by_reference(frame);
    const CodeChoice chosen = choose_magnitude_variant(frame.data(), frame.size());
    ASSERT_EQ(chosen.method, expected.method);
    ASSERT_EQ(chosen.payload_bytes, expected.payload_bytes);
  }
}

TEST(MagnitudeCodes, ChoiceWorkedExamples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    uint8_t method;
    uint16_t bytes;
  };
  std::vector<uint8_t> extremes(2048);
  for (size_t i = 0; i < extremes.size(); ++i) extremes[i] = i % 3 ? byte_of(-128) : byte_of(127);
  // Two residuals of +64 first: 28 bits in variant 8 (more than 16 + 7), so
  // it is abandoned although the 100 residuals -1 after them would make it
  // the cheapest (228 bits); variant 11 wins with 22 + 500 bits.
  std::vector<uint8_t> late_cheap(102, byte_of(-1));
  late_cheap[0] = late_cheap[1] = byte_of(64);
  const std::vector<Case> cases = {
      {"2048 zeros", std::vector<uint8_t>(2048, byte_of(0)), 15, 256},
      {"extremes", extremes, 14, 2048},
      {"abandoned early", late_cheap, 11, 66},
      {"-6, -1: variants 8, 9 and 10 tie at 9 bits", {byte_of(-6), byte_of(-1)}, 8, 2},
      {"-6, 0: variants 17 and 18 tie at 7 bits", {byte_of(-6), byte_of(0)}, 17, 2},
      {"a single +5", {byte_of(5)}, 10, 2},
  };
  for (const Case& c : cases) {
    const CodeChoice choice = choose_magnitude_variant(c.frame.data(), c.frame.size());
    EXPECT_EQ(choice.method, c.method) << c.name;
    EXPECT_EQ(choice.payload_bytes, c.bytes) << c.name;
    EXPECT_EQ(choice.payload_bytes, choose_by_reference(c.frame).payload_bytes) << c.name;
  }
  std::vector<uint8_t> zeros(2048, byte_of(0));
  std::vector<uint8_t> payload(4096);
  // With the zero flag and w = 1, each zero residual costs one 0 bit. 2048 residuals give 256
  // bytes, all zero.
  ASSERT_EQ(encode_magnitude_frame(zeros.data(), zeros.size(), 15, payload.data()), 256u);
  EXPECT_TRUE(
      std::all_of(payload.begin(), payload.begin() + 256, [](uint8_t b) { return b == 0; }));
}

TEST(MagnitudeCodes, MethodOutsideTheFamilyDecodesNothing) {
  const uint8_t payload[4] = {1, 2, 3, 4};
  for (uint8_t method : {0, 7, 22, 29}) {
    uint8_t decoded[4] = {9, 9, 9, 9};
    EXPECT_FALSE(is_magnitude_method(method));
    // A method outside 8..21 is refused with kBadChecksum, and the output buffer is left
    // unwritten.
    EXPECT_EQ(decode_magnitude_residuals(method, payload, 4, 4, decoded), kBadChecksum);
    EXPECT_EQ(decoded[0], 9);
  }
  EXPECT_TRUE(is_magnitude_method(8));
  EXPECT_TRUE(is_magnitude_method(21));
}

}  // namespace
}  // namespace tarnel

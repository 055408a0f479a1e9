/*
 * Checks BitWriter and BitReader against a one-bit-at-a-time reference packer that fills bytes
 * from bit 0, taking each field's lowest bit first. Seeded random fields give repeatable rounds:
 * the writer must match the reference byte for byte and write nothing past what finish reports.
 * The reader must give back each field, then zeros past its range without touching any byte beyond
 * it. Its peek, window and skip must follow the same bit position.
 */
#include "codec/bit_io.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

namespace tarnel {
namespace {

// A value and its width; bits never holds more than count low bits.
struct Field {
  uint32_t bits;
  unsigned count;
};

std::vector<Field> random_fields(std::mt19937& rng, size_t n, unsigned max_count) {
  std::vector<Field> fields(n);
  for (Field& f : fields) {
    // count is in 0..max_count; a zero count keeps bits 0, because shifting a 32-bit value right
    // by 32 is undefined.
    f.count = rng() % (max_count + 1);
    f.bits = f.count == 0 ? 0 : uint32_t(rng()) >> (32 - f.count);
  }
  return fields;
}

// Reference: one bit at a time, lowest first, into bytes filled from bit 0.
std::vector<uint8_t> pack_bitwise(const std::vector<Field>& fields) {
  std::vector<uint8_t> out;
  size_t bit = 0;
  for (const Field& f : fields) {
    for (unsigned k = 0; k < f.count; ++k, ++bit) {
      if (bit % 8 == 0) out.push_back(0);
      // Bit 9, for example, goes into byte 1 at position 1.
      out.back() |= uint8_t(((f.bits >> k) & 1u) << (bit % 8));
    }
  }
  return out;
}

TEST(BitWriter, PacksFieldsLowestBitFirst) {
  // The 0xEE fill shows any byte written past the three that finish reports.
  std::vector<uint8_t> out(8, 0xEE);
  BitWriter w(out.data());
  w.put(0b1, 1);
  w.put(0b10, 2);
  w.put(0b11111, 5);  // fills the first byte exactly
  w.put(0x1234, 13);
  EXPECT_EQ(w.bit_count(), 21u);
  EXPECT_EQ(w.finish(), 3u);
  // Bit 0 is 1, bit 1 is 0, bit 2 is 1 (from 0b10), and bits 3 to 7 are the five ones; 0x1234 fits
  // in 13 bits and takes bits 8 to 20, so 21 bits need 3 bytes.
  EXPECT_EQ(out[0], 0b11111101);
  EXPECT_EQ(out[1], 0x34);
  EXPECT_EQ(out[2], 0x12);
  EXPECT_EQ(out[3], 0xEE);
}

TEST(BitWriter, MatchesTheBitwiseReferenceAndStoresNothingBeyond) {
  std::mt19937 rng(1);
  for (int round = 0; round < 500; ++round) {
    const auto fields = random_fields(rng, rng() % 100, 1 + rng() % 32);
    const std::vector<uint8_t> expected = pack_bitwise(fields);
    std::vector<uint8_t> out(expected.size() + 8, 0xEE);
    BitWriter w(out.data());
    uint64_t bits = 0;
    for (const Field& f : fields) {
      w.put(f.bits, f.count);
      bits += f.count;
      ASSERT_EQ(w.bit_count(), bits);
    }
    ASSERT_EQ(w.finish(), expected.size());
    ASSERT_TRUE(std::equal(expected.begin(), expected.end(), out.begin())) << round;
    for (size_t i = expected.size(); i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << round;
  }
}

TEST(BitReader, ReadsBackWhatTheWriterWrote) {
  std::mt19937 rng(2);
  for (int round = 0; round < 500; ++round) {
    const auto fields = random_fields(rng, rng() % 100, 1 + rng() % 32);
    const std::vector<uint8_t> bytes = pack_bitwise(fields);
    // An exact-size heap copy: the sanitizer catches any read beyond it.
    auto data = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    BitReader r(data.get(), bytes.size());
    for (const Field& f : fields) ASSERT_EQ(r.read(f.count), f.bits) << round;
    // Past the last byte every read gives zero.
    for (int i = 0; i < 20; ++i) ASSERT_EQ(r.read(32), 0u) << "past the end";
  }
}

TEST(BitReader, ReadsZerosPastTheEndOfEveryLength) {
  for (size_t size = 0; size <= 20; ++size) {
    auto data = std::make_unique<uint8_t[]>(size + 1);
    for (size_t i = 0; i < size; ++i) data[i] = 0xFF;
    // A stray read of this byte would show up as a 1 bit.
    data[size] = 0xFF;  // beyond the range: must not be seen
    BitReader r(data.get(), size);
    for (size_t bit = 0; bit < size * 8 + 200; ++bit) {
      ASSERT_EQ(r.read_bit(), bit < size * 8 ? 1u : 0u) << size << " bit " << bit;
    }
  }
}

TEST(BitReader, WindowAndSkipFollowTheStream) {
  std::mt19937 rng(3);
  std::vector<uint8_t> bytes(300);
  for (uint8_t& b : bytes) b = uint8_t(rng());
  auto bit_at = [&](size_t i) -> uint64_t {
    return i / 8 < bytes.size() ? (bytes[i / 8] >> (i % 8)) & 1u : 0;
  };
  BitReader r(bytes.data(), bytes.size());
  size_t position = 0;
  while (position < bytes.size() * 8 + 100) {
    r.refill();
    // Refill must offer 56 bits even past the end, where they are zeros.
    ASSERT_GE(r.available(), 56u);
    uint64_t expected = 0;
    for (unsigned k = 0; k < 56; ++k) expected |= bit_at(position + k) << k;
    ASSERT_EQ(r.peek(56), expected) << position;
    ASSERT_EQ(r.window() & ((uint64_t(1) << 56) - 1), expected);
    // The step is at most 56, so a skip never passes the bits just checked.
    const unsigned step = rng() % 57;
    r.skip(step);
    position += step;
  }
}

}  // namespace
}  // namespace tarnel

/*
 * Tests the codec's record layer. finish_record writes a long-layout header in front of a payload:
 * the total length, the sample count, a checksum, the method, the order, and the coefficients as
 * little-endian words. It also pads the payload to an even length, and verify_checksum checks the
 * result from its pointer alone. read_record copies one record from a MemorySource into a caller's
 * buffer, under a format version that picks the short or the long layout, and sets held to its
 * size. record_fields and load_coefficients then decode that buffer with the same version and that
 * held.
 */
#include "codec/frame_record.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/memory_io.hpp"

namespace tarnel {
namespace {

// A finished long-layout record with a payload of `payload_length` bytes
// 1, 2, 3, ... and coefficients 100 + k.
std::vector<uint8_t> make_record(unsigned order, size_t payload_length, uint16_t samples = 100,
                                 uint8_t method = 3) {
  // The extra byte leaves room for a pad byte, and the 0xEE fill shows whether finish_record
  // writes it. Resizing to the returned total drops the byte again when the payload is even.
  std::vector<uint8_t> record(payload_offset(order) + payload_length + 1, 0xEE);
  int16_t c[kMaxOrder + 1] = {4096};
  // Subtracting 300 from odd k mixes the signs: k = 1 gives -199, k = 2 gives 102, k = 3 gives
  // -197. c[0] stays 4096 and is not written into the record.
  for (unsigned k = 1; k <= order; ++k) c[k] = int16_t(100 + k - (k % 2 ? 300 : 0));
  for (size_t i = 0; i < payload_length; ++i) {
    record[payload_offset(order) + i] = uint8_t(i + 1);
  }
  const uint16_t total = finish_record(record.data(), c, order, samples, method, payload_length);
  record.resize(total);
  return record;
}

TEST(FinishRecord, PadsAnOddPayloadAndFillsTheHeader) {
  // Order 3 puts the payload at 8 + 2*3 = 14, so 101 bytes end at 114 and one pad byte makes 116.
  // Bytes 0–1 hold the total, 2–3 the samples, 6 the method and 7 the order.
  const std::vector<uint8_t> record = make_record(3, 101, 2048, 5);
  ASSERT_EQ(record.size(), 116u);  // 8 + 6 + 102
  EXPECT_EQ(load_le16(&record[0]), 116);
  EXPECT_EQ(load_le16(&record[2]), 2048);
  EXPECT_EQ(record[6], 5);
  EXPECT_EQ(record[7], 3);
  EXPECT_EQ(int16_t(load_le16(&record[8])), 101 - 300);
  EXPECT_EQ(int16_t(load_le16(&record[10])), 102);
  EXPECT_EQ(int16_t(load_le16(&record[12])), 103 - 300);
  EXPECT_EQ(record[14], 1);
  EXPECT_EQ(record[114], 101);
  EXPECT_EQ(record[115], 0);  // the pad byte
  EXPECT_TRUE(verify_checksum(record.data()));
}

TEST(FinishRecord, OrderZeroPutsThePayloadAtOffsetEight) {
  const std::vector<uint8_t> record = make_record(0, 4);
  ASSERT_EQ(record.size(), 12u);
  EXPECT_EQ(record[7], 0);
  EXPECT_EQ(record[8], 1);
  EXPECT_TRUE(verify_checksum(record.data()));
}

TEST(FinishRecord, ChecksumIsTheSeedWhenTheOtherWordsCancel) {
  // Total length 12, sample count 12, method 0 and order 0: the words 12, 12
  // cancel, the method/order word is 0, and the payload is zero.
  uint8_t record[12] = {};
  // Order 0 takes no coefficients, so null is passed for them. The 4-byte payload is even, so the
  // returned total stays 12.
  EXPECT_EQ(finish_record(record, nullptr, 0, 12, 0, 4), 12);
  EXPECT_EQ(load_le16(record + 4), kChecksumSeed);
  EXPECT_TRUE(verify_checksum(record));
}

TEST(VerifyChecksum, DetectsEveryFlippedBit) {
  const std::vector<uint8_t> original = make_record(4, 37);
  // verify_checksum gets only the pointer, so the loop leaves bytes 0–1, the total length, intact.
  // Every bit from byte 2 on, the checksum word included, must make the check fail.
  for (size_t byte = 2; byte < original.size(); ++byte) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<uint8_t> damaged = original;
      damaged[byte] ^= uint8_t(1 << bit);
      EXPECT_FALSE(verify_checksum(damaged.data())) << byte << ":" << bit;
    }
  }
}

struct ReadCase {
  const char* name;
  uint16_t format_version;
  std::vector<uint8_t> bytes;
  ErrorCode expected;
};

// The checksum word stays zero. The vector spans the whole total, so an accepted header comes with
// a complete zero-filled record, but it never has fewer than the 8 header bytes.
std::vector<uint8_t> long_header(uint16_t total, uint16_t samples, uint8_t method, uint8_t order) {
  // Made at its full size at once: growing it after the stores draws a false
  // -Warray-bounds from GCC 12 at -O3.
  std::vector<uint8_t> h(size_t(total) > 8 ? total : 8, 0);
  store_le16(&h[0], total);
  store_le16(&h[2], samples);
  store_le16(&h[4], 0);
  h[6] = method;
  h[7] = order;
  return h;
}

std::vector<uint8_t> short_header(uint16_t samples, uint16_t payload, uint8_t order,
                                  uint8_t method) {
  // The short layout stores the samples, payload length, order and method, then 2 bytes per
  // coefficient and the payload, all zero. It has no total or checksum field.
  std::vector<uint8_t> h(6 + 2 * order + payload, 0);
  store_le16(&h[0], samples);
  store_le16(&h[2], payload);
  h[4] = order;
  h[5] = method;
  return h;
}

TEST(ReadRecord, RefusesDamagedHeaders) {
  const size_t capacity = record_capacity(1);
  // Long method 29 passes and 30 fails, with or without the 0x80 packed bit. Order 31 fails in
  // both layouts, and order 0 fails only in the short one. 6144 samples pass, while 0 or 6145
  // fail. A long total must cover 8 bytes plus 2 per coefficient (order 3 needs 14, so 12 fails)
  // and must fit the capacity. Short methods up to 7 pass.
  const std::vector<ReadCase> cases = {
      {"long method 30", 5, long_header(20, 10, 30, 0), kCorruptFrame},
      {"long method 30 packed", 5, long_header(20, 10, 0x80 | 30, 0), kCorruptFrame},
      {"long order 31", 5, long_header(80, 10, 0, 31), kCorruptFrame},
      {"long zero samples", 7, long_header(20, 0, 0, 0), kCorruptFrame},
      {"long 6145 samples", 7, long_header(20, 6145, 0, 0), kCorruptFrame},
      {"long total below header", 5, long_header(6, 10, 0, 0), kCorruptFrame},
      {"long total below coefficients", 5, long_header(12, 10, 0, 3), kCorruptFrame},
      {"long total above capacity", 5, long_header(uint16_t(capacity + 1), 10, 0, 0),
       kCorruptFrame},
      {"long header cut short", 5, {20, 0, 10, 0, 0}, kReadPastEnd},
      {"long no data", 5, {}, kReadPastEnd},
      {"short order 0", 1, short_header(10, 4, 0, 0), kCorruptFrame},
      {"short order 31", 1, short_header(10, 4, 31, 0), kCorruptFrame},
      {"short method 8", 2, short_header(10, 4, 1, 8), kCorruptFrame},
      {"short zero samples", 1, short_header(0, 4, 1, 0), kCorruptFrame},
      {"short above capacity", 1, short_header(10, uint16_t(capacity), 1, 0), kCorruptFrame},
      {"short header cut short", 1, {10, 0, 4, 0, 1}, kReadPastEnd},
      {"long accepted", 5, long_header(20, 10, 29, 30 - 24), kOk},
      {"long packed accepted", 7, long_header(21, 6144, 0x80 | 21, 0), kOk},
      {"short accepted", 1, short_header(1, 4, 30, 7), kOk},
  };
  for (const ReadCase& c : cases) {
    std::vector<uint8_t> buffer(capacity);
    MemorySource in(c.bytes);
    // Starting at 99 means an accepted record must overwrite held with its full byte count.
    size_t held = 99;
    EXPECT_EQ(read_record(in, c.format_version, buffer.data(), capacity, held), c.expected)
        << c.name;
    if (c.expected == kOk) {
      EXPECT_EQ(held, c.bytes.size()) << c.name;
    }
  }
}

// A record cut short anywhere after its header, in either layout, is a read
// past the end: nothing stands in for the missing bytes (a long-layout
// record of the fixed codes has no checksum test that would catch zeros).
TEST(ReadRecord, RecordCutShortIsReadPastEnd) {
  struct Layout {
    const char* name;
    uint16_t format_version;
    std::vector<uint8_t> record;
    size_t header;
  };
  const Layout layouts[] = {
      {"short", 1, short_header(10, 40, 2, 0), kShortHeaderSize},
      {"long fixed codes", 5, make_record(2, 30), kLongHeaderSize},
      {"long magnitude codes", 7, make_record(0, 9, 100, 12), kLongHeaderSize},
  };
  for (const Layout& l : layouts) {
    std::vector<uint8_t> buffer(record_capacity(1));
    // Every cut from the bare header up to one byte short is tried. The short record is 6 + 4 + 40
    // = 50 bytes, so cuts run up to 49.
    for (size_t size = l.header; size < l.record.size(); ++size) {
      const std::vector<uint8_t> cut(l.record.begin(), l.record.begin() + ptrdiff_t(size));
      MemorySource in(cut);
      size_t held = 0;
      EXPECT_EQ(read_record(in, l.format_version, buffer.data(), buffer.size(), held), kReadPastEnd)
          << l.name << ", " << size << " of " << l.record.size() << " bytes";
    }
    // The uncut record must then read in full, so the failures above come only from the missing
    // bytes.
    MemorySource whole(l.record);
    size_t held = 0;
    EXPECT_EQ(read_record(whole, l.format_version, buffer.data(), buffer.size(), held), kOk)
        << l.name;
    EXPECT_EQ(held, l.record.size()) << l.name;
  }
}

TEST(ReadRecord, ReadsConsecutiveRecordsOfBothLayouts) {
  // The second read works only if the first stops exactly at the first record's end.
  std::vector<uint8_t> stream = make_record(5, 20, 300, 4);
  const std::vector<uint8_t> second = make_record(0, 7, 12, 8);
  stream.insert(stream.end(), second.begin(), second.end());
  std::vector<uint8_t> buffer(record_capacity(2));
  MemorySource in(stream);
  size_t held = 0;

  ASSERT_EQ(read_record(in, 5, buffer.data(), buffer.size(), held), kOk);
  RecordFields f = record_fields(buffer.data(), held, 5);
  EXPECT_EQ(f.sample_count, 300);
  EXPECT_EQ(f.method, 4);
  EXPECT_FALSE(f.packed);
  EXPECT_EQ(f.order, 5);
  // 8 header bytes plus 5 two-byte coefficients give 18.
  EXPECT_EQ(f.payload_offset, 18u);
  EXPECT_EQ(f.payload_size, 20u);
  int16_t c[kMaxOrder + 1] = {4096};
  // load_coefficients fills from index 1, so c[0] keeps the 4096 set here.
  load_coefficients(f, c);
  EXPECT_EQ(c[0], 4096);
  EXPECT_EQ(c[1], 101 - 300);
  EXPECT_EQ(c[5], 105 - 300);
  EXPECT_EQ(buffer[f.payload_offset], 1);

  ASSERT_EQ(read_record(in, 5, buffer.data(), buffer.size(), held), kOk);
  f = record_fields(buffer.data(), held, 5);
  EXPECT_EQ(f.sample_count, 12);
  EXPECT_EQ(f.method, 8);
  EXPECT_EQ(f.order, 0);
  EXPECT_EQ(f.payload_offset, 8u);
  // finish_record padded the 7-byte payload to 8, and payload_size counts the pad for this
  // unpacked record.
  EXPECT_EQ(f.payload_size, 8u);

  // Coefficients -5 and 4000 go in bytes 6–9 and the payload starts at byte 10. The record is 6 +
  // 4 + 5 = 15 bytes and stays unpadded.
  std::vector<uint8_t> old = short_header(77, 5, 2, 6);
  store_le16(&old[6], uint16_t(-5));
  store_le16(&old[8], 4000);
  old[10] = 0x42;
  MemorySource short_in(old);
  ASSERT_EQ(read_record(short_in, 2, buffer.data(), buffer.size(), held), kOk);
  EXPECT_EQ(held, 15u);
  f = record_fields(buffer.data(), held, 2);
  EXPECT_EQ(f.sample_count, 77);
  EXPECT_EQ(f.method, 6);
  EXPECT_FALSE(f.packed);
  EXPECT_EQ(f.order, 2);
  EXPECT_EQ(f.payload_offset, 10u);
  EXPECT_EQ(f.payload_size, 5u);
  load_coefficients(f, c);
  EXPECT_EQ(c[1], -5);
  EXPECT_EQ(c[2], 4000);
  EXPECT_EQ(buffer[f.payload_offset], 0x42);
}

TEST(ReadRecord, LeavesTheMethodByteAndReportsThePackedFlag) {
  // Total 15 with order 1 puts the payload at 8 + 2 = 10, so it runs 5 bytes.
  std::vector<uint8_t> bytes = long_header(15, 9, 0x80 | 21, 1);
  std::vector<uint8_t> buffer(record_capacity(1));
  MemorySource in(bytes);
  size_t held = 0;
  ASSERT_EQ(read_record(in, 7, buffer.data(), buffer.size(), held), kOk);
  EXPECT_EQ(held, 15u);  // a packed record may have an odd length
  // The buffer keeps the stored byte with its packed bit, and record_fields splits it into method
  // 21 and the flag.
  EXPECT_EQ(buffer[6], 0x80 | 21);
  const RecordFields f = record_fields(buffer.data(), held, 7);
  EXPECT_EQ(f.method, 21);
  EXPECT_TRUE(f.packed);
  EXPECT_EQ(f.payload_size, 5u);
}

TEST(CheckFormatVersion, RefusesLayoutsThatDisagree) {
  struct Case {
    uint16_t version;
    unsigned width;
    ErrorCode expected;
  };
  // Versions 0 and 4 fail for both widths. Width 2 fails under versions 1 and 2 and passes under
  // 3, 6 and 7. Width 1 passes under 1, 2, 3 and 5.
  const Case cases[] = {{0, 1, kCorruptFrame}, {4, 1, kCorruptFrame}, {4, 2, kCorruptFrame},
                        {1, 2, kCorruptFrame}, {2, 2, kCorruptFrame}, {1, 1, kOk},
                        {2, 1, kOk},           {3, 1, kOk},           {3, 2, kOk},
                        {5, 1, kOk},           {6, 2, kOk},           {7, 2, kOk}};
  for (const Case& c : cases) {
    EXPECT_EQ(check_format_version(c.version, c.width), c.expected)
        << c.version << " width " << c.width;
  }
}

TEST(ReadRecord, SurvivesRandomBytes) {
  // A fixed seed gives the same 2000 inputs on every run.
  std::mt19937 rng(7);
  std::vector<uint8_t> buffer(record_capacity(1));
  for (int round = 0; round < 2000; ++round) {
    std::vector<uint8_t> bytes(rng() % 64);
    for (uint8_t& b : bytes) b = uint8_t(rng());
    // Odd rounds put a value below 80 in the first word, which the long layout reads as the total
    // length.
    if (bytes.size() >= 2 && round % 2) store_le16(&bytes[0], uint16_t(rng() % 80));
    const uint16_t version = uint16_t(1 + rng() % 7);
    MemorySource in(bytes);
    size_t held = 0;
    if (read_record(in, version, buffer.data(), buffer.size(), held) == kOk) {
      const RecordFields f = record_fields(buffer.data(), held, version);
      // Any record that is read must hold its payload within held and carry at least one sample.
      EXPECT_LE(f.payload_offset + f.payload_size, held);
      EXPECT_GE(f.sample_count, 1);
    }
  }
}

}  // namespace
}  // namespace tarnel

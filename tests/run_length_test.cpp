/*
 * Tests the run-length packing of frame records. pack_record rewrites a finished record's payload
 * into escape sequences led by 0x81, but only when that makes it strictly shorter, and
 * unpack_record expands it back within a buffer of stated capacity. Records are built through
 * finish_record, so the header, the run-length flag in byte 6 and the total length in bytes 0 and
 * 1 come from the codec itself. plain_pack restates the packing rule byte by byte as the reference
 * the packer must match exactly. The unpack tests feed hand-made, overlong, truncated and random
 * packed payloads and check that nothing is written past the capacity.
 */
#include "codec/run_length.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/frame_record.hpp"

namespace tarnel {
namespace {

// A finished record of order `order` around `payload` (padded to even),
// with spare room behind it in the buffer.
std::vector<uint8_t> finished_record(const std::vector<uint8_t>& payload, unsigned order = 2) {
  // The buffer is sized for order 2 whatever order is asked for; finish_record returns the total
  // length, to which the vector is then cut.
  std::vector<uint8_t> record(record_capacity(2), 0);
  int16_t c[kMaxOrder + 1] = {4096};
  // Distinct nonzero coefficients behind c[0] of 4096, e.g. -6000 and -5000 for order 2.
  for (unsigned k = 1; k <= order; ++k) c[k] = int16_t(k * 1000 - 7000);
  // The payload sits behind the 8 header bytes and two bytes per coefficient, e.g. at 12 for order
  // 2.
  std::copy(payload.begin(), payload.end(), record.begin() + 8 + 2 * order);
  const uint16_t total = finish_record(record.data(), c, order, 2048, 3, payload.size());
  record.resize(total);
  return record;
}

// Returns only the packed payload, or an empty vector when pack_record left the flag clear and so
// kept the record unpacked; the default order 0 puts the payload at 8.
std::vector<uint8_t> packed_payload(const std::vector<uint8_t>& payload, unsigned order = 0) {
  std::vector<uint8_t> record = finished_record(payload, order);
  std::vector<uint8_t> scratch(record.size() + 4);
  pack_record(record.data(), scratch.data());
  const size_t at = 8 + 2 * order;
  if ((record[6] & kRunLengthFlag) == 0) return {};
  // The packed payload runs from its start to the total length that pack_record rewrote in bytes 0
  // and 1.
  return std::vector<uint8_t>(record.begin() + at, record.begin() + load_le16(record.data()));
}

std::vector<uint8_t> repeat(size_t n, uint8_t v) {
  return std::vector<uint8_t>(n, v);
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Expands a record in a buffer of the reader's size; returns the result or
// the error.
ErrorCode unpack(std::vector<uint8_t>& record, size_t capacity = record_capacity(2)) {
  std::vector<uint8_t> buffer(capacity, 0xCC);
  std::copy(record.begin(), record.end(), buffer.begin());
  std::vector<uint8_t> scratch(capacity);
  size_t held = record.size();
  const ErrorCode e = unpack_record(buffer.data(), held, capacity, scratch.data());
  // held comes back as the expanded length; on failure the record is left as it was passed in.
  if (e == kOk) record.assign(buffer.begin(), buffer.begin() + held);
  return e;
}

TEST(PackRecord, WorkedExamples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    std::vector<uint8_t> packed;  // empty: stays unpacked
  };
  // A 0xFF run becomes 0x81 and its count, another value's run 0x81 0x02 count value, and a run
  // stops at 255: 300 x 07 gives 255 (0xFF) then 45 (0x2D). Each 0x81 costs 0x81 0x00, so "0x81
  // run" packs 14 bytes into 10.
  const std::vector<Case> cases = {
      {"256 x FF", repeat(256, 0xFF), {0x81, 0xFF, 0xFF}},
      {"3 x FF", concat({{1, 2}, repeat(3, 0xFF), {3, 4, 5}}), {1, 2, 0x81, 3, 3, 4, 5}},
      {"2 x FF stays", concat({{1}, repeat(2, 0xFF), {3, 4, 5, 6, 7}}), {}},
      {"5 x 07",
       concat({repeat(5, 0x07), {1, 2, 3, 4, 5, 6, 7}}),
       {0x81, 2, 5, 7, 1, 2, 3, 4, 5, 6, 7}},
      {"4 x 07 stays", concat({repeat(4, 0x07), {1, 2, 3, 4}}), {}},
      {"300 x 07", repeat(300, 0x07), {0x81, 2, 0xFF, 7, 0x81, 2, 0x2D, 7}},
      {"0x81 run",
       concat({repeat(4, 0x81), repeat(10, 0xFF)}),
       {0x81, 0, 0x81, 0, 0x81, 0, 0x81, 0, 0x81, 10}},
      {"no runs", {1, 2, 3, 4, 5, 6, 7, 8}, {}},
      // 3 FF, 4 x 07 and a 0x81: 2 + 4 + 2 = 8 bytes, exactly the payload's length.
      {"equal length stays", concat({repeat(3, 0xFF), repeat(4, 7), {0x81}}), {}},
      {"run then 255 limit", concat({repeat(510, 0xFF), {9, 9}}), {0x81, 0xFF, 0x81, 0xFF, 9, 9}},
      {"run of 256 x 07", repeat(256, 7), {0x81, 2, 0xFF, 7, 7}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packed_payload(c.payload), c.packed) << c.name;
  }
}

TEST(PackRecord, RewritesOnlyLengthAndFlag) {
  // 104 payload bytes behind a 16-byte header of order 4 pack to 5, 6, 0x81, 100, 7, 8, a total of
  // 22.
  const std::vector<uint8_t> payload = concat({{5, 6}, repeat(100, 0xFF), {7, 8}});
  const std::vector<uint8_t> original = finished_record(payload, 4);
  std::vector<uint8_t> record = original;
  std::vector<uint8_t> scratch(record.size() + 4);
  pack_record(record.data(), scratch.data());
  EXPECT_EQ(load_le16(record.data()), 16 + 6);
  // The flag is set beside the 3 given to finish_record, and every other header and coefficient
  // byte stays as it was.
  EXPECT_EQ(record[6], 0x80 | 3);
  EXPECT_TRUE(std::equal(original.begin() + 2, original.begin() + 6, record.begin() + 2));
  EXPECT_TRUE(std::equal(original.begin() + 7, original.begin() + 16, record.begin() + 7));

  // Cut to the packed length, as a reader holds it; expansion must give back the original record
  // with a checksum that still verifies.
  record.resize(load_le16(record.data()));
  ASSERT_EQ(unpack(record), kOk);
  EXPECT_EQ(record, original);
  EXPECT_TRUE(verify_checksum(record.data()));
}

TEST(PackRecord, LeavesAnUnpackableRecordUntouched) {
  // Two 0xFF bytes would pack to two bytes, no shorter, so the record keeps its form and its flag
  // stays clear.
  const std::vector<uint8_t> original = finished_record({1, 2, 3, 4, 0xFF, 0xFF, 7, 8});
  std::vector<uint8_t> record = original;
  std::vector<uint8_t> scratch(record.size() + 4, 0);
  pack_record(record.data(), scratch.data());
  EXPECT_EQ(record, original);
  std::vector<uint8_t> copy = record;
  ASSERT_EQ(unpack(copy), kOk);  // flag clear: nothing to do
  EXPECT_EQ(copy, original);
}

TEST(UnpackRecord, ReadsTheOldRunForm) {
  // The form 0x81 0x01 count value is still read. Traced: 9; 0x81 1 4 0x33 as four 0x33; 0x81 0x00
  // as one 0x81; 0x81 3 as three 0xFF; 0x81 1 0 0x55 as nothing, a count of zero. That makes 9
  // payload bytes and a total of 17.
  std::vector<uint8_t> record = {0, 0,    0,    0,    0,    0, 0x80 | 2, 0, 9, 0x81, 1,
                                 4, 0x33, 0x81, 0x00, 0x81, 3, 0x81,     1, 0, 0x55};
  store_le16(record.data(), uint16_t(record.size()));
  ASSERT_EQ(unpack(record), kOk);
  const std::vector<uint8_t> payload = {9, 0x33, 0x33, 0x33, 0x33, 0x81, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 8, record.end()), payload);
  EXPECT_EQ(load_le16(record.data()), 17);
  // Expansion clears the flag and keeps the low bits of byte 6.
  EXPECT_EQ(record[6], 2);
}

TEST(PackRecord, RoundTripsRandomPayloadsWithRuns) {
  std::mt19937 rng(1234);
  const uint8_t favourites[] = {0xFF, 0x81, 0x00, 0x07, 0x80};
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint8_t> payload;
    // Every tenth round tries payloads of up to 8192 bytes, the rest up to 300; two values in
    // three come from the favourites, and one run in four may cross the 255 limit.
    const size_t target = 1 + rng() % (round % 10 == 0 ? 8192 : 300);
    while (payload.size() < target) {
      const uint8_t v = rng() % 3 ? favourites[rng() % 5] : uint8_t(rng());
      const size_t run = rng() % 4 ? 1 + rng() % 6 : 1 + rng() % 600;
      payload.insert(payload.end(), std::min(run, target - payload.size()), v);
    }
    // Orders 0 to 30 move the payload's start.
    const unsigned order = rng() % 31;
    const std::vector<uint8_t> original = finished_record(payload, order);
    std::vector<uint8_t> record = original;
    std::vector<uint8_t> scratch(record.size() + 4);
    pack_record(record.data(), scratch.data());
    const size_t packed_total = load_le16(record.data());
    record.resize(packed_total);
    // A packed record is strictly shorter, an unpacked one untouched, and either way expansion
    // gives back the original.
    if (record[6] & kRunLengthFlag) {
      ASSERT_LT(packed_total, original.size());
    } else {
      ASSERT_EQ(record, original);
    }
    ASSERT_EQ(unpack(record), kOk) << round;
    ASSERT_EQ(record, original) << round;
  }
}

// The packing rule as written: runs of up to 255 equal bytes, 0x81 escaped
// one by one, three or more 0xFF bytes and five or more of another value in
// their short forms, everything else as it is.
std::vector<uint8_t> plain_pack(const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < payload.size();) {
    const uint8_t x = payload[i];
    // 0x81 is escaped before any run is counted, so a run of 0x81 is never collapsed: each costs
    // two bytes.
    if (x == 0x81) {
      out.insert(out.end(), {0x81, 0x00});
      ++i;
      continue;
    }
    // The run is capped at 255 so that its count fits one byte; the rest starts a new run.
    size_t run = 1;
    while (i + run < payload.size() && payload[i + run] == x && run < 255) ++run;
    // The 0xFF form takes 2 bytes and pays from 3; the general form takes 4 and pays from 5;
    // shorter runs stay as they are.
    if (x == 0xFF && run >= 3) {
      out.insert(out.end(), {0x81, uint8_t(run)});
    } else if (x != 0xFF && run >= 5) {
      out.insert(out.end(), {0x81, 0x02, uint8_t(run), x});
    } else {
      out.insert(out.end(), run, x);
    }
    i += run;
  }
  return out;
}

// A record is packed exactly when the rule writes its payload shorter, and
// then as the rule writes it (the scan that passes payloads over must not
// pass over one that packing shortens).
TEST(PackRecord, PacksExactlyWhenTheRuleShortens) {
  std::mt19937 rng(4321);
  const uint8_t favourites[] = {0xFF, 0x81, 0x00, 0x07};
  for (int round = 0; round < 4000; ++round) {
    std::vector<uint8_t> payload;
    // Even payload lengths from 2 to 80, half the values from the favourites.
    const size_t target = 2 * (1 + rng() % 40);
    while (payload.size() < target) {
      const uint8_t v = rng() % 2 ? favourites[rng() % 4] : uint8_t(rng());
      const size_t run = rng() % 3 ? 1 + rng() % 6 : 1 + rng() % 300;
      payload.insert(payload.end(), std::min(run, target - payload.size()), v);
    }
    const std::vector<uint8_t> want = plain_pack(payload);
    const std::vector<uint8_t> got = packed_payload(payload);
    // Equal length counts as not shorter: the record must then stay unpacked.
    if (want.size() < payload.size()) {
      ASSERT_EQ(got, want) << "round " << round;
    } else {
      ASSERT_TRUE(got.empty()) << "round " << round;
    }
  }
}

// Long payloads as packed residual codes look: stretches of bytes without
// runs (where the packer moves eight bytes at a time) broken by runs of
// every length around the short forms' thresholds and the 255-byte cut, and
// by lone and paired 0x81 bytes, at every offset within eight bytes; some
// pack only just shorter, some only just not.
TEST(PackRecord, PacksLongPayloadsExactlyAsTheRuleWrites) {
  std::mt19937 rng(2718);
  const size_t run_lengths[] = {1, 2, 3, 4, 5, 6, 254, 255, 256, 257, 510, 511};
  int packed = 0, unpacked = 0;
  for (int round = 0; round < 600; ++round) {
    // Zero to seven leading 0x10 bytes shift what follows to each offset within eight bytes.
    std::vector<uint8_t> payload(size_t(round % 8), 0x10);
    const size_t target = 2 * (8 + rng() % 2000);
    while (payload.size() < target) {
      switch (rng() % 4) {
        case 0: {  // a stretch without runs
          const size_t stretch = 1 + rng() % 40;
          for (size_t k = 0; k < stretch; ++k) {
            uint8_t b = uint8_t(rng());
            // Flipping one bit keeps the stretch free of runs: no byte equals the one before it.
            if (!payload.empty() && b == payload.back()) b ^= 0x40;
            payload.push_back(b);
          }
          break;
        }
        case 1:
          payload.insert(payload.end(), 1 + rng() % 2, 0x81);
          break;
        default: {
          const uint8_t v = rng() % 2 ? 0xFF : uint8_t(rng());
          // Odd rounds: runs too short to shorten anything.
          payload.insert(payload.end(), run_lengths[rng() % (round % 2 ? 2 : 12)], v);
          break;
        }
      }
    }
    // The last piece may overshoot; the cut keeps the length even.
    payload.resize(target);
    if (round % 4 == 3) {  // one run that saves a byte, anywhere
      const size_t at = rng() % (target - 2);
      std::fill(payload.begin() + long(at), payload.begin() + long(at) + 3, 0xFF);
    }
    const std::vector<uint8_t> want = plain_pack(payload);
    const std::vector<uint8_t> got = packed_payload(payload);
    if (want.size() < payload.size()) {
      ++packed;
      ASSERT_EQ(got, want) << "round " << round;
    } else {
      ++unpacked;
      ASSERT_TRUE(got.empty()) << "round " << round;
    }
  }
  // Both outcomes must occur often for the comparison to mean something.
  EXPECT_GT(packed, 50);
  EXPECT_GT(unpacked, 50);
}

TEST(UnpackRecord, RefusesExpansionBeyondTheBuffer) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    size_t capacity;
  };
  // 30 runs of 255 x 0xFF: 7650 bytes from 60.
  std::vector<uint8_t> many_runs;
  for (int i = 0; i < 30; ++i) many_runs.insert(many_runs.end(), {0x81, 0xFF});
  // 300 runs of 255: beyond the 16-bit total length even in a large buffer.
  std::vector<uint8_t> huge;
  for (int i = 0; i < 300; ++i) huge.insert(huge.end(), {0x81, 0x02, 0xFF, 0x55});
  // Traced: "one byte too many" expands 17 bytes into 16 of room, "FF run one too long" 2 + 3
  // bytes into 4.
  const std::vector<Case> cases = {
      {"FF runs", many_runs, record_capacity(1)},
      {"value runs past 16 bits", huge, 100000},
      {"one byte too many", {0x81, 0x02, 0x11, 0x00}, 8 + 16},
      {"FF run one too long", {1, 2, 0x81, 0x03}, 8 + 4},
      {"dangling escape", {1, 2, 0x81}, 100},
      {"dangling run", {1, 2, 0x81, 0x02, 9}, 100},
      {"dangling old run", {1, 0x81, 0x01}, 100},
  };
  for (const Case& c : cases) {
    // Sixteen bytes of 0xCC beyond the capacity catch any write past it.
    std::vector<uint8_t> buffer(c.capacity + 16, 0xCC);
    std::vector<uint8_t> scratch(c.capacity);
    // The packed record itself fits; only its expansion may not.
    ASSERT_LE(8 + c.payload.size(), c.capacity);
    // Flag set and byte 7 zero, the byte that SurvivesRandomPackedPayloads sets to the order.
    buffer[6] = 0x80;
    buffer[7] = 0;
    std::copy(c.payload.begin(), c.payload.end(), buffer.begin() + 8);
    size_t held = 8 + c.payload.size();
    store_le16(buffer.data(), uint16_t(held));
    // Each case must fail as a corrupt frame, and the guard bytes must stay untouched.
    EXPECT_EQ(unpack_record(buffer.data(), held, c.capacity, scratch.data()), kCorruptFrame)
        << c.name;
    for (size_t i = c.capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC) << c.name;
  }
}

TEST(UnpackRecord, FillsTheBufferExactly) {
  const size_t capacity = 8 + 16;
  std::vector<uint8_t> buffer(capacity, 0);
  std::vector<uint8_t> scratch(capacity);
  // Sixteen bytes of 0x44 fill the 16 bytes behind the header to the last one: a payload that ends
  // exactly at the capacity is accepted.
  const uint8_t payload[] = {0x81, 0x02, 0x10, 0x44};
  buffer[6] = 0x80;
  std::copy(std::begin(payload), std::end(payload), buffer.begin() + 8);
  size_t held = 12;
  store_le16(buffer.data(), 12);
  ASSERT_EQ(unpack_record(buffer.data(), held, capacity, scratch.data()), kOk);
  // held and the stored length both become 24, and byte 6, which held only the flag, becomes 0.
  EXPECT_EQ(held, capacity);
  EXPECT_EQ(load_le16(buffer.data()), capacity);
  EXPECT_EQ(buffer[6], 0);
  for (size_t i = 8; i < capacity; ++i) EXPECT_EQ(buffer[i], 0x44);
}

TEST(UnpackRecord, SurvivesRandomPackedPayloads) {
  std::mt19937 rng(99);
  const size_t capacity = record_capacity(1);
  std::vector<uint8_t> buffer(capacity + 8);
  std::vector<uint8_t> scratch(capacity);
  for (int round = 0; round < 2000; ++round) {
    const unsigned order = rng() % 31;
    const size_t length = 8 + 2 * order + rng() % 400;
    // Random bytes, a quarter of them 0x81, make escapes, dangling sequences and huge counts
    // common; then the flag, order and length are written over the header.
    for (size_t i = 0; i < length; ++i) buffer[i] = rng() % 4 ? uint8_t(rng()) : 0x81;
    buffer[6] |= 0x80;
    buffer[7] = uint8_t(order);
    store_le16(buffer.data(), uint16_t(length));
    std::fill(buffer.begin() + capacity, buffer.end(), 0xCC);
    size_t held = length;
    const ErrorCode e = unpack_record(buffer.data(), held, capacity, scratch.data());
    // Success must leave held within the capacity and equal to the stored length; any failure must
    // be kCorruptFrame.
    if (e == kOk) {
      EXPECT_LE(held, capacity);
      EXPECT_EQ(load_le16(buffer.data()), held);
    } else {
      EXPECT_EQ(e, kCorruptFrame);
    }
    // Whatever the outcome, the eight bytes past the capacity keep their 0xCC.
    for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xCC);
  }
}

}  // namespace
}  // namespace tarnel

// The eight fixed residual codes. The code lengths are constant data, kept as
// ranges of residuals r = -128..127 (residual byte r + 128) with one length
// each, in ascending order: a range ends at `last` and begins after the end of
// the previous one. The code words are derived from the lengths: first
// canonically, the 256 residual bytes sorted by (length, byte value), the
// first word 0 and each next word (previous + 1) << (length - previous
// length); then every bit of each canonical word is complemented within its
// length. The resulting word is sent most significant bit first; since
// payload bits go least significant first, the stored word is the
// complemented word bit-reversed over its length.
//
// The complement makes the zero residual of code 0 the single bit 1, so a
// stretch of zero residuals is a run of 0xFF bytes, the run that the
// run-length packer stores in fewest bytes (0x81 n). Code 1's words for
// residuals -1, 0 and +1 are 11, 10 and 01, first bit first. Files depend on
// this assignment, and the decoder's tables are derived from these words.

#include <cstddef>
#include <cstdint>

#include "codec/codes/fixed8.hpp"

namespace tarnel {

namespace {

struct LengthRange {
  int last;        // last residual of the range
  uint8_t length;  // code length in bits of every residual of the range
};

// clang-format off
constexpr LengthRange kCode0Ranges[] = {
    {-10, 15}, {-9, 14}, {-7, 13}, {-6, 12}, {-5, 11}, {-4, 9},
    {-3, 7}, {-2, 4}, {-1, 2}, {0, 1}, {1, 3}, {2, 5},
    {3, 7}, {4, 9}, {5, 11}, {6, 12}, {8, 13}, {37, 15},
    {117, 14}, {127, 15},
};
constexpr LengthRange kCode1Ranges[] = {
    {-14, 16}, {-12, 15}, {-10, 14}, {-8, 13}, {-7, 12}, {-6, 11},
    {-5, 10}, {-4, 8}, {-3, 5}, {-2, 3}, {1, 2}, {2, 4},
    {3, 6}, {4, 8}, {5, 10}, {6, 11}, {7, 12}, {9, 13},
    {11, 14}, {14, 15}, {15, 16}, {17, 15}, {127, 16},
};
constexpr LengthRange kCode2Ranges[] = {
    {-127, 15}, {-123, 16}, {-15, 15}, {-13, 14}, {-12, 13}, {-10, 12},
    {-8, 11}, {-7, 10}, {-6, 9}, {-5, 7}, {-4, 6}, {-3, 5},
    {-2, 3}, {0, 2}, {2, 3}, {3, 5}, {4, 6}, {5, 7},
    {6, 9}, {7, 10}, {8, 11}, {9, 12}, {12, 13}, {14, 14},
    {125, 15}, {127, 16},
};
constexpr LengthRange kCode3Ranges[] = {
    {-26, 16}, {-20, 15}, {-18, 14}, {-14, 13}, {-13, 12}, {-10, 11},
    {-9, 10}, {-8, 9}, {-7, 8}, {-6, 7}, {-5, 6}, {-4, 5},
    {-3, 4}, {-1, 3}, {0, 2}, {2, 3}, {3, 4}, {4, 5},
    {5, 6}, {6, 8}, {8, 9}, {9, 10}, {11, 11}, {13, 12},
    {16, 13}, {19, 14}, {20, 15}, {21, 14}, {24, 16}, {25, 15},
    {127, 16},
};
constexpr LengthRange kCode4Ranges[] = {
    {-33, 16}, {-32, 15}, {-30, 16}, {-26, 15}, {-21, 14}, {-18, 13},
    {-15, 12}, {-13, 11}, {-11, 10}, {-10, 9}, {-8, 8}, {-7, 7},
    {-6, 6}, {-5, 5}, {-3, 4}, {2, 3}, {4, 4}, {6, 6},
    {7, 7}, {9, 8}, {10, 9}, {12, 10}, {14, 11}, {16, 12},
    {19, 13}, {22, 14}, {24, 15}, {25, 14}, {30, 15}, {32, 16},
    {33, 15}, {127, 16},
};
constexpr LengthRange kCode5Ranges[] = {
    {-36, 16}, {-35, 15}, {-31, 16}, {-30, 15}, {-29, 16}, {-24, 15},
    {-22, 14}, {-20, 13}, {-17, 12}, {-15, 11}, {-13, 10}, {-11, 9},
    {-9, 8}, {-8, 7}, {-7, 6}, {-5, 5}, {-3, 4}, {1, 3},
    {4, 4}, {5, 5}, {7, 6}, {8, 7}, {9, 8}, {11, 9},
    {13, 10}, {15, 11}, {18, 12}, {22, 13}, {26, 14}, {28, 15},
    {31, 16}, {32, 15}, {127, 16},
};
constexpr LengthRange kCode6Ranges[] = {
    {-41, 16}, {-35, 15}, {-32, 14}, {-29, 13}, {-23, 12}, {-20, 11},
    {-17, 10}, {-15, 9}, {-13, 8}, {-11, 7}, {-8, 6}, {-6, 5},
    {-1, 4}, {0, 3}, {4, 4}, {7, 5}, {9, 6}, {12, 7},
    {14, 8}, {16, 9}, {18, 10}, {22, 11}, {28, 12}, {34, 13},
    {35, 14}, {36, 15}, {37, 14}, {39, 15}, {41, 16}, {43, 15},
    {127, 16},
};
constexpr LengthRange kCode7Ranges[] = {
    {-128, 14}, {-93, 16}, {-88, 15}, {-87, 14}, {-85, 15}, {-84, 14},
    {-83, 15}, {-68, 14}, {-67, 13}, {-66, 14}, {-58, 13}, {-49, 12},
    {-40, 11}, {-34, 10}, {-26, 9}, {-20, 8}, {-15, 7}, {-9, 6},
    {-3, 5}, {1, 4}, {7, 5}, {13, 6}, {18, 7}, {24, 8},
    {31, 9}, {40, 10}, {47, 11}, {55, 12}, {66, 13}, {68, 14},
    {69, 13}, {71, 14}, {72, 13}, {80, 14}, {81, 15}, {82, 14},
    {85, 15}, {87, 14}, {88, 15}, {89, 16}, {93, 15}, {94, 16},
    {95, 15}, {96, 16}, {98, 15}, {99, 16}, {101, 15}, {102, 16},
    {103, 15}, {104, 16}, {106, 15}, {109, 16}, {110, 15}, {126, 16},
    {127, 13},
};

// clang-format on

template <size_t N>
constexpr std::array<uint8_t, 256> expand_ranges(const LengthRange (&ranges)[N]) {
  std::array<uint8_t, 256> lengths{};
  int r = -128;
  for (const LengthRange& range : ranges) {
    for (; r <= range.last; ++r) lengths[size_t(r + 128)] = range.length;
  }
  return lengths;
}

constexpr FixedCodeLengths kCodeLengths = {
    expand_ranges(kCode0Ranges), expand_ranges(kCode1Ranges), expand_ranges(kCode2Ranges),
    expand_ranges(kCode3Ranges), expand_ranges(kCode4Ranges), expand_ranges(kCode5Ranges),
    expand_ranges(kCode6Ranges), expand_ranges(kCode7Ranges)};

constexpr uint16_t reverse_bits(uint32_t word, unsigned length) {
  uint32_t reversed = 0;
  for (unsigned i = 0; i < length; ++i) reversed |= ((word >> i) & 1u) << (length - 1 - i);
  return uint16_t(reversed);
}

constexpr uint32_t complement_bits(uint32_t word, unsigned length) {
  return ~word & ((uint32_t(1) << length) - 1);
}

constexpr ByteCodeTable assign_words(const std::array<uint8_t, 256>& lengths) {
  ByteCodeTable table{};
  uint32_t canonical = 0;
  unsigned previous_length = 0;
  bool first = true;
  for (unsigned length = 1; length <= 16; ++length) {
    for (unsigned byte = 0; byte < 256; ++byte) {
      if (lengths[byte] != length) continue;
      if (!first) canonical = (canonical + 1) << (length - previous_length);
      first = false;
      previous_length = length;
      table[byte] = {reverse_bits(complement_bits(canonical, length), length), uint8_t(length)};
    }
  }
  return table;
}

constexpr std::array<ByteCodeTable, kFixedCodeCount> assign_all_words() {
  std::array<ByteCodeTable, kFixedCodeCount> tables{};
  for (unsigned code = 0; code < kFixedCodeCount; ++code) {
    tables[code] = assign_words(kCodeLengths[code]);
  }
  return tables;
}

constexpr std::array<ByteCodeTable, kFixedCodeCount> kCodeTables = assign_all_words();

// Every code is a complete prefix code: the Kraft sum, in units of 2^-16, is 1.
constexpr bool all_codes_complete() {
  for (const auto& lengths : kCodeLengths) {
    uint32_t kraft = 0;
    for (uint8_t length : lengths) {
      if (length < 1 || length > 16) return false;
      kraft += uint32_t(1) << (16 - length);
    }
    if (kraft != uint32_t(1) << 16) return false;
  }
  return true;
}
static_assert(all_codes_complete());

}  // namespace

const std::array<ByteCodeTable, kFixedCodeCount>& fixed_code_tables() {
  return kCodeTables;
}

const FixedCodeLengths& fixed_code_lengths() {
  return kCodeLengths;
}

}  // namespace tarnel

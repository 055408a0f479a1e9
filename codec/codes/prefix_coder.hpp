#pragma once
// Writing and reading the prefix codes of 8-bit residuals, shared by the
// fixed codes (fixed8) and the magnitude-class codes (magnitude8). Words have
// at most 16 bits and are sent lowest bit first.
//
// Reading is table-driven: the next 11 stream bits index the first-level
// table, which resolves every word of up to 11 bits; a longer word's entry
// names a second-level table indexed by the 5 bits after those 11.

#include <cstddef>
#include <cstdint>

#include "codec/bit_io.hpp"
#include "codec/codes/code_types.hpp"

namespace tarnel {

// Writes the word of each of the `n` residual bytes from `table` to `out`,
// lowest bit first, and returns the length in bytes (the last byte's unused
// high bits are zero).
size_t encode_table_words(const ByteCodeTable& table, const uint8_t* residuals, size_t n,
                          uint8_t* out);

inline constexpr unsigned kPrefixFirstLevelBits = 11;
inline constexpr unsigned kPrefixSecondLevelBits = 16 - kPrefixFirstLevelBits;
inline constexpr unsigned kMaxPrefixSecondLevelTables = 64;

struct PrefixDecodeEntry {
  uint8_t symbol;  // residual byte, or the second-level table when length is 0
  uint8_t length;  // whole word length in bits, 0 for a second-level reference
};

struct PrefixDecodeTable {
  PrefixDecodeEntry first[1u << kPrefixFirstLevelBits];
  PrefixDecodeEntry second[kMaxPrefixSecondLevelTables][1u << kPrefixSecondLevelBits];
};

// Builds the tables of a complete prefix code from its words: word i decodes
// to symbols[i]. Returns false, leaving the table unusable, when the words do
// not fill every entry exactly once or need too many second-level tables.
bool build_prefix_decode_table(const CodeWord* words, const uint8_t* symbols, size_t count,
                               PrefixDecodeTable& table);

// Decodes `n` symbols from a payload of `size` bytes; bits beyond it read as
// zeros, and nothing past `size` is touched. Returns false when the codes
// ran past the payload (the symbols are written all the same).
inline bool decode_prefix_code(const PrefixDecodeTable& t, const uint8_t* payload, size_t size,
                               size_t n, uint8_t* out) {
  constexpr uint32_t kFirstMask = (1u << kPrefixFirstLevelBits) - 1;
  constexpr uint32_t kSecondMask = (1u << kPrefixSecondLevelBits) - 1;
  constexpr size_t kWordsPerRefill = 3;  // 3 x 16 bits within the 56 a refill gives
  BitReader reader(payload, size);
  size_t i = 0;
  while (i < n) {
    reader.refill();
    const size_t stop = n - i < kWordsPerRefill ? n : i + kWordsPerRefill;
    for (; i < stop; ++i) {
      const uint32_t window = uint32_t(reader.window());
      PrefixDecodeEntry e = t.first[window & kFirstMask];
      if (e.length == 0) e = t.second[e.symbol][(window >> kPrefixFirstLevelBits) & kSecondMask];
      out[i] = e.symbol;
      reader.skip(e.length);
    }
  }
  return !reader.overrun();
}

}  // namespace tarnel

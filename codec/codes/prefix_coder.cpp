#include "codec/codes/prefix_coder.hpp"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace tarnel {

namespace {

constexpr uint32_t kFirstSize = 1u << kPrefixFirstLevelBits;
constexpr uint32_t kSecondSize = 1u << kPrefixSecondLevelBits;

// Fills every index of `entries` (of `size`, a power of two) whose low
// `length` bits are `bits`; false when one was already taken.
bool fill_entries(PrefixDecodeEntry* entries, uint32_t size, uint32_t bits, unsigned length,
                  PrefixDecodeEntry entry) {
  for (uint32_t i = bits; i < size; i += 1u << length) {
    if (entries[i].length != 0) return false;
    entries[i] = entry;
  }
  return true;
}

}  // namespace

size_t encode_table_words(const ByteCodeTable& table, const uint8_t* residuals, size_t n,
                          uint8_t* out) {
  BitWriter writer(out);
  size_t i = 0;
  // Two words of at most 16 bits go in one 32-bit append.
  for (; i + 2 <= n; i += 2) {
    const CodeWord a = table[residuals[i]];
    const CodeWord b = table[residuals[i + 1]];
    writer.put(uint32_t(a.bits) | (uint32_t(b.bits) << a.length), a.length + b.length);
  }
  if (i < n) {
    const CodeWord a = table[residuals[i]];
    writer.put(a.bits, a.length);
  }
  return writer.finish();
}

bool build_prefix_decode_table(const CodeWord* words, const uint8_t* symbols, size_t count,
                               PrefixDecodeTable& t) {
  std::memset(&t, 0, sizeof t);
  int second_of[kFirstSize];
  std::fill(std::begin(second_of), std::end(second_of), -1);
  unsigned tables = 0;
  uint64_t kraft = 0;  // in units of 2^-16
  for (size_t k = 0; k < count; ++k) {
    const CodeWord w = words[k];
    if (w.length < 1 || w.length > 16 || (w.bits >> w.length) != 0) return false;
    kraft += uint64_t(1) << (16 - w.length);
    const PrefixDecodeEntry entry = {symbols[k], w.length};
    if (w.length <= kPrefixFirstLevelBits) {
      for (uint32_t i = w.bits; i < kFirstSize; i += 1u << w.length) {
        if (second_of[i] >= 0) return false;  // a longer word starts with this one
      }
      if (!fill_entries(t.first, kFirstSize, w.bits, w.length, entry)) return false;
      continue;
    }
    const uint32_t prefix = w.bits & (kFirstSize - 1);
    if (second_of[prefix] < 0) {
      if (t.first[prefix].length != 0 || tables == kMaxPrefixSecondLevelTables) return false;
      second_of[prefix] = int(tables++);
      t.first[prefix] = {uint8_t(second_of[prefix]), 0};
    }
    if (!fill_entries(t.second[second_of[prefix]], kSecondSize, w.bits >> kPrefixFirstLevelBits,
                      w.length - kPrefixFirstLevelBits, entry)) {
      return false;
    }
  }
  // With no overlaps, a Kraft sum of exactly 1 means every entry is filled.
  return kraft == uint64_t(1) << 16;
}

}  // namespace tarnel

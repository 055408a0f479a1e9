#include "codec/fixed_codes.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "codec/bit_io.hpp"

namespace tarnel {

namespace {

// Decoding looks up the next 11 stream bits; words of up to 11 bits are
// resolved there, longer ones through a second table indexed by the 5 bits
// after those 11. The longest word has 16 bits.
inline constexpr unsigned kFirstLevelBits = 11;
inline constexpr unsigned kSecondLevelBits = 16 - kFirstLevelBits;
inline constexpr uint32_t kFirstLevelMask = (1u << kFirstLevelBits) - 1;
inline constexpr uint32_t kSecondLevelMask = (1u << kSecondLevelBits) - 1;
// Distinct 11-bit prefixes of longer words; the codes need at most 22.
inline constexpr unsigned kMaxSecondLevelTables = 32;
// Symbols decoded per refill: the reader then holds at least 56 bits.
inline constexpr unsigned kSymbolsPerRefill = 3;

struct DecodeEntry {
  uint8_t symbol;  // residual byte, or the second-level table when length is 0
  uint8_t length;  // whole word length in bits, 0 for a second-level reference
};

struct FixedDecodeTable {
  DecodeEntry first[1u << kFirstLevelBits];
  DecodeEntry second[kMaxSecondLevelTables][1u << kSecondLevelBits];
};

// Fills the decoder's tables from the encoder's words: every index whose low
// bits are a word maps to it. The codes are constant and complete, so every
// entry gets filled and the second-level tables suffice (a test pins both).
void build_decode_table(const FixedCodeTable& code, FixedDecodeTable& t) {
  std::memset(&t, 0, sizeof t);
  int second_of[1u << kFirstLevelBits];
  std::fill(std::begin(second_of), std::end(second_of), -1);
  unsigned tables = 0;
  for (unsigned byte = 0; byte < 256; ++byte) {
    const CodeWord w = code[byte];
    if (w.length <= kFirstLevelBits) {
      for (uint32_t i = w.bits; i <= kFirstLevelMask; i += 1u << w.length) {
        t.first[i] = {uint8_t(byte), w.length};
      }
      continue;
    }
    const uint32_t prefix = w.bits & kFirstLevelMask;
    if (second_of[prefix] < 0) {
      if (tables == kMaxSecondLevelTables) std::abort();  // not with these codes
      second_of[prefix] = int(tables++);
      t.first[prefix] = {uint8_t(second_of[prefix]), 0};
    }
    DecodeEntry* second = t.second[second_of[prefix]];
    for (uint32_t i = uint32_t(w.bits) >> kFirstLevelBits; i <= kSecondLevelMask;
         i += 1u << (w.length - kFirstLevelBits)) {
      second[i] = {uint8_t(byte), w.length};
    }
  }
}

const FixedDecodeTable* decode_tables() {
  static const FixedDecodeTable* const tables = [] {
    static FixedDecodeTable built[kFixedCodeCount];
    for (unsigned code = 0; code < kFixedCodeCount; ++code) {
      build_decode_table(fixed_code_tables()[code], built[code]);
    }
    return built;
  }();
  return tables;
}

// Counts of each residual byte, with four partial histograms so that runs of
// one value do not serialise on a single counter.
void count_bytes(const uint8_t* residuals, size_t n, uint32_t histogram[256]) {
  uint32_t partial[4][256] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++partial[0][residuals[i]];
    ++partial[1][residuals[i + 1]];
    ++partial[2][residuals[i + 2]];
    ++partial[3][residuals[i + 3]];
  }
  for (; i < n; ++i) ++partial[0][residuals[i]];
  for (unsigned b = 0; b < 256; ++b) {
    histogram[b] = partial[0][b] + partial[1][b] + partial[2][b] + partial[3][b];
  }
}

uint32_t weigh(const uint32_t histogram[256], const std::array<uint8_t, 256>& lengths) {
  uint32_t bits = 0;
  for (unsigned b = 0; b < 256; ++b) bits += histogram[b] * lengths[b];
  return bits;
}

}  // namespace

uint32_t measure_code(unsigned code, const uint8_t* residuals, size_t n) {
  const std::array<uint8_t, 256>& lengths = fixed_code_lengths()[code];
  uint32_t bits = 0;
  for (size_t i = 0; i < n; ++i) bits += lengths[residuals[i]];
  return bits;
}

CodeChoice measure_and_choose(const uint8_t* residuals, size_t n) {
  uint32_t histogram[256];
  count_bytes(residuals, n, histogram);
  unsigned best = 0;
  uint32_t best_bits = weigh(histogram, fixed_code_lengths()[0]);
  for (unsigned code = 1; code < kFixedCodeCount; ++code) {
    const uint32_t bits = weigh(histogram, fixed_code_lengths()[code]);
    if (bits < best_bits) {  // equal sizes keep the lower code
      best = code;
      best_bits = bits;
    }
  }
  const uint32_t bytes = (best_bits + 7) / 8;
  if (n < bytes) return {kStoredMethod, uint16_t(n)};
  return {uint8_t(best), uint16_t(bytes)};
}

size_t encode_code(unsigned code, const uint8_t* residuals, size_t n, uint8_t* out) {
  const FixedCodeTable& table = fixed_code_tables()[code];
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

CodeChoice choose_and_encode(const uint8_t* residuals, size_t n, uint8_t* out) {
  const CodeChoice choice = measure_and_choose(residuals, n);
  if (choice.method == kStoredMethod) {
    std::memcpy(out, residuals, n);
  } else {
    encode_code(choice.method, residuals, n, out);
  }
  return choice;
}

void decode_code(unsigned code, const uint8_t* payload, size_t size, size_t n, uint8_t* out) {
  const FixedDecodeTable& t = decode_tables()[code];
  BitReader reader(payload, size);
  size_t i = 0;
  while (i < n) {
    reader.refill();
    const size_t stop = n - i < kSymbolsPerRefill ? n : i + kSymbolsPerRefill;
    for (; i < stop; ++i) {
      const uint32_t window = uint32_t(reader.window());
      DecodeEntry e = t.first[window & kFirstLevelMask];
      if (e.length == 0) e = t.second[e.symbol][(window >> kFirstLevelBits) & kSecondLevelMask];
      out[i] = e.symbol;
      reader.skip(e.length);
    }
  }
}

}  // namespace tarnel

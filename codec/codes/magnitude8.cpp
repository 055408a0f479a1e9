#include "codec/codes/magnitude8.hpp"

#include <array>
#include <bit>
#include <cstdlib>

#include "codec/codes/prefix_coder.hpp"

namespace tarnel {

namespace {

// Method 8 + v: base width (v mod 7) + 1, zero flag from v = 7 on.
constexpr unsigned base_width(unsigned variant) {
  return variant % 7 + 1;
}
constexpr bool has_zero_flag(unsigned variant) {
  return variant >= 7;
}

// The word of residual r in the variant of base width w without zero flag.
// Class 0 (prefix 0) holds -2^(w-1) .. 2^(w-1)-1 in w raw bits; class j holds
// the residuals needing K = w + j - 1 bits with bit K-1 significant, after j
// ones and a 0; the last class, j = 8 - w, has no closing 0 and K = 7.
constexpr CodeWord class_word(int r, unsigned w) {
  const unsigned magnitude_bits = unsigned(std::bit_width(unsigned(r >= 0 ? r : ~r)));
  unsigned raw_bits = w;
  uint32_t prefix = 0;
  unsigned prefix_length = 1;
  if (magnitude_bits >= w) {
    const unsigned j = magnitude_bits - w + 1;
    raw_bits = magnitude_bits;
    prefix = (1u << j) - 1;
    prefix_length = j == 8 - w ? j : j + 1;
  }
  const uint32_t raw = uint32_t(r) & ((1u << raw_bits) - 1);
  return {uint16_t(prefix | (raw << prefix_length)), uint8_t(prefix_length + raw_bits)};
}

constexpr ByteCodeTable variant_words(unsigned variant) {
  ByteCodeTable table{};
  for (int r = -128; r < 128; ++r) {
    CodeWord w = class_word(r, base_width(variant));
    if (has_zero_flag(variant)) {
      w = r == 0 ? CodeWord{0, 1} : CodeWord{uint16_t(1u | (w.bits << 1)), uint8_t(w.length + 1)};
    }
    table[size_t(r + 128)] = w;
  }
  return table;
}

constexpr std::array<ByteCodeTable, kMagnitudeVariantCount> all_variant_words() {
  std::array<ByteCodeTable, kMagnitudeVariantCount> tables{};
  for (unsigned v = 0; v < kMagnitudeVariantCount; ++v) tables[v] = variant_words(v);
  return tables;
}

constexpr std::array<ByteCodeTable, kMagnitudeVariantCount> kVariantWords = all_variant_words();

// Per residual byte, each variant's length minus the 8 bits of a stored
// residual, all variants side by side, so that the choice adds one row of 16
// lanes per residual.
inline constexpr unsigned kLanes = 16;
using ExcessRow = std::array<int32_t, kLanes>;
constexpr std::array<ExcessRow, 256> excess_rows() {
  std::array<ExcessRow, 256> rows{};
  for (unsigned b = 0; b < 256; ++b) {
    for (unsigned v = 0; v < kMagnitudeVariantCount; ++v) {
      rows[b][v] = int32_t(kVariantWords[v][b].length) - 8;
    }
  }
  return rows;
}
constexpr std::array<ExcessRow, 256> kExcessRows = excess_rows();

const PrefixDecodeTable* decode_tables() {
  static const PrefixDecodeTable* const tables = [] {
    static PrefixDecodeTable built[kMagnitudeVariantCount];
    // 256 words, and for a variant with the zero flag the unused word
    // 1 0 0..0 (w + 2 bits), which the class decoding reads as zero.
    CodeWord words[257];
    uint8_t symbols[257];
    for (unsigned v = 0; v < kMagnitudeVariantCount; ++v) {
      for (unsigned b = 0; b < 256; ++b) {
        words[b] = kVariantWords[v][b];
        symbols[b] = uint8_t(b);
      }
      words[256] = {1, uint8_t(base_width(v) + 2)};
      symbols[256] = 128;
      const size_t count = has_zero_flag(v) ? 257 : 256;
      if (!build_prefix_decode_table(words, symbols, count, built[v])) std::abort();
    }
    return built;
  }();
  return tables;
}

}  // namespace

const ByteCodeTable& magnitude_code_table(uint8_t method) {
  return kVariantWords[method - kFirstMagnitudeMethod];
}

// A variant is abandoned once its total after k residuals exceeds 8k + 7
// bits, i.e. once its excess over 8 bits per residual exceeds 7. The format's
// own totals are 16-bit; a variant still alive holds at most 8k + 7 bits, so
// for frames of up to 8191 residuals they never wrap and wider sums agree.
CodeChoice choose_magnitude_variant(const uint8_t* residuals, size_t n) {
  int32_t excess[kLanes] = {};
  int32_t abandoned[kLanes] = {};
  for (size_t k = 0; k < n; ++k) {
    const ExcessRow& row = kExcessRows[residuals[k]];
    for (unsigned v = 0; v < kLanes; ++v) {
      excess[v] += row[v];
      abandoned[v] |= int32_t(excess[v] > 7);
    }
  }
  unsigned best = kMagnitudeVariantCount;
  uint32_t best_bits = 65535;
  for (unsigned v = 0; v < kMagnitudeVariantCount; ++v) {
    const uint32_t bits = uint32_t(int64_t(8 * n) + excess[v]);
    if (!abandoned[v] && bits < best_bits) {  // equal totals keep the lower method
      best = v;
      best_bits = bits;
    }
  }
  // Variant 14 spends exactly 8 bits per residual and is never abandoned.
  uint32_t bytes = (best_bits + 7) / 8;
  bytes += bytes % 2;
  return {uint8_t(kFirstMagnitudeMethod + best), uint16_t(bytes)};
}

size_t encode_magnitude_frame(const uint8_t* residuals, size_t n, uint8_t method, uint8_t* out) {
  size_t bytes = encode_table_words(magnitude_code_table(method), residuals, n, out);
  if (bytes % 2 != 0) out[bytes++] = 0;
  return bytes;
}

ErrorCode decode_magnitude_residuals(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                                     uint8_t* out) {
  if (!is_magnitude_method(method)) return kBadChecksum;
  const PrefixDecodeTable& table = decode_tables()[method - kFirstMagnitudeMethod];
  return decode_prefix_code(table, payload, size, n, out) ? kOk : kCorruptFrame;
}

}  // namespace tarnel

/*
 * Selects and applies one of the eight fixed prefix codes to a block of 8-bit residuals.
 * measure_and_choose counts the bytes once and weighs that histogram against each code's length
 * table. It falls back to the stored method when coding would not make the block smaller.
 * choose_and_encode then either copies the bytes or passes them to the shared table encoder.
 * Decoding uses per-code tables built once from the same code words.
 */
#include "codec/codes/fixed8.hpp"

#include <cstdlib>
#include <cstring>

#include "codec/codes/prefix_coder.hpp"

namespace tarnel {

namespace {

// Builds all eight decode tables on the first call; the static initialiser runs once, and every
// later call returns the same array.
const PrefixDecodeTable* decode_tables() {
  static const PrefixDecodeTable* const tables = [] {
    static PrefixDecodeTable built[kFixedCodeCount];
    uint8_t symbols[256];
    // Symbol b of each table is byte value b, so the decoder emits residual bytes directly.
    for (unsigned b = 0; b < 256; ++b) symbols[b] = uint8_t(b);
    for (unsigned code = 0; code < kFixedCodeCount; ++code) {
      // The codes are constant and complete (their tests pin it).
      if (!build_prefix_decode_table(fixed_code_tables()[code].data(), symbols, 256, built[code])) {
        std::abort();
      }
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

// Total payload bits under one code is each byte's count times its code length: 100 bytes of
// length 1 plus 3 of length 9 give 127 bits.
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
  // Bits round up to whole bytes, so 85 bits become 11. With n of 10, that is more than the raw
  // bytes, so the block is stored.
  const uint32_t bytes = (best_bits + 7) / 8;
  if (n < bytes) return {kStoredMethod, uint16_t(n)};
  return {uint8_t(best), uint16_t(bytes)};
}

size_t encode_code(unsigned code, const uint8_t* residuals, size_t n, uint8_t* out) {
  return encode_table_words(fixed_code_tables()[code], residuals, n, out);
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

ErrorCode decode_code(unsigned code, const uint8_t* payload, size_t size, size_t n, uint8_t* out) {
  if (code >= kFixedCodeCount) return kBadChecksum;  // method 8 is a plain copy elsewhere
  return decode_prefix_code(decode_tables()[code], payload, size, n, out) ? kOk : kCorruptFrame;
}

}  // namespace tarnel

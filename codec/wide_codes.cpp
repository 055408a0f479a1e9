// The 16-bit residual code: thirty variants of a magnitude-class code. A
// variant has a base width w (1 to 15) and optionally a zero flag.
//
// Classes of a variant without zero flag, by residual size s:
//   s <= w        prefix 0                     then w raw bits (two's complement)
//   w < s < 16    prefix s - w ones, then 0    then s - 1 raw bits
//   s = 16        prefix 16 - w ones (no 0)    then 15 raw bits
// The raw bits of a class above 0 drop the residual's sign bit: the top raw
// bit set means a positive residual, clear a negative one (r = e - 2^K).
// A variant with zero flag sends 0 for a zero residual and 1 before every
// other code. Bits are sent lowest first; the payload is whole 16-bit words.

#include "codec/wide_codes.hpp"

#include <bit>

#include "codec/bit_io.hpp"

namespace tarnel {
namespace {

inline constexpr unsigned kTopSize = 16;
inline constexpr uint32_t kBitsPerResidualBudget = 16;  // give up above 16 bits per residual...
inline constexpr int32_t kGiveUpSlack = 7;              // ...plus 7

constexpr bool has_zero_flag(unsigned method) {
  return method >= kWideZeroFlagMethod;
}
constexpr unsigned base_width(unsigned method) {
  return has_zero_flag(method) ? method - 14 : method + 1;
}

constexpr WideCodeRow make_code_row(unsigned method, unsigned size) {
  const bool zero_flag = has_zero_flag(method);
  if (zero_flag && size == 0) return {1, 0, 0};
  const unsigned w = base_width(method);
  unsigned length, raw, code;
  if (size <= w) {
    length = 1, raw = w, code = 0;
  } else if (size < kTopSize) {
    const unsigned ones = size - w;
    length = ones + 1, raw = size - 1, code = (1u << ones) - 1;
  } else {
    const unsigned ones = kTopSize - w;
    length = ones, raw = 15, code = (1u << ones) - 1;
  }
  if (zero_flag) length += 1, code = (code << 1) | 1;
  return {uint8_t(length), uint8_t(raw), uint16_t(code)};
}

constexpr unsigned prefix_cap(unsigned method) {
  return kTopSize - base_width(method) + (has_zero_flag(method) ? 1 : 0);
}

// Row for `ones` 1 bits at the head of the stream. Without zero flag the count
// is the class j; with it, the flag bit comes first and the class is ones - 1,
// while no 1 at all is the zero code, read as a 1-bit two's-complement 0.
constexpr WideDecodeRow make_decode_row(unsigned method, unsigned ones) {
  const unsigned cap = prefix_cap(method);
  if (ones > cap) ones = cap;
  const bool zero_flag = has_zero_flag(method);
  if (zero_flag && ones == 0) return {0, 1, true};
  const unsigned cls = zero_flag ? ones - 1 : ones;
  const unsigned w = base_width(method);
  const uint8_t drop = uint8_t(ones < cap ? ones + 1 : ones);  // the closing 0, when there is one
  const uint8_t raw = uint8_t(cls == 0 ? w : w + cls - 1);
  return {drop, raw, cls == 0};
}

constexpr std::array<WideCodeRows, kWideVariantCount> make_code_rows() {
  std::array<WideCodeRows, kWideVariantCount> rows{};
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    for (unsigned s = 0; s < kWideSizeCount; ++s) rows[m][s] = make_code_row(m, s);
  return rows;
}

constexpr std::array<WideDecodeRows, kWideVariantCount> make_decode_rows() {
  std::array<WideDecodeRows, kWideVariantCount> rows{};
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    for (unsigned c = 0; c < kWideSizeCount; ++c) rows[m][c] = make_decode_row(m, c);
  return rows;
}

constexpr auto kCodeRows = make_code_rows();
constexpr auto kDecodeRows = make_decode_rows();

// Code length in bits by variant and residual size.
constexpr std::array<std::array<uint8_t, kWideSizeCount>, kWideVariantCount> make_costs() {
  std::array<std::array<uint8_t, kWideSizeCount>, kWideVariantCount> costs{};
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    for (unsigned s = 0; s < kWideSizeCount; ++s)
      costs[m][s] = uint8_t(kCodeRows[m][s].prefix_length + kCodeRows[m][s].raw_bits);
  return costs;
}
constexpr auto kCosts = make_costs();

static_assert(kCosts[0][16] == 30 && kCosts[0][0] == 2 && kCosts[0][1] == 2);
static_assert(kCosts[15][0] == 1 && kCosts[29][16] == 17);

// The encoder's working form of a code row: the whole code is
// prefix_code | (raw bits << prefix_length), `length` bits long.
struct EncodeStep {
  uint16_t prefix_code;
  uint8_t prefix_length;
  uint8_t length;
  uint32_t raw_mask;
};

constexpr std::array<std::array<EncodeStep, kWideSizeCount>, kWideVariantCount>
make_encode_steps() {
  std::array<std::array<EncodeStep, kWideSizeCount>, kWideVariantCount> steps{};
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    for (unsigned s = 0; s < kWideSizeCount; ++s) {
      const WideCodeRow row = kCodeRows[m][s];
      steps[m][s] = {row.prefix_code, row.prefix_length, uint8_t(row.prefix_length + row.raw_bits),
                     (1u << row.raw_bits) - 1};
    }
  }
  return steps;
}
constexpr auto kEncodeSteps = make_encode_steps();

// The decoder's working form of a decode row, indexed by the plain count of
// head 1 bits in the 64-bit window (0 to 64; counts past the cap repeat the
// cap's row, so no clamping is needed). The value is e - 2 * (e' & half)
// with e' = e ^ flip: flip is half for a class value, whose top raw bit set
// means positive, and 0 for a two's-complement value.
struct DecodeStep {
  uint8_t length;  // drop + raw bits; first, as it lies on the decoder's critical path
  uint8_t drop;
  uint16_t raw_mask;
  uint16_t half;  // the top raw bit
  uint16_t flip;
};
inline constexpr unsigned kWindowBits = 64;

constexpr std::array<std::array<DecodeStep, kWindowBits + 1>, kWideVariantCount>
make_decode_steps() {
  std::array<std::array<DecodeStep, kWindowBits + 1>, kWideVariantCount> steps{};
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    for (unsigned c = 0; c <= kWindowBits; ++c) {
      const WideDecodeRow row = make_decode_row(m, c);
      const uint16_t half = uint16_t(1u << (row.raw_bits - 1));
      steps[m][c] = {uint8_t(row.drop + row.raw_bits), row.drop, uint16_t((1u << row.raw_bits) - 1),
                     half, uint16_t(row.twos_complement ? 0 : half)};
    }
  }
  return steps;
}
constexpr auto kDecodeSteps = make_decode_steps();

// Longest code of a variant, in bits.
constexpr unsigned longest_code(unsigned method) {
  unsigned longest = 0;
  for (unsigned s = 0; s < kWideSizeCount; ++s)
    longest = kCosts[method][s] > longest ? kCosts[method][s] : longest;
  return longest;
}
static_assert(longest_code(0) == 30 && longest_code(15) == 31 && longest_code(14) == 16);

// A refill leaves at least 56 bits in the window: enough for two codes of a
// variant whose codes are at most 28 bits, else for one.
inline constexpr unsigned kRefillBits = 56;

using SizeHistogram = std::array<uint32_t, kWideSizeCount>;

SizeHistogram count_sizes(const int16_t* residuals, size_t n) {
  // Four interleaved histograms keep consecutive equal sizes from stalling
  // on the same counter.
  uint32_t h[4][kWideSizeCount] = {};
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    ++h[0][wide_residual_size(residuals[i])];
    ++h[1][wide_residual_size(residuals[i + 1])];
    ++h[2][wide_residual_size(residuals[i + 2])];
    ++h[3][wide_residual_size(residuals[i + 3])];
  }
  for (; i < n; ++i) ++h[0][wide_residual_size(residuals[i])];
  SizeHistogram sum{};
  for (unsigned s = 0; s < kWideSizeCount; ++s) sum[s] = h[0][s] + h[1][s] + h[2][s] + h[3][s];
  return sum;
}

// Whether the variant keeps every prefix of the frame within 16 bits per
// residual plus 7. Only sizes that cost more than 16 bits can break it, so
// the scan runs only when those could add up to more than the slack.
bool survives_give_up(unsigned method, const SizeHistogram& hist, const int16_t* residuals,
                      size_t n) {
  const auto& cost = kCosts[method];
  uint64_t excess = 0;
  for (unsigned s = 0; s < kWideSizeCount; ++s)
    if (cost[s] > kBitsPerResidualBudget) excess += uint64_t(hist[s]) * (cost[s] - 16);
  if (excess <= uint64_t(kGiveUpSlack)) return true;
  int64_t over = 0;  // bits spent minus 16 per residual so far
  for (size_t i = 0; i < n; ++i) {
    over += int32_t(cost[wide_residual_size(residuals[i])]) - int32_t(kBitsPerResidualBudget);
    if (over > kGiveUpSlack) return false;
  }
  return true;
}

}  // namespace

const std::array<WideCodeRows, kWideVariantCount>& wide_code_rows() {
  return kCodeRows;
}
const std::array<WideDecodeRows, kWideVariantCount>& wide_decode_rows() {
  return kDecodeRows;
}
unsigned wide_prefix_cap(uint8_t method) {
  return prefix_cap(method);
}

CodeChoice choose_wide_variant(const int16_t* residuals, size_t n) {
  const SizeHistogram hist = count_sizes(residuals, n);
  // Rank keys: total in the high bits, method in the low five, so the
  // smallest key is the cheapest variant and ties go to the lower method.
  uint64_t keys[kWideVariantCount];
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    uint64_t total = 0;
    for (unsigned s = 0; s < kWideSizeCount; ++s) total += uint64_t(hist[s]) * kCosts[m][s];
    keys[m] = (total << 5) | m;
  }
  // Try candidates cheapest first; variant 14 (16 bits each) always survives,
  // so this ends at the latest when it comes up.
  for (;;) {
    unsigned best = 0;
    for (unsigned m = 1; m < kWideVariantCount; ++m)
      if (keys[m] < keys[best]) best = m;
    if (survives_give_up(best, hist, residuals, n)) {
      const uint64_t total = keys[best] >> 5;
      return {uint8_t(best), uint16_t((total + 15) / 16 * 2)};
    }
    keys[best] = UINT64_MAX;
  }
}

size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out) {
  const EncodeStep* steps = kEncodeSteps[method].data();
  BitWriter writer(out);
  for (size_t i = 0; i < n; ++i) {
    const int16_t r = residuals[i];
    const EncodeStep step = steps[wide_residual_size(r)];
    writer.put(step.prefix_code | ((uint32_t(uint16_t(r)) & step.raw_mask) << step.prefix_length),
               step.length);
  }
  size_t bytes = writer.finish();
  if (bytes & 1) out[bytes++] = 0;  // close the last 16-bit word
  return bytes;
}

namespace {

// Decodes the code at the head of the reader's window. The reader must hold
// at least as many bits as the code has.
inline int16_t decode_residual(const DecodeStep* steps, BitReader& reader) {
  const uint64_t window = reader.window();
  // The 1 bits at the head become 0 bits below the first carry.
  const DecodeStep step = steps[std::countr_zero(window + 1)];
  const uint32_t e = uint32_t(window >> step.drop) & step.raw_mask;
  reader.skip(step.length);
  return int16_t(int32_t(e) - int32_t(((e ^ step.flip) & step.half) << 1));
}

template <bool kTwoPerRefill>
void decode_residuals(const DecodeStep* steps, const uint8_t* payload, size_t size, size_t n,
                      int16_t* out) {
  BitReader reader(payload, size);
  size_t i = 0;
  if constexpr (kTwoPerRefill) {
    for (; i + 2 <= n; i += 2) {
      reader.refill();
      out[i] = decode_residual(steps, reader);
      out[i + 1] = decode_residual(steps, reader);
    }
  }
  for (; i < n; ++i) {
    reader.refill();
    out[i] = decode_residual(steps, reader);
  }
}

}  // namespace

void decode_wide_variant(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                         int16_t* out) {
  const DecodeStep* steps = kDecodeSteps[method].data();
  if (2 * longest_code(method) <= kRefillBits) {
    decode_residuals<true>(steps, payload, size, n, out);
  } else {
    decode_residuals<false>(steps, payload, size, n, out);
  }
}

}  // namespace tarnel

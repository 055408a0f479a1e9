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

#include "codec/codes/magnitude16.hpp"

#include <bit>
#include <cstring>

#include "codec/bit_io.hpp"
#include "codec/codes/magnitude16_reader.hpp"
#include "codec/cpu_features.hpp"
#include "codec/endian.hpp"
#include "codec/kernel_forms.hpp"

namespace tarnel {
namespace {

inline constexpr unsigned kTopSize = 16;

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

// Without a zero flag a zero residual is coded as any other of class 0.
constexpr bool sizes_zero_and_one_share_steps() {
  for (unsigned m = 0; m < kWideZeroFlagMethod; ++m) {
    const EncodeStep a = kEncodeSteps[m][0];
    const EncodeStep b = kEncodeSteps[m][1];
    if (a.prefix_code != b.prefix_code || a.prefix_length != b.prefix_length ||
        a.length != b.length || a.raw_mask != b.raw_mask) {
      return false;
    }
  }
  return true;
}
static_assert(sizes_zero_and_one_share_steps());

// Longest code of a variant, in bits: at most 32, so a window topped up to
// 56 bits always holds a whole code.
constexpr unsigned longest_code(unsigned method) {
  unsigned longest = 0;
  for (unsigned s = 0; s < kWideSizeCount; ++s)
    longest = kCosts[method][s] > longest ? kCosts[method][s] : longest;
  return longest;
}
static_assert(longest_code(0) == 30 && longest_code(15) == 31 && longest_code(14) == 16);

// The give-up rule: a variant is given up when its codes of the first k
// residuals exceed 16 k + 7 bits for some k. 16 bits is what the full-width
// variant spends on every residual.
inline constexpr int64_t kBitsPerResidualBudget = 16;
inline constexpr int64_t kGiveUpSlackBits = 7;
constexpr bool full_width_spends_the_budget() {
  for (unsigned s = 0; s < kWideSizeCount; ++s) {
    if (kCosts[kWideFullWidthMethod][s] != kBitsPerResidualBudget) return false;
  }
  return true;
}
static_assert(full_width_spends_the_budget());

// Rank keys of the variants: the total in the high bits, the method in the
// low ones, so the smallest key is the cheapest variant, ties to the lower
// method.
inline constexpr unsigned kMethodBits = 5;

// The code lengths by size, then variant, padded to a whole number of
// vectors (the padding variants are never chosen).
inline constexpr unsigned kPaddedVariants = 32;
using CostsBySize = std::array<std::array<uint32_t, kPaddedVariants>, kWideSizeCount>;
constexpr CostsBySize make_costs_by_size() {
  CostsBySize c{};
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    for (unsigned s = 0; s < kWideSizeCount; ++s) c[s][m] = kCosts[m][s];
  return c;
}
constexpr auto kCostsBySize = make_costs_by_size();

// totals[m] += the bits of variant m for these size counts. The loop over
// the variants vectorises; with AVX2 its 32-bit multiplies are single
// instructions.
[[gnu::always_inline]] inline void add_variant_totals(const SizeCounts& counts,
                                                      uint32_t (&totals)[kPaddedVariants]) {
  for (unsigned s = 0; s < kWideSizeCount; ++s) {
    const uint32_t count = counts[s];
    if (count == 0) continue;
    for (unsigned m = 0; m < kPaddedVariants; ++m) totals[m] += count * kCostsBySize[s][m];
  }
}
void sum_variant_totals(const SizeCounts& counts, uint32_t (&totals)[kPaddedVariants]) {
  add_variant_totals(counts, totals);
}
#if TARNEL_X86_FORMS
TARNEL_AVX2_FORM void sum_variant_totals_avx2(const SizeCounts& counts,
                                              uint32_t (&totals)[kPaddedVariants]) {
  add_variant_totals(counts, totals);
}
#endif

// The totals of the size counts, with AVX2 where the count had it.
void sum_variant_totals(const SizeCounts& counts, SizeCountForm form,
                        uint32_t (&totals)[kPaddedVariants]) {
#if TARNEL_X86_FORMS
  if (form == SizeCountForm::kAvx2 || form == SizeCountForm::kAvx512) {
    sum_variant_totals_avx2(counts, totals);
    return;
  }
#endif
  (void)form;
  sum_variant_totals(counts, totals);
}

// Whether a variant survives the give-up rule over the residuals. Only codes
// longer than the budget raise the running excess, so the counts bound what
// is still to come: the scan ends as soon as the excess so far plus all the
// costly codes not yet seen stays within the slack, which on real frames is
// within a few residuals.
bool survives_give_up(unsigned method, const SizeCounts& counts, const int16_t* residuals,
                      size_t n) {
  const auto& cost = kCosts[method];
  int64_t to_come = 0;  // the excess of the costly codes not yet scanned
  for (unsigned s = 0; s < kWideSizeCount; ++s) {
    if (cost[s] > kBitsPerResidualBudget)
      to_come += int64_t(counts[s]) * (cost[s] - kBitsPerResidualBudget);
  }
  int64_t over = 0;  // bits spent minus the budget per residual so far
  for (size_t t = 0; over + to_come > kGiveUpSlackBits; ++t) {
    if (t == n) return true;
    const int64_t step = int64_t(cost[wide_residual_size(residuals[t])]) - kBitsPerResidualBudget;
    over += step;
    if (over > kGiveUpSlackBits) return false;
    if (step > 0) to_come -= step;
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
  const SizeCountForm form = selected_form<SizeCountForm>();
  const SizeCounts counts = count_sizes(residuals, n, form);
  // Totals below 2^24 (n below 2^19, codes of at most 31 bits): the keys fit
  // 32 bits.
  uint32_t keys[kPaddedVariants] = {};
  sum_variant_totals(counts, form, keys);
  for (unsigned m = 0; m < kPaddedVariants; ++m) {
    keys[m] = m < kWideVariantCount ? keys[m] << kMethodBits | m : UINT32_MAX;
  }
  // Candidates cheapest first; the full-width variant is never given up, so
  // this ends at the latest when it comes up.
  for (;;) {
    unsigned best = 0;
    for (unsigned m = 1; m < kWideVariantCount; ++m) {
      if (keys[m] < keys[best]) best = m;
    }
    if (survives_give_up(best, counts, residuals, n)) {
      const uint32_t total = keys[best] >> kMethodBits;
      return {uint8_t(best), uint16_t((total + 15) / 16 * 2)};
    }
    keys[best] = UINT32_MAX;
  }
}

namespace {

// Codes of up to this many bits go into the accumulator two at a time: two
// of them and the 7 bits left over from the last store fit its 64 bits.
inline constexpr unsigned kLongestPairedCode = 28;

// The code of one residual, its length in `length`. Without a zero flag,
// sizes 0 and 1 share their row (both are class 0), so the size needs no
// correction for a zero residual there.
template <bool kZeroFlag>
[[gnu::always_inline]] inline uint32_t wide_code(const EncodeStep* steps, int16_t r,
                                                 unsigned& length) {
  const int32_t v = r;
  const uint32_t magnitude = uint32_t(v ^ (v >> 31));
  // bit_width(2m + 1) - 1, the position of the top bit: one bit scan; the
  // row is one further on, one back for a zero with a zero flag.
  const size_t top = unsigned(31 ^ __builtin_clz(2 * magnitude + 1));
  const EncodeStep& step = steps[top + 1 - size_t(kZeroFlag && v == 0)];
  length = step.length;
  return step.prefix_code | ((uint32_t(uint16_t(r)) & step.raw_mask) << step.prefix_length);
}

// The codes go into a 64-bit accumulator that is stored whole after every
// code (or pair of codes) and then drops its complete bytes: no branch on the
// fill, which would follow the residuals and be mispredicted about every
// other code. Its bits above the fill are zero, so the bytes stored past the
// last code are zeros.
template <bool kZeroFlag>
[[gnu::always_inline]] inline size_t encode_codes(const int16_t* residuals, size_t n,
                                                  uint8_t method, uint8_t* out) {
  const EncodeStep* steps = kEncodeSteps[method].data();
  uint8_t* p = out;
  uint64_t acc = 0;
  unsigned fill = 0;
  size_t i = 0;
  if (longest_code(method) <= kLongestPairedCode) {
    for (; i + 2 <= n; i += 2) {
      unsigned first = 0, second = 0;
      const uint32_t code = wide_code<kZeroFlag>(steps, residuals[i], first);
      const uint64_t codes = code | uint64_t(wide_code<kZeroFlag>(steps, residuals[i + 1], second))
                                        << first;
      acc |= codes << fill;
      fill += first + second;
      store_le64(p, acc);
      p += fill >> 3;
      acc >>= fill & ~7u;
      fill &= 7;
    }
  }
  for (; i < n; ++i) {
    unsigned length = 0;
    acc |= uint64_t(wide_code<kZeroFlag>(steps, residuals[i], length)) << fill;
    fill += length;
    store_le64(p, acc);
    p += fill >> 3;
    acc >>= fill & ~7u;
    fill &= 7;
  }
  size_t bytes = size_t(p - out) + (fill > 0 ? 1 : 0);
  if (fill > 0) *p = uint8_t(acc);  // stored already unless n is 0
  if (bytes & 1) out[bytes++] = 0;  // close the last 16-bit word
  return bytes;
}

size_t encode_portable(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out) {
  return has_zero_flag(method) ? encode_codes<true>(residuals, n, method, out)
                               : encode_codes<false>(residuals, n, method, out);
}

#if TARNEL_X86_FORMS
// Every shift of the encoder is by a variable count: with BMI2 each is one
// plain instruction instead of three.
TARNEL_BMI2_FORM size_t encode_bmi2(const int16_t* residuals, size_t n, uint8_t method,
                                    uint8_t* out) {
  return has_zero_flag(method) ? encode_codes<true>(residuals, n, method, out)
                               : encode_codes<false>(residuals, n, method, out);
}
#endif

}  // namespace

size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out,
                           WideCodeForm form) {
#if TARNEL_X86_FORMS
  if (form == WideCodeForm::kBmi2) return encode_bmi2(residuals, n, method, out);
#endif
  (void)form;
  return encode_portable(residuals, n, method, out);
}

size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out) {
  return encode_wide_variant(residuals, n, method, out, selected_form<WideCodeForm>());
}

namespace {

// ---- Decoding (see magnitude16_reader.hpp) ----

inline constexpr unsigned kIndexSize = 1u << kWideIndexBits;
inline constexpr unsigned kWindowBits = 64;

constexpr WideDecodeStep make_decode_step(const WideDecodeRow& row) {
  const unsigned length = row.drop + row.raw_bits;
  const uint64_t flip = row.twos_complement ? 0 : uint16_t(0xFFFFu << row.raw_bits);
  return length | uint64_t(64 - length) << 8 | uint64_t(64 - row.raw_bits) << 16 | flip << 32;
}

using IndexSteps = std::array<WideDecodeStep, kIndexSize>;
using CountSteps = std::array<WideDecodeStep, kWindowBits + 1>;

constexpr IndexSteps make_index_steps(unsigned method) {
  IndexSteps steps{};
  for (unsigned index = 0; index < kIndexSize; ++index) {
    const unsigned ones = unsigned(std::countr_one(index));
    // The count is settled when a 0 ends it within the index, or when it
    // reaches the variant's longest prefix there.
    if (ones < kWideIndexBits || prefix_cap(method) <= kWideIndexBits) {
      steps[index] = make_decode_step(make_decode_row(method, ones));
    }
  }
  return steps;
}

constexpr std::array<IndexSteps, kWideVariantCount> make_all_index_steps() {
  std::array<IndexSteps, kWideVariantCount> all{};
  for (unsigned m = 0; m < kWideVariantCount; ++m) all[m] = make_index_steps(m);
  return all;
}
constexpr auto kIndexSteps = make_all_index_steps();

constexpr std::array<CountSteps, kWideVariantCount> make_count_steps() {
  std::array<CountSteps, kWideVariantCount> steps{};
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    for (unsigned c = 0; c <= kWindowBits; ++c)
      steps[m][c] = make_decode_step(make_decode_row(m, c));
  return steps;
}
constexpr auto kCountSteps = make_count_steps();

static_assert(wide_step_length(kIndexSteps[0][0b0]) == 2);
static_assert(wide_step_length(kIndexSteps[15][0b0]) == 1);
static_assert(wide_step_length(kIndexSteps[0][0xFF]) == 0);
static_assert(wide_step_length(kIndexSteps[13][0xFF]) == 17);

// The reader comes in as a value, made by the caller: its table pointers are
// then plain registers in the loop, not addresses to recompute. True when the
// codes lay within the payload.
[[gnu::always_inline]] inline bool decode_codes(WideCodeReader codes, size_t n, int16_t* out) {
  for (size_t i = 0; i < n; ++i) out[i] = read_wide_code(codes);
  return !wide_codes_overran(codes);
}

using DecodeCodes = bool (*)(WideCodeReader, size_t, int16_t*);

bool decode_codes_portable(WideCodeReader codes, size_t n, int16_t* out) {
  return decode_codes(codes, n, out);
}

#if TARNEL_X86_FORMS
TARNEL_BMI2_FORM bool decode_codes_bmi2(WideCodeReader codes, size_t n, int16_t* out) {
  return decode_codes(codes, n, out);
}
#endif

DecodeCodes decoder_of_form(WideCodeForm form) {
#if TARNEL_X86_FORMS
  if (form == WideCodeForm::kBmi2) return &decode_codes_bmi2;
#endif
  (void)form;
  return &decode_codes_portable;
}

}  // namespace

ErrorCode decode_wide_variant_reference(uint8_t method, const uint8_t* payload, size_t size,
                                        size_t n, int16_t* out) {
  const WideDecodeRows& rows = kDecodeRows[method];
  BitReader reader(payload, size);
  for (size_t i = 0; i < n; ++i) {
    reader.refill();
    const unsigned ones = unsigned(std::countr_one(reader.window()));
    const WideDecodeRow row = rows[ones < kTopSize ? ones : kTopSize];
    reader.skip(row.drop);
    const int32_t e = int32_t(reader.read(row.raw_bits));
    const int32_t half = int32_t{1} << (row.raw_bits - 1);
    const bool top = (e & half) != 0;
    const bool negative = row.twos_complement ? top : !top;
    out[i] = int16_t(negative ? e - 2 * half : e);
  }
  return reader.overrun() ? kCorruptFrame : kOk;
}

const WideDecodeStep* wide_index_steps(uint8_t method) {
  return kIndexSteps[method].data();
}
const WideDecodeStep* wide_count_steps(uint8_t method) {
  return kCountSteps[method].data();
}

ErrorCode decode_wide_variant(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                              int16_t* out, WideCodeForm form) {
  const bool within = decoder_of_form(form)(start_wide_codes(method, payload, size), n, out);
  return within ? kOk : kCorruptFrame;
}

ErrorCode decode_wide_variant(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                              int16_t* out) {
  return decode_wide_variant(method, payload, size, n, out, selected_form<WideCodeForm>());
}

}  // namespace tarnel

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

// The encoder's working form of a code row, one entry per residual size with
// prefix and raw bits together: the code of a residual r is
// ((r << prefix_length) | prefix_code) cut to its `length` lowest bits. The
// shift clears the bits under the raw bits for the prefix, and the cut drops
// the raw bits above the row's raw_bits (and the sign bits above those).
struct EncodeStep {
  uint32_t prefix_code;
  uint8_t prefix_length;
  uint8_t length;
};

constexpr std::array<std::array<EncodeStep, kWideSizeCount>, kWideVariantCount>
make_encode_steps() {
  std::array<std::array<EncodeStep, kWideSizeCount>, kWideVariantCount> steps{};
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    for (unsigned s = 0; s < kWideSizeCount; ++s) {
      const WideCodeRow row = kCodeRows[m][s];
      steps[m][s] = {row.prefix_code, row.prefix_length, uint8_t(row.prefix_length + row.raw_bits)};
    }
  }
  return steps;
}
constexpr auto kEncodeSteps = make_encode_steps();

// The prefix code fits below the raw bits, and every code in 32 bits.
constexpr bool prefixes_fit_their_length() {
  for (unsigned m = 0; m < kWideVariantCount; ++m) {
    for (unsigned s = 0; s < kWideSizeCount; ++s) {
      const EncodeStep e = kEncodeSteps[m][s];
      if (e.length > 31 || (e.prefix_code >> e.prefix_length) != 0) return false;
    }
  }
  return true;
}
static_assert(prefixes_fit_their_length());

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

// Two codes go into the accumulator at once when they are at most this many
// bits together: with the 7 left over from the last store they fill at most
// 63 of its bits, so the bytes it drops are never all 64.
inline constexpr unsigned kPairedBits = 56;

// The code of one residual, its length in `length`. The residual's size is
// the bit width of r ^ 2r (0 for zero, 1 for -1, 2 for +1 and -2, 3 for -4
// to +3, ...: the sign bit repeated above the top bit of the shortest form
// cancels), found by one bit scan of twice that plus one: zero and -1 have
// rows apart, with or without a zero flag.
[[gnu::always_inline]] inline uint64_t wide_code(const EncodeStep* steps, int16_t r,
                                                 unsigned& length) {
  const int64_t v = r;
  const uint64_t x = uint64_t(v) ^ (uint64_t(v) << 1);
  const size_t size = size_t(unsigned(__builtin_clzll(2 * x + 1)) ^ 63u);
  const EncodeStep& step = steps[size];
  length = step.length;
  const uint64_t code = (uint64_t(v) << step.prefix_length) | step.prefix_code;
  return code & ((uint64_t{1} << step.length) - 1);
}

// The codes go into a 64-bit accumulator that is stored whole after every
// code (or pair of codes) and then drops its complete bytes: no branch on the
// fill, which would follow the residuals and be mispredicted about every
// other code. Its bits above the fill are zero, so the bytes stored past the
// last code are zeros.
struct CodeSink {
  uint8_t* p;
  uint64_t acc = 0;
  unsigned fill = 0;

  [[gnu::always_inline]] void put(uint64_t code, unsigned length) {
    acc |= code << fill;
    fill += length;
    store_le64(p, acc);
    p += fill >> 3;
    acc >>= fill & ~7u;
    fill &= 7;
  }
};

// The short codes of the variants of small base width: in their frames the
// residuals are small, and those from -128 to 127 (sizes up to 8) take
// their whole code and its length from one entry each, indexed by r + 128.
// Their codes are at most 16 bits long.
inline constexpr unsigned kShortBaseWidths = 6;  // base widths 1 to 6
inline constexpr int kShortLow = -128;
inline constexpr unsigned kShortCount = 256;

struct ShortCodes {
  std::array<uint16_t, kShortCount> code;
  std::array<uint8_t, kShortCount> length;
};

constexpr ShortCodes make_short_codes(unsigned method) {
  ShortCodes t{};
  for (unsigned k = 0; k < kShortCount; ++k) {
    const int16_t r = int16_t(kShortLow + int(k));
    const EncodeStep step = kEncodeSteps[method][wide_residual_size(r)];
    const uint64_t code = (uint64_t(int64_t(r)) << step.prefix_length) | step.prefix_code;
    t.code[k] = uint16_t(code & ((uint64_t{1} << step.length) - 1));
    t.length[k] = step.length;
  }
  return t;
}

// Method values of the variants with short codes: 0 to 5 and 15 to 20.
constexpr bool has_short_codes(unsigned method) {
  return base_width(method) <= kShortBaseWidths;
}
constexpr unsigned short_codes_at(unsigned method) {
  return has_zero_flag(method) ? method - kWideZeroFlagMethod + kShortBaseWidths : method;
}
constexpr std::array<ShortCodes, 2 * kShortBaseWidths> make_all_short_codes() {
  std::array<ShortCodes, 2 * kShortBaseWidths> all{};
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    if (has_short_codes(m)) all[short_codes_at(m)] = make_short_codes(m);
  return all;
}
constexpr auto kShortCodes = make_all_short_codes();
static_assert([] {
  for (const ShortCodes& t : kShortCodes)
    for (uint8_t length : t.length)
      if (length > 16) return false;
  return true;
}());
static_assert(has_short_codes(5) && !has_short_codes(6) && has_short_codes(20) &&
              !has_short_codes(21) && short_codes_at(20) == 11);

// The code of one residual from the short codes when it has one there.
[[gnu::always_inline]] inline uint64_t short_or_wide_code(const ShortCodes* shorts,
                                                          const EncodeStep* steps, int16_t r,
                                                          unsigned& length) {
  const uint32_t at = uint32_t(int32_t(r) - kShortLow);
  if (at < kShortCount) [[likely]] {
    length = shorts->length[at];
    return shorts->code[at];
  }
  return wide_code(steps, r, length);
}

// Where an encoding loop finds its codes: the rows, and the short codes of
// the variant when it has them.
struct CodeTables {
  const EncodeStep* steps;
  const ShortCodes* shorts;
};

template <bool kShortCodes>
[[gnu::always_inline]] inline uint64_t code_of(const CodeTables& t, int16_t r, unsigned& length) {
  return kShortCodes ? short_or_wide_code(t.shorts, t.steps, r, length)
                     : wide_code(t.steps, r, length);
}

// Residuals go two at a time. In a variant whose longest code is longer than
// half the pair's room (base width 1 or 2, or 3 with a zero flag), a pair
// too long for one store goes in one code at a time: a branch taken only for
// the rare residuals far above the variant's base width. The tables come in
// as pointers of the caller's, which the loop keeps in registers.
template <bool kLongCodes, bool kShortCodes>
[[gnu::always_inline]] inline size_t encode_codes(CodeTables t, const int16_t* residuals, size_t n,
                                                  uint8_t* out) {
  CodeSink sink{out};
  size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    unsigned first = 0, second = 0;
    const uint64_t a = code_of<kShortCodes>(t, residuals[i], first);
    const uint64_t b = code_of<kShortCodes>(t, residuals[i + 1], second);
    if (kLongCodes && first + second > kPairedBits) [[unlikely]] {
      sink.put(a, first);
      sink.put(b, second);
    } else {
      sink.put(a | b << first, first + second);
    }
  }
  if (i < n) {
    unsigned length = 0;
    const uint64_t a = wide_code(t.steps, residuals[i], length);
    sink.put(a, length);
  }
  size_t bytes = size_t(sink.p - out) + (sink.fill > 0 ? 1 : 0);
  if (sink.fill > 0) *sink.p = uint8_t(sink.acc);  // stored already unless n is 0
  if (bytes & 1) out[bytes++] = 0;                 // close the last 16-bit word
  return bytes;
}

constexpr std::array<bool, kWideVariantCount> make_long_code_variants() {
  std::array<bool, kWideVariantCount> long_codes{};
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    long_codes[m] = 2 * longest_code(m) > kPairedBits;
  return long_codes;
}
constexpr auto kLongCodeVariants = make_long_code_variants();
static_assert(kLongCodeVariants[1] && !kLongCodeVariants[2] && kLongCodeVariants[17] &&
              !kLongCodeVariants[18]);

// The loops of a form, by whether the variant has codes too long to pair and
// whether it has short codes (every variant with long codes has them).
using EncodeLoop = size_t (*)(CodeTables, const int16_t*, size_t, uint8_t*);
struct EncodeLoops {
  EncodeLoop long_short, short_only, plain;
};

template <bool kLongCodes, bool kShortCodes>
[[gnu::noinline]] size_t encode_portable(CodeTables t, const int16_t* residuals, size_t n,
                                         uint8_t* out) {
  return encode_codes<kLongCodes, kShortCodes>(t, residuals, n, out);
}
constexpr EncodeLoops kPortableLoops{&encode_portable<true, true>, &encode_portable<false, true>,
                                     &encode_portable<false, false>};

#if TARNEL_X86_FORMS
// Every shift of the encoder is by a variable count: with BMI2 each is one
// plain instruction instead of three.
template <bool kLongCodes, bool kShortCodes>
[[gnu::noinline]] TARNEL_BMI2_FORM size_t encode_bmi2(CodeTables t, const int16_t* residuals,
                                                      size_t n, uint8_t* out) {
  return encode_codes<kLongCodes, kShortCodes>(t, residuals, n, out);
}
constexpr EncodeLoops kBmi2Loops{&encode_bmi2<true, true>, &encode_bmi2<false, true>,
                                 &encode_bmi2<false, false>};
#endif

static_assert([] {
  for (unsigned m = 0; m < kWideVariantCount; ++m)
    if (kLongCodeVariants[m] && !has_short_codes(m)) return false;
  return true;
}());

}  // namespace

size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out,
                           WideCodeForm form) {
  EncodeLoops loops = kPortableLoops;
#if TARNEL_X86_FORMS
  if (form == WideCodeForm::kBmi2) loops = kBmi2Loops;
#endif
  (void)form;
  const bool shorts = has_short_codes(method);
  const CodeTables t{kEncodeSteps[method].data(),
                     shorts ? &kShortCodes[short_codes_at(method)] : nullptr};
  const EncodeLoop loop = kLongCodeVariants[method] ? loops.long_short
                          : shorts                  ? loops.short_only
                                                    : loops.plain;
  return loop(t, residuals, n, out);
}

size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out) {
  return encode_wide_variant(residuals, n, method, out, selected_form<WideCodeForm>());
}

size_t encode_wide_variant_reference(const int16_t* residuals, size_t n, uint8_t method,
                                     uint8_t* out) {
  const WideCodeRows& rows = kCodeRows[method];
  BitWriter writer(out);
  for (size_t i = 0; i < n; ++i) {
    const WideCodeRow row = rows[wide_residual_size(residuals[i])];
    writer.put(row.prefix_code, row.prefix_length);
    writer.put(uint32_t(uint16_t(residuals[i])) & ((uint32_t{1} << row.raw_bits) - 1),
               row.raw_bits);
  }
  size_t bytes = writer.finish();
  if (bytes & 1) out[bytes++] = 0;  // close the last 16-bit word
  return bytes;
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

#pragma once
// The thirty magnitude-class variants for 16-bit residuals (methods 0 to 29).

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/codes/code_types.hpp"
#include "codec/codes/wide_sizes.hpp"
#include "codec/kernel_forms.hpp"
#include "codec/status.hpp"

namespace tarnel {

inline constexpr unsigned kWideVariantCount = 30;
inline constexpr uint8_t kWideFullWidthMethod = 14;  // 16 bits per residual, never given up
inline constexpr uint8_t kWideZeroFlagMethod = 15;   // first method with a 1-bit zero code

// How a variant codes a residual of a given size: the class prefix (sent
// first, lowest bit first), then the residual's raw_bits lowest bits.
struct WideCodeRow {
  uint8_t prefix_length;
  uint8_t raw_bits;
  uint16_t prefix_code;
};
using WideCodeRows = std::array<WideCodeRow, kWideSizeCount>;  // indexed by size

// How the decoder reads a code, indexed by the number of 1 bits at the head of
// the stream (capped at the variant's longest prefix): bits to drop, raw bits
// to read, and whether the raw bits are a two's-complement value (class 0 and
// the zero code) or a class value (the top raw bit set means positive).
struct WideDecodeRow {
  uint8_t drop;
  uint8_t raw_bits;
  bool twos_complement;
};
using WideDecodeRows = std::array<WideDecodeRow, kWideSizeCount>;

const std::array<WideCodeRows, kWideVariantCount>& wide_code_rows();
const std::array<WideDecodeRows, kWideVariantCount>& wide_decode_rows();

// The largest count of head 1 bits the decoder of a variant looks at.
unsigned wide_prefix_cap(uint8_t method);

// Measures all variants (giving up one whose total after k residuals exceeds
// 16k + 7 bits; ties to the lower method) from the residuals' size counts,
// which the selected SizeCountForm counts. payload_bytes is the even payload
// length. n below 2^19.
CodeChoice choose_wide_variant(const int16_t* residuals, size_t n);

// Writes the payload in whole 16-bit words and returns its length (even).
// `out` needs room for that length plus 8 bytes (64-bit stores past the last
// code); the chosen variant never exceeds 2n bytes.
size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out);

// Decodes `n` residuals from a payload of `size` bytes. The method must be 0
// to 29. kOk, or kCorruptFrame when the codes need bits beyond the payload
// (they are decoded as zeros, so the residuals are written all the same).
ErrorCode decode_wide_variant(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                              int16_t* out);

// The encoder and the decoder come in a portable form and in one for
// processors with the BMI2 shift instructions, where every shift by a
// variable count is a single plain instruction (a third faster or more):
// forms of kernel_forms.hpp, which give the same bytes and residuals.
enum class WideCodeForm : uint8_t { kPortable, kBmi2 };
constexpr std::array<KernelForm<WideCodeForm>, 2> kernel_forms(WideCodeForm) {
  return {{{WideCodeForm::kPortable, "Portable", InstructionSet::kNone},
           {WideCodeForm::kBmi2, "Bmi2", InstructionSet::kBmi2}}};
}
size_t encode_wide_variant(const int16_t* residuals, size_t n, uint8_t method, uint8_t* out,
                           WideCodeForm form);
ErrorCode decode_wide_variant(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                              int16_t* out, WideCodeForm form);

// The same, plainly from the code rows through the bit writer, one field at
// a time: the reference the table-driven encoder is tested against. Writes
// exactly the payload's bytes.
size_t encode_wide_variant_reference(const int16_t* residuals, size_t n, uint8_t method,
                                     uint8_t* out);

// The same, plainly from the decode rows, one field at a time: the reference
// the table-driven decoder is tested against.
ErrorCode decode_wide_variant_reference(uint8_t method, const uint8_t* payload, size_t size,
                                        size_t n, int16_t* out);

}  // namespace tarnel

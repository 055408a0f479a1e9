#pragma once
// The sizes of 16-bit residuals, the only property of a residual the lengths
// of the 16-bit variants depend on, and how many residuals of a frame have
// each size.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/kernel_forms.hpp"

namespace tarnel {

inline constexpr unsigned kWideSizeCount = 17;  // residual sizes 0 to 16

// Size of a residual: 0 for zero, else the bit count of its shortest
// two's-complement form (1 for -1, 2 for -2 and +1, 16 for |r| >= 16384).
constexpr unsigned wide_residual_size(int16_t r) {
  const int32_t v = r;
  const uint32_t magnitude = uint32_t(v ^ (v >> 31));  // r for r >= 0, -r - 1 below
  // 2m + 1 is never zero, so the bit scan needs no zero test.
  return unsigned(std::bit_width(2 * magnitude + 1)) - (v == 0);
}

// counts[s]: how many residuals have size s.
using SizeCounts = std::array<uint32_t, kWideSizeCount>;

// The forms of the count (kernel_forms.hpp). Avx512 needs VNNI, BITALG and
// GFNI as well (Ice Lake on).
enum class SizeCountForm : uint8_t { kPortable, kSse2, kAvx2, kAvx512 };
constexpr std::array<KernelForm<SizeCountForm>, 4> kernel_forms(SizeCountForm) {
  return {{{SizeCountForm::kPortable, "Portable", InstructionSet::kNone},
           {SizeCountForm::kSse2, "Sse2", InstructionSet::kSse2},
           {SizeCountForm::kAvx2, "Avx2", InstructionSet::kAvx2},
           {SizeCountForm::kAvx512, "Avx512", InstructionSet::kAvx512Icl}}};
}

// The size counts of r[0..n-1], n below 2^19.
SizeCounts count_sizes(const int16_t* residuals, size_t n, SizeCountForm form);
SizeCounts count_sizes(const int16_t* residuals, size_t n);
SizeCounts count_sizes_reference(const int16_t* residuals, size_t n);

}  // namespace tarnel

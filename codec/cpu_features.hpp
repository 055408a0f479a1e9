#pragma once
// Which optional x86-64 instruction sets the processor offers (and, for the
// wider registers, the system enables), for the kernels that come in a form
// for them. The C library reads the processor's features once at start; on
// glibc they are asked from it, so that no program pays for a second
// survey of its own (in a virtual machine every feature query traps to the
// host, and the compiler's own survey asks some twenty of them before main).

// (clang takes the header for C only: it names _Bool.)
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define TARNEL_CPU_FEATURES_FROM_LIBC 1
#else
#define TARNEL_CPU_FEATURES_FROM_LIBC 0
#endif

// The x86-64 forms of the kernels are built where the compiler takes an
// instruction set per function (GCC and clang for x86-64, whose baseline is
// SSE2); each such function is marked with the set it is compiled for.
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define TARNEL_X86_FORMS 1
#define TARNEL_BMI2_FORM __attribute__((target("bmi,bmi2")))
#define TARNEL_AVX2_FORM __attribute__((target("avx2")))
#define TARNEL_AVX512_FORM __attribute__((target("avx512f,avx512bw")))
// AVX-512 with VNNI, BITALG and GFNI (Ice Lake on).
#define TARNEL_AVX512_ICL_FORM \
  __attribute__((target("avx512f,avx512bw,avx512vnni,avx512bitalg,gfni,popcnt")))
#else
#define TARNEL_X86_FORMS 0
#endif

#include <cstdint>

namespace tarnel {

// BMI1 and BMI2 (the shift and bit-field instructions of the wide decoder).
inline bool cpu_has_bmi2() {
#if TARNEL_CPU_FEATURES_FROM_LIBC
  return CPU_FEATURE_ACTIVE(BMI1) && CPU_FEATURE_ACTIVE(BMI2);
#elif defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
  return false;
#endif
}

// AVX2, with the system saving the 256-bit registers.
inline bool cpu_has_avx2() {
#if TARNEL_CPU_FEATURES_FROM_LIBC
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// AVX-512 F and BW, with the system saving the 512-bit registers.
inline bool cpu_has_avx512() {
#if TARNEL_CPU_FEATURES_FROM_LIBC
  return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW);
#elif defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
#else
  return false;
#endif
}

// AVX-512 F and BW with VNNI, BITALG and GFNI (the order search's kernels).
inline bool cpu_has_avx512_vnni_bitalg_gfni() {
#if TARNEL_CPU_FEATURES_FROM_LIBC
  return cpu_has_avx512() && CPU_FEATURE_ACTIVE(AVX512_VNNI) && CPU_FEATURE_ACTIVE(AVX512_BITALG) &&
         CPU_FEATURE_ACTIVE(GFNI);
#elif defined(__x86_64__) && defined(__GNUC__)
  return cpu_has_avx512() && __builtin_cpu_supports("avx512vnni") &&
         __builtin_cpu_supports("avx512bitalg") && __builtin_cpu_supports("gfni");
#else
  return false;
#endif
}

// The instruction sets a kernel's form may need (kernel_forms.hpp).
enum class InstructionSet : uint8_t {
  kNone,       // plain C++
  kSse2,       // the x86-64 baseline
  kBmi2,       // BMI1 and BMI2
  kAvx2,       //
  kAvx512,     // F and BW
  kAvx512Icl,  // F, BW, VNNI, BITALG and GFNI, with AVX2 (Ice Lake on)
};

// Whether this build has the forms for the set and the processor offers it.
inline bool instruction_set_available(InstructionSet set) {
  constexpr bool built = TARNEL_X86_FORMS;
  switch (set) {
    case InstructionSet::kNone:
      return true;
    case InstructionSet::kSse2:
      return built;
    case InstructionSet::kBmi2:
      return built && cpu_has_bmi2();
    case InstructionSet::kAvx2:
      return built && cpu_has_avx2();
    case InstructionSet::kAvx512:
      return built && cpu_has_avx512();
    case InstructionSet::kAvx512Icl:
      return built && cpu_has_avx2() && cpu_has_avx512_vnni_bitalg_gfni();
  }
  return false;
}

}  // namespace tarnel

#include "codec/wide_frame.hpp"

#include <array>
#include <utility>

#include "codec/codes/magnitude16_reader.hpp"
#include "codec/cpu_features.hpp"
#include "codec/filters.hpp"
#include "codec/frame_record.hpp"
#include "codec/kernel_forms.hpp"
#include "codec/wide_synthesis.hpp"

namespace tarnel {
namespace {

// True when the codes lay within the payload.
template <unsigned M>
[[gnu::always_inline]] inline bool restore_samples(WideCodeReader codes,
                                                   const int16_t* coefficients, size_t n,
                                                   int16_t* frame) {
  if constexpr (M == 0) {
    for (size_t i = 0; i < n; ++i) frame[i] = read_wide_code(codes);
  } else {
    WideSynthesis<M> filter;
    start_wide_synthesis(filter, coefficients, frame);
    for (size_t i = 0; i < n; ++i) frame[i] = restore_wide_sample(filter, read_wide_code(codes));
  }
  return !wide_codes_overran(codes);
}

// The reader comes in as a value, made by the caller: its table pointers are
// then plain registers in the loop, not addresses to recompute.
using RestoreSamples = bool (*)(WideCodeReader, const int16_t*, size_t, int16_t*);

// Each form restores at a fixed order M, so that the coefficients stay in
// registers.
struct PortableRestore {
  template <unsigned M>
  static bool run(WideCodeReader codes, const int16_t* coefficients, size_t n, int16_t* frame) {
    return restore_samples<M>(codes, coefficients, n, frame);
  }
};

#if TARNEL_X86_FORMS
struct Bmi2Restore {
  template <unsigned M>
  TARNEL_BMI2_FORM static bool run(WideCodeReader codes, const int16_t* coefficients, size_t n,
                                   int16_t* frame) {
    return restore_samples<M>(codes, coefficients, n, frame);
  }
};
#endif

// A form's kernels for orders 0 to 30.
template <class Form, unsigned... Orders>
constexpr std::array<RestoreSamples, sizeof...(Orders)> order_table(
    std::integer_sequence<unsigned, Orders...>) {
  return {&Form::template run<Orders>...};
}
template <class Form>
constexpr auto kOrderKernels =
    order_table<Form>(std::make_integer_sequence<unsigned, kMaxOrder + 1>());

}  // namespace

ErrorCode restore_wide_frame(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                             const int16_t* coefficients, unsigned order, int16_t* frame,
                             WideCodeForm form) {
  if (order > kMaxOrder) {  // never from a frame record; the plain way for any other caller
    const ErrorCode status = decode_wide_variant(method, payload, size, n, frame, form);
    synthesize(coefficients, frame - order, n, order);
    return status;
  }
  const WideCodeReader codes = start_wide_codes(method, payload, size);
  RestoreSamples restore = kOrderKernels<PortableRestore>[order];
#if TARNEL_X86_FORMS
  if (form == WideCodeForm::kBmi2) restore = kOrderKernels<Bmi2Restore>[order];
#endif
  return restore(codes, coefficients, n, frame) ? kOk : kCorruptFrame;
}

ErrorCode restore_wide_frame(uint8_t method, const uint8_t* payload, size_t size, size_t n,
                             const int16_t* coefficients, unsigned order, int16_t* frame) {
  return restore_wide_frame(method, payload, size, n, coefficients, order, frame,
                            selected_form<WideCodeForm>());
}

}  // namespace tarnel

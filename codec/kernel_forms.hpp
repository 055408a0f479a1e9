#pragma once
// How a kernel family chooses among its forms. A family names its forms in
// one enum, the portable form (plain C++, any processor) first and the
// others in the order of preference, and declares beside it, found by
// argument-dependent lookup:
//
//   constexpr std::array<Form, N> all_forms(Form);  // every form, in order
//   const char* form_name(Form);                     // "Portable", "Sse2", ...
//   bool form_supported(Form);  // built in, and the processor has it
//
// Its entry points take the form; the overload without one runs
// selected_form<Form>(): the last supported form of the list, unless a test
// or a benchmark steers the family to another with a FormSteering. The
// plain reference every form is tested against stands beside the forms, as
// `<operation>_reference`.

#include <atomic>

namespace tarnel {

template <class Form>
Form best_form() {
  constexpr auto forms = all_forms(Form{});
  Form best = forms[0];
  for (Form form : forms) {
    if (form_supported(form)) best = form;
  }
  return best;
}

template <class Form>
std::atomic<Form>& form_selection() {
  static std::atomic<Form> selection{best_form<Form>()};
  return selection;
}

template <class Form>
Form selected_form() {
  return form_selection<Form>().load(std::memory_order_relaxed);
}

// Runs every kernel of the family in `form` while it lives (the form must be
// supported), then the form selected before.
template <class Form>
class FormSteering {
 public:
  explicit FormSteering(Form form) : previous_(form_selection<Form>().exchange(form)) {}
  ~FormSteering() { form_selection<Form>().store(previous_); }
  FormSteering(const FormSteering&) = delete;
  FormSteering& operator=(const FormSteering&) = delete;

 private:
  Form previous_;
};

}  // namespace tarnel

#pragma once
// How a kernel family chooses among its forms. A family names its forms in
// one enum, and lists them, the portable form (plain C++, any processor)
// first and the others in the order of preference, each with its name and
// the instruction set it needs, in a function found by argument-dependent
// lookup:
//
//   constexpr std::array<KernelForm<Form>, N> kernel_forms(Form);
//
// Its entry points take the form; the overload without one runs
// selected_form<Form>(): the last form of the list the processor has, unless
// a test or a benchmark steers the family to another with a FormSteering.
// The plain reference every form is tested against stands beside the forms,
// as `<operation>_reference`.

#include <atomic>
#include <cstddef>
#include <vector>

#include "codec/cpu_features.hpp"

namespace tarnel {

template <class Form>
struct KernelForm {
  Form form;
  const char* name;  // "Portable", "Sse2", ...: how tests name the form
  InstructionSet needs;
};

template <class Form>
concept KernelFormEnum = requires(Form form) {
  kernel_forms(form);
};

// Every form of the family, in order.
template <KernelFormEnum Form>
std::vector<Form> all_forms() {
  std::vector<Form> forms;
  for (const KernelForm<Form>& k : kernel_forms(Form{})) forms.push_back(k.form);
  return forms;
}

template <KernelFormEnum Form>
const char* form_name(Form form) {
  for (const KernelForm<Form>& k : kernel_forms(form)) {
    if (k.form == form) return k.name;
  }
  return "Unknown";
}

// Whether this build has the form and the processor its instruction set.
template <KernelFormEnum Form>
bool form_supported(Form form) {
  for (const KernelForm<Form>& k : kernel_forms(form)) {
    if (k.form == form) return instruction_set_available(k.needs);
  }
  return false;
}

template <KernelFormEnum Form>
Form best_form() {
  Form best = kernel_forms(Form{})[0].form;
  for (const KernelForm<Form>& k : kernel_forms(Form{})) {
    if (instruction_set_available(k.needs)) best = k.form;
  }
  return best;
}

template <KernelFormEnum Form>
std::atomic<Form>& form_selection() {
  static std::atomic<Form> selection{best_form<Form>()};
  return selection;
}

template <KernelFormEnum Form>
Form selected_form() {
  return form_selection<Form>().load(std::memory_order_relaxed);
}

// Runs every kernel of the family in `form` while it lives (the form must be
// supported), then the form selected before.
template <KernelFormEnum Form>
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

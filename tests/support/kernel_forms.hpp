#pragma once
// Table tests over the forms of a kernel family (codec/kernel_forms.hpp):
// one case per form, named by it, and skipped by name where this processor
// or build lacks it.
//
//   using SizeCountForms = test::KernelForms<SizeCountForm>;
//   TEST_P(SizeCountForms, MatchTheReference) { ... GetParam() ... }
//   TARNEL_EVERY_FORM(SizeCountForms, SizeCountForm);

#include <gtest/gtest.h>

#include <string>

#include "codec/kernel_forms.hpp"

namespace tarnel::test {

template <class Form>
class KernelForms : public testing::TestWithParam<Form> {
 protected:
  void SetUp() override {
    const Form form = this->GetParam();
    if (!form_supported(form)) GTEST_SKIP() << form_name(form) << " is not on this processor";
  }
};

template <class Form>
std::string form_case_name(const testing::TestParamInfo<Form>& info) {
  return form_name(info.param);
}

}  // namespace tarnel::test

#define TARNEL_EVERY_FORM(Suite, Form)                                                   \
  INSTANTIATE_TEST_SUITE_P(Forms, Suite, testing::ValuesIn(::tarnel::all_forms<Form>()), \
                           ::tarnel::test::form_case_name<Form>)

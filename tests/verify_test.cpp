// The comparing sink behind option D's verification: every byte given must
// match the file, to its end; a length field written first and patched later
// may differ until the patch mends it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "front/verify.hpp"
#include "support/run_program.hpp"

namespace tarnel {
namespace {

using test::TempDir;
using test::write_file;

struct Step {
  enum Kind { kWrite, kPatch } kind;
  uint64_t offset;  // patches only
  std::string bytes;
};

struct Case {
  const char* label;
  std::string file;
  std::vector<Step> steps;
  bool matched;
};

std::string pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = char(i * 7 + i / 251);
  return bytes;
}

TEST(ComparingSink, MatchesOnlyTheWholeFile) {
  const std::string file = pattern(200000);  // more than one scratch buffer
  std::string changed = file;
  changed[4] ^= 1;
  changed[150000] ^= 0x40;
  std::string many = file;
  for (size_t i = 0; i < 40; ++i) many[100 + 3 * i] ^= 1;
  const Case cases[] = {
      {"the same bytes", file, {{Step::kWrite, 0, file}}, true},
      {"in pieces",
       file,
       {{Step::kWrite, 0, file.substr(0, 9)}, {Step::kWrite, 0, file.substr(9)}},
       true},
      {"nothing of nothing", "", {}, true},
      {"file longer", file + "x", {{Step::kWrite, 0, file}}, false},
      {"file shorter", file.substr(1), {{Step::kWrite, 0, file}}, false},
      {"a byte differs", file, {{Step::kWrite, 0, changed}}, false},
      {"patched back",
       file,
       {{Step::kWrite, 0, changed},
        {Step::kPatch, 4, file.substr(4, 4)},
        {Step::kPatch, 149999, file.substr(149999, 2)}},
       true},
      {"patched wrong", file, {{Step::kWrite, 0, changed}, {Step::kPatch, 4, "abcd"}}, false},
      {"one of two patched",
       file,
       {{Step::kWrite, 0, changed}, {Step::kPatch, 4, file.substr(4, 4)}},
       false},
      {"patch beyond the end",
       file,
       {{Step::kWrite, 0, file}, {Step::kPatch, 199999, "xx"}},
       false},
      {"too many differences to remember", file, {{Step::kWrite, 0, many}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    ASSERT_TRUE(write_file(dir.file("f"), c.file));
    ComparingSink sink;
    ASSERT_EQ(sink.open(dir.file("f")), kOk);
    for (const Step& step : c.steps) {
      const auto* bytes = reinterpret_cast<const uint8_t*>(step.bytes.data());
      // A difference stops the sink with an error; the outcome is asked below.
      if (step.kind == Step::kWrite) {
        (void)sink.write(bytes, step.bytes.size());
      } else {
        (void)sink.patch(step.offset, bytes, step.bytes.size());
      }
    }
    EXPECT_EQ(sink.matched_to_end(), c.matched);
  }
}

}  // namespace
}  // namespace tarnel

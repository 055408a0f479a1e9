// The manual pages in man/: every option a program accepts has an entry of
// its own in the page's OPTIONS section, both in the page source and as groff
// renders it (without a single warning), and `cmake --install` puts both
// programs and both pages where a prefix expects them. The option letters come
// from the usage text the built programs print, so an option added to a
// program without its manual entry fails here.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using test::find_on_path;
using test::read_file;
using test::run_program;
using test::RunResult;
using test::TempDir;

const fs::path kSourceDir = fs::path(__FILE__).parent_path().parent_path();
const fs::path kManDir = kSourceDir / "man";
const fs::path kBuildDir = fs::path(test::kTarnelBin).parent_path();

// Options every program takes besides those of its usage text: the help
// spellings, the version, the end of options and "-" for a standard stream.
const std::vector<std::string> kHostOptions = {"-h", "-?", "--help", "--version", "--", "-"};

struct Page {
  std::string name;                     // program and page name
  std::string binary;                   // the built program
  std::set<std::string> least_options;  // usage options it has always had
};

std::ostream& operator<<(std::ostream& out, const Page& page) {
  return out << page.name;
}

const Page kPages[] = {
    {"tarnel", test::kTarnelBin, {"-Q", "-D", "-F", "-O", "-S", "-16", "-X"}},
    {"tarnelx", test::kTarnelxBin, {"-Q", "-D", "-T"}},
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The options of a usage text: the first word of the "Options:" line and of
// each line indented to its column ("Fnum" is -F, "S[n]" is -S, "16" is -16).
std::set<std::string> usage_options(const std::string& usage) {
  constexpr std::string_view kLead = "Options:";
  constexpr size_t kColumn = 9;
  std::set<std::string> options;
  bool in_options = false;
  for (std::string line : lines_of(usage)) {
    if (line.starts_with(kLead)) {
      in_options = true;
      line = std::string(kColumn, ' ') + line.substr(kLead.size());
      line.erase(kColumn, line.find_first_not_of(' ', kColumn) - kColumn);
    }
    if (!in_options || line.size() <= kColumn) continue;
    if (line.find_first_not_of(' ') != kColumn) continue;
    std::string option = "-";
    for (size_t i = kColumn; i < line.size(); ++i) {
      const char c = line[i];
      if (!(std::isupper(static_cast<unsigned char>(c)) ||
            std::isdigit(static_cast<unsigned char>(c)))) {
        break;
      }
      option += c;
    }
    if (option.size() > 1) options.insert(option);
  }
  return options;
}

// The lines between ".SH OPTIONS" and the next section heading.
std::vector<std::string> options_section(const std::string& source) {
  std::vector<std::string> section;
  bool inside = false;
  for (const std::string& line : lines_of(source)) {
    if (line.starts_with(".SH")) {
      inside = line == ".SH OPTIONS";
      continue;
    }
    if (inside) section.push_back(line);
  }
  return section;
}

// The words of the tag lines (the line after each ".TP") of the OPTIONS
// section, with the font macro, quoted separators and escapes taken off:
// ".BR \-h ", " \-?" gives "-h" and "-?".
std::set<std::string> documented_in_source(const std::string& source) {
  std::set<std::string> words;
  const std::vector<std::string> section = options_section(source);
  for (size_t i = 0; i + 1 < section.size(); ++i) {
    if (section[i] != ".TP") continue;
    std::istringstream tag(section[i + 1]);
    std::string word;
    tag >> word;  // the font macro
    while (tag >> word) {
      if (word == "\"," || word == "\"") continue;
      std::string plain;
      for (size_t at = 0; at < word.size(); ++at) {
        if (word[at] == '\\' && at + 1 < word.size() && word[at + 1] == '-') {
          plain += '-';
          ++at;
        } else {
          plain += word[at];
        }
      }
      words.insert(plain);
    }
  }
  return words;
}

// Rendered text without the overstrikes of bold and underlined characters,
// and with typographic minus and hyphen signs as '-'.
std::string plain_rendering(const std::string& text) {
  std::string plain;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] == '\b') {
      if (!plain.empty()) plain.pop_back();
      continue;
    }
    plain += text[at];
  }
  // Built anew rather than replaced in place: GCC 12 at -O3 sees a false
  // overlap (-Wrestrict) in std::string::replace here.
  std::string dashed;
  for (size_t at = 0; at < plain.size();) {
    const std::string_view rest = std::string_view(plain).substr(at);
    if (rest.starts_with("\u2212") || rest.starts_with("\u2010")) {
      dashed += '-';
      at += std::string_view("\u2212").size();
    } else {
      dashed += plain[at++];
    }
  }
  return dashed;
}

// The tags of the rendered OPTIONS section: each entry starts at the
// paragraph indent with the option, and several spellings are joined by ", ".
// An option that takes a number shows its placeholder: "-Fn" documents -F.
std::set<std::string> documented_in_rendering(const std::string& rendered) {
  constexpr std::string_view kIndent = "       ";
  std::set<std::string> words;
  bool inside = false;
  for (const std::string& line : lines_of(rendered)) {
    if (!line.empty() && line[0] != ' ') {
      inside = line == "OPTIONS";
      continue;
    }
    if (!inside || !line.starts_with(kIndent) || line.size() <= kIndent.size()) continue;
    if (line[kIndent.size()] != '-') continue;
    std::string tag = line.substr(kIndent.size());
    tag = tag.substr(0, tag.find("  "));  // the text after a short tag
    std::istringstream in(tag);
    for (std::string word; in >> word;) {
      if (word.ends_with(',')) word.pop_back();
      const bool placeholder = word.size() == 3 && word[0] == '-' &&
                               std::isupper(static_cast<unsigned char>(word[1])) && word[2] == 'n';
      if (placeholder) word.pop_back();
      words.insert(word);
    }
  }
  return words;
}

// What the page must document: the options of the program's usage text and
// the host options.
std::set<std::string> accepted_options(const Page& page) {
  const RunResult run = run_program(page.binary, {});
  EXPECT_EQ(run.exit_code, 0) << run.errors;
  std::set<std::string> options = usage_options(run.output);
  for (const std::string& option : page.least_options) {
    EXPECT_TRUE(options.contains(option)) << option << " not found in the usage text:\n"
                                          << run.output;
  }
  options.insert(kHostOptions.begin(), kHostOptions.end());
  return options;
}

std::string page_source(const Page& page) {
  const std::optional<std::string> source = read_file((kManDir / (page.name + ".1")).string());
  EXPECT_TRUE(source.has_value()) << "no page " << kManDir / (page.name + ".1");
  return source.value_or("");
}

class ManualPage : public testing::TestWithParam<Page> {};

TEST_P(ManualPage, SourceHasAnEntryForEveryOption) {
  const std::set<std::string> documented = documented_in_source(page_source(GetParam()));
  for (const std::string& option : accepted_options(GetParam())) {
    EXPECT_TRUE(documented.contains(option)) << option << " has no entry in OPTIONS";
  }
}

TEST_P(ManualPage, SourceHasTheSectionsOfAManualPage) {
  const std::string source = page_source(GetParam());
  for (const std::string section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "EXAMPLES",
                                    "EXIT STATUS", "FILES", "SEE ALSO"}) {
    EXPECT_NE(source.find("\n.SH " + section + "\n"), std::string::npos) << section;
  }
  std::string title = GetParam().name;
  for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(source.starts_with(".TH " + title + " 1 ")) << "the title line names the page";
}

TEST_P(ManualPage, GroffRendersItWithoutWarningsAndEveryOptionAsAnEntry) {
  const std::optional<std::string> groff = find_on_path("groff");
  if (!groff) GTEST_SKIP() << "groff is not installed (Debian package groff-base)";
  const fs::path page = kManDir / (GetParam().name + ".1");
  const RunResult run = run_program(*groff, {"-man", "-Tutf8", "-ww", page.string()});
  ASSERT_EQ(run.exit_code, 0) << run.errors;
  EXPECT_EQ(run.errors, "");
  const std::set<std::string> documented = documented_in_rendering(plain_rendering(run.output));
  for (const std::string& option : accepted_options(GetParam())) {
    EXPECT_TRUE(documented.contains(option)) << option << " is not an entry of the rendered page";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPage, testing::ValuesIn(kPages),
                         [](const testing::TestParamInfo<Page>& info) { return info.param.name; });

TEST(UsageOptions, AreTakenFromTheOptionColumn) {
  const std::string usage =
      "    Usage: prog { -<option> } <input file>\n"
      "    .WV for WAVE file.\n"
      "Options: Q     for \"quiet\".\n"
      "         Fnum  frame size.\n"
      "               \"-O0\" causes each frame to be evaluated.\n"
      "         S[n]  stereo, or n tracks.\n"
      "         16    16-bit.";
  EXPECT_EQ(usage_options(usage), (std::set<std::string>{"-Q", "-F", "-S", "-16"}));
}

TEST(Install, PutsBothProgramsAndBothPagesUnderThePrefix) {
  const std::optional<std::string> cmake = find_on_path("cmake");
  if (!cmake) GTEST_SKIP() << "cmake is not on the PATH";
  const TempDir prefix;
  const RunResult run =
      run_program(*cmake, {"--install", kBuildDir.string(), "--prefix", prefix.path()});
  ASSERT_EQ(run.exit_code, 0) << run.output << run.errors;
  for (const Page& page : kPages) {
    const fs::path program = fs::path(prefix.path()) / "bin" / page.name;
    struct stat info {};
    ASSERT_EQ(stat(program.c_str(), &info), 0) << program;
    EXPECT_NE(info.st_mode & S_IXUSR, 0u) << program;
    EXPECT_EQ(read_file(program), read_file(page.binary)) << program;
    const fs::path manual = fs::path(prefix.path()) / "share/man/man1" / (page.name + ".1");
    const std::optional<std::string> installed = read_file(manual);
    ASSERT_TRUE(installed.has_value()) << manual;
    EXPECT_EQ(*installed, page_source(page)) << manual;
  }
}

}  // namespace
}  // namespace tarnel

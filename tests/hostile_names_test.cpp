// Bytes and characters that would steer a terminal or turn a line around, in
// file names and in text read from a file: the console shows each C0 and C1
// control and each bidirectional control as "?" (the table, the messages,
// the overwrite prompt), on a UTF-8 locale and on any other; and an
// extension stored in a compressed raw file cannot put a separator or a
// control byte into the restored name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "codec/endian.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/messages.hpp"
#include "front/table.hpp"
#include "support/captured_stdout.hpp"
#include "support/program_test.hpp"
#include "support/pty.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Every byte on its own, and what the console shows for it: on a locale that
// is not UTF-8 the C0 and C1 controls and DEL become "?"; on a UTF-8 locale
// also a byte 0x80 to 0x9F that is part of no character, and 0xC0 and 0xC1
// (the leads of overlong forms of ASCII). Every other byte stays.
TEST(WithoutControlBytes, EveryByteAlone) {
  for (int value = 0; value < 256; ++value) {
    const std::string byte(1, static_cast<char>(value));
    const bool c0 = value < 0x20 || value == 0x7F;
    const bool c1 = value >= 0x80 && value <= 0x9F;
    const bool overlong_lead = value == 0xC0 || value == 0xC1;
    SCOPED_TRACE(value);
    EXPECT_EQ(without_control_bytes(byte, false), c0 || c1 ? "?" : byte);
    EXPECT_EQ(without_control_bytes(byte, true), c0 || c1 || overlong_lead ? "?" : byte);
  }
  EXPECT_EQ(without_control_bytes("", true), "");
  EXPECT_EQ(without_control_bytes("", false), "");
}

// A name with each kind of control, and its neighbours that stay: what it
// shows as and how many columns that takes, on a UTF-8 locale and on any
// other ("C": one column per byte).
struct HostileName {
  const char* label;
  std::string name;
  std::string utf8_shown;
  size_t utf8_width;
  std::string plain_shown;
};

const HostileName kHostileNames[] = {
    {"escape sequence", "a\x1b[2Jb", "a?[2Jb", 6, "a?[2Jb"},
    {"line end, tab, DEL", "\n\t\x7f", "???", 3, "???"},
    {"C1 byte alone (CSI)",
     "a\x9b"
     "2J",
     "a?2J", 4, "a?2J"},
    {"C1 bytes alone, first and last", "\x80x\x9f", "?x?", 3, "?x?"},
    {"C1 in UTF-8 (CSI)",
     "a\xC2\x9B"
     "2J",
     "a?2J", 4, "a?2J"},
    {"C1 in UTF-8, first and last", "\xC2\x80\xC2\x9F", "??", 2, "??"},
    {"bidi embeddings and overrides",
     "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x80\xAE", "?????", 5, "?????"},
    {"bidi isolates", "\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9", "????", 4, "????"},
    {"override turning the extension", "evil\xE2\x80\xAEvaw.exe", "evil?vaw.exe", 12,
     "evil?vaw.exe"},
    {"no-break space and accents", "\xC2\xA0\xC3\xA9t\xC3\xA9", "\xC2\xA0\xC3\xA9t\xC3\xA9", 4,
     "\xC2\xA0\xC3\xA9t\xC3\xA9"},
    // U+2029, U+202F, U+2065, U+206A: their UTF-8 forms hold bytes 0x80 and
    // 0x81, which a locale that is not UTF-8 takes for C1 controls.
    {"neighbours of the bidi controls", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
     "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA", 4, "\xE2?\xA9\xE2?\xAF\xE2?\xA5\xE2?\xAA"},
    {"euro sign", "\xE2\x82\xAC", "\xE2\x82\xAC", 1, "\xE2?\xAC"},
    {"four-byte character", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5", 1, "\xF0??\xB5"},
    // Bytes that form no UTF-8 character stay, each run one column (one
    // replacement sign on the terminal), unless they could be read as a
    // control.
    {"Latin-1 name", "caf\xE9", "caf\xE9", 4, "caf\xE9"},
    {"bidi control cut short", "\xE2\x80x", "\xE2?x", 3, "\xE2?x"},
    {"overlong ESC", "\xC0\x9B", "??", 2, "\xC0?"},
    {"overlong DEL", "\xC1\xBF", "?\xBF", 2, "\xC1\xBF"},
    {"overlong CSI in three bytes", "\xE0\x82\x9B", "\xE0??", 3, "\xE0??"},
    {"surrogate", "\xED\xA0\x80", "\xED\xA0?", 3, "\xED\xA0?"},
    {"continuation bytes above the C1 range", "\xA0\xBF", "\xA0\xBF", 2, "\xA0\xBF"},
};

TEST(WithoutControlBytes, HostileNames) {
  for (const HostileName& c : kHostileNames) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(without_control_bytes(c.name, true), c.utf8_shown);
    EXPECT_EQ(shown_width(c.utf8_shown, true), c.utf8_width);
    EXPECT_EQ(without_control_bytes(c.name, false), c.plain_shown);
    EXPECT_EQ(shown_width(c.plain_shown, false), c.plain_shown.size());
    // What is shown has nothing left to replace.
    EXPECT_EQ(without_control_bytes(c.utf8_shown, true), c.utf8_shown);
    EXPECT_EQ(without_control_bytes(c.plain_shown, false), c.plain_shown);
  }
}

// Without a locale given, the one LC_CTYPE names now decides.
TEST(WithoutControlBytes, FollowsTheLocale) {
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  EXPECT_EQ(without_control_bytes("\xE2\x82\xAC\x9B"), "\xE2\x82\xAC?");
  ASSERT_NE(std::setlocale(LC_CTYPE, "C"), nullptr);
  EXPECT_EQ(without_control_bytes("\xE2\x82\xAC\x9B"), "\xE2?\xAC?");
  std::setlocale(LC_CTYPE, saved.c_str());
}

// The name cell of a file's line, through the console on both locales: the
// name as shown, right-aligned by the columns it takes.
TEST(ConsoleText, TableOfHostileNames) {
  test::TempDir dir;
  ASSERT_TRUE(write_file(dir.file("in"), "0123456789"));
  struct Locale {
    const char* name;
    bool utf8;
    std::string rule;
  };
  const Locale locales[] = {{"C", false, "|"}, {"C.UTF-8", true, "\xE2\x94\x82"}};
  for (const Locale& locale : locales) {
    for (const HostileName& c : kHostileNames) {
      SCOPED_TRACE(testing::Message() << locale.name << ": " << c.label);
      const std::string& shown = locale.utf8 ? c.utf8_shown : c.plain_shown;
      const size_t width = locale.utf8 ? c.utf8_width : c.plain_shown.size();
      ASSERT_LE(width, 12u);
      size_t host_width = 0;
      const std::string out = captured_stdout(locale.name, [&] {
        Console console;
        InputFile input;
        ASSERT_EQ(input.open(dir.file("in")), kOk);
        OutputFile output;
        output.open_nowhere();
        RunState state;
        state.file.found_name = c.name;
        TableLine line(console, state, input, output);
        line.describe(8, 1, 8000);
        console.say("\n");
        console.say_host(c.name);
        console.report_host(c.name);
        console.always_host(c.name);
        host_width = console.host_width(c.name);
      });
      EXPECT_EQ(host_width, width);
      const std::string cell = locale.rule + std::string(13 - width, ' ') + shown + " " +
                               locale.rule + "  8-bit " + locale.rule;
      EXPECT_EQ(out.substr(0, cell.size()), cell);
      EXPECT_EQ(out.substr(out.find('\n')), "\n" + shown + shown + shown + "\n");
    }
  }
}

TEST(ConsoleText, HostTextShowsControlBytesAsQuestionMarks) {
  const std::string out = captured_stdout("C", [] {
    Console console;
    console.say_host("a\x1b[2Jb\nc\x7f");
    console.always_host("\r\x07");
    console.say("\n");  // the program's own text keeps its line breaks
  });
  EXPECT_EQ(out, "a?[2Jb?c???\n");
}

TEST(ConsoleText, MessagePiecesShowControlBytesAsQuestionMarks) {
  const std::string out = captured_stdout("C", [] {
    Console console;
    write_message(console, {" unknown chunk type \"\x1b[2J", "", "\" in data list."});
    write_message(console, {"File \"", "x\ny\x1b", "\" not found."});
  });
  EXPECT_EQ(out,
            " unknown chunk type \"?[2J\" in data list.\n"
            "File \"x?y?\" not found.\n");
}

// --- Through the programs ---

std::string sine(size_t bytes) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    data[i] = static_cast<char>(128 + std::lround(90 * std::sin(0.05 * static_cast<double>(i))));
  }
  return data;
}

std::string right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

class HostileNames : public test::ProgramTest {};

// Two names that would clear the screen and set the window title, and a
// pattern typed with an escape byte: none of it reaches the terminal raw.
TEST_F(HostileNames, TableShowsControlBytesAsQuestionMarks) {
  const std::string clearing = "a\x1b[2Jb\nc.raw";
  const std::string titling = "a\x1b]0;t\x07.raw";
  ASSERT_TRUE(write_file(path(clearing), sine(1000)));
  ASSERT_TRUE(write_file(path(titling), sine(700)));
  const RunResult r = run(kTarnelBin, {"a\x1b*.raw"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_NE(r.output.find("| " + right("a?[2Jb?c.raw", 12) + " |"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("| " + right("a?]0;t?.raw", 12) + " |"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("|" + right("a?*.raw", 13) + " |"), std::string::npos)
      << r.output;  // the totals line
  EXPECT_EQ(r.output.find_first_of("\x1b\x07\r"), std::string::npos) << r.output;
  // The files themselves keep their names (the extension in the input's case).
  EXPECT_TRUE(file_exists(path("a\x1b[2Jb\nc.trl")));
  EXPECT_TRUE(file_exists(path("a\x1b]0;t\x07.trl")));
}

// The output of a run holds no control but its line breaks: shown again, it
// stays as it is.
bool only_line_breaks_control(std::string text, bool utf8) {
  std::erase(text, '\n');
  return without_control_bytes(text, utf8) == text;
}

// Names with C1 controls (alone and in UTF-8) and bidirectional controls, and
// one with accents, compressed by a wildcard on a locale that is not UTF-8
// and on a UTF-8 one: each control shows as one "?", and the name column
// counts what is shown (accented letters are one column each on UTF-8).
TEST_F(HostileNames, TableShowsC1AndBidiControlsAsQuestionMarks) {
  struct Name {
    std::string name;
    std::string utf8_shown;
    std::string plain_shown;
  };
  const Name names[] = {
      {"b\xC2\x9B"
       "2J.raw",
       "b?2J.raw", "b?2J.raw"},
      {"c\xE2\x80\xAEvaw.raw", "c?vaw.raw", "c?vaw.raw"},
      {"d\x9B"
       "2J.raw",
       "d?2J.raw", "d?2J.raw"},
      {"e\xE2\x81\xA6x\xE2\x81\xA9.raw", "e?x?.raw", "e?x?.raw"},
      {"\xC3\xA9t\xC3\xA9.raw", "\xC3\xA9t\xC3\xA9.raw", "\xC3\xA9t\xC3\xA9.raw"},
  };
  size_t bytes = 600;
  for (const Name& n : names) ASSERT_TRUE(write_file(path(n.name), sine(bytes += 100)));
  struct Locale {
    const char* name;
    bool utf8;
    std::string rule;
  };
  const Locale locales[] = {{"C", false, "|"}, {"C.UTF-8", true, "\xE2\x94\x82"}};
  for (const Locale& locale : locales) {
    SCOPED_TRACE(locale.name);
    RunOptions options;
    options.working_directory = dir_.path();
    options.environment = {std::string("LC_ALL=") + locale.name};
    const RunResult done = run_program(kTarnelBin, {"*.raw"}, options);
    EXPECT_EQ(done.exit_code, 0) << done.errors;
    for (const Name& n : names) {
      const std::string& shown = locale.utf8 ? n.utf8_shown : n.plain_shown;
      const size_t width = locale.utf8 ? shown_width(shown, true) : shown.size();
      EXPECT_NE(
          done.output.find(locale.rule + std::string(13 - width, ' ') + shown + " " + locale.rule),
          std::string::npos)
          << shown << "\n"
          << done.output;
    }
    EXPECT_TRUE(only_line_breaks_control(done.output, locale.utf8)) << done.output;
    for (const Name& n : names) {
      const std::string compressed = n.name.substr(0, n.name.size() - 4) + ".trl";
      EXPECT_TRUE(file_exists(path(compressed))) << compressed;
      fs::remove(path(compressed));
    }
  }
}

// The message that names the output: an output in a directory that is not
// there. Quiet mode writes the line on standard error, after the input's
// name; the names of files not done and parameters that found nothing show
// their control bytes the same way.
TEST_F(HostileNames, MessageShowsTheNameWithQuestionMarks) {
  struct Case {
    const char* label;
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"escape and line end", "o\x1b[2Jq\n.raw", "o?[2Jq?.raw"},
      {"C1 alone and in UTF-8",
       "o\x9b"
       "2J\xC2\x9B.raw",
       "o?2J?.raw"},
      {"bidi override and isolate", "o\xE2\x80\xAEq\xE2\x81\xA8.raw", "o?q?.raw"},
  };
  ASSERT_TRUE(write_file(path("clip.raw"), sine(2000)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "clip.raw"}).exit_code, 0);
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << locale << ": " << c.label);
      RunOptions options;
      options.working_directory = dir_.path();
      options.environment = {std::string("LC_ALL=") + locale};
      const RunResult r =
          run_program(kTarnelxBin, {"-Q", "clip.trl", "missing/" + c.name}, options);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, "ERROR: clip.trl: File name \"" + c.shown + "\" is invalid.\n");
      EXPECT_TRUE(only_line_breaks_control(r.errors, std::string(locale) != "C")) << r.errors;
    }
  }

  ASSERT_TRUE(write_file(path("x\x1b[2J\r.bin"), std::string(40, 'x')));
  RunResult r = run(kTarnelxBin, {"-Q", "x\x1b[2J\r.bin"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: x?[2J?.bin: input file is not a Tarnel-compressed file.\n");
  r = run(kTarnelxBin, {"-Q", "\x1b]0;t\x07*.xyz"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: ?]0;t?*.xyz: No file(s) found.\n");
}

// A plain WAVE file, 8-bit mono, whose samples lie in a wave list behind a
// "slnt" chunk.
std::string wave_with_wave_list(const std::string& samples) {
  auto le32 = [](uint32_t v) {
    uint8_t b[4];
    store_le32(b, v);
    return std::string(reinterpret_cast<char*>(b), 4);
  };
  auto le16 = [](uint16_t v) {
    uint8_t b[2];
    store_le16(b, v);
    return std::string(reinterpret_cast<char*>(b), 2);
  };
  const std::string fmt =
      le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8);  // PCM, 8-bit mono
  const std::string list = "wavl" + ("slnt" + le32(4) + le32(100)) +
                           ("data" + le32(static_cast<uint32_t>(samples.size())) + samples);
  const std::string body = "WAVE" + ("fmt " + le32(16) + fmt) +
                           ("LIST" + le32(static_cast<uint32_t>(list.size())) + list);
  return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

// A chunk id read from the file is part of a message: its control bytes show
// as the name's do.
TEST_F(HostileNames, ChunkIdFromTheFileShowsQuestionMarks) {
  struct Case {
    const char* label;
    std::string id;
    std::string shown;
  };
  const Case cases[] = {
      {"clear screen", "\x1b[2J", "?[2J"},         {"line ends, tab, delete", "\n\r\t\x7f", "????"},
      {"NUL bytes", std::string(4, '\0'), "????"}, {"C1 byte (CSI)", "\x9B[2J", "?[2J"},
      {"C1 in UTF-8 (CSI)", "\xC2\x9B[2", "?[2"},  {"bidi override", "\xE2\x80\xAEx", "?x"},
  };
  ASSERT_TRUE(write_file(path("list.wav"), wave_with_wave_list(sine(3000))));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "list.wav"}).exit_code, 0);
  const std::string compressed = read_file(path("list.wv")).value_or("");
  const size_t at = compressed.find("slnt");
  ASSERT_NE(at, std::string::npos);
  for (const char* locale : {"C", "C.UTF-8"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << locale << ": " << c.label);
      std::string damaged = compressed;
      damaged.replace(at, 4, c.id);
      ASSERT_TRUE(write_file(path("bad.wv"), damaged));
      RunOptions options;
      options.working_directory = dir_.path();
      options.environment = {std::string("LC_ALL=") + locale};
      const RunResult r = run_program(kTarnelxBin, {"-Q", "bad.wv"}, options);
      EXPECT_EQ(r.exit_code, 3);
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, "ERROR: bad.wv:  unknown chunk type \"" + c.shown + "\" in data list.\n");
      EXPECT_TRUE(only_line_breaks_control(r.errors, std::string(locale) != "C")) << r.errors;
      EXPECT_FALSE(file_exists(path("bad.wav")));
    }
  }
}

// The overwrite prompt, on the terminal itself (a locale that is not UTF-8).
TEST_F(HostileNames, PromptShowsControlBytesAsQuestionMarks) {
  struct Case {
    const char* label;
    std::string root;
    std::string shown;
  };
  const Case cases[] = {
      {"escape and line end", "a\x1b[2Jb\nc", "a?[2Jb?c"},
      {"C1 alone and in UTF-8, bidi override", "p\xE2\x80\xAEq\x9B[2J\xC2\x9D", "p?q?[2J?"},
  };
  const std::string directory = fs::canonical(dir_.path()).string();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(write_file(path(c.root + ".raw"), sine(3000)));
    ASSERT_TRUE(write_file(path(c.root + ".trl"), "old contents"));
    TempDir logs;
    test::PtyProgram pty;
    ASSERT_TRUE(pty.start(kTarnelBin, {c.root + ".raw"}, dir_.path(), logs.file("stdout"), 200));
    ASSERT_TRUE(pty.wait_for("OK to overwrite " + directory + "/" + c.shown + ".trl? (Y/N) "))
        << pty.screen();
    pty.type("n");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
    EXPECT_EQ(pty.screen().find("\x1b[2J"), std::string::npos) << pty.screen();
    EXPECT_EQ(pty.screen().find_first_of("\x9B\x9D"), std::string::npos) << pty.screen();
    EXPECT_EQ(read_file(path(c.root + ".trl")), "old contents");
  }
}

// In a compressed raw header: the length byte, then up to three bytes.
constexpr size_t kStoredExtensionAt = 30;

// The extension a compressed raw file stores comes back in the restored
// name, but "/", "\" and control bytes become "_": the restored file stays in
// the output directory, and its name lists without steering a terminal.
TEST_F(HostileNames, StoredExtensionBytesUnfitForANameBecomeUnderscores) {
  struct Case {
    const char* label;
    std::string stored;  // length byte and three bytes
    std::string restored_name;
  };
  const Case cases[] = {
      {"separators and escape", std::string("\x03/\\\x1b", 4), "clip.___"},
      {"line end, tab, delete", std::string("\x03\n\t\x7f", 4), "clip.___"},
      {"NUL bytes", std::string("\x03\0\0\0", 4), "clip.___"},
      {"climbing out", std::string("\x03/..", 4), "clip._.."},
      {"two of three bytes", std::string("\x02/\\x", 4), "clip.__"},
      {"plain letters stay", std::string("\x03pcm", 4), "clip.pcm"},
      {"high bytes stay", std::string("\x03r\xE9w", 4), "clip.r\xE9w"},
  };
  const std::string sound = sine(5000);
  ASSERT_TRUE(write_file(path("clip.raw"), sound));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "clip.raw"}).exit_code, 0);
  fs::remove(path("clip.raw"));
  std::string compressed = read_file(path("clip.trl")).value_or("");
  ASSERT_GT(compressed.size(), kStoredExtensionAt + 4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    compressed.replace(kStoredExtensionAt, 4, c.stored);
    ASSERT_TRUE(write_file(path("clip.trl"), compressed));
    const RunResult r = run(kTarnelxBin, {"-Q", "clip.trl"});
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_TRUE(read_file(path(c.restored_name)) == sound) << "not restored as " << c.restored_name;
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::vector<std::string> expected = {"clip.trl", c.restored_name};
    std::sort(names.begin(), names.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected);
    fs::remove(path(c.restored_name));
  }
}

}  // namespace
}  // namespace tarnel

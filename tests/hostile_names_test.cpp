// Bytes that would steer a terminal, in file names and in text read from a
// file: the console shows each control byte as "?" (the table, the messages,
// the overwrite prompt), and an extension stored in a compressed raw file
// cannot put a separator or a control byte into the restored name.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "codec/endian.hpp"
#include "front/console.hpp"
#include "front/messages.hpp"
#include "support/captured_stdout.hpp"
#include "support/program_test.hpp"
#include "support/pty.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using namespace test;

// Every byte from 0x00 to 0xFF, and what the console shows for it.
TEST(WithoutControlBytes, OnlyControlBytesAreReplaced) {
  std::string all;
  std::string shown;
  for (int byte = 0; byte < 256; ++byte) {
    all.push_back(static_cast<char>(byte));
    const bool control = byte < 0x20 || byte == 0x7F;
    shown.push_back(control ? '?' : static_cast<char>(byte));
  }
  EXPECT_EQ(without_control_bytes(all), shown);
  EXPECT_EQ(without_control_bytes(""), "");
  EXPECT_EQ(without_control_bytes("caf\xC3\xA9.wav"), "caf\xC3\xA9.wav");  // UTF-8 stays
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

// The message that names the output: an output in a directory that is not
// there. Quiet mode writes the line on standard error, after the input's
// name; the names of files not done and parameters that found nothing show
// their control bytes the same way.
TEST_F(HostileNames, MessageShowsTheNameWithQuestionMarks) {
  ASSERT_TRUE(write_file(path("clip.raw"), sine(2000)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "clip.raw"}).exit_code, 0);
  RunResult r = run(kTarnelxBin, {"-Q", "clip.trl", "missing/o\x1b[2Jq\n.raw"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "ERROR: clip.trl: File name \"o?[2Jq?.raw\" is invalid.\n");

  ASSERT_TRUE(write_file(path("x\x1b[2J\r.bin"), std::string(40, 'x')));
  r = run(kTarnelxBin, {"-Q", "x\x1b[2J\r.bin"});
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
      {"clear screen", "\x1b[2J", "?[2J"},
      {"line ends, tab, delete", "\n\r\t\x7f", "????"},
      {"NUL bytes", std::string(4, '\0'), "????"},
  };
  ASSERT_TRUE(write_file(path("list.wav"), wave_with_wave_list(sine(3000))));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "list.wav"}).exit_code, 0);
  const std::string compressed = read_file(path("list.wv")).value_or("");
  const size_t at = compressed.find("slnt");
  ASSERT_NE(at, std::string::npos);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string damaged = compressed;
    damaged.replace(at, 4, c.id);
    ASSERT_TRUE(write_file(path("bad.wv"), damaged));
    const RunResult r = run(kTarnelxBin, {"-Q", "bad.wv"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "ERROR: bad.wv:  unknown chunk type \"" + c.shown + "\" in data list.\n");
    EXPECT_FALSE(file_exists(path("bad.wav")));
  }
}

// The overwrite prompt, on the terminal itself.
TEST_F(HostileNames, PromptShowsControlBytesAsQuestionMarks) {
  ASSERT_TRUE(write_file(path("a\x1b[2Jb\nc.raw"), sine(3000)));
  ASSERT_TRUE(write_file(path("a\x1b[2Jb\nc.trl"), "old contents"));
  TempDir logs;
  test::PtyProgram pty;
  ASSERT_TRUE(pty.start(kTarnelBin, {"a\x1b[2Jb\nc.raw"}, dir_.path(), logs.file("stdout"), 200));
  const std::string directory = fs::canonical(dir_.path()).string();
  ASSERT_TRUE(pty.wait_for("OK to overwrite " + directory + "/a?[2Jb?c.trl? (Y/N) "))
      << pty.screen();
  pty.type("n");
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
  EXPECT_EQ(pty.screen().find("\x1b[2J"), std::string::npos) << pty.screen();
  EXPECT_EQ(read_file(path("a\x1b[2Jb\nc.trl")), "old contents");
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

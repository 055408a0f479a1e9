// The overwrite prompt of the real programs, driven through a pseudo-terminal:
// each answer, a key that asks again, Ctrl-C, quiet mode and no terminal.
#include <gtest/gtest.h>

#include <filesystem>

#include "containers/raw.hpp"
#include "support/pty.hpp"
#include "support/run_program.hpp"

namespace tarnel::test {
namespace {

namespace fs = std::filesystem;

const std::string kOld = "old contents";
const std::string kBright = "\x1b[1;37m";
const std::string kReset = "\x1b[0m";
const std::string kEraseRow = "\r\x1b[2K";

std::string raw_sound(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(128 + (i * 7 % 61) - 30);
  return bytes;
}

bool is_compressed_raw(const std::optional<std::string>& bytes) {
  return bytes && bytes->compare(0, kCompressedRawIdSize, kCompressedRawId) == 0;
}

class PromptTest : public ::testing::Test {
 protected:
  // The directory as the programs see it (symbolic links resolved).
  std::string dir() const { return fs::canonical(work_.path()).string(); }
  std::string prompt_for(const std::string& name) const {
    return "OK to overwrite " + dir() + "/" + name + "? (Y/N) ";
  }
  RunOptions in_work() const {
    RunOptions options;
    options.working_directory = work_.path();
    return options;
  }
  std::string stdout_path() const { return logs_.file("stdout"); }
  std::string captured_stdout() const { return read_file(stdout_path()).value_or(""); }

  // Starts `program` in the work directory with standard output to a file
  // and waits for the prompt about `name`.
  void start_and_wait(PtyProgram& pty, const std::string& program,
                      const std::vector<std::string>& arguments, const std::string& name,
                      unsigned short columns = 200) {
    ASSERT_TRUE(pty.start(program, arguments, work_.path(), stdout_path(), columns));
    ASSERT_TRUE(pty.wait_for(prompt_for(name))) << pty.screen();
  }

  TempDir work_;
  TempDir logs_;
};

TEST_F(PromptTest, YesOverwritesAndLeavesTheRowBlank) {
  ASSERT_TRUE(write_file(work_.file("song.raw"), raw_sound(5000)));
  ASSERT_TRUE(write_file(work_.file("song.trl"), kOld));
  PtyProgram pty;
  start_and_wait(pty, kTarnelBin, {"song.raw"}, "song.trl");
  pty.type("y");
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();

  EXPECT_TRUE(is_compressed_raw(read_file(work_.file("song.trl"))));
  // Bright white text, reset after; the key after it; then the row erased.
  EXPECT_NE(pty.screen().find(kBright + prompt_for("song.trl") + kReset + "y" + kEraseRow),
            std::string::npos)
      << pty.screen();
  // Never on standard output; the table went there.
  EXPECT_EQ(captured_stdout().find("OK to overwrite"), std::string::npos);
  EXPECT_NE(captured_stdout().find("song.raw"), std::string::npos) << captured_stdout();
}

TEST_F(PromptTest, NoPassesOver) {
  ASSERT_TRUE(write_file(work_.file("song.raw"), raw_sound(5000)));
  ASSERT_TRUE(write_file(work_.file("song.trl"), kOld));
  PtyProgram pty;
  start_and_wait(pty, kTarnelBin, {"song.raw"}, "song.trl");
  pty.type("N");
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
  EXPECT_EQ(read_file(work_.file("song.trl")), kOld);
  EXPECT_EQ(count_of(pty.screen(), "OK to overwrite"), 1);
}

TEST_F(PromptTest, AnotherKeyAsksAgainInPlace) {
  ASSERT_TRUE(write_file(work_.file("song.raw"), raw_sound(5000)));
  ASSERT_TRUE(write_file(work_.file("song.trl"), kOld));
  PtyProgram pty;
  start_and_wait(pty, kTarnelBin, {"song.raw"}, "song.trl");
  pty.type("x");
  ASSERT_TRUE(pty.wait_for(prompt_for("song.trl"), 2)) << pty.screen();
  pty.type("\x1b[A");  // an arrow key: one key, asked once more
  ASSERT_TRUE(pty.wait_for(prompt_for("song.trl"), 3)) << pty.screen();
  pty.type("Y");
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
  EXPECT_EQ(count_of(pty.screen(), "OK to overwrite"), 3);
  EXPECT_NE(pty.screen().find(kReset + "x" + kEraseRow + "\r\x1b[K" + kBright), std::string::npos)
      << pty.screen();
  EXPECT_TRUE(is_compressed_raw(read_file(work_.file("song.trl"))));
}

// A prompt longer than the terminal is wide: every row it took is erased.
TEST_F(PromptTest, WrappedPromptIsErasedRowByRow) {
  ASSERT_TRUE(write_file(work_.file("song.raw"), raw_sound(100)));
  ASSERT_TRUE(write_file(work_.file("song.trl"), kOld));
  PtyProgram pty;
  const unsigned short columns = 20;
  start_and_wait(pty, kTarnelBin, {"song.raw"}, "song.trl", columns);
  pty.type("n");
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
  std::string erase = kEraseRow;
  for (size_t i = 0; i < prompt_for("song.trl").size() / columns; ++i) erase += "\x1b[A\x1b[2K";
  EXPECT_NE(pty.screen().find(prompt_for("song.trl") + kReset + "n" + erase), std::string::npos)
      << pty.screen();
}

TEST_F(PromptTest, CtrlCEndsTheRunWithNothingCreated) {
  ASSERT_TRUE(write_file(work_.file("a.raw"), raw_sound(5000)));
  ASSERT_TRUE(write_file(work_.file("b.raw"), raw_sound(3000)));
  ASSERT_TRUE(write_file(work_.file("a.trl"), kOld));
  PtyProgram pty;
  start_and_wait(pty, kTarnelBin, {"*.raw"}, "a.trl");
  pty.type("\x03");
  EXPECT_EQ(pty.wait_exit(), 255) << pty.screen();
  EXPECT_EQ(read_file(work_.file("a.trl")), kOld);
  EXPECT_FALSE(file_exists(work_.file("b.trl")));
  // The table ends with its bottom border and a line break (LC_ALL=C: in
  // ASCII).
  const std::string out = captured_stdout();
  EXPECT_TRUE(out.ends_with("-----------+\n")) << out;
}

TEST_F(PromptTest, DecompressorAsksToo) {
  const std::string sound = raw_sound(7000);
  ASSERT_TRUE(write_file(work_.file("song.pcm"), sound));
  ASSERT_EQ(run_program(kTarnelBin, {"-Q", "song.pcm"}, in_work()).exit_code, 0);
  ASSERT_TRUE(write_file(work_.file("song.pcm"), kOld));
  PtyProgram pty;
  start_and_wait(pty, kTarnelxBin, {"song.trl"}, "song.pcm");
  pty.type("y");
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
  EXPECT_TRUE(read_file(work_.file("song.pcm")) == sound) << "not restored";
}

// Nobody to ask: the existing output is refused with a line that says why,
// the input stays, and the run ends with exit code 3. Under option D the
// line names the option, which writes over a file only after a yes.
TEST_F(PromptTest, WithoutATerminalTheFileIsRefused) {
  RunOptions detached;
  detached.working_directory = work_.path();
  const std::string clip = raw_sound(6000);
  ASSERT_TRUE(write_file(work_.file("clip.pcm"), clip));
  ASSERT_EQ(run_program(kTarnelBin, {"-Q", "clip.pcm"}, detached).exit_code, 0);
  const std::string compressed_clip = read_file(work_.file("clip.trl")).value_or("");
  ASSERT_TRUE(write_file(work_.file("clip.pcm"), kOld));
  const std::string song = raw_sound(5000);
  ASSERT_TRUE(write_file(work_.file("song.raw"), song));
  ASSERT_TRUE(write_file(work_.file("song.trl"), kOld));
  const std::string no_terminal = "\" exists and there is no terminal to ask: not overwritten.\n";
  const std::string under_delete =
      "\" exists: with option D a file is written over only after a yes at the prompt.\n";
  struct Case {
    std::string program;
    std::vector<std::string> arguments;
    const char* output;
    std::string message;
  };
  const Case cases[] = {
      {kTarnelBin, {"song.raw"}, "song.trl", no_terminal},
      {kTarnelxBin, {"clip.trl"}, "clip.pcm", no_terminal},
      {kTarnelBin, {"-D", "song.raw"}, "song.trl", under_delete},
      {kTarnelxBin, {"-D", "clip.trl"}, "clip.pcm", under_delete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.front());
    RunResult r = run_program(c.program, c.arguments, detached);
    EXPECT_EQ(r.exit_code, 3) << r.output << r.errors;
    EXPECT_EQ(r.output.find("OK to overwrite"), std::string::npos);
    EXPECT_NE(r.output.find("ERROR: \"" + std::string(c.output) + c.message), std::string::npos)
        << r.output;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(read_file(work_.file(c.output)), kOld);
    EXPECT_EQ(read_file(work_.file("song.raw")), song);
    EXPECT_EQ(read_file(work_.file("clip.trl")), compressed_clip);
  }
}

// Option D writes over an existing output after the user's own yes, and
// then deletes the verified input; after a no both files stay, and the file
// the user declined is no failure.
TEST_F(PromptTest, OptionDWritesOverOnlyAfterAYes) {
  const std::string sound = raw_sound(5000);
  ASSERT_TRUE(write_file(work_.file("song.raw"), sound));
  ASSERT_TRUE(write_file(work_.file("song.trl"), kOld));
  {
    PtyProgram pty;
    start_and_wait(pty, kTarnelBin, {"-D", "song.raw"}, "song.trl");
    pty.type("n");
    EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
    EXPECT_EQ(read_file(work_.file("song.trl")), kOld);
    EXPECT_EQ(read_file(work_.file("song.raw")), sound);
  }
  PtyProgram pty;
  start_and_wait(pty, kTarnelBin, {"-D", "song.raw"}, "song.trl");
  pty.type("y");
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
  EXPECT_TRUE(is_compressed_raw(read_file(work_.file("song.trl"))));
  EXPECT_FALSE(file_exists(work_.file("song.raw")));
}

TEST_F(PromptTest, QuietModeOverwritesWithoutAsking) {
  ASSERT_TRUE(write_file(work_.file("song.raw"), raw_sound(5000)));
  ASSERT_TRUE(write_file(work_.file("song.trl"), kOld));
  PtyProgram pty;
  ASSERT_TRUE(pty.start(kTarnelBin, {"-Q", "song.raw"}, work_.path(), stdout_path()));
  EXPECT_EQ(pty.wait_exit(), 0) << pty.screen();
  EXPECT_EQ(pty.screen().find("OK to overwrite"), std::string::npos);
  EXPECT_TRUE(is_compressed_raw(read_file(work_.file("song.trl"))));
}

}  // namespace
}  // namespace tarnel::test

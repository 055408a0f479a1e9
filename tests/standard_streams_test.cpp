// "-" as the input reads the sound from standard input, "-" as the output
// writes the file to standard output; both go through temporary files that
// do not outlive the run, and the console text moves to standard error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

std::string wave_file(size_t samples) {
  return plain_wave(sine16(samples, 0.02, 8000));
}

class StandardStreams : public testing::Test {
 protected:
  RunResult run(const std::string& program, const std::vector<std::string>& arguments,
                std::optional<std::string> input = std::nullopt) {
    RunOptions options;
    options.working_directory = dir_.path();
    options.environment = {"LC_ALL=C", "TMPDIR=" + spool_.path()};
    options.input = std::move(input);
    return run_program(program, arguments, options);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  bool spool_is_empty() const { return std::filesystem::is_empty(spool_.path()); }

  TempDir dir_;
  TempDir spool_;
};

TEST_F(StandardStreams, PipesBothWays) {
  const std::string wave = wave_file(6000);
  // sox ... -t wav - | tarnel - - > song.wv
  const RunResult compressed = run(kTarnelBin, {"-", "-"}, wave);
  EXPECT_EQ(compressed.exit_code, 0) << compressed.errors;
  EXPECT_EQ(compressed.output.substr(0, 4), "RIFF");
  EXPECT_NE(compressed.errors.find("(stdin)"), std::string::npos) << compressed.errors;
  // tarnelx song.wv - | aplay, and back through a pipe, quietly.
  ASSERT_TRUE(write_file(path("song.wv"), compressed.output));
  RunResult restored = run(kTarnelxBin, {"song.wv", "-"});
  EXPECT_EQ(restored.exit_code, 0);
  EXPECT_TRUE(restored.output == wave);
  EXPECT_NE(restored.errors.find("song.wv"), std::string::npos) << restored.errors;
  restored = run(kTarnelxBin, {"-Q", "-"}, compressed.output);
  EXPECT_TRUE(restored.output == wave);
  EXPECT_EQ(restored.errors, "");
  EXPECT_TRUE(spool_is_empty());
}

TEST_F(StandardStreams, RawSamplesWithoutAnOutputParameterGoToStandardOutput) {
  std::string raw(30001, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = char(i * 7 % 251);
  const RunResult compressed = run(kTarnelBin, {"-Q", "-16", "-S", "-"}, raw);
  EXPECT_EQ(compressed.exit_code, 0);
  EXPECT_EQ(compressed.errors, "");
  const RunResult restored = run(kTarnelxBin, {"-Q", "-", "-"}, compressed.output);
  EXPECT_TRUE(restored.output == raw);
  EXPECT_TRUE(spool_is_empty());
}

// A file read from standard input is written where the output parameter
// says; one written to standard output never lets option D delete its input
// (a kept input: exit code 3).
TEST_F(StandardStreams, FilesOnOneSideAndOptionD) {
  const std::string wave = wave_file(3000);
  RunResult r = run(kTarnelBin, {"-Q", "-D", "-", "in.wv"}, wave);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(file_exists(path("in.wv")));
  EXPECT_FALSE(file_exists(path("(stdin)")));
  ASSERT_TRUE(write_file(path("keep.wav"), wave));
  r = run(kTarnelBin, {"-Q", "-D", "keep.wav", "-"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(read_file(path("keep.wav")) == wave);
  EXPECT_EQ(r.errors, "WARNING: (stdout) does not restore the input exactly; input kept.\n");
  EXPECT_TRUE(r.output == *read_file(path("in.wv")));
  EXPECT_TRUE(spool_is_empty());
}

}  // namespace
}  // namespace tarnel

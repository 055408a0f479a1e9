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

#include "support/run_program.hpp"

namespace tarnel {
namespace {

using test::file_exists;
using test::kTarnelBin;
using test::kTarnelxBin;
using test::read_file;
using test::run_program;
using test::RunOptions;
using test::RunResult;
using test::TempDir;
using test::write_file;

std::string le16(uint16_t v) {
  return {char(v & 0xFF), char(v >> 8)};
}
std::string le32(uint32_t v) {
  return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16));
}

std::string wave_file(size_t samples) {
  std::string data;
  for (size_t i = 0; i < samples; ++i) {
    data += le16(uint16_t(int16_t(std::lround(8000 * std::sin(0.02 * double(i))))));
  }
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
  body += "data" + le32(uint32_t(data.size())) + data;
  return "RIFF" + le32(uint32_t(body.size())) + body;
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
// says; one written to standard output never lets option D delete its input.
TEST_F(StandardStreams, FilesOnOneSideAndOptionD) {
  const std::string wave = wave_file(3000);
  RunResult r = run(kTarnelBin, {"-Q", "-D", "-", "in.wv"}, wave);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(file_exists(path("in.wv")));
  EXPECT_FALSE(file_exists(path("(stdin)")));
  ASSERT_TRUE(write_file(path("keep.wav"), wave));
  r = run(kTarnelBin, {"-Q", "-D", "keep.wav", "-"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(read_file(path("keep.wav")) == wave);
  EXPECT_EQ(r.errors, "WARNING: (stdout) does not restore the input exactly; input kept.\n");
  EXPECT_TRUE(r.output == *read_file(path("in.wv")));
  EXPECT_TRUE(spool_is_empty());
}

}  // namespace
}  // namespace tarnel

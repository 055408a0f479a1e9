// "-" as the input reads the sound from standard input, "-" as the output
// writes the file to standard output; both go through temporary files that
// have no name, so that no signal leaves one behind, and the console text
// moves to standard error.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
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
  // The run's options, with a file size limit when not 0 (and SIGXFSZ
  // ignored, so that a write past it fails as on a full disk).
  RunOptions options(rlim_t file_size_limit = 0) const {
    RunOptions result;
    result.working_directory = dir_.path();
    result.environment = {"LC_ALL=C", "TMPDIR=" + spool_.path()};
    result.file_size_limit = file_size_limit;
    if (file_size_limit != 0) result.ignored_signals = {SIGXFSZ};
    return result;
  }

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

struct SignalCase {
  const char* name;
  int number;
};

const SignalCase kSignals[] = {
    {"terminate", SIGTERM}, {"hangup", SIGHUP},    {"broken_pipe", SIGPIPE},
    {"kill", SIGKILL},      {"interrupt", SIGINT},
};

// A signal while standard input is spooled, with the writer of the pipe
// still there: the spool, a file without a name in the temporary folder,
// goes with the process, whatever the signal; no output is begun.
TEST_F(StandardStreams, ASignalWhileReadingStandardInputLeavesNoSpool) {
  const std::string wave = wave_file(200000);
  const std::string folder = std::filesystem::canonical(spool_.path()).string() + "/";
  for (const bool compressing : {true, false}) {
    for (const SignalCase& c : kSignals) {
      SCOPED_TRACE(std::string(compressing ? "tarnel, " : "tarnelx, ") + c.name);
      StartedProgram program;
      ASSERT_TRUE(program.start(compressing ? kTarnelBin : kTarnelxBin,
                                {"-Q", "-", compressing ? "out.wv" : "out.wav"}, options(), true,
                                false));
      ASSERT_TRUE(program.feed(wave.substr(0, wave.size() / 2)));
      // The program holds its spool open while it waits for the rest.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      bool spooling = false;
      while (!spooling && program.running() && std::chrono::steady_clock::now() < deadline) {
        for (const std::string& file : program.open_files()) {
          spooling = spooling || file.starts_with(folder);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_TRUE(spooling) << "no spool in the temporary folder";
      ASSERT_EQ(kill(program.pid(), c.number), 0);
      const RunResult r = program.wait();
      if (c.number == SIGINT) {
        EXPECT_EQ(r.exit_code, 255);
      } else {
        EXPECT_EQ(r.signal, c.number) << strsignal(r.signal);
      }
      EXPECT_TRUE(spool_is_empty());
      EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
    }
  }
}

// A spool that does not fit in the temporary folder (a file size limit, as a
// full disk would): the file is not done, the line says which folder, and
// nothing is left there or written.
TEST_F(StandardStreams, AFullTemporaryFolderIsTold) {
  constexpr rlim_t kLimit = 64 * 1024;
  const std::string wave = wave_file(200000);
  const std::string full = "the temporary folder \"" + spool_.path() + "\" is full.\n";
  // Standard input.
  RunResult r = run_program(kTarnelBin, {"-Q", "-", "out.wv"}, [&] {
    RunOptions o = options(kLimit);
    o.input = wave;
    return o;
  }());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: (stdin): " + full);
  EXPECT_EQ(r.output, "");
  r = run_program(kTarnelBin, {"-", "out.wv"}, [&] {
    RunOptions o = options(kLimit);
    o.input = wave;
    return o;
  }());
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.output.find("\nERROR: (stdin): " + full), std::string::npos) << r.output;
  EXPECT_FALSE(file_exists(path("out.wv")));
  EXPECT_TRUE(spool_is_empty());
  // Standard output: the spool fills while the file is coded.
  ASSERT_TRUE(write_file(path("song.wav"), wave));
  r = run_program(kTarnelBin, {"-Q", "song.wav", "-"}, options(kLimit));
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: song.wav: " + full);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(spool_is_empty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"song.wav"});
}

}  // namespace
}  // namespace tarnel

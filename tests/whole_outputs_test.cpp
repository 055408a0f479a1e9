// An output takes its name only once it is complete: a file that fails, is
// refused after its output was begun, or cannot be put in place leaves a file
// of the output's name exactly as it was, and no temporary beside it. End to
// end through the real binaries, as the superuser too (no case relies on
// permissions).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "containers/raw.hpp"
#include "support/program_test.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using namespace test;

const std::string kOlder = "an older file of that name\n";

mode_t mode_of(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A WAVE file of 32-bit floating-point samples (format tag 3).
std::string float_wave(size_t samples) {
  std::string data;
  for (size_t i = 0; i < samples; ++i) data += le32(0x3F000000u + uint32_t(i % 512));
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(3) + le16(1) + le32(8000) + le32(32000) + le16(4) + le16(32);
  body += "data" + le32(uint32_t(data.size())) + data;
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

// 16-bit stereo noise, coded in frames of 256 samples (kNoiseLayout): a
// progress figure for every kilobyte of input, which fills a terminal that
// nobody reads long before the file's end.
constexpr size_t kNoiseBytes = 6'000'000;
const std::vector<std::string> kNoiseLayout = {"-J1", "-16", "-S", "-F256"};

const std::string& noise() {
  static const std::string bytes = [] {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kNoise, 2, 2, kNoiseBytes, 11);
    return std::string(pcm.begin(), pcm.end());
  }();
  return bytes;
}

class WholeOutputs : public ProgramTest {
 protected:
  // `input_name` compressed quietly to `compressed_name`; its bytes.
  std::string compress(const std::string& input_name, const std::string& compressed_name,
                       const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"-Q"};
    arguments.insert(arguments.end(), options.begin(), options.end());
    arguments.insert(arguments.end(), {input_name, compressed_name});
    const RunResult r = run(kTarnelBin, arguments);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    return get(compressed_name);
  }
};

// Quiet mode agrees to write over an existing output, but the old file stays
// until the new one is whole: a file that fails on the way keeps it, with its
// mode, and leaves no temporary.
TEST_F(WholeOutputs, AFailedFileLeavesAnExistingOutputAsItWas) {
  put("song.wav", plain_wave(sine16(20000)));
  const std::string compressed = compress("song.wav", "song.wv");
  ASSERT_GT(compressed.size(), 1000u);
  std::string flipped = compressed;
  flipped[compressed.size() / 2] = char(flipped[compressed.size() / 2] ^ 0x10);
  // Samples in a wave list whose size ends inside its data chunk: refused
  // once the samples before are coded.
  const std::string samples = sine16(20000);
  const std::string list =
      "wavl" + ("data" + le32(uint32_t(samples.size())) + samples) + ("slnt" + le32(4) + le32(100));
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
  body += "LIST" + le32(4 + 8 + uint32_t(samples.size()) / 2) + list;
  const std::string short_list = "RIFF" + le32(uint32_t(body.size())) + body;
  struct Case {
    const char* label;
    const std::string& program;
    std::string input_name;
    std::string input;
    std::string output_name;
    int exit_code;
    std::string error;        // after "ERROR: <input name>: "
    std::string folder = "";  // the output parameter: a folder that holds the output
  };
  const Case cases[] = {
      {"damaged compressed file", kTarnelxBin, "song.wv", flipped, "song.wav", 3, ""},
      {"damaged compressed file, output in a folder", kTarnelxBin, "song.wv", flipped, "song.wav",
       3, "", "out"},
      {"truncated compressed file", kTarnelxBin, "song.wv", compressed.substr(0, 3000), "song.wav",
       2, "Attempt to read past end of file: probably corrupted sound file.\n"},
      {"floating-point samples", kTarnelBin, "take.wav", float_wave(3000), "take.wv", 3,
       "WAVE already compressed with IEEE floating point.\n"},
      {"wave list smaller than its data chunk", kTarnelBin, "take.wav", short_list, "take.wv", 3,
       "corrupted wave list.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : names()) std::filesystem::remove_all(path(name));
    put(c.input_name, c.input);
    const std::string output = c.folder.empty() ? c.output_name : c.folder + "/" + c.output_name;
    if (!c.folder.empty()) {
      ASSERT_EQ(mkdir(path(c.folder).c_str(), 0755), 0);
    }
    put(output, kOlder);
    ASSERT_EQ(chmod(path(output).c_str(), 0640), 0);
    std::vector<std::string> arguments = {"-Q", c.input_name};
    if (!c.folder.empty()) arguments.push_back(c.folder + "/");
    const RunResult r = run(c.program, arguments);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.errors;
    EXPECT_EQ(r.output, "");
    const std::string prefix = "ERROR: " + c.input_name + ": ";
    if (c.error.empty()) {
      EXPECT_TRUE(r.errors.starts_with(prefix)) << r.errors;
    } else {
      EXPECT_EQ(r.errors, prefix + c.error);
    }
    EXPECT_EQ(get(output), kOlder);
    EXPECT_EQ(mode_of(path(output)), 0640u);
    EXPECT_TRUE(get(c.input_name) == c.input);
    // No temporary in either folder.
    std::vector<std::string> expected = {c.input_name, output.substr(0, output.find('/'))};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
    if (!c.folder.empty()) {
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path(c.folder)),
                              std::filesystem::directory_iterator()),
                1);
    }
  }
}

// A temporary that a killed run left has a dot-name, which the programs'
// wildcards do not match: a later run over every file leaves it alone.
TEST_F(WholeOutputs, ALeftoverTemporaryIsNoInput) {
  const std::string raw(5000, '\x3C');
  put("a.raw", raw);
  const std::string compressed = compress("a.raw", "a.trl");
  struct Case {
    const char* label;
    const std::string& program;
    std::string input_name;
    std::string input;
    std::string leftover;
    std::string output_name;
  };
  const Case cases[] = {
      {"compressing", kTarnelBin, "a.raw", raw, ".a.trl.tarnel-Ab12Cd", "a.trl"},
      {"restoring", kTarnelxBin, "a.trl", compressed, ".a.raw.tarnel-Zz99Yy", "a.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
    put(c.input_name, c.input);
    // What the killed run had written: the start of the output.
    const std::string partial = (c.input_name == "a.raw" ? compressed : raw).substr(0, 100);
    put(c.leftover, partial);
    const RunResult r = run(c.program, {"-Q", "*"});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(get(c.leftover), partial);
    std::vector<std::string> expected = {c.input_name, c.leftover, c.output_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
  }
}

// The file system refuses the bytes on the way (a file size limit, as a full
// disk would): "Disk full.", exit code 2, the old output as it was and no
// temporary. SIGXFSZ is ignored, as a parent may leave it, so that the write
// fails instead of ending the process.
TEST_F(WholeOutputs, AFullFileSystemLeavesAnExistingOutputAsItWas) {
  constexpr rlim_t kLimit = 64 * 1024;
  put("noise.raw", noise().substr(0, 1'000'000));
  const std::string compressed = compress("noise.raw", "noise.trl", kNoiseLayout);
  ASSERT_GT(compressed.size(), 2 * kLimit);
  put("noise.pcm", noise().substr(0, 1'000'000));
  struct Case {
    const char* label;
    const std::string& program;
    std::vector<std::string> arguments;
    std::string input_name;
    std::string output_name;
  };
  const Case cases[] = {
      {"compressing",
       kTarnelBin,
       {"-Q", "-16", "-S", "noise.pcm", "other.trl"},
       "noise.pcm",
       "other.trl"},
      {"restoring", kTarnelxBin, {"-Q", "noise.trl", "noise.raw"}, "noise.trl", "noise.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string input = get(c.input_name);
    put(c.output_name, kOlder);
    RunOptions options;
    options.working_directory = dir_.path();
    options.file_size_limit = kLimit;
    options.ignored_signals = {SIGXFSZ};
    const RunResult r = run_program(c.program, c.arguments, options);
    EXPECT_EQ(r.exit_code, 2) << r.errors;
    EXPECT_EQ(r.errors, "ERROR: " + c.input_name + ": Disk full.\n");
    EXPECT_EQ(get(c.output_name), kOlder);
    EXPECT_TRUE(get(c.input_name) == input);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"noise.pcm", "noise.raw", "noise.trl", "other.trl"}));
  }
}

// An output name that is a directory holding files cannot be replaced: the
// file is refused before anything is written, and the directory keeps what
// it holds.
TEST_F(WholeOutputs, AnOutputNameThatIsADirectoryIsRefused) {
  put("take.raw", std::string(3000, '\x41'));
  ASSERT_EQ(mkdir(path("take.trl").c_str(), 0755), 0);
  put("take.trl/inside", "kept");
  const RunResult r = run(kTarnelBin, {"-Q", "take.raw"});
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.errors,
            "ERROR: take.raw: \"take.trl\" is a directory or an existing read-only file.\n");
  EXPECT_EQ(get("take.trl/inside"), "kept");
  EXPECT_EQ(names(), (std::vector<std::string>{"take.raw", "take.trl"}));
}

// A name that another program takes while the output is written (no file had
// it when the run began, so the user agreed to replace nothing): the rename
// fails, the other program's file or directory stays, the temporary goes, and
// the file is not done. The run is held on its terminal while the name is
// taken.
TEST_F(WholeOutputs, ANameTakenWhileTheOutputIsWrittenIsKept) {
  put("noise.raw", noise());
  const std::string compressed = compress("noise.raw", "noise.trl", kNoiseLayout);
  ASSERT_EQ(unlink(path("noise.raw").c_str()), 0);
  std::vector<std::string> compress_arguments = kNoiseLayout;
  compress_arguments.insert(compress_arguments.end(), {"noise.pcm", "out.trl"});
  struct Case {
    const char* label;
    const std::string& program;
    std::vector<std::string> arguments;
    std::string input_name;
    std::string input;
    std::string output_name;
    bool directory;  // the name is taken by a directory, else by a file
  };
  const Case cases[] = {
      {"compressing, a file", kTarnelBin, compress_arguments, "noise.pcm", noise(), "out.trl",
       false},
      {"restoring, a file",
       kTarnelxBin,
       {"noise.trl", "out.raw"},
       "noise.trl",
       compressed,
       "out.raw",
       false},
      {"restoring, a directory",
       kTarnelxBin,
       {"noise.trl", "out.raw"},
       "noise.trl",
       compressed,
       "out.raw",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : names()) std::filesystem::remove_all(path(name));
    put(c.input_name, c.input);
    RunOptions options;
    options.working_directory = dir_.path();
    StartedProgram program;
    ASSERT_TRUE(program.start(c.program, c.arguments, options, false, true));
    const std::string temporary_prefix = "." + c.output_name + ".tarnel-";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    auto has_temporary = [&] {
      for (const std::string& name : names()) {
        if (name.starts_with(temporary_prefix)) return true;
      }
      return false;
    };
    while (!has_temporary() && program.running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(has_temporary()) << "no temporary while the output was written";
    if (c.directory) {
      ASSERT_EQ(mkdir(path(c.output_name).c_str(), 0755), 0);
      put(c.output_name + "/inside", kOlder);
    } else {
      put(c.output_name, kOlder);
    }
    // Held by its full terminal, the program has not finished meanwhile.
    ASSERT_TRUE(program.running());
    const RunResult r = program.wait();
    EXPECT_EQ(r.exit_code, 3) << r.output << r.errors;
    EXPECT_NE(r.output.find("ERROR: \"" + c.output_name +
                            "\" was created by another program while the output was written: "
                            "not overwritten.\n"),
              std::string::npos)
        << r.output;
    EXPECT_EQ(get(c.directory ? c.output_name + "/inside" : c.output_name), kOlder);
    EXPECT_TRUE(get(c.input_name) == c.input);
    std::vector<std::string> expected = {c.input_name, c.output_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
  }
}

// A wildcard that the shell expanded to exactly two raw files makes the
// second the output: a file with the input's own extension (in any letter
// case) is never written over, in any mode; another existing file is, in
// quiet mode.
TEST_F(WholeOutputs, AnExistingOutputWithTheInputsExtensionIsKept) {
  const std::string a = std::string(4000, '\x30');
  const std::string b = std::string(5000, '\x50');
  struct Case {
    const char* label;
    std::vector<std::string> options;
    std::string input_name;
    std::string output_name;
    bool refused;
  };
  const Case cases[] = {
      {"quiet", {"-Q"}, "a.raw", "b.raw", true},
      {"quiet, delete", {"-Q", "-D"}, "a.raw", "b.raw", true},
      {"table", {}, "a.raw", "b.raw", true},
      {"other letter case", {"-Q"}, "a.raw", "B.RAW", true},
      {"mixed letter case", {"-Q"}, "A.Raw", "b.rAW", true},
      {"another extension", {"-Q"}, "a.raw", "b.dat", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
    put(c.input_name, a);
    put(c.output_name, b);
    std::vector<std::string> arguments = c.options;
    arguments.insert(arguments.end(), {c.input_name, c.output_name});
    const RunResult r = run(kTarnelBin, arguments);
    EXPECT_TRUE(get(c.input_name) == a);
    if (!c.refused) {
      EXPECT_EQ(r.exit_code, 0) << r.errors;
      EXPECT_TRUE(get(c.output_name).starts_with(kCompressedRawId)) << "not compressed";
      continue;
    }
    EXPECT_EQ(r.exit_code, 3);
    const std::string message =
        "\"" + c.output_name + "\" has the input's extension: not overwritten.\n";
    if (c.options.empty()) {
      EXPECT_NE(r.output.find("ERROR: " + message), std::string::npos) << r.output;
      EXPECT_EQ(r.errors, "");
    } else {
      EXPECT_EQ(r.output, "");
      EXPECT_EQ(r.errors, "ERROR: " + c.input_name + ": " + message);
    }
    EXPECT_TRUE(get(c.output_name) == b);
    std::vector<std::string> expected = {c.input_name, c.output_name};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names(), expected);
  }
}

}  // namespace
}  // namespace tarnel

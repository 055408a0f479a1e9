// What option D deletes, end to end through the real binaries: only a
// regular file named as itself, only when it is unchanged since its
// verification began, and never an existing output without the user's own
// yes. Every input kept for one of these reasons is told in a warning and
// makes exit code 3.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/program_test.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using namespace test;
using Clock = std::chrono::steady_clock;

const std::string kAppended(4096, '\x5A');

// 16-bit stereo noise, coded in frames of 256 samples: a progress figure for
// every kilobyte of input, which fills a terminal that nobody reads long
// before the file's end.
constexpr size_t kNoiseBytes = 6'000'000;
const std::vector<std::string> kNoiseLayout = {"-J1", "-16", "-S", "-F256"};

const std::string& noise() {
  static const std::string bytes = [] {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kNoise, 2, 2, kNoiseBytes, 5);
    return std::string(pcm.begin(), pcm.end());
  }();
  return bytes;
}

enum class Append { kWritten, kInputGone };

// Appends kAppended to `path`, as a recorder that goes on writing would;
// kInputGone when the program had deleted the file before.
Append append_to(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    EXPECT_EQ(errno, ENOENT);
    return Append::kInputGone;
  }
  struct stat info {};
  Append result = Append::kInputGone;
  if (fstat(fd, &info) == 0 && info.st_nlink > 0) {
    EXPECT_EQ(write(fd, kAppended.data(), kAppended.size()), ssize_t(kAppended.size()));
    result = Append::kWritten;
  }
  close(fd);
  return result;
}

bool has_name_starting(const std::vector<std::string>& names, const std::string& prefix) {
  for (const std::string& name : names) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

class DeleteOption : public ProgramTest {
 protected:
  RunOptions in_directory() const {
    RunOptions options;
    options.working_directory = dir_.path();
    return options;
  }
  // The compressed file `name` restored to the bytes it holds.
  std::string restored(const std::string& name) {
    unlink(path("restored.out").c_str());
    const RunResult r = run(kTarnelxBin, {"-Q", name, "restored.out"});
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    const std::string bytes = get("restored.out");
    unlink(path("restored.out").c_str());
    return bytes;
  }
  // noise() compressed.
  const std::string& compressed_noise() {
    if (compressed_.empty()) {
      put("noise.raw", noise());
      std::vector<std::string> arguments = {"-Q"};
      arguments.insert(arguments.end(), kNoiseLayout.begin(), kNoiseLayout.end());
      arguments.push_back("noise.raw");
      EXPECT_EQ(run(kTarnelBin, arguments).exit_code, 0);
      compressed_ = get("noise.trl");
      unlink(path("noise.raw").c_str());
      unlink(path("noise.trl").c_str());
    }
    return compressed_;
  }

  std::string compressed_;
};

// A recorder appends to the input while the program codes it, held on its
// terminal: the appended bytes are kept with the input, whatever the
// program made of the output.
TEST_F(DeleteOption, AnInputThatGrowsWhileCodedIsKept) {
  std::vector<std::string> compress = {"-D"};
  compress.insert(compress.end(), kNoiseLayout.begin(), kNoiseLayout.end());
  compress.push_back("noise.raw");
  struct Case {
    const char* label;
    const std::string& program;
    std::vector<std::string> arguments;
    std::string input_name;
    std::string input;
    std::string output_name;
  };
  const Case cases[] = {
      {"compressing", kTarnelBin, compress, "noise.raw", noise(), "noise.trl"},
      {"restoring",
       kTarnelxBin,
       {"-D", "-J1", "noise.trl"},
       "noise.trl",
       compressed_noise(),
       "noise.raw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
    put(c.input_name, c.input);
    StartedProgram program;
    ASSERT_TRUE(program.start(c.program, c.arguments, in_directory(), false, true));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!has_name_starting(names(), "." + c.output_name + ".tarnel-") && program.running() &&
           Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(program.running()) << "the program ended before its output was begun";
    ASSERT_EQ(append_to(path(c.input_name)), Append::kWritten);
    const RunResult r = program.wait();
    EXPECT_EQ(r.exit_code, 3) << r.output;
    EXPECT_NE(r.output.find("; input kept.\n"), std::string::npos) << r.output;
    EXPECT_TRUE(get(c.input_name) == c.input + kAppended) << "the input lost bytes";
  }
}

// The same after a delay from the start, at many points of the run: coding,
// verifying, or already deleted. Whenever the input is gone, no byte of it
// is: the output gives back the input with whatever was appended before the
// deletion.
TEST_F(DeleteOption, AnInputThatGrowsAtAnyTimeLosesNoByte) {
  std::vector<std::string> arguments = {"-Q", "-D"};
  arguments.insert(arguments.end(), kNoiseLayout.begin(), kNoiseLayout.end());
  arguments.push_back("noise.raw");
  for (const int delay_ms : {0, 1, 3, 6, 10, 15, 20, 30, 45, 60, 70, 80, 90, 100, 115, 130, 160}) {
    SCOPED_TRACE("compressing, " + std::to_string(delay_ms) + " ms");
    for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
    put("noise.raw", noise());
    StartedProgram program;
    ASSERT_TRUE(program.start(kTarnelBin, arguments, in_directory(), false, false));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const Append append = append_to(path("noise.raw"));
    const RunResult r = program.wait();
    const std::string expected = noise() + (append == Append::kWritten ? kAppended : "");
    if (file_exists(path("noise.raw"))) {
      EXPECT_TRUE(get("noise.raw") == expected) << "the input changed";
      EXPECT_EQ(r.exit_code, 3) << r.errors;
      continue;
    }
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_TRUE(restored("noise.trl") == expected) << "the input went with bytes not in the output";
  }
}

// The restorer: bytes appended to the compressed file once the program has
// opened it are not part of what it restores, so the compressed file may
// not go with them.
TEST_F(DeleteOption, ACompressedFileThatGrowsAfterItWasOpenedIsKept) {
  const std::string compressed = compressed_noise();
  for (const int delay_ms : {2, 5, 10, 15, 20, 30, 40}) {
    SCOPED_TRACE("restoring, " + std::to_string(delay_ms) + " ms");
    for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
    put("noise.trl", compressed);
    const std::string input = std::filesystem::canonical(path("noise.trl")).string();
    StartedProgram program;
    ASSERT_TRUE(
        program.start(kTarnelxBin, {"-Q", "-D", "-J1", "noise.trl"}, in_directory(), false, false));
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    bool opened = false;
    while (!opened && program.running() && Clock::now() < deadline) {
      for (const std::string& file : program.open_files()) opened = opened || file == input;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    const Append append = opened ? append_to(path("noise.trl")) : Append::kInputGone;
    const RunResult r = program.wait();
    EXPECT_TRUE(get("noise.raw") == noise());
    if (append == Append::kInputGone) {
      EXPECT_EQ(r.exit_code, 0) << r.errors;
      EXPECT_FALSE(file_exists(path("noise.trl")));
      continue;
    }
    EXPECT_EQ(r.exit_code, 3) << r.errors;
    EXPECT_EQ(r.errors, "WARNING: noise.trl changed after it was verified; input kept.\n");
    EXPECT_TRUE(get("noise.trl") == compressed + kAppended) << "the input lost bytes";
  }
}

// An input named through a symbolic link: the link and the file it leads to
// both stay, and a warning says why.
TEST_F(DeleteOption, AnInputNamedThroughALinkIsKept) {
  const std::string wave = plain_wave(sine16(4000));
  put("target.wav", wave);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "target.wav", "target.wv"}).exit_code, 0);
  const std::string compressed = get("target.wv");
  struct Case {
    const char* label;
    const std::string& program;
    std::string target;
    std::string link;
    std::string output;
    std::string output_bytes;
    bool quiet;
  };
  const Case cases[] = {
      {"compressing", kTarnelBin, "target.wav", "link.wav", "link.wv", compressed, false},
      {"compressing, quiet", kTarnelBin, "target.wav", "link.wav", "link.wv", compressed, true},
      {"restoring", kTarnelxBin, "target.wv", "link.wv", "link.wav", wave, false},
      {"restoring, quiet", kTarnelxBin, "target.wv", "link.wv", "link.wav", wave, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(path(c.output).c_str());
    unlink(path(c.link).c_str());
    ASSERT_EQ(symlink(c.target.c_str(), path(c.link).c_str()), 0);
    const std::string target_bytes = get(c.target);
    std::vector<std::string> arguments = {"-D", c.link};
    if (c.quiet) arguments.insert(arguments.begin(), "-Q");
    const RunResult r = run(c.program, arguments);
    EXPECT_EQ(r.exit_code, 3);
    const std::string warning = "WARNING: " + c.link + " is a symbolic link; input kept.\n";
    if (c.quiet) {
      EXPECT_EQ(r.errors, warning);
      EXPECT_EQ(r.output, "");
    } else {
      EXPECT_NE(r.output.find(warning), std::string::npos) << r.output;
      EXPECT_EQ(r.errors, "");
    }
    struct stat link {};
    ASSERT_EQ(lstat(path(c.link).c_str(), &link), 0);
    EXPECT_TRUE(S_ISLNK(link.st_mode));
    EXPECT_TRUE(get(c.target) == target_bytes);
    EXPECT_TRUE(get(c.output) == c.output_bytes);
  }
}

// Nothing in the system's folder of devices is deleted, whatever it holds:
// a regular file in /dev/shm stays.
TEST_F(DeleteOption, AnInputInTheDeviceFolderIsKept) {
  std::string folder = "/dev/shm/tarnel-test-XXXXXX";
  if (mkdtemp(folder.data()) == nullptr) GTEST_SKIP() << "no /dev/shm to write in";
  const std::string input = folder + "/take.raw";
  const std::string bytes(3000, '\x44');
  ASSERT_TRUE(write_file(input, bytes));
  const RunResult r = run(kTarnelBin, {"-Q", "-D", input, "take.trl"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "WARNING: take.raw is not a regular file of a disk; input kept.\n");
  EXPECT_TRUE(read_file(input) == bytes);
  EXPECT_TRUE(restored("take.trl") == bytes);
  std::filesystem::remove_all(folder);
}

// Option D writes over an existing output only after the user's own yes:
// quiet mode, which does not ask, refuses it, and both files stay.
TEST_F(DeleteOption, AnExistingOutputIsRefusedInQuietMode) {
  const std::string wave = plain_wave(sine16(3000));
  put("take.wav", wave);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "take.wav"}).exit_code, 0);
  const std::string compressed = get("take.wv");
  const std::string refusal =
      "\" exists: with option D a file is written over only after a yes at the prompt.\n";
  RunResult r = run(kTarnelBin, {"-Q", "-D", "take.wav"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: take.wav: \"take.wv" + refusal);
  EXPECT_TRUE(get("take.wav") == wave);
  EXPECT_TRUE(get("take.wv") == compressed);
  r = run(kTarnelxBin, {"-Q", "-D", "take.wv"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: take.wv: \"take.wav" + refusal);
  EXPECT_TRUE(get("take.wav") == wave);
  EXPECT_TRUE(get("take.wv") == compressed);
  EXPECT_EQ(names(), (std::vector<std::string>{"take.wav", "take.wv"}));
}

// One run per file from find, in the directory of each file: each output
// lands beside its input and the input goes; run again over new inputs of
// the same names, each existing output is refused and every file stays.
TEST_F(DeleteOption, OneRunPerFileFromFind) {
  const std::optional<std::string> find = find_on_path("find");
  if (!find) GTEST_SKIP() << "find is not installed";
  const std::string day1 = plain_wave(sine16(3000, 0.02));
  const std::string day2 = plain_wave(sine16(5000, 0.05));
  ASSERT_EQ(mkdir(path("day1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("day2").c_str(), 0755), 0);
  put("day1/take.wav", day1);
  put("day2/take.wav", day2);
  // find's -execdir wants a PATH of absolute folders only.
  RunOptions options = in_directory();
  options.environment.push_back("PATH=/usr/bin:/bin");
  const auto each = [&](const std::string& pattern, const std::string& program) {
    return run_program(*find, {".", "-name", pattern, "-execdir", program, "-Q", "-D", "{}", ";"},
                       options);
  };
  RunResult r = each("*.wav", kTarnelBin);
  EXPECT_EQ(r.errors, "");
  EXPECT_FALSE(file_exists(path("day1/take.wav")));
  EXPECT_FALSE(file_exists(path("day2/take.wav")));
  const std::string compressed1 = get("day1/take.wv");
  const std::string compressed2 = get("day2/take.wv");
  EXPECT_TRUE(restored("day1/take.wv") == day1);
  EXPECT_TRUE(restored("day2/take.wv") == day2);

  put("day1/take.wav", day2);
  put("day2/take.wav", day1);
  r = each("*.wav", kTarnelBin);
  const std::string refusal =
      "ERROR: take.wav: \"take.wv\" exists: with option D a file is written over only after a "
      "yes at the prompt.\n";
  EXPECT_EQ(r.errors, refusal + refusal);
  EXPECT_TRUE(get("day1/take.wav") == day2);
  EXPECT_TRUE(get("day2/take.wav") == day1);
  EXPECT_TRUE(get("day1/take.wv") == compressed1);
  EXPECT_TRUE(get("day2/take.wv") == compressed2);

  ASSERT_EQ(unlink(path("day1/take.wav").c_str()), 0);
  ASSERT_EQ(unlink(path("day2/take.wav").c_str()), 0);
  r = each("*.wv", kTarnelxBin);
  EXPECT_EQ(r.errors, "");
  EXPECT_TRUE(get("day1/take.wav") == day1);
  EXPECT_TRUE(get("day2/take.wav") == day2);
  EXPECT_FALSE(file_exists(path("day1/take.wv")));
  EXPECT_FALSE(file_exists(path("day2/take.wv")));
}

// A raw input's extension is stored in three characters at most: a longer
// one is told, and comes back cut; option D keeps such an input.
TEST_F(DeleteOption, ALongRawExtensionIsToldAndKeepsTheInput) {
  const std::string bytes(6000, '\x61');
  const std::string warning =
      "WARNING: take.pcm16: the extension is stored as \".pcm\" (three "
      "characters at most)";
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    int exit_code;
    std::string errors;
    bool in_table;  // the warning is on standard output
  };
  const Case cases[] = {
      {"quiet", {"-Q", "take.pcm16"}, 0, warning + ".\n", false},
      {"table", {"take.pcm16"}, 0, "", true},
      {"quiet, delete", {"-Q", "-D", "take.pcm16"}, 3, warning + "; input kept.\n", false},
      {"table, delete", {"-D", "take.pcm16"}, 3, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
    put("take.pcm16", bytes);
    const RunResult r = run(kTarnelBin, c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.errors, c.errors);
    if (c.in_table) {
      const bool deleting = c.exit_code != 0;
      EXPECT_NE(r.output.find(warning + (deleting ? "; input kept.\n" : ".\n")), std::string::npos)
          << r.output;
    }
    EXPECT_TRUE(get("take.pcm16") == bytes);
    EXPECT_EQ(run(kTarnelxBin, {"-Q", "take.trl"}).exit_code, 0);
    EXPECT_TRUE(get("take.pcm") == bytes);
  }
  // Three characters travel whole, without a word.
  for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
  put("take.s16", bytes);
  const RunResult r = run(kTarnelBin, {"-Q", "-D", "take.s16"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.errors, "");
  EXPECT_FALSE(file_exists(path("take.s16")));
}

// Every byte of a compressed raw input is accounted for: bytes after what
// its header describes (two files joined, a header that claims no samples)
// are told with their count, the file restores as far as the header
// describes, and option D keeps the input; a test run fails such a file.
TEST_F(DeleteOption, BytesAfterTheCompressedDataAreToldAndKeepTheInput) {
  const std::string a(3000, '\x41');
  const std::string b(5000, '\x42');
  put("a.raw", a);
  put("b.raw", b);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "a.raw"}).exit_code, 0);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "b.raw"}).exit_code, 0);
  const std::string first = get("a.trl");
  const std::string second = get("b.trl");
  std::string empty_header = first.substr(0, 40);
  empty_header.replace(34, 4, le32(0));  // the input size field: no samples
  struct Case {
    const char* label;
    std::string compressed;
    std::string restored;
    uint64_t left;
  };
  const Case cases[] = {
      {"two files joined", first + second, a, second.size()},
      {"a header that claims no samples", empty_header + first.substr(40), "", first.size() - 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    unlink(path("ab.raw").c_str());
    put("ab.trl", c.compressed);
    const std::string warning = "WARNING: ab.trl: " + std::to_string(c.left) +
                                " bytes after the end of the compressed data were not restored.\n";
    RunResult r = run(kTarnelxBin, {"-Q", "-D", "ab.trl", "ab.raw"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_NE(r.errors.find(warning), std::string::npos) << r.errors;
    EXPECT_TRUE(get("ab.trl") == c.compressed) << "the input was not kept";
    EXPECT_TRUE(get("ab.raw") == c.restored);
    r = run(kTarnelxBin, {"-T", "-Q", "ab.trl"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.errors, warning);
  }
}

// A sound container other than WAVE and VOC is compressed as raw bytes, with a
// warning that names it; the round trip is exact all the same.
TEST_F(DeleteOption, AForeignContainerIsNamedAndCompressedAsRawSamples) {
  struct Case {
    const char* label;
    std::string head;
    const char* name;
  };
  const Case cases[] = {
      {"AIFF", "FORM" + le32(4000) + "AIFFCOMM", "AIFF"},
      {"FLAC", "fLaC" + std::string(36, '\0'), "FLAC"},
      {"RF64", "RF64" + le32(0xFFFFFFFF) + "WAVEds64", "RF64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string bytes = c.head + std::string(3000, '\x11');
    put("song.bin", bytes);
    const RunResult r = run(kTarnelBin, {"-Q", "song.bin", "song.trl"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, std::string("WARNING: song.bin holds ") + c.name +
                            " sound, not WAVE or VOC: it is compressed as raw samples (8-bit "
                            "mono unless -16 and -S or -S<n> say otherwise), and will likely "
                            "grow.\n");
    ASSERT_EQ(run(kTarnelxBin, {"-Q", "song.trl", "back.bin"}).exit_code, 0);
    EXPECT_TRUE(get("back.bin") == bytes);
    unlink(path("back.bin").c_str());
  }
}

}  // namespace
}  // namespace tarnel

// Test mode of the restorer (-T), end to end through the real binaries:
// every file is restored into nothing, with the usual table; no file is
// created, written over or deleted; every file is tested even after
// failures, and the exit code is 3 when any file failed or showed a frame
// checksum mismatch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "front/command_line.hpp"
#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

constexpr int kExitTestFailed = 3;
const std::string kChecksumWarning =
    "WARNING: c.trl: frame checksum mismatch: the restored file may differ from the original.\n";

std::string le16(uint16_t v) {
  return {char(v & 0xFF), char(v >> 8)};
}
std::string le32(uint32_t v) {
  return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16));
}

// A PCM WAVE file of 16-bit mono samples of a sine at 8000 Hz.
std::string wave_file(size_t samples, double step) {
  std::string data;
  for (size_t i = 0; i < samples; ++i) {
    data += le16(uint16_t(int16_t(std::lround(9000 * std::sin(step * double(i))))));
  }
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
  body += "data" + le32(uint32_t(data.size())) + data;
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TestModeOption, OnlyTheRestorerKnowsIt) {
  struct Case {
    const char* label;
    Program program;
    std::vector<std::string> parameters;
    ParseOutcome outcome;
    bool test_files;
  };
  const Case cases[] = {
      {"T", Program::kDecompressor, {"-T", "IN.WV"}, ParseOutcome::kRun, true},
      {"t lower case", Program::kDecompressor, {"-t", "IN.WV"}, ParseOutcome::kRun, true},
      {"Test", Program::kDecompressor, {"-Test", "IN.WV"}, ParseOutcome::kRun, true},
      {"with Q and D",
       Program::kDecompressor,
       {"-Q", "-D", "-T", "IN.WV"},
       ParseOutcome::kRun,
       true},
      {"without T", Program::kDecompressor, {"-Q", "IN.WV"}, ParseOutcome::kRun, false},
      {"compressor", Program::kCompressor, {"-T", "IN.WAV"}, ParseOutcome::kUsageMistake, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const CommandLine line = parse_command_line(c.program, c.parameters);
    EXPECT_EQ(line.outcome, c.outcome);
    if (c.outcome == ParseOutcome::kRun) {
      EXPECT_EQ(line.settings.test_files, c.test_files);
    }
  }
}

class TestMode : public test::ProgramTest {
 protected:
  void SetUp() override {
    // Compressed files made by the compressor; the sound files stay beside
    // them, so that restoring for real would have to ask before writing over.
    put("a.wav", wave_file(5000, 0.03));
    put("b.wav", wave_file(7000, 0.011));
    ASSERT_EQ(run(kTarnelBin, {"-Q", "a.wav"}).exit_code, 0);
    ASSERT_EQ(run(kTarnelBin, {"-Q", "b.wav"}).exit_code, 0);
    good_ = get("a.wv");
  }

  // Every file of the directory with its bytes.
  std::map<std::string, std::string> listing() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      files[name] = get(name);
    }
    return files;
  }
  // A truncated and a bit-flipped copy of a good compressed file.
  void put_damaged_files() {
    put("cut.wv", good_.substr(0, good_.size() / 2));
    std::string flipped = good_;
    flipped[good_.size() / 2] = char(flipped[good_.size() / 2] ^ 0x10);
    put("flip.wv", flipped);
  }
  std::string good_;
};

// Good files: the usual table with the restored sizes, exit code 0, and the
// directory exactly as it was, whatever the options and names around -T.
TEST_F(TestMode, GoodFilesPassAndNothingIsWritten) {
  const std::map<std::string, std::string> before = listing();
  const std::string restored_size = std::to_string(get("a.wav").size());
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    bool quiet;
  };
  const Case cases[] = {
      {"one file", {"-T", "a.wv"}, false},
      {"two names", {"-T", "a.wv", "b.wv"}, false},
      {"every name tested", {"-T", "a.wv", "b.wv", "a.wv"}, false},
      {"wildcard", {"-T", "*.wv"}, false},
      {"delete ignored", {"-T", "-D", "*.wv"}, false},
      {"quiet", {"-Q", "-T", "*.wv"}, true},
      {"quiet, delete ignored", {"-Q", "-D", "-T", "a.wv", "b.wv"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run(kTarnelxBin, c.arguments);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("overwrite"), std::string::npos) << r.output;
    if (c.quiet) {
      EXPECT_EQ(r.output, "");
    } else {
      EXPECT_NE(r.output.find(" a.wv "), std::string::npos) << r.output;
      EXPECT_NE(r.output.find(" " + restored_size + " "), std::string::npos) << r.output;
    }
    EXPECT_EQ(listing(), before);
  }
}

// Damaged files among good ones: each is tested and reported, none ends the
// run, and the exit code says that a file failed; nothing is deleted.
TEST_F(TestMode, DamagedFilesAreAllReported) {
  put_damaged_files();
  const std::map<std::string, std::string> before = listing();
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
    bool quiet;
  };
  const Case cases[] = {
      {"wildcard", {"-T", "*.wv"}, false},
      {"damaged first", {"-T", "cut.wv", "flip.wv", "a.wv", "b.wv"}, false},
      {"damaged last, delete", {"-T", "-D", "a.wv", "b.wv", "flip.wv", "cut.wv"}, false},
      {"quiet", {"-Q", "-T", "cut.wv", "a.wv", "flip.wv", "b.wv"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run(kTarnelxBin, c.arguments);
    EXPECT_EQ(r.exit_code, kExitTestFailed) << r.output;
    // Quiet mode writes its reports on standard error, each naming its file;
    // the table names the file above an ordinary report.
    const std::string& reports = c.quiet ? r.errors : r.output;
    EXPECT_EQ(c.quiet ? r.output : r.errors, "");
    EXPECT_EQ(count(reports, "ERROR: "), 2u) << reports;
    const std::string past_end = c.quiet ? "ERROR: cut.wv: Attempt to read past end of file"
                                         : "ERROR: Attempt to read past end of file";
    EXPECT_NE(reports.find(past_end), std::string::npos) << reports;
    if (!c.quiet) {
      for (const char* name : {" a.wv ", " b.wv ", " cut.wv ", " flip.wv "}) {
        EXPECT_NE(r.output.find(name), std::string::npos) << name << "\n" << r.output;
      }
    }
    EXPECT_EQ(listing(), before);
  }
}

// A file that is no compressed file fails the test like a damaged one.
TEST_F(TestMode, AFileNotCompressedFailsTheTest) {
  const RunResult r = run(kTarnelxBin, {"-T", "-Q", "a.wav", "a.wv"});
  EXPECT_EQ(r.exit_code, kExitTestFailed) << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "ERROR: a.wav: this WAVE file is already in uncompressed format.\n");
}

// A frame checksum mismatch restores as before and warns, in every mode;
// under test it fails the file's test.
TEST_F(TestMode, ChecksumMismatchFailsTheTest) {
  std::string raw(6000, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = char(128 + 60 * std::sin(0.01 * double(i)));
  put("c.raw", raw);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "c.raw", "c.trl"}).exit_code, 0);
  std::string compressed = get("c.trl");
  constexpr size_t kFirstRecordChecksum = 40 + 4;  // after the raw header and record head
  compressed[kFirstRecordChecksum] = char(compressed[kFirstRecordChecksum] ^ 0x01);
  put("c.trl", compressed);
  const std::map<std::string, std::string> before = listing();
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "table");
    std::vector<std::string> arguments = {"-T", "-D", "c.trl", "a.wv"};
    if (quiet) arguments.insert(arguments.begin(), "-Q");
    const RunResult r = run(kTarnelxBin, arguments);
    EXPECT_EQ(r.exit_code, kExitTestFailed) << r.output;
    EXPECT_EQ(count(quiet ? r.errors : r.output, kChecksumWarning), 1u) << r.output << r.errors;
    if (quiet) {
      EXPECT_EQ(r.errors, kChecksumWarning);
      EXPECT_EQ(r.output, "");
    }
    EXPECT_EQ(listing(), before);
  }
  // Restored for real, the file is written with the warning, and the exit
  // code says that it may differ from the original.
  const RunResult r = run(kTarnelxBin, {"-Q", "c.trl", "back.raw"});
  EXPECT_EQ(r.exit_code, kExitTestFailed);
  EXPECT_EQ(r.errors, kChecksumWarning);
  EXPECT_TRUE(get("back.raw") == raw);  // only the checksum field was touched
}

}  // namespace
}  // namespace tarnel

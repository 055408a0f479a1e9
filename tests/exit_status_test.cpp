// The exit status of both programs, with what they write where and the
// files they leave, end to end through the real binaries: 0 only when every
// file named or matched was done; 3 when a file was not done (not found,
// refused, failed, or ended with a warning that the output may differ); 2
// when an I/O error ended the run; 1 for a usage mistake (the usage text on
// standard error) and for a device name; the usage text asked for on
// standard output with 0. A script may therefore trust 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

std::string sine8(size_t bytes, double step) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i)
    data[i] = char(128 + std::lround(90 * std::sin(step * double(i))));
  return data;
}

// In a compressed file of 8-bit raw samples: the checksum of the first
// record, after the 40-byte header and the record's head.
constexpr size_t kFirstRecordChecksum = 40 + 4;

class ExitStatus : public ProgramTest {
 protected:
  void SetUp() override {
    files_["good.raw"] = sine8(3000, 0.05);
    files_["sum.raw"] = sine8(6000, 0.01);
    files_["song.wav"] = plain_wave(sine16(500));
    files_["junk.bin"] = std::string(40, 'x');
    for (const char* name : {"good", "sum"}) {
      const std::string raw = std::string(name) + ".raw";
      put(raw, files_[raw]);
      ASSERT_EQ(run(kTarnelBin, {"-Q", raw}).exit_code, 0);
      files_[std::string(name) + ".trl"] = get(std::string(name) + ".trl");
    }
    files_["sum.trl"][kFirstRecordChecksum] ^= 0x01;
    files_["cut.trl"] = files_["good.trl"].substr(0, 45);
    clear();
  }
  void clear() {
    for (const std::string& name : names()) ASSERT_EQ(unlink(path(name).c_str()), 0);
  }
  void put_all(const std::vector<std::string>& names) {
    for (const std::string& name : names) put(name, files_.at(name));
  }

  std::map<std::string, std::string> files_;
};

constexpr bool C = true;   // tarnel
constexpr bool X = false;  // tarnelx

struct FileCase {
  const char* label;
  bool compressor;
  std::vector<std::string> arguments;
  std::vector<std::string> present;  // fixture files put in the directory first
  int exit_code;
  // Quiet mode: standard output is empty, and standard error is this.
  std::string quiet_errors;
  // Otherwise standard error is empty, and standard output holds this line
  // (the table around it is the cli test's matter).
  std::string line;
  std::vector<std::string> left;  // the directory after the run, sorted
};

const std::string kNotFound = "No file(s) found.\n";
const std::string kPastEnd = "Attempt to read past end of file: probably corrupted sound file.\n";
const std::string kMismatch =
    "frame checksum mismatch: the restored file may differ from the original.\n";
const std::string kDevice = "ERROR: disk devices only, please; no printers or serial ports!\n";

const FileCase kFileCases[] = {
    {"good file", C, {"good.raw"}, {"good.raw"}, 0, "", " good.raw |", {"good.raw", "good.trl"}},
    {"good file", X, {"good.trl"}, {"good.trl"}, 0, "", " good.trl |", {"good.raw", "good.trl"}},
    {"good files by wildcard",
     X,
     {"*.trl"},
     {"good.trl"},
     0,
     "",
     " good.trl |",
     {"good.raw", "good.trl"}},
    {"missing input", C, {"missing.raw"}, {}, 3, "ERROR: missing.raw: " + kNotFound, kNotFound, {}},
    {"missing input", X, {"missing.trl"}, {}, 3, "ERROR: missing.trl: " + kNotFound, kNotFound, {}},
    {"wildcard without a match",
     C,
     {"*.xyz"},
     {"good.raw"},
     3,
     "ERROR: *.xyz: " + kNotFound,
     kNotFound,
     {"good.raw"}},
    {"missing directory",
     X,
     {"nodir/*.trl"},
     {},
     3,
     "ERROR: nodir/*.trl: directory not found.\n",
     "ERROR: directory not found.\n",
     {}},
    {"a missing file among good ones",
     C,
     {"good.raw", "missing.raw", "song.wav"},
     {"good.raw", "song.wav"},
     3,
     "ERROR: missing.raw: " + kNotFound,
     kNotFound,
     {"good.raw", "good.trl", "song.wav", "song.wv"}},
    {"already compressed input",
     C,
     {"good.trl"},
     {"good.trl"},
     3,
     "ERROR: good.trl: input file is already Tarnel-compressed.\n",
     "ERROR: good.trl: input file is already Tarnel-compressed.\n",
     {"good.trl"}},
    {"refused output",
     C,
     {"good.raw", "song.wav"},
     {"good.raw", "song.wav"},
     3,
     "ERROR: good.raw: \"song.wav\" holds an uncompressed sound file: not overwritten.\n",
     "ERROR: \"song.wav\" holds an uncompressed sound file: not overwritten.\n",
     {"good.raw", "song.wav"}},
    {"not a compressed file",
     X,
     {"junk.bin"},
     {"junk.bin"},
     3,
     "ERROR: junk.bin: input file is not a Tarnel-compressed file.\n",
     "ERROR: junk.bin: input file is not a Tarnel-compressed file.\n",
     {"junk.bin"}},
    {"truncated compressed file",
     X,
     {"cut.trl"},
     {"cut.trl"},
     2,
     "ERROR: cut.trl: " + kPastEnd,
     "ERROR: " + kPastEnd,
     {"cut.trl"}},
    {"checksum mismatch",
     X,
     {"sum.trl"},
     {"sum.trl"},
     3,
     "WARNING: sum.trl: " + kMismatch,
     "WARNING: sum.trl: " + kMismatch,
     {"sum.raw", "sum.trl"}},
    {"checksum mismatch by wildcard",
     X,
     {"*.trl"},
     {"good.trl", "sum.trl"},
     3,
     "WARNING: sum.trl: " + kMismatch,
     "WARNING: sum.trl: " + kMismatch,
     {"good.raw", "good.trl", "sum.raw", "sum.trl"}},
    {"device name", X, {"good.trl", "PRN"}, {"good.trl"}, 1, kDevice, kDevice, {"good.trl"}},
};

TEST_F(ExitStatus, FilesNotDone) {
  for (const FileCase& c : kFileCases) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.compressor ? "tarnel, " : "tarnelx, ") + c.label +
                   (quiet ? ", quiet" : ""));
      clear();
      put_all(c.present);
      std::vector<std::string> arguments = c.arguments;
      if (quiet) arguments.insert(arguments.begin(), "-Q");
      const RunResult r = run(c.compressor ? kTarnelBin : kTarnelxBin, arguments);
      EXPECT_EQ(r.exit_code, c.exit_code) << r.output << r.errors;
      if (quiet) {
        EXPECT_EQ(r.output, "");
        EXPECT_EQ(r.errors, c.quiet_errors);
      } else {
        EXPECT_NE(r.output.find(c.line), std::string::npos) << r.output;
        EXPECT_EQ(r.errors, "");
      }
      EXPECT_EQ(names(), c.left);
      for (const std::string& name : c.present) {
        EXPECT_TRUE(get(name) == files_.at(name)) << name << " changed";
      }
    }
  }
}

// The usage text: asked for, on standard output with 0; after a mistake, on
// standard error with 1. Nothing is written either way.
TEST_F(ExitStatus, UsageTexts) {
  struct UsageCase {
    const char* label;
    bool compressor;
    std::vector<std::string> arguments;
    bool mistake;
  };
  const UsageCase cases[] = {
      {"no parameters", C, {}, false},
      {"-h", C, {"-h", "good.raw"}, false},
      {"-?", X, {"-?"}, false},
      {"--help", X, {"--help", "good.trl"}, false},
      {"unknown option", C, {"-Z", "good.raw"}, true},
      {"unknown option", X, {"-X", "good.trl"}, true},
      {"bad value", C, {"-F100", "good.raw"}, true},
      {"options without a file", C, {"-Q", "-D"}, true},
      {"options without a file", X, {"-Q"}, true},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(std::string(c.compressor ? "tarnel, " : "tarnelx, ") + c.label);
    const std::string& program = c.compressor ? kTarnelBin : kTarnelxBin;
    const std::string usage = run(program, {}).output;
    ASSERT_NE(usage.find("Usage: "), std::string::npos) << usage;
    clear();
    put_all({"good.raw", "good.trl"});
    const RunResult r = run(program, c.arguments);
    EXPECT_EQ(r.exit_code, c.mistake ? 1 : 0);
    EXPECT_EQ(r.output, c.mistake ? "" : usage);
    EXPECT_EQ(r.errors, c.mistake ? usage : "");
    EXPECT_EQ(names(), (std::vector<std::string>{"good.raw", "good.trl"}));
  }
}

// A script that removes the compressed file once it is restored:
// `tarnelx -Q x.wv && rm x.wv` keeps a file that did not restore exactly.
TEST_F(ExitStatus, AScriptTrustsZero) {
  struct ScriptCase {
    const char* label;
    std::string compressed;  // fixture file held by x.wv
    bool removed;
  };
  const ScriptCase cases[] = {
      {"good", "good.trl", true},
      {"checksum mismatch", "sum.trl", false},
      {"truncated", "cut.trl", false},
      {"not compressed", "junk.bin", false},
  };
  for (const ScriptCase& c : cases) {
    SCOPED_TRACE(c.label);
    clear();
    put("x.wv", files_.at(c.compressed));
    const RunResult r = run("/bin/sh", {"-c", "\"$0\" -Q x.wv && rm x.wv", kTarnelxBin});
    EXPECT_EQ(file_exists(path("x.wv")), !c.removed) << r.errors;
    if (!c.removed) {
      EXPECT_TRUE(get("x.wv") == files_.at(c.compressed));
    }
  }
}

}  // namespace
}  // namespace tarnel

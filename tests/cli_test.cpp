// The console output of both programs, byte for byte (LC_ALL=C: box drawing
// in plain ASCII; one run on a UTF-8 locale), for whole runs through the real
// binaries on raw files, with their exit codes and what they leave on disk.
// The expected text is written out here, apart from the programs' own text
// functions, so that a wrong text shows. Standard output is a file here, so
// no progress figure is written (a run on a pseudo-terminal shows it). Only
// the speed figure is masked. Compressed sizes are read from the files the
// run made, so the text is checked without pinning the coder's output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "front/usage.hpp"
#include "support/pty.hpp"
#include "support/run_program.hpp"

namespace tarnel {
namespace {

using test::count_of;
using test::file_exists;
using test::kTarnelBin;
using test::kTarnelxBin;
using test::PtyProgram;
using test::read_file;
using test::run_program;
using test::RunOptions;
using test::RunResult;
using test::TempDir;
using test::write_file;

constexpr Program C = Program::kCompressor;
constexpr Program X = Program::kDecompressor;

// Replaces the nine characters of the rate before " samples/sec" by '#'.
std::string mask_speed(std::string text) {
  const std::string unit = " samples/sec";
  for (size_t at = text.find(unit); at != std::string::npos; at = text.find(unit, at + 1)) {
    if (at >= 9) text.replace(at - 9, 9, std::string(9, '#'));
  }
  return text;
}

const std::string kSpeed = "######### samples/sec     ";
const std::string kSpeedLine = kSpeed + "\n";  // the last line of a one-file run
const std::string kError = "ERROR: ";

std::string right(const std::string& text, size_t width) {
  return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// --- The expected text on the C locale ---

const std::string kCompressorBanner =
    "+============================================================================+\n"
    "|   tarnel - lossless sound file compressor, version 2.1i                    |\n"
    "|        Raw PCM, VOC and WAVE files, packed without losing a single bit.    |\n"
    "|         Restore them byte for byte with tarnelx; no parameters shows help. |\n"
    "+============================================================================+\n";

const std::string kRestorerBanner =
    "+============================================================================+\n"
    "|   tarnelx - decompressor for tarnel sound files, version 2.1i              |\n"
    "|        Restores the raw PCM, VOC and WAVE files that tarnel compressed.    |\n"
    "|         Every byte comes back as it was; no parameters shows help.         |\n"
    "+============================================================================+\n";

std::string banner(Program program) {
  return program == C ? kCompressorBanner : kRestorerBanner;
}

std::string header() {
  return "\n"
         "      FILE       SAMPLE   TRACKS    HERTZ     INSIZE     OUTSIZE    REDUCTION\n"
         "+--------------+--------+--------+--------+-----------+-----------+-----------+\n";
}

// The bottom border, without a line break: the three middle columns are
// joined into one from two files done on.
std::string border(uint16_t files_done) {
  return files_done < 2
             ? "+--------------+--------+--------+--------+-----------+-----------+-----------+"
             : "+--------------+--------------------------+-----------+-----------+-----------+";
}
// The bottom border as the last line of a run.
std::string last_border(uint16_t files_done) {
  return border(files_done) + "\n";
}

const std::string kTotalsRule =
    "+==============+========+========+========+===========+===========+===========+\n";

// The REDUCTION cell for the small sizes of these runs: what the compressed
// side saves of the uncompressed side, in tenths of a percent rounded half
// up; a label instead when it saves nothing (on the totals line also when
// the sizes are equal).
std::string reduction_cell(Program program, int32_t input_size, int32_t output_size, bool totals) {
  const int64_t plain = program == C ? input_size : output_size;
  const int64_t packed = program == C ? output_size : input_size;
  const int64_t saved = plain - packed;
  if (saved < 0 || (totals && saved == 0)) return program == C ? "GOT BIGGER!" : "  SHRUNK!  ";
  const int64_t tenths = plain == 0 ? 0 : (plain / 2 + saved * 1000) / plain;
  return right(std::to_string(tenths / 10), 5) + "." + std::to_string(tenths % 10) + "%   ";
}

int32_t size_of(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 ? static_cast<int32_t>(info.st_size) : -1;
}

// 8-bit mono sine: `bytes` of at most one frame give one progress figure.
std::string sine_bytes(size_t bytes, double step = 0.05) {
  std::string data(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i) {
    data[i] = static_cast<char>(128 + std::lround(90 * std::sin(step * static_cast<double>(i))));
  }
  return data;
}

// The start of a file's line, up to the output-size column.
std::string line_start(const std::string& name, int32_t input_size) {
  return "| " + right(name, 12) + " |  8-bit |  mono  |  unkn  |" +
         right(std::to_string(input_size), 10) + " |";
}

// A whole line of a file.
std::string file_line(Program program, const std::string& name, int32_t input_size,
                      int32_t output_size) {
  return line_start(name, input_size) + right(std::to_string(output_size), 10) + " |" +
         reduction_cell(program, input_size, output_size, false) + "|\n";
}

std::string totals_line(Program program, const std::string& pattern, int32_t input_total,
                        int32_t output_total) {
  return kTotalsRule + "|" + right(pattern, 13) + " |" + kSpeed + "|" +
         right(std::to_string(input_total), 10) + " |" + right(std::to_string(output_total), 10) +
         " |" + reduction_cell(program, input_total, output_total, true) + "|\n";
}

std::string report(uint16_t files_done, const std::string& message) {
  return border(files_done) + "\n" + kError + message + "\n";
}

class Cli : public testing::Test {
 protected:
  RunResult run_unchecked(const std::string& program, const std::vector<std::string>& arguments,
                          const std::string& locale = "C") {
    RunOptions options;
    options.working_directory = dir_.path();
    options.environment = {"LC_ALL=" + locale};
    RunResult result = run_program(program, arguments, options);
    result.output = mask_speed(result.output);
    return result;
  }
  // A run whose standard error must be `errors` exactly: quiet mode writes
  // its reports there.
  RunResult run(const std::string& program, const std::vector<std::string>& arguments,
                const std::string& errors = "") {
    RunResult result = run_unchecked(program, arguments);
    EXPECT_EQ(result.errors, errors) << "standard error of " << program;
    return result;
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(write_file(path(name), bytes));
  }
  // Compresses `raw_name` quietly into `compressed_name`.
  void compress(const std::string& raw_name, const std::string& compressed_name) {
    const RunResult r = run(kTarnelBin, {"-q", raw_name, compressed_name});
    ASSERT_EQ(r.exit_code, 0);
    ASSERT_TRUE(file_exists(path(compressed_name)));
  }

  TempDir dir_;
};

// --- The compressor ---

TEST_F(Cli, CompressorOneFile) {
  put("sine.raw", sine_bytes(1000));
  const RunResult r = run(kTarnelBin, {"sine.raw"});
  EXPECT_EQ(r.exit_code, 0);
  const int32_t out = size_of(path("sine.trl"));
  ASSERT_GT(out, 40);
  EXPECT_EQ(r.output,
            banner(C) + header() + file_line(C, "sine.raw", 1000, out) + border(1) + kSpeedLine);
}

TEST_F(Cli, CompressorSeveralFilesWithTotals) {
  put("a.raw", sine_bytes(1000));
  put("b.raw", sine_bytes(700, 0.3));
  put("c.raw", "");  // a header and no records: it grows
  const RunResult r = run(kTarnelBin, {"*.raw"});
  EXPECT_EQ(r.exit_code, 0);
  const int32_t a = size_of(path("a.trl")), b = size_of(path("b.trl")), c = size_of(path("c.trl"));
  EXPECT_EQ(c, 40);
  const std::string c_line = line_start("c.raw", 0) + "        40 |GOT BIGGER!|\n";
  EXPECT_EQ(r.output, banner(C) + header() + file_line(C, "a.raw", 1000, a) +
                          file_line(C, "b.raw", 700, b) + c_line +
                          totals_line(C, "*.raw", 1700, a + b + c) + last_border(3));
}

// Nothing found is a file not done: exit code 3.
TEST_F(Cli, CompressorNoMatchAndMissingDirectory) {
  RunResult r = run(kTarnelBin, {"*.xyz"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, banner(C) + "No file(s) found.\n" + last_border(0));
  r = run(kTarnelBin, {"missing/*.raw"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, banner(C) + kError + "directory not found.\n" + last_border(0));
  // Quiet mode writes either as an error line on standard error that names
  // the parameter.
  r = run(kTarnelBin, {"-q", "*.xyz"}, kError + "*.xyz: No file(s) found.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  r = run(kTarnelBin, {"-q", "missing/*.raw"}, kError + "missing/*.raw: directory not found.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
}

TEST_F(Cli, CompressorFailingFileBetweenGoodOnes) {
  // c.trl holds raw samples; its output would be c.trl itself: -11. The run
  // goes on, and the next line follows the report directly. No table line
  // names c.trl, so the report does; the run ends with exit code 3.
  put("a.raw", sine_bytes(900));
  put("c.trl", sine_bytes(800));
  put("e.raw", sine_bytes(600));
  const RunResult r = run(kTarnelBin, {"*"});
  EXPECT_EQ(r.exit_code, 3);
  const int32_t a = size_of(path("a.trl")), e = size_of(path("e.trl"));
  EXPECT_EQ(r.output,
            banner(C) + header() + file_line(C, "a.raw", 900, a) +
                report(1, "c.trl:  specify output file name different from input file name.") +
                file_line(C, "e.raw", 600, e) + totals_line(C, "*", 1500, a + e) + last_border(2));
  EXPECT_EQ(read_file(path("c.trl")), sine_bytes(800));  // untouched
}

// Quiet mode writes nothing on standard output, and on standard error one
// line for each file not done.
TEST_F(Cli, CompressorQuietModeWritesOnlyFailures) {
  put("a.raw", sine_bytes(900));
  put("c.trl", sine_bytes(800));
  const RunResult r =
      run(kTarnelBin, {"-Q", "*"},
          kError + "c.trl:  specify output file name different from input file name.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(file_exists(path("a.trl")));
}

TEST_F(Cli, CompressorOutputInMissingDirectory) {
  put("a.raw", sine_bytes(500));
  const RunResult r = run(kTarnelBin, {"a.raw", "nowhere/out.trl"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.output, banner(C) + header() + report(0, "File name \"out.trl\" is invalid."));
  const RunResult quiet = run(kTarnelBin, {"-q", "a.raw", "nowhere/out.trl"},
                              kError + "a.raw: File name \"out.trl\" is invalid.\n");
  EXPECT_EQ(quiet.exit_code, 2);
  EXPECT_EQ(quiet.output, "");
}

TEST_F(Cli, CompressorDeleteOption) {
  put("gone.raw", sine_bytes(500));
  put("kept.raw", sine_bytes(400));
  ASSERT_EQ(chmod(path("kept.raw").c_str(), 0444), 0);
  RunResult r = run(kTarnelBin, {"-D", "gone.raw"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_FALSE(file_exists(path("gone.raw")));
  EXPECT_TRUE(file_exists(path("gone.trl")));

  // Read-only (no write bit at all): kept, also for the superuser; the line
  // that says so makes the exit code 3, as every input that option D keeps.
  r = run(kTarnelBin, {"-D", "kept.raw"});
  EXPECT_EQ(r.exit_code, 3);
  const int32_t out = size_of(path("kept.trl"));
  EXPECT_EQ(r.output, banner(C) + header() + file_line(C, "kept.raw", 400, out) +
                          "Input file is read-only, delete option ignored\n" + border(1) +
                          kSpeedLine);
  EXPECT_TRUE(file_exists(path("kept.raw")));
  // The output exists now: option D writes over it only after a yes at the
  // prompt, which quiet mode does not ask.
  const std::string first_output = *read_file(path("kept.trl"));
  r = run(kTarnelBin, {"-D", "-Q", "kept.raw"},
          kError +
              "kept.raw: \"kept.trl\" exists: with option D a file is written over only after a "
              "yes at the prompt.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(read_file(path("kept.trl")), first_output);
  ASSERT_EQ(unlink(path("kept.trl").c_str()), 0);
  r = run(kTarnelBin, {"-D", "-Q", "kept.raw"}, "Input file is read-only, delete option ignored\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(file_exists(path("kept.raw")));
  EXPECT_EQ(read_file(path("kept.trl")), first_output);
}

TEST_F(Cli, CompressorCommandLineLines) {
  put("a.raw", sine_bytes(300));
  // The wildcard warning comes before the banner.
  RunResult r = run(kTarnelBin, {"*.raw", "nothing-here"});
  EXPECT_EQ(r.exit_code, 0);
  const int32_t out = size_of(path("a.trl"));
  EXPECT_EQ(r.output, "WARNING: Output file name ignored when input is wildcarded.\n" + banner(C) +
                          header() + file_line(C, "a.raw", 300, out) + border(1) + kSpeedLine);
}

// An unquoted wildcard reaches the program as many names: each is an input
// of its own, and the second is never written over by the first's output.
TEST_F(Cli, ManyNamesAreManyInputs) {
  put("a.raw", sine_bytes(300));
  put("b.raw", sine_bytes(400, 0.07));
  put("c.raw", sine_bytes(500, 0.09));
  const std::string b_before = *read_file(path("b.raw"));
  RunResult r = run(kTarnelBin, {"-Q", "a.raw", "b.raw", "c.raw", "missing.raw"},
                    kError + "missing.raw: No file(s) found.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(*read_file(path("b.raw")), b_before);
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_TRUE(file_exists(path(std::string(name) + ".trl"))) << name;
  }
  const int32_t a = size_of(path("a.trl"));
  const int32_t b = size_of(path("b.trl"));
  const int32_t c = size_of(path("c.trl"));
  // Without a terminal to ask, each existing output is refused.
  const std::string no_terminal = "\" exists and there is no terminal to ask: not overwritten.";
  r = run(kTarnelBin, {"a.raw", "b.raw", "c.raw", "missing.raw"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, banner(C) + "No file(s) found.\n" + header() +
                          report(0, "\"a.trl" + no_terminal) + report(0, "\"b.trl" + no_terminal) +
                          report(0, "\"c.trl" + no_terminal) + last_border(0));
  EXPECT_EQ(size_of(path("a.trl")), a);
  std::remove(path("a.trl").c_str());
  std::remove(path("b.trl").c_str());
  std::remove(path("c.trl").c_str());
  r = run(kTarnelBin, {"a.raw", "b.raw", "c.raw", "missing.raw"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, banner(C) + "No file(s) found.\n" + header() + file_line(C, "a.raw", 300, a) +
                          file_line(C, "b.raw", 400, b) + file_line(C, "c.raw", 500, c) +
                          totals_line(C, "", 1200, a + b + c) + last_border(3));
  r = run(kTarnelxBin, {"-Q", "a.trl", "b.trl", "c.trl"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
}

// The message is written in every mode; a quiet run writes it on standard
// error.
TEST_F(Cli, DeviceNames) {
  const std::string message = kError + "disk devices only, please; no printers or serial ports!\n";
  RunResult r = run(kTarnelBin, {"PRN"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, message);
  r = run(kTarnelBin, {"-q", "a.raw", "com1"}, message);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "");
  r = run(kTarnelxBin, {"-q", "lpt2"}, message);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.output, "");
}

// The usage text asked for goes to standard output with exit code 0; after
// a usage mistake (an unknown option, a bad value, options without a file) it
// goes to standard error with exit code 1.
TEST_F(Cli, UsageTexts) {
  struct UsageCase {
    const std::string& program;
    std::vector<std::string> arguments;
    bool mistake;
  };
  const UsageCase cases[] = {
      {kTarnelBin, {}, false},
      {kTarnelBin, {"-h"}, false},
      {kTarnelBin, {"-H", "a.raw"}, false},
      {kTarnelBin, {"-?"}, false},
      {kTarnelBin, {"--help"}, false},
      {kTarnelBin, {"-F2048x", "a.raw"}, true},
      {kTarnelBin, {"-q", "-O31", "a"}, true},
      {kTarnelBin, {"-Q"}, true},
      {kTarnelxBin, {}, false},
      {kTarnelxBin, {"-h"}, false},
      {kTarnelxBin, {"-Q", "--help"}, false},
      {kTarnelxBin, {"-X", "a.trl"}, true},
      {kTarnelxBin, {"-q"}, true},
  };
  for (const UsageCase& c : cases) {
    const Program program = c.program == kTarnelBin ? C : X;
    const std::string usage = banner(program) + usage_text(program);
    SCOPED_TRACE((program == C ? "tarnel" : "tarnelx") +
                 (c.arguments.empty() ? std::string(" (none)") : " " + c.arguments.front()));
    const RunResult r = run(c.program, c.arguments, c.mistake ? usage : "");
    EXPECT_EQ(r.exit_code, c.mistake ? 1 : 0);
    EXPECT_EQ(r.output, c.mistake ? "" : usage);
  }
}

// --- The decompressor ---

TEST_F(Cli, DecompressorOneFileAndTotals) {
  put("a.raw", sine_bytes(1000));
  put("b.raw", sine_bytes(500, 0.2));
  compress("a.raw", "a.trl");
  compress("b.raw", "b.trl");
  const int32_t a = size_of(path("a.trl")), b = size_of(path("b.trl"));
  ASSERT_EQ(mkdir(path("one").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("all").c_str(), 0755), 0);

  RunResult r = run(kTarnelxBin, {"a.trl", "one/"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output,
            banner(X) + header() + file_line(X, "a.trl", a, 1000) + border(1) + kSpeedLine);
  EXPECT_EQ(read_file(path("one/a.raw")), sine_bytes(1000));

  r = run(kTarnelxBin, {"*.trl", "all"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, banner(X) + header() + file_line(X, "a.trl", a, 1000) +
                          file_line(X, "b.trl", b, 500) + totals_line(X, "*.trl", a + b, 1500) +
                          last_border(2));
  EXPECT_EQ(read_file(path("all/a.raw")), sine_bytes(1000));
  EXPECT_EQ(read_file(path("all/b.raw")), sine_bytes(500, 0.2));
}

// Quiet mode writes its messages on standard error, one line each that
// names the parameter or the file; every one of them makes exit code 3.
TEST_F(Cli, DecompressorMessagesInQuietMode) {
  RunResult r = run(kTarnelxBin, {"-q", "*.xyz"}, kError + "*.xyz: No file(s) found.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  r = run(kTarnelxBin, {"-q", "missing/*.trl"}, kError + "missing/*.trl: directory not found.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  r = run(kTarnelxBin, {"missing/*.trl"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, banner(X) + kError + "directory not found.\n" + last_border(0));
  // The warning comes after the banner here.
  r = run(kTarnelxBin, {"*.trl", "nothing-here"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, banner(X) + "WARNING: Output file name ignored when input is wildcarded.\n" +
                          "No file(s) found.\n" + last_border(0));
  // A failing file: one line without a border.
  put("a.bin", std::string(40, 'x'));
  r = run(kTarnelxBin, {"-q", "a.bin"},
          kError + "a.bin: input file is not a Tarnel-compressed file.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
}

TEST_F(Cli, DecompressorSecondFailureEndsTheRun) {
  put("a.bin", std::string(40, 'x'));
  put("b.bin", std::string(50, 'y'));
  put("c.raw", sine_bytes(300));
  compress("c.raw", "c.trl");
  ASSERT_EQ(unlink(path("c.raw").c_str()), 0);
  const std::string not_compressed = "input file is not a Tarnel-compressed file.";
  // Both failures are reported, each naming its file (no table line does);
  // the run stops at the second, exit code 3 (2 when it is an I/O error);
  // c.trl is not touched.
  RunResult r = run(kTarnelxBin, {"*"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, banner(X) + header() + report(0, "a.bin: " + not_compressed) +
                          report(0, "b.bin: " + not_compressed));
  EXPECT_FALSE(file_exists(path("c.raw")));
  r = run(kTarnelxBin, {"-q", "*"},
          kError + "a.bin: " + not_compressed + "\n" + kError + "b.bin: " + not_compressed + "\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(file_exists(path("c.raw")));

  // A second failure with an I/O error: exit code 2, its output removed.
  ASSERT_EQ(unlink(path("b.bin").c_str()), 0);
  const std::string whole = *read_file(path("c.trl"));
  put("b.trl", whole.substr(0, 45));
  r = run(kTarnelxBin, {"*"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.output,
            banner(X) + header() + report(0, "a.bin: " + not_compressed) + line_start("b.trl", 45) +
                "\n" +
                report(0, "Attempt to read past end of file: probably corrupted sound file."));
  EXPECT_FALSE(file_exists(path("b.raw")));
  EXPECT_FALSE(file_exists(path("c.raw")));
}

TEST_F(Cli, DecompressorTruncatedFile) {
  // Two frames (2048 and 952 samples); the file ends inside the second
  // record's header. The first frame period is restored, then the read
  // fails: 100, the partial output removed, exit code 2.
  put("t.raw", sine_bytes(3000));
  compress("t.raw", "t.trl");
  ASSERT_EQ(unlink(path("t.raw").c_str()), 0);
  const std::string whole = *read_file(path("t.trl"));
  constexpr size_t kHeaderSize = 40;
  const size_t first_record = static_cast<uint8_t>(whole[kHeaderSize]) |
                              static_cast<size_t>(static_cast<uint8_t>(whole[kHeaderSize + 1]))
                                  << 8;
  ASSERT_LT(kHeaderSize + first_record + 8, whole.size());
  put("t.trl", whole.substr(0, kHeaderSize + first_record + 5));
  const int32_t in = size_of(path("t.trl"));
  const RunResult r = run(kTarnelxBin, {"t.trl"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.output,
            banner(X) + header() + line_start("t.trl", in) + "\n" +
                report(0, "Attempt to read past end of file: probably corrupted sound file."));
  EXPECT_FALSE(file_exists(path("t.raw")));
}

TEST_F(Cli, DecompressorDeleteOption) {
  put("r.raw", sine_bytes(600));
  compress("r.raw", "r.trl");
  ASSERT_EQ(unlink(path("r.raw").c_str()), 0);
  ASSERT_EQ(chmod(path("r.trl").c_str(), 0444), 0);
  // Read-only: the line is written in quiet mode too (on standard error),
  // and the kept input makes exit code 3.
  RunResult r =
      run(kTarnelxBin, {"-q", "-d", "r.trl"}, "Input file is read-only, delete option ignored\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(file_exists(path("r.trl")));
  EXPECT_EQ(read_file(path("r.raw")), sine_bytes(600));
  ASSERT_EQ(chmod(path("r.trl").c_str(), 0644), 0);
  // r.raw exists now: option D writes over it only after a yes at the prompt.
  r = run(kTarnelxBin, {"-q", "-d", "r.trl"},
          kError +
              "r.trl: \"r.raw\" exists: with option D a file is written over only after a yes "
              "at the prompt.\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(file_exists(path("r.trl")));
  EXPECT_EQ(read_file(path("r.raw")), sine_bytes(600));
  ASSERT_EQ(unlink(path("r.raw").c_str()), 0);
  r = run(kTarnelxBin, {"-q", "-d", "r.trl"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(file_exists(path("r.trl")));
  EXPECT_EQ(read_file(path("r.raw")), sine_bytes(600));
}

// --- The console's characters ---

// On a UTF-8 locale the rules are the Unicode box-drawing characters.
TEST_F(Cli, Utf8ConsoleShowsBoxDrawing) {
  put("sine.raw", sine_bytes(1000));
  const RunResult r = run_unchecked(kTarnelBin, {"sine.raw"}, "C.UTF-8");
  EXPECT_EQ(r.errors, "");
  ASSERT_EQ(r.exit_code, 0);
  const int32_t out = size_of(path("sine.trl"));
  const std::string expected =
      "╔════════════════════════════════════════════════════════════════════════════╗\n"
      "║   tarnel - lossless sound file compressor, version 2.1i                    ║\n"
      "║        Raw PCM, VOC and WAVE files, packed without losing a single bit.    ║\n"
      "║         Restore them byte for byte with tarnelx; no parameters shows help. ║\n"
      "╚════════════════════════════════════════════════════════════════════════════╝\n"
      "\n"
      "      FILE       SAMPLE   TRACKS    HERTZ     INSIZE     OUTSIZE    REDUCTION\n"
      "┌──────────────┬────────┬────────┬────────┬───────────┬───────────┬───────────┐\n"
      "│     sine.raw │  8-bit │  mono  │  unkn  │      1000 │" +
      right(std::to_string(out), 10) + " │" + reduction_cell(C, 1000, out, false) +
      "│\n"
      "└──────────────┴────────┴────────┴────────┴───────────┴───────────┴───────────┘" +
      kSpeedLine;
  EXPECT_EQ(r.output, expected);
  EXPECT_NE(r.output.find("\xE2\x95\x94\xE2\x95\x90"), std::string::npos);                // ╔═
  EXPECT_NE(r.output.find("\xE2\x94\x82     sine.raw \xE2\x94\x82"), std::string::npos);  // │
}

// Any other locale gets plain ASCII, written out here in full.
TEST_F(Cli, PlainConsoleLines) {
  put("a.raw", sine_bytes(500));
  put("b.raw", sine_bytes(600, 0.2));
  const RunResult r = run(kTarnelBin, {"*.raw"});
  ASSERT_EQ(r.exit_code, 0);
  const std::string lines[] = {
      "+============================================================================+\n",
      "|   tarnel - lossless sound file compressor, version ",
      "\n+--------------+--------+--------+--------+-----------+-----------+-----------+\n",
      "\n+==============+========+========+========+===========+===========+===========+\n",
      "\n+--------------+--------------------------+-----------+-----------+-----------+\n",
  };
  for (const std::string& line : lines) EXPECT_NE(r.output.find(line), std::string::npos) << line;
  EXPECT_TRUE(r.output.ends_with(lines[4])) << r.output;
  EXPECT_EQ(std::count_if(r.output.begin(), r.output.end(),
                          [](char c) { return static_cast<uint8_t>(c) >= 0x80; }),
            0);
}

// The shell's prompt after any run starts on a line of its own, whichever
// stream the run wrote to.
TEST_F(Cli, EveryRunEndsWithALineBreak) {
  put("a.raw", sine_bytes(500));
  put("b.raw", sine_bytes(600, 0.2));
  put("junk.trl", std::string(40, 'x'));
  struct EndCase {
    const char* what;
    const std::string& program;
    std::vector<std::string> arguments;
    bool on_standard_error;  // the text goes there, and standard output stays empty
  };
  const EndCase cases[] = {
      {"usage", kTarnelBin, {}, false},
      {"restorer usage", kTarnelxBin, {}, false},
      {"usage after a mistake", kTarnelBin, {"-Q"}, true},
      {"one file: the speed line", kTarnelBin, {"a.raw", "one.trl"}, false},
      {"two files: the border", kTarnelBin, {"-D", "*.raw", "two/"}, false},
      {"nothing found", kTarnelBin, {"*.xyz"}, false},
      {"an error report", kTarnelxBin, {"junk.trl"}, false},
      {"quiet restorer's report", kTarnelxBin, {"-q", "junk.trl"}, true},
      {"quiet compressor's report", kTarnelBin, {"-Q", "missing.raw"}, true},
  };
  ASSERT_EQ(mkdir(path("two").c_str(), 0755), 0);
  for (const EndCase& c : cases) {
    const RunResult r = run_unchecked(c.program, c.arguments);
    const std::string& text = c.on_standard_error ? r.errors : r.output;
    EXPECT_EQ(c.on_standard_error ? r.output : r.errors, "") << c.what;
    ASSERT_FALSE(text.empty()) << c.what;
    EXPECT_TRUE(text.ends_with("\n")) << c.what;
    EXPECT_FALSE(text.ends_with("\n\n")) << c.what;
  }
}

// --- The progress figure ---

// The figure is written only to a terminal: a controlling terminal alone
// does not bring it into a file that standard output goes to.
TEST_F(Cli, ProgressOnlyOnATerminal) {
  put("t.raw", sine_bytes(3000));  // two frame periods: 68 % and 100 %
  const std::string backspaces(9, '\b');
  struct ProgressCase {
    const char* what;
    bool terminal_output;  // standard output is the terminal
  };
  for (const ProgressCase c : {ProgressCase{"terminal", true}, ProgressCase{"log file", false}}) {
    std::remove(path("t.trl").c_str());
    PtyProgram program;
    const std::string log = c.terminal_output ? "" : path("log.txt");
    ASSERT_TRUE(program.start(kTarnelBin, {"t.raw"}, dir_.path(), log)) << c.what;
    ASSERT_EQ(program.wait_exit(), 0) << c.what;
    const std::string text = c.terminal_output ? program.screen() : *read_file(log);
    EXPECT_EQ(count_of(text, "      68%" + backspaces), c.terminal_output ? 1 : 0) << c.what;
    EXPECT_EQ(count_of(text, "     100%" + backspaces), c.terminal_output ? 1 : 0) << c.what;
    EXPECT_EQ(count_of(text, "samples/sec"), 1) << c.what;
  }
  // A pipe.
  std::remove(path("t.trl").c_str());
  const RunResult r = run(kTarnelBin, {"t.raw"});
  EXPECT_EQ(r.output.find('\b'), std::string::npos);
  EXPECT_EQ(r.output.find("68%"), std::string::npos);
  EXPECT_EQ(r.output.find("100%"), std::string::npos);
}

// --- Names ---

// A WAVE file of 8-bit mono samples at 8000 Hz.
std::string wave_bytes(const std::string& samples) {
  auto le = [](uint32_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
  };
  const auto size = static_cast<uint32_t>(samples.size());
  return "RIFF" + le(36 + size, 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(8000, 4) +
         le(8000, 4) + le(1, 2) + le(8, 2) + "data" + le(size, 4) + samples;
}

// The default extension follows the case of the input's extension, so that a
// round trip gives back the name it started from.
TEST_F(Cli, DefaultExtensionTakesTheInputsCase) {
  struct NameCase {
    std::string input;
    bool wave;
    std::string compressed;
  };
  const NameCase cases[] = {
      {"My Song.wav", true, "My Song.wv"},
      {"SONG.WAV", true, "SONG.WV"},
      {"Mixed.Wav", true, "Mixed.Wv"},
      {"x.wav", true, "x.wv"},
      {"x.WAV", true, "x.WV"},
      {"take one", false, "take one.trl"},
      {"TAKE TWO", false, "TAKE TWO.TRL"},
      {"Take 3", false, "Take 3.trl"},
      {"Take 4.Raw", false, "Take 4.Trl"},
      {"B.123", false, "B.TRL"},
      {"b.123", false, "b.trl"},
  };
  for (const NameCase& c : cases) {
    const std::string bytes = c.wave ? wave_bytes(sine_bytes(700)) : sine_bytes(700);
    put(c.input, bytes);
    ASSERT_EQ(run(kTarnelBin, {"-q", c.input}).exit_code, 0) << c.input;
    ASSERT_TRUE(file_exists(path(c.compressed))) << c.input;
    ASSERT_EQ(unlink(path(c.input).c_str()), 0);
    ASSERT_EQ(run(kTarnelxBin, {"-q", c.compressed}).exit_code, 0) << c.input;
    // A wave file comes back by the default extension, a raw file by the
    // extension stored in the compressed file.
    EXPECT_EQ(read_file(path(c.input)), bytes) << c.input;
  }
}

// A name longer than its column takes a line of its own inside the box; the
// column stays blank on the file's line. Width is in characters on a UTF-8
// locale, in bytes on any other.
TEST_F(Cli, LongNamesKeepTheColumns) {
  const std::string long_name = "long-name-of-a-take.raw";
  const std::string wide = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9.raw";
  put(long_name, sine_bytes(500));
  RunResult r = run(kTarnelBin, {long_name});
  int32_t out = size_of(path("long-name-of-a-take.trl"));
  EXPECT_EQ(r.output, banner(C) + header() + "| " + long_name + "\n" + file_line(C, "", 500, out) +
                          border(1) + kSpeedLine);

  put("long-name-b.raw", sine_bytes(300));
  ASSERT_EQ(mkdir(path("outs").c_str(), 0755), 0);
  r = run(kTarnelBin, {"long-name-*.raw", "outs/"});
  out = size_of(path("outs/long-name-of-a-take.trl"));
  const int32_t b = size_of(path("outs/long-name-b.trl"));
  std::string totals = totals_line(C, "", 800, out + b);
  totals.insert(totals.find("\n") + 1, "| long-name-*.raw\n");
  EXPECT_EQ(r.output, banner(C) + header() + "| long-name-b.raw\n" + file_line(C, "", 300, b) +
                          "| " + long_name + "\n" + file_line(C, "", 500, out) + totals +
                          last_border(2));

  // Twelve characters in twenty bytes: in the column on a UTF-8 locale only.
  put(wide, sine_bytes(400));
  r = run(kTarnelBin, {wide, "w1.trl"});
  EXPECT_NE(r.output.find("| " + wide + "\n|              |  8-bit"), std::string::npos)
      << r.output;
  r = run_unchecked(kTarnelBin, {wide, "w2.trl"}, "C.UTF-8");
  EXPECT_NE(r.output.find("\xE2\x94\x82 " + wide + " \xE2\x94\x82  8-bit"), std::string::npos)
      << r.output;
}

// --- Threads ---

// The thread count changes nothing a user sees: the same compressed and
// restored files, the same table and messages, the same -D behaviour, for a
// wildcard of several stereo files long enough to be coded and restored in
// many jobs side by side.
TEST_F(Cli, EveryThreadCountGivesTheSameFilesAndLines) {
  auto stereo = [](size_t frames, double step) {
    std::string data;
    for (size_t i = 0; i < frames; ++i) {
      const double x = step * double(i);
      data += char(int(127 * std::sin(x)) & 0xFF);
      data += char(int(90 * std::sin(3.1 * x)) & 0xFF);
      data += char(int(60 * std::cos(0.7 * x)) & 0xFF);
      data += char(int(120 * std::sin(1.3 * x)) & 0xFF);
    }
    return data;
  };
  const std::vector<std::pair<std::string, std::string>> inputs = {
      {"a.raw", stereo(300000, 0.01)},
      {"b.raw", stereo(70001, 0.05) + "\x07"},  // an incomplete last sample frame
      {"c.raw", stereo(5, 0.2)},
  };
  struct Run {
    std::string compress_lines, restore_lines;
    std::vector<std::string> compressed, restored;
  };
  auto run_with = [&](const std::string& threads) {
    Run result;
    for (const auto& [name, bytes] : inputs) put(name, bytes);
    RunResult r = run(kTarnelBin, {threads, "-D", "-16", "-S", "*.raw"});
    EXPECT_EQ(r.exit_code, 0) << threads;
    result.compress_lines = r.output;
    for (const auto& [name, bytes] : inputs) {
      EXPECT_FALSE(file_exists(path(name))) << name << " kept with " << threads;
      const std::string compressed = name.substr(0, 1) + ".trl";
      result.compressed.push_back(read_file(path(compressed)).value_or("<none>"));
    }
    r = run(kTarnelxBin, {threads, "-D", "*.trl"});
    EXPECT_EQ(r.exit_code, 0) << threads;
    result.restore_lines = r.output;
    for (const auto& [name, bytes] : inputs) {
      result.restored.push_back(read_file(path(name)).value_or("<none>"));
      EXPECT_TRUE(result.restored.back() == bytes) << name << " with " << threads;
      std::remove(path(name).c_str());
    }
    return result;
  };
  const Run one = run_with("-J1");
  for (const std::string threads : {"-J2", "-J8", "-J16"}) {
    const Run many = run_with(threads);
    EXPECT_EQ(many.compress_lines, one.compress_lines) << threads;
    EXPECT_EQ(many.restore_lines, one.restore_lines) << threads;
    EXPECT_TRUE(many.compressed == one.compressed) << threads;
  }
}

}  // namespace
}  // namespace tarnel

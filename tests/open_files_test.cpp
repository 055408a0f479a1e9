// Open input and output, in process: recognition of every input kind by both
// programs, inputs passed over or refused, output naming, and outputs that
// would overwrite their input. (The overwrite prompt is driven through a
// terminal in prompt_test.)
#include "front/open_files.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "front/console.hpp"
#include "front/paths.hpp"
#include "support/run_program.hpp"

namespace tarnel {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Builds a compressed raw header: the ID, four fixed bytes, a length byte for the stored
// extension, a three-byte extension field padded with NULs, and six zero bytes. The length byte is
// written as given, so a value above three can be tested, as "d.trl" does.
std::string compressed_raw_head(uint8_t extension_length, const std::string& extension) {
  std::string head(kCompressedRawId, kCompressedRawIdSize);
  head += std::string("\x01\x02\x05\x00", 4);
  head += static_cast<char>(extension_length);
  std::string field = extension;
  // resize truncates or pads with NULs, so the field is always exactly three bytes.
  field.resize(3, '\0');
  head += field;
  head += std::string(6, '\0');  // input size, tracks, bits
  return head;
}

// A 44-byte RIFF file: the "RIFF" tag, the length 36 in little-endian, the four-letter form and 32
// zero bytes. Only the form differs between the WAVE, CWAV and AVI cases.
std::string riff(const char* form) {
  return std::string("RIFF\x24\x00\x00\x00", 8) + form + std::string(32, '\0');
}

// A plain VOC ID followed by filler; its first 22 bytes also serve as an input too short to be
// recognised.
const std::string kVocHead = std::string(kVocId, kVocIdSize) + std::string(12, '\x1A');
const std::string kCompressedVocHead =
    std::string(kCompressedVocId, kVocIdSize) + std::string(14, '\x01');

// What one call to open_input_and_output left behind: the outcome, the run state it filled in, and
// the text it printed.
struct Opened {
  OpenOutcome outcome;
  RunState state;
  std::string console;  // what reached standard output
};

struct RecognitionCase {
  const char* name;
  std::string bytes;
  InputKind kind;
  const char* output_name;
};

// Each test gets a fresh temporary directory, and every path in the cases is relative to it.
class OpenFilesTest : public ::testing::Test {
 protected:
  // Opens `name` of the temporary directory as input `program` would, with
  // `output_parameter` (relative to the directory) as the output parameter.
  Opened open(Program program, const std::string& name, const std::string& output_parameter = "",
              bool quiet = true) {
    Opened result{};
    result.state.program = program;
    result.state.settings.quiet = quiet;
    result.state.input = split_path(dir_.file(name));
    // An empty output parameter yields the directory path with a trailing slash, so the output is
    // named after the input in the same directory.
    result.state.output = split_path(expand_path(dir_.path() + "/" + output_parameter));
    InputFile input;
    OutputFile output;
    Console console;
    console.set_quiet(quiet);
    ::testing::internal::CaptureStdout();
    const FoundInput found{result.state.input, name};
    result.outcome = open_input_and_output(result.state, found, input, output, console);
    console.flush();
    result.console = ::testing::internal::GetCapturedStdout();
    // After success the input must be back at offset 0, since recognition read its head, and the
    // output is closed here. After a failure, the step must leave neither file open.
    if (result.outcome == OpenOutcome::kOpened) {
      EXPECT_TRUE(input.is_open());
      EXPECT_EQ(input.remaining(), input.size()) << "input not back at offset 0";
      EXPECT_TRUE(output.is_open());
      EXPECT_EQ(output.close(), kOk);
    } else {
      EXPECT_FALSE(input.is_open());
      EXPECT_FALSE(output.is_open());
    }
    return result;
  }

  // Each input, written to the directory, is opened as `program` would: it
  // is taken as the kind given, and the output is created under the name
  // given.
  void expect_recognised(Program program, std::span<const RecognitionCase> cases) {
    // Each case opens a freshly written file, and its output must exist beside the input under the
    // expected name.
    for (const RecognitionCase& c : cases) {
      ASSERT_TRUE(write_file(dir_.file(c.name), c.bytes));
      Opened r = open(program, c.name);
      ASSERT_EQ(r.outcome, OpenOutcome::kOpened) << c.name;
      EXPECT_EQ(r.state.file.kind, c.kind) << c.name;
      EXPECT_EQ(r.state.file.found_name, c.name);
      EXPECT_EQ(r.state.file.output_name, c.output_name) << c.name;
      EXPECT_EQ(r.state.file.output_path, dir_.file(c.output_name)) << c.name;
      EXPECT_TRUE(fs::exists(dir_.file(c.output_name))) << c.name;
    }
  }

  TempDir dir_;
};

TEST_F(OpenFilesTest, CompressorRecognisesEachKind) {
  // Only the last extension is replaced, keeping the input's case, so "B.VOC" becomes "B.VC". A
  // name that starts with a dot or has no dot gets ".trl" appended. WAVE and VOC need a full head,
  // so a CWAV form, an empty file and a VOC head cut to 22 bytes all count as raw.
  const RecognitionCase cases[] = {
      {"a.voc", kVocHead, InputKind::kVoc, "a.vc"},
      {"B.VOC", kVocHead, InputKind::kVoc, "B.VC"},
      {"c.wav", riff("WAVE"), InputKind::kWave, "c.wv"},
      {"Mixed.wav", riff("WAVE"), InputKind::kWave, "Mixed.wv"},
      {"d.wav", riff("CWAV"), InputKind::kRaw, "d.trl"},  // only the decompressor reads CWAV
      {"e.raw", std::string(4000, '\x80'), InputKind::kRaw, "e.trl"},
      {"f.raw", "", InputKind::kRaw, "f.trl"},
      // Shorter than 26 bytes: raw, whatever it begins with.
      {"g.voc", kVocHead.substr(0, 22), InputKind::kRaw, "g.trl"},
      {"h", std::string(kCompressedVocId, kVocIdSize), InputKind::kRaw, "h.trl"},
      {"my.song.raw", "abc", InputKind::kRaw, "my.song.trl"},
      {".hidden", "abc", InputKind::kRaw, ".hidden.trl"},
  };
  expect_recognised(Program::kCompressor, cases);
}

// An input that is already compressed is a file not done: its code is set
// for the report, which the file loop writes.
TEST_F(OpenFilesTest, CompressorRefusesCompressedInputs) {
  // Both compressed heads are tried in verbose and quiet mode. Nothing is printed either way and
  // no output is created, since the report is left to the file loop.
  const std::string heads[] = {compressed_raw_head(3, "raw"), kCompressedVocHead};
  for (bool quiet : {false, true}) {
    for (const std::string& head : heads) {
      ASSERT_TRUE(write_file(dir_.file("in.dat"), head + "more"));
      Opened r = open(Program::kCompressor, "in.dat", "", quiet);
      EXPECT_EQ(r.outcome, OpenOutcome::kFailed);
      EXPECT_EQ(r.state.file.error, kAlreadyCompressedInput);
      EXPECT_EQ(r.console, "");
      EXPECT_FALSE(fs::exists(dir_.file("in.trl")));
      EXPECT_FALSE(fs::exists(dir_.file("in.vc")));
    }
  }
}

TEST_F(OpenFilesTest, DecompressorRecognisesEachKind) {
  // A raw output takes the extension stored in the header as it is, whatever the input's case.
  // Length 0 leaves no extension, a length above three uses the three stored bytes, and '/' and
  // NUL become '_'. VOC outputs follow the input's case, and both RIFF forms restore to .wav.
  const RecognitionCase cases[] = {
      {"a.trl", compressed_raw_head(3, "pcm"), InputKind::kRaw, "a.pcm"},
      {"A.TRL", compressed_raw_head(3, "pcm"), InputKind::kRaw, "A.pcm"},  // as stored
      {"b.trl", compressed_raw_head(2, "SB"), InputKind::kRaw, "b.SB"},
      {"c.trl", compressed_raw_head(0, ""), InputKind::kRaw, "c"},
      {"d.trl", compressed_raw_head(9, "abc"), InputKind::kRaw, "d.abc"},  // length above 3
      {"e.trl", compressed_raw_head(3, std::string("a/\0", 3)), InputKind::kRaw, "e.a__"},
      {"f.vc", kCompressedVocHead, InputKind::kVoc, "f.voc"},
      {"G.VC", kCompressedVocHead, InputKind::kVoc, "G.VOC"},
      {"h.wv", riff("WAVE"), InputKind::kWave, "h.wav"},
      {"i.wv", riff("CWAV"), InputKind::kWave, "i.wav"},
  };
  expect_recognised(Program::kDecompressor, cases);
}

// Plain VOC files and other files fail at the open step with their own codes. A compressed raw
// head cut short, or an empty file, fails at the read step as reading past the end.
TEST_F(OpenFilesTest, DecompressorRefusesOtherInputs) {
  struct Case {
    const char* name;
    std::string bytes;
    ErrorCode error;
    IoStep step;
  };
  const Case cases[] = {
      {"plain.voc", kVocHead + "xx", kPlainVocInput, IoStep::kOpenInput},
      {"plain.raw", std::string(100, 'x'), kNotCompressedInput, IoStep::kOpenInput},
      {"riff.avi", riff("AVI "), kNotCompressedInput, IoStep::kOpenInput},
      {"short.trl", compressed_raw_head(3, "pcm").substr(0, 33), kReadPastEnd, IoStep::kRead},
      {"empty.trl", "", kReadPastEnd, IoStep::kRead},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(write_file(dir_.file(c.name), c.bytes));
    Opened r = open(Program::kDecompressor, c.name);
    EXPECT_EQ(r.outcome, OpenOutcome::kFailed) << c.name;
    EXPECT_EQ(r.state.file.error, c.error) << c.name;
    EXPECT_EQ(r.state.file.step, c.step) << c.name;
    EXPECT_EQ(r.console, "");
  }
  // Five entries are the five inputs, so no refused input left an output behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 5)
      << "an output was created";
}

// A trailing "." drops the extension, and a typed extension is kept as typed. A bare name gets the
// default ".wv", and a trailing slash names a directory that receives the default name.
TEST_F(OpenFilesTest, OutputNamesFromTheParameter) {
  fs::create_directory(dir_.file("out"));
  ASSERT_TRUE(write_file(dir_.file("song.wav"), riff("WAVE")));
  struct Case {
    const char* parameter;
    const char* path;  // relative to the temporary directory
  };
  const Case cases[] = {
      {"OUT.", "OUT"},          // "." alone: no extension
      {"x.Wv2", "x.Wv2"},       // as typed
      {"noext", "noext.wv"},    // the default extension
      {"out/", "out/song.wv"},  // a directory
      {"out/a.b.c", "out/a.b.c"},
  };
  for (const Case& c : cases) {
    Opened r = open(Program::kCompressor, "song.wav", c.parameter);
    ASSERT_EQ(r.outcome, OpenOutcome::kOpened) << c.parameter;
    EXPECT_EQ(r.state.file.output_path, dir_.file(c.path)) << c.parameter;
    // output_name is the last component of the output path.
    EXPECT_EQ(r.state.file.output_name, fs::path(c.path).filename().string()) << c.parameter;
    EXPECT_TRUE(fs::exists(dir_.file(c.path))) << c.parameter;
  }
}

// Each case points the output at the input by another route. The routes are the same string, a
// path that expands to the input once ".trl" is added, a symbolic link either way round, or a hard
// link with another name but the same file.
TEST_F(OpenFilesTest, OutputThatIsTheInputIsRefused) {
  const std::string raw(300, '\x10');
  const std::string trl = compressed_raw_head(3, "trl");
  ASSERT_TRUE(write_file(dir_.file("in.trl"), raw));
  ASSERT_TRUE(write_file(dir_.file("c.trl"), trl));
  fs::create_symlink("in.trl", dir_.file("symlink.trl"));
  fs::create_hard_link(dir_.file("in.trl"), dir_.file("hardlink.trl"));
  fs::create_symlink("c.trl", dir_.file("c-link.trl"));
  fs::create_directory(dir_.file("x"));
  struct Case {
    Program program;
    const char* input;
    const char* parameter;
    ErrorCode error;
  };
  const Case cases[] = {
      {Program::kCompressor, "in.trl", "in.trl", kOutputIsInput},     // the same string
      {Program::kCompressor, "in.trl", "./x/../in", kOutputIsInput},  // the same after expansion
      {Program::kCompressor, "in.trl", "symlink.trl", kOutputIsInput},
      {Program::kCompressor, "in.trl", "hardlink", kOutputIsInput},  // default extension .trl
      {Program::kCompressor, "symlink.trl", "in.trl", kOutputIsInput},
      {Program::kDecompressor, "c.trl", "c.trl", kOutputIsInput},
      {Program::kDecompressor, "c.trl", "c-link.trl", kOutputIsInput},
  };
  for (const Case& c : cases) {
    Opened r = open(c.program, c.input, c.parameter);
    EXPECT_EQ(r.outcome, OpenOutcome::kFailed) << c.input << " -> " << c.parameter;
    EXPECT_EQ(r.state.file.error, c.error) << c.input << " -> " << c.parameter;
  }
  // The inputs keep their bytes, so no refused output was ever created over them.
  EXPECT_EQ(read_file(dir_.file("in.trl")), raw);
  EXPECT_EQ(read_file(dir_.file("c.trl")), trl);
}

TEST_F(OpenFilesTest, QuietModeOverwritesWithoutAsking) {
  ASSERT_TRUE(write_file(dir_.file("a.raw"), "abc"));
  ASSERT_TRUE(write_file(dir_.file("a.trl"), "old contents"));
  Opened r = open(Program::kCompressor, "a.raw", "", /*quiet=*/true);
  ASSERT_EQ(r.outcome, OpenOutcome::kOpened);
  // The existing contents are gone without a prompt. The file is empty because the open step
  // writes nothing into the output.
  EXPECT_EQ(read_file(dir_.file("a.trl")), "");
}

// A missing input fails with code 2 at the open step, before any output name is set. A missing
// directory gives 2 at the create step, and a directory in the way gives 5 there; both fail after
// the name with its ".trl" extension was chosen.
TEST_F(OpenFilesTest, OpenAndCreateFailures) {
  ASSERT_TRUE(write_file(dir_.file("a.raw"), "abc"));
  fs::create_directory(dir_.file("isdir.trl"));
  struct Case {
    const char* input;
    const char* parameter;
    int16_t error;
    IoStep step;
    const char* output_name;
  };
  const Case cases[] = {
      {"missing.raw", "", 2, IoStep::kOpenInput, ""},
      {"a.raw", "nodir/x", 2, IoStep::kCreateOutput, "x.trl"},
      {"a.raw", "isdir", 5, IoStep::kCreateOutput, "isdir.trl"},
  };
  for (const Case& c : cases) {
    Opened r = open(Program::kCompressor, c.input, c.parameter);
    EXPECT_EQ(r.outcome, OpenOutcome::kFailed) << c.input;
    EXPECT_EQ(r.state.file.error, c.error) << c.input;
    EXPECT_EQ(r.state.file.step, c.step) << c.input;
    EXPECT_EQ(r.state.file.output_name, c.output_name) << c.input;
  }
}

}  // namespace
}  // namespace tarnel

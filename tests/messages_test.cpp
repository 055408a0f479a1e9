// The two error tables: exact messages, the names chosen by the I/O step, the
// general form for unlisted codes, and the code page 437 console layer.
#include "front/messages.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "containers/container.hpp"
#include "front/console.hpp"
#include "front/cp437.hpp"
#include "front/open_files.hpp"
#include "support/captured_stdout.hpp"

namespace tarnel {
namespace {

using test::captured_stdout;

// Short names keep the table rows on one line: C selects the compressor's table, X the
// decompressor's.
constexpr Program C = Program::kCompressor;
constexpr Program X = Program::kDecompressor;

// Every case gets the same file with two distinct names, so each expected message shows which name
// the code chose at that step. Code 2 quotes "song.wav" when opening the input but "Song.WV" when
// creating the output, while code 3 at the create step still quotes "song.wav". The detail string
// is what kRestoreWaveUnknownChunk quotes.
FileState file_at(IoStep step) {
  FileState file;
  file.step = step;
  file.found_name = "song.wav";
  file.output_name = "Song.WV";
  file.detail = "IMA ADPCM";
  return file;
}

// One row of kMessages: a raw code as the I/O layer reports it, the step it failed at, and the
// exact text that program shows.
struct MessageCase {
  Program program;
  int16_t code;
  IoStep step;
  const char* message;
};

constexpr IoStep kOpen = IoStep::kOpenInput;
constexpr IoStep kCreate = IoStep::kCreateOutput;
constexpr IoStep kRead = IoStep::kRead;
constexpr IoStep kWrite = IoStep::kWrite;

// Rows pass their codes straight through ErrorCode{code}. A code missing from a program's table
// takes the general form, which names a file only at the open and create steps. For example, 1013
// at kOpen adds "song.wav" and at kCreate adds "Song.WV", while 154 at kRead and 1028 at kWrite
// give the bare sentence.
const MessageCase kMessages[] = {
    // I/O errors, the same in both programs except 5 and 160.
    {C, 2, kOpen, "File \"song.wav\" not found."},
    {C, 2, kCreate, "File name \"Song.WV\" is invalid."},
    {X, 2, kRead, "File \"song.wav\" not found."},
    {C, 3, kCreate, "Non-existent drive, sub-directory or badly formed file name in \"song.wav\"."},
    {X, 4, kOpen, "Too many open files???  Check FILES= in config.sys"},
    {C, 5, kCreate, "\"Song.WV\" is a directory or an existing read-only file."},
    {X, 5, kCreate, "\"Song.WV\" is directory or existing read-only file."},
    {C, 5, kOpen, "File access denied."},
    {X, 5, kWrite, "File access denied."},
    {C, 100, kRead, "Attempt to read past end of file: probably corrupted sound file."},
    {X, 100, kRead, "Attempt to read past end of file: probably corrupted sound file."},
    {C, 101, kWrite, "Disk full."},
    {X, 150, kWrite, "Disk is write-protected."},
    {C, 152, kRead, "Drive not ready."},
    {C, 160, kWrite, "Hey, what device are you trying to write???"},
    {X, 160, kWrite, "Hey, what device are you trying to write?"},
    {X, 162, kRead, "Hardware failure!"},
    // Unlisted codes: the general form, naming the file the step points at.
    {C, 154, kRead, "Error #154 occurred."},
    {X, 1028, kWrite, "Error #1028 occurred."},
    {C, 1013, kOpen, "Error #1013 occurred on attempt to open \"song.wav\"."},
    {X, 1013, kCreate, "Error #1013 occurred on attempt to open \"Song.WV\"."},
};

// Every condition with the number and the message it has in each program
// that can meet it: the numbers users and scripts know stay as they are.
struct ConditionCase {
  Program program;
  ErrorCode condition;
  // The number is per program: kSampleWidth is -3 in the compressor and -4 in the decompressor,
  // and kOutputIsInput is -11 against -15, while -19 to -22 agree in both.
  int16_t number;
  IoStep step;
  const char* message;
};

const ConditionCase kConditionCases[] = {
    {C, kOutputBufferTooSmall, -1, kWrite, "internal error: insufficient output buffer size."},
    {C, kStackTooSmall, -2, kWrite, "internal error: insufficient stack space."},
    {C, kSampleWidth, -3, kRead, "samples other than 8- or 16-bit."},
    {C, kMissingWaveListType, -4, kRead, "missing \"wavl\" list type in \"LIST\" chunk."},
    {C, kWaveCorruptSilence, -5, kRead, "corrupted \"slnt\" chunk encountered."},
    {C, kWaveUnknownListChunk, -6, kRead, "unknown chunk type in \"data\" list."},
    {C, kNotVocFile, -7, kRead, "input file not in VOC 1.10 or 1.20 format."},
    {C, kWaveAlreadyCompressed, -8, kRead, "WAVE already compressed with IMA ADPCM."},
    {C, kBadVocBlockType, -9, kRead, "bad block type encountered in VOC file."},
    {C, kVocAlreadyCompressed, -10, kRead, "VOC already compressed."},
    {C, kOutputIsInput, -11, kOpen, " specify output file name different from input file name."},
    {C, kCorruptFmt, -12, kRead, "corrupted \"fmt \" chunk."},
    {C, kCorruptVocBlock, -13, kRead, "corrupted VOC block."},
    {C, kSampleDataTooLong, -14, kRead, "sample data too long for a compressed file."},
    {C, kOutOfMemory, -19, kRead, "not enough memory."},
    {C, kOutputHoldsInputKind, -20, kCreate,
     "\"Song.WV\" holds an uncompressed sound file: not overwritten."},
    {C, kOutputWrittenThisRun, -21, kCreate,
     "\"Song.WV\" was written earlier in this run: not overwritten."},
    {C, kOutputNotAFile, -22, kCreate, "\"Song.WV\" is not a regular file or a character device."},
    {C, kWaveCorruptList, -23, kRead, "corrupted wave list."},
    {C, kUnwritableFormat, -24, kRead, "internal error: frame layout out of range."},
    {C, kWavePcmWithExtensibleExtension, -25, kRead,
     "PCM \"fmt \" chunk carries an extensible-format extension: format tag should be 0xFFFE."},
    {C, kWaveExtensibleNotPcm, -26, kRead,
     "extensible WAVE whose samples are not PCM (floating point or compressed)."},
    {X, kBadChecksum, -1, kRead, "internal error: bad frame checksum."},
    {X, kRestoreWaveForeignAlgorithm, -2, kRead, "WAVE file already compressed using IMA ADPCM."},
    {X, kRestoreWaveNotCompressed, -3, kRead, "this WAVE file is already in uncompressed format."},
    {X, kSampleWidth, -4, kRead, "samples other than 8- or 16-bit."},
    {X, kRestoreWaveCorruptFact, -5, kRead, "\"fact\" chunk has corrupted length field."},
    {X, kRestoreWaveMissingFact, -6, kRead, "missing \"fact\" chunk."},
    {X, kSampleMismatch, -7, kRead, "internal error: mismatch sample #"},
    {X, kRestoreWaveUnknownChunk, -8, kRead, " unknown chunk type \"IMA ADPCM\" in data list."},
    {X, kObsoleteContainer, -9, kRead, "version mismatch: compressed VOC file in obsolete format."},
    {X, kCorruptFrame, -10, kRead, "internal error: corrupted frame data."},
    {X, kPlainVocInput, -11, kRead, "input file is an uncompressed VOC file."},
    {X, kNotCompressedInput, -12, kRead, "input file is not a Tarnel-compressed file."},
    {X, kCorruptVcHeader, -13, kRead, "corrupted VC format file header."},
    {X, kBadVcBlockType, -14, kRead, "bad block type in .VC file."},
    {X, kOutputIsInput, -15, kOpen, " specify output file name different from input file name."},
    {X, kNewerVersion, -16, kRead,
     "Version mismatch: this TarnelX can handle only v2.1 and earlier."},
    {X, kHeaderTooShort, -17, kRead, "corrupted input file."},
    {X, kCorruptFmt, -18, kRead, "corrupted \"fmt \" chunk."},
    {X, kOutOfMemory, -19, kRead, "not enough memory."},
    {X, kOutputHoldsInputKind, -20, kCreate,
     "\"Song.WV\" holds a compressed sound file: not overwritten."},
    {X, kOutputWrittenThisRun, -21, kCreate,
     "\"Song.WV\" was written earlier in this run: not overwritten."},
    {X, kOutputNotAFile, -22, kCreate, "\"Song.WV\" is not a regular file or a character device."},
};

// Besides checking each row, the two sets keep the table itself consistent. insert().second is
// false when the pair is already present, so a number shown twice by one program, or a condition
// listed twice for it, fails here.
TEST(ErrorMessage, EveryConditionHasOneNumberAndMessagePerProgram) {
  std::set<std::pair<Program, int16_t>> numbers;
  std::set<std::pair<Program, ErrorCode>> conditions;
  for (const ConditionCase& c : kConditionCases) {
    // The trace puts the program's name and shown number on every failure from this row.
    SCOPED_TRACE(testing::Message() << (c.program == C ? "tarnel " : "tarnelx ") << c.number);
    EXPECT_EQ(shown_number(c.program, c.condition), c.number);
    // joined() gives the message as one string; how it splits into pieces is checked in
    // NamesAreKeptApartForTheConsole.
    EXPECT_EQ(error_message(c.program, c.condition, file_at(c.step)).joined(), c.message);
    EXPECT_TRUE(numbers.insert({c.program, c.number}).second) << "number shown twice";
    EXPECT_TRUE(conditions.insert({c.program, c.condition}).second) << "condition listed twice";
  }
  // A condition that a program cannot meet has no number in its table.
  EXPECT_EQ(shown_number(C, kBadChecksum), std::nullopt);
  // Like kBadChecksum above, kVocAlreadyCompressed appears only in one program's rows, here the
  // compressor's, so the decompressor has no number for it.
  EXPECT_EQ(shown_number(X, kVocAlreadyCompressed), std::nullopt);
  // A code with no condition entry, here 1028, is shown as its own value, the same number the
  // general form prints in "Error #1028 occurred.".
  EXPECT_EQ(shown_number(X, ErrorCode{1028}), 1028);
}

// Each kMessages row is wrapped into ErrorCode and checked against the whole text for that program
// and step.
TEST(ErrorMessage, BothTables) {
  for (const MessageCase& c : kMessages) {
    SCOPED_TRACE(testing::Message() << (c.program == C ? "tarnel " : "tarnelx ") << c.code);
    EXPECT_EQ(error_message(c.program, ErrorCode{c.code}, file_at(c.step)).joined(), c.message);
  }
}

// error_message returns the quoted file name as its own piece, between the text before and after
// it. This matches the console's split between say, which translates code page 437, and say_host,
// which prints names unchanged.
TEST(ErrorMessage, NamesAreKeptApartForTheConsole) {
  const Message m = error_message(C, ErrorCode{2}, file_at(kCreate));
  EXPECT_EQ(m.before, "File name \"");
  EXPECT_EQ(m.name, "Song.WV");
  EXPECT_EQ(m.after, "\" is invalid.");
}

// kCp437High holds the Unicode characters for bytes 0x80 to 0xFF, indexed by byte minus 0x80.
// Every value is at least 0xA0, so none falls in ASCII or the C1 controls, and 128 distinct values
// mean no two bytes share a character.
TEST(Cp437, TableIsABijectionAboveAscii) {
  std::set<char16_t> seen;
  for (char16_t c : kCp437High) {
    EXPECT_GE(c, 0xA0);
    seen.insert(c);
  }
  EXPECT_EQ(seen.size(), 128u);
  // The characters of the banner and the table.
  EXPECT_EQ(kCp437High[0xC9 - 0x80], u'╔');
  EXPECT_EQ(kCp437High[0xCD - 0x80], u'═');
  EXPECT_EQ(kCp437High[0xBB - 0x80], u'╗');
  EXPECT_EQ(kCp437High[0xBA - 0x80], u'║');
  EXPECT_EQ(kCp437High[0xC8 - 0x80], u'╚');
  EXPECT_EQ(kCp437High[0xBC - 0x80], u'╝');
  EXPECT_EQ(kCp437High[0xDA - 0x80], u'┌');
  EXPECT_EQ(kCp437High[0xC4 - 0x80], u'─');
  EXPECT_EQ(kCp437High[0xC2 - 0x80], u'┬');
  EXPECT_EQ(kCp437High[0xBF - 0x80], u'┐');
  EXPECT_EQ(kCp437High[0xB3 - 0x80], u'│');
  EXPECT_EQ(kCp437High[0xC6 - 0x80], u'╞');
  EXPECT_EQ(kCp437High[0xD8 - 0x80], u'╪');
  EXPECT_EQ(kCp437High[0xCF - 0x80], u'╧');
  EXPECT_EQ(kCp437High[0xB5 - 0x80], u'╡');
  EXPECT_EQ(kCp437High[0xC0 - 0x80], u'└');
  EXPECT_EQ(kCp437High[0xC1 - 0x80], u'┴');
  EXPECT_EQ(kCp437High[0xD9 - 0x80], u'┘');
  EXPECT_EQ(kCp437High[0x80 - 0x80], u'Ç');
  EXPECT_EQ(kCp437High[0xE1 - 0x80], u'ß');
}

// The UTF-8 length follows the code point. 'A' stays one byte, 0x82 maps to U+00E9 and encodes as
// C3 A9, and 0xC9 maps to U+2554 and encodes as E2 95 94.
TEST(Cp437, Utf8Forms) {
  std::string out;
  append_cp437_as_utf8(out, 'A');
  append_cp437_as_utf8(out, 0x82);  // é, two bytes
  append_cp437_as_utf8(out, 0xC9);  // ╔, three bytes
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x95\x94");
}

TEST(Console, AsciiOnAPlainLocale) {
  // captured_stdout runs the lambda with the named locale and returns what reached standard
  // output.
  const std::string out = captured_stdout("C", [] {
    Console console;
    EXPECT_FALSE(console.utf8());
    console.say("\xC9\xCD ");
    console.say_host("caf\xC3\xA9");
    console.always("\n");
    // On a console that is not UTF-8, host_width counts bytes: "café" has four letters but five
    // bytes, since é takes two.
    EXPECT_EQ(console.host_width("caf\xC3\xA9"), 5u);
  });
  // The box drawing in ASCII, names as they are; the last line ended.
  EXPECT_EQ(out, "+= caf\xC3\xA9\n");
}

// Quiet mode hides the chatter; failures and warnings go to standard error.
TEST(Console, QuietModeSendsReportsToStandardError) {
  std::string errors;
  const std::string out = captured_stdout("C", [&] {
    // Standard error is captured inside the standard output capture, so both streams come from the
    // same console.
    errors = test::captured_stderr([] {
      Console console;
      // With quiet set, say and say_host print nothing. report, report_host and always all go to
      // standard error, and the final line break lands there too.
      console.set_quiet(true);
      console.say("hidden");
      console.say_host("hidden");
      console.report("ERROR: ");
      console.report_host("a.wav");
      console.always("!\n");
    });
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(errors, "ERROR: a.wav!\n");
}

// Every byte of the box-drawing range has an ASCII stand-in; nothing above
// 0x7F reaches a console that is not UTF-8.
TEST(Console, AsciiStandIns) {
  struct StandIn {
    uint8_t byte;
    char shown;
  };
  const StandIn cases[] = {
      {0xB3, '|'}, {0xBA, '|'}, {0xC4, '-'}, {0xCD, '='}, {0xDA, '+'}, {0xBF, '+'},
      {0xC0, '+'}, {0xD9, '+'}, {0xC2, '+'}, {0xC1, '+'}, {0xC5, '+'}, {0xC6, '+'},
      {0xD8, '+'}, {0xCF, '+'}, {0xB5, '+'}, {0xC9, '+'}, {0xBB, '+'}, {0xC8, '+'},
      {0xBC, '+'}, {0xB0, '#'}, {0xDB, '#'}, {0x82, '?'}, {0xE1, '?'}, {'A', 'A'},
  };
  // Double lines become '|' or '=', single lines become '|' or '-', and every corner and junction
  // becomes '+'. The shade and block bytes become '#', other high bytes such as é and ß become
  // '?', and ASCII passes through unchanged.
  for (const StandIn& c : cases) EXPECT_EQ(cp437_as_ascii(c.byte), c.shown) << int{c.byte};
  for (int byte = 0x80; byte <= 0xFF; ++byte) {
    EXPECT_LT(static_cast<uint8_t>(cp437_as_ascii(static_cast<uint8_t>(byte))), 0x80) << byte;
  }
}

// The text of a run ends with a line break, added only where it is missing.
TEST(Console, EndsTheLastLine) {
  // Each case lists the pieces given to always and the full output. A line break is added only
  // when something was written and the output does not already end with one.
  struct EndCase {
    const char* what;
    std::vector<std::string> pieces;
    std::string shown;
  };
  const EndCase cases[] = {
      {"nothing written", {}, ""},
      {"an open line", {"a", "b"}, "ab\n"},
      {"an ended line", {"a\n"}, "a\n"},
      {"an empty piece after a line break", {"a\n", ""}, "a\n"},
  };
  // The empty piece after "a\n" does not reopen the line, so no second break appears.
  for (const EndCase& c : cases) {
    const std::string out = captured_stdout("C", [&c] {
      Console console;
      for (const std::string& piece : c.pieces) console.always(piece);
    });
    EXPECT_EQ(out, c.shown) << c.what;
  }
  // end_line breaks only an open line, so the second call after "a" adds nothing. always_host then
  // opens a new line, which is ended when the run's text closes.
  const std::string out = captured_stdout("C", [] {
    Console console;
    console.always("a");
    console.end_line();
    console.end_line();
    console.always_host("b");
  });
  EXPECT_EQ(out, "a\nb\n");
}

// Under C.UTF-8, say expands each code page byte to its UTF-8 form: 0xC9 becomes E2 95 94 and 0xCD
// becomes E2 95 90. say_host passes "café" through, and host_width counts characters here, giving
// four rather than five.
TEST(Console, TranslatesCodePageOnUtf8LocaleButNotNames) {
  const std::string out = captured_stdout("C.UTF-8", [] {
    Console console;
    ASSERT_TRUE(console.utf8());
    console.say("\xC9\xCD ");
    console.say_host("caf\xC3\xA9");
    EXPECT_EQ(console.host_width("caf\xC3\xA9"), 4u);
  });
  EXPECT_EQ(out, "\xE2\x95\x94\xE2\x95\x90 caf\xC3\xA9\n");
}

}  // namespace
}  // namespace tarnel

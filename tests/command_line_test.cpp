// Parse command line of both programs, the option numbers, the banner and the
// usage texts.
#include "front/command_line.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "front/usage.hpp"

namespace tarnel {
namespace {

// Checks the command-line parser of the compressor and the decompressor against a table of cases,
// then the option-number reader, the banner and the two usage texts. Each row of kCases names a
// program, its parameters and the outcome parse_command_line must report. Rows that expect a run
// also give the settings and file names to compare, and any field a row leaves out falls back to
// the defaults in Expected and ParseCase. Usage, mistake and version rows skip the settings
// checks, and device rows check only the quiet flag. lines_of splits the banner so each of its
// lines can be measured on its own.
struct Expected {
  uint16_t frame_size = 2048;
  uint8_t order = 10;
  uint16_t tracks = 1;
  bool sixteen_bit = false;
  bool extra = false;
  // Best rows expect frame_size 4096 and order 0 along with this flag, unless an -F or -O in the
  // same row sets them.
  bool best = false;
  bool quiet = false;
  bool delete_input = false;
  unsigned threads = 0;  // 0: not given, one per core when the run starts
};

// Rows are written positionally, so a row that needs output or more_inputs must also spell out
// settings and input before them, as the "dash alone" row does with {}.
struct ParseCase {
  const char* label;
  Program program;
  std::vector<std::string> parameters;
  ParseOutcome outcome;
  // Value-initialized, so a row that leaves it out expects every default in Expected.
  Expected settings{};
  // Default first input, so rows whose only file name is IN.RAW need not repeat it.
  std::string input = "IN.RAW";
  // Empty means no output parameter. This is expected both for a single file name and for three or
  // more names, where every name is an input.
  std::string output = "";
  // Inputs after the first: more than two file parameters.
  std::vector<std::string> more_inputs = {};
};

// Short aliases keep most table rows on one line.
constexpr Program C = Program::kCompressor;
constexpr Program X = Program::kDecompressor;
constexpr ParseOutcome kRun = ParseOutcome::kRun;
constexpr ParseOutcome kUsage = ParseOutcome::kShowUsage;
constexpr ParseOutcome kMistake = ParseOutcome::kUsageMistake;
// kDevice is the outcome when a file parameter is a printer or serial-port name. The name must be
// the whole parameter, in any case, so "PRN:" and "dir/AUX" still run.
constexpr ParseOutcome kDevice = ParseOutcome::kDeviceName;

// Designated initializers for Expected must follow its declaration order, so frame_size comes
// before order, and order before best, as in the B rows.
const ParseCase kCases[] = {
    {"defaults", C, {"IN.RAW"}, kRun},
    {"no parameters", C, {}, kUsage},
    // "-" alone is standard input or output, a file name.
    {"dash alone", C, {"-", "OUT.TRL"}, kRun, {}, "-", "OUT.TRL"},
    {"dashes for both", X, {"-", "-"}, kRun, {}, "-", "-"},
    {"help", C, {"--help"}, kUsage},
    {"h", X, {"-h", "IN.TRL"}, kUsage},
    {"question mark", C, {"IN.RAW", "-?"}, kUsage},
    {"H upper case", X, {"-H"}, kUsage},
    {"help after an option", C, {"-Q", "-h"}, kUsage},
    // A mistake before the request for help is a mistake.
    {"help after a mistake", C, {"-Z", "-h"}, kMistake},
    {"version", C, {"IN.RAW", "--version"}, ParseOutcome::kShowVersion},
    {"unknown letter", C, {"-Z", "IN.RAW"}, kMistake},
    // Tracks: -S alone is stereo, an explicit count must be 3 to 16.
    {"S", C, {"-S", "IN.RAW"}, kRun, {.tracks = 2}},
    {"s lower case", C, {"-s", "IN.RAW"}, kRun, {.tracks = 2}},
    {"S2", C, {"-S2", "IN.RAW"}, kMistake},
    {"S1", C, {"-S1", "IN.RAW"}, kMistake},
    {"S3", C, {"-S3", "IN.RAW"}, kRun, {.tracks = 3}},
    {"S16", C, {"-S16", "IN.RAW"}, kRun, {.tracks = 16}},
    {"S17", C, {"-S17", "IN.RAW"}, kMistake},
    {"S hex", C, {"-S$a", "IN.RAW"}, kRun, {.tracks = 10}},
    {"S word", C, {"-Stereo", "IN.RAW"}, kMistake},
    // 16-bit samples: exactly the prefix, "1" and "6".
    {"16", C, {"-16", "IN.RAW"}, kRun, {.sixteen_bit = true}},
    {"-16", C, {"-16", "IN.RAW"}, kRun, {.sixteen_bit = true}},
    {"1 alone", C, {"-1", "IN.RAW"}, kMistake},
    {"161", C, {"-161", "IN.RAW"}, kMistake},
    {"15", C, {"-15", "IN.RAW"}, kMistake},
    // Order.
    {"O0 best per frame", C, {"-O0", "IN.RAW"}, kRun, {.order = 0}},
    {"O30", C, {"-o30", "IN.RAW"}, kRun, {.order = 30}},
    {"O31", C, {"-O31", "IN.RAW"}, kMistake},
    {"O negative", C, {"-O-1", "IN.RAW"}, kMistake},
    {"O without number", C, {"-O", "IN.RAW"}, kMistake},
    {"O plus sign", C, {"-O+7", "IN.RAW"}, kRun, {.order = 7}},
    // Frame size.
    {"F256", C, {"-F256", "IN.RAW"}, kRun, {.frame_size = 256}},
    {"F4096", C, {"-F4096", "IN.RAW"}, kRun, {.frame_size = 4096}},
    {"F255", C, {"-F255", "IN.RAW"}, kMistake},
    {"F4097", C, {"-F4097", "IN.RAW"}, kMistake},
    {"F hex", C, {"-F$800", "IN.RAW"}, kRun, {.frame_size = 2048}},
    {"F hex lower case", C, {"-f$3e8", "IN.RAW"}, kRun, {.frame_size = 1000}},
    {"F trailing letter", C, {"-F2048x", "IN.RAW"}, kMistake},
    {"F without number", C, {"-F", "IN.RAW"}, kMistake},
    {"F dollar alone", C, {"-F$", "IN.RAW"}, kMistake},
    {"F beyond 32 bits", C, {"-F4294969344", "IN.RAW"}, kMistake},
    {"last one counts", C, {"-F300", "-F400", "IN.RAW"}, kRun, {.frame_size = 400}},
    // Letters with anything after them.
    {"Quiet", C, {"-Quiet", "IN.RAW"}, kRun, {.quiet = true}},
    {"-q", C, {"-q", "IN.RAW"}, kRun, {.quiet = true}},
    // "/" begins absolute paths on this host, never an option.
    {"absolute input", C, {"/q", "IN.RAW"}, kRun, {}, "/q", "IN.RAW"},
    {"absolute paths",
     C,
     {"-Q", "/data/in.raw", "/tmp/out"},
     kRun,
     {.quiet = true},
     "/data/in.raw",
     "/tmp/out"},
    {"Xtra", C, {"-Xtra", "IN.RAW"}, kRun, {.extra = true}},
    // Best compression: blocks of the largest frame size unless -F says
    // otherwise, before or after it; -O still caps the order.
    {"B", C, {"-B", "IN.RAW"}, kRun, {.frame_size = 4096, .order = 0, .best = true}},
    {"Best lower case",
     C,
     {"-best", "IN.RAW"},
     kRun,
     {.frame_size = 4096, .order = 0, .best = true}},
    {"B with F",
     C,
     {"-B", "-F1024", "IN.RAW"},
     kRun,
     {.frame_size = 1024, .order = 0, .best = true}},
    {"F before B",
     C,
     {"-F2048", "-B", "IN.RAW"},
     kRun,
     {.frame_size = 2048, .order = 0, .best = true}},
    {"B with O0", C, {"-B", "-O0", "IN.RAW"}, kRun, {.frame_size = 4096, .order = 0, .best = true}},
    {"B with O",
     C,
     {"-O12", "-B", "IN.RAW"},
     kRun,
     {.frame_size = 4096, .order = 12, .best = true}},
    {"x best", X, {"-B", "IN.TRL"}, kMistake},
    {"Delete", C, {"-Delete", "IN.RAW"}, kRun, {.delete_input = true}},
    {"all together",
     C,
     {"-X", "-q", "-d", "-S4", "-16", "-F1024", "-O0", "IN.RAW"},
     kRun,
     {.frame_size = 1024,
      .order = 0,
      .tracks = 4,
      .sixteen_bit = true,
      .extra = true,
      .quiet = true,
      .delete_input = true}},
    // Options end at the input: later parameters are file names.
    // Options stand anywhere before "--"; after it every parameter is a name.
    {"option after input", C, {"IN.WAV", "-Q"}, kRun, {.quiet = true}, "IN.WAV"},
    {"option between names", C, {"IN.WAV", "-X", "OUT"}, kRun, {.extra = true}, "IN.WAV", "OUT"},
    {"names after --", C, {"-Q", "--", "-X", "-OUT"}, kRun, {.quiet = true}, "-X", "-OUT"},
    {"only --", C, {"--"}, kMistake},
    {"test mode takes every name", X, {"-T", "A.WV", "B.WV"}, kRun, {}, "A.WV", "", {"B.WV"}},
    {"only an option", C, {"-Q"}, kMistake},
    {"only options", C, {"-Q", "-X"}, kMistake},
    {"names keep their case", C, {"Song.Wav", "out/Name."}, kRun, {}, "Song.Wav", "out/Name."},
    // More than two file parameters: a wildcard the shell expanded, every
    // one an input and none the output.
    {"three names", C, {"IN.RAW", "B.RAW", "C.RAW"}, kRun, {}, "IN.RAW", "", {"B.RAW", "C.RAW"}},
    {"five names",
     C,
     {"-Q", "IN.RAW", "OUT", "A", "B"},
     kRun,
     {.quiet = true},
     "IN.RAW",
     "",
     {"OUT", "A", "B"}},
    {"device among names", C, {"A.RAW", "B.RAW", "Lpt3"}, kDevice},
    // Printers and serial ports, whole parameter only, any case.
    {"device input", C, {"PRN"}, kDevice, {}, "PRN"},
    {"device lower case", C, {"-Q", "lpt1"}, kDevice, {.quiet = true}, "lpt1"},
    {"device output", C, {"IN.RAW", "com2", "X"}, kDevice, {}, "IN.RAW", "com2"},
    {"device with colon", C, {"PRN:"}, kRun, {}, "PRN:"},
    {"device in a directory", C, {"dir/AUX"}, kRun, {}, "dir/AUX"},
    {"console is no printer", C, {"CON", "NUL"}, kRun, {}, "CON", "NUL"},
    // The decompressor knows Q and D only, with no number forms.
    {"x defaults", X, {"IN.TRL"}, kRun, {}, "IN.TRL"},
    {"x no parameters", X, {}, kUsage},
    {"x quiet", X, {"-quiet", "IN.TRL"}, kRun, {.quiet = true}, "IN.TRL"},
    {"x delete", X, {"-D", "IN.TRL"}, kRun, {.delete_input = true}, "IN.TRL"},
    {"x extra compression", X, {"-X", "IN.TRL"}, kMistake},
    {"x frame size", X, {"-F2048", "IN.TRL"}, kMistake},
    {"x stereo", X, {"-S", "IN.TRL"}, kMistake},
    {"x 16-bit", X, {"-16", "IN.TRL"}, kMistake},
    {"x only an option", X, {"-D"}, kMistake},
    {"x three names", X, {"IN.TRL", "OUT.RAW", "A"}, kRun, {}, "IN.TRL", "", {"OUT.RAW", "A"}},
    // Threads, in both programs: 1 to 16.
    {"J1", C, {"-J1", "IN.RAW"}, kRun, {.threads = 1}},
    {"J16", C, {"-j16", "IN.RAW"}, kRun, {.threads = 16}},
    {"J0", C, {"-J0", "IN.RAW"}, kMistake},
    {"J17", C, {"-J17", "IN.RAW"}, kMistake},
    {"J without number", C, {"-J", "IN.RAW"}, kMistake},
    {"J trailing letter", C, {"-J2x", "IN.RAW"}, kMistake},
    {"x J2", X, {"-J2", "IN.TRL"}, kRun, {.threads = 2}, "IN.TRL"},
    {"x J without number", X, {"-J", "IN.TRL"}, kMistake},
    {"x device", X, {"-Q", "IN.TRL", "Com3"}, kDevice, {.quiet = true}, "IN.TRL", "Com3"},
};

// All rows run in one test. SCOPED_TRACE adds the row label to every failure message, so a failure
// names the row that caused it.
TEST(ParseCommandLine, Cases) {
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.label);
    const CommandLine line = parse_command_line(c.program, c.parameters);
    // ASSERT stops the whole test at the first wrong outcome, so the rows after it go unchecked
    // until that row passes.
    ASSERT_EQ(line.outcome, c.outcome);
    // These outcomes carry no settings to compare, so only the outcome is checked.
    if (c.outcome == kUsage || c.outcome == kMistake || c.outcome == ParseOutcome::kShowVersion) {
      continue;
    }
    const Settings& s = line.settings;
    EXPECT_EQ(s.quiet, c.settings.quiet);
    // Device rows stop after the quiet flag, so their input and output columns are never compared
    // here.
    if (c.outcome == kDevice) continue;
    EXPECT_EQ(s.encoder.frame_size, c.settings.frame_size);
    EXPECT_EQ(s.encoder.order, c.settings.order);
    EXPECT_EQ(s.encoder.extra_compression, c.settings.extra);
    EXPECT_EQ(s.encoder.best, c.settings.best);
    EXPECT_EQ(s.raw.tracks, c.settings.tracks);
    EXPECT_EQ(s.raw.sixteen_bit, c.settings.sixteen_bit);
    EXPECT_EQ(s.delete_input, c.settings.delete_input);
    EXPECT_EQ(s.threads, c.settings.threads);
    // The expected inputs are the first input followed by more_inputs. For "three names" that is
    // IN.RAW, B.RAW and C.RAW, with an empty output.
    std::vector<std::string> inputs = {c.input};
    inputs.insert(inputs.end(), c.more_inputs.begin(), c.more_inputs.end());
    EXPECT_EQ(line.input_parameters, inputs);
    EXPECT_EQ(line.output_parameter, c.output);
  }
}

// parse_option_number accepts an optional + or - before decimal digits, or $ followed by hex
// digits of either case. The value must fit int32_t, and anything else yields nullopt.
TEST(ParseOptionNumber, SignsHexAndRange) {
  struct NumberCase {
    const char* text;
    std::optional<int32_t> value;
  };
  // -2147483648 fits because the negative range reaches one further than the positive, while
  // $80000000 is 2147483648 and overflows. A sign before $ and $ before a sign are both refused,
  // as are blanks on either side, 0x and exponents.
  const NumberCase cases[] = {
      {"0", 0},
      {"0042", 42},
      {"+5", 5},
      {"-5", -5},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"-2147483649", std::nullopt},
      {"$7FFFFFFF", 2147483647},
      {"$80000000", std::nullopt},
      {"$aBc", 0xABC},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"$", std::nullopt},
      {"$-1", std::nullopt},
      {"+$10", std::nullopt},
      {"0x10", std::nullopt},
      {"12 ", std::nullopt},
      {" 12", std::nullopt},
      {"1e3", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  // Each case's text serves as its trace label, so a failure shows which string broke.
  for (const NumberCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_option_number(c.text), c.value);
  }
}

// Splits on newline without keeping it. A final newline adds no empty line, because the loop stops
// once start reaches the end of the text. So "a", newline, "b", newline gives two lines, two
// newlines in a row keep an empty line between them, and empty text gives no lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    // Step past the newline so the next line starts after it.
    start = end + 1;
  }
  return lines;
}

// Both banners must be five lines of 78 bytes each. The top and bottom borders are a corner byte,
// 76 fill bytes and another corner byte. The three body lines carry the same edge byte at both
// ends.
TEST(Banner, FiveBoxedLinesOf78) {
  for (Program program : {C, X}) {
    const std::string banner = banner_text(program);
    // The banner must end in a newline. lines_of would return the same five lines without it, so
    // this needs its own check.
    ASSERT_EQ(banner.back(), '\n');
    const std::vector<std::string> lines = lines_of(banner);
    ASSERT_EQ(lines.size(), 5u);
    for (const std::string& line : lines) EXPECT_EQ(line.size(), 78u) << line;
    EXPECT_EQ(lines[0], "\xC9" + std::string(76, '\xCD') + "\xBB");
    EXPECT_EQ(lines[4], "\xC8" + std::string(76, '\xCD') + "\xBC");
    for (int i = 1; i <= 3; ++i) {
      EXPECT_EQ(lines[i].front(), '\xBA');
      EXPECT_EQ(lines[i].back(), '\xBA');
    }
    // The trailing blank keeps "tarnel " from matching inside "tarnelx", so each banner must carry
    // its own program name.
    const std::string name = program == C ? "tarnel " : "tarnelx ";
    EXPECT_NE(lines[1].find(name), std::string::npos);
    EXPECT_NE(lines[1].find("2.1i"), std::string::npos);
    // The notices: indented by 8 and 9 blanks, then text.
    EXPECT_EQ(lines[2].substr(1, 8), std::string(8, ' '));
    // Index 0 is the edge byte, so indices 1 to 8 must be blanks and index 9 the first text. The
    // next line is indented one blank further.
    EXPECT_NE(lines[2][9], ' ');
    EXPECT_EQ(lines[3].substr(1, 9), std::string(9, ' '));
    EXPECT_NE(lines[3][10], ' ');
  }
}

// The usage texts are compared byte for byte, so any change to wording, spacing or line breaks in
// usage_text must be made here too.
TEST(Usage, CompressorTextExactly) {
  const std::string expected =
      "    Usage: tarnel { -<option> } <input file> [<output file>]\n"
      "       or: tarnel { -<option> } <wildcard> [<output path>]\n"
      "If the output file name is omitted, the name will be formed by taking the\n"
      "input file root name and appending an extension according to the format of\n"
      "the input file, as follows:\n"
      "    .WV for WAVE file (Microsoft/IBM-defined format).\n"
      "    .VC for VOC file (Creative Labs, Inc.-defined format).\n"
      "    .TRL for anything else (a raw PCM file with no header).\n"
      "Options: Q     for \"quiet\", no chatter, no warnings for overwritten files.\n"
      "         D     to delete the input file after successful compression.\n"
      "         Fnum  to specify frame size in the range 256-4096; default is 2048.\n"
      "         Onum  to specify order of analysis from 1-30; the default is 10.\n"
      "               \"-O0\" causes each frame to be evaluated for best order.\n"
      "         S[n]  causes \"raw\" files to be processed as stereo, or with n\n"
      "               tracks, if n is provided; default is mono.\n"
      "         16    causes \"raw\" files to be processed as 16-bit; default is 8-bit.\n"
      "         X     extra compression (at the expense of compression speed).\n"
      "         B     best compression: analysis, order and frame size per frame.\n"
      "         Jnum  to specify the number of threads, 1-16; default: one per core.\n";
  EXPECT_EQ(usage_text(C), expected);
}

// The decompressor text differs from the compressor's in several ways. Its first usage line uses
// square brackets and the output extensions are different. A blank line comes before the options,
// and it lists T, R and L in place of the compression options.
TEST(Usage, DecompressorTextExactly) {
  const std::string expected =
      "    Usage: tarnelx [ -<option> ] <input file> [<output file>]\n"
      "       or: tarnelx { -<option> } <wildcard> [<output path>]\n"
      "If the output file name is omitted, the name will be formed by taking the\n"
      "input file root name and appending an extension according to the format of\n"
      "the input file, as follows:\n"
      "    .WAV for Tarnel-ed WAVE file (Microsoft/IBM-defined format).\n"
      "    .VOC for Tarnel-ed VOC file (Creative Labs, Inc.-defined format).\n"
      "    .<original extension> for any other Tarnel-compressed file.\n"
      "\n"
      "Options: Q     for \"quiet\", no chatter, no warnings for overwritten files.\n"
      "         D     to delete the input file after successful decompression.\n"
      "         T     to test the files: restore them to nowhere, write nothing.\n"
      "         R     to rescue damaged files: silence in place of damaged data.\n"
      "         L     to list what each file holds, restoring nothing;\n"
      "               \"-LT\" lists as tab-separated values for scripts.\n"
      "         Jnum  to specify the number of threads, 1-16; default: one per core.\n";
  EXPECT_EQ(usage_text(X), expected);
}

}  // namespace
}  // namespace tarnel

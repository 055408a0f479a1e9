// The statistics table: cells, reduction formulas and labels, borders, the
// progress figure, the clock and the speed formula with its guards; file
// lines and totals of files past 2 GiB, 4 GiB and 1 TiB.
#include "front/table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "front/console.hpp"
#include "front/file_io.hpp"
#include "support/captured_stdout.hpp"
#include "support/run_program.hpp"

namespace tarnel {
namespace {

// One-letter names keep the rows of the case tables short.
constexpr Program C = Program::kCompressor;
constexpr Program X = Program::kDecompressor;

// Repeats each character its count of times and joins the runs; {{'a', 2}, {'b', 1}} gives "aab".
std::string cells(std::initializer_list<std::pair<char, int>> runs) {
  std::string text;
  for (auto [c, n] : runs) text.append(static_cast<size_t>(n), c);
  return text;
}

TEST(TableText, Header) {
  // The title row is preceded by a blank line. The border beneath it is 1 + 14 + 1 + 8 + 1 + 8 + 1
  // + 8 + 1 + 11 + 1 + 11 + 1 + 11 + 1 = 79 characters, one byte for each corner and joint.
  const std::string expected =
      "\n      FILE       SAMPLE   TRACKS    HERTZ     INSIZE     OUTSIZE    REDUCTION\n" +
      cells({{'\xDA', 1},
             {'\xC4', 14},
             {'\xC2', 1},
             {'\xC4', 8},
             {'\xC2', 1},
             {'\xC4', 8},
             {'\xC2', 1},
             {'\xC4', 8},
             {'\xC2', 1},
             {'\xC4', 11},
             {'\xC2', 1},
             {'\xC4', 11},
             {'\xC2', 1},
             {'\xC4', 11},
             {'\xBF', 1}}) +
      "\n";
  EXPECT_EQ(table_header_text(), expected);
}

TEST(TableText, SampleTrackAndRateColumns) {
  // Only the bits field ends with the column separator byte; the tracks and rate fields are 8
  // characters with none.
  EXPECT_EQ(bits_field(8), "  8-bit \xB3");
  EXPECT_EQ(bits_field(16), " 16-bit \xB3");
  EXPECT_EQ(tracks_field(1), "  mono  ");
  EXPECT_EQ(tracks_field(2), " stereo ");
  EXPECT_EQ(tracks_field(3), "    3   ");
  EXPECT_EQ(tracks_field(16), "   16   ");
  // A rate of 0 is shown as unkn instead of a number.
  EXPECT_EQ(rate_field(0), "  unkn  ");
  EXPECT_EQ(rate_field(44100), "  44100 ");
  EXPECT_EQ(rate_field(12345678), "12345678 ");  // wider than the column: in full
}

TEST(TableText, ProgressFigureBacksOverItself) {
  // 9 characters followed by 9 backspaces, so the next figure written over it lands in the same
  // place.
  EXPECT_EQ(progress_text(47), "      47%" + std::string(9, '\b'));
  EXPECT_EQ(progress_text(100), "     100%" + std::string(9, '\b'));
}

struct ReductionCase {
  const char* label;
  Program program;
  int64_t input_size;
  int64_t output_size;
  bool totals;
  std::string field;
};

// Sizes at 2^31, 2^32 and 2^40 bytes, used to check that nothing wraps in 32 bits.
constexpr int64_t k2G = int64_t{1} << 31;
constexpr int64_t k4G = int64_t{1} << 32;
constexpr int64_t k1T = int64_t{1} << 40;

// Where the comment names it, the first formula is (b div 2 + d * 1000) div b in tenths, with b
// the larger size. For example, 123456 and 65432 give (61728 + 58024000) div 123456 = 470, shown
// as 47.0%, and 2000 and 1999 give (1000 + 1000) div 2000 = 1, shown as 0.1%.
const ReductionCase kReductions[] = {
    {"worked example", C, 123456, 65432, false, "   47.0%   "},
    {"restored form shows the same", X, 65432, 123456, false, "   47.0%   "},
    {"rounded to tenths", C, 3, 2, false, "   33.3%   "},
    {"half a tenth rounds up", C, 2000, 1999, false, "    0.1%   "},
    {"equal sizes on a file line", C, 5000, 5000, false, "    0.0%   "},
    {"equal sizes restored", X, 5000, 5000, false, "    0.0%   "},
    {"equal totals", C, 5000, 5000, true, "GOT BIGGER!"},
    {"equal totals restored", X, 5000, 5000, true, "  SHRUNK!  "},
    {"grew", C, 1000, 1001, false, "GOT BIGGER!"},
    {"empty raw input", C, 0, 40, false, "GOT BIGGER!"},
    {"restored smaller", X, 140, 100, false, "  SHRUNK!  "},
    {"empty restored file", X, 40, 0, false, "  SHRUNK!  "},
    {"everything gone", C, 1000, 0, false, "  100.0%   "},
    // From a difference of 2,000,000 on the second formula keeps d * 1000 in 32 bits.
    {"large difference", C, 10'000'000, 4'000'000, false, "   60.0%   "},
    {"large difference restored", X, 4'000'000, 10'000'000, false, "   60.0%   "},
    {"just below the switch", C, 4'000'000, 2'000'001, false, "   50.0%   "},
    {"large totals", C, 100'000'000, 25'000'000, true, "   75.0%   "},
    // Sizes past 31 and 32 bits: neither the sizes nor b div 2 + d * 1000 wrap.
    {"2.1 GB packed 66:1", C, 2'100'000'000, 31'818'182, false, "   98.5%   "},
    {"2.1 GB restored from 66:1", X, 31'818'182, 2'100'000'000, false, "   98.5%   "},
    {"b div 2 + d * 1000 past 2^31", C, 1'500'000'000, 1'498'500'000, false, "    0.1%   "},
    {"2 GiB, one byte saved", C, k2G, k2G - 1, false, "    0.0%   "},
    {"2 GiB, equal", C, k2G, k2G, false, "    0.0%   "},
    {"2 GiB, equal totals", C, k2G, k2G, true, "GOT BIGGER!"},
    {"past 2 GiB, grew by one", C, k2G + 1000, k2G + 1001, false, "GOT BIGGER!"},
    {"past 2 GiB, shrank by one restoring", X, k2G + 1001, k2G + 1000, false, "  SHRUNK!  "},
    {"past 4 GiB, halved", C, k4G + 10, k2G, false, "   50.0%   "},
    {"past 4 GiB, halved restored", X, k2G, k4G + 10, false, "   50.0%   "},
    {"past 4 GiB, grew past 4 GiB", C, k4G - 1, k4G + 1, false, "GOT BIGGER!"},
    {"1 TiB, halved", C, k1T, k1T / 2, false, "   50.0%   "},
    {"1 TiB, nearly all gone", C, k1T, 1, false, "  100.0%   "},
    {"1 TiB to 4 GiB", C, k1T, k4G + 1, false, "   99.6%   "},
    {"1 TiB, difference just below the switch", C, k1T, k1T - 1'999'999, false, "    0.0%   "},
    {"1 TiB totals, equal", X, k1T, k1T, true, "  SHRUNK!  "},
};

TEST(Reduction, FormulasAndLabels) {
  for (const ReductionCase& c : kReductions) {
    SCOPED_TRACE(c.label);
    // For the restorer the sizes come in the other order, so the same pair of sizes shows the same
    // figure.
    EXPECT_EQ(reduction_field(c.program, c.input_size, c.output_size, c.totals), c.field);
    // Every reduction field is exactly 11 characters, figure or label.
    EXPECT_EQ(c.field.size(), 11u);
  }
}

// The figure stays within 0.0 to 100.0 % for every pair of sizes whose
// difference has the right sign, on both sides of the switch between the
// formulas and far past 32 bits.
TEST(Reduction, StaysWithinAHundredPercent) {
  // The bases sit around 2,000,000 and 2,999,999, so subtracting 1,999,999 or 2,000,000 lands
  // differences on both sides of the formula switch; the rest reach past 2^31, 2^32 and 2^40.
  const int64_t bases[] = {1,       999, 1000,    1999, 2'000'000, 2'000'999, 2'999'999,
                           k2G - 1, k2G, k4G - 1, k4G,  k4G + 1,   k1T,       k1T + 999};
  for (int64_t b : bases) {
    const int64_t others[] = {0, 1, b / 3, b / 2, b - 1'999'999, b - 2'000'000, b - 1, b};
    for (int64_t other : others) {
      // Small bases make b - 1,999,999 negative, and those pairs are skipped.
      if (other < 0) continue;
      SCOPED_TRACE(testing::Message() << b << " and " << other);
      for (Program program : {C, X}) {
        // The compressor shrinks b to other and the restorer grows other to b, so the difference
        // always has the sign that gives a figure instead of a label.
        const Reduction r =
            program == C ? reduction(C, b, other, false) : reduction(X, other, b, false);
        EXPECT_FALSE(r.labelled);
        EXPECT_GE(r.tenths, 0);
        EXPECT_LE(r.tenths, 1000);
      }
    }
  }
  // An empty output gives exactly 1000 tenths, whatever the input size.
  EXPECT_EQ(reduction(C, 1000, 0, false).tenths, 1000);
  EXPECT_EQ(reduction(C, k1T, 0, false).tenths, 1000);
}

TEST(TableText, EndOfLine) {
  // The output size cell and the reduction field, each followed by the separator byte, end the
  // line; the input size does not appear.
  EXPECT_EQ(end_of_line_text(C, 123456, 65432), "     65432 \xB3   47.0%   \xB3\n");
  EXPECT_EQ(end_of_line_text(X, 40, 0), "         0 \xB3  SHRUNK!  \xB3\n");
  EXPECT_EQ(end_of_line_text(C, k4G, k2G), "2147483648 \xB3   50.0%   \xB3\n");
  // Wider than the column: the size in full, the rest of the line further right.
  EXPECT_EQ(end_of_line_text(C, k1T * 2, k1T), "1099511627776 \xB3   50.0%   \xB3\n");
}

// Sizes in 10 digits and a blank; a longer size is written in full and
// widens its cell, never cut or wrapped.
TEST(TableText, SizeCells) {
  // Each size is right-aligned in 10 columns and followed by a blank and the separator byte.
  struct SizeCase {
    int64_t size;
    std::string cell;
  };
  const SizeCase cases[] = {
      {0, "         0 \xB3"},
      {123456, "    123456 \xB3"},
      {k2G - 1, "2147483647 \xB3"},
      {k2G, "2147483648 \xB3"},
      {k2G + 1, "2147483649 \xB3"},
      {k4G - 1, "4294967295 \xB3"},
      {k4G, "4294967296 \xB3"},
      {k4G + 1, "4294967297 \xB3"},
      {9'999'999'999, "9999999999 \xB3"},
      {10'000'000'000, "10000000000 \xB3"},
      {k1T, "1099511627776 \xB3"},
  };
  for (const SizeCase& c : cases) EXPECT_EQ(size_cell(c.size), c.cell) << c.size;
}

TEST(TableText, BottomBorders) {
  const std::string three_columns = cells({{'\xC0', 1},
                                           {'\xC4', 14},
                                           {'\xC1', 1},
                                           {'\xC4', 8},
                                           {'\xC1', 1},
                                           {'\xC4', 8},
                                           {'\xC1', 1},
                                           {'\xC4', 8},
                                           {'\xC1', 1},
                                           {'\xC4', 11},
                                           {'\xC1', 1},
                                           {'\xC4', 11},
                                           {'\xC1', 1},
                                           {'\xC4', 11},
                                           {'\xD9', 1}});
  const std::string joined = cells({{'\xC0', 1},
                                    {'\xC4', 14},
                                    {'\xC1', 1},
                                    {'\xC4', 26},
                                    {'\xC1', 1},
                                    {'\xC4', 11},
                                    {'\xC1', 1},
                                    {'\xC4', 11},
                                    {'\xC1', 1},
                                    {'\xC4', 11},
                                    {'\xD9', 1}});
  // Both variants keep the 79-character width of the top border: 8 + 1 + 8 + 1 + 8 = 26 covers the
  // three middle columns.
  EXPECT_EQ(three_columns.size(), 79u);
  EXPECT_EQ(joined.size(), 79u);
  // Arguments 0 and 1 give three separate middle columns, while 2 and 65535 give one joined span.
  EXPECT_EQ(bottom_border_text(0), three_columns);
  EXPECT_EQ(bottom_border_text(1), three_columns);
  EXPECT_EQ(bottom_border_text(2), joined);
  EXPECT_EQ(bottom_border_text(65535), joined);
}

TEST(TableText, TotalsSeparator) {
  // The column widths match the top border; only the bytes used differ, and a newline follows.
  EXPECT_EQ(totals_separator_text(), cells({{'\xC6', 1},
                                            {'\xCD', 14},
                                            {'\xD8', 1},
                                            {'\xCD', 8},
                                            {'\xCF', 1},
                                            {'\xCD', 8},
                                            {'\xCF', 1},
                                            {'\xCD', 8},
                                            {'\xD8', 1},
                                            {'\xCD', 11},
                                            {'\xD8', 1},
                                            {'\xCD', 11},
                                            {'\xD8', 1},
                                            {'\xCD', 11},
                                            {'\xB5', 1}}) +
                                         "\n");
}

TEST(Clock, ElapsedWithItsGuards) {
  // 350 - 100 hundredths gives 250.
  EXPECT_EQ(elapsed_hundredths(100, 350), 250);
  EXPECT_EQ(elapsed_hundredths(777, 777), 1);  // never 0: the speed divides by it
  // Passing midnight adds a day: 23:59:50.00 to 00:00:05.00 is 15 seconds.
  EXPECT_EQ(elapsed_hundredths(8'639'000, 500), 1500);
  const int32_t now = time_of_day_hundredths();
  // The time of day must lie within one day of hundredths.
  EXPECT_GE(now, 0);
  EXPECT_LT(now, 8'640'000);
}

TEST(Speed, FormulasAndGuards) {
  struct SpeedCase {
    int64_t samples;
    int32_t elapsed;
    int64_t rate;
  };
  // The expected rates follow two formulas. Below 20,000,000 samples, or under one second, the
  // rate is (elapsed div 2 + samples * 100) div elapsed. Otherwise it is (s div 2 + samples) div
  // s, with s = elapsed div 100 in whole seconds. For example, 19,999,999 samples in 100
  // hundredths give (50 + 1,999,999,900) div 100 = 19,999,999.
  const SpeedCase cases[] = {
      {1'000'000, 1234, 81037},  // (617 + 100,000,000) div 1234
      {0, 1, 0},
      {1, 3, 33},  // (1 + 100) div 3
      {19'999'999, 100, 19'999'999},
      {20'000'000, 1000, 2'000'000},  // (5 + 20,000,000) div 10
      {20'000'000, 150, 20'000'000},  // (0 + 20,000,000) div 1: whole seconds only
      // Under one second with 20 million samples or more: no division by 0.
      {30'000'000, 50, 60'000'000},
      {2'000'000'000, 1, 200'000'000'000},
      {5, 0, 500},  // an elapsed time of 0 counts as 1
      // Counts past 31 and 32 bits.
      {k2G, 1234, 178'956'971},      // (6 + 2^31) div 12
      {k4G, 100, k4G},               // (0 + 2^32) div 1
      {k4G + 5, 50, (k4G + 5) * 2},  // under a second: (25 + s * 100) div 50
      {3'000'000'000, 50, 6'000'000'000},
      {k1T, 360'000, 305'419'897},  // an hour: (1800 + 2^40) div 3600
      {k1T, 1, k1T * 100},
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " in " << c.elapsed);
    EXPECT_EQ(samples_per_second(c.samples, c.elapsed), c.rate);
  }
}

TEST(Speed, Text) {
  // The number is right-aligned in 9 columns and followed by the unit and trailing blanks, 26
  // characters in all.
  EXPECT_EQ(samples_per_second_text(81037), "    81037 samples/sec     ");
  EXPECT_EQ(samples_per_second_text(81037).size(), 26u);
  // A number wider than its column is written in full and lengthens the text instead of being cut.
  EXPECT_EQ(samples_per_second_text(1234567890), "1234567890 samples/sec     ");
  EXPECT_EQ(samples_per_second_text(k1T * 100), "109951162777600 samples/sec     ");
}

// --- Lines of large files, through the observer ---

// `size` bytes through a sink that keeps nothing but its position.
void write_nowhere(OutputFile& output, int64_t size) {
  // One MiB of zeros is reused for every piece, so even a size past 4 GiB needs no larger buffer.
  const std::vector<uint8_t> zeros(size_t{1} << 20);
  while (size > 0) {
    const auto piece = static_cast<size_t>(std::min<int64_t>(size, int64_t(zeros.size())));
    // In a void helper a failed ASSERT returns only from this helper; the calling test goes on,
    // with the failure recorded.
    ASSERT_EQ(output.write(zeros.data(), piece), kOk);
    size -= int64_t(piece);
  }
}

struct LargeFile {
  const char* name;
  int64_t input_size;  // a sparse file of this size
  int64_t output_size;
  std::string line;  // on the C locale
};

// Three files whose sizes pass 2^31, 2^32 and 2^40 bytes, their lines and
// the totals: no size, total or reduction wraps.
TEST(TableLine, SizesPastThirtyTwoBits) {
  // The expected lines use '|', '+' and '=' as rules, unlike the bytes the table text functions
  // return. past2g.raw reduces by 1 - 32,537,631 / 2,147,483,655, about 98.48%, shown as 98.5%.
  const LargeFile files[] = {
      {"past2g.raw", k2G + 7, 32'537'631,
       "|   past2g.raw |  8-bit |  mono  |  unkn  |2147483655 |  32537631 |   98.5%   |\n"},
      {"past4g.wav", k4G + 1, k2G,
       "|   past4g.wav | 16-bit | stereo |  44100 |4294967297 |2147483648 |   50.0%   |\n"},
      {"onetera.voc", k1T, k4G + 1,
       "|  onetera.voc |  8-bit |  mono  |  22050 |1099511627776 |4294967297 |   99.6%   |\n"},
  };
  const uint16_t bits[] = {8, 16, 8};
  const uint16_t tracks[] = {1, 2, 1};
  const uint32_t rates[] = {0, 44100, 22050};
  test::TempDir dir;
  RunState state;
  state.program = Program::kCompressor;
  // The expected totals row shows the name *.* for this input.
  state.input = {"", "*", ".*"};
  std::string lines;
  const std::string out = test::captured_stdout("C", [&] {
    Console console;
    for (size_t i = 0; i < std::size(files); ++i) {
      const LargeFile& f = files[i];
      const std::string path = dir.file(f.name);
      ASSERT_TRUE(test::write_file(path, ""));
      // Truncating the empty file extends it to the full input size.
      ASSERT_EQ(truncate(path.c_str(), f.input_size), 0);
      InputFile input;
      ASSERT_EQ(input.open(path), kOk);
      OutputFile output;
      output.open_nowhere();
      state.file.found_name = f.name;
      TableLine line(console, state, input, output);
      line.describe(bits[i], tracks[i], rates[i]);
      write_nowhere(output, f.output_size);
      // Two stretches of 2^32 - 1 sample frames each.
      line.count_samples(UINT32_MAX);
      // Both counts go to the same line, so each file counts 2 * (2^32 - 1) samples, which passes
      // 32 bits.
      line.count_samples(UINT32_MAX);
      line.finish();
      lines += f.line;
    }
    // The totals line is written after all three file lines, from the totals collected in state.
    write_totals_line(console, state);
  });
  // (2^31 + 7) + (2^32 + 1) + 2^40 = 1,105,954,078,728.
  EXPECT_EQ(state.totals.input_bytes, 1'105'954'078'728);
  // 32,537,631 + 2^31 + (2^32 + 1) = 6,474,988,576.
  EXPECT_EQ(state.totals.output_bytes, 6'474'988'576);
  EXPECT_EQ(state.totals.samples, 6 * int64_t{UINT32_MAX});
  // Stops here on a mismatch, because the totals text is found by the length of the expected file
  // lines.
  ASSERT_EQ(out.substr(0, lines.size()), lines);
  // The double rule, the pattern, the speed and the sizes.
  const std::string totals = out.substr(lines.size());
  const std::string before_speed =
      "+==============+========+========+========+===========+===========+===========+\n"
      "|          *.* |";
  const std::string unit = " samples/sec     ";
  EXPECT_EQ(totals.substr(0, before_speed.size()), before_speed);
  // The speed depends on how long the run took, so only the text before and after it is compared.
  ASSERT_NE(totals.find(unit), std::string::npos) << totals;
  // 6,474,988,576 out of 1,105,954,078,728 leaves a reduction of about 99.41%, shown as 99.4%.
  EXPECT_EQ(totals.substr(totals.find(unit) + unit.size()),
            "|1105954078728 |6474988576 |   99.4%   |\n");
}

}  // namespace
}  // namespace tarnel

// The statistics table: cells, reduction formulas and labels, borders, the
// progress figure, the clock and the speed formula with its guards.
#include "front/table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tarnel {
namespace {

constexpr Program C = Program::kCompressor;
constexpr Program X = Program::kDecompressor;

std::string cells(std::initializer_list<std::pair<char, int>> runs) {
  std::string text;
  for (auto [c, n] : runs) text.append(static_cast<size_t>(n), c);
  return text;
}

TEST(TableText, Header) {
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
  EXPECT_EQ(bits_field(8), "  8-bit \xB3");
  EXPECT_EQ(bits_field(16), " 16-bit \xB3");
  EXPECT_EQ(tracks_field(1), "  mono  ");
  EXPECT_EQ(tracks_field(2), " stereo ");
  EXPECT_EQ(tracks_field(3), "    3   ");
  EXPECT_EQ(tracks_field(16), "   16   ");
  EXPECT_EQ(rate_field(0), "  unkn  ");
  EXPECT_EQ(rate_field(44100), "  44100 ");
  EXPECT_EQ(rate_field(12345678), "12345678 ");  // wider than the column: in full
}

TEST(TableText, ProgressFigureBacksOverItself) {
  EXPECT_EQ(progress_text(47), "      47%" + std::string(9, '\b'));
  EXPECT_EQ(progress_text(100), "     100%" + std::string(9, '\b'));
}

struct ReductionCase {
  const char* label;
  Program program;
  int32_t input_size;
  int32_t output_size;
  bool totals;
  std::string field;
};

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
};

TEST(Reduction, FormulasAndLabels) {
  for (const ReductionCase& c : kReductions) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(reduction_field(c.program, c.input_size, c.output_size, c.totals), c.field);
    EXPECT_EQ(c.field.size(), 11u);
  }
}

TEST(Reduction, KeepsThirtyTwoBitArithmetic) {
  // b div 2 + d * 1000 passes 2^31 here and wraps, as the 32-bit formula did:
  // (750,000,000 + 1,500,000,000 - 2^32) div 1,500,000,000 = -1.
  const Reduction r = reduction(C, 1'500'000'000, 1'498'500'000, false);
  EXPECT_FALSE(r.labelled);
  EXPECT_EQ(r.tenths, -1);
  // The result is kept in 16 bits.
  EXPECT_EQ(reduction(C, 1000, 0, false).tenths, 1000);
}

TEST(TableText, EndOfLine) {
  EXPECT_EQ(end_of_line_text(C, 123456, 65432), "     65432 \xB3   47.0%   \xB3\n");
  EXPECT_EQ(end_of_line_text(X, 40, 0), "         0 \xB3  SHRUNK!  \xB3\n");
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
  EXPECT_EQ(three_columns.size(), 79u);
  EXPECT_EQ(joined.size(), 79u);
  EXPECT_EQ(bottom_border_text(0), three_columns);
  EXPECT_EQ(bottom_border_text(1), three_columns);
  EXPECT_EQ(bottom_border_text(2), joined);
  EXPECT_EQ(bottom_border_text(65535), joined);
}

TEST(TableText, TotalsSeparator) {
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
  EXPECT_EQ(elapsed_hundredths(100, 350), 250);
  EXPECT_EQ(elapsed_hundredths(777, 777), 1);  // never 0: the speed divides by it
  // Passing midnight adds a day: 23:59:50.00 to 00:00:05.00 is 15 seconds.
  EXPECT_EQ(elapsed_hundredths(8'639'000, 500), 1500);
  const int32_t now = time_of_day_hundredths();
  EXPECT_GE(now, 0);
  EXPECT_LT(now, 8'640'000);
}

TEST(Speed, FormulasAndGuards) {
  struct SpeedCase {
    int32_t samples;
    int32_t elapsed;
    int64_t rate;
  };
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
  };
  for (const SpeedCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " in " << c.elapsed);
    EXPECT_EQ(samples_per_second(c.samples, c.elapsed), c.rate);
  }
}

TEST(Speed, Text) {
  EXPECT_EQ(samples_per_second_text(81037), "    81037 samples/sec     ");
  EXPECT_EQ(samples_per_second_text(81037).size(), 26u);
  EXPECT_EQ(samples_per_second_text(1234567890), "1234567890 samples/sec     ");
}

}  // namespace
}  // namespace tarnel

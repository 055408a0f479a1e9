#pragma once
// The statistics table: a boxed line per file (name, sample width, tracks,
// rate, sizes, reduction), the running progress figure in the output-size
// column (only when standard output is a terminal), a totals line when two or
// more files were done, the bottom border and the overall speed in samples
// per second. 79 columns; rules and corners in code page 437. A name longer
// than its column takes a line of its own inside the box, above its line.
// A number wider than its field is written in full: the field widens and the
// rest of its line moves right (a size from 10,000,000,000 bytes on, a speed
// from 1,000,000,000 samples per second).
//
// Sizes, totals, sample counts, the reduction's formulas and the speed are
// 64-bit.

#include <cstdint>
#include <string>
#include <string_view>

#include "containers/container.hpp"
#include "front/run_state.hpp"

namespace tarnel {

class Console;
class InputFile;
class OutputFile;

// --- Text of the table (pure) ---

// An empty line, the column titles and the top border, each with a line break.
std::string table_header_text();
// "nn-bit " and the rule: the SAMPLE column.
std::string bits_field(uint16_t bits);
// 8 characters: "  mono  ", " stereo " or the count in 5 and three blanks.
std::string tracks_field(uint16_t tracks);
// 8 characters: "  unkn  " for 0, else the rate in 7 and a blank.
std::string rate_field(uint32_t rate);
// The figure, "%" and nine backspaces that bring the cursor back over it.
std::string progress_text(uint32_t percent);

// The reduction in tenths of a percent, or nothing (the label) when the file
// grew (tarnel) or shrank (tarnelx); on the totals line also when equal.
struct Reduction {
  bool labelled = false;
  int16_t tenths = 0;
};
Reduction reduction(Program program, int64_t input_size, int64_t output_size, bool totals);
// The 11-character REDUCTION cell: "GOT BIGGER!", "  SHRUNK!  " or "  nn.n%   ".
std::string reduction_field(Program program, int64_t input_size, int64_t output_size, bool totals);
// Output size, reduction and the closing rule with a line break.
std::string end_of_line_text(Program program, int64_t input_size, int64_t output_size);
// A size right-aligned in 10, a blank and the rule: the INSIZE and OUTSIZE
// cells.
std::string size_cell(int64_t size);

// 79 characters, no line break; the three middle columns joined for 2 or more.
std::string bottom_border_text(uint16_t files_done);
// The double rule above the totals line, with its line break.
std::string totals_separator_text();

// Hundredths of a second since local midnight.
int32_t time_of_day_hundredths();
// now - start; a run that passes midnight adds a day; never 0.
int32_t elapsed_hundredths(int32_t start, int32_t now);
// The speed formulas, in 64 bits. Below 20,000,000 samples:
// (e div 2 + s * 100) div e; from there (e div 200 + s) div (e div 100), or,
// when e div 100 is 0, the first formula.
int64_t samples_per_second(int64_t total_samples, int32_t elapsed);
// The rate in 9 and " samples/sec     ": 26 characters, no line break.
std::string samples_per_second_text(int64_t rate);

// --- Writing it (nothing in quiet mode) ---

void write_table_header(Console& console);
void start_clock(RunState& state);
// An error report begins with a border, which shows wherever the report does
// (`report`: in quiet mode too, in the decompressor).
void write_bottom_border(Console& console, uint16_t files_done, bool report = false);
void write_totals_line(Console& console, const RunState& state);
void write_samples_per_second(Console& console, const RunState& state);

// The line of one file, drawn as the container routine and the frame
// pipelines report; counts the samples and adds the sizes to the totals.
class TableLine final : public FileObserver {
 public:
  TableLine(Console& console, RunState& state, const InputFile& input, const OutputFile& output);

  void describe(uint16_t bits, uint16_t tracks, uint32_t rate) override;
  void progress(uint32_t percent) override;
  void count_samples(uint32_t sample_frames) override;
  void finish() override;

 private:
  Console& console_;
  RunState& state_;
  const InputFile& input_;
  const OutputFile& output_;
  int64_t input_size_ = 0;
  bool terminal_ = false;      // a person watches: show progress, as it happens
  int64_t last_flushed_ = -1;  // percentage last sent to the terminal
};

}  // namespace tarnel

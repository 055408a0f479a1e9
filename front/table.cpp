#include "front/table.hpp"

#include <time.h>
#include <unistd.h>

#include "front/console.hpp"
#include "front/file_io.hpp"

namespace tarnel {
namespace {

// Code page 437 rules and corners.
constexpr char kVertical = '\xB3';     // │
constexpr char kHorizontal = '\xC4';   // ─
constexpr char kTopLeft = '\xDA';      // ┌
constexpr char kTopTee = '\xC2';       // ┬
constexpr char kTopRight = '\xBF';     // ┐
constexpr char kBottomLeft = '\xC0';   // └
constexpr char kBottomTee = '\xC1';    // ┴
constexpr char kBottomRight = '\xD9';  // ┘
constexpr char kDoubleLeft = '\xC6';   // ╞
constexpr char kDouble = '\xCD';       // ═
constexpr char kDoubleCross = '\xD8';  // ╪
constexpr char kDoubleUpTee = '\xCF';  // ╧
constexpr char kDoubleRight = '\xB5';  // ╡
constexpr char kBackspace = '\x08';

// Column widths between the rules.
constexpr size_t kFileWidth = 14;
constexpr size_t kNumberWidth = 8;    // SAMPLE, TRACKS, HERTZ
constexpr size_t kSizeWidth = 11;     // INSIZE, OUTSIZE, REDUCTION
constexpr size_t kJoinedWidth = 26;   // SAMPLE, TRACKS and HERTZ with their two rules
constexpr size_t kNameWidth = 12;     // the found name inside the FILE column
constexpr size_t kPatternWidth = 13;  // the input pattern on the totals line

// The switches between the two forms of the reduction and of the speed.
constexpr int64_t kSmallDifference = 2'000'000;
constexpr int64_t kFewSamples = 20'000'000;
constexpr int32_t kHundredthsPerDay = 24 * 60 * 60 * 100;

constexpr std::string_view kColumnTitles =
    "      FILE       SAMPLE   TRACKS    HERTZ     INSIZE     OUTSIZE    REDUCTION\n";

// 32-bit two's complement arithmetic without undefined behaviour.
int32_t wrap32(int64_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

std::string right(std::string_view text, size_t width) {
  std::string field;
  if (text.size() < width) field.assign(width - text.size(), ' ');
  field += text;
  return field;
}

std::string right(int64_t value, size_t width) {
  return right(std::to_string(value), width);
}

std::string repeat(char c, size_t count) {
  return std::string(count, c);
}

// Host text (a file name) right-aligned in `width` console columns after the
// left rule and `lead` blanks. A longer name takes a line of its own inside
// the box (the rule, one blank, the name), and the column stays blank on the
// line that follows, so the columns keep their places.
void say_name_cell(Console& console, std::string_view name, size_t lead, size_t width) {
  const size_t columns = console.host_width(name);
  if (columns > width) {
    console.say(std::string(1, kVertical) + " ");
    console.say_host(name);
    console.say(std::string("\n") + kVertical + repeat(' ', lead + width));
    return;
  }
  console.say(std::string(1, kVertical) + repeat(' ', lead + width - columns));
  console.say_host(name);
}

}  // namespace

std::string size_cell(int64_t size) {
  return right(size, kSizeWidth - 1) + " " + kVertical;
}

std::string table_header_text() {
  std::string text = "\n";
  text += kColumnTitles;
  text += kTopLeft;
  text += repeat(kHorizontal, kFileWidth);
  for (int i = 0; i < 3; ++i) text += kTopTee + repeat(kHorizontal, kNumberWidth);
  for (int i = 0; i < 3; ++i) text += kTopTee + repeat(kHorizontal, kSizeWidth);
  text += kTopRight;
  text += '\n';
  return text;
}

std::string bits_field(uint16_t bits) {
  return right(bits, 3) + "-bit " + kVertical;
}

std::string tracks_field(uint16_t tracks) {
  if (tracks == 1) return "  mono  ";
  if (tracks == 2) return " stereo ";
  return right(tracks, 5) + "   ";
}

std::string rate_field(uint32_t rate) {
  if (rate == 0) return "  unkn  ";
  return right(rate, 7) + " ";
}

std::string progress_text(uint32_t percent) {
  return right(percent, 8) + "%" + repeat(kBackspace, 9);
}

Reduction reduction(Program program, int64_t input_size, int64_t output_size, bool totals) {
  // The reduction is measured against the uncompressed side in both programs,
  // so a file and its restored form show the same figure.
  const bool compressor = program == Program::kCompressor;
  const int64_t d = compressor ? input_size - output_size : output_size - input_size;
  const int64_t b = compressor ? input_size : output_size;
  if (d < 0 || (totals && d == 0)) return {true, 0};
  // 0 <= d <= b (the other size is not negative), so r lies in 0 to 1000;
  // d * 1000 stays below 2 * 10^9, and d >= 2,000,000 makes b div 1000 at
  // least 2000.
  int64_t r = 0;
  if (d < kSmallDifference) {
    if (b != 0) r = (b / 2 + d * 1000) / b;
  } else {
    r = (d + b / 2000) / (b / 1000);
  }
  return {false, static_cast<int16_t>(r)};
}

std::string reduction_field(Program program, int64_t input_size, int64_t output_size, bool totals) {
  const Reduction red = reduction(program, input_size, output_size, totals);
  if (red.labelled) return program == Program::kCompressor ? "GOT BIGGER!" : "  SHRUNK!  ";
  return right(red.tenths / 10, 5) + "." + std::to_string(red.tenths % 10) + "%   ";
}

std::string end_of_line_text(Program program, int64_t input_size, int64_t output_size) {
  return size_cell(output_size) + reduction_field(program, input_size, output_size, false) +
         kVertical + "\n";
}

std::string bottom_border_text(uint16_t files_done) {
  std::string text(1, kBottomLeft);
  text += repeat(kHorizontal, kFileWidth);
  text += kBottomTee;
  if (files_done < 2) {
    text += repeat(kHorizontal, kNumberWidth) + kBottomTee + repeat(kHorizontal, kNumberWidth) +
            kBottomTee + repeat(kHorizontal, kNumberWidth);
  } else {
    text += repeat(kHorizontal, kJoinedWidth);
  }
  for (int i = 0; i < 3; ++i) text += kBottomTee + repeat(kHorizontal, kSizeWidth);
  text += kBottomRight;
  return text;
}

std::string totals_separator_text() {
  std::string text(1, kDoubleLeft);
  text += repeat(kDouble, kFileWidth);
  text += kDoubleCross + repeat(kDouble, kNumberWidth) + kDoubleUpTee +
          repeat(kDouble, kNumberWidth) + kDoubleUpTee + repeat(kDouble, kNumberWidth);
  for (int i = 0; i < 3; ++i) text += kDoubleCross + repeat(kDouble, kSizeWidth);
  text += kDoubleRight;
  text += '\n';
  return text;
}

int32_t time_of_day_hundredths() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  return local.tm_hour * 360000 + local.tm_min * 6000 + local.tm_sec * 100 +
         static_cast<int32_t>(now.tv_nsec / 10'000'000);
}

int32_t elapsed_hundredths(int32_t start, int32_t now) {
  int32_t elapsed = wrap32(int64_t{now} - start);
  if (elapsed < 0) elapsed = wrap32(int64_t{elapsed} + kHundredthsPerDay);
  return elapsed == 0 ? 1 : elapsed;
}

int64_t samples_per_second(int64_t total_samples, int32_t elapsed) {
  if (elapsed == 0) elapsed = 1;
  const int64_t e = elapsed;
  // 20 million samples or more in under a second take the first formula too
  // (e div 100 is 0). Its s * 100 holds up to 9 * 10^16 samples, far more than
  // a run meets.
  if (total_samples < kFewSamples || e / 100 == 0) return (e / 2 + total_samples * 100) / e;
  return (e / 200 + total_samples) / (e / 100);
}

std::string samples_per_second_text(int64_t rate) {
  return right(rate, 9) + " samples/sec     ";
}

void write_table_header(Console& console) {
  console.say(table_header_text());
}

void start_clock(RunState& state) {
  state.totals.start_time = time_of_day_hundredths();
}

void write_bottom_border(Console& console, uint16_t files_done, bool report) {
  if (report) {
    console.report(bottom_border_text(files_done));
  } else {
    console.say(bottom_border_text(files_done));
  }
}

void write_samples_per_second(Console& console, const RunState& state) {
  const int32_t elapsed = elapsed_hundredths(state.totals.start_time, time_of_day_hundredths());
  console.say(samples_per_second_text(samples_per_second(state.totals.samples, elapsed)));
}

void write_totals_line(Console& console, const RunState& state) {
  if (console.quiet()) return;
  const Totals& totals = state.totals;
  console.say(totals_separator_text());
  say_name_cell(console, state.input.name + state.input.extension, 0, kPatternWidth);
  console.say(std::string(" ") + kVertical);
  write_samples_per_second(console, state);
  console.say(std::string(1, kVertical) + size_cell(totals.input_bytes) +
              size_cell(totals.output_bytes) +
              reduction_field(state.program, totals.input_bytes, totals.output_bytes, true) +
              kVertical + "\n");
}

TableLine::TableLine(Console& console, RunState& state, const InputFile& input,
                     const OutputFile& output)
    : console_(console),
      state_(state),
      input_(input),
      output_(output),
      terminal_(!console.quiet() && console.is_terminal()) {}

void TableLine::describe(uint16_t bits, uint16_t tracks, uint32_t rate) {
  if (console_.quiet()) return;
  say_name_cell(console_, state_.file.found_name, 1, kNameWidth);
  console_.say(std::string(" ") + kVertical + bits_field(bits) + tracks_field(tracks) + kVertical +
               rate_field(rate));
  input_size_ = static_cast<int64_t>(input_.size());
  state_.totals.input_bytes += input_size_;
  console_.say(std::string(1, kVertical) + size_cell(input_size_));
  if (terminal_) console_.flush();
}

void TableLine::progress(uint32_t percent) {
  // The figure is for a person watching: in a file or a pipe its backspaces
  // would only fill the log.
  if (!terminal_) return;
  console_.say(progress_text(percent));
  if (last_flushed_ != percent) {
    console_.flush();
    last_flushed_ = percent;
  }
}

void TableLine::count_samples(uint32_t sample_frames) {
  state_.totals.samples += sample_frames;
}

void TableLine::finish() {
  if (console_.quiet()) return;
  const auto output_size = static_cast<int64_t>(output_.position());
  state_.totals.output_bytes += output_size;
  console_.say(end_of_line_text(state_.program, input_size_, output_size));
  if (terminal_) console_.flush();
}

}  // namespace tarnel

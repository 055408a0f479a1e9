/*
 * Lists each found compressed file by walking its container with the frame records counted rather
 * than restored, then writes one line per file to standard output. list_found_files opens each
 * file's input and output, survey_file runs the container routine with a RecordCensus attached,
 * and LayoutWatch receives the bits, tracks and rate the routine tells. Description bundles those
 * results with the byte counts, and table_line or tab_separated_line turns them into text. A file
 * that fails is counted as not done and gets its error line on the console.
 */
#include "front/listing.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>

#include "codec/record_census.hpp"
#include "containers/container.hpp"
#include "containers/file_kinds.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/file_loop.hpp"
#include "front/messages.hpp"
#include "front/open_files.hpp"

namespace tarnel {
namespace {

// The columns follow the order tab_separated_line writes them, with "file" filled by
// write_listing; a column added to one must be added to the other.
constexpr std::string_view kTabSeparatedHeader =
    "file\tkind\tformat_version\tbits\ttracks\trate\tsample_frames\tseconds\tcompressed_bytes\t"
    "original_bytes\tratio\trecords\tframe_size_min\tframe_size_max\tframe_size_mode\t"
    "order_min\torder_max\torder_mode\tcode_families\tpacked_records\n";

// The layout the container routine tells while it walks the file.
class LayoutWatch final : public FileObserver {
 public:
  // Called by the container routine during the walk; a later call overwrites an earlier one.
  void describe(uint16_t bits_told, uint16_t tracks_told, uint32_t rate_told) override {
    bits = bits_told;
    tracks = tracks_told;
    rate = rate_told;
  }
  uint16_t bits = 0;
  uint16_t tracks = 0;
  uint32_t rate = 0;  // 0: unknown
};

// Smallest, largest and most common value of a histogram (the smallest of
// equally common ones); nothing for an empty one.
struct Spread {
  size_t least = 0;
  size_t most = 0;
  size_t mode = 0;
  bool any = false;
};

// Indices are visited in ascending order, so `least` is the first nonzero index and `most` the
// last, and `mode` moves only on a strictly larger count, which keeps the smaller of tied values.
// Counts {0, 3, 5, 5} give least 1, most 3, mode 2. All-zero or empty counts leave `any` false and
// every field 0.
Spread spread_of(std::span<const uint64_t> counts) {
  Spread spread;
  uint64_t best = 0;
  for (size_t value = 0; value < counts.size(); ++value) {
    if (counts[value] == 0) continue;
    if (!spread.any) spread.least = value;
    spread.any = true;
    spread.most = value;
    if (counts[value] > best) {
      best = counts[value];
      spread.mode = value;
    }
  }
  return spread;
}

// The earlier WAVE layout is checked before the kind, so it wins over kWave; kRaw and any value
// outside the switch give "raw".
std::string_view kind_name(const FileState& file) {
  if (file.head_kind == HeadKind::kEarlierWave) return "WAVE (earlier layout)";
  switch (file.kind) {
    case InputKind::kVoc:
      return "VOC";
    case InputKind::kWave:
      return "WAVE";
    case InputKind::kRaw:
      break;
  }
  return "raw";
}

// Names follow family index order, and a census that counted no family gives "none" rather than an
// empty field.
std::string families_of(const RecordCensus& census, std::string_view separator) {
  std::string names;
  for (size_t f = 0; f < kCodeFamilies; ++f) {
    if (census.by_family[f] == 0) continue;
    if (!names.empty()) names.append(separator);
    names.append(code_family_name(CodeFamily(f)));
  }
  return names.empty() ? std::string("none") : names;
}

// A zero original size gives "-" instead of dividing by zero; 2105932 of 5292044 gives "0.398".
std::string ratio_text(uint64_t compressed, uint64_t original) {
  if (original == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", double(compressed) / double(original));
  return text;
}

struct Description {
  const RecordCensus& census;
  const LayoutWatch& layout;
  uint64_t compressed_bytes;
  uint64_t original_bytes;

  // The census counts samples over all tracks, so integer division by the track count gives
  // frames: 2646000 samples in stereo is 1323000 frames. Zero tracks yields 0 rather than a
  // division by zero.
  uint64_t sample_frames() const { return layout.tracks == 0 ? 0 : census.samples / layout.tracks; }
};

// Any count other than 1 or 2, zero included, is written as a number followed by " tracks".
std::string tracks_text(uint16_t tracks) {
  if (tracks == 1) return "mono";
  if (tracks == 2) return "stereo";
  std::string text = std::to_string(tracks);
  text.append(" tracks");
  return text;
}

// Pieces of a line, each appended in turn (no temporaries of "a" + b).
class Line {
 public:
  Line& operator<<(std::string_view piece) {
    text_.append(piece);
    return *this;
  }
  Line& operator<<(uint64_t number) { return *this << std::string_view(std::to_string(number)); }
  std::string take() { return std::move(text_); }

 private:
  std::string text_;
};

// An empty histogram prints "<what> none" in place of a range.
void add_spread(Line& line, std::string_view what, const Spread& spread) {
  line << what;
  if (!spread.any) {
    line << " none";
    return;
  }
  line << " " << spread.least << " to " << spread.most << " (mostly " << spread.mode << ")";
}

// "song.wv: WAVE, format 7, 16-bit, stereo, 44100 Hz, 1323000 sample frames
// (0:30.000), 2105932 of 5292044 bytes (0.398), 1292 records, frame sizes
// 2048 to 2048 (mostly 2048), orders 10 to 10 (mostly 10), 16-bit magnitude
// classes, 0 packed"
std::string table_line(const FileState& file, const Description& d) {
  const RecordCensus& census = d.census;
  Line line;
  line << kind_name(file) << ", format " << census.format_version << ", " << d.layout.bits
       << "-bit, " << tracks_text(d.layout.tracks);
  // Without a rate the line says so and the duration below is left out, since duration_text
  // divides by the rate.
  if (d.layout.rate != 0) {
    line << ", " << d.layout.rate << " Hz";
  } else {
    line << ", rate unknown";
  }
  line << ", " << d.sample_frames() << " sample frames";
  if (d.layout.rate != 0) line << " (" << duration_text(d.sample_frames(), d.layout.rate) << ")";
  line << ", " << d.compressed_bytes << " of " << d.original_bytes << " bytes ("
       << ratio_text(d.compressed_bytes, d.original_bytes) << "), " << census.records
       << " records, ";
  add_spread(line, "frame sizes", spread_of(census.by_frame_size));
  line << ", ";
  add_spread(line, "orders", spread_of(census.by_order));
  line << ", " << families_of(census, " and ") << ", " << census.packed_records << " packed\n";
  return line.take();
}

// The line starts with a tab because write_listing has already written the name. A zero rate
// prints 0 in the rate column and leaves the seconds column empty, and an empty histogram prints 0
// in each of its three columns.
std::string tab_separated_line(const FileState& file, const Description& d) {
  const RecordCensus& census = d.census;
  const Spread frames = spread_of(census.by_frame_size);
  const Spread orders = spread_of(census.by_order);
  Line line;
  line << "\t" << kind_name(file) << "\t" << census.format_version << "\t" << d.layout.bits << "\t"
       << d.layout.tracks << "\t" << d.layout.rate << "\t" << d.sample_frames() << "\t";
  if (d.layout.rate != 0) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f",
                  double(d.sample_frames()) / double(d.layout.rate));
    line << seconds;
  }
  line << "\t" << d.compressed_bytes << "\t" << d.original_bytes << "\t"
       << ratio_text(d.compressed_bytes, d.original_bytes) << "\t" << census.records;
  line << "\t" << frames.least << "\t" << frames.most << "\t" << frames.mode;
  line << "\t" << orders.least << "\t" << orders.most << "\t" << orders.mode;
  line << "\t" << families_of(census, ",") << "\t" << census.packed_records << "\n";
  return line.take();
}

// Walks one opened file through its container routine with the records
// counted instead of restored.
ErrorCode survey_file(RunState& state, InputFile& input, OutputFile& output, RecordCensus& census,
                      LayoutWatch& layout) {
  // Setting `census` on the job makes the restore routine count the records instead of restoring
  // them; the output still receives what the routine writes, and its position becomes the original
  // byte count.
  FileJob job{input, output, layout};
  job.census = &census;
  return out_of_memory_as_error([&] { return restore_file_of_kind(state.file.kind, job); });
}

// The listing is the data of the run: it goes to standard output, and the
// console (refusals, errors) to standard error.
void write_standard_output(std::string_view text) {
  // A write may take only part of the text, so the loop keeps sending the remaining suffix and
  // retries a write interrupted by a signal. Any other failure, or a zero return, drops the rest
  // of the text without a report.
  while (!text.empty()) {
    const ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a reader that went away: the run ends by SIGPIPE or goes on
    text.remove_prefix(size_t(n));
  }
}

void write_listing(RunState& state, const Description& description) {
  // A name goes out as the file system has it, control bytes (a tab among
  // them) shown as "?"; the rest of the line is plain ASCII.
  std::string line = without_control_bytes(state.file.found_name);
  // Only the table form puts ": " after the name; the tab-separated line already opens with its
  // separator.
  if (state.settings.listing != Settings::Listing::kTabSeparated) line.append(": ");
  line.append(state.settings.listing == Settings::Listing::kTabSeparated
                  ? tab_separated_line(state.file, description)
                  : table_line(state.file, description));
  write_standard_output(line);
}

}  // namespace

bool list_found_files(RunState& state, const std::vector<FoundInput>& found, Console& console) {
  if (state.settings.listing == Settings::Listing::kTabSeparated) {
    write_standard_output(kTabSeparatedHeader);
  }
  for (const FoundInput& one : found) {
    // Flushing before each file makes console output written for earlier files appear before this
    // file's listing line reaches standard output.
    console.flush();
    InputFile input;
    OutputFile output;
    const OpenOutcome outcome = open_input_and_output(state, one, input, output, console);
    // An interrupt ends the listing before the file is counted; any other outcome that is not
    // kOpened skips the survey and leaves state.file.error as the opening set it.
    if (outcome == OpenOutcome::kInterrupted) return false;
    if (outcome == OpenOutcome::kOpened) {
      RecordCensus census;
      LayoutWatch layout;
      state.file.error = survey_file(state, input, output, census, layout);
      if (state.file.error == kOk) {
        write_listing(state, {census, layout, input.size(), output.position()});
      }
    }
    // count_not_done decides from state.file.error whether the file failed; only a file that
    // failed gets an error line.
    if (count_not_done(state)) report_error_line(state, console);
  }
  return true;
}

}  // namespace tarnel

#pragma once
// The run state of either program: settings from the command line, the path
// parts of the two file parameters, the state of the file being worked on and
// the totals of the statistics table. One record, passed where it is needed.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/status.hpp"
#include "codec/stream.hpp"
#include "containers/file_kinds.hpp"
#include "containers/raw.hpp"

namespace tarnel {

enum class Program { kCompressor, kDecompressor };

// Which name an I/O error message shows.
enum class IoStep : uint8_t { kOpenInput = 0, kCreateOutput = 1, kRead = 2, kWrite = 3 };

struct Settings {
  EncoderSettings encoder{};  // frame size, order, extra compression
  RawLayout raw{};            // tracks and width of raw inputs
  bool quiet = false;
  bool delete_input = false;
  bool test_files = false;  // tarnelx -T: restore to nowhere, write nothing
  // tarnelx -L: describe each file from its record headers, restore nothing
  // (-LT: as tab-separated values).
  enum class Listing : uint8_t { kNone, kTable, kTabSeparated };
  Listing listing = Listing::kNone;
  // tarnelx -R: restore through damaged records; the silent stretches that
  // replace them are reported, and option D keeps every input.
  bool rescue = false;
  // Worker threads of the frame pipelines (-J); 0 until the run starts: one
  // per online core.
  unsigned threads = 0;
};

// A path split into its directory (up to and including the last "/"), its
// name part and its extension part (from the last "." of the rest on).
struct PathParts {
  std::string directory;
  std::string name;
  std::string extension;
};

// An input file as a search found it, with the pattern that found it.
struct FoundInput {
  PathParts pattern;
  std::string name;
  bool standard_input = false;  // "-": the sound arrives on standard input
};

// A stretch of a track restored as silence in place of damaged records.
struct DamagedStretch {
  unsigned track = 0;  // from 0
  uint64_t first_frame = 0;
  uint64_t frames = 0;
};

// The damaged stretches a file keeps for its warnings; more are counted.
inline constexpr size_t kKeptDamagedStretches = 1000;

struct FileState {
  ErrorCode error = kOk;
  IoStep step = IoStep::kOpenInput;
  InputKind kind = InputKind::kRaw;
  HeadKind head_kind = HeadKind::kUnrecognised;  // as the input's head reads
  // Compressing a raw input: the sound container other than WAVE or VOC
  // that its head shows (AIFF, FLAC...), if any.
  std::optional<std::string_view> foreign_container;
  std::string input_directory;     // where the search found the input
  std::string found_name;          // the input's name as the directory search gave it
  std::string output_path;         // directory included
  std::string output_name;         // without the directory
  std::string detail;              // algorithm name or chunk type for some messages
  std::string original_extension;  // compressed raw input: the stored extension
  bool checksum_mismatch = false;  // a restored frame did not match its checksum
  // Restoring: bytes of the compressed input after what its header
  // describes, not restored.
  uint64_t unrestored_bytes = 0;
  // Restoring through damage (-R): the stretches restored as silence, the
  // first kKeptDamagedStretches of them, and how many there were in all;
  // the rate that times them (0: unknown).
  std::vector<DamagedStretch> damaged;
  uint64_t damaged_stretches = 0;
  uint32_t rate = 0;
  // The file is not done although its code is 0: passed over for want of a
  // terminal, already compressed, or ended with a warning that means the
  // output may differ or that keeps its input under option D.
  bool not_done = false;
  bool keeps_input = false;  // option D must keep the input (a warning said why)
  bool line_drawn = false;   // the table shows a line that names the file
  bool from_standard_input = false;
  bool to_standard_output = false;  // output_path is then the spool file
};

// A file as the file system knows it, whatever names lead to it.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The totals of the statistics table. Sizes and counts in 64 bits: a single
// file may pass 4 GiB (a VOC file has no limit), and a run many more.
struct Totals {
  int64_t input_bytes = 0;
  int64_t output_bytes = 0;
  int64_t samples = 0;     // sample frames coded or restored
  int32_t start_time = 0;  // hundredths of a second since midnight
  uint16_t files_done = 0;
};

struct RunState {
  Program program = Program::kCompressor;
  Settings settings{};
  PathParts input{};   // the input pattern; empty parts for several input parameters
  PathParts output{};  // output directory, name part, extension part
  bool output_to_standard_output = false;
  FileState file{};
  Totals totals{};
  // Files named or matched that were not done, inputs not found included:
  // the run then ends with exit code 3.
  uint32_t files_not_done = 0;
  // The regular files this run created; none of them is written over.
  std::vector<FileIdentity> outputs_written;
};

}  // namespace tarnel

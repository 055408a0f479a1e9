#include "front/file_loop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/worker_pool.hpp"
#include "containers/raw.hpp"
#include "front/command_line.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/messages.hpp"
#include "front/open_files.hpp"
#include "front/paths.hpp"
#include "front/signals.hpp"
#include "front/table.hpp"
#include "front/usage.hpp"
#include "front/verify.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kWarningPrefix = "WARNING: ";
constexpr int kNoMoreFiles = 18;  // search result: nothing matched
// A verification that found a difference; never shown.
constexpr ErrorCode kDiffers{1};

// Folders of the system whose entries are never deleted, whatever they hold.
constexpr std::string_view kSystemFolders[] = {"/dev/", "/proc/", "/sys/"};

void warn(Console& console, const Message& message) {
  console.report(kWarningPrefix);
  write_message(console, message);
}

void warn(Console& console, const RunState& state, Warning warning, std::string_view detail = {}) {
  warn(console, warning_message(warning, state.file, detail));
}

// Ends the output after the container routine left `error` (the file's code
// so far): a spool goes to standard output, a file is synced and renamed to
// its name; the output of a failed file is removed. Returns the final code;
// on failure, when not in quiet mode, a line break ends the table line.
ErrorCode finish_output(RunState& state, ErrorCode error, OutputFile& output, Console& console) {
  if (state.file.to_standard_output) {
    // The container wrote to the spool: a full disk there is the temporary
    // folder's, however far the file had come.
    if (error == kDiskFull) error = kTemporaryFolderFull;
    if (error == kOk) error = output.send_to_standard_output();
    if (error == kTemporaryFolderFull) state.file.detail = temporary_folder();
  }
  if (error == kOk) {
    error = output.close();
    if (error != kOk) state.file.step = IoStep::kWrite;
  } else {
    // Which name a message shows: the container's reads and writes both
    // show none, so one step stands for either.
    state.file.step = IoStep::kRead;
  }
  if (error != kOk) {
    console.say("\n");
    output.discard();
  }
  return error;
}

// Forwards to the file's table line and notes a frame checksum mismatch and
// whether the line was drawn.
class WatchedLine final : public FileObserver {
 public:
  explicit WatchedLine(FileObserver& line) : line_(line) {}
  void describe(uint16_t bits, uint16_t tracks, uint32_t rate_told) override {
    if (!described) rate = rate_told;
    described = true;
    line_.describe(bits, tracks, rate_told);
  }
  void progress(uint32_t percent) override { line_.progress(percent); }
  void count_samples(uint32_t sample_frames) override { line_.count_samples(sample_frames); }
  void checksum_mismatch() override { mismatch = true; }
  void damaged(unsigned track, uint64_t first_frame, uint64_t frames) override {
    if (stretches.size() < kKeptDamagedStretches) stretches.push_back({track, first_frame, frames});
    ++damaged_stretches;
  }
  void finish() override { line_.finish(); }

  bool mismatch = false;
  bool described = false;
  uint32_t rate = 0;
  std::vector<DamagedStretch> stretches;
  uint64_t damaged_stretches = 0;

 private:
  FileObserver& line_;
};

// The container routine; a failed allocation anywhere below ends the file,
// not the run.
ErrorCode code_file(CodeFile code, RunState& state, InputFile& input, OutputFile& output,
                    FileObserver& observer) {
  return out_of_memory_as_error([&] { return code(state, input, output, observer); });
}

WrittenOutput written_output(const OutputFile& output) {
  return {output.final_path(),
          {uint64_t(output.device()), uint64_t(output.inode())},
          output.position(),
          output.regular()};
}

std::string input_path_of(const RunState& state) {
  return state.file.input_directory + state.file.found_name;
}

// Restoring through damage: a line for each stretch restored as silence;
// the file is not done.
void warn_about_damage(RunState& state, Console& console) {
  FileState& file = state.file;
  if (file.damaged_stretches == 0) return;
  file.not_done = true;
  for (const DamagedStretch& stretch : file.damaged) {
    warn(console, state, Warning::kDamagedStretch, damaged_stretch_text(stretch, file.rate));
  }
  if (file.damaged_stretches > file.damaged.size()) {
    warn(console, state, Warning::kMoreDamagedStretches,
         std::to_string(file.damaged_stretches - file.damaged.size()));
  }
}

// The warnings of a file whose output is complete: a checksum mismatch and
// bytes not restored mean the output may differ from the original (option D
// then fails the output's verification); a raw extension cut to three
// characters comes back shorter, and option D keeps the input.
void warn_about_output(RunState& state, Console& console) {
  FileState& file = state.file;
  if (file.checksum_mismatch) {
    warn(console, state, Warning::kChecksumMismatch);
    file.not_done = true;
  }
  if (file.unrestored_bytes > 0) {
    warn(console, state, Warning::kBytesNotRestored, std::to_string(file.unrestored_bytes));
    file.not_done = true;
  }
  if (state.program == Program::kCompressor && file.kind == InputKind::kRaw) {
    const std::string stored = extension_to_store(file.found_name);
    const std::string whole = split_path(file.found_name).extension;
    if (!whole.empty() && whole.size() - 1 > stored.size()) {
      const bool keeps = state.settings.delete_input && !file.from_standard_input;
      warn(console, state, keeps ? Warning::kExtensionCutInputKept : Warning::kExtensionCut,
           "." + stored);
      file.keeps_input = keeps;
      file.not_done = file.not_done || keeps;
    }
  }
  warn_about_damage(state, console);
  // Restoring through damage never lets an input go: it may be the better
  // copy of what a damaged stretch held.
  if (state.settings.rescue) file.keeps_input = true;
}

// Option D deletes only a regular file named as itself: not through a
// symbolic link, and nothing in the system's folders of devices and
// processes. Returns the warning that keeps the input, if any.
std::optional<Warning> refusal_to_delete(const std::string& path) {
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) return Warning::kInputNotRegular;
  if (S_ISLNK(named.st_mode)) return Warning::kInputIsLink;
  if (!S_ISREG(named.st_mode)) return Warning::kInputNotRegular;
  char* resolved = realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return Warning::kInputNotRegular;
  const std::string real(resolved);
  std::free(resolved);
  for (std::string_view folder : kSystemFolders) {
    if (real.starts_with(folder)) return Warning::kInputNotRegular;
  }
  return std::nullopt;
}

// The input, read through `kept` when its verification began, is still that
// file by its path and through the descriptor: same file, size and times.
bool unchanged_since(const InputFile& kept, const std::string& path) {
  const std::optional<FileSnapshot> now = kept.snapshot_now();
  struct stat named {};
  return now && *now == kept.snapshot() && lstat(path.c_str(), &named) == 0 &&
         snapshot_of(named) == kept.snapshot();
}

// Option D: the output, read back from the disk, must give the input back.
// The compressor reads the input again through `kept`, which stays open for
// the check before the deletion; the restorer's `kept` is the input it read.
// A check that cannot get the memory it needs has not verified anything.
bool output_verified(const RunState& state, const WrittenOutput& written, InputFile& kept) {
  if (state.program == Program::kDecompressor) {
    return verify_restored_output(written,
                                  state.file.checksum_mismatch || state.file.unrestored_bytes > 0);
  }
  if (kept.open(input_path_of(state)) != kOk) return false;
  return out_of_memory_as_error([&] {
           return verify_compressed_output(written, state.file.kind, kept, state.settings.threads)
                      ? kOk
                      : kDiffers;
         }) == kOk;
}

// Deletes a finished file's input (option D). A file whose mode has no write
// bit at all is read-only and refused with code 5, also for the superuser.
ErrorCode delete_input_file(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return error_from_errno(errno);
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kAccessDenied;
  if (unlink(path.c_str()) != 0) return error_from_errno(errno);
  return kOk;
}

// Option D after a verified file: deletes the input, unless it changed since
// its verification began; a read-only input keeps it and prints the line
// that says so; any other failure becomes the file's code.
void delete_input_on_request(RunState& state, const InputFile& kept, Console& console) {
  const std::string path = input_path_of(state);
  if (!unchanged_since(kept, path)) {
    warn(console, state, Warning::kInputChanged);
    state.file.not_done = true;
    return;
  }
  state.file.step = IoStep::kCreateOutput;
  state.file.error = delete_input_file(path);
  if (state.file.error != kAccessDenied) return;
  console.report(note_text(Note::kReadOnlyInput));
  state.file.error = kOk;
  state.file.not_done = true;
}

// Option D once the output is complete: a file whose input may go is
// verified, given its metadata and then its input deleted; any reason to
// keep the input is told in a line of its own.
void keep_or_delete_input(RunState& state, const WrittenOutput& written, InputFile& input,
                          Console& console, bool takes_metadata) {
  const FileMetadata metadata = input.metadata();
  const auto give_metadata = [&] {
    if (!takes_metadata) return;
    copy_metadata(metadata, written.path, dev_t(written.identity.device),
                  ino_t(written.identity.inode));
  };
  if (state.file.keeps_input) {
    give_metadata();
    return;
  }
  if (std::optional<Warning> refusal = refusal_to_delete(input_path_of(state))) {
    give_metadata();
    warn(console, state, *refusal);
    state.file.not_done = true;
    return;
  }
  InputFile reread;
  InputFile& kept = state.program == Program::kCompressor ? reread : input;
  const bool verified = output_verified(state, written, kept);
  // The output's mode and times come from the input once it is verified
  // (the mode taken over may leave it unreadable) and before the input goes.
  give_metadata();
  if (!verified) {
    warn(console, state, Warning::kOutputNotVerified);
    state.file.not_done = true;
    return;
  }
  delete_input_on_request(state, kept, console);
}

}  // namespace

std::optional<int> start_run(Program program, std::span<const std::string> parameters,
                             RunState& state, Console& console, CommandLine& command_line) {
  install_signal_handlers();
  state.program = program;
  command_line = parse_command_line(program, parameters);
  if (command_line.outcome == ParseOutcome::kShowUsage) {
    show_usage(console, state.program);
    return kExitNormal;
  }
  if (command_line.outcome == ParseOutcome::kUsageMistake) {
    console.use_standard_error();
    show_usage(console, state.program);
    return kExitUsageMistake;
  }
  if (command_line.outcome == ParseOutcome::kShowVersion) {
    console.always(version_line(state.program));
    return kExitNormal;
  }
  state.settings = command_line.settings;
  if (state.settings.threads == 0) state.settings.threads = available_cores();
  state.settings.encoder.threads = uint8_t(state.settings.threads);
  if (writes_to_standard_output(command_line)) console.use_standard_error();
  // Quiet mode hides the chatter, not the failures: a line for each file
  // not done and each warning, on standard error.
  // A listing is the data of the run: everything else goes to standard error
  // as in quiet mode.
  console.set_quiet(state.settings.quiet || state.settings.listing != Settings::Listing::kNone);
  if (command_line.outcome == ParseOutcome::kDeviceName) {
    console.report(kErrorPrefix);
    console.report(note_text(Note::kDeviceName));
    return kExitDeviceName;
  }
  return std::nullopt;
}

void settle_paths(const CommandLine& command_line, RunState& state, Console& console) {
  const std::vector<std::string>& inputs = command_line.input_parameters;
  state.input = inputs.size() == 1 ? split_path(expand_path(inputs.front())) : PathParts{};
  state.output_to_standard_output = writes_to_standard_output(command_line);
  if (state.output_to_standard_output) return;
  if (apply_output_path_rules(state, command_line.output_parameter) == OutputRule::kNameIgnored) {
    console.report(note_text(Note::kOutputNameIgnored));
  }
}

std::vector<FoundInput> search_inputs(const CommandLine& command_line, RunState& state,
                                      Console& console) {
  std::vector<FoundInput> found;
  bool header_due = false;
  for (const std::string& parameter : command_line.input_parameters) {
    if (parameter == kStandardStream) {
      found.push_back({PathParts{}, parameter, true});
      header_due = true;
      continue;
    }
    const PathParts pattern = split_path(expand_path(parameter));
    SearchResult search = search_directory(pattern);
    if (search.code == kPathNotFound || search.code == kNoMoreFiles) {
      ++state.files_not_done;
      // In quiet mode the line names what was not found.
      if (search.code == kPathNotFound || console.quiet()) console.report(kErrorPrefix);
      if (console.quiet()) {
        console.report_host(parameter);
        console.report(": ");
      }
      console.report(
          note_text(search.code == kPathNotFound ? Note::kDirectoryNotFound : Note::kNoFilesFound));
    } else {
      header_due = true;
    }
    for (std::string& name : search.names) found.push_back({pattern, std::move(name)});
  }
  if (header_due) write_table_header(console);
  return found;
}

bool process_file(RunState& state, const FoundInput& found, Console& console, CodeFile code) {
  console.flush();  // the overwrite prompt must follow everything written so far
  InputFile input;
  OutputFile output;
  switch (open_input_and_output(state, found, input, output, console)) {
    case OpenOutcome::kInterrupted:
      write_bottom_border(console, 0);
      return false;
    case OpenOutcome::kPassedOver:  // the user said no at the prompt
    case OpenOutcome::kFailed:      // state.file.error set
      return true;
    case OpenOutcome::kOpened:
      break;
  }
  if (state.file.foreign_container) {
    warn(console, state, Warning::kForeignContainer, *state.file.foreign_container);
  }
  TableLine line(console, state, input, output);
  WatchedLine watched(line);
  const ErrorCode error = code_file(code, state, input, output, watched);
  state.file.checksum_mismatch = watched.mismatch;
  state.file.damaged = std::move(watched.stretches);
  state.file.damaged_stretches = watched.damaged_stretches;
  state.file.rate = watched.rate;
  state.file.line_drawn = watched.described && !console.quiet();
  const WrittenOutput written = written_output(output);
  state.file.error = finish_output(state, error, output, console);
  if (state.file.error != kOk) return true;
  if (written.regular) state.outputs_written.push_back(written.identity);

  ++state.totals.files_done;
  warn_about_output(state, console);
  // Standard input leaves nothing to delete, and standard output keeps no
  // file to take metadata.
  const bool takes_metadata = written.regular && !state.settings.test_files;
  if (!state.settings.delete_input || state.file.from_standard_input) {
    if (takes_metadata) {
      copy_metadata(input.metadata(), written.path, dev_t(written.identity.device),
                    ino_t(written.identity.inode));
    }
    return true;
  }
  keep_or_delete_input(state, written, input, console, takes_metadata);
  return true;
}

void report_error_line(const RunState& state, Console& console) {
  console.report(kErrorPrefix);
  console.report_host(state.file.found_name);
  console.report(": ");
  write_message(console, error_message(state.program, state.file.error, state.file));
}

void report_error(const RunState& state, Console& console) {
  if (console.quiet()) {
    report_error_line(state, console);
    return;
  }
  const Message message = error_message(state.program, state.file.error, state.file);
  // The report closes the table, as every report does but an already
  // compressed input's line.
  if (state.file.error != kAlreadyCompressedInput) {
    write_bottom_border(console, state.totals.files_done, true);
    console.report("\n");
  }
  console.report(kErrorPrefix);
  // The line names its file where neither the message nor the table line
  // above it does.
  if (message.name.empty() && !state.file.line_drawn) {
    console.report_host(state.file.found_name);
    console.report(": ");
  }
  write_message(console, message);
}

bool count_not_done(RunState& state) {
  const bool not_done = state.file.error != kOk || state.file.not_done;
  if (not_done) ++state.files_not_done;
  return not_done;
}

int exit_code_of(const RunState& state) {
  return state.files_not_done > 0 ? kExitNotDone : kExitNormal;
}

void write_run_summary(const RunState& state, Console& console) {
  if (state.totals.files_done > 1) write_totals_line(console, state);
  write_bottom_border(console, state.totals.files_done);
  if (state.totals.files_done == 1) write_samples_per_second(console, state);
}

}  // namespace tarnel

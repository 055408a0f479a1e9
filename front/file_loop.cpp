#include "front/file_loop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <stdexcept>
#include <string_view>

#include "codec/worker_pool.hpp"
#include "front/command_line.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/messages.hpp"
#include "front/open_files.hpp"
#include "front/signals.hpp"
#include "front/table.hpp"
#include "front/usage.hpp"
#include "front/verify.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kOutputNameIgnored =
    "WARNING: Output file name ignored when input is wildcarded.\n";
constexpr std::string_view kReadOnlyInput = "Input file is read-only, delete option ignored\n";
constexpr std::string_view kDirectoryNotFound = "directory not found.\n";  // after the prefix
constexpr std::string_view kNoFilesFound = "No file(s) found.\n";
constexpr std::string_view kChecksumMismatch =
    "WARNING: frame checksum mismatch: the restored file may differ from the original.\n";
constexpr int kNoMoreFiles = 18;  // search result: nothing matched

// Closes both files after the container routine left `error` (the file's
// code so far) and removes the output of a failed file. A failed flush on
// closing makes the file fail with that code. Returns the final code; on
// failure, when not in quiet mode, a line break ends the table line.
ErrorCode close_files(RunState& state, ErrorCode error, InputFile& input, OutputFile& output,
                      Console& console) {
  input.close();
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
    output.discard();  // only a regular file this run created goes
  }
  return error;
}

// Forwards to the file's table line and notes a frame checksum mismatch.
class WatchedLine final : public FileObserver {
 public:
  explicit WatchedLine(FileObserver& line) : line_(line) {}
  void describe(uint16_t bits, uint16_t tracks, uint32_t rate) override {
    line_.describe(bits, tracks, rate);
  }
  void progress(uint32_t percent) override { line_.progress(percent); }
  void count_samples(uint32_t sample_frames) override { line_.count_samples(sample_frames); }
  void checksum_mismatch() override { mismatch = true; }
  void finish() override { line_.finish(); }

  bool mismatch = false;

 private:
  FileObserver& line_;
};

// The container routine; a failed allocation anywhere below ends the file,
// not the run.
ErrorCode code_file(CodeFile code, RunState& state, InputFile& input, OutputFile& output,
                    FileObserver& observer) {
  try {
    return code(state, input, output, observer);
  } catch (const std::bad_alloc&) {
    return kOutOfMemory;
  } catch (const std::length_error&) {
    return kOutOfMemory;
  }
}

WrittenOutput written_output(const RunState& state, const OutputFile& output) {
  return {state.file.output_path,
          {uint64_t(output.device()), uint64_t(output.inode())},
          output.position(),
          output.regular()};
}

// Option D: the output, read back from the disk, must give the input back.
// A check that cannot get the memory it needs has not verified anything.
bool output_verified(const RunState& state, const WrittenOutput& written) {
  try {
    const std::string input_path = state.file.input_directory + state.file.found_name;
    if (state.program == Program::kCompressor) {
      return verify_compressed_output(written, state.file.kind, input_path, state.settings.threads);
    }
    return verify_restored_output(written, state.file.checksum_mismatch);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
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

// Option D after a file that ended with code 0: deletes the input; a
// read-only input keeps it and prints the line that says so; any other
// failure becomes the file's code.
void delete_input_on_request(RunState& state, Console& console) {
  state.file.step = IoStep::kCreateOutput;
  state.file.error = delete_input_file(state.file.input_directory + state.file.found_name);
  if (state.file.error != kAccessDenied) return;
  console.report(kReadOnlyInput);
  state.file.error = kOk;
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
  if (command_line.outcome == ParseOutcome::kShowVersion) {
    console.always(version_line(state.program));
    return kExitNormal;
  }
  state.settings = command_line.settings;
  if (state.settings.threads == 0) state.settings.threads = available_cores();
  state.settings.encoder.threads = uint8_t(state.settings.threads);
  if (writes_to_standard_output(command_line)) console.use_standard_error();
  // Quiet mode silences the compressor but for the usage text; the
  // restorer's refusals, warnings and error reports show all the same.
  console.set_quiet(state.settings.quiet, state.program == Program::kDecompressor);
  if (command_line.outcome == ParseOutcome::kDeviceName) {
    console.report(kErrorPrefix);
    console.report(kDeviceNameMessage);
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
    console.report(kOutputNameIgnored);
  }
}

std::vector<FoundInput> search_inputs(const CommandLine& command_line, Console& console) {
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
    if (search.code == kPathNotFound) {
      console.report(kErrorPrefix);
      console.report(kDirectoryNotFound);
    } else if (search.code == kNoMoreFiles) {
      console.report(kNoFilesFound);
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
    case OpenOutcome::kPassedOver:  // no error
    case OpenOutcome::kFailed:      // state.file.error set
      return true;
    case OpenOutcome::kOpened:
      break;
  }
  TableLine line(console, state, input, output);
  WatchedLine watched(line);
  const ErrorCode error = code_file(code, state, input, output, watched);
  state.file.checksum_mismatch = watched.mismatch;
  WrittenOutput written = written_output(state, output);
  bool takes_metadata = output.created_regular();
  state.file.error = close_files(state, error, input, output, console);
  if (state.file.error != kOk) return true;
  if (state.file.to_standard_output) {
    // The spool goes out and away: nothing on the disk keeps the output.
    state.file.step = IoStep::kWrite;
    state.file.error = send_to_standard_output(written.path);
    if (state.file.error != kOk) return true;
    written.regular = false;
    takes_metadata = false;
  }

  ++state.totals.files_done;
  if (state.file.checksum_mismatch) console.always(kChecksumMismatch);
  const bool verified = state.settings.delete_input && !state.file.from_standard_input &&
                        output_verified(state, written);
  // The output's mode and times come from the input once it is verified
  // (the mode taken over may leave it unreadable) and before the input goes.
  if (takes_metadata) {
    copy_metadata(input.metadata(), written.path, dev_t(written.identity.device),
                  ino_t(written.identity.inode));
  }
  // Standard input leaves nothing to delete.
  if (!state.settings.delete_input || state.file.from_standard_input) return true;
  if (verified) {
    delete_input_on_request(state, console);
  } else {
    console.always("WARNING: ");
    console.always_host(state.file.output_name);
    console.always(" does not restore the input exactly; input kept.\n");
  }
  return true;
}

void report_error(const RunState& state, Console& console) {
  write_bottom_border(console, state.totals.files_done, true);
  console.report("\n");
  console.report(kErrorPrefix);
  write_message(console, error_message(state.program, state.file.error, state.file));
}

void write_run_summary(const RunState& state, Console& console) {
  if (state.totals.files_done > 1) write_totals_line(console, state);
  write_bottom_border(console, state.totals.files_done);
  if (state.totals.files_done == 1) write_samples_per_second(console, state);
}

}  // namespace tarnel

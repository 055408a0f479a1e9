#include "front/decompressor.hpp"

#include <optional>
#include <vector>

#include "containers/container.hpp"
#include "containers/file_kinds.hpp"
#include "front/command_line.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/file_loop.hpp"
#include "front/listing.hpp"
#include "front/paths.hpp"
#include "front/table.hpp"
#include "front/usage.hpp"

namespace tarnel {
namespace {

// Restore VOC file, Restore WAVE file or Restore raw file by the input kind.
ErrorCode restore_file(RunState& state, InputFile& input, OutputFile& output,
                       FileObserver& observer) {
  FileJob job{input, output, observer};
  job.threads = state.settings.threads;
  job.rescue = state.settings.rescue;
  const ErrorCode error = restore_file_of_kind(state.file.kind, job);
  state.file.detail = job.detail;
  state.file.unrestored_bytes = job.unrestored_bytes;
  return error;
}

// Test mode: every file is restored to nowhere and every failure is
// reported; none ends the run, since a check of many files must see them
// all. Exit code 3 tells that a file failed, showed a checksum mismatch or
// held bytes that were not restored.
int test_found_files(RunState& state, const std::vector<FoundInput>& found, Console& console) {
  for (const FoundInput& input : found) {
    if (!process_file(state, input, console, restore_file)) return kExitInterrupted;
    count_not_done(state);
    if (state.file.error != kOk) report_error(state, console);
  }
  write_run_summary(state, console);
  return exit_code_of(state);
}

}  // namespace

int run_decompressor(std::span<const std::string> parameters) {
  Console console;
  RunState state;
  CommandLine command_line;
  if (std::optional<int> exit_code =
          start_run(Program::kDecompressor, parameters, state, console, command_line)) {
    return *exit_code;
  }
  show_banner(console, Program::kDecompressor);
  settle_paths(command_line, state, console);

  const std::vector<FoundInput> found = search_inputs(command_line, state, console);
  if (!state.settings.quiet) start_clock(state);
  if (state.settings.listing != Settings::Listing::kNone) {
    state.settings.delete_input = false;
    if (!list_found_files(state, found, console)) return kExitInterrupted;
    return exit_code_of(state);
  }
  if (state.settings.test_files) {
    state.settings.delete_input = false;  // nothing is written, so nothing is deleted
    return test_found_files(state, found, console);
  }

  // The first failing file is reported and, with a negative code, the run
  // goes on. A second failure ends the run at once; it is reported too (a
  // silent stop would read as success), with the exit code of its own code.
  ErrorCode first_error = kOk;
  for (const FoundInput& input : found) {
    if (!process_file(state, input, console, restore_file)) return kExitInterrupted;
    count_not_done(state);
    const ErrorCode error = state.file.error;
    if (error == kOk) continue;
    report_error(state, console);
    if (first_error != kOk || error > 0) return error > 0 ? kExitIoError : kExitNotDone;
    first_error = error;
  }

  write_run_summary(state, console);
  return exit_code_of(state);
}

}  // namespace tarnel

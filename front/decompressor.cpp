#include "front/decompressor.hpp"

#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"
#include "front/command_line.hpp"
#include "front/compressor.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/messages.hpp"
#include "front/open_files.hpp"
#include "front/paths.hpp"
#include "front/table.hpp"
#include "front/usage.hpp"

namespace tarnel {
namespace {

// Restore VOC file, Restore WAVE file or Restore raw file by the input kind.
ErrorCode restore_file(RunState& state, InputFile& input, OutputFile& output,
                       FileObserver& observer) {
  FileJob job{input, output, observer};
  ErrorCode error = kOk;
  switch (state.file.kind) {
    case InputKind::kVoc:
      error = restore_voc_file(job);
      break;
    case InputKind::kWave:
      error = restore_wave_file(job);
      break;
    case InputKind::kRaw:
      error = restore_raw_file(job);
      break;
  }
  state.file.detail = job.detail;
  return error;
}

// One found file up to its error code: open, restore, close, clean up.
// Returns false when Ctrl-C at the overwrite prompt ends the run.
bool restore_one(RunState& state, const std::string& found_name, Console& console) {
  state.file = FileState{};
  state.file.found_name = found_name;
  console.flush();  // the overwrite prompt must follow everything written so far
  InputFile input;
  OutputFile output;
  switch (open_input_and_output(state, found_name, input, output, console)) {
    case OpenOutcome::kInterrupted:
      write_bottom_border(console, 0);
      return false;
    case OpenOutcome::kPassedOver:
    case OpenOutcome::kFailed:
      return true;
    case OpenOutcome::kOpened:
      break;
  }
  TableLine line(console, state, input, output);
  const ErrorCode error = restore_file(state, input, output, line);
  state.file.error = close_files(state, error, input, output, console);
  if (state.file.error == kOk) {
    ++state.totals.files_done;
    if (state.settings.delete_input) delete_input_on_request(state, console, true);
  }
  return true;
}

}  // namespace

int run_decompressor(std::span<const std::string> parameters) {
  install_signal_handlers();
  Console console;
  RunState state;
  state.program = Program::kDecompressor;

  const CommandLine command_line = parse_command_line(Program::kDecompressor, parameters);
  if (command_line.outcome == ParseOutcome::kShowUsage) {
    show_usage(console, Program::kDecompressor);
    return kExitNormal;
  }
  state.settings = command_line.settings;
  console.set_quiet(state.settings.quiet);
  if (command_line.outcome == ParseOutcome::kDeviceName) {
    console.always(kErrorPrefix);
    console.always(kDeviceNameMessage);
    return kExitDeviceName;
  }
  if (command_line.extra_parameters > 0) {
    console.say(extra_parameter_line(command_line.extra_parameters));
  }
  show_banner(console, Program::kDecompressor);

  state.input = split_path(expand_path(command_line.input_parameter));
  if (apply_output_path_rules(state, command_line.output_parameter) == OutputRule::kNameIgnored) {
    console.always(kOutputNameIgnored);
  }

  const SearchResult search = search_directory(state.input);
  if (search.code == kPathNotFound) {
    console.always(kErrorPrefix);
    console.always(kDirectoryNotFound);
  } else if (search.code == kNoMoreFiles) {
    console.always(kNoFilesFound);
  } else {
    write_table_header(console);
  }
  if (!state.settings.quiet) start_clock(state);

  // The first failing file is reported and, with a negative code, the run
  // goes on. A second failure ends the run at once; it is reported too (a
  // silent stop would read as success), with the exit code of its own code.
  ErrorCode first_error = kOk;
  for (const std::string& name : search.names) {
    if (!restore_one(state, name, console)) return kExitInterrupted;
    const ErrorCode error = state.file.error;
    if (error == kOk) continue;
    report_error(state, console, true);
    if (first_error != kOk || error > 0) return error > 0 ? kExitIoError : kExitNormal;
    first_error = error;
  }

  if (state.totals.files_done > 1) write_totals_line(console, state);
  write_bottom_border(console, state.totals.files_done);
  if (state.totals.files_done == 1) write_samples_per_second(console, state);
  return kExitNormal;
}

}  // namespace tarnel

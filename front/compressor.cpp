#include "front/compressor.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"
#include "front/command_line.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/messages.hpp"
#include "front/open_files.hpp"
#include "front/paths.hpp"
#include "front/table.hpp"
#include "front/usage.hpp"

namespace tarnel {
namespace {

// Compress VOC file, Compress WAVE file or Compress raw file by the input kind.
ErrorCode compress_file(RunState& state, InputFile& input, OutputFile& output,
                        FileObserver& observer) {
  FileJob job{input, output, observer, state.settings.encoder};
  ErrorCode error = kOk;
  switch (state.file.kind) {
    case InputKind::kVoc:
      error = compress_voc_file(job);
      break;
    case InputKind::kWave:
      error = compress_wave_file(job);
      break;
    case InputKind::kRaw:
      error = compress_raw_file(job, state.settings.raw, original_extension(state.file.found_name));
      break;
  }
  state.file.detail = job.detail;
  return error;
}

enum class FileEnd { kNext, kExit };

// One found file: open, compress, close, clean up, report. Returns kExit with
// `exit_code` set when the run ends here.
FileEnd process_file(RunState& state, const std::string& found_name, Console& console,
                     int& exit_code) {
  state.file = FileState{};
  state.file.found_name = found_name;
  console.flush();  // the overwrite prompt must follow everything written so far
  InputFile input;
  OutputFile output;
  switch (open_input_and_output(state, found_name, input, output, console)) {
    case OpenOutcome::kInterrupted:
      write_bottom_border(console, 0);
      exit_code = kExitInterrupted;
      return FileEnd::kExit;
    case OpenOutcome::kPassedOver:
      return FileEnd::kNext;
    case OpenOutcome::kFailed:
      break;
    case OpenOutcome::kOpened: {
      TableLine line(console, state, input, output);
      const ErrorCode error = compress_file(state, input, output, line);
      state.file.error = close_files(state, error, input, output, console);
      if (state.file.error == kOk) {
        ++state.totals.files_done;
        if (state.settings.delete_input) delete_input_on_request(state, console, false);
      }
      break;
    }
  }
  if (state.file.error == kOk) return FileEnd::kNext;
  report_error(state, console, false);
  if (state.file.error > 0) {
    exit_code = kExitIoError;
    return FileEnd::kExit;
  }
  return FileEnd::kNext;
}

}  // namespace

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

ErrorCode delete_input_file(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return error_from_errno(errno);
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return kAccessDenied;
  if (unlink(path.c_str()) != 0) return error_from_errno(errno);
  return kOk;
}

void delete_input_on_request(RunState& state, Console& console, bool always) {
  state.file.step = IoStep::kCreateOutput;
  state.file.error = delete_input_file(state.input.directory + state.file.found_name);
  if (state.file.error != kAccessDenied) return;
  if (always) {
    console.always(kReadOnlyInput);
  } else {
    console.say(kReadOnlyInput);
  }
  state.file.error = kOk;
}

void report_error(const RunState& state, Console& console, bool always) {
  if (!always && console.quiet()) return;
  write_bottom_border(console, state.totals.files_done, true);
  console.always("\n");
  console.always(kErrorPrefix);
  write_message(console, error_message(state.program, state.file.error, state.file));
}

int run_compressor(std::span<const std::string> parameters) {
  install_signal_handlers();
  Console console;
  RunState state;
  state.program = Program::kCompressor;

  const CommandLine command_line = parse_command_line(Program::kCompressor, parameters);
  if (command_line.outcome == ParseOutcome::kShowUsage) {
    show_usage(console, Program::kCompressor);
    return kExitNormal;
  }
  state.settings = command_line.settings;
  console.set_quiet(state.settings.quiet);
  if (command_line.outcome == ParseOutcome::kDeviceName) {
    console.say(kErrorPrefix);
    console.say(kDeviceNameMessage);
    return kExitDeviceName;
  }
  if (command_line.extra_parameters > 0) {
    console.say(extra_parameter_line(command_line.extra_parameters));
  }
  // The compressor settles its paths while reading the command line, so the
  // warning comes before the banner.
  state.input = split_path(expand_path(command_line.input_parameter));
  if (apply_output_path_rules(state, command_line.output_parameter) == OutputRule::kNameIgnored) {
    console.say(kOutputNameIgnored);
  }
  show_banner(console, Program::kCompressor);

  const SearchResult search = search_directory(state.input);
  if (search.code == kPathNotFound) {
    console.say(kErrorPrefix);
    console.say(kDirectoryNotFound);
  } else if (search.code == kNoMoreFiles) {
    console.say(kNoFilesFound);
  } else if (search.code == kOk) {
    write_table_header(console);
  }
  if (!state.settings.quiet) start_clock(state);

  for (const std::string& name : search.names) {
    int exit_code = kExitNormal;
    if (process_file(state, name, console, exit_code) == FileEnd::kExit) return exit_code;
  }

  if (state.totals.files_done > 1) write_totals_line(console, state);
  write_bottom_border(console, state.totals.files_done);
  if (state.totals.files_done == 1) write_samples_per_second(console, state);
  return kExitNormal;
}

}  // namespace tarnel

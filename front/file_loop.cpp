#include "front/file_loop.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "front/command_line.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/messages.hpp"
#include "front/open_files.hpp"
#include "front/table.hpp"
#include "front/usage.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kOutputNameIgnored =
    "WARNING: Output file name ignored when input is wildcarded.\n";
constexpr std::string_view kReadOnlyInput = "Input file is read-only, delete option ignored\n";
constexpr std::string_view kDirectoryNotFound = "directory not found.\n";  // after the prefix
constexpr std::string_view kNoFilesFound = "No file(s) found.\n";
constexpr int kNoMoreFiles = 18;  // search result: nothing matched

// Written in quiet mode too when `always`.
void tell(Console& console, std::string_view text, bool always) {
  if (always) {
    console.always(text);
  } else {
    console.say(text);
  }
}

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
void delete_input_on_request(RunState& state, Console& console, bool always) {
  state.file.step = IoStep::kCreateOutput;
  state.file.error = delete_input_file(state.input.directory + state.file.found_name);
  if (state.file.error != kAccessDenied) return;
  tell(console, kReadOnlyInput, always);
  state.file.error = kOk;
}

}  // namespace

std::optional<int> take_command_line(const CommandLine& command_line, RunState& state,
                                     Console& console, bool always) {
  if (command_line.outcome == ParseOutcome::kShowUsage) {
    show_usage(console, state.program);
    return kExitNormal;
  }
  state.settings = command_line.settings;
  console.set_quiet(state.settings.quiet);
  if (command_line.outcome == ParseOutcome::kDeviceName) {
    tell(console, kErrorPrefix, always);
    tell(console, kDeviceNameMessage, always);
    return kExitDeviceName;
  }
  if (command_line.extra_parameters > 0) {
    console.say(extra_parameter_line(command_line.extra_parameters));
  }
  return std::nullopt;
}

void settle_paths(const CommandLine& command_line, RunState& state, Console& console, bool always) {
  state.input = split_path(expand_path(command_line.input_parameter));
  if (apply_output_path_rules(state, command_line.output_parameter) == OutputRule::kNameIgnored) {
    tell(console, kOutputNameIgnored, always);
  }
}

SearchResult search_inputs(const RunState& state, Console& console, bool always) {
  SearchResult search = search_directory(state.input);
  if (search.code == kPathNotFound) {
    tell(console, kErrorPrefix, always);
    tell(console, kDirectoryNotFound, always);
  } else if (search.code == kNoMoreFiles) {
    tell(console, kNoFilesFound, always);
  } else {
    write_table_header(console);
  }
  return search;
}

bool process_file(RunState& state, const std::string& found_name, Console& console, CodeFile code,
                  bool always) {
  state.file = FileState{};
  state.file.found_name = found_name;
  console.flush();  // the overwrite prompt must follow everything written so far
  InputFile input;
  OutputFile output;
  switch (open_input_and_output(state, found_name, input, output, console)) {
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
  const ErrorCode error = code(state, input, output, line);
  state.file.error = close_files(state, error, input, output, console);
  if (state.file.error == kOk) {
    ++state.totals.files_done;
    if (state.settings.delete_input) delete_input_on_request(state, console, always);
  }
  return true;
}

void report_error(const RunState& state, Console& console, bool always) {
  if (!always && console.quiet()) return;
  write_bottom_border(console, state.totals.files_done, true);
  console.always("\n");
  console.always(kErrorPrefix);
  write_message(console, error_message(state.program, state.file.error, state.file));
}

void write_run_summary(const RunState& state, Console& console) {
  if (state.totals.files_done > 1) write_totals_line(console, state);
  write_bottom_border(console, state.totals.files_done);
  if (state.totals.files_done == 1) write_samples_per_second(console, state);
}

}  // namespace tarnel

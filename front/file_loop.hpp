#pragma once
// The steps of a run that tarnel and tarnelx take alike: reading the command
// line, settling the paths, searching for the inputs, one file from opening to
// closing, the error report and the closing lines of the table. Each program
// keeps its own order of steps and its own rule for when a failure ends the
// run. Whether refusals, warnings and reports show in quiet mode is the
// console's business, set from the command line.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/status.hpp"
#include "front/paths.hpp"
#include "front/run_state.hpp"

namespace tarnel {

class Console;
class FileObserver;
class InputFile;
class OutputFile;
struct CommandLine;

// Exit codes of both programs.
inline constexpr int kExitNormal = 0;        // every file named or matched was done
inline constexpr int kExitDeviceName = 1;    // a printer or serial port named as a file
inline constexpr int kExitUsageMistake = 1;  // an unknown option, a bad value, no file
inline constexpr int kExitIoError = 2;       // an I/O error ended the run
// A file was not done: not found, refused, failed, or ended with a warning
// (with -T: failed its test).
inline constexpr int kExitNotDone = 3;
inline constexpr int kExitInterrupted = 255;

// The start of both programs: the signal handlers, then the command line,
// read into `command_line` and taken over (settings, quiet mode). Returns the
// exit code when the command line ends the run: the usage text, the version,
// a device name.
std::optional<int> start_run(Program program, std::span<const std::string> parameters,
                             RunState& state, Console& console, CommandLine& command_line);
// Splits the input parameter into state.input and the output parameter into
// state.output, with the warning when a wildcarded input ignores the output
// name.
void settle_paths(const CommandLine& command_line, RunState& state, Console& console);

// Searches for each input pattern in turn and prints the outcome of each: the
// missing directory or no file found; then the table header once when any
// search did not end in one of those.
// Each pattern that finds nothing counts as a file not done.
std::vector<FoundInput> search_inputs(const CommandLine& command_line, RunState& state,
                                      Console& console);

// What a program does with a file whose input and output are open: Compress
// or Restore the file of kind state.file.kind, with `observer` drawing its
// line of the table.
using CodeFile = ErrorCode (*)(RunState& state, InputFile& input, OutputFile& output,
                               FileObserver& observer);

// One found file up to its code in state.file.error: open, code, close, and
// on request delete the input once its output is verified; a file whose
// output does not verify keeps its input, and a line says so. Returns false when Ctrl-C at the
// overwrite prompt ends the run; the bottom border is written then.
bool process_file(RunState& state, const FoundInput& found, Console& console, CodeFile code);

// The bottom border for the files done, a line break, "ERROR: ", the message
// and a line break; in quiet mode the error line alone, naming the file.
void report_error(const RunState& state, Console& console);

// "ERROR: ", the file's found name, ": ", the message and a line break.
void report_error_line(const RunState& state, Console& console);

// Counts the file just processed among those not done when it failed or
// ended with such a warning; returns whether it did.
bool count_not_done(RunState& state);

// 0 when every file was done, else kExitNotDone.
int exit_code_of(const RunState& state);

// After the last file: the totals line for two or more files, the bottom
// border, and the speed for exactly one.
void write_run_summary(const RunState& state, Console& console);

}  // namespace tarnel

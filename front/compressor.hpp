#pragma once
// The main routine of tarnel, the compressor, and the per-file steps that
// tarnelx shares with it: closing the files of a finished file, deleting its
// input on request, and the error report.

#include <span>
#include <string>
#include <string_view>

#include "front/run_state.hpp"

namespace tarnel {

class Console;
class InputFile;
class OutputFile;

// Exit codes of both programs.
inline constexpr int kExitNormal = 0;
inline constexpr int kExitDeviceName = 1;
inline constexpr int kExitIoError = 2;
inline constexpr int kExitInterrupted = 255;

// Runs tarnel over the parameters after the program name; returns the exit code.
int run_compressor(std::span<const std::string> parameters);

// --- Shared with the decompressor's loop ---

inline constexpr std::string_view kOutputNameIgnored =
    "WARNING: Output file name ignored when input is wildcarded.\n";
inline constexpr std::string_view kReadOnlyInput =
    "Input file is read-only, delete option ignored\n";
inline constexpr std::string_view kDirectoryNotFound =
    "directory not found.\n";  // after the prefix
inline constexpr std::string_view kNoFilesFound = "No file(s) found.\n";
inline constexpr int kNoMoreFiles = 18;  // search result: nothing matched

// Closes both files after the container routine left `error` (the file's
// code so far) and removes the output of a failed file. A failed flush on
// closing makes the file fail with that code. Returns the final code; on
// failure, when not in quiet mode, a line break ends the table line.
ErrorCode close_files(RunState& state, ErrorCode error, InputFile& input, OutputFile& output,
                      Console& console);

// Deletes a finished file's input (option D). A file whose mode has no write
// bit at all is read-only and refused with code 5, also for the superuser.
ErrorCode delete_input_file(const std::string& path);

// Option D after a file that ended with code 0: deletes the input; a
// read-only input keeps it and prints the line that says so (in quiet mode
// too when `always`); any other failure becomes the file's code.
void delete_input_on_request(RunState& state, Console& console, bool always);

// The bottom border for the files done, a line break, "ERROR: ", the message
// and a line break (in quiet mode too when `always`).
void report_error(const RunState& state, Console& console, bool always);

}  // namespace tarnel

#pragma once
// Parse command line for both programs: options, the input file or
// wildcard, then optionally the output file or path. Options may stand
// anywhere before "--"; the other parameters are file names. More than two file parameters are a
// wildcard that the shell expanded: each of them is an input of its own, and there is no output
// parameter (the second name must never receive the first file's output). A pure function, so the
// cases can be tested without running a program.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/run_state.hpp"

namespace tarnel {

// "-" alone names standard input (as the input) or output (as the output);
// "--" ends the options; "--version" shows the program and its version.
inline constexpr std::string_view kStandardStream = "-";
inline constexpr std::string_view kEndOfOptions = "--";
inline constexpr std::string_view kVersionOption = "--version";
inline constexpr std::string_view kHelpOption = "--help";

enum class ParseOutcome {
  kRun,           // settings and parameters usable
  kShowUsage,     // no parameters, --help, -h, -?: the usage text, exit code 0
  kUsageMistake,  // an unknown option, a bad value, no file: the usage text, exit code 1
  kShowVersion,   // --version: one line, exit code 0
  kDeviceName,    // a printer or serial port named as a file: exit code 1
};

struct CommandLine {
  ParseOutcome outcome = ParseOutcome::kUsageMistake;
  Settings settings{};  // the defaults changed by the options (also for kDeviceName)
  // The input file or wildcard; several when the shell expanded a wildcard.
  std::vector<std::string> input_parameters;
  std::string output_parameter;  // empty when absent
};

// Whether the files written go to standard output: the output parameter is
// "-", or the only input is "-" and there is no output parameter. All
// console text then goes to standard error.
bool writes_to_standard_output(const CommandLine& command_line);

// `parameters` are the words after the program name. File parameters keep
// their case; option letters are compared in upper case.
CommandLine parse_command_line(Program program, std::span<const std::string> parameters);

// A number of an option: an optional sign and decimal digits, or "$" and
// hexadecimal digits, reaching the end of the text and fitting in 32 signed
// bits. Anything else is malformed (nullopt).
std::optional<int32_t> parse_option_number(std::string_view text);

}  // namespace tarnel

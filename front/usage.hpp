#pragma once
// The boxed title that both programs print at the start of a run, and the
// usage text that any mistake on the command line brings up.

#include <string>

#include "front/run_state.hpp"

namespace tarnel {

class Console;

// Five lines of 78 characters in code page 437, each ended by a line break.
std::string banner_text(Program program);

// The usage lines, each ended by a line break.
std::string usage_text(Program program);

// Show banner: written unless in quiet mode.
void show_banner(Console& console, Program program);

// Show usage: the banner and the usage text, in every mode, then flushed.
// The caller ends the program with exit code 0.
void show_usage(Console& console, Program program);

// "tarnel 2.1i" or "tarnelx 2.1i" and a line break: what --version shows.
std::string version_line(Program program);

}  // namespace tarnel

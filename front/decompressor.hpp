#pragma once
// The main routine of tarnelx, the decompressor.

#include <span>
#include <string>

namespace tarnel {

// Runs tarnelx over the parameters after the program name; returns the exit code.
int run_decompressor(std::span<const std::string> parameters);

}  // namespace tarnel

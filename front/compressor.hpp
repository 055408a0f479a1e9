#pragma once
// The main routine of tarnel, the compressor.

#include <span>
#include <string>

namespace tarnel {

// Runs tarnel over the parameters after the program name; returns the exit code.
int run_compressor(std::span<const std::string> parameters);

}  // namespace tarnel

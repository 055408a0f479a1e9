/*
 * Passes the arguments after the program name to the decompressor, whose result is the exit code.
 */
#include <string>
#include <vector>

#include "front/decompressor.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> parameters(argv + (argc > 0 ? 1 : 0), argv + argc);
  return tarnel::run_decompressor(parameters);
}

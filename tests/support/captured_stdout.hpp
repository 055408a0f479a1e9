#pragma once
// Standard output of code run in the test process itself, for tests of the
// console layer.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnel::test {

// Runs `body` with standard output sent to a temporary file and returns what
// reached it.
template <typename Body>
inline std::string captured_stdout(const char* locale, Body body) {
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  FILE* capture = std::tmpfile();
  dup2(fileno(capture), STDOUT_FILENO);
  setenv("LC_ALL", locale, 1);
  body();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

}  // namespace tarnel::test

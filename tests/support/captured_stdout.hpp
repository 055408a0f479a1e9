#pragma once
// Standard output of code run in the test process itself, for tests of the
// console layer.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnel::test {

// Runs `body` with the descriptor `fd` sent to a temporary file and returns
// what reached it.
template <typename Body>
inline std::string captured_stream(int fd, Body body) {
  std::fflush(stdout);
  std::fflush(stderr);
  const int saved = dup(fd);
  FILE* capture = std::tmpfile();
  dup2(fileno(capture), fd);
  body();
  dup2(saved, fd);
  close(saved);
  std::string text;
  std::rewind(capture);
  for (int c; (c = std::fgetc(capture)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(capture);
  return text;
}

template <typename Body>
inline std::string captured_stdout(const char* locale, Body body) {
  setenv("LC_ALL", locale, 1);
  return captured_stream(STDOUT_FILENO, body);
}

// Standard error of `body`, in the locale set before.
template <typename Body>
inline std::string captured_stderr(Body body) {
  return captured_stream(STDERR_FILENO, body);
}

}  // namespace tarnel::test

#pragma once
// Runs one of the programs on a pseudo-terminal that becomes its controlling
// terminal, so that a test can read what it writes to the terminal and type
// keys at it. Standard output can go to a file instead, to tell the
// program's text from what it writes straight to the terminal.

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tarnel::test {

class PtyProgram {
 public:
  PtyProgram() = default;
  PtyProgram(const PtyProgram&) = delete;
  PtyProgram& operator=(const PtyProgram&) = delete;
  // Kills a child that is still running.
  ~PtyProgram();

  // Starts `program` with `arguments` in `working_directory`, with LC_ALL=C,
  // on a terminal of `columns` x 24. With `stdout_path` not empty, standard
  // output is that file (created or truncated); else the terminal.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const std::string& working_directory, const std::string& stdout_path = "",
             unsigned short columns = 80);

  // Reads the terminal until everything read so far holds `text` `count`
  // times, or `timeout_ms` pass. True when it does.
  bool wait_for(std::string_view text, int count = 1, int timeout_ms = 20000);
  // Types `keys` at the terminal.
  void type(std::string_view keys);
  // Waits for the child to end, reading the terminal meanwhile. Returns the
  // exit code, 128 + the signal that ended it, or -1 on a timeout.
  int wait_exit(int timeout_ms = 20000);

  // Everything the child wrote to the terminal so far.
  const std::string& screen() const { return screen_; }

 private:
  // One read of whatever is available within `timeout_ms`; false at the end.
  bool read_some(int timeout_ms);
  // Reads what is left once the child has ended.
  void drain();

  pid_t pid_ = -1;
  int master_ = -1;
  std::string screen_;
};

// Occurrences of `text` in `haystack`.
int count_of(std::string_view haystack, std::string_view text);

}  // namespace tarnel::test

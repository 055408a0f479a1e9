#pragma once
// Runs one of the programs as a child process for end-to-end tests: given
// arguments, working directory, environment and standard input; captures
// standard output byte for byte (and standard error, for sanitizer reports)
// and the exit code. Also small file helpers and self-removing temporary
// directories.

#include <sys/resource.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarnel::test {

inline const std::string kTarnelBin = TARNEL_BIN;
inline const std::string kTarnelxBin = TARNELX_BIN;

struct RunOptions {
  // Working directory of the child; empty keeps the caller's.
  std::string working_directory;
  // "NAME=VALUE" entries set in the child. The caller's environment is
  // inherited without LANG, LANGUAGE and LC_* unless `inherit_environment`
  // is false; LC_ALL=C makes the console text the plain code page 437 bytes.
  std::vector<std::string> environment = {"LC_ALL=C"};
  bool inherit_environment = true;
  // Bytes on the child's standard input; without them it reads /dev/null.
  std::optional<std::string> input;
  // The child starts a new session and so has no controlling terminal: the
  // overwrite prompt then finds nobody to ask instead of waiting for a key.
  bool detach_terminal = true;
  // RLIMIT_FSIZE of the child when not 0 (ulimit -f, in bytes).
  rlim_t file_size_limit = 0;
  // Signals the child starts with set to be ignored, as a parent may leave
  // them (nohup, trap '' XFSZ).
  std::vector<int> ignored_signals;
};

struct RunResult {
  std::string output;  // standard output, exact bytes
  std::string errors;  // standard error
  int exit_code = -1;  // -1 when the child was ended by a signal
  int signal = 0;      // the signal that ended it, else 0
};

RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options = {});

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// A program started in the background, for tests that act while it runs:
// they feed its standard input piece by piece, send it signals, or change
// its files. Standard output and standard error go to files of its own, or
// standard output to a pseudo-terminal that nobody reads until wait(): a
// program that shows progress figures there is then held once the terminal
// is full. The child has no controlling terminal and starts with every
// signal at its default action but RunOptions::ignored_signals, and
// unblocked. A child still running when the object goes is killed.
class StartedProgram {
 public:
  StartedProgram() = default;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram();

  // `options.input` is ignored: with `input_pipe` standard input is a pipe
  // that feed() writes to, else /dev/null.
  bool start(const std::string& program, const std::vector<std::string>& arguments,
             const RunOptions& options, bool input_pipe, bool output_terminal);
  pid_t pid() const { return pid_; }
  // Writes all of `bytes` to the child's standard input.
  bool feed(const std::string& bytes);
  void close_input();
  // Whether the child still runs (it may be held or asleep).
  bool running();
  // Waits for the child to end (reading its terminal meanwhile), killing it
  // after `timeout_seconds`; returns what it wrote and how it ended.
  RunResult wait(int timeout_seconds = 120);
  // The paths of the files the child holds open, as /proc shows them (a file
  // without a name shows as "<directory>/#<inode> (deleted)").
  std::vector<std::string> open_files() const;

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int terminal_ = -1;
  bool ended_ = false;
  int status_ = 0;
  std::string terminal_text_;
  TempDir logs_;  // standard output and standard error, when files
};

// Whole-file helpers; read_file gives std::nullopt when the file cannot be read.
bool write_file(const std::string& path, const std::string& bytes);
std::optional<std::string> read_file(const std::string& path);
bool file_exists(const std::string& path);

// Pointers to the strings, and a null pointer: an argument or environment
// vector for exec. The strings must outlive it.
std::vector<char*> c_strings(std::vector<std::string>& strings);

// The path of an executable `name` in a directory of $PATH, for tests that
// run tools written by others (they skip when it is not installed).
std::optional<std::string> find_on_path(const std::string& name);

}  // namespace tarnel::test

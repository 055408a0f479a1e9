/*
 * Runs the programs under test as child processes in two ways. run_program() forks, execs and
 * pumps all three pipes until both output pipes close, then reaps the child; StartedProgram starts
 * a child in a new session with output to log files or a raw pseudo-terminal and leaves reading to
 * wait(). Both build argv and envp with c_strings() before fork, so the child only sets limits,
 * dups, changes directory and execs. child_environment() strips the caller's locale variables and
 * lets RunOptions::environment entries replace same-named ones.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

// The process's own environment, copied by child_environment() when inheriting.
extern char** environ;

namespace tarnel::test {
namespace {

bool is_locale_variable(const char* entry) {
  // Prefix match: every LC_ name is dropped, and "LANG=" keeps its '=' so that it matches LANG
  // alone, with LANGUAGE checked on its own.
  return std::strncmp(entry, "LC_", 3) == 0 || std::strncmp(entry, "LANG=", 5) == 0 ||
         std::strncmp(entry, "LANGUAGE=", 9) == 0;
}

std::vector<std::string> child_environment(const RunOptions& options) {
  std::vector<std::string> entries;
  if (options.inherit_environment) {
    for (char** e = environ; *e != nullptr; ++e) {
      if (!is_locale_variable(*e)) entries.emplace_back(*e);
    }
  }
  for (const std::string& entry : options.environment) {
    // The name keeps its '=', so LC_ALL=C replaces any LC_ALL entry but not one whose name only
    // starts with LC_ALL; later entries of a name win over earlier ones.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    std::erase_if(entries, [&](const std::string& e) { return e.starts_with(name); });
    entries.push_back(entry);
  }
  return entries;
}

// In the child after fork: the limit and the ignored signals of `options`.
void apply_limits(const RunOptions& options) {
  // 0 means no limit; soft and hard limits are both set, so the child cannot raise it back.
  // Writing past it raises SIGXFSZ unless ignored_signals ignores it.
  if (options.file_size_limit != 0) {
    const rlimit size{options.file_size_limit, options.file_size_limit};
    setrlimit(RLIMIT_FSIZE, &size);
  }
  // An ignored disposition survives execve, so the program starts with these ignored.
  for (int signal_number : options.ignored_signals) signal(signal_number, SIG_IGN);
}

// In the child after fork: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const RunOptions& options, int in_fd, int out_fd, int err_fd,
                             char** argv, char** envp) {
  // setsid also leaves the child without a controlling terminal; a freshly forked child is never a
  // group leader, so it succeeds.
  if (options.detach_terminal) setsid();
  apply_limits(options);
  // dup2 copies are not close-on-exec, so only descriptors 0, 1 and 2 reach the program while the
  // O_CLOEXEC originals close at exec.
  dup2(in_fd, STDIN_FILENO);
  dup2(out_fd, STDOUT_FILENO);
  dup2(err_fd, STDERR_FILENO);
  if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
    _exit(126);
  }
  execve(argv[0], argv, envp);
  _exit(127);
}

// Feeds `input` to `in_fd` and drains both output pipes until they close.
void pump(int in_fd, const std::string& input, int out_fd, int err_fd, RunResult& result) {
  size_t written = 0;
  // With nothing to feed, the pipe closes at once and the child sees end of input instead of
  // waiting.
  if (in_fd >= 0 && input.empty()) {
    close(in_fd);
    in_fd = -1;
  }
  char buffer[65536];
  // Loops until both outputs close; a write end still open then is closed after the loop.
  while (out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (out_fd >= 0) fds[count++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[count++] = {err_fd, POLLIN, 0};
    if (in_fd >= 0) fds[count++] = {in_fd, POLLOUT, 0};
    // Writing and reading in one poll loop keeps a child that fills its output pipe before reading
    // all its input from deadlocking against the feeder.
    if (poll(fds, count, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // The child closing its input also wakes POLLOUT; the write then fails (SIGPIPE is
        // ignored) and the pipe is closed.
        const ssize_t n = write(in_fd, input.data() + written, input.size() - written);
        if (n > 0) written += static_cast<size_t>(n);
        if (n < 0 || written == input.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      // After POLLHUP a read still yields the last bytes; 0 marks the closed end.
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == out_fd ? result.output : result.errors)
            .append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
}

}  // namespace

std::vector<char*> c_strings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

RunResult run_program(const std::string& program, const std::vector<std::string>& arguments,
                      const RunOptions& options) {
  RunResult result;
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // Everything exec needs is built before fork, so the child allocates nothing between fork and
  // exec.
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  // in_pipe stays {-1, -1} without input, which tells pump() and the cleanup below there is no
  // write end.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return result;
  if (pipe2(err_pipe, O_CLOEXEC) != 0) return result;
  int child_in = -1;
  if (options.input) {
    if (pipe2(in_pipe, O_CLOEXEC) != 0) return result;
    child_in = in_pipe[0];
  } else {
    // Without input the child reads /dev/null and sees end of input at once.
    child_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }

  // A child that stops reading its input must not end the test by SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  const pid_t pid = fork();
  if (pid == 0) exec_child(options, child_in, out_pipe[1], err_pipe[1], argv.data(), envp.data());
  // The parent closes the child's ends at once: an output pipe reaches end of file only when no
  // write end is left open, which pump() waits for.
  close(child_in);
  close(out_pipe[1]);
  close(err_pipe[1]);
  // With fork failed, result keeps exit_code -1 and signal 0 and empty output.
  if (pid < 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (in_pipe[1] >= 0) close(in_pipe[1]);
    return result;
  }
  pump(in_pipe[1], options.input.value_or(std::string()), out_pipe[0], err_pipe[0], result);

  int status = 0;
  // Reaps only after both pipes closed, retrying only on EINTR.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // exit_code stays -1 for a signalled child, and signal stays 0 for one that exited.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

StartedProgram::~StartedProgram() {
  // A child already reaped by running() or wait() is not killed again, as its pid may belong to
  // another process by now.
  if (pid_ > 0 && !ended_) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  close_input();
  if (terminal_ >= 0) close(terminal_);
}

bool StartedProgram::start(const std::string& program, const std::vector<std::string>& arguments,
                           const RunOptions& options, bool input_pipe, bool output_terminal) {
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  // in[1] stays -1 without an input pipe, so close_input() has nothing to close.
  int in[2] = {-1, -1};
  if (input_pipe) {
    if (pipe2(in, O_CLOEXEC) != 0) return false;
  } else {
    in[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
  }
  int out = -1;
  if (output_terminal) {
    termios raw{};
    // Raw mode sends output bytes to terminal_ unchanged, e.g. no newline turned into carriage
    // return and newline.
    cfmakeraw(&raw);
    if (openpty(&terminal_, &out, nullptr, &raw, nullptr) != 0) return false;
    // Close-on-exec on both sides: the program keeps only its dup2 copy on standard output, and
    // never the master.
    fcntl(terminal_, F_SETFD, FD_CLOEXEC);
    fcntl(out, F_SETFD, FD_CLOEXEC);
  } else {
    // Both log files live in logs_ and are read back by wait().
    out = open(logs_.file("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  const int err =
      open(logs_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    // Ignored dispositions and blocked signals survive exec, so each catchable signal is reset and
    // the mask emptied; apply_limits() afterwards re-ignores RunOptions::ignored_signals.
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
      if (signal_number != SIGKILL && signal_number != SIGSTOP) signal(signal_number, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // A core limit of 0 keeps a child that crashes or is killed from writing a core file.
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    apply_limits(options);
    dup2(in[0], STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent closes the child's ends; a failed fork also lands here, leaving pid_ at -1 and
  // start() false.
  close(in[0]);
  close(out);
  close(err);
  input_ = in[1];
  pid_ = pid;
  return pid > 0;
}

bool StartedProgram::feed(const std::string& bytes) {
  size_t written = 0;
  // Loops over partial writes and EINTR; false on any other failure or a zero-byte write.
  while (written < bytes.size()) {
    const ssize_t n = write(input_, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return true;
}

void StartedProgram::close_input() {
  if (input_ >= 0) close(input_);
  input_ = -1;
}

bool StartedProgram::running() {
  if (ended_) return false;
  // Reaps the child the first time it is seen to have ended and keeps its status for wait(); later
  // calls answer from ended_.
  if (waitpid(pid_, &status_, WNOHANG) == pid_) ended_ = true;
  return !ended_;
}

RunResult StartedProgram::wait(int timeout_seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  while (running()) {
    // Past the deadline the child is killed and reaped here, so the result reports SIGKILL.
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status_, 0);
      ended_ = true;
      break;
    }
    // With output in files nothing needs reading, so it only checks the child every 2 ms.
    if (terminal_ < 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    pollfd fd{terminal_, POLLIN, 0};
    // Reading while waiting frees a child held on a full terminal; a 10 ms poll also paces the
    // reap checks.
    if (poll(&fd, 1, 10) > 0) {
      char buffer[65536];
      const ssize_t n = read(terminal_, buffer, sizeof buffer);
      if (n > 0) terminal_text_.append(buffer, static_cast<size_t>(n));
    }
  }
  // What the terminal still holds: its other side is closed now.
  while (terminal_ >= 0) {
    char buffer[65536];
    const ssize_t n = read(terminal_, buffer, sizeof buffer);
    if (n > 0) {
      terminal_text_.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // Once the other side is gone, read ends with 0 or EIO; the end is then closed, which stops
    // the loop.
    if (n < 0 && errno == EINTR) continue;
    close(terminal_);
    terminal_ = -1;
  }
  close_input();
  RunResult result;
  result.output =
      terminal_text_.empty() ? read_file(logs_.file("stdout")).value_or("") : terminal_text_;
  result.errors = read_file(logs_.file("stderr")).value_or("");
  if (WIFEXITED(status_)) result.exit_code = WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) result.signal = WTERMSIG(status_);
  return result;
}

std::vector<std::string> StartedProgram::open_files() const {
  std::vector<std::string> paths;
  const std::string folder = "/proc/" + std::to_string(pid_) + "/fd";
  // Files may close while the folder is read: every step takes an error.
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(folder, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    std::error_code failed;
    const std::filesystem::path target = std::filesystem::read_symlink(it->path(), failed);
    // Entries that vanish or cannot be read are skipped.
    if (!failed) paths.push_back(target.string());
  }
  return paths;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset.
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tarnel-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place; on failure path_ stays empty and the destructor removes
  // nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ignored;
  // Read-only files and directories made by a test must not stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Directories get owner rights back so remove_all can delete their entries; symbolic links are
    // skipped so chmod does not follow them out of the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      chmod(it->path().c_str(), 0700);
    }
  }
  chmod(path_.c_str(), 0700);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  return path_ + "/" + name;
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The stream state reports a failed open or a short write.
  return static_cast<bool>(out);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives nullopt; an empty file gives an empty string.
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

bool file_exists(const std::string& path) {
  struct stat info;
  // lstat, so a dangling symbolic link counts as existing.
  return lstat(path.c_str(), &info) == 0;
}

std::optional<std::string> find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  // Without PATH, /usr/bin and /bin are searched, in that order.
  std::istringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty PATH entry means the current directory.
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

}  // namespace tarnel::test

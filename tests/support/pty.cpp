/*
 * Drives a child on a pseudo-terminal for PtyProgram. start() forks it with forkpty and keeps the
 * master side in master_, and every read of that side appends to screen_, which wait_for()
 * searches and wait_exit() keeps filling until the child is reaped. read_some() and drain() are
 * the only readers; read_some() waits with poll and reports the end of the terminal as false, so
 * the loops calling it stop. Once wait_exit() reaps the child it sets pid_ to -1, so the
 * destructor kills and waits only for a child not yet reaped.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace tarnel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Clamps at 0 so that a passed deadline gives poll a zero timeout, never a negative one, which
// poll would take as waiting forever.
int milliseconds_left(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

}  // namespace

PtyProgram::~PtyProgram() {
  // pid_ is -1 before start() and after wait_exit() reaps the child; waitpid after the kill reaps
  // it so no zombie is left.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (master_ >= 0) close(master_);
}

bool PtyProgram::start(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& working_directory, const std::string& stdout_path,
                       unsigned short columns) {
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // argv points into args, which stays alive in both processes until execv runs in the child.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  pid_t pid = forkpty(&master_, nullptr, nullptr, &size);
  if (pid < 0) return false;
  if (pid == 0) {
    // The child: the terminal is already its controlling terminal and its
    // standard input, output and error.
    if (!stdout_path.empty()) {
      int fd = open(stdout_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Exit code 126 for a failed setup and 127 for a failed exec let a test tell these from the
      // program's own codes.
      if (fd < 0) _exit(126);
      dup2(fd, STDOUT_FILENO);
      close(fd);
    }
    if (chdir(working_directory.c_str()) != 0) _exit(126);
    // With the locale variables cleared and LC_ALL=C, the program writes its console text as plain
    // code page 437 bytes.
    unsetenv("LANG");
    unsetenv("LANGUAGE");
    setenv("LC_ALL", "C", 1);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  return true;
}

bool PtyProgram::read_some(int timeout_ms) {
  pollfd fd{master_, POLLIN, 0};
  int ready = poll(&fd, 1, timeout_ms);
  // An interrupted poll counts as reading nothing, so the caller keeps waiting; any other poll
  // error ends the reading.
  if (ready < 0) return errno == EINTR;
  // A timeout is not the end: the caller checks its own deadline.
  if (ready == 0) return true;
  char buffer[4096];
  ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    screen_.append(buffer, static_cast<size_t>(n));
    return true;
  }
  // EIO: every holder of the terminal's other side has closed it.
  return n < 0 && errno == EINTR;
}

void PtyProgram::drain() {
  for (;;) {
    pollfd fd{master_, POLLIN, 0};
    // Zero timeout: it stops as soon as nothing is waiting, or when read reports end or EIO.
    if (poll(&fd, 1, 0) <= 0) return;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n <= 0) return;
    screen_.append(buffer, static_cast<size_t>(n));
  }
}

bool PtyProgram::wait_for(std::string_view text, int count, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // Counts over all of screen_, so text written before the call counts too; waiting for a second
  // prompt needs count 2.
  while (count_of(screen_, text) < count) {
    int left = milliseconds_left(deadline);
    // At the deadline or the end of the terminal, it answers from what was read rather than
    // failing outright.
    if (left == 0 || !read_some(left)) return count_of(screen_, text) >= count;
  }
  return true;
}

void PtyProgram::type(std::string_view keys) {
  while (!keys.empty()) {
    // write may take only part of keys; the rest is retried, EINTR is retried, and any other
    // failure gives up silently.
    ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    keys.remove_prefix(static_cast<size_t>(n));
  }
}

int PtyProgram::wait_exit(int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    // WNOHANG keeps the loop reading the terminal, so a child blocked on a full terminal can go on
    // and end.
    pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      pid_ = -1;
      // Picks up what the child wrote just before it ended.
      drain();
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      // A child ended by a signal gives 128 + its number, e.g. 137 for SIGKILL (9).
      return 128 + WTERMSIG(status);
    }
    int left = milliseconds_left(deadline);
    if (left == 0) return -1;
    // Reads at most 50 ms at a time so the reap check recurs; once the terminal has ended, a 20 ms
    // poll on no descriptors serves as a sleep instead of a spin.
    if (!read_some(std::min(left, 50))) poll(nullptr, 0, std::min(left, 20));
  }
}

int count_of(std::string_view haystack, std::string_view text) {
  // Empty text gives 0; find would otherwise return the same position forever.
  if (text.empty()) return 0;
  int count = 0;
  for (size_t at = haystack.find(text); at != std::string_view::npos;
       at = haystack.find(text, at + text.size())) {
    ++count;
  }
  return count;
}

}  // namespace tarnel::test

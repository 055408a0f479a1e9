#include "front/signals.hpp"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>

namespace tarnel {
namespace {

// The path of the output being written, for the signal handlers: set while a
// regular file created by this run is open, cleared (before anything else
// happens to the file) when it is closed or discarded. A lock-free atomic
// pointer is safe to read in a handler; the string it points to belongs to
// the OutputFile and does not change while published.
std::atomic<const char*> g_partial_output{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

// The terminal that the overwrite prompt put into raw mode, and its mode
// before; fd -1 when none.
std::atomic<int> g_raw_terminal{-1};
const struct termios* g_saved_terminal_mode = nullptr;

constexpr int kInterruptExitCode = 255;

void remove_partial_output() {
  int terminal = g_raw_terminal.exchange(-1);
  if (terminal >= 0) tcsetattr(terminal, TCSANOW, g_saved_terminal_mode);
  const char* path = g_partial_output.exchange(nullptr);
  if (path != nullptr) unlink(path);
}

// Ctrl-C: exit code 255. Only async-signal-safe calls below.
void on_interrupt(int) {
  remove_partial_output();
  _exit(kInterruptExitCode);
}

// Signals whose default action ends the process, and which reach a run from
// outside or from the system: a hang-up, Ctrl-\, a reader of standard output
// that went away, a timer, a termination request, the user signals, and the
// CPU time and file size limits. Each handler is installed with SA_RESETHAND
// | SA_NODEFER, so raising the signal again ends the process by it at once.
constexpr int kEndingSignals[] = {SIGHUP,  SIGQUIT, SIGPIPE, SIGALRM, SIGTERM,
                                  SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ};

void on_ending_signal(int signal_number) {
  remove_partial_output();
  raise(signal_number);
}

// A signal that the parent set to be ignored (nohup, a background job of a
// script) stays ignored: a closed standard output then only loses the text.
bool is_ignored(int signal_number) {
  struct sigaction current {};
  return sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// While one handler runs, the other handled signals wait: a second signal
// could otherwise end the process between taking the path and removing the
// file.
void install(int signal_number, void (*handler)(int), int flags) {
  if (is_ignored(signal_number)) return;
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sigaddset(&action.sa_mask, SIGINT);
  for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
  sigdelset(&action.sa_mask, signal_number);
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

void publish_partial_output(const char* path) {
  g_partial_output.store(path);
}

void withdraw_partial_output(const char* path) {
  g_partial_output.compare_exchange_strong(path, nullptr);
}

void remember_terminal_mode(int fd, const struct termios* saved) {
  g_saved_terminal_mode = saved;
  g_raw_terminal.store(fd);
}

void forget_terminal_mode() {
  g_raw_terminal.store(-1);
}

void install_signal_handlers() {
  install(SIGINT, on_interrupt, 0);
  for (int signal_number : kEndingSignals) {
    install(signal_number, on_ending_signal, SA_RESETHAND | SA_NODEFER);
  }
}

}  // namespace tarnel

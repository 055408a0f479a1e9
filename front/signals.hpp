#pragma once
// The signals that end a run. Each first removes the output being written,
// if this run created it, and puts back the terminal mode that the overwrite
// prompt changed; then SIGINT ends the program with exit code 255 and every
// other one (SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGTERM, SIGUSR1, SIGUSR2,
// SIGXCPU, SIGXFSZ) ends it by that signal. A signal that the parent left
// ignored stays ignored.

struct termios;

namespace tarnel {

void install_signal_handlers();

// The output being written, by its path: the handlers remove it until it is
// withdrawn. `path` must stay unchanged while published; withdrawing another
// path than the one published does nothing.
void publish_partial_output(const char* path);
void withdraw_partial_output(const char* path);

// While the overwrite prompt holds the terminal `fd` in raw mode, the signal
// handlers first put back the mode `saved` (which must outlive the call);
// forget_terminal_mode() ends that.
void remember_terminal_mode(int fd, const ::termios* saved);
void forget_terminal_mode();

}  // namespace tarnel

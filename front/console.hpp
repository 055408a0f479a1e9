#pragma once
// The one output layer of both programs. Text is built in code page 437 (box
// drawing above 0x7F); on a UTF-8 locale those bytes go out as their Unicode
// characters, on any other as plain ASCII ('+', '-', '=', '|'; see
// cp437_as_ascii). Quiet mode is decided by the callers' choice between say()
// (silenced in quiet mode) and always(). The text of a run ends with a line
// break, so that the shell's prompt starts on a line of its own: the last
// line (the bottom border, the speed) is ended when the console goes.

#include <string>
#include <string_view>

namespace tarnel {

// Begins every error report and warning line about a file.
inline constexpr std::string_view kErrorPrefix = "ERROR: ";

// Shown in place of a control byte (below 0x20, and 0x7F) of text that comes
// from a file or a file name: such a byte would move the cursor, clear the
// screen or begin an escape sequence on a terminal.
inline constexpr char kControlByteShown = '?';

// `text` with each control byte replaced; every other byte stays.
std::string without_control_bytes(std::string_view text);

class Console {
 public:
  // Reads the locale's character set (LC_CTYPE) once.
  Console();
  // Ends an open last line, then flushes.
  ~Console();

  // Quiet mode silences say(); what report() and always() write goes to
  // standard error then. Set once, from the command line.
  void set_quiet(bool quiet) {
    quiet_ = quiet;
    if (quiet) use_standard_error();
  }
  bool quiet() const { return quiet_; }

  // Written unless in quiet mode: the banner, the table, progress.
  void say(std::string_view cp437);
  // Refusals, warnings and error reports: written in every mode.
  void report(std::string_view cp437);
  // Written in every mode.
  void always(std::string_view cp437);
  // Host text (file names, as the file system has them) goes out untranslated.
  void say_host(std::string_view text);
  void report_host(std::string_view text);
  void always_host(std::string_view text);
  void flush();
  // Writes a line break unless nothing was written or the text written so
  // far ends with one.
  void end_line();

  // Console columns that host text takes: UTF-8 characters on a UTF-8
  // locale, else bytes.
  size_t host_width(std::string_view text) const;
  bool utf8() const { return utf8_; }

  // All text goes to standard error from now on: standard output carries
  // the data of a file.
  void use_standard_error();
  // Whether the text goes to a terminal (a person watches).
  bool is_terminal() const;

 private:
  void emit(std::string_view cp437);
  void emit_host(std::string_view text);
  void appended();

  int fd_ = 1;  // standard output
  bool quiet_ = false;
  bool utf8_ = false;
  bool line_open_ = false;  // the last byte written is not a line break
  std::string buffer_;
};

}  // namespace tarnel

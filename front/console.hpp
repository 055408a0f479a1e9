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

// Shown in place of a control character of text that comes from a file or a
// file name: such a character would move the cursor, clear the screen, begin
// an escape sequence or turn the rest of the line around on a terminal.
inline constexpr char kControlByteShown = '?';

// `text` (host text: a file name, or bytes read from a file) as it may reach
// a terminal of a UTF-8 locale (`utf8`) or of any other. In either, each of
// these becomes one kControlByteShown:
// - the C0 controls (bytes below 0x20) and DEL (0x7F);
// - the C1 controls U+0080 to U+009F in their UTF-8 form (C2 80 to C2 9F);
// - the bidirectional embeddings, overrides and isolates U+202A to U+202E
//   (E2 80 AA to E2 80 AE) and U+2066 to U+2069 (E2 81 A6 to E2 81 A9);
// - a byte 0x80 to 0x9F besides: on a locale that is not UTF-8 every one
//   (a terminal of such a locale takes it for a C1 control: 0x9B begins an
//   escape sequence like ESC [), on a UTF-8 locale one that is part of no
//   character (a terminal may read a stray byte so);
// - on a UTF-8 locale, the bytes 0xC0 and 0xC1, which begin only overlong
//   forms of ASCII (DEL among them).
// Every other byte stays, also where bytes form no UTF-8 character.
std::string without_control_bytes(std::string_view text, bool utf8);
// The same for the character set of the locale that LC_CTYPE names now (the
// console sets it from the environment when it is made; before that it is
// "C", which is not UTF-8).
std::string without_control_bytes(std::string_view text);

// Console columns that `shown` (text without control bytes) takes: on a
// UTF-8 locale one per character and one per run of bytes that form no
// character (a terminal shows one replacement sign for each such run: a
// lead byte and the continuation bytes that may follow it, or a stray
// byte); on any other locale one per byte.
size_t shown_width(std::string_view shown, bool utf8);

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
  // Host text (file names, as the file system has them) goes out untranslated,
  // but for its control characters (see without_control_bytes).
  void say_host(std::string_view text);
  void report_host(std::string_view text);
  void always_host(std::string_view text);
  void flush();
  // Writes a line break unless nothing was written or the text written so
  // far ends with one.
  void end_line();

  // Console columns that host text takes as say_host() and the others show
  // it (control characters replaced; see shown_width).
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

#include "front/console.hpp"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdint>
#include <cstring>

#include "front/cp437.hpp"

namespace tarnel {
namespace {

// Text is collected and handed to the system in pieces of about this size,
// and whenever the program flushes (line ends on a terminal, prompts, exit).
constexpr size_t kFlushBytes = 64 * 1024;

// The character set of the locale LC_CTYPE names now.
bool codeset_is_utf8() {
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// Takes LC_CTYPE from the environment.
bool locale_is_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  return codeset_is_utf8();
}

// Writes everything unless the console is gone (a closed pipe drops the text;
// the programs' work does not depend on it).
void write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

uint8_t byte_at(std::string_view text, size_t at) {
  return static_cast<uint8_t>(text[at]);
}

// What the bytes at the start of some text form: a UTF-8 character, or the
// longest beginning of one that the bytes allow (a lead byte and the
// continuation bytes that may follow it; a stray byte alone).
struct Utf8Piece {
  size_t length = 1;
  bool character = false;
  char32_t code = 0;  // of a character
};

// Well-formed UTF-8 only: no overlong form, no surrogate, nothing above
// U+10FFFF.
Utf8Piece utf8_piece(std::string_view text) {
  const uint8_t lead = byte_at(text, 0);
  if (lead < 0x80) return {1, true, lead};
  size_t continuations = 0;
  char32_t code = 0;
  uint8_t low = 0x80;  // the range of the first continuation byte
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    continuations = 1;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    continuations = 2;
    code = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;   // else overlong
    if (lead == 0xED) high = 0x9F;  // else a surrogate
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    continuations = 3;
    code = lead & 0x07;
    if (lead == 0xF0) low = 0x90;   // else overlong
    if (lead == 0xF4) high = 0x8F;  // else above U+10FFFF
  } else {
    return {1, false, 0};  // a continuation byte, or a byte no character begins with
  }
  size_t length = 1;
  for (; length <= continuations; ++length) {
    if (length == text.size()) return {length, false, 0};
    const uint8_t next = byte_at(text, length);
    if (next < low || next > high) return {length, false, 0};
    code = (code << 6) | (next & 0x3F);
    low = 0x80;
    high = 0xBF;
  }
  return {length, true, code};
}

// Characters that steer a terminal or the order in which it shows a line.
bool is_control_character(char32_t code) {
  return code < 0x20 || (code >= 0x7F && code <= 0x9F) || (code >= 0x202A && code <= 0x202E) ||
         (code >= 0x2066 && code <= 0x2069);
}

bool is_c1_byte(uint8_t byte) {
  return byte >= 0x80 && byte <= 0x9F;
}

// UTF-8 locale: characters, and bytes that form none.
void append_shown_utf8(std::string& shown, std::string_view text) {
  while (!text.empty()) {
    const Utf8Piece piece = utf8_piece(text);
    if (piece.character) {
      if (is_control_character(piece.code)) {
        shown += kControlByteShown;
      } else {
        shown.append(text.substr(0, piece.length));
      }
    } else {
      for (size_t i = 0; i < piece.length; ++i) {
        const uint8_t byte = byte_at(text, i);
        const bool overlong_lead = byte == 0xC0 || byte == 0xC1;
        shown += is_c1_byte(byte) || overlong_lead ? kControlByteShown : text[i];
      }
    }
    text.remove_prefix(piece.length);
  }
}

// Any other locale: bytes, but the UTF-8 form of a control character still
// shows as one sign.
void append_shown_bytes(std::string& shown, std::string_view text) {
  while (!text.empty()) {
    const Utf8Piece piece = utf8_piece(text);
    if (piece.character && is_control_character(piece.code)) {
      shown += kControlByteShown;
      text.remove_prefix(piece.length);
      continue;
    }
    const uint8_t byte = byte_at(text, 0);
    shown += byte < 0x20 || byte == 0x7F || is_c1_byte(byte) ? kControlByteShown : text[0];
    text.remove_prefix(1);
  }
}

}  // namespace

std::string without_control_bytes(std::string_view text, bool utf8) {
  std::string shown;
  shown.reserve(text.size());
  if (utf8) {
    append_shown_utf8(shown, text);
  } else {
    append_shown_bytes(shown, text);
  }
  return shown;
}

std::string without_control_bytes(std::string_view text) {
  return without_control_bytes(text, codeset_is_utf8());
}

size_t shown_width(std::string_view shown, bool utf8) {
  if (!utf8) return shown.size();
  size_t width = 0;
  while (!shown.empty()) {
    shown.remove_prefix(utf8_piece(shown).length);
    ++width;
  }
  return width;
}

Console::Console() : utf8_(locale_is_utf8()) {}

Console::~Console() {
  end_line();
  flush();
}

void Console::say(std::string_view cp437) {
  if (!quiet_) emit(cp437);
}

void Console::report(std::string_view cp437) {
  emit(cp437);
}

void Console::report_host(std::string_view text) {
  emit_host(text);
}

void Console::always(std::string_view cp437) {
  emit(cp437);
}

void Console::say_host(std::string_view text) {
  if (!quiet_) emit_host(text);
}

void Console::always_host(std::string_view text) {
  emit_host(text);
}

void Console::flush() {
  write_all(fd_, buffer_.data(), buffer_.size());
  buffer_.clear();
}

void Console::end_line() {
  if (!line_open_) return;
  buffer_ += '\n';
  line_open_ = false;
}

size_t Console::host_width(std::string_view text) const {
  return shown_width(without_control_bytes(text, utf8_), utf8_);
}

void Console::emit(std::string_view cp437) {
  if (utf8_) {
    for (char c : cp437) append_cp437_as_utf8(buffer_, static_cast<uint8_t>(c));
  } else {
    for (char c : cp437) buffer_ += cp437_as_ascii(static_cast<uint8_t>(c));
  }
  appended();
}

void Console::emit_host(std::string_view text) {
  buffer_.append(without_control_bytes(text, utf8_));
  appended();
}

void Console::appended() {
  if (!buffer_.empty()) line_open_ = buffer_.back() != '\n';
  if (buffer_.size() >= kFlushBytes) flush();
}

void Console::use_standard_error() {
  flush();
  fd_ = STDERR_FILENO;
}

bool Console::is_terminal() const {
  return isatty(fd_) == 1;
}

}  // namespace tarnel

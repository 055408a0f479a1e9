#include "front/console.hpp"

#include <langinfo.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstring>

#include "front/cp437.hpp"

namespace tarnel {
namespace {

// Text is collected and handed to the system in pieces of about this size,
// and whenever the program flushes (line ends on a terminal, prompts, exit).
constexpr size_t kFlushBytes = 64 * 1024;

bool locale_is_utf8() {
  if (std::setlocale(LC_CTYPE, "") == nullptr) return false;
  const char* codeset = nl_langinfo(CODESET);
  return codeset != nullptr &&
         (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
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

bool is_control_byte(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string without_control_bytes(std::string_view text) {
  std::string shown(text);
  std::replace_if(shown.begin(), shown.end(), is_control_byte, kControlByteShown);
  return shown;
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
  if (!utf8_) return text.size();
  size_t width = 0;
  for (char c : text) {
    if ((static_cast<uint8_t>(c) & 0xC0) != 0x80) ++width;  // continuation bytes add none
  }
  return width;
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
  buffer_.append(without_control_bytes(text));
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

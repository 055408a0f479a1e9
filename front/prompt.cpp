#include "front/prompt.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>

#include "front/console.hpp"
#include "front/signals.hpp"

namespace tarnel {
namespace {

constexpr std::string_view kBrightWhite = "\x1b[1;37m";
constexpr std::string_view kNormal = "\x1b[0m";
constexpr std::string_view kEraseLine = "\x1b[2K";
constexpr std::string_view kEraseToEnd = "\x1b[K";
constexpr std::string_view kCursorUp = "\x1b[A";
constexpr unsigned kDefaultColumns = 80;

void write_terminal(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// Columns of `text` on the terminal: UTF-8 continuation bytes take none.
size_t display_width(std::string_view text) {
  return static_cast<size_t>(std::count_if(
      text.begin(), text.end(), [](char c) { return (static_cast<uint8_t>(c) & 0xC0) != 0x80; }));
}

unsigned terminal_columns(int fd) {
  winsize size{};
  if (ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

// One key; EOF or a read error gives 'N'. A key that sends several bytes (an
// arrow key) arrives in one read and counts once, by its first byte.
int read_key(int fd) {
  for (;;) {
    char bytes[16];
    ssize_t n = ::read(fd, bytes, sizeof bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 'N';
    return static_cast<uint8_t>(bytes[0]);
  }
}

// Shows the prompt from column 0 of the cursor's row, reads one key and
// shows it after the text, then blanks every row the prompt took and leaves
// the cursor in column 0 of the first.
int prompt_once(int fd, const std::string& text) {
  write_terminal(fd, "\r");
  write_terminal(fd, kEraseToEnd);
  write_terminal(fd, kBrightWhite);
  write_terminal(fd, text);
  write_terminal(fd, kNormal);
  int key = read_key(fd);
  const bool printable = key >= 0x20 && key < 0x7F;
  if (printable) write_terminal(fd, std::string(1, static_cast<char>(key)));

  // The last character written (the key, or the text's last) is at index
  // `last` from the start of the row; a terminal that wraps after the last
  // column keeps the cursor on that character's row.
  size_t last = display_width(text) - (printable ? 0 : 1);
  size_t rows_up = last / terminal_columns(fd);
  // Appended piece by piece: GCC 12 sees a false overlap (-Wrestrict) in an
  // operator+ chain here.
  std::string erase = "\r";
  erase += kEraseLine;
  for (size_t i = 0; i < rows_up; ++i) {
    erase += kCursorUp;
    erase += kEraseLine;
  }
  write_terminal(fd, erase);
  return key;
}

}  // namespace

int ask_overwrite(const std::string& path) {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return kNoTerminal;
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return kNoTerminal;
  }
  // Raw keys: no line editing, no echo, and Ctrl-C as the key 3 rather than
  // a signal. Keys typed ahead are kept, as the console kept them.
  termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  remember_terminal_mode(fd, &saved);
  tcsetattr(fd, TCSANOW, &raw);

  std::string text = "OK to overwrite ";
  text += without_control_bytes(path);
  text += "? (Y/N) ";
  int key = 0;
  do {
    key = prompt_once(fd, text);
  } while (key != kCtrlC && key != 'Y' && key != 'y' && key != 'N' && key != 'n');

  tcsetattr(fd, TCSANOW, &saved);
  forget_terminal_mode();
  ::close(fd);
  return key == kCtrlC ? kCtrlC : (key == 'y' || key == 'Y' ? 'Y' : 'N');
}

}  // namespace tarnel

#include "front/open_files.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>

#include "containers/file_kinds.hpp"
#include "front/ascii_case.hpp"
#include "front/console.hpp"
#include "front/paths.hpp"

namespace tarnel {
namespace {

// In a compressed raw header: the original extension field.
constexpr size_t kExtensionLengthOffset = 30;
constexpr size_t kExtensionOffset = 31;
constexpr size_t kExtensionMax = 3;

constexpr ErrorCode kCompressorSameFile = -11;
constexpr ErrorCode kDecompressorPlainVoc = -11;
constexpr ErrorCode kDecompressorNotCompressed = -12;
constexpr ErrorCode kDecompressorSameFile = -15;

constexpr int kCtrlC = 3;

// Stands in the restored name for a stored extension byte that must not be
// part of it.
constexpr char kExtensionByteReplaced = '_';

// A byte of a stored extension that cannot or should not become part of a
// file name: NUL and "/" cannot; "\" separates directories elsewhere, and a
// control byte would reach the terminal with every listing of the name.
bool is_unfit_for_name(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\';
}

// The stored extension of a compressed raw file, as stored but for the bytes
// unfit for a name, which become kExtensionByteReplaced; a length above 3 is
// read as 3.
std::string stored_extension(const uint8_t* head) {
  size_t length = std::min<size_t>(head[kExtensionLengthOffset], kExtensionMax);
  std::string extension(reinterpret_cast<const char*>(head + kExtensionOffset), length);
  std::replace_if(extension.begin(), extension.end(), is_unfit_for_name, kExtensionByteReplaced);
  return extension;
}

bool holds_upper_case(std::string_view name) {
  return std::any_of(name.begin(), name.end(), is_ascii_upper);
}

std::string lower_case(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower;
}

// The default extension of the output, by program and input kind; upper case
// unless the input's name has no upper-case letter at all.
std::string default_extension(const RunState& state) {
  const bool compressor = state.program == Program::kCompressor;
  std::string extension;
  switch (state.file.kind) {
    case InputKind::kVoc:
      extension = compressor ? ".VC" : ".VOC";
      break;
    case InputKind::kWave:
      extension = compressor ? ".WV" : ".WAV";
      break;
    case InputKind::kRaw:
      if (!compressor) {
        // The stored extension goes back as it was.
        return state.file.original_extension.empty() ? std::string()
                                                     : "." + state.file.original_extension;
      }
      extension = ".TRL";
      break;
  }
  return holds_upper_case(state.file.found_name) ? extension : lower_case(extension);
}

bool is_character_device(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Output path: the output name part, or the found name without its
// extension; then the output extension part ("." alone: none) or the
// default one; the output directory in front. An output parameter that names
// a character device (/dev/null, a terminal) is taken as it is.
void form_output_path(RunState& state) {
  const std::string as_named = state.output.directory + state.output.name + state.output.extension;
  if (!state.output.name.empty() && is_character_device(as_named)) {
    state.file.output_name = state.output.name + state.output.extension;
    state.file.output_path = as_named;
    return;
  }
  std::string name = state.output.name;
  if (name.empty()) name = split_path(state.file.found_name).name;
  if (state.output.extension == ".") {
    // no extension
  } else if (!state.output.extension.empty()) {
    name += state.output.extension;
  } else {
    name += default_extension(state);
  }
  state.file.output_name = name;
  state.file.output_path = state.output.directory + name;
}

// The output is the input when the strings are equal or when the output
// already names the same file (a link, or another spelling of the name).
bool output_is_input(const std::string& output_path, const std::string& input_path,
                     const InputFile& input) {
  if (output_path == input_path) return true;
  struct stat st {};
  return stat(output_path.c_str(), &st) == 0 && st.st_dev == input.device() &&
         st.st_ino == input.inode();
}

// What stands at the output path before the output is created.
enum class ExistingOutput {
  kNothing,  // the name is free
  kDevice,   // a character device: written as it is, without asking
  kFile,     // something that may be written over once the user agrees
  kRefused,  // never written over: the error code is set
};

bool holds_input_kind(Program program, const std::string& path) {
  InputFile file;
  if (file.open(path) != kOk) return false;  // unreadable: creating it tells
  uint8_t head[kSurveyHeadSize];
  size_t got = 0;
  if (file.read(head, sizeof head, got) != kOk) return false;
  const std::span<const uint8_t> bytes(head, got);
  return program == Program::kCompressor ? holds_uncompressed_sound(bytes)
                                         : holds_compressed_sound(bytes);
}

ExistingOutput survey_output(RunState& state) {
  const std::string& path = state.file.output_path;
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) return ExistingOutput::kNothing;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ExistingOutput::kFile;  // a dangling link
  ErrorCode refusal = kOk;
  if (S_ISCHR(st.st_mode)) return ExistingOutput::kDevice;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode)) {
    refusal = kOutputNotAFile;
  } else if (S_ISREG(st.st_mode)) {
    const FileIdentity identity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (std::find(state.outputs_written.begin(), state.outputs_written.end(), identity) !=
        state.outputs_written.end()) {
      refusal = kOutputWrittenThisRun;
    } else if (holds_input_kind(state.program, path)) {
      refusal = kOutputHoldsInputKind;
    }
  }
  if (refusal == kOk) return ExistingOutput::kFile;
  state.file.error = refusal;
  state.file.step = IoStep::kCreateOutput;
  return ExistingOutput::kRefused;
}

OpenOutcome fail(RunState& state, ErrorCode error, IoStep step, InputFile& input) {
  state.file.error = error;
  state.file.step = step;
  input.close();
  return OpenOutcome::kFailed;
}

// Reads the head and recognises the input. Returns kOpened when the kind is
// set and the input is back at offset 0.
OpenOutcome read_and_recognise(RunState& state, InputFile& input, Console& console) {
  const bool compressor = state.program == Program::kCompressor;
  uint8_t head[std::max(kCompressorHeadSize, kRestorerHeadSize)] = {};
  size_t got = 0;
  if (ErrorCode e = input.read(head, compressor ? kCompressorHeadSize : kRestorerHeadSize, got)) {
    return fail(state, e, IoStep::kRead, input);
  }
  const std::span<const uint8_t> bytes(head, got);
  if (compressor) {
    const std::optional<InputKind> kind = compressor_input_kind(bytes);
    if (!kind) {
      console.say(std::string(kErrorPrefix) + "input file is already Tarnel-compressed.\n");
      input.close();
      return OpenOutcome::kPassedOver;
    }
    state.file.kind = *kind;
  } else {
    const std::optional<InputKind> kind = restorer_input_kind(bytes);
    if (!kind) {
      if (got < kRestorerHeadSize) return fail(state, kReadPastEnd, IoStep::kRead, input);
      const bool plain_voc = classify_head(bytes) == HeadKind::kVoc;
      return fail(state, plain_voc ? kDecompressorPlainVoc : kDecompressorNotCompressed,
                  IoStep::kOpenInput, input);
    }
    state.file.kind = *kind;
    if (*kind == InputKind::kRaw) state.file.original_extension = stored_extension(head);
  }
  if (ErrorCode e = input.rewind()) return fail(state, e, IoStep::kRead, input);
  return OpenOutcome::kOpened;
}

// ---------------------------------------------------------------------------
// The overwrite prompt, on the controlling terminal.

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
  if (fd < 0) return 'N';  // nobody to ask: nothing is overwritten without consent
  termios saved{};
  if (tcgetattr(fd, &saved) != 0) {
    ::close(fd);
    return 'N';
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

OpenOutcome open_input_and_output(RunState& state, const FoundInput& found, InputFile& input,
                                  OutputFile& output, Console& console) {
  FileState& file = state.file;
  file = FileState{};
  file.input_directory = found.pattern.directory;
  file.found_name = found.name;

  const std::string input_path = file.input_directory + file.found_name;
  if (ErrorCode e = input.open(input_path)) return fail(state, e, IoStep::kOpenInput, input);

  if (OpenOutcome outcome = read_and_recognise(state, input, console);
      outcome != OpenOutcome::kOpened) {
    return outcome;
  }

  form_output_path(state);
  if (output_is_input(file.output_path, input_path, input)) {
    const bool compressor = state.program == Program::kCompressor;
    return fail(state, compressor ? kCompressorSameFile : kDecompressorSameFile, IoStep::kOpenInput,
                input);
  }

  const ExistingOutput existing = survey_output(state);
  if (existing == ExistingOutput::kRefused) {
    input.close();
    return OpenOutcome::kFailed;
  }
  if (existing == ExistingOutput::kFile && !state.settings.quiet) {
    console.flush();  // the table so far goes out before the prompt
    int answer = ask_overwrite(file.output_path);
    if (answer == kCtrlC) return OpenOutcome::kInterrupted;
    if (answer != 'Y') {
      input.close();
      return OpenOutcome::kPassedOver;
    }
  }

  if (ErrorCode e = output.create(file.output_path)) {
    return fail(state, e, IoStep::kCreateOutput, input);
  }
  if (output.regular()) {
    state.outputs_written.push_back({uint64_t(output.device()), uint64_t(output.inode())});
  }
  return OpenOutcome::kOpened;
}

}  // namespace tarnel

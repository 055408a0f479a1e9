#include "front/command_line.hpp"

#include <limits>

#include "codec/format.hpp"
#include "codec/worker_pool.hpp"
#include "front/ascii_case.hpp"
#include "front/paths.hpp"

namespace tarnel {
namespace {

constexpr int32_t kMinExplicitTracks = 3;  // -S alone gives 2; -S1 and -S2 are refused

// Options begin with "-". On this host "/" begins an absolute path, so it
// cannot introduce an option as well.
bool is_option(std::string_view parameter) {
  return !parameter.empty() && parameter[0] == '-';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<int32_t> number_in_range(std::string_view text, int32_t low, int32_t high) {
  const std::optional<int32_t> n = parse_option_number(text);
  if (!n || *n < low || *n > high) return std::nullopt;
  return n;
}

// The options of both programs: Q quiet, D delete the input (anything after
// these letters ignored), J<n> worker threads. False for any other letter
// and for a malformed thread count.
bool apply_shared_option(std::string_view p, Settings& settings) {
  const char letter = ascii_upper(p[1]);
  if (letter == 'Q') {
    settings.quiet = true;
  } else if (letter == 'D') {
    settings.delete_input = true;
  } else if (letter == 'J') {
    const auto n = number_in_range(p.substr(2), 1, kMaxWorkers);
    if (!n) return false;
    settings.threads = unsigned(*n);
  } else {
    return false;
  }
  return true;
}

// One option of the compressor; false when it brings up the usage.
bool apply_compressor_option(std::string_view p, Settings& settings) {
  if (apply_shared_option(p, settings)) return true;
  const char letter = ascii_upper(p[1]);
  switch (letter) {
    case 'X':
      settings.encoder.extra_compression = true;
      return true;
    case 'B':
      settings.encoder.best = true;
      return true;
    case 'S':
      settings.raw.tracks = 2;
      if (p.size() >= 3) {
        const auto n = number_in_range(p.substr(2), kMinExplicitTracks, kMaxRawTracks);
        if (!n) return false;
        settings.raw.tracks = static_cast<uint16_t>(*n);
      }
      return true;
    default:
      break;
  }
  if (letter == '1' && p.size() == 3 && p[2] == '6') {
    settings.raw.sixteen_bit = true;
    return true;
  }
  if (p.size() < 3) return false;
  if (letter == 'F') {
    const auto n = number_in_range(p.substr(2), kMinFrameSize, kMaxFrameSize);
    if (!n) return false;
    settings.encoder.frame_size = static_cast<uint16_t>(*n);
    return true;
  }
  if (letter == 'O') {
    const auto n = number_in_range(p.substr(2), 0, kMaxOrder);
    if (!n) return false;
    settings.encoder.order = static_cast<uint8_t>(*n);
    return true;
  }
  return false;
}

// The decompressor knows only Q, D, J, T (anything after T ignored), R, and
// L or LT.
bool apply_decompressor_option(std::string_view p, Settings& settings) {
  if (apply_shared_option(p, settings)) return true;
  const char letter = ascii_upper(p[1]);
  if (letter == 'L') {
    if (p.size() == 2) {
      settings.listing = Settings::Listing::kTable;
    } else if (p.size() == 3 && ascii_upper(p[2]) == 'T') {
      settings.listing = Settings::Listing::kTabSeparated;
    } else {
      return false;
    }
    return true;
  }
  if (letter == 'R' && p.size() == 2) {
    settings.rescue = true;
    return true;
  }
  if (letter != 'T') return false;
  settings.test_files = true;
  return true;
}

}  // namespace

std::optional<int32_t> parse_option_number(std::string_view text) {
  int64_t value = 0;
  bool negative = false;
  int base = 10;
  if (!text.empty() && text[0] == '$') {
    base = 16;
    text.remove_prefix(1);
  } else if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  constexpr int64_t kLimit = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (char c : text) {
    const int digit = hex_digit(c);
    if (digit < 0 || digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > kLimit) return std::nullopt;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

bool writes_to_standard_output(const CommandLine& command_line) {
  if (command_line.output_parameter == kStandardStream) return true;
  const std::vector<std::string>& inputs = command_line.input_parameters;
  return command_line.output_parameter.empty() && inputs.size() == 1 &&
         inputs.front() == kStandardStream;
}

namespace {

// The usage text asked for: --help, -h, -?.
bool asks_for_usage(std::string_view p) {
  return p == kHelpOption || (p.size() == 2 && (ascii_upper(p[1]) == 'H' || p[1] == '?'));
}

}  // namespace

CommandLine parse_command_line(Program program, std::span<const std::string> parameters) {
  CommandLine result;
  if (parameters.empty()) {
    result.outcome = ParseOutcome::kShowUsage;
    return result;
  }
  // A parameter that begins with "-" is an option wherever it stands, up to
  // a parameter "--", after which everything is a file name; "-" alone is a
  // file name (standard input or output).
  std::vector<std::string> names;
  bool options_end = false;
  bool frame_size_given = false;
  bool order_given = false;
  for (const std::string& parameter : parameters) {
    const std::string_view p = parameter;
    if (options_end || !is_option(p) || p == kStandardStream) {
      names.push_back(parameter);
    } else if (p == kEndOfOptions) {
      options_end = true;
    } else if (p == kVersionOption) {
      result.outcome = ParseOutcome::kShowVersion;
      return result;
    } else if (asks_for_usage(p)) {
      result.outcome = ParseOutcome::kShowUsage;
      return result;
    } else {
      const bool known = program == Program::kCompressor
                             ? apply_compressor_option(p, result.settings)
                             : apply_decompressor_option(p, result.settings);
      if (!known) return result;  // a usage mistake
      if (ascii_upper(p[1]) == 'F') frame_size_given = true;
      if (ascii_upper(p[1]) == 'O') order_given = true;
    }
  }
  // Best compression cuts blocks of the largest frame size and searches
  // every order unless told otherwise (an order of 1 or more caps its search).
  EncoderSettings& encoder = result.settings.encoder;
  if (encoder.best && !frame_size_given) encoder.frame_size = kMaxFrameSize;
  if (encoder.best && !order_given) encoder.order = 0;
  if (names.empty()) return result;

  const std::span<const std::string> files = names;
  for (const std::string& file : files) {
    if (is_device_name(file)) {
      result.outcome = ParseOutcome::kDeviceName;
      return result;
    }
  }
  // Listing and testing write nothing, so no name is an output.
  if (result.settings.listing != Settings::Listing::kNone) result.settings.test_files = true;
  if (files.size() <= 2 && !result.settings.test_files) {
    result.input_parameters.push_back(files[0]);
    if (files.size() == 2) result.output_parameter = files[1];
  } else {
    result.input_parameters.assign(files.begin(), files.end());
  }
  result.outcome = ParseOutcome::kRun;
  return result;
}

}  // namespace tarnel

#include "front/paths.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "front/ascii_case.hpp"

namespace tarnel {
namespace {

constexpr int kSearchFound = 0;
constexpr int kSearchPathNotFound = 3;
constexpr int kSearchNoMoreFiles = 18;

// The extension of the original file kept in a compressed raw header.

std::string current_directory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return "/";  // the current directory is gone
    buffer.resize(buffer.size() * 2);
  }
}

// Bytes of the character at name[n]: a UTF-8 sequence counts as one
// character, any other byte as one.
size_t character_length(std::string_view name, size_t n) {
  size_t length = 1;
  if (static_cast<uint8_t>(name[n]) >= 0xC0) {
    while (length < 4 && n + length < name.size() &&
           (static_cast<uint8_t>(name[n + length]) & 0xC0) == 0x80) {
      ++length;
    }
  }
  return length;
}

// Case-insensitive wildcard match of the whole of `name`: "?" is one
// character, "*" any run. Backtracks only to the last "*", so the work stays
// proportional to pattern length times name length.
bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t star = std::string_view::npos;
  size_t star_name = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_name = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += character_length(name, n);
    } else if (p < pattern.size() && ascii_lower(pattern[p]) == ascii_lower(name[n])) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      star_name += character_length(name, star_name);
      n = star_name;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// `directory` (absolute, ending with "/") as the file system reaches it:
// symbolic links followed and each ".." taken from where they led, so that
// L/../ is the parent of the directory that L points to, as the shell and
// the system's own calls take it. A directory that cannot be reached keeps
// its text, without empty and "." components: what fails to open now fails
// later in the same way.
std::string resolve_directory(const std::string& directory) {
  std::unique_ptr<char, void (*)(void*)> resolved(realpath(directory.c_str(), nullptr), std::free);
  if (resolved) {
    std::string path = resolved.get();
    if (path.back() != '/') path += '/';
    return path;
  }
  std::string kept = "/";
  std::string_view rest = directory;
  while (!rest.empty()) {
    const size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (component.empty() || component == ".") continue;
    kept += component;
    kept += '/';
  }
  return kept;
}

bool is_existing_directory(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string expand_path(std::string_view parameter) {
  std::string joined;
  if (parameter.empty() || parameter.front() != '/') {
    joined = current_directory();
    joined += '/';
  }
  joined += parameter;

  const size_t slash = joined.rfind('/');
  const std::string name = joined.substr(slash + 1);
  if (name == "." || name == "..") {
    // No name but a directory, named as a name would be: without a closing
    // "/", except when it is the root itself.
    std::string directory = resolve_directory(joined + '/');
    if (directory.size() > 1) directory.pop_back();
    return directory;
  }
  joined.resize(slash + 1);
  return resolve_directory(joined) + name;
}

PathParts split_path(std::string_view path) {
  PathParts parts;
  size_t slash = path.rfind('/');
  size_t rest_start = slash == std::string_view::npos ? 0 : slash + 1;
  parts.directory = std::string(path.substr(0, rest_start));
  std::string_view rest = path.substr(rest_start);
  size_t dot = rest.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    parts.name = std::string(rest);
  } else {
    parts.name = std::string(rest.substr(0, dot));
    parts.extension = std::string(rest.substr(dot));
  }
  return parts;
}

bool is_wildcarded(const PathParts& parts) {
  return parts.name.find_first_of("?*") != std::string::npos;
}

bool matches_pattern(std::string_view pattern, std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '.' && (pattern.empty() || pattern.front() != '.')) return false;
  if (glob_match(pattern, name)) return true;
  // "NAME.*" also takes "NAME" alone: the old file system's names without
  // extension had an empty one, which "*" matched.
  PathParts pattern_parts = split_path(pattern);
  if (pattern_parts.extension == ".*" && split_path(name).extension.empty()) {
    return glob_match(pattern_parts.name, name);
  }
  return false;
}

SearchResult search_directory(const PathParts& pattern) {
  SearchResult result;
  const std::string directory = pattern.directory.empty() ? "./" : pattern.directory;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(directory.c_str()), closedir);
  if (!dir) {
    result.code = kSearchPathNotFound;
    return result;
  }
  const std::string name_pattern = pattern.name + pattern.extension;
  while (const dirent* entry = readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == ".." || !matches_pattern(name_pattern, name)) continue;
    // Symbolic links are followed: a link to a regular file is a file.
    struct stat st {};
    if (fstatat(dirfd(dir.get()), entry->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    result.names.emplace_back(name);
  }
  std::sort(result.names.begin(), result.names.end());
  result.code = result.names.empty() ? kSearchNoMoreFiles : kSearchFound;
  return result;
}

bool is_device_name(std::string_view parameter) {
  static constexpr std::array<std::string_view, 8> kDevices = {"PRN", "LPT1", "LPT2", "LPT3",
                                                               "AUX", "COM1", "COM2", "COM3"};
  for (std::string_view device : kDevices) {
    if (equal_ignoring_case(device, parameter)) return true;
  }
  return false;
}

OutputRule apply_output_path_rules(RunState& state, std::string_view output_parameter) {
  const std::string expanded = expand_path(output_parameter);
  state.output = split_path(expanded);
  if (state.output.name.empty()) return OutputRule::kAsSplit;
  // An existing directory receives the outputs, named or not with a closing
  // "/", for a single input as for a wildcard.
  if (is_existing_directory(expanded)) {
    state.output.directory += state.output.name + state.output.extension + "/";
    state.output.name.clear();
    state.output.extension.clear();
    return OutputRule::kIntoDirectory;
  }
  if (!is_wildcarded(state.input)) return OutputRule::kAsSplit;
  state.output.name.clear();
  state.output.extension.clear();
  return OutputRule::kNameIgnored;
}

}  // namespace tarnel

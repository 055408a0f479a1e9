#pragma once
// Paths on this host: "/" separates directories; names keep their case and
// are matched against patterns without regard to case.

#include <string>
#include <string_view>
#include <vector>

#include "front/run_state.hpp"

namespace tarnel {

// Absolute path against the current directory. The directory part is
// resolved through the file system (symbolic links followed, "." and ".."
// taken where they lead, never above "/"); the name part stays as typed,
// wildcards included. A path that ends in "." or ".." names that directory
// as a name would (no closing "/" but for the root). A directory that does
// not exist keeps its text, so that searching or creating in it fails. ""
// is the current directory with a final "/".
std::string expand_path(std::string_view parameter);

// Directory up to and including the last "/"; extension from the last "."
// of the rest (none for a name that starts with "." and has no other); the
// name part is what remains.
PathParts split_path(std::string_view path);

// True when the name part holds "?" or "*".
bool is_wildcarded(const PathParts& parts);

// Case-insensitive match of a name part + extension part pattern: "?" one
// character, "*" any run; ".*" also matches names without extension; names
// beginning with "." match only patterns beginning with ".".
bool matches_pattern(std::string_view pattern, std::string_view name);

struct SearchResult {
  int code = 0;                    // 0 something matched, 3 no such directory, 18 nothing matched
  std::vector<std::string> names;  // sorted bytewise
};

// The regular files (symbolic links to them included) of pattern.directory
// whose names match pattern.name + pattern.extension.
SearchResult search_directory(const PathParts& pattern);

// True for PRN, LPT1-3, AUX and COM1-3, compared without regard to case.
bool is_device_name(std::string_view parameter);

enum class OutputRule { kAsSplit, kIntoDirectory, kNameIgnored };

// Expands and splits the output parameter into state.output. An existing
// directory receives the outputs (kIntoDirectory); with a wildcarded input
// any other name is ignored (kNameIgnored: the caller prints the warning).
OutputRule apply_output_path_rules(RunState& state, std::string_view output_parameter);

}  // namespace tarnel

#pragma once
// tarnelx -L: what each compressed file holds, read from its container and
// the headers of its frame records (no payload is decoded), one line per
// file; -LT gives the same as tab-separated values under a header line.

#include <vector>

#include "front/run_state.hpp"

namespace tarnel {

class Console;

// Lists the found files; each one that cannot be listed gets its error line
// and counts as not done. Returns false when Ctrl-C ended the run.
bool list_found_files(RunState& state, const std::vector<FoundInput>& found, Console& console);

}  // namespace tarnel

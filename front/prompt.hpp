#pragma once
// The overwrite prompt, on the controlling terminal and never on standard
// output: the question in bright white from the first column of the cursor's
// row, one key shown in place, then the row blank again with the cursor in
// its first column, ready for the next line of the table.

#include <string>

namespace tarnel {

// The answer of a user who pressed Ctrl-C.
inline constexpr int kCtrlC = 3;

// Asks whether to overwrite `path`; returns 'Y', 'N' or 3 (Ctrl-C). Without
// a terminal the answer is 'N'.
int ask_overwrite(const std::string& path);

}  // namespace tarnel

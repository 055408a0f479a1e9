#pragma once
// The overwrite prompt, on the controlling terminal and never on standard
// output: the question in bright white from the first column of the cursor's
// row, one key shown in place, then the row blank again with the cursor in
// its first column, ready for the next line of the table.

#include <string>

namespace tarnel {

// The answer of a user who pressed Ctrl-C.
inline constexpr int kCtrlC = 3;

// No terminal to ask: nothing is overwritten without consent.
inline constexpr int kNoTerminal = -1;

// Asks whether to overwrite `path`; returns 'Y', 'N', 3 (Ctrl-C), or
// kNoTerminal.
int ask_overwrite(const std::string& path);

}  // namespace tarnel

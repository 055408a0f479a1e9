#pragma once
// Per-file preparation: open the input, recognise its kind from its head,
// form the output path, refuse an output that is the input, ask before
// overwriting, create the output.

#include <string_view>

#include "front/file_io.hpp"
#include "front/run_state.hpp"

namespace tarnel {

class Console;

// Conditions of the front end, from -300 (see codec/status.hpp).
inline constexpr ErrorCode kOutputIsInput{-300};       // the output path is the input path
inline constexpr ErrorCode kPlainVocInput{-301};       // restoring: an uncompressed VOC file
inline constexpr ErrorCode kNotCompressedInput{-302};  // restoring: no compressed file
// An existing output that a run never writes over: a file holding what the
// program takes as input (an uncompressed WAVE or VOC file for tarnel, a
// compressed file for tarnelx), a file this run wrote, a FIFO, socket or
// block device.
inline constexpr ErrorCode kOutputHoldsInputKind{-303};
inline constexpr ErrorCode kOutputWrittenThisRun{-304};
inline constexpr ErrorCode kOutputNotAFile{-305};
// An existing output that the overwrite rules keep: no terminal to ask, or
// option D, which writes over a file only after the user's own yes (the file
// may be the only copy of an input deleted by an earlier run).
inline constexpr ErrorCode kOutputExistsNoTerminal{-306};
inline constexpr ErrorCode kOutputExistsUnderDelete{-307};
// Compressing: an existing output with the input's own extension, as when a
// shell expanded "*.raw" into two names.
inline constexpr ErrorCode kOutputHasInputExtension{-308};
// Compressing: the input is already a compressed file.
inline constexpr ErrorCode kAlreadyCompressedInput{-309};

// How the table and the messages name standard input and output.
inline constexpr std::string_view kStandardInputName = "(stdin)";
inline constexpr std::string_view kStandardOutputName = "(stdout)";

enum class OpenOutcome {
  kOpened,       // both files open, state.file.kind and the output names set
  kPassedOver,   // nothing to do for this file, no error (already compressed, answer N)
  kFailed,       // state.file.error and .step are set
  kInterrupted,  // Ctrl-C at the overwrite prompt: the caller draws the bottom border, exit 255
};

OpenOutcome open_input_and_output(RunState& state, const FoundInput& found, InputFile& input,
                                  OutputFile& output, Console& console);

}  // namespace tarnel

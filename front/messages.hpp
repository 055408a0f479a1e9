#pragma once
// The messages of error reports, the text that follows "ERROR: " on the same
// line. The I/O error numbers mean the same in both programs; every
// condition has, in each program that can meet it, its own number and text
// (one table for both programs). Some messages name the input (the found
// name) or the output (the output name), chosen by the I/O step.

#include <optional>
#include <string>
#include <string_view>

#include "codec/status.hpp"
#include "front/run_state.hpp"

namespace tarnel {

class Console;

// A message in three pieces: the name in the middle is host text (a file name
// as the file system has it) and is written without code page translation.
struct Message {
  std::string before;
  std::string name;
  std::string after;

  std::string joined() const { return before + name + after; }
};

// The number a user knows `code` by in `program`'s table: an I/O error
// number as it is, a condition by its row; nothing for a condition the
// program's table does not list.
std::optional<ErrorCode> shown_number(Program program, ErrorCode code);

// The message for `code` of `program`; `file` supplies the I/O step, the
// found name, the output name and the detail (algorithm name or chunk type).
Message error_message(Program program, ErrorCode code, const FileState& file);

// The warnings of both programs. The line is "WARNING: " and the message.
enum class Warning : uint8_t {
  kChecksumMismatch,       // a restored frame failed its checksum
  kBytesNotRestored,       // detail: how many bytes follow the compressed data
  kOutputNotVerified,      // option D: the output does not give the input back
  kInputChanged,           // option D: the input changed after its verification
  kInputIsLink,            // option D: the input is named through a symbolic link
  kInputNotRegular,        // option D: the input is no regular file of a disk
  kExtensionCut,           // detail: the stored part of a raw input's extension
  kExtensionCutInputKept,  // the same under option D, which keeps the input
  kForeignContainer,       // detail: "AIFF", "FLAC"... the container recognised
  kDamagedStretch,         // -R; detail: the stretch (damaged_stretch_text)
  kMoreDamagedStretches,   // -R; detail: how many stretches were not listed
};

// Lines about the run rather than one file's failure: their texts, each
// with its line break.
enum class Note : uint8_t {
  kOutputNameIgnored,  // a wildcarded input with an output name (a warning line)
  kReadOnlyInput,      // option D and a read-only input
  kDirectoryNotFound,  // after "ERROR: "
  kNoFilesFound,
  kDeviceName,  // after "ERROR: ": a printer or serial port named as a file
};
std::string_view note_text(Note note);

// The message of `warning` for the file of `file`.
Message warning_message(Warning warning, const FileState& file, std::string_view detail = {});

// Seconds of `sample_frames` at `rate` (not 0) as m:ss.mmm, or h:mm:ss.mmm
// from an hour on.
std::string duration_text(uint64_t sample_frames, uint32_t rate);

// A damaged stretch as its warning names it: "track 2, sample frames 1000
// to 3047", and with a rate its time, "(0:00.022 to 0:00.069)". Tracks count
// from 1, sample frames from 0; the time runs from the start of the first
// frame to the end of the last.
std::string damaged_stretch_text(const DamagedStretch& stretch, uint32_t rate);

// Writes the message and a line break (the caller writes the prefix).
void write_message(Console& console, const Message& message);

}  // namespace tarnel

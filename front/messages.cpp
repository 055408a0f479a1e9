/*
 * Turns the programs' error codes, warnings and notes into console text, and formats durations and
 * damaged stretches. Each Message has three parts: text before a file name, the name, and text
 * after it. Negative codes are conditions looked up per program in kConditions, and nonnegative
 * codes are I/O errors. Some I/O errors are worded by the step that failed, others come from fixed
 * tables shared by both programs or kept per program, and anything else gets a general "Error #"
 * line. Warnings come from kWarnings with a detail substituted. write_message then sends the three
 * parts to the console.
 */
#include "front/messages.hpp"

#include <cinttypes>
#include <cstdio>
#include <span>
#include <string>

#include "codec/format.hpp"
#include "containers/container.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/open_files.hpp"

namespace tarnel {
namespace {

// Each code is compared against an ErrorCode in find_text, and each text is stored as a view of a
// literal that lives for the whole run.
struct FixedMessage {
  int16_t code;
  std::string_view text;
};

// Messages that name nothing. The codes 2, 5 and any unlisted code depend on
// the I/O step and are formed below.
constexpr FixedMessage kIoMessages[] = {
    {4, "Too many open files???  Check FILES= in config.sys"},
    {100, "Attempt to read past end of file: probably corrupted sound file."},
    {101, "Disk full."},
    {150, "Disk is write-protected."},
    {152, "Drive not ready."},
    {162, "Hardware failure!"},
};

// Per program: 160, a device write fault.
constexpr FixedMessage kCompressorIoMessages[] = {
    {160, "Hey, what device are you trying to write???"},
};
// The two programs word code 160 slightly differently, so each keeps its own table, chosen in
// error_message.
constexpr FixedMessage kDecompressorIoMessages[] = {
    {160, "Hey, what device are you trying to write?"},
};

// Short names that keep each row of kConditions to a line or two.
constexpr Program C = Program::kCompressor;
constexpr Program X = Program::kDecompressor;

// "v2.1": the container version this program writes and the newest it reads.
static_assert(kContainerVersionMajor == 2 && kContainerVersionMinor == 1,
              "the message below names the container version");
// The static_assert above stops compilation if the version constants change while this text still
// names v2.1.
constexpr std::string_view kNewerVersionText =
    "Version mismatch: this TarnelX can handle only v2.1 and earlier.";

// Which name a warning shows.
enum class Names : uint8_t { kInput, kOutput };

// What a message shows besides its text.
enum class Shows : uint8_t {
  kText,        // the text alone
  kDetail,      // text, the detail of the file (algorithm, chunk type), `after`
  kOutputName,  // text, the output name, `after`
};

// The conditions, each with the number and the message it has in a
// program's table. A condition a program cannot meet has no row of it.
struct ConditionRow {
  // The code the program uses internally, matched together with `program`.
  ErrorCode condition;
  Program program;
  // The same condition can show a different number in each program: kSampleWidth is -3 in tarnel
  // and -4 in tarnelx, while kOutOfMemory is -19 in both.
  int16_t number;  // as the program's table shows it
  Shows shows;
  std::string_view text;
  // Empty for rows whose text stands alone.
  std::string_view after = {};
};

// Rows are searched linearly on both condition and program, and the first match is used. A
// condition with no row for the running program falls back to the general "Error #<code> occurred"
// message. shown_number uses the same rows to report `number`.
constexpr ConditionRow kConditions[] = {
    // tarnel
    {kOutputBufferTooSmall, C, -1, Shows::kText,
     "internal error: insufficient output buffer size."},
    {kStackTooSmall, C, -2, Shows::kText, "internal error: insufficient stack space."},
    {kSampleWidth, C, -3, Shows::kText, "samples other than 8- or 16-bit."},
    {kMissingWaveListType, C, -4, Shows::kText, "missing \"wavl\" list type in \"LIST\" chunk."},
    {kWaveCorruptSilence, C, -5, Shows::kText, "corrupted \"slnt\" chunk encountered."},
    {kWaveUnknownListChunk, C, -6, Shows::kText, "unknown chunk type in \"data\" list."},
    {kNotVocFile, C, -7, Shows::kText, "input file not in VOC 1.10 or 1.20 format."},
    {kWaveAlreadyCompressed, C, -8, Shows::kDetail, "WAVE already compressed with ", "."},
    {kBadVocBlockType, C, -9, Shows::kText, "bad block type encountered in VOC file."},
    {kVocAlreadyCompressed, C, -10, Shows::kText, "VOC already compressed."},
    {kOutputIsInput, C, -11, Shows::kText,
     " specify output file name different from input file name."},
    {kCorruptFmt, C, -12, Shows::kText, "corrupted \"fmt \" chunk."},
    {kCorruptVocBlock, C, -13, Shows::kText, "corrupted VOC block."},
    {kSampleDataTooLong, C, -14, Shows::kText, "sample data too long for a compressed file."},
    {kOutOfMemory, C, -19, Shows::kText, "not enough memory."},
    {kOutputHoldsInputKind, C, -20, Shows::kOutputName, "\"",
     "\" holds an uncompressed sound file: not overwritten."},
    {kOutputWrittenThisRun, C, -21, Shows::kOutputName, "\"",
     "\" was written earlier in this run: not overwritten."},
    {kOutputNotAFile, C, -22, Shows::kOutputName, "\"",
     "\" is not a regular file or a character device."},
    {kWaveCorruptList, C, -23, Shows::kText, "corrupted wave list."},
    {kUnwritableFormat, C, -24, Shows::kText, "internal error: frame layout out of range."},
    {kWavePcmWithExtensibleExtension, C, -25, Shows::kText,
     "PCM \"fmt \" chunk carries an extensible-format extension: format tag should be 0xFFFE."},
    {kWaveExtensibleNotPcm, C, -26, Shows::kText,
     "extensible WAVE whose samples are not PCM (floating point or compressed)."},
    {kOutputAppeared, C, -27, Shows::kOutputName, "\"",
     "\" was created by another program while the output was written: not overwritten."},
    {kTemporaryFolderFull, C, -28, Shows::kDetail, "the temporary folder \"", "\" is full."},
    {kOutputExistsNoTerminal, C, -29, Shows::kOutputName, "\"",
     "\" exists and there is no terminal to ask: not overwritten."},
    {kOutputExistsUnderDelete, C, -30, Shows::kOutputName, "\"",
     "\" exists: with option D a file is written over only after a yes at the prompt."},
    {kOutputHasInputExtension, C, -31, Shows::kOutputName, "\"",
     "\" has the input's extension: not overwritten."},
    {kAlreadyCompressedInput, C, -32, Shows::kText, "input file is already Tarnel-compressed."},
    // tarnelx
    {kBadChecksum, X, -1, Shows::kText, "internal error: bad frame checksum."},
    {kRestoreWaveForeignAlgorithm, X, -2, Shows::kDetail, "WAVE file already compressed using ",
     "."},
    {kRestoreWaveNotCompressed, X, -3, Shows::kText,
     "this WAVE file is already in uncompressed format."},
    {kSampleWidth, X, -4, Shows::kText, "samples other than 8- or 16-bit."},
    {kRestoreWaveCorruptFact, X, -5, Shows::kText, "\"fact\" chunk has corrupted length field."},
    {kRestoreWaveMissingFact, X, -6, Shows::kText, "missing \"fact\" chunk."},
    {kSampleMismatch, X, -7, Shows::kText, "internal error: mismatch sample #"},
    {kRestoreWaveUnknownChunk, X, -8, Shows::kDetail, " unknown chunk type \"", "\" in data list."},
    {kObsoleteContainer, X, -9, Shows::kText,
     "version mismatch: compressed VOC file in obsolete format."},
    {kCorruptFrame, X, -10, Shows::kText, "internal error: corrupted frame data."},
    {kPlainVocInput, X, -11, Shows::kText, "input file is an uncompressed VOC file."},
    {kNotCompressedInput, X, -12, Shows::kText, "input file is not a Tarnel-compressed file."},
    {kCorruptVcHeader, X, -13, Shows::kText, "corrupted VC format file header."},
    {kBadVcBlockType, X, -14, Shows::kText, "bad block type in .VC file."},
    {kOutputIsInput, X, -15, Shows::kText,
     " specify output file name different from input file name."},
    {kNewerVersion, X, -16, Shows::kText, kNewerVersionText},
    {kHeaderTooShort, X, -17, Shows::kText, "corrupted input file."},
    {kCorruptFmt, X, -18, Shows::kText, "corrupted \"fmt \" chunk."},
    {kOutOfMemory, X, -19, Shows::kText, "not enough memory."},
    {kOutputHoldsInputKind, X, -20, Shows::kOutputName, "\"",
     "\" holds a compressed sound file: not overwritten."},
    {kOutputWrittenThisRun, X, -21, Shows::kOutputName, "\"",
     "\" was written earlier in this run: not overwritten."},
    {kOutputNotAFile, X, -22, Shows::kOutputName, "\"",
     "\" is not a regular file or a character device."},
    {kOutputAppeared, X, -23, Shows::kOutputName, "\"",
     "\" was created by another program while the output was written: not overwritten."},
    {kTemporaryFolderFull, X, -24, Shows::kDetail, "the temporary folder \"", "\" is full."},
    {kOutputExistsNoTerminal, X, -25, Shows::kOutputName, "\"",
     "\" exists and there is no terminal to ask: not overwritten."},
    {kOutputExistsUnderDelete, X, -26, Shows::kOutputName, "\"",
     "\" exists: with option D a file is written over only after a yes at the prompt."},
};

// Each message is laid out as before, then the chosen name, then after, where after may hold
// "{detail}".
struct WarningRow {
  Warning warning;
  Names names;
  std::string_view before;
  std::string_view after;
};

// Each warning names its file: the input, or the output where the output is
// what the line is about. `{detail}` in `after` stands for the detail given.
constexpr WarningRow kWarnings[] = {
    {Warning::kChecksumMismatch, Names::kInput, "",
     ": frame checksum mismatch: the restored file may differ from the original."},
    {Warning::kBytesNotRestored, Names::kInput, "",
     ": {detail} bytes after the end of the compressed data were not restored."},
    {Warning::kOutputNotVerified, Names::kOutput, "",
     " does not restore the input exactly; input kept."},
    {Warning::kInputChanged, Names::kInput, "", " changed after it was verified; input kept."},
    {Warning::kInputIsLink, Names::kInput, "", " is a symbolic link; input kept."},
    {Warning::kInputNotRegular, Names::kInput, "", " is not a regular file of a disk; input kept."},
    {Warning::kExtensionCut, Names::kInput, "",
     ": the extension is stored as \"{detail}\" (three characters at most)."},
    {Warning::kExtensionCutInputKept, Names::kInput, "",
     ": the extension is stored as \"{detail}\" (three characters at most); input kept."},
    {Warning::kForeignContainer, Names::kInput, "",
     " holds {detail} sound, not WAVE or VOC: it is compressed as raw samples (8-bit mono unless "
     "-16 and -S or -S<n> say otherwise), and will likely grow."},
    {Warning::kDamagedStretch, Names::kInput, "",
     ": damaged data restored as silence in {detail}; the output may differ from the original."},
    {Warning::kMoreDamagedStretches, Names::kInput, "",
     ": {detail} more damaged stretches restored as silence."},
};

// A null result means the running program has no row for the condition.
const ConditionRow* find_condition(Program program, ErrorCode condition) {
  for (const ConditionRow& row : kConditions) {
    if (row.condition == condition && row.program == program) return &row;
  }
  return nullptr;
}

// The returned pointer refers into a static table, so it stays valid after the call.
const std::string_view* find_text(std::span<const FixedMessage> table, ErrorCode code) {
  for (const FixedMessage& m : table) {
    if (m.code == code) return &m.text;
  }
  return nullptr;
}

// The name part is left empty, so write_message still makes its name call with nothing to show.
Message plain(std::string_view text) {
  return {std::string(text), {}, {}};
}

Message naming(std::string_view before, const std::string& name, std::string_view after) {
  return {std::string(before), name, std::string(after)};
}

// "Error #<code> occurred", then the name the step points at.
Message general_message(ErrorCode code, const FileState& file) {
  // Only the two open steps name a file, the input or the output. Code 5 while opening the input
  // "a.wav" gives `Error #5 occurred on attempt to open "a.wav".`; at any other step the line ends
  // after "occurred".
  const std::string before = "Error #" + std::to_string(code) + " occurred";
  switch (file.step) {
    case IoStep::kOpenInput:
      return naming(before + " on attempt to open \"", file.found_name, "\".");
    case IoStep::kCreateOutput:
      return naming(before + " on attempt to open \"", file.output_name, "\".");
    default:
      return plain(before + ".");
  }
}

}  // namespace

// Negative codes are tried first against the program's condition rows, and each Shows case
// returns. Nonnegative codes go through three step-dependent cases, then the shared fixed texts,
// then the program's own texts, and finally the general message. Not found names the output as an
// invalid name while creating it, and otherwise names the input as missing. Access denied names
// the output only while creating it, with each program's own wording.
Message error_message(Program program, ErrorCode code, const FileState& file) {
  const bool compressor = program == Program::kCompressor;
  const bool creating = file.step == IoStep::kCreateOutput;
  if (code < 0) {
    const ConditionRow* row = find_condition(program, code);
    if (row == nullptr) return general_message(code, file);
    switch (row->shows) {
      case Shows::kText:
        return plain(row->text);
      case Shows::kDetail:
        return plain(std::string(row->text) + file.detail + std::string(row->after));
      case Shows::kOutputName:
        return naming(row->text, file.output_name, row->after);
    }
  }
  switch (code) {
    case kFileNotFound:
      return creating ? naming("File name \"", file.output_name, "\" is invalid.")
                      : naming("File \"", file.found_name, "\" not found.");
    case kPathNotFound:
      return naming("Non-existent drive, sub-directory or badly formed file name in \"",
                    file.found_name, "\".");
    case kAccessDenied:
      if (!creating) return plain("File access denied.");
      return naming("\"", file.output_name,
                    compressor ? "\" is a directory or an existing read-only file."
                               : "\" is directory or existing read-only file.");
    default:
      break;
  }
  if (const std::string_view* text = find_text(kIoMessages, code)) return plain(*text);
  if (const std::string_view* text =
          find_text(compressor ? kCompressorIoMessages : kDecompressorIoMessages, code)) {
    return plain(*text);
  }
  return general_message(code, file);
}

// Each text carries its own line break; a value outside the enumeration gives an empty text.
std::string_view note_text(Note note) {
  switch (note) {
    case Note::kOutputNameIgnored:
      return "WARNING: Output file name ignored when input is wildcarded.\n";
    case Note::kReadOnlyInput:
      return "Input file is read-only, delete option ignored\n";
    case Note::kDirectoryNotFound:
      return "directory not found.\n";
    case Note::kNoFilesFound:
      return "No file(s) found.\n";
    case Note::kDeviceName:
      return "disk devices only, please; no printers or serial ports!\n";
  }
  return "";
}

// The first row for the warning is used, and only the first "{detail}" in `after` is replaced (8
// is its length). kBytesNotRestored with detail "12" for input "s.wv" gives the name "s.wv"
// followed by ": 12 bytes after the end of the compressed data were not restored." An unlisted
// warning gives an empty Message.
Message warning_message(Warning warning, const FileState& file, std::string_view detail) {
  for (const WarningRow& row : kWarnings) {
    if (row.warning != warning) continue;
    std::string after(row.after);
    if (const size_t at = after.find("{detail}"); at != std::string::npos) {
      after.replace(at, 8, detail);
    }
    return naming(row.before, row.names == Names::kInput ? file.found_name : file.output_name,
                  after);
  }
  return {};
}

// The rate must be nonzero, and milliseconds are truncated. 1323000 frames at 44100 Hz gives 30000
// ms and "0:30.000"; hours appear only from 3600 seconds on, so 3725.5 seconds gives
// "1:02:05.500", while shorter times show minutes without a field width.
std::string duration_text(uint64_t sample_frames, uint32_t rate) {
  const uint64_t millis = sample_frames * 1000 / rate;
  const uint64_t seconds = millis / 1000;
  char text[64];
  if (seconds >= 3600) {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u:%02u.%03u", seconds / 3600,
                  unsigned(seconds / 60 % 60), unsigned(seconds % 60), unsigned(millis % 1000));
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 ":%02u.%03u", seconds / 60, unsigned(seconds % 60),
                  unsigned(millis % 1000));
  }
  return text;
}

// Tracks are shown counting from 1, and the frame range ends inclusively at first + frames - 1,
// while the time range ends at `end`. Track 0, first frame 44100 and 22050 frames at 44100 Hz give
// "track 1, sample frames 44100 to 66149 (0:01.000 to 0:01.500)". A zero rate leaves out the
// times.
std::string damaged_stretch_text(const DamagedStretch& stretch, uint32_t rate) {
  const uint64_t end = stretch.first_frame + stretch.frames;
  std::string text = "track " + std::to_string(stretch.track + 1) + ", sample frames " +
                     std::to_string(stretch.first_frame) + " to " + std::to_string(end - 1);
  if (rate != 0) {
    text +=
        " (" + duration_text(stretch.first_frame, rate) + " to " + duration_text(end, rate) + ")";
  }
  return text;
}

// I/O codes are shown as they are, and a condition shows its program's own number; there is no
// number when the program has no row for it.
std::optional<ErrorCode> shown_number(Program program, ErrorCode code) {
  if (code >= 0) return code;
  const ConditionRow* row = find_condition(program, code);
  if (row == nullptr) return std::nullopt;
  return ErrorCode{row->number};
}

// The pieces around the name may carry text read from the file (a chunk id,
// a list type): their control bytes are shown as the name's are. The
// messages' own text holds none.
void write_message(Console& console, const Message& message) {
  console.report(without_control_bytes(message.before));
  // The name takes its own console call rather than the filter applied to the pieces around it.
  console.report_host(message.name);
  console.report(without_control_bytes(message.after));
  console.report("\n");
}

}  // namespace tarnel

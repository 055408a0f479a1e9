#include "front/messages.hpp"

#include <span>

#include "front/console.hpp"
#include "front/open_files.hpp"

namespace tarnel {
namespace {

struct FixedMessage {
  ErrorCode code;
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

constexpr FixedMessage kCompressorMessages[] = {
    {160, "Hey, what device are you trying to write???"},
    {-1, "internal error: insufficient output buffer size."},
    {-2, "internal error: insufficient stack space."},
    {-3, "samples other than 8- or 16-bit."},
    {-4, "missing \"wavl\" list type in \"LIST\" chunk."},
    {-5, "corrupted \"slnt\" chunk encountered."},
    {-6, "unknown chunk type in \"data\" list."},
    {-7, "input file not in VOC 1.10 or 1.20 format."},
    {-9, "bad block type encountered in VOC file."},
    {-10, "VOC already compressed."},
    {-11, " specify output file name different from input file name."},
    {-12, "corrupted \"fmt \" chunk."},
    {-13, "corrupted VOC block."},
    {-14, "sample data too long for a compressed file."},
    {-19, "not enough memory."},
    {-23, "corrupted wave list."},
};

constexpr FixedMessage kDecompressorMessages[] = {
    {160, "Hey, what device are you trying to write?"},
    {-1, "internal error: bad frame checksum."},
    {-3, "this WAVE file is already in uncompressed format."},
    {-4, "samples other than 8- or 16-bit."},
    {-5, "\"fact\" chunk has corrupted length field."},
    {-6, "missing \"fact\" chunk."},
    {-7, "internal error: mismatch sample #"},
    {-9, "version mismatch: compressed VOC file in obsolete format."},
    {-10, "internal error: corrupted frame data."},
    {-11, "input file is an uncompressed VOC file."},
    {-12, "input file is not a Tarnel-compressed file."},
    {-13, "corrupted VC format file header."},
    {-14, "bad block type in .VC file."},
    {-15, " specify output file name different from input file name."},
    {-16, "Version mismatch: this TarnelX can handle only v2.1 and earlier."},
    {-17, "corrupted input file."},
    {-18, "corrupted \"fmt \" chunk."},
    {-19, "not enough memory."},
};

const std::string_view* find_text(std::span<const FixedMessage> table, ErrorCode code) {
  for (const FixedMessage& m : table) {
    if (m.code == code) return &m.text;
  }
  return nullptr;
}

Message plain(std::string_view text) {
  return {std::string(text), {}, {}};
}

Message naming(std::string_view before, const std::string& name, std::string_view after) {
  return {std::string(before), name, std::string(after)};
}

// "Error #<code> occurred", then the name the step points at.
Message general_message(ErrorCode code, const FileState& file) {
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

Message error_message(Program program, ErrorCode code, const FileState& file) {
  const bool compressor = program == Program::kCompressor;
  const bool creating = file.step == IoStep::kCreateOutput;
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
    case kOutputHoldsInputKind:
      return naming("\"", file.output_name,
                    compressor ? "\" holds an uncompressed sound file: not overwritten."
                               : "\" holds a compressed sound file: not overwritten.");
    case kOutputWrittenThisRun:
      return naming("\"", file.output_name, "\" was written earlier in this run: not overwritten.");
    case kOutputNotAFile:
      return naming("\"", file.output_name, "\" is not a regular file or a character device.");
    default:
      break;
  }
  if (const std::string_view* text = find_text(kIoMessages, code)) return plain(*text);
  if (compressor) {
    if (code == -8) return plain("WAVE already compressed with " + file.detail + ".");
    if (const std::string_view* text = find_text(kCompressorMessages, code)) return plain(*text);
  } else {
    if (code == -2) return plain("WAVE file already compressed using " + file.detail + ".");
    if (code == -8) return plain(" unknown chunk type \"" + file.detail + "\" in data list.");
    if (const std::string_view* text = find_text(kDecompressorMessages, code)) {
      return plain(*text);
    }
  }
  return general_message(code, file);
}

// The pieces around the name may carry text read from the file (a chunk id,
// a list type): their control bytes are shown as the name's are. The
// messages' own text holds none.
void write_message(Console& console, const Message& message) {
  console.report(without_control_bytes(message.before));
  console.report_host(message.name);
  console.report(without_control_bytes(message.after));
  console.report("\n");
}

}  // namespace tarnel

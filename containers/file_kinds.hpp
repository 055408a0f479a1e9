#pragma once
// The kinds of file both programs know: what a file is, as far as its first
// bytes tell, and the routine that compresses or restores each kind.
//
// Identifications compared with the head of a file:
//   compressed raw   "Tarnel-squeezed PCM file." 0x1A at offset 0 (26 bytes)
//   compressed VOC   "Tarnel-squeezed VOC" 0x1A at offset 0 (20 bytes)
//   VOC              "Creative Voice File" 0x1A at offset 0 (20 bytes)
//   WAVE             "RIFF" at offset 0, "WAVE" at offset 8; compressed when
//                    the format tag of its "fmt " chunk is 33
//   earlier layout   "RIFF" at offset 0, "CWAV" at offset 8 (always compressed)

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "codec/byte_io.hpp"
#include "codec/status.hpp"

namespace tarnel {

struct FileJob;
struct RawLayout;

// The kind of an input, and so of the routine that takes it.
enum class InputKind : uint8_t { kVoc = 0, kWave = 1, kRaw = 2 };

// Compress VOC file, Compress WAVE file or Compress raw file; `raw` and
// `extension` (the original extension to store) serve raw input only.
ErrorCode compress_file_of_kind(InputKind kind, FileJob& job, const RawLayout& raw,
                                std::string_view extension);
// Restore VOC file, Restore WAVE file or Restore raw file.
ErrorCode restore_file_of_kind(InputKind kind, FileJob& job);

enum class HeadKind : uint8_t {
  kCompressedRaw,
  kCompressedVoc,
  kVoc,
  kWave,          // RIFF / WAVE, compressed or not
  kEarlierWave,   // RIFF / CWAV
  kUnrecognised,  // raw samples to the compressor, foreign to the restorer
};

// The head of a file of fewer bytes than an identification never matches it.
HeadKind classify_head(std::span<const uint8_t> head);

// The heads that the programs read to recognise an input. The compressor
// takes a shorter file as raw, whatever it begins with; the restorer needs
// the bytes up to a compressed raw header's stored extension (a compressed
// VOC file may be shorter: one without sound blocks).
inline constexpr size_t kCompressorHeadSize = 26;
inline constexpr size_t kRestorerHeadSize = 34;

// The compressor's reading of a head of up to kCompressorHeadSize bytes: the
// kind of input, or nothing for a file that is already compressed (passed
// over).
std::optional<InputKind> compressor_input_kind(std::span<const uint8_t> head);

// The restorer's reading of a head of up to kRestorerHeadSize bytes: the
// kind of compressed file, or nothing for a file it does not take (too short,
// a plain VOC file, anything else).
std::optional<InputKind> restorer_input_kind(std::span<const uint8_t> head);

// A file that holds sound the compressor would take as input: a VOC file, or a
// WAVE file that is not in the compressed form (one whose format tag cannot
// be found counts as plain). Raw samples cannot be told from other data.
bool holds_uncompressed_sound(PositionedSource& file);

// A file that holds sound the restorer would take as input: any compressed
// form, the earlier WAVE layout included.
bool holds_compressed_sound(PositionedSource& file);

// Bytes of a file's head that foreign_sound_container() looks at.
inline constexpr size_t kForeignSurveySize = 40;

// The name of a sound file kind that these programs do not take, when a head
// of up to kForeignSurveySize bytes begins like one: "AIFF", "AIFF-C", "IFF
// 8SVX", "RF64", "BW64", "Sony Wave64", "RIFX (big-endian WAVE)", "FLAC",
// "Ogg", "MP3" (an ID3 tag, or an MPEG audio frame header of layer III),
// "MPEG audio" (a frame header of layer I or II), "Sun/NeXT AU", "Core Audio
// Format", "WavPack"; else nothing. None of them is a kind of input above: the
// compressor takes such a file as raw samples (compressor_input_kind() is not
// changed by it), so this only names what the file is.
std::optional<std::string_view> foreign_sound_container(std::span<const uint8_t> head);

}  // namespace tarnel

#pragma once
// Raw PCM files and compressed raw files (a 40-byte header and frame records).
//
// Compressed raw header:
//   0   26 bytes  "Tarnel-squeezed PCM file." 0x1A
//   26  u8        container version, minor (1)
//   27  u8        container version, major (2)
//   28  u16       format version (5: 8-bit, 7: 16-bit samples)
//   30  u8        length of the original extension, 0 to 3
//   31  3 bytes   its characters (zeros beyond the length)
//   34  u32       size of the raw input in bytes
//   38  u8        tracks (not in container versions 1.0 to 1.3: 38-byte header)
//   39  u8        bits per sample
//   40  ...       frame records

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "containers/container.hpp"

namespace tarnel {

inline constexpr char kCompressedRawId[] = "Tarnel-squeezed PCM file.\x1A";  // 26 bytes
inline constexpr size_t kCompressedRawIdSize = 26;

// The original extension field of the header: its length, then up to three
// characters.
inline constexpr size_t kExtensionLengthAt = 30;
inline constexpr size_t kExtensionAt = 31;
inline constexpr size_t kMaxExtension = 3;

// What the header keeps of a raw file's name: the first three characters of
// its extension (after the last "."; a name that begins with its only "."
// has none), or nothing.
std::string extension_to_store(std::string_view name);

// The original extension stored in the head of a compressed raw file (at
// least 34 bytes), as a restored name may carry it: a length above 3 is read
// as 3, and a byte that cannot or should not be part of a file name (a
// control byte, "/", and "\", which separates directories elsewhere) becomes
// "_".
std::string stored_extension(std::span<const uint8_t> head);

struct RawLayout {
  uint16_t tracks = 1;       // 1 to kMaxRawTracks
  bool sixteen_bit = false;  // 16-bit little-endian signed samples, else 8-bit unsigned
};

// Compresses job.input (its remaining() bytes are the whole raw file).
// `extension` is the original extension (at most 3 characters kept).
ErrorCode compress_raw_file(FileJob& job, const RawLayout& layout, std::string_view extension);

// Restores a compressed raw file: the input size that the header states, from
// the records that follow it. Bytes after those records (a second compressed
// file appended, or records of a header that states too small a size) are
// not read: the input is left at their start and job.unrestored_bytes counts
// them; the result is still kOk. Codes: kHeaderTooShort (under 38 bytes),
// kObsoleteContainer (container major version 0), kNewerVersion (format
// version above 7), pipeline codes.
ErrorCode restore_raw_file(FileJob& job);

}  // namespace tarnel

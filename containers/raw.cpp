#include "containers/raw.hpp"

#include <algorithm>
#include <cstring>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"

namespace tarnel {

namespace {

// Offsets and sizes of the compressed raw header.
inline constexpr size_t kMinorVersionAt = 26;
inline constexpr size_t kMajorVersionAt = 27;
inline constexpr size_t kFormatVersionAt = 28;
inline constexpr size_t kInputSizeAt = 34;
inline constexpr size_t kTracksAt = 38;
inline constexpr size_t kBitsAt = 39;
inline constexpr size_t kOldHeaderSize = 38;  // container versions 1.0 to 1.3
inline constexpr size_t kHeaderSize = 40;

bool has_old_header(uint8_t major, uint8_t minor) {
  return major == 1 && minor < 4;
}

// Stands in a restored name for a stored extension byte unfit for a name.
constexpr char kReplacedExtensionByte = '_';

bool is_unfit_for_name(char c) {
  const auto byte = static_cast<uint8_t>(c);
  return byte < 0x20 || byte == 0x7F || c == '/' || c == '\\';
}

}  // namespace

std::string extension_to_store(std::string_view name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};  // ".name" has no extension
  return std::string(name.substr(dot + 1, kMaxExtension));
}

std::string stored_extension(std::span<const uint8_t> head) {
  const size_t length = std::min<size_t>(head[kExtensionLengthAt], kMaxExtension);
  std::string extension(reinterpret_cast<const char*>(head.data() + kExtensionAt), length);
  std::replace_if(extension.begin(), extension.end(), is_unfit_for_name, kReplacedExtensionByte);
  return extension;
}

ErrorCode compress_raw_file(FileJob& job, const RawLayout& layout, std::string_view extension) {
  const uint64_t input_size = job.input.remaining();
  // The input size field has 32 bits: a larger file cannot be described.
  if (input_size > UINT32_MAX) return kSampleDataTooLong;
  const uint16_t bits = layout.sixteen_bit ? 16 : 8;
  const uint16_t format_version = written_format_version(layout.sixteen_bit ? 2 : 1);

  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kCompressedRawId, kCompressedRawIdSize);
  header[kMinorVersionAt] = kContainerVersionMinor;
  header[kMajorVersionAt] = kContainerVersionMajor;
  store_le16(header + kFormatVersionAt, format_version);
  const size_t extension_length = std::min(extension.size(), kMaxExtension);
  header[kExtensionLengthAt] = uint8_t(extension_length);
  std::memcpy(header + kExtensionAt, extension.data(), extension_length);
  store_le32(header + kInputSizeAt, uint32_t(input_size));
  header[kTracksAt] = uint8_t(layout.tracks);
  header[kBitsAt] = uint8_t(bits);
  if (ErrorCode e = job.output.write(header, kHeaderSize)) return e;

  job.observer.describe(bits, layout.tracks, 0);
  const StreamFormat format{uint32_t(input_size), layout.tracks, uint8_t(bits / 8), format_version};
  uint32_t records_bytes = 0;
  if (ErrorCode e =
          encode_stream(job.input, job.output, format, job.encoder, &job.observer, records_bytes)) {
    return e;
  }
  job.observer.finish();
  return kOk;
}

ErrorCode restore_raw_file(FileJob& job) {
  uint8_t header[kHeaderSize] = {};
  size_t got = 0;
  if (ErrorCode e = job.input.read(header, kOldHeaderSize, got)) return e;
  if (got < kOldHeaderSize) return kHeaderTooShort;
  const uint8_t major = header[kMajorVersionAt];
  const uint8_t minor = header[kMinorVersionAt];
  if (major == 0) return kObsoleteContainer;
  const uint16_t format_version = load_le16(header + kFormatVersionAt);
  if (format_version > kNewestFormatVersion) return kNewerVersion;

  uint16_t tracks = 1;
  uint16_t bits = 8;
  if (!has_old_header(major, minor)) {
    if (ErrorCode e =
            read_exact(job.input, header + kOldHeaderSize, kHeaderSize - kOldHeaderSize)) {
      return e;
    }
    tracks = header[kTracksAt];
    bits = header[kBitsAt];
  }

  job.observer.describe(bits, tracks, 0);
  // Any width other than 8 bits is restored as 16-bit samples.
  const StreamFormat format{load_le32(header + kInputSizeAt), tracks, uint8_t(bits == 8 ? 1 : 2),
                            format_version};
  if (ErrorCode e = decode_stream(job.input, job.output, format, &job.observer)) return e;
  job.observer.finish();
  return kOk;
}

}  // namespace tarnel

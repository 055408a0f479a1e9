#include "containers/raw.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"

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

// Best compression tries a raw file of several tracks also as one track of
// interleaved samples (the restored bytes are the same; the header then
// says 1 track), on the file's first kTrialBytes at most: exactly the
// whole file when it is no longer.
inline constexpr size_t kTrialBytes = 1 << 20;

// Counts what is written and keeps nothing.
class CountingSink final : public ByteSink {
 public:
  ErrorCode write(const uint8_t*, size_t size) override {
    position_ += size;
    return kOk;
  }
  uint64_t position() const override { return position_; }
  ErrorCode patch(uint64_t, const uint8_t*, size_t) override { return kOk; }

 private:
  uint64_t position_ = 0;
};

// Hands out the bytes already read from a source, then the rest of it.
class ReplaySource final : public ByteSource {
 public:
  ReplaySource(std::span<const uint8_t> head, ByteSource& rest) : head_(head), rest_(rest) {}
  ErrorCode read(uint8_t* dst, size_t size, size_t& got) override {
    got = std::min(size, head_.size());
    if (got > 0) std::memcpy(dst, head_.data(), got);
    head_ = head_.subspan(got);
    if (got == size) return kOk;
    size_t more = 0;
    const ErrorCode e = rest_.read(dst + got, size - got, more);
    got += more;
    return e;
  }
  uint64_t remaining() const override { return head_.size() + rest_.remaining(); }

 private:
  std::span<const uint8_t> head_;
  ByteSource& rest_;
};

// The track count the records are coded with: the file's own, or 1 when
// the trial codes its interleaved samples as one track shorter.
ErrorCode choose_coded_tracks(std::span<const uint8_t> head, const StreamFormat& format,
                              const EncoderSettings& settings, uint16_t& tracks) {
  tracks = format.tracks;
  StreamFormat trial = format;
  trial.byte_count = uint32_t(head.size());
  uint32_t as_tracks = 0, as_one = 0;
  MemorySource a(head);
  CountingSink sink_a;
  if (ErrorCode e = encode_stream(a, sink_a, trial, settings, nullptr, as_tracks)) return e;
  trial.tracks = 1;
  MemorySource b(head);
  CountingSink sink_b;
  if (ErrorCode e = encode_stream(b, sink_b, trial, settings, nullptr, as_one)) return e;
  if (as_one < as_tracks) tracks = 1;
  return kOk;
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
  StreamFormat format{uint32_t(input_size), layout.tracks, uint8_t(bits / 8), format_version};

  std::vector<uint8_t> head;
  if (job.encoder.best && layout.tracks > 1 && input_size > 0) {
    head.resize(size_t(std::min<uint64_t>(input_size, kTrialBytes)));
    if (ErrorCode e = read_exact(job.input, head.data(), head.size())) return e;
    if (ErrorCode e = choose_coded_tracks(head, format, job.encoder, format.tracks)) return e;
  }

  uint8_t header[kHeaderSize] = {};
  std::memcpy(header, kCompressedRawId, kCompressedRawIdSize);
  header[kMinorVersionAt] = kContainerVersionMinor;
  header[kMajorVersionAt] = kContainerVersionMajor;
  store_le16(header + kFormatVersionAt, format_version);
  const size_t extension_length = std::min(extension.size(), kMaxExtension);
  header[kExtensionLengthAt] = uint8_t(extension_length);
  std::memcpy(header + kExtensionAt, extension.data(), extension_length);
  store_le32(header + kInputSizeAt, uint32_t(input_size));
  header[kTracksAt] = uint8_t(format.tracks);
  header[kBitsAt] = uint8_t(bits);
  if (ErrorCode e = job.output.write(header, kHeaderSize)) return e;

  job.observer.describe(bits, layout.tracks, 0);
  ReplaySource input(head, job.input);
  uint32_t records_bytes = 0;
  if (ErrorCode e =
          encode_stream(input, job.output, format, job.encoder, &job.observer, records_bytes)) {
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
  if (ErrorCode e = restore_stream(job, job.input, job.output, format)) return e;
  // The header describes the records that restore its input size and
  // nothing after them; what follows is left unread and counted.
  job.unrestored_bytes = job.input.remaining();
  job.observer.finish();
  return kOk;
}

}  // namespace tarnel

#include "containers/file_kinds.hpp"

#include <array>
#include <cstring>

#include "codec/endian.hpp"
#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"

namespace tarnel {
namespace {

constexpr size_t kFormatTagSize = 2;

bool holds_at(std::span<const uint8_t> head, size_t offset, const char* id, size_t size) {
  return offset + size <= head.size() && std::memcmp(head.data() + offset, id, size) == 0;
}

bool is_riff_with_form(std::span<const uint8_t> head, const char* form) {
  return holds_at(head, 0, "RIFF", kChunkIdSize) &&
         holds_at(head, kFormTypeOffset, form, kChunkIdSize);
}

// The bytes that classify_head() compares, read from the start of a file.
class HeadBytes {
 public:
  bool read(PositionedSource& file) { return file.read_at(0, bytes_, sizeof bytes_, got_) == kOk; }
  std::span<const uint8_t> bytes() const { return {bytes_, got_}; }

 private:
  uint8_t bytes_[kRestorerHeadSize] = {};
  size_t got_ = 0;
};

// A window of a file through which chunk headers are read, so that a file of
// many small chunks takes one read per window rather than per chunk.
class ChunkWindow {
 public:
  explicit ChunkWindow(PositionedSource& file) : file_(file) {}

  // The `size` bytes at `offset` (at most the window's size), or nullptr
  // when the file holds fewer there or the read fails.
  const uint8_t* bytes_at(uint64_t offset, size_t size) {
    if (offset < start_ || offset - start_ > fill_ || fill_ - (offset - start_) < size) {
      start_ = offset;
      fill_ = 0;
      if (file_.read_at(offset, window_.data(), window_.size(), fill_) != kOk) fill_ = 0;
      if (fill_ < size) return nullptr;
    }
    return window_.data() + (offset - start_);
  }

 private:
  PositionedSource& file_;
  std::array<uint8_t, 4096> window_{};
  uint64_t start_ = 0;
  size_t fill_ = 0;
};

}  // namespace

ErrorCode compress_file_of_kind(InputKind kind, FileJob& job, const RawLayout& raw,
                                std::string_view extension) {
  switch (kind) {
    case InputKind::kVoc:
      return compress_voc_file(job);
    case InputKind::kWave:
      return compress_wave_file(job);
    case InputKind::kRaw:
      break;
  }
  return compress_raw_file(job, raw, extension);
}

ErrorCode restore_file_of_kind(InputKind kind, FileJob& job) {
  switch (kind) {
    case InputKind::kVoc:
      return restore_voc_file(job);
    case InputKind::kWave:
      return restore_wave_file(job);
    case InputKind::kRaw:
      break;
  }
  return restore_raw_file(job);
}

HeadKind classify_head(std::span<const uint8_t> head) {
  if (holds_at(head, 0, kCompressedRawId, kCompressedRawIdSize)) return HeadKind::kCompressedRaw;
  if (holds_at(head, 0, kCompressedVocId, kVocIdSize)) return HeadKind::kCompressedVoc;
  if (holds_at(head, 0, kVocId, kVocIdSize)) return HeadKind::kVoc;
  if (is_riff_with_form(head, "WAVE")) return HeadKind::kWave;
  if (is_riff_with_form(head, "CWAV")) return HeadKind::kEarlierWave;
  return HeadKind::kUnrecognised;
}

std::optional<InputKind> compressor_input_kind(std::span<const uint8_t> head) {
  if (head.size() < kCompressorHeadSize) return InputKind::kRaw;
  switch (classify_head(head)) {
    case HeadKind::kCompressedRaw:
    case HeadKind::kCompressedVoc:
      return std::nullopt;
    case HeadKind::kVoc:
      return InputKind::kVoc;
    case HeadKind::kWave:
      return InputKind::kWave;
    case HeadKind::kEarlierWave:
    case HeadKind::kUnrecognised:
      break;
  }
  return InputKind::kRaw;
}

std::optional<InputKind> restorer_input_kind(std::span<const uint8_t> head) {
  const HeadKind kind = classify_head(head);
  if (head.size() < kRestorerHeadSize && kind != HeadKind::kCompressedVoc) return std::nullopt;
  switch (kind) {
    case HeadKind::kCompressedRaw:
      return InputKind::kRaw;
    case HeadKind::kCompressedVoc:
      return InputKind::kVoc;
    case HeadKind::kWave:
    case HeadKind::kEarlierWave:
      return InputKind::kWave;
    case HeadKind::kVoc:
    case HeadKind::kUnrecognised:
      break;
  }
  return std::nullopt;
}

std::optional<uint16_t> wave_format_tag(PositionedSource& file) {
  ChunkWindow window(file);
  const uint64_t end = file.size();
  constexpr size_t kWanted = kChunkHeaderSize + kFormatTagSize;
  uint64_t at = kRiffHeaderSize;
  while (at <= end && end - at >= kWanted) {
    const uint8_t* chunk = window.bytes_at(at, kWanted);
    if (chunk == nullptr) return std::nullopt;
    if (std::memcmp(chunk, "fmt ", kChunkIdSize) == 0) return load_le16(chunk + kChunkHeaderSize);
    const uint64_t size = load_le32(chunk + kChunkIdSize);
    const uint64_t length = kChunkHeaderSize + size + (size & 1);
    // A chunk that reaches the end of the file leaves no room for "fmt ".
    if (length >= end - at) return std::nullopt;
    at += length;
  }
  return std::nullopt;
}

bool holds_uncompressed_sound(PositionedSource& file) {
  HeadBytes head;
  if (!head.read(file)) return false;
  switch (classify_head(head.bytes())) {
    case HeadKind::kVoc:
      return true;
    case HeadKind::kWave:
      return wave_format_tag(file) != kCompressedWaveFormatTag;
    default:
      return false;
  }
}

bool holds_compressed_sound(PositionedSource& file) {
  HeadBytes head;
  if (!head.read(file)) return false;
  switch (classify_head(head.bytes())) {
    case HeadKind::kCompressedRaw:
    case HeadKind::kCompressedVoc:
    case HeadKind::kEarlierWave:
      return true;
    case HeadKind::kWave:
      return wave_format_tag(file) == kCompressedWaveFormatTag;
    default:
      return false;
  }
}

}  // namespace tarnel

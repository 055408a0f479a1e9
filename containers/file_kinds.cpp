#include "containers/file_kinds.hpp"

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

std::optional<uint16_t> wave_format_tag(std::span<const uint8_t> head) {
  size_t at = kRiffHeaderSize;
  while (at + kChunkHeaderSize + kFormatTagSize <= head.size()) {
    const uint8_t* chunk = head.data() + at;
    if (std::memcmp(chunk, "fmt ", kChunkIdSize) == 0) return load_le16(chunk + kChunkHeaderSize);
    const uint64_t size = load_le32(chunk + kChunkIdSize);
    at += kChunkHeaderSize + size + (size & 1);
  }
  return std::nullopt;
}

bool holds_uncompressed_sound(std::span<const uint8_t> head) {
  switch (classify_head(head)) {
    case HeadKind::kVoc:
      return true;
    case HeadKind::kWave:
      return wave_format_tag(head) != kCompressedWaveFormatTag;
    default:
      return false;
  }
}

bool holds_compressed_sound(std::span<const uint8_t> head) {
  switch (classify_head(head)) {
    case HeadKind::kCompressedRaw:
    case HeadKind::kCompressedVoc:
    case HeadKind::kEarlierWave:
      return true;
    case HeadKind::kWave:
      return wave_format_tag(head) == kCompressedWaveFormatTag;
    default:
      return false;
  }
}

}  // namespace tarnel

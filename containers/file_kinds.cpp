#include "containers/file_kinds.hpp"

#include <cstring>

#include "codec/endian.hpp"
#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"

namespace tarnel {
namespace {

bool holds_at(std::span<const uint8_t> head, size_t offset, const char* id, size_t size) {
  return offset + size <= head.size() && std::memcmp(head.data() + offset, id, size) == 0;
}

bool is_riff_with_form(std::span<const uint8_t> head, const char* form) {
  return holds_at(head, 0, kRiffId, kChunkIdSize) &&
         holds_at(head, kFormTypeOffset, form, kChunkIdSize);
}

// Heads of files of the sound kinds these programs do not take: an id at
// offset 0 and, where given, a form type at offset 8.
struct ForeignKind {
  const char* id;
  const char* form;
  std::string_view name;
};
constexpr ForeignKind kForeignKinds[] = {
    {"FORM", "AIFF", "AIFF"},     {"FORM", "AIFC", "AIFF-C"},
    {"FORM", "8SVX", "IFF 8SVX"}, {"RF64", "WAVE", "RF64"},
    {"BW64", "WAVE", "BW64"},     {"RIFX", "WAVE", "RIFX (big-endian WAVE)"},
    {"fLaC", nullptr, "FLAC"},    {".snd", nullptr, "Sun/NeXT AU"},
    {"wvpk", nullptr, "WavPack"},
};

// Ogg pages begin "OggS" and the stream structure version 0.
bool holds_ogg_page(std::span<const uint8_t> head) {
  return holds_at(head, 0, "OggS", kChunkIdSize) && head.size() > 4 && head[4] == 0;
}

// Core Audio Format: "caff", file version 1 (big-endian), flags 0.
bool holds_caf_header(std::span<const uint8_t> head) {
  return holds_at(head, 0, "caff\0\1\0\0", 8);
}

// Sony Wave64: the GUID of its "riff" chunk at 0, a 64-bit size, the GUID of
// the form type "wave" at 24.
constexpr uint8_t kWave64RiffGuid[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                         0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr uint8_t kWave64WaveGuid[16] = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                                         0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
constexpr size_t kWave64FormAt = 24;

// An ID3v2 tag: "ID3", major version 2 to 4, a revision below 0xFF, flags,
// and a size of four 7-bit bytes.
bool holds_id3_tag(std::span<const uint8_t> head) {
  if (!holds_at(head, 0, "ID3", 3) || head.size() < 10) return false;
  if (head[3] < 2 || head[3] > 4 || head[4] == 0xFF) return false;
  return (head[6] | head[7] | head[8] | head[9]) < 0x80;
}

// An MPEG audio frame header: 11 set sync bits, a version other than the
// reserved one, layer I, II or III, a bit rate index of 1 to 14, a sample rate
// index of 0 to 2 and an emphasis other than the reserved one.
std::optional<std::string_view> mpeg_audio_name(std::span<const uint8_t> head) {
  if (head.size() < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return std::nullopt;
  const unsigned version = (head[1] >> 3) & 3u;
  const unsigned layer = (head[1] >> 1) & 3u;  // 1: III, 2: II, 3: I
  const unsigned bit_rate = head[2] >> 4;
  const unsigned sample_rate = (head[2] >> 2) & 3u;
  const unsigned emphasis = head[3] & 3u;
  if (version == 1 || layer == 0 || bit_rate == 0 || bit_rate == 15 || sample_rate == 3 ||
      emphasis == 2) {
    return std::nullopt;
  }
  return layer == 1 ? "MP3" : "MPEG audio";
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
  if (is_riff_with_form(head, kWaveFormId)) return HeadKind::kWave;
  if (is_riff_with_form(head, kEarlierWaveFormId)) return HeadKind::kEarlierWave;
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

std::optional<std::string_view> foreign_sound_container(std::span<const uint8_t> head) {
  for (const ForeignKind& kind : kForeignKinds) {
    if (holds_at(head, 0, kind.id, kChunkIdSize) &&
        (kind.form == nullptr || holds_at(head, kFormTypeOffset, kind.form, kChunkIdSize))) {
      return kind.name;
    }
  }
  if (holds_at(head, 0, reinterpret_cast<const char*>(kWave64RiffGuid), sizeof kWave64RiffGuid) &&
      holds_at(head, kWave64FormAt, reinterpret_cast<const char*>(kWave64WaveGuid),
               sizeof kWave64WaveGuid)) {
    return "Sony Wave64";
  }
  if (holds_ogg_page(head)) return "Ogg";
  if (holds_caf_header(head)) return "Core Audio Format";
  if (holds_id3_tag(head)) return "MP3";
  return mpeg_audio_name(head);
}

}  // namespace tarnel

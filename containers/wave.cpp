// RIFF WAVE files and compressed WAVE files.
//
// RIFF layout (little-endian):
//   "RIFF" u32 size, form type "WAVE"        12 bytes
//   chunks: 4-character id, u32 body size, body, one pad byte after an odd body
//
// The compressor keeps every chunk as it is except three:
//   "fmt "  body 0   u16  format tag 33 (was 1)
//                2   14 bytes channels .. bits per sample, unchanged
//                16  u16  size of the extension: 2
//                18  u16  format version: 5 (8-bit) or 7 (16-bit samples)
//                20  ...  the input's extra fmt bytes
//   "fact"  u32 sample frames; a new chunk directly after "fmt " (an input
//           "fact" chunk, of any size, stays behind it as an ordinary chunk)
//   "data"  u32 data length (bit 31: the odd input chunk ended the file without
//           its pad byte), then frame records; in a "LIST" of type "wavl" too,
//           beside "slnt" chunks (u32 silent sample frames), which stay as they
//           are.
// The extensible form (format tag 0xFFFE) is compressed when its sub-format is
// PCM. Its "fmt " body then continues at 16 with the extension that the input
// had, and the compressed body keeps it after the format version:
//   "fmt "  body 0   u16  format tag 33 (was 0xFFFE)
//                2   14 bytes channels .. bits per sample, unchanged
//                16  u16  size of the extension: 26 (format version and the
//                         24 bytes of the input's extension that follow)
//                18  u16  format version
//                20  u16  the input's extension size, at least 22
//                22  u16  valid bits per sample  } unchanged, whatever they
//                24  u32  channel mask           } hold
//                28  16 bytes  sub-format: the PCM GUID
//                         00000001-0000-0010-8000-00aa00389b71
//                44  ...  the input's further fmt bytes
//   "fact"  a new one as for every input; the input's own "fact" chunk
//           (extensible files mostly have one) follows it
// The restorer gives back format tag 0xFFFE exactly when the extension size is
// 26 and the body carries such an extension (extension size 26 without one is
// a damaged "fmt " chunk); with extension size 2 (what the compressor writes
// for a tag-1 input) it gives back tag 1 whatever follows the format version.
// Tag 1 with an extensible PCM extension
// (at least 40 bytes, extension size 22 or more, the PCM GUID at 24) is
// refused, so that a tag-1 file never looks like an extensible one; an
// extensible file of another sub-format (floating point, A-law, ...) is
// refused too.
//
// Only the first "data" chunk or wave list is compressed; everything after it,
// up to the end of the file, is copied unchanged.
//
// Earlier layout (restored only): form type "CWAV", a 16-byte "fmt " body whose
// block align holds the format version and whose average bytes per second
// holds the data length of every "data" chunk; data chunks are frame records
// without a length field; no "fact" chunk is required.
//
// Every size read from the input is distrusted: bodies are copied, skipped or
// read only after checking them against what remains of the input, and copies
// go through one fixed buffer.

#include "containers/wave.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"

namespace tarnel {
namespace {

constexpr size_t kPcmFmtSize = 16;         // the PCM fields of a "fmt " body
constexpr size_t kCompressedFmtSize = 20;  // plus extension size and format version
constexpr size_t kFmtGrowth = kCompressedFmtSize - kPcmFmtSize;
constexpr size_t kFactChunkSize = kChunkHeaderSize + 4;
constexpr uint32_t kFactBodySize = 4;
constexpr uint32_t kSilenceBodySize = 4;
constexpr size_t kListTypeSize = 4;
constexpr size_t kDataLengthFieldSize = 4;
constexpr uint32_t kAtEndFlag = 0x80000000u;
constexpr size_t kCopyPieceSize = 8192;

constexpr uint16_t kFormatTagPcm = 1;
constexpr uint16_t kFormatTagExtensible = 0xFFFE;
constexpr uint16_t kExtensionSize = 2;

// The extensible extension after the 16 PCM bytes of a "fmt " body: its size
// field (at least 22), valid bits, channel mask and sub-format GUID.
constexpr size_t kExtensibleSize = 24;
constexpr uint16_t kExtensibleMinimumSize = 22;
constexpr size_t kSubFormatOffset = 8;  // within the extension
constexpr size_t kExtensibleFmtSize = kPcmFmtSize + kExtensibleSize;
constexpr uint16_t kCompressedExtensibleExtensionSize = uint16_t(kExtensionSize + kExtensibleSize);
constexpr uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

using FourCc = std::array<char, 4>;

constexpr FourCc four_cc(const char (&text)[5]) {
  return {text[0], text[1], text[2], text[3]};
}

constexpr FourCc kFmtId = four_cc(kFormatChunkId);
constexpr FourCc kFactId = four_cc("fact");
constexpr FourCc kDataId = four_cc("data");
constexpr FourCc kListId = four_cc("LIST");
constexpr FourCc kSilenceId = four_cc("slnt");
constexpr FourCc kWaveListType = four_cc("wavl");
constexpr FourCc kWaveFormType = four_cc(kWaveFormId);
constexpr FourCc kEarlierFormType = four_cc(kEarlierWaveFormId);

// Format tags and the algorithm names that the refusals show.
struct FormatTagName {
  uint16_t tag;
  const char* name;
};
constexpr FormatTagName kFormatTagNames[] = {
    {2, "Microsoft ADPCM"},
    {3, "IEEE floating point"},
    {5, "IBM CVSD"},
    {6, "CCITT standard A-law"},
    {7, "CCITT standard Mu-law"},
    {16, "OKI ADPCM"},
    {17, "(Microsoft/Intel) DVI ADPCM"},
    {21, "Digispeech's proprietary algorithm"},
    {22, "Digispeech's proprietary algorithm"},
    {0x22, "DSP Group TrueSpeech"},
    {0x31, "GSM 6.10"},
    {0x40, "G.721 ADPCM"},
    {0x50, "MPEG"},
    {0x55, "MPEG layer 3"},
    {0x92, "Dolby AC-3 (S/PDIF)"},
    {0xFF, "AAC"},
    {0x160, "Windows Media Audio"},
    {0x161, "Windows Media Audio"},
    {0x162, "Windows Media Audio Professional"},
    {0x163, "Windows Media Audio Lossless"},
    {0x1610, "AAC"},
    {0x2000, "Dolby AC-3"},
    {0x2001, "DTS"},
    {0xF1AC, "FLAC"},
    {kCompressedWaveFormatTag, "Tarnel"},
};
constexpr const char* kUnknownAlgorithm = "an unknown algorithm";

std::optional<std::string> known_algorithm_name(uint16_t tag) {
  for (const FormatTagName& row : kFormatTagNames) {
    if (row.tag == tag) return row.name;
  }
  return std::nullopt;
}

std::string algorithm_name(uint16_t tag) {
  return known_algorithm_name(tag).value_or(kUnknownAlgorithm);
}

constexpr uint64_t round_up_even(uint64_t size) {
  return size + (size & 1);
}

// ---------------------------------------------------------------------------
// Chunks

struct ChunkHeader {
  uint8_t bytes[kChunkHeaderSize];

  bool is(const FourCc& id) const { return std::memcmp(bytes, id.data(), id.size()) == 0; }
  std::string id() const { return std::string(reinterpret_cast<const char*>(bytes), 4); }
  uint32_t size() const { return load_le32(bytes + 4); }
  void set_size(uint32_t size) { store_le32(bytes + 4, size); }
};

ChunkHeader make_chunk_header(const FourCc& id, uint32_t size) {
  ChunkHeader header;
  std::memcpy(header.bytes, id.data(), id.size());
  header.set_size(size);
  return header;
}

ErrorCode read_chunk_header(ByteSource& in, ChunkHeader& header) {
  return read_exact(in, header.bytes, kChunkHeaderSize);
}

ErrorCode write_chunk_header(ByteSink& out, const ChunkHeader& header) {
  return out.write(header.bytes, kChunkHeaderSize);
}

ErrorCode write_le32(ByteSink& out, uint32_t value) {
  uint8_t bytes[4];
  store_le32(bytes, value);
  return out.write(bytes, sizeof bytes);
}

ErrorCode patch_le32(ByteSink& out, uint64_t offset, uint32_t value) {
  uint8_t bytes[4];
  store_le32(bytes, value);
  return out.patch(offset, bytes, sizeof bytes);
}

ErrorCode write_zero_byte(ByteSink& out) {
  const uint8_t zero = 0;
  return out.write(&zero, 1);
}

// Reads `size` bytes that must be there; fails before reading when the input
// holds fewer.
ErrorCode read_present(ByteSource& in, uint8_t* dst, size_t size) {
  if (in.remaining() < size) return kReadPastEnd;
  return read_exact(in, dst, size);
}

// Skips `size` bytes that must be there.
ErrorCode skip_bytes(ByteSource& in, uint64_t size) {
  if (in.remaining() < size) return kReadPastEnd;
  std::array<uint8_t, kCopyPieceSize> buffer;
  while (size > 0) {
    const size_t piece = size_t(std::min<uint64_t>(size, buffer.size()));
    if (ErrorCode e = read_exact(in, buffer.data(), piece)) return e;
    size -= piece;
  }
  return kOk;
}

// The body of `size` bytes and its pad byte.
ErrorCode copy_chunk_body(ByteSource& in, ByteSink& out, uint64_t size) {
  return copy_bytes(in, out, round_up_even(size), Shortfall::kRefuse);
}

ErrorCode copy_chunk(ByteSource& in, ByteSink& out, const ChunkHeader& header) {
  if (in.remaining() < round_up_even(header.size())) return kReadPastEnd;
  if (ErrorCode e = write_chunk_header(out, header)) return e;
  return copy_chunk_body(in, out, header.size());
}

// Reads the RIFF header and writes it back; its size is patched at the end.
// When restoring, the earlier form type "CWAV" becomes "WAVE" and `earlier`
// tells so. The form type is not checked otherwise: the front end matched it.
ErrorCode take_riff_header(ByteSource& in, ByteSink& out, bool restoring, uint32_t& riff_size,
                           bool& earlier) {
  uint8_t header[kRiffHeaderSize];
  if (ErrorCode e = read_exact(in, header, sizeof header)) return e;
  riff_size = load_le32(header + kRiffSizeOffset);
  earlier = restoring && std::memcmp(header + kFormTypeOffset, kEarlierFormType.data(), 4) == 0;
  if (earlier) std::memcpy(header + kFormTypeOffset, kWaveFormType.data(), 4);
  return out.write(header, sizeof header);
}

// Copies every chunk before the first "fmt " chunk and leaves its header in
// `header`.
ErrorCode copy_chunks_before_fmt(ByteSource& in, ByteSink& out, ChunkHeader& header) {
  for (;;) {
    if (ErrorCode e = read_chunk_header(in, header)) return e;
    if (header.is(kFmtId)) return kOk;
    if (ErrorCode e = copy_chunk(in, out, header)) return e;
  }
}

// A "LIST" chunk is a wave list when its list type is "wavl". Any other list
// (most often "INFO") is copied whole. A wave list gets its header and list
// type written; `size_offset` is where its size field lies in the output.
ErrorCode enter_list(ByteSource& in, ByteSink& out, const ChunkHeader& header, bool& wave_list,
                     uint64_t& size_offset) {
  wave_list = false;
  if (header.size() < kListTypeSize) return copy_chunk(in, out, header);
  uint8_t type[kListTypeSize];
  if (ErrorCode e = read_present(in, type, sizeof type)) return e;
  const uint64_t rest = round_up_even(header.size()) - kListTypeSize;
  if (std::memcmp(type, kWaveListType.data(), kListTypeSize) == 0) {
    // A wave list must fit in the file; its last data chunk may lack its pad.
    if (in.remaining() < header.size() - kListTypeSize) return kReadPastEnd;
    wave_list = true;
  } else if (in.remaining() < rest) {
    return kReadPastEnd;
  }
  size_offset = out.position() + 4;
  if (ErrorCode e = write_chunk_header(out, header)) return e;
  if (ErrorCode e = out.write(type, sizeof type)) return e;
  return wave_list ? kOk : copy_bytes(in, out, rest, Shortfall::kRefuse);
}

// Copies chunks, `header` first, until the first "data" chunk or wave list,
// whose header is then in `header`; for a wave list `size_offset` is where
// its size field was written.
ErrorCode copy_to_sample_chunk(ByteSource& in, ByteSink& out, ChunkHeader& header, bool& wave_list,
                               uint64_t& size_offset) {
  for (;;) {
    if (header.is(kDataId)) {
      wave_list = false;
      return kOk;
    }
    if (header.is(kListId)) {
      if (ErrorCode e = enter_list(in, out, header, wave_list, size_offset)) return e;
      if (wave_list) return kOk;
    } else if (ErrorCode e = copy_chunk(in, out, header)) {
      return e;
    }
    if (ErrorCode e = read_chunk_header(in, header)) return e;
  }
}

// ---------------------------------------------------------------------------
// "fmt "

struct FmtFields {
  uint16_t format_tag = 0;
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
  uint32_t bytes_per_second = 0;
  uint16_t block_align = 0;
  uint16_t bits_per_sample = 0;
};

FmtFields load_fmt(const uint8_t* body) {
  return {load_le16(body),     load_le16(body + 2),  load_le32(body + 4),
          load_le32(body + 8), load_le16(body + 12), load_le16(body + 14)};
}

// Reads the PCM fields that begin every "fmt " body, of either form, into
// `body` and `fmt`.
ErrorCode read_pcm_fields(ByteSource& in, const ChunkHeader& header, uint8_t* body,
                          FmtFields& fmt) {
  if (header.size() < kPcmFmtSize) return kCorruptFmt;
  if (ErrorCode e = read_exact(in, body, kPcmFmtSize)) return e;
  fmt = load_fmt(body);
  return kOk;
}

void store_fmt(uint8_t* body, const FmtFields& fmt) {
  store_le16(body, fmt.format_tag);
  store_le16(body + 2, fmt.channels);
  store_le32(body + 4, fmt.sample_rate);
  store_le32(body + 8, fmt.bytes_per_second);
  store_le16(body + 12, fmt.block_align);
  store_le16(body + 14, fmt.bits_per_sample);
}

// The 24 extension bytes describe an extensible format: an extension size of
// at least 22 (else the GUID is not part of it).
bool is_extensible_extension(const uint8_t* extension) {
  return load_le16(extension) >= kExtensibleMinimumSize;
}

bool has_pcm_sub_format(const uint8_t* extension) {
  return std::memcmp(extension + kSubFormatOffset, kPcmSubFormat, sizeof kPcmSubFormat) == 0;
}

// The name of an extensible format's sub-format when it is one of the
// GUIDs built on a format tag (the tag in its first two bytes, the rest as
// in the PCM GUID) and the tag has a name. Tag 33 names no sub-format: these
// programs never write one.
std::optional<std::string> sub_format_algorithm_name(const uint8_t* extension) {
  const uint8_t* guid = extension + kSubFormatOffset;
  constexpr size_t kTagSize = 2;
  if (std::memcmp(guid + kTagSize, kPcmSubFormat + kTagSize, sizeof kPcmSubFormat - kTagSize) != 0)
    return std::nullopt;
  const uint16_t tag = load_le16(guid);
  if (tag == kCompressedWaveFormatTag) return std::nullopt;
  return known_algorithm_name(tag);
}

bool has_sample_width(const FmtFields& fmt) {
  return fmt.bits_per_sample == 8 || fmt.bits_per_sample == 16;
}

uint8_t sample_width(const FmtFields& fmt) {
  return fmt.bits_per_sample == 8 ? 1 : 2;
}

// Turns data sizes into sample-frame counts for the "fact" chunk. The average
// bytes per second over the rate, truncated to 16 bits, as long as that gives
// at least 1; else block align; else what channels and bits per sample say
// (in 32 bits: 32768 tracks of 2 bytes must not wrap to 0). Requires at least
// one channel and 8 or 16 bits, so the result is never 0.
uint32_t bytes_per_sample_frame(const FmtFields& fmt) {
  if (fmt.sample_rate != 0) {
    const auto quotient = uint16_t(fmt.bytes_per_second / fmt.sample_rate);
    if (quotient >= 1) return quotient;
  }
  if (fmt.block_align >= 1) return fmt.block_align;
  return uint32_t(fmt.channels) * ((fmt.bits_per_sample + 7u) / 8u);
}

}  // namespace

// ===========================================================================
// Compress WAVE file

namespace {

struct WaveCompression {
  FileJob& job;
  uint32_t riff_size = 0;
  FmtFields fmt{};
  uint16_t format_version = 0;
  uint32_t frame_bytes = 1;   // bytes per sample frame, at least 1
  bool fact_pending = false;  // the "fact" body is filled in later
  uint64_t fact_offset = 0;   // where that body lies in the output
};

// Checks the format tag and, for tags 1 and 0xFFFE, the extension that
// `extension` holds when the body has room for one (`extension_size` is 0 or
// 24). Extensible files must have the PCM sub-format; plain PCM files must not
// look extensible. `written_extension_size` gets the compressed body's
// extension size field.
ErrorCode check_format_tag(WaveCompression& wave, const uint8_t* extension, size_t extension_size,
                           uint16_t& written_extension_size) {
  written_extension_size = kExtensionSize;
  const bool extensible = extension_size == kExtensibleSize && is_extensible_extension(extension);
  if (wave.fmt.format_tag == kFormatTagPcm) {
    if (extensible && has_pcm_sub_format(extension)) return kWavePcmWithExtensibleExtension;
    return kOk;
  }
  if (wave.fmt.format_tag != kFormatTagExtensible) {
    wave.job.detail = algorithm_name(wave.fmt.format_tag);
    return kWaveAlreadyCompressed;
  }
  if (!extensible) return kCorruptFmt;
  if (!has_pcm_sub_format(extension)) {
    const std::optional<std::string> name = sub_format_algorithm_name(extension);
    if (!name) return kWaveExtensibleNotPcm;
    wave.job.detail = *name;
    return kWaveAlreadyCompressed;
  }
  written_extension_size = kCompressedExtensibleExtensionSize;
  return kOk;
}

// Reads the PCM fields, refuses what cannot be compressed and writes the
// compressed "fmt " chunk.
ErrorCode compress_fmt_chunk(WaveCompression& wave, const ChunkHeader& header) {
  ByteSource& in = wave.job.input;
  ByteSink& out = wave.job.output;
  uint8_t body[kCompressedFmtSize] = {};
  if (ErrorCode e = read_pcm_fields(in, header, body, wave.fmt)) return e;
  uint8_t extension[kExtensibleSize] = {};
  size_t extension_size = 0;
  const bool known_tag =
      wave.fmt.format_tag == kFormatTagPcm || wave.fmt.format_tag == kFormatTagExtensible;
  if (known_tag && header.size() >= kExtensibleFmtSize) {
    extension_size = kExtensibleSize;
    if (ErrorCode e = read_present(in, extension, extension_size)) return e;
  }
  uint16_t written_extension_size = 0;
  if (ErrorCode e = check_format_tag(wave, extension, extension_size, written_extension_size)) {
    return e;
  }
  if (wave.fmt.channels == 0) return kCorruptFmt;
  if (!has_sample_width(wave.fmt)) return kSampleWidth;
  wave.format_version = written_format_version(wave.fmt.bits_per_sample / 8);
  wave.job.observer.describe(wave.fmt.bits_per_sample, wave.fmt.channels, wave.fmt.sample_rate);

  wave.frame_bytes = bytes_per_sample_frame(wave.fmt);
  FmtFields compressed = wave.fmt;
  compressed.format_tag = kCompressedWaveFormatTag;
  store_fmt(body, compressed);
  store_le16(body + 16, written_extension_size);
  store_le16(body + 18, wave.format_version);
  ChunkHeader written = header;
  written.set_size(header.size() + kFmtGrowth);
  wave.riff_size += kFmtGrowth;
  // The extension read is even in size, so the rest keeps the body's pad byte.
  const uint64_t extra = header.size() - kPcmFmtSize - extension_size;
  if (in.remaining() < round_up_even(extra)) return kReadPastEnd;
  if (ErrorCode e = write_chunk_header(out, written)) return e;
  if (ErrorCode e = out.write(body, sizeof body)) return e;
  if (ErrorCode e = out.write(extension, extension_size)) return e;
  return copy_chunk_body(in, out, extra);
}

// The bytes of a "data" chunk that are there: its size, or what remains of
// the input when that is less.
uint32_t present_data_length(const WaveCompression& wave, const ChunkHeader& header) {
  return uint32_t(std::min<uint64_t>(header.size(), wave.job.input.remaining()));
}

// Puts a new "fact" chunk behind "fmt "; its count is written at once when
// "data" follows, else filled in later. `header` is the chunk after "fmt " and
// stays unread: an input "fact" chunk there follows the new one as an
// ordinary chunk.
//
// WATCHOUT: the restorer drops the one "fact" chunk that stands directly
// after "fmt " and gives back every later chunk as it is. So every input
// "fact" chunk, of any size and count, travels behind the new one and comes
// back byte for byte; were it taken over, its own count would be lost.
ErrorCode place_fact_chunk(WaveCompression& wave, const ChunkHeader& header) {
  ByteSink& out = wave.job.output;
  wave.riff_size += kFactChunkSize;
  if (ErrorCode e = write_chunk_header(out, make_chunk_header(kFactId, kFactBodySize))) return e;
  uint32_t count = 0;
  if (header.is(kDataId)) {
    count = present_data_length(wave, header) / wave.frame_bytes;
  } else {
    wave.fact_pending = true;
    wave.fact_offset = out.position();
  }
  return write_le32(out, count);
}

ErrorCode fill_fact_body(WaveCompression& wave, uint32_t count) {
  if (!wave.fact_pending) return kOk;
  return patch_le32(wave.job.output, wave.fact_offset, count);
}

// Compresses one "data" chunk whose header has just been read. `length` gets
// the sample-data bytes coded and `saved` what the chunk shrank by (the RIFF
// size is reduced by it here).
ErrorCode compress_data_chunk(WaveCompression& wave, const ChunkHeader& header, uint32_t& length,
                              uint32_t& saved) {
  ByteSource& in = wave.job.input;
  ByteSink& out = wave.job.output;
  length = present_data_length(wave, header);
  // Bit 31 of the data length field is the at-end flag.
  if (length >= kAtEndFlag) return kSampleDataTooLong;
  uint32_t length_field = length;
  if ((length & 1) != 0 && in.remaining() == length) length_field |= kAtEndFlag;

  const uint64_t size_offset = out.position() + 4;
  if (ErrorCode e = write_chunk_header(out, header)) return e;
  if (ErrorCode e = write_le32(out, length_field)) return e;
  const StreamFormat format{length, wave.fmt.channels, sample_width(wave.fmt), wave.format_version};
  uint32_t records_bytes = 0;
  if (ErrorCode e =
          encode_stream(in, out, format, wave.job.encoder, &wave.job.observer, records_bytes)) {
    return e;
  }
  uint32_t input_bytes = length;
  if ((length & 1) != 0) {
    uint8_t pad;
    size_t got = 0;
    if (ErrorCode e = in.read(&pad, 1, got)) return e;
    input_bytes += uint32_t(got);
  }
  const uint32_t stored_size = uint32_t(kDataLengthFieldSize) + records_bytes;
  if (ErrorCode e = patch_le32(out, size_offset, stored_size)) return e;
  uint32_t output_bytes = stored_size;
  if ((stored_size & 1) != 0) {
    if (ErrorCode e = write_zero_byte(out)) return e;
    ++output_bytes;
  }
  saved = input_bytes - output_bytes;
  wave.riff_size -= saved;
  return kOk;
}

// A chunk of a wave list with `left` bytes of the list still to come lies
// inside the list: its header and its body; only the pad byte of the last
// one may lie past the list's end (when the list size does not count it).
bool fits_in_list(const ChunkHeader& header, int64_t left) {
  return int64_t(kChunkHeaderSize) + int64_t(header.size()) <= left;
}

// The body of a wave list after its list type: "data" and "slnt" chunks.
//
// WATCHOUT: the restorer walks the list by the sizes that the input's chunks
// had, and the list size shrinks by what each data chunk saved. Both hold
// only while every chunk lies inside the list: a chunk reaching past its end
// (a list size smaller than its contents) would make the size wrap around
// and the restorer read past the list, so it is refused.
ErrorCode compress_wave_list(WaveCompression& wave, const ChunkHeader& list, uint64_t size_offset) {
  ByteSource& in = wave.job.input;
  ByteSink& out = wave.job.output;
  int64_t left = int64_t(list.size()) - int64_t(kListTypeSize);
  uint32_t list_size = list.size();
  uint32_t sample_frames = 0;
  while (left > 0) {
    if (left < int64_t(kChunkHeaderSize)) return kWaveCorruptList;
    ChunkHeader header;
    if (ErrorCode e = read_chunk_header(in, header)) return e;
    if (!fits_in_list(header, left)) return kWaveCorruptList;
    if (header.is(kDataId)) {
      uint32_t length = 0;
      uint32_t saved = 0;
      if (ErrorCode e = compress_data_chunk(wave, header, length, saved)) return e;
      sample_frames += length / wave.frame_bytes;
      list_size -= saved;
    } else if (header.is(kSilenceId)) {
      if (ErrorCode e = write_chunk_header(out, header)) return e;
      if (header.size() != kSilenceBodySize) return kWaveCorruptSilence;
      uint8_t count[kSilenceBodySize];
      if (ErrorCode e = read_exact(in, count, sizeof count)) return e;
      sample_frames += load_le32(count);
      if (ErrorCode e = out.write(count, sizeof count)) return e;
    } else {
      return kWaveUnknownListChunk;
    }
    left -= int64_t(kChunkHeaderSize + round_up_even(header.size()));
  }
  if (ErrorCode e = patch_le32(out, size_offset, list_size)) return e;
  return fill_fact_body(wave, sample_frames);
}

// From the chunk after "fact" on: copies other chunks until the first "data"
// chunk or wave list and compresses that.
ErrorCode compress_sample_chunks(WaveCompression& wave, ChunkHeader& header) {
  bool wave_list = false;
  uint64_t size_offset = 0;
  if (ErrorCode e =
          copy_to_sample_chunk(wave.job.input, wave.job.output, header, wave_list, size_offset)) {
    return e;
  }
  if (wave_list) return compress_wave_list(wave, header, size_offset);
  if (ErrorCode e = fill_fact_body(wave, present_data_length(wave, header) / wave.frame_bytes)) {
    return e;
  }
  uint32_t length = 0;
  uint32_t saved = 0;
  return compress_data_chunk(wave, header, length, saved);
}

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

std::optional<uint16_t> wave_format_tag(PositionedSource& file) {
  ChunkWindow window(file);
  const uint64_t end = file.size();
  constexpr size_t kWanted = kChunkHeaderSize + sizeof(uint16_t);
  uint64_t at = kRiffHeaderSize;
  while (at <= end && end - at >= kWanted) {
    const uint8_t* chunk = window.bytes_at(at, kWanted);
    if (chunk == nullptr) return std::nullopt;
    if (std::memcmp(chunk, kFmtId.data(), kChunkIdSize) == 0) {
      return load_le16(chunk + kChunkHeaderSize);
    }
    const uint64_t length = kChunkHeaderSize + round_up_even(load_le32(chunk + kChunkIdSize));
    // A chunk that reaches the end of the file leaves no room for "fmt ".
    if (length >= end - at) return std::nullopt;
    at += length;
  }
  return std::nullopt;
}

ErrorCode compress_wave_file(FileJob& job) {
  WaveCompression wave{job};
  bool earlier = false;
  if (ErrorCode e = take_riff_header(job.input, job.output, false, wave.riff_size, earlier)) {
    return e;
  }
  ChunkHeader header;
  if (ErrorCode e = copy_chunks_before_fmt(job.input, job.output, header)) return e;
  if (ErrorCode e = compress_fmt_chunk(wave, header)) return e;
  if (ErrorCode e = read_chunk_header(job.input, header)) return e;
  if (ErrorCode e = place_fact_chunk(wave, header)) return e;
  if (ErrorCode e = compress_sample_chunks(wave, header)) return e;
  if (ErrorCode e = patch_le32(job.output, kRiffSizeOffset, wave.riff_size)) return e;
  if (ErrorCode e = copy_rest(job.input, job.output)) return e;
  job.observer.finish();
  return kOk;
}

// ===========================================================================
// Restore WAVE file

namespace {

struct WaveRestoration {
  FileJob& job;
  bool earlier = false;  // "CWAV" layout
  uint32_t riff_size = 0;
  FmtFields fmt{};
  uint16_t format_version = 0;
  uint32_t earlier_data_length = 0;  // "CWAV": the length of every data chunk
  uint64_t input_size = 0;           // bytes of the input
  uint64_t riff_end = 0;             // where the input's RIFF size says the file ends
};

// Restoring through damage: the records of a data chunk that ends where the
// RIFF chunk ends (nothing but its pad byte after it) are read up to the
// end of the input, since bytes inserted among them move its true end
// there; otherwise up to the end its size states.
uint64_t record_region(const WaveRestoration& wave, uint32_t stored_size, uint64_t field_size) {
  const uint64_t at = wave.input_size - wave.job.input.remaining();  // after the length field
  const uint64_t end = at - field_size + stored_size;
  if (end + 1 >= wave.riff_end) return UINT64_MAX;
  return stored_size > field_size ? stored_size - field_size : 0;
}

// A compressed body with extension size 26 came from an extensible file:
// reads the 24 bytes of its extension into `extension`, which must be an
// extensible one with the PCM sub-format.
ErrorCode read_extensible_extension(ByteSource& in, const ChunkHeader& header, uint8_t* extension) {
  if (header.size() < kCompressedFmtSize + kExtensibleSize) return kCorruptFmt;
  if (ErrorCode e = read_present(in, extension, kExtensibleSize)) return e;
  if (!is_extensible_extension(extension) || !has_pcm_sub_format(extension)) return kCorruptFmt;
  return kOk;
}

// Reads the compressed "fmt " body, refuses what cannot be restored and
// writes the PCM "fmt " chunk: format tag 0xFFFE with the extensible
// extension it carries, else tag 1.
ErrorCode restore_fmt_chunk(WaveRestoration& wave, const ChunkHeader& header) {
  ByteSource& in = wave.job.input;
  ByteSink& out = wave.job.output;
  uint8_t body[kCompressedFmtSize] = {};
  if (ErrorCode e = read_pcm_fields(in, header, body, wave.fmt)) return e;
  uint8_t extension[kExtensibleSize] = {};
  size_t extension_size = 0;
  if (!wave.earlier) {
    if (wave.fmt.format_tag == kFormatTagPcm) return kRestoreWaveNotCompressed;
    if (wave.fmt.format_tag != kCompressedWaveFormatTag) {
      wave.job.detail = algorithm_name(wave.fmt.format_tag);
      return kRestoreWaveForeignAlgorithm;
    }
    if (header.size() < kCompressedFmtSize) return kCorruptFmt;
    if (ErrorCode e = read_exact(in, body + kPcmFmtSize, kFmtGrowth)) return e;
    if (load_le16(body + 16) == kCompressedExtensibleExtensionSize) {
      if (ErrorCode e = read_extensible_extension(in, header, extension)) return e;
      extension_size = kExtensibleSize;
    }
  }
  if (wave.fmt.channels == 0) return kCorruptFmt;
  if (!has_sample_width(wave.fmt)) return kSampleWidth;
  if (wave.earlier) {
    wave.format_version = wave.fmt.block_align;
    wave.earlier_data_length = wave.fmt.bytes_per_second;
    wave.fmt.block_align = uint16_t(sample_width(wave.fmt) * wave.fmt.channels);
    wave.fmt.bytes_per_second = uint32_t(wave.fmt.block_align) * wave.fmt.sample_rate;
  } else {
    wave.format_version = load_le16(body + 18);
  }
  if (wave.format_version > kNewestFormatVersion) return kNewerVersion;

  wave.fmt.format_tag = extension_size != 0 ? kFormatTagExtensible : kFormatTagPcm;
  ChunkHeader written = header;
  uint64_t extra = header.size() - kPcmFmtSize - extension_size;
  if (!wave.earlier) {
    written.set_size(header.size() - kFmtGrowth);
    wave.riff_size -= kFmtGrowth;
    extra -= kFmtGrowth;
  }
  wave.job.observer.describe(wave.fmt.bits_per_sample, wave.fmt.channels, wave.fmt.sample_rate);
  if (in.remaining() < round_up_even(extra)) return kReadPastEnd;
  store_fmt(body, wave.fmt);
  if (ErrorCode e = write_chunk_header(out, written)) return e;
  if (ErrorCode e = out.write(body, kPcmFmtSize)) return e;
  if (ErrorCode e = out.write(extension, extension_size)) return e;
  return copy_chunk_body(in, out, extra);
}

// The "fact" chunk after "fmt " is the compressed form's own and is dropped;
// an input's own "fact" chunk stands behind it and is copied like any other
// chunk (a file that holds no second one restores without "fact"). `header`
// is the chunk after "fmt " on entry and the one after "fact" on return.
ErrorCode drop_fact_chunk(WaveRestoration& wave, ChunkHeader& header) {
  if (!header.is(kFactId)) return wave.earlier ? kOk : kRestoreWaveMissingFact;
  if (header.size() != kFactBodySize) return kRestoreWaveCorruptFact;
  if (ErrorCode e = skip_bytes(wave.job.input, kFactBodySize)) return e;
  wave.riff_size -= kFactChunkSize;
  return read_chunk_header(wave.job.input, header);
}

// Restores one "data" chunk whose header has just been read; `gained` gets
// what the chunk grew by (the RIFF size is increased by it here).
ErrorCode restore_data_chunk(WaveRestoration& wave, const ChunkHeader& header, uint32_t& gained) {
  ByteSource& in = wave.job.input;
  ByteSink& out = wave.job.output;
  const uint32_t stored_size = header.size();
  uint32_t length = wave.earlier_data_length;
  bool pad_needed = (length & 1) != 0;
  if (!wave.earlier) {
    // Restoring through damage takes a chunk cut short by the end of the
    // file: its stretch is completed with silence.
    if (in.remaining() < stored_size && !wave.job.rescue) return kReadPastEnd;
    uint8_t field[kDataLengthFieldSize];
    if (ErrorCode e = read_exact(in, field, sizeof field)) return e;
    const uint32_t value = load_le32(field);
    pad_needed = (value & 1) != 0 && (value & kAtEndFlag) == 0;
    length = value & ~kAtEndFlag;
  }
  if (ErrorCode e = write_chunk_header(out, make_chunk_header(kDataId, length))) return e;
  const StreamFormat format{length, wave.fmt.channels, sample_width(wave.fmt), wave.format_version};
  // The records take the chunk after its data length field (the earlier
  // layout has none).
  const uint64_t field_size = wave.earlier ? 0 : kDataLengthFieldSize;
  const uint64_t region = record_region(wave, stored_size, field_size);
  if (ErrorCode e = restore_stream_in(wave.job, in, out, format, region)) return e;
  uint32_t stored_bytes = stored_size;
  if ((stored_size & 1) != 0) {
    uint8_t pad;
    size_t got = 0;
    if (ErrorCode e = in.read(&pad, 1, got)) return e;
    if (got == 0 && !wave.earlier && !wave.job.rescue) return kReadPastEnd;
    stored_bytes += uint32_t(got);
  }
  uint32_t restored_bytes = length;
  if (pad_needed) {
    if (ErrorCode e = write_zero_byte(out)) return e;
    ++restored_bytes;
  }
  gained = restored_bytes - stored_bytes;
  wave.riff_size += gained;
  return kOk;
}

ErrorCode restore_wave_list(WaveRestoration& wave, const ChunkHeader& list, uint64_t size_offset) {
  ByteSource& in = wave.job.input;
  ByteSink& out = wave.job.output;
  int64_t left = int64_t(list.size()) - int64_t(kListTypeSize);
  uint32_t list_size = list.size();
  while (left > 0) {
    ChunkHeader header;
    if (ErrorCode e = read_chunk_header(in, header)) return e;
    if (header.is(kDataId)) {
      uint32_t gained = 0;
      if (ErrorCode e = restore_data_chunk(wave, header, gained)) return e;
      list_size += gained;
    } else if (header.is(kSilenceId)) {
      if (ErrorCode e = copy_chunk(in, out, header)) return e;
    } else {
      wave.job.detail = header.id();
      return kRestoreWaveUnknownChunk;
    }
    left -= int64_t(kChunkHeaderSize + round_up_even(header.size()));
  }
  return patch_le32(out, size_offset, list_size);
}

ErrorCode restore_sample_chunks(WaveRestoration& wave, ChunkHeader& header) {
  bool wave_list = false;
  uint64_t size_offset = 0;
  if (ErrorCode e =
          copy_to_sample_chunk(wave.job.input, wave.job.output, header, wave_list, size_offset)) {
    return e;
  }
  if (wave_list) return restore_wave_list(wave, header, size_offset);
  uint32_t gained = 0;
  return restore_data_chunk(wave, header, gained);
}

}  // namespace

ErrorCode restore_wave_file(FileJob& job) {
  WaveRestoration wave{job};
  wave.input_size = job.input.remaining();
  if (ErrorCode e = take_riff_header(job.input, job.output, true, wave.riff_size, wave.earlier)) {
    return e;
  }
  wave.riff_end = uint64_t(kChunkHeaderSize) + wave.riff_size;
  ChunkHeader header;
  if (ErrorCode e = copy_chunks_before_fmt(job.input, job.output, header)) return e;
  if (ErrorCode e = restore_fmt_chunk(wave, header)) return e;
  if (ErrorCode e = read_chunk_header(job.input, header)) return e;
  if (ErrorCode e = drop_fact_chunk(wave, header)) return e;
  if (ErrorCode e = restore_sample_chunks(wave, header)) return e;
  if (ErrorCode e = patch_le32(job.output, kRiffSizeOffset, wave.riff_size)) return e;
  if (ErrorCode e = copy_rest(job.input, job.output)) return e;
  job.observer.finish();
  return kOk;
}

}  // namespace tarnel

// Creative Voice files and compressed VOC files.
//
// VOC header (26 bytes):
//   0   20 bytes  "Creative Voice File" 0x1A
//   20  u16       header size, 26
//   22  u16       version: 0x0100, 0x010A or 0x0114
//   24  u16       check word: ~version + 0x1234 (0x1133, 0x1129, 0x111F)
// Compressed VOC header (26 bytes):
//   0   20 bytes  "Tarnel-squeezed VOC" 0x1A
//   20  u16       header size, 26
//   22  u16       container version 0x0201 (minor at 22, major at 23)
//   24  u16       check word; version + check word tells the VOC version:
//                   0x1232  1.00, or 1.20 when the first block is 0xFD
//                   0x1233  1.10, or 1.20 when the first block is 0xFD
//                   0x1230  1.00   0x1231  1.10   0x1234  1.20
//
// Blocks: a type byte, then (all but type 0) a 24-bit length of what follows.
// Sound blocks become compressed sound blocks (offsets from the type byte):
//   0xFF (from 1): 1 u24 record bytes, 4 time constant, 5 pack,
//                  6 u16 format version, 8 u32 data length, 12 records
//   0xFE (from 2): 1 u24 record bytes + 4, 4 u32 data length, 8 records
//   0xFD (from 9): 1 u24 record bytes, 4 u32 rate, 8 bits, 9 channels,
//                  10 u16 format version, 12 u32 data length, 16 records
// The 24-bit lengths of compressed blocks are never read back: the data
// length field alone says how much sample data the records restore. Types 3,
// 4, 6, 7 and 8 are copied with their fixed bodies whatever their length says;
// type 5 by its length; type 0 and everything after it unchanged.

#include "containers/voc.hpp"

#include <array>
#include <cstring>
#include <optional>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"

namespace tarnel {

namespace {

inline constexpr size_t kHeaderSize = 26;
inline constexpr size_t kHeaderSizeAt = 20;
inline constexpr size_t kVersionAt = 22;
inline constexpr size_t kCheckWordAt = 24;
inline constexpr size_t kMajorVersionAt = 23;

inline constexpr uint16_t kVersion100 = 0x0100;
inline constexpr uint16_t kVersion110 = 0x010A;
inline constexpr uint16_t kVersion120 = 0x0114;
inline constexpr uint16_t kCheckBase = 0x1234;  // check word = ~version + 0x1234

inline constexpr uint16_t kContainerVersion = kContainerVersionMajor << 8 | kContainerVersionMinor;
inline constexpr uint8_t kNewestMajorVersion = kContainerVersionMajor;

// Compressed check words. The first two are the classic ones, whose sum with
// the container version leaves 1.10 and 1.20 apart only by the first block;
// the other three keep versions that the first block would contradict.
inline constexpr uint16_t kCheckWord110 = 0x1032;       // 1.10, or 1.20 opening with type 9
inline constexpr uint16_t kCheckWord100 = 0x1031;       // 1.00 not opening with type 9
inline constexpr uint16_t kCheckWord100Exact = 0x102F;  // 1.00 opening with type 9
inline constexpr uint16_t kCheckWord110Exact = 0x1030;  // 1.10 opening with type 9
inline constexpr uint16_t kCheckWord120Exact = 0x1033;  // 1.20 not opening with type 9

inline constexpr uint16_t kSum100Exact = 0x1230;
inline constexpr uint16_t kSum110Exact = 0x1231;
inline constexpr uint16_t kSum100 = 0x1232;
inline constexpr uint16_t kSum110 = 0x1233;
inline constexpr uint16_t kSum120Exact = 0x1234;

enum BlockType : uint8_t {
  kTerminator = 0,
  kSoundData = 1,
  kContinuation = 2,
  kSilence = 3,
  kMarker = 4,
  kText = 5,
  kRepeat = 6,
  kEndRepeat = 7,
  kExtended = 8,
  kNewSoundData = 9,
  kCompressedNewSound = 0xFD,
  kCompressedContinuation = 0xFE,
  kCompressedSound = 0xFF,
};

inline constexpr size_t kLengthSize = 3;
inline constexpr uint32_t kSoundDataOverhead = 2;      // time constant, pack
inline constexpr uint32_t kNewSoundDataOverhead = 12;  // rate, bits, channels, format, reserved
inline constexpr uint16_t kNewSoundFormat8 = 0;
inline constexpr uint16_t kNewSoundFormat16 = 4;

// Input bodies as read after the type byte (length included).
inline constexpr size_t kSoundDataRead = 5;         // u24 length, time constant, pack
inline constexpr size_t kNewSoundDataRead = 15;     // u24 length, rate, bits, channels, format, 4
inline constexpr size_t kCompressedSoundRead = 11;  // u24, tc, pack, u16 version, u32 length
inline constexpr size_t kCompressedContinuationRead = 7;  // u24, u32 length
inline constexpr size_t kCompressedNewSoundRead = 15;     // u24, rate, bits, channels, u16, u32

// Compressed block heads as written (type byte included).
inline constexpr size_t kCompressedSoundHead = 12;
inline constexpr size_t kCompressedContinuationHead = 8;
inline constexpr size_t kCompressedNewSoundHead = 16;
inline constexpr uint32_t kContinuationLengthExtra = 4;  // its 24-bit length counts the data length

inline constexpr uint32_t kMask24 = 0xFFFFFF;

// State that lives for one file in either direction.
struct VocState {
  FileJob& job;
  uint16_t format_version = kFormatVersion8;  // in force for continuation blocks
  uint16_t tracks = 1;                        // in force for continuation blocks
  bool extended_pending = false;              // applies to the next type 1 / 0xFF block
  uint32_t extended_rate = 0;
  bool described = false;
};

ErrorCode read_block(VocState& s, uint8_t* dst, size_t size) {
  return read_exact(s.job.input, dst, size);
}

ErrorCode write_block(VocState& s, const uint8_t* src, size_t size) {
  return s.job.output.write(src, size);
}

ErrorCode read_type_byte(VocState& s, uint8_t& type) {
  return read_block(s, &type, 1);
}

void describe_once(VocState& s, uint16_t bits, uint16_t tracks, uint32_t rate) {
  if (s.described) return;
  s.job.observer.describe(bits, tracks, rate);
  s.described = true;
}

// Rate of a type 1 block, or of the extended block in front of it.
uint32_t sound_data_rate(const VocState& s, uint8_t time_constant) {
  if (s.extended_pending) return s.extended_rate;
  return 1000000u / (256u - time_constant);
}

// Overwrites the 4 bytes at `at` with a block type and a 24-bit length (kept
// to 24 bits: a block of incompressible data may outgrow it, and nobody reads
// it back).
ErrorCode patch_block_head(VocState& s, uint64_t at, uint8_t type, uint32_t length) {
  uint8_t head[4];
  head[0] = type;
  store_le24(head + 1, length & kMask24);
  return s.job.output.patch(at, head, sizeof head);
}

// Copies up to `count` bytes, or fewer when the input ends first: a block
// cut short keeps what it holds.
ErrorCode copy_bytes(VocState& s, uint32_t count) {
  return copy_bytes(s.job.input, s.job.output, count, Shortfall::kCopyWhatIsThere);
}

ErrorCode copy_to_end(VocState& s) {
  return copy_rest(s.job.input, s.job.output);
}

// --- blocks that both programs carry over -------------------------------

ErrorCode copy_terminator(VocState& s) {
  const uint8_t type = kTerminator;
  if (ErrorCode e = write_block(s, &type, 1)) return e;
  if (ErrorCode e = copy_to_end(s)) return e;
  s.job.observer.finish();
  return kOk;
}

size_t fixed_body_size(uint8_t type) {
  return fixed_voc_body_size(type).value_or(0);
}

// Types 3, 4, 6, 7 and 8: the length field as read, then the fixed body.
ErrorCode copy_fixed_block(VocState& s, uint8_t type) {
  uint8_t block[1 + kLengthSize + 4];
  block[0] = type;
  const size_t size = 1 + kLengthSize + fixed_body_size(type);
  if (ErrorCode e = read_block(s, block + 1, size - 1)) return e;
  if (ErrorCode e = write_block(s, block, size)) return e;
  if (type == kExtended) {
    // Body: u16 time constant, pack, mode (0 mono, 1 stereo).
    const uint32_t time_constant = load_le16(block + 4);
    const uint8_t mode = block[7];
    s.extended_pending = true;
    s.tracks = uint16_t(mode + 1);
    s.extended_rate = (mode == 0 ? 256000000u : 128000000u) / (65536u - time_constant);
  }
  return kOk;
}

// Type 5: copied by its length as far as the input goes; a text block cut
// short by the end of the file shows up at the next type byte.
ErrorCode copy_text_block(VocState& s) {
  uint8_t head[1 + kLengthSize] = {kText};
  if (ErrorCode e = read_block(s, head + 1, kLengthSize)) return e;
  if (ErrorCode e = write_block(s, head, sizeof head)) return e;
  return copy_bytes(s, load_le24(head + 1));
}

// The blocks that are the same in both kinds of file: the terminator (which
// sets `done`), text and the fixed-size blocks. Any other type is refused
// with `unknown_type`, the code of the kind of file being read.
ErrorCode carry_over_block(VocState& s, uint8_t type, bool& done, ErrorCode unknown_type) {
  switch (type) {
    case kTerminator:
      done = true;
      return copy_terminator(s);
    case kText:
      return copy_text_block(s);
    case kSilence:
    case kMarker:
    case kRepeat:
    case kEndRepeat:
    case kExtended:
      return copy_fixed_block(s, type);
    default:
      return unknown_type;
  }
}

// --- compressor ---------------------------------------------------------

ErrorCode encode_block_data(VocState& s, uint32_t byte_count, uint16_t tracks, uint8_t width,
                            uint16_t format_version, uint32_t& records_bytes) {
  const StreamFormat format{byte_count, tracks, width, format_version};
  return encode_stream(s.job.input, s.job.output, format, s.job.encoder, &s.job.observer,
                       records_bytes);
}

// Type 1 -> 0xFF.
ErrorCode compress_sound_data(VocState& s) {
  if (!s.extended_pending) s.tracks = 1;
  uint8_t in[kSoundDataRead];
  if (ErrorCode e = read_block(s, in, sizeof in)) return e;
  const uint32_t length = load_le24(in);
  const uint8_t time_constant = in[3];
  const uint8_t pack = in[4];
  if (length < kSoundDataOverhead) return kCorruptVocBlock;
  const uint32_t sample_bytes = length - kSoundDataOverhead;
  s.format_version = kFormatVersion8;

  const uint64_t at = s.job.output.position();
  uint8_t head[kCompressedSoundHead] = {};
  head[4] = time_constant;
  head[5] = pack;
  store_le16(head + 6, s.format_version);
  store_le32(head + 8, sample_bytes);
  if (ErrorCode e = write_block(s, head, sizeof head)) return e;
  describe_once(s, 8, s.tracks, sound_data_rate(s, time_constant));

  uint32_t records = 0;
  if (ErrorCode e = encode_block_data(s, sample_bytes, s.tracks, 1, s.format_version, records))
    return e;
  if (ErrorCode e = patch_block_head(s, at, kCompressedSound, records)) return e;
  s.extended_pending = false;
  return kOk;
}

// Type 2 -> 0xFE: 8-bit data in the track count and format version in force.
ErrorCode compress_continuation(VocState& s) {
  uint8_t in[kLengthSize];
  if (ErrorCode e = read_block(s, in, sizeof in)) return e;
  const uint32_t length = load_le24(in);

  const uint64_t at = s.job.output.position();
  uint8_t head[kCompressedContinuationHead] = {};
  store_le32(head + 4, length);
  if (ErrorCode e = write_block(s, head, sizeof head)) return e;

  uint32_t records = 0;
  if (ErrorCode e = encode_block_data(s, length, s.tracks, 1, s.format_version, records)) return e;
  return patch_block_head(s, at, kCompressedContinuation, records + kContinuationLengthExtra);
}

// Type 9 -> 0xFD.
ErrorCode compress_new_sound_data(VocState& s) {
  uint8_t in[kNewSoundDataRead];
  if (ErrorCode e = read_block(s, in, sizeof in)) return e;
  const uint32_t length = load_le24(in);
  const uint32_t rate = load_le32(in + 3);
  const uint8_t bits = in[7];
  const uint8_t channels = in[8];
  const uint16_t format = load_le16(in + 9);
  if (format != kNewSoundFormat8 && format != kNewSoundFormat16) return kVocAlreadyCompressed;
  if (bits != 8 && bits != 16) return kSampleWidth;
  if (length < kNewSoundDataOverhead || channels == 0) return kCorruptVocBlock;
  const uint32_t sample_bytes = length - kNewSoundDataOverhead;
  const uint8_t width = bits == 16 ? 2 : 1;
  s.format_version = written_format_version(width);

  const uint64_t at = s.job.output.position();
  uint8_t head[kCompressedNewSoundHead] = {};
  store_le32(head + 4, rate);
  head[8] = bits;
  head[9] = channels;
  store_le16(head + 10, s.format_version);
  store_le32(head + 12, sample_bytes);
  if (ErrorCode e = write_block(s, head, sizeof head)) return e;
  describe_once(s, bits, channels, rate);

  uint32_t records = 0;
  if (ErrorCode e = encode_block_data(s, sample_bytes, channels, width, s.format_version, records))
    return e;
  return patch_block_head(s, at, kCompressedNewSound, records);
}

// The VOC version of a header, or 0 when the header is not a VOC 1.00, 1.10
// or 1.20 header.
uint16_t voc_version(const uint8_t* header, size_t got) {
  if (got < kHeaderSize || load_le16(header + kHeaderSizeAt) != kHeaderSize) return 0;
  const uint16_t version = load_le16(header + kVersionAt);
  if (version != kVersion100 && version != kVersion110 && version != kVersion120) return 0;
  if (load_le16(header + kCheckWordAt) != uint16_t(~version + kCheckBase)) return 0;
  return version;
}

uint16_t compressed_check_word(uint16_t version, uint8_t first_type) {
  const bool opens_with_new_sound = first_type == kNewSoundData;
  switch (version) {
    case kVersion100:
      return opens_with_new_sound ? kCheckWord100Exact : kCheckWord100;
    case kVersion110:
      return opens_with_new_sound ? kCheckWord110Exact : kCheckWord110;
    default:
      return opens_with_new_sound ? kCheckWord110 : kCheckWord120Exact;
  }
}

ErrorCode compress_block(VocState& s, uint8_t type, bool& done) {
  switch (type) {
    case kSoundData:
      return compress_sound_data(s);
    case kContinuation:
      return compress_continuation(s);
    case kNewSoundData:
      return compress_new_sound_data(s);
    default:
      return carry_over_block(s, type, done, kBadVocBlockType);
  }
}

// --- decompressor -------------------------------------------------------

// The 24-bit length of a compressed sound block is kept to 24 bits when
// written, so it tells where the block's records end only for a block whose
// records are known to be shorter: restoring through damage trusts it for
// sample data of less than 8 MiB (records of frames of 256 samples and more
// are never twice as long as their samples) and reads on to the end of the
// file otherwise.
inline constexpr uint32_t kTrustedDataLength = 0x800000;

// `records` is the block's record bytes as its length field tells them.
ErrorCode decode_block_data(VocState& s, uint32_t byte_count, uint16_t tracks, uint8_t width,
                            uint32_t records) {
  const StreamFormat format{byte_count, tracks, width, s.format_version};
  const uint64_t region = byte_count < kTrustedDataLength ? records : UINT64_MAX;
  return restore_stream_in(s.job, s.job.input, s.job.output, format, region);
}

// 0xFF -> type 1.
ErrorCode restore_sound_data(VocState& s) {
  if (!s.extended_pending) s.tracks = 1;
  uint8_t in[kCompressedSoundRead];
  if (ErrorCode e = read_block(s, in, sizeof in)) return e;
  const uint8_t time_constant = in[3];
  const uint8_t pack = in[4];
  const uint16_t format_version = load_le16(in + 5);
  const uint32_t data_length = load_le32(in + 7);
  if (format_version > kNewestFormatVersion) return kNewerVersion;
  s.format_version = format_version;

  uint8_t head[1 + kSoundDataRead] = {kSoundData};
  store_le24(head + 1, (data_length + kSoundDataOverhead) & kMask24);
  head[4] = time_constant;
  head[5] = pack;
  if (ErrorCode e = write_block(s, head, sizeof head)) return e;
  describe_once(s, 8, s.tracks, sound_data_rate(s, time_constant));
  if (ErrorCode e = decode_block_data(s, data_length, s.tracks, 1, load_le24(in))) return e;
  s.extended_pending = false;
  return kOk;
}

// 0xFE -> type 2.
ErrorCode restore_continuation(VocState& s) {
  uint8_t in[kCompressedContinuationRead];
  if (ErrorCode e = read_block(s, in, sizeof in)) return e;
  const uint32_t data_length = load_le32(in + 3);

  uint8_t head[1 + kLengthSize] = {kContinuation};
  store_le24(head + 1, data_length & kMask24);
  if (ErrorCode e = write_block(s, head, sizeof head)) return e;
  const uint32_t length = load_le24(in);
  const uint32_t records =
      length > kContinuationLengthExtra ? length - kContinuationLengthExtra : 0;
  return decode_block_data(s, data_length, s.tracks, 1, records);
}

// 0xFD -> type 9; its format version is in force for the blocks after it.
ErrorCode restore_new_sound_data(VocState& s) {
  uint8_t in[kCompressedNewSoundRead];
  if (ErrorCode e = read_block(s, in, sizeof in)) return e;
  const uint32_t rate = load_le32(in + 3);
  const uint8_t bits = in[7];
  const uint8_t channels = in[8];
  const uint16_t format_version = load_le16(in + 9);
  const uint32_t data_length = load_le32(in + 11);
  if (format_version > kNewestFormatVersion) return kNewerVersion;
  if (bits != 8 && bits != 16) return kSampleWidth;
  if (channels == 0) return kCorruptFrame;
  s.format_version = format_version;

  // Type, u24 length, rate, bits, channels, u16 format, 4 reserved bytes (zero).
  uint8_t head[1 + kNewSoundDataRead] = {kNewSoundData};
  store_le24(head + 1, (data_length + kNewSoundDataOverhead) & kMask24);
  store_le32(head + 4, rate);
  head[8] = bits;
  head[9] = channels;
  store_le16(head + 10, bits == 16 ? kNewSoundFormat16 : kNewSoundFormat8);
  if (ErrorCode e = write_block(s, head, sizeof head)) return e;
  describe_once(s, bits, channels, rate);
  return decode_block_data(s, data_length, channels, bits == 16 ? 2 : 1, load_le24(in));
}

// Checks a compressed header and gives the sum of its version and check word.
ErrorCode check_compressed_header(const uint8_t* header, size_t got, uint16_t& sum) {
  if (got > kMajorVersionAt) {
    const uint8_t major = header[kMajorVersionAt];
    if (major == 0) return kObsoleteContainer;
    if (major > kNewestMajorVersion) return kNewerVersion;
  }
  if (got < kHeaderSize || load_le16(header + kHeaderSizeAt) != kHeaderSize)
    return kCorruptVcHeader;
  sum = uint16_t(load_le16(header + kVersionAt) + load_le16(header + kCheckWordAt));
  switch (sum) {
    case kSum100Exact:
    case kSum110Exact:
    case kSum120Exact:
    case kSum100:
    case kSum110:
      return kOk;
    default:
      return kCorruptVcHeader;
  }
}

uint16_t restored_version(uint16_t sum, uint8_t first_type) {
  const bool opens_with_new_sound = first_type == kCompressedNewSound;
  switch (sum) {
    case kSum100Exact:
      return kVersion100;
    case kSum110Exact:
      return kVersion110;
    case kSum120Exact:
      return kVersion120;
    case kSum100:
      return opens_with_new_sound ? kVersion120 : kVersion100;
    default:
      return opens_with_new_sound ? kVersion120 : kVersion110;
  }
}

ErrorCode restore_block(VocState& s, uint8_t type, bool& done) {
  switch (type) {
    case kCompressedSound:
      return restore_sound_data(s);
    case kCompressedContinuation:
      return restore_continuation(s);
    case kCompressedNewSound:
      return restore_new_sound_data(s);
    default:
      return carry_over_block(s, type, done, kBadVcBlockType);
  }
}

// Writes the header read from the input with the other kind's
// identification, version and check word; the header size is kept.
ErrorCode write_header(VocState& s, uint8_t (&header)[kHeaderSize], const char* id,
                       uint16_t version, uint16_t check_word) {
  std::memcpy(header, id, kVocIdSize);
  store_le16(header + kVersionAt, version);
  store_le16(header + kCheckWordAt, check_word);
  return write_block(s, header, kHeaderSize);
}

using BlockHandler = ErrorCode (*)(VocState&, uint8_t, bool&);

// Restoring through damage: once a sound block was damaged, a block chain
// that then ends without its terminator, or goes on with a type byte that
// is no block's, is taken to end there: the terminator is written and the
// file is complete.
ErrorCode end_damaged_chain(VocState& s, ErrorCode e) {
  if (!s.job.rescue || s.job.damaged_stretches == 0) return e;
  if (e != kReadPastEnd && e != kBadVcBlockType) return e;
  const uint8_t type = kTerminator;
  if (ErrorCode written = write_block(s, &type, 1)) return written;
  s.job.observer.finish();
  return kOk;
}

// Handles `first_type` and every block after it, up to and including the
// terminator. A file that ends before its terminator fails at a type byte.
ErrorCode handle_blocks(VocState& s, uint8_t first_type, BlockHandler handle) {
  uint8_t type = first_type;
  for (;;) {
    bool done = false;
    if (ErrorCode e = handle(s, type, done)) return end_damaged_chain(s, e);
    if (done) return kOk;
    if (ErrorCode e = read_type_byte(s, type)) return end_damaged_chain(s, e);
  }
}

}  // namespace

ErrorCode compress_voc_file(FileJob& job) {
  VocState s{job};
  uint8_t header[kHeaderSize];
  size_t got = 0;
  if (ErrorCode e = job.input.read(header, sizeof header, got)) return e;
  const uint16_t version = voc_version(header, got);
  if (version == 0) return kNotVocFile;

  // The check word depends on the first block, so that is read first.
  uint8_t first_type = 0;
  if (ErrorCode e = read_type_byte(s, first_type)) return e;
  const uint16_t check_word = compressed_check_word(version, first_type);
  if (ErrorCode e = write_header(s, header, kCompressedVocId, kContainerVersion, check_word))
    return e;
  return handle_blocks(s, first_type, compress_block);
}

ErrorCode restore_voc_file(FileJob& job) {
  VocState s{job};
  uint8_t header[kHeaderSize];
  size_t got = 0;
  if (ErrorCode e = job.input.read(header, sizeof header, got)) return e;
  uint16_t sum = 0;
  if (ErrorCode e = check_compressed_header(header, got, sum)) return e;

  // The version may depend on the first block, so that is read first.
  uint8_t first_type = 0;
  if (ErrorCode e = read_type_byte(s, first_type)) return e;
  const uint16_t version = restored_version(sum, first_type);
  const uint16_t check_word = uint16_t(~version + kCheckBase);
  if (ErrorCode e = write_header(s, header, kVocId, version, check_word)) return e;
  return handle_blocks(s, first_type, restore_block);
}

std::optional<size_t> fixed_voc_body_size(uint8_t type) {
  switch (type) {
    case kSilence:
      return 3;
    case kMarker:
    case kRepeat:
      return 2;
    case kEndRepeat:
      return 0;
    case kExtended:
      return 4;
    default:
      return std::nullopt;
  }
}

}  // namespace tarnel

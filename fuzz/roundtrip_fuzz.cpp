// Round trip through both programs' own recognition and containers: the
// input is recognised as the compressor recognises it, compressed into
// memory, recognised again as the restorer recognises its input, and
// restored. Whatever compresses must be recognised by the restorer as the
// same kind (and be passed over or refused by the compressor), restore
// without error and without a frame checksum mismatch, be read by the
// restorer to its last byte, and come back byte for byte, except for the few
// inputs that `explains_difference` names: those must come back exactly as
// it foresees, as a file that then round-trips byte for byte.
//
// Fuzz input:
//   0   u8   bits 0-4: predictor order (31 counts as 0, the search);
//            bits 5-7: frame size, one of kFrameSizes
//   1   u8   bits 0-3: raw tracks - 1; bit 4: 16-bit raw samples;
//            bit 5: extra compression; bits 6-7: original extension, one of
//            kExtensions
//   2   ...  the input file: a VOC file, a WAVE file or raw samples
//
// A failure prints one line naming the broken property and aborts.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "codec/endian.hpp"
#include "codec/memory_io.hpp"
#include "containers/container.hpp"
#include "containers/file_kinds.hpp"
#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"

namespace {

using namespace tarnel;
using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

constexpr size_t kSettingBytes = 2;
constexpr size_t kLargestInput = size_t(256) << 10;
// Writes beyond this fail as a full disk would: no sink grows without bound.
constexpr size_t kOutputCap = size_t(16) << 20;

constexpr uint16_t kFrameSizes[8] = {256, 257, 400, 512, 1000, 2048, 3001, 4096};
constexpr std::string_view kExtensions[4] = {"", "r", "PCM", "snd"};
constexpr uint8_t kLargestOrder = 30;

struct Settings {
  EncoderSettings encoder;
  RawLayout raw;
  std::string_view extension;
};

Settings settings_from(uint8_t first, uint8_t second) {
  Settings s;
  const uint8_t order = first & 0x1F;
  s.encoder.order = order > kLargestOrder ? 0 : order;
  s.encoder.frame_size = kFrameSizes[first >> 5];
  s.encoder.extra_compression = (second & 0x20) != 0;
  s.raw.tracks = uint16_t(1 + (second & 0x0F));
  s.raw.sixteen_bit = (second & 0x10) != 0;
  s.extension = kExtensions[second >> 6];
  return s;
}

[[noreturn]] void fail(const char* why, ByteSpan input, const Bytes* restored = nullptr) {
  std::fprintf(stderr, "roundtrip_fuzz: %s (input of %zu bytes", why, input.size());
  if (restored) {
    const size_t common = std::min(input.size(), restored->size());
    const size_t at = size_t(
        std::mismatch(input.begin(), input.begin() + ptrdiff_t(common), restored->begin()).first -
        input.begin());
    std::fprintf(stderr, ", restored %zu bytes, first difference at offset %zu", restored->size(),
                 at);
  }
  std::fprintf(stderr, ")\n");
  std::abort();
}

// Remembers a checksum mismatch; draws nothing.
class MismatchWatch final : public FileObserver {
 public:
  void checksum_mismatch() override { seen = true; }
  bool seen = false;
};

ByteSpan head_of(ByteSpan file, size_t size) {
  return file.first(std::min(file.size(), size));
}

// ---------------------------------------------------------------------------
// The inputs that restore valid but not byte for byte: the program's -D never
// deletes them, as its check compares every restored byte with the input. The
// walks below follow the chunks and blocks as the compressor reads them and
// make the file that the restorer gives back for each such input; every
// other byte must come back as it was:
//
//   WAVE  the first "data" chunk after "fmt " claims more than the file holds
//         (streaming sizes 0xFFFFFFFF too): its size comes back as what was
//         there;
//   WAVE  an odd "data" chunk that is compressed (the first one, or one in
//         the first wave list) has a non-zero byte in its pad place: a pad
//         byte comes back as zero, and so does the first byte of a chunk
//         right behind an odd chunk or odd wave list that lacks its pad;
//   VOC   a type 9 block with non-zero reserved bytes (they come back as
//         zeros), or with format 4 at 8 bits or format 0 at 16 bits (it
//         comes back as the format of its bits per sample).

constexpr size_t kListTypeSize = 4;

// The input as the restorer gives it back, and whether that differs.
struct Restoration {
  Bytes bytes;
  bool differs = false;
};

bool chunk_is(ByteSpan file, uint64_t at, const char* id) {
  return at + kChunkHeaderSize <= file.size() && std::memcmp(file.data() + at, id, 4) == 0;
}

uint32_t chunk_size(ByteSpan file, uint64_t at) {
  return load_le32(file.data() + at + 4);
}

uint64_t next_chunk(ByteSpan file, uint64_t at) {
  const uint64_t size = chunk_size(file, at);
  return at + kChunkHeaderSize + size + (size & 1);
}

// A compressed "data" chunk at `at`: the size of what is there, a zero pad.
void expect_data_chunk(ByteSpan file, uint64_t at, Restoration& r) {
  const uint64_t body = at + kChunkHeaderSize;
  const uint64_t size = chunk_size(file, at);
  if (size > file.size() - body) {
    store_le32(r.bytes.data() + at + 4, uint32_t(file.size() - body));
    r.differs = true;
  } else if ((size & 1) != 0 && body + size < file.size() && file[body + size] != 0) {
    r.bytes[body + size] = 0;
    r.differs = true;
  }
}

void expect_wave_list(ByteSpan file, uint64_t list, Restoration& r) {
  int64_t left = int64_t(chunk_size(file, list)) - int64_t(kListTypeSize);
  uint64_t at = list + kChunkHeaderSize + kListTypeSize;
  while (left > 0 && at + kChunkHeaderSize <= file.size()) {
    if (chunk_is(file, at, "data")) expect_data_chunk(file, at, r);
    const uint64_t next = next_chunk(file, at);
    left -= int64_t(next - at);
    at = next;
  }
}

bool is_wave_list(ByteSpan file, uint64_t at) {
  return chunk_is(file, at, "LIST") && chunk_size(file, at) >= kListTypeSize &&
         at + kChunkHeaderSize + kListTypeSize <= file.size() &&
         std::memcmp(file.data() + at + kChunkHeaderSize, "wavl", kListTypeSize) == 0;
}

// From the chunk after "fmt " on: the first "data" chunk or wave list.
void expect_sample_chunks(ByteSpan file, uint64_t at, Restoration& r) {
  for (; at + kChunkHeaderSize <= file.size(); at = next_chunk(file, at)) {
    if (chunk_is(file, at, "data")) return expect_data_chunk(file, at, r);
    if (is_wave_list(file, at)) return expect_wave_list(file, at, r);
  }
}

Restoration expected_wave(ByteSpan file) {
  Restoration r{Bytes(file.begin(), file.end())};
  uint64_t at = kRiffHeaderSize;
  while (at + kChunkHeaderSize <= file.size() && !chunk_is(file, at, "fmt ")) {
    at = next_chunk(file, at);
  }
  if (at + kChunkHeaderSize > file.size()) return r;
  expect_sample_chunks(file, next_chunk(file, at), r);
  return r;
}

constexpr size_t kVocHeaderSize = 26;
constexpr size_t kVocBlockHead = 4;  // type byte and 24-bit length

// Type 9 body: u32 rate, u8 bits, u8 channels, u16 format, 4 reserved bytes.
void expect_new_sound_block(ByteSpan file, uint64_t at, Restoration& r) {
  constexpr size_t kBitsAt = 8, kFormatAt = 10, kReservedAt = 12, kEnd = 16;
  if (at + kEnd > file.size()) return;
  const uint16_t format = file[at + kBitsAt] == 16 ? 4 : 0;
  if (load_le16(file.data() + at + kFormatAt) != format) {
    store_le16(r.bytes.data() + at + kFormatAt, format);
    r.differs = true;
  }
  if (load_le32(file.data() + at + kReservedAt) != 0) {
    store_le32(r.bytes.data() + at + kReservedAt, 0);
    r.differs = true;
  }
}

Restoration expected_voc(ByteSpan file) {
  Restoration r{Bytes(file.begin(), file.end())};
  uint64_t at = kVocHeaderSize;
  while (at < file.size() && file[at] != 0) {
    const uint8_t type = file[at];
    if (const std::optional<size_t> body = fixed_voc_body_size(type)) {
      at += kVocBlockHead + *body;
      continue;
    }
    if (at + kVocBlockHead > file.size()) break;
    if (type == 9) expect_new_sound_block(file, at, r);
    at += kVocBlockHead + load_le24(file.data() + at + 1);
  }
  return r;
}

// Yes when `input` is one of the inputs above and `restored` is exactly what
// the restorer makes of it.
bool explains_difference(InputKind kind, ByteSpan input, const Bytes& restored) {
  Restoration r;
  switch (kind) {
    case InputKind::kWave:
      r = expected_wave(input);
      break;
    case InputKind::kVoc:
      r = expected_voc(input);
      break;
    case InputKind::kRaw:
      return false;
  }
  return r.differs && r.bytes == restored;
}

// ---------------------------------------------------------------------------

struct Compressed {
  InputKind kind;  // as the compressor recognised the input
  Bytes bytes;
};

// Compresses `input` as the compressor would; nothing when the compressor
// passes it over or refuses it.
std::optional<Compressed> compress(ByteSpan input, const Settings& s) {
  const std::optional<InputKind> kind = compressor_input_kind(head_of(input, kCompressorHeadSize));
  if (!kind) return std::nullopt;
  MemorySource source(input);
  VectorSink sink;
  sink.fail_after(kOutputCap);
  FileObserver observer;
  FileJob job{source, sink, observer, s.encoder};
  if (compress_file_of_kind(*kind, job, s.raw, s.extension) != kOk) return std::nullopt;
  return Compressed{*kind, std::move(sink.bytes)};
}

// Recognises and restores our own compressed output; every failure aborts.
Bytes restore(const Compressed& compressed, ByteSpan input) {
  const ByteSpan packed(compressed.bytes);
  const std::optional<InputKind> kind = restorer_input_kind(head_of(packed, kRestorerHeadSize));
  if (kind != compressed.kind) fail("the restorer takes the output for another kind", input);
  MemorySource whole(packed);
  if (!holds_compressed_sound(whole)) fail("the output is not seen as compressed sound", input);
  MemorySource source(packed);
  VectorSink sink;
  sink.fail_after(kOutputCap);
  MismatchWatch watch;
  FileJob job{source, sink, watch};
  job.threads = 1 + input.size() % 2;
  if (restore_file_of_kind(*kind, job) != kOk) fail("the output does not restore", input);
  if (watch.seen) fail("a frame checksum mismatch in our own output", input);
  if (source.remaining() != 0 || job.unrestored_bytes != 0) {
    fail("the restorer stops before the end of the output", input);
  }
  MemorySource restored(sink.bytes);
  if (compressed.kind != InputKind::kRaw && !holds_uncompressed_sound(restored)) {
    fail("the restored file is not seen as uncompressed sound", input, &sink.bytes);
  }
  return std::move(sink.bytes);
}

bool same(ByteSpan a, const Bytes& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSettingBytes || size > kSettingBytes + kLargestInput) return 0;
  Settings settings = settings_from(data[0], data[1]);
  // Inputs of odd length are coded and restored on worker threads too (the
  // output must be the same; a long enough stream then runs in jobs).
  settings.encoder.threads = uint8_t(1 + size % 2);
  const ByteSpan input(data + kSettingBytes, size - kSettingBytes);

  const std::optional<Compressed> compressed = compress(input, settings);
  if (!compressed) return 0;
  if (compress(compressed->bytes, settings)) fail("our own output compresses once more", input);
  const Bytes restored = restore(*compressed, input);
  if (same(input, restored)) return 0;
  if (!explains_difference(compressed->kind, input, restored)) {
    fail("the restored file differs", input, &restored);
  }
  // A file that came back different must be one that the restorer's
  // normalising leaves alone: compressed again, it comes back byte for byte.
  const std::optional<Compressed> again = compress(restored, settings);
  if (!again || again->kind != compressed->kind) {
    fail("the restored file does not compress as its kind", input, &restored);
  }
  if (!same(restored, restore(*again, restored))) {
    fail("the restored file does not come back byte for byte", input, &restored);
  }
  return 0;
}

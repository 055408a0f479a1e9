// WAVE files and compressed WAVE files, in memory: hand-made RIFF files round
// trip byte for byte, the compressed form has the stated layout and sizes,
// every refusal gives its code and detail, and damaged or hostile sizes end
// in an error without large allocations or long loops.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "containers/wave.hpp"
#include "support/failing_sink.hpp"
#include "support/hex.hpp"
#include "support/mutation_property.hpp"
#include "support/wave_memory.hpp"

namespace tarnel {
namespace {

using test::hex;

using test::Bytes;

constexpr uint32_t kAtEndFlag = 0x80000000u;

// ---------------------------------------------------------------------------
// Building RIFF files

void append(Bytes& bytes, std::string_view text) {
  bytes.insert(bytes.end(), text.begin(), text.end());
}
void append(Bytes& bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}
void append_le16(Bytes& bytes, uint16_t value) {
  bytes.push_back(uint8_t(value));
  bytes.push_back(uint8_t(value >> 8));
}
void append_le32(Bytes& bytes, uint32_t value) {
  append_le16(bytes, uint16_t(value));
  append_le16(bytes, uint16_t(value >> 16));
}

Bytes le32(uint32_t value) {
  Bytes bytes;
  append_le32(bytes, value);
  return bytes;
}

Bytes text(std::string_view characters) {
  return Bytes(characters.begin(), characters.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
  append(a, b);
  return a;
}

// A chunk with the given size field; a body of odd size gets a zero pad byte
// unless `pad` is false.
Bytes chunk_sized(std::string_view id, uint32_t size, const Bytes& body, bool pad = true) {
  Bytes bytes;
  append(bytes, id);
  append_le32(bytes, size);
  append(bytes, body);
  if (pad && (body.size() & 1)) bytes.push_back(0);
  return bytes;
}

Bytes chunk(std::string_view id, const Bytes& body, bool pad = true) {
  return chunk_sized(id, uint32_t(body.size()), body, pad);
}

// A LIST chunk of the given list type.
Bytes list(std::string_view type, const Bytes& body) {
  return chunk("LIST", text(type) + body);
}

// The RIFF chunk around `body`, with the size it should have.
Bytes riff(const Bytes& body, std::string_view form = "WAVE") {
  return chunk_sized("RIFF", uint32_t(4 + body.size()), text(form) + body, false);
}

struct Format {
  uint16_t tag = 1;
  uint16_t channels = 1;
  uint32_t rate = 8000;
  uint16_t bits = 8;
  // 0 takes channels x bytes per sample and the rate times that.
  uint16_t block_align = 0;
  uint32_t bytes_per_second = 0;
};

uint16_t block_align_of(const Format& f) {
  return f.block_align ? f.block_align : uint16_t(f.channels * ((f.bits + 7) / 8));
}

Bytes fmt_body(const Format& f) {
  Bytes body;
  append_le16(body, f.tag);
  append_le16(body, f.channels);
  append_le32(body, f.rate);
  append_le32(body, f.bytes_per_second ? f.bytes_per_second : f.rate * block_align_of(f));
  append_le16(body, block_align_of(f));
  append_le16(body, f.bits);
  return body;
}

Bytes fmt_chunk(const Format& f, const Bytes& extra = {}) {
  return chunk("fmt ", fmt_body(f) + extra);
}

// The compressed "fmt " body: tag 33, extension size 2, format version.
Bytes compressed_fmt_body(Format f, const Bytes& extra = {}) {
  f.tag = 33;
  Bytes body = fmt_body(f);
  append_le16(body, 2);
  append_le16(body, f.bits == 16 ? kFormatVersion16 : kFormatVersion8);
  return body + extra;
}

// Sample data that sounds like something: two tones per track, slowly
// swelling, with a little noise; 16-bit samples are little-endian, and an odd
// byte count ends with a lone low byte.
Bytes make_samples(size_t size, const Format& f, uint32_t seed = 1) {
  Bytes bytes;
  bytes.reserve(size);
  const unsigned width = f.bits == 16 ? 2 : 1;
  const unsigned channels = f.channels ? f.channels : 1;
  uint32_t noise = seed * 2654435761u + 12345;
  for (size_t i = 0; bytes.size() < size; ++i) {
    const double t = double(i / channels);
    const double track = double(i % channels);
    const double swell = 0.5 + 0.4 * std::sin(t / 900.0 + track);
    double v = swell * (0.6 * std::sin(t * (0.031 + 0.007 * track) + seed) +
                        0.3 * std::sin(t * 0.173 + 2 * track));
    noise = noise * 1664525u + 1013904223u;
    v += double(int32_t(noise >> 24) - 128) / 4096.0;
    if (width == 1) {
      bytes.push_back(uint8_t(std::lround(128 + 100 * v)));
    } else {
      const auto s = uint16_t(int16_t(std::lround(24000 * v)));
      bytes.push_back(uint8_t(s));
      if (bytes.size() < size) bytes.push_back(uint8_t(s >> 8));
    }
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// Running the container routines

using Outcome = test::WaveRun;
using test::Description;

test::WaveRun compress(const Bytes& input, const EncoderSettings& settings = {}) {
  return test::compress_wave(input, settings);
}
test::WaveRun restore(const Bytes& input) {
  return test::restore_wave(input);
}

// The frame records that a data chunk of these samples holds.
Bytes encode_records(const Bytes& data, const Format& f, const EncoderSettings& settings = {}) {
  MemorySource in(data);
  VectorSink out;
  const uint8_t width = f.bits == 16 ? 2 : 1;
  const StreamFormat format{uint32_t(data.size()), f.channels, width,
                            width == 2 ? kFormatVersion16 : kFormatVersion8};
  uint32_t records_bytes = 0;
  EXPECT_EQ(encode_stream(in, out, format, settings, nullptr, records_bytes), kOk);
  EXPECT_EQ(records_bytes, out.bytes.size());
  return out.bytes;
}

// ---------------------------------------------------------------------------
// Reading RIFF files back

using test::chunk_ids;
using test::riff_size;
using test::top_chunks;
using test::wave_list_chunks;
using Chunk = test::RiffChunk;

std::optional<Chunk> find(const std::vector<Chunk>& chunks, std::string_view id) {
  return test::find_chunk(chunks, id);
}

// Checks what every compressed file shows: "fmt " with tag 33, extension size
// 2 and the format version, directly followed by a "fact" chunk holding
// `sample_frames`; and a RIFF size that moved exactly as the file size did.
void expect_compressed_layout(const Bytes& input, const Bytes& compressed, uint16_t bits,
                              uint32_t sample_frames) {
  ASSERT_GE(compressed.size(), 12u);
  EXPECT_EQ(std::string(compressed.begin(), compressed.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(compressed.begin() + 8, compressed.begin() + 12), "WAVE");
  EXPECT_EQ(int64_t(riff_size(compressed)) - int64_t(riff_size(input)),
            int64_t(compressed.size()) - int64_t(input.size()));
  const std::vector<Chunk> chunks = top_chunks(compressed);
  size_t fmt = 0;
  while (fmt < chunks.size() && chunks[fmt].id != "fmt ") ++fmt;
  ASSERT_LT(fmt + 1, chunks.size());
  const uint8_t* body = &compressed[chunks[fmt].body];
  EXPECT_GE(chunks[fmt].size, 20u);
  EXPECT_EQ(load_le16(body), 33);
  EXPECT_EQ(load_le16(body + 14), bits);
  EXPECT_EQ(load_le16(body + 16), 2);
  EXPECT_EQ(load_le16(body + 18), bits == 16 ? 7 : 5);
  EXPECT_EQ(chunks[fmt + 1].id, "fact");
  EXPECT_EQ(load_le32(&compressed[chunks[fmt + 1].body]), sample_frames);
}

// ===========================================================================
// A plain file: "fmt " then "data"

struct PlainCase {
  const char* name;
  Format format;
  size_t data_size;
};

const PlainCase kPlainCases[] = {
    {"8-bit mono", {1, 1, 11025, 8}, 5000},
    {"8-bit mono, odd", {1, 1, 8000, 8}, 3001},
    {"16-bit mono", {1, 1, 22050, 16}, 6000},
    {"16-bit mono, odd byte count", {1, 1, 22050, 16}, 2001},
    {"16-bit stereo", {1, 2, 44100, 16}, 10000},
    {"16-bit stereo, incomplete sample frame", {1, 2, 44100, 16}, 1003},
    {"8-bit stereo", {1, 2, 16000, 8}, 4002},
    {"16-bit, six tracks", {1, 6, 48000, 16}, 6 * 2 * 700 + 10},
    {"8-bit, three tracks", {1, 3, 8000, 8}, 3 * 500 + 2},
    {"empty data", {1, 2, 44100, 16}, 0},
    {"one byte", {1, 1, 8000, 8}, 1},
};

// The compressed file is exactly the input with a compressed "fmt " body, a
// new "fact" chunk and a data chunk of length field and frame records: it
// grows by 20 bytes besides the records (and pad bytes).
TEST(WavePlain, CompressesToTheStatedLayoutAndRestoresExactly) {
  for (const PlainCase& c : kPlainCases) {
    SCOPED_TRACE(c.name);
    const Bytes data = make_samples(c.data_size, c.format);
    // A chunk after the data keeps the pad byte of an odd data chunk in place.
    const Bytes input = riff(fmt_chunk(c.format) + chunk("data", data) + chunk("JUNK", text("ab")));
    const Outcome compressed = compress(input);
    ASSERT_EQ(compressed.code, kOk);
    EXPECT_EQ(compressed.detail, "");

    const Bytes records = encode_records(data, c.format);
    const uint32_t frames = uint32_t(data.size() / block_align_of(c.format));
    const Bytes expected =
        riff(chunk("fmt ", compressed_fmt_body(c.format)) + chunk("fact", le32(frames)) +
             chunk("data", le32(uint32_t(data.size())) + records) + chunk("JUNK", text("ab")));
    EXPECT_EQ(compressed.bytes, expected);
    const size_t pad_in = data.size() & 1;
    const size_t pad_out = (4 + records.size()) & 1;
    EXPECT_EQ(compressed.bytes.size() + data.size() + pad_in,
              input.size() + 20 + records.size() + pad_out);
    EXPECT_EQ(riff_size(compressed.bytes), compressed.bytes.size() - 8);
    expect_compressed_layout(input, compressed.bytes, c.format.bits, frames);

    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, input);
  }
}

TEST(WavePlain, ObserverHearsTheLayoutAndTheEnd) {
  const Format f{1, 2, 32000, 16};
  const Bytes input = riff(fmt_chunk(f) + chunk("data", make_samples(4000, f)));
  const Outcome compressed = compress(input);
  ASSERT_EQ(compressed.code, kOk);
  EXPECT_EQ(compressed.observer.descriptions, (std::vector<Description>{{16, 2, 32000}}));
  EXPECT_EQ(compressed.observer.finishes, 1);

  const Outcome restored = restore(compressed.bytes);
  ASSERT_EQ(restored.code, kOk);
  EXPECT_EQ(restored.observer.descriptions, (std::vector<Description>{{16, 2, 32000}}));
  EXPECT_EQ(restored.observer.finishes, 1);

  Bytes foreign = input;
  foreign[20] = 2;  // format tag
  const Outcome refused = compress(foreign);
  EXPECT_EQ(refused.code, kWaveAlreadyCompressed);
  EXPECT_EQ(refused.observer.finishes, 0);
}

TEST(WavePlain, EncoderSettingsReachThePipeline) {
  const Format f{1, 2, 22050, 16};
  const Bytes data = make_samples(9000, f);
  const Bytes input = riff(fmt_chunk(f) + chunk("data", data));
  for (const EncoderSettings settings :
       {EncoderSettings{256, 0, false}, EncoderSettings{4096, 30, true}}) {
    const Outcome compressed = compress(input, settings);
    ASSERT_EQ(compressed.code, kOk);
    const std::optional<Chunk> stored = find(top_chunks(compressed.bytes), "data");
    ASSERT_TRUE(stored.has_value());
    const Bytes records = encode_records(data, f, settings);
    EXPECT_EQ(Bytes(compressed.bytes.begin() + stored->body + 4,
                    compressed.bytes.begin() + stored->body + stored->size),
              records);
    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, input);
  }
}

// ===========================================================================
// Files with more structure: every chunk that is not sample data travels
// unchanged, and the restored file is the input byte for byte.

struct StructureCase {
  const char* name;
  Bytes input;
  std::vector<std::string> compressed_ids;  // top-level chunks of the compressed file
  uint32_t sample_frames;                   // the "fact" count
};

const Format kMono8{1, 1, 8000, 8};
const Format kStereo16{1, 2, 44100, 16};

Bytes info_list() {
  return list("INFO", chunk("INAM", text("Test tone\0")) + chunk("ISFT", text("hand made\0\0")));
}

std::vector<StructureCase> structure_cases() {
  const Bytes d8 = make_samples(2999, kMono8, 3);
  const Bytes d16 = make_samples(4000, kStereo16, 4);
  std::vector<StructureCase> cases;
  cases.push_back({"chunks before fmt",
                   riff(chunk("JUNK", text("odd!!")) + chunk("bext", Bytes(10, 7)) +
                        fmt_chunk(kStereo16) + chunk("data", d16)),
                   {"JUNK", "bext", "fmt ", "fact", "data"},
                   1000});
  cases.push_back({"INFO lists before and after data",
                   riff(fmt_chunk(kStereo16) + info_list() + chunk("data", d16) + info_list()),
                   {"fmt ", "fact", "LIST", "data", "LIST"},
                   1000});
  cases.push_back(
      {"other chunks between fmt and data",
       riff(fmt_chunk(kMono8) + chunk("cue ", Bytes(3, 1)) + info_list() + chunk("data", d8)),
       {"fmt ", "fact", "cue ", "LIST", "data"},
       2999});
  cases.push_back({"extra fmt bytes",
                   riff(fmt_chunk(kStereo16, {0, 0}) + chunk("data", d16)),
                   {"fmt ", "fact", "data"},
                   1000});
  cases.push_back({"odd number of extra fmt bytes",
                   riff(fmt_chunk(kMono8, {1, 0, 9}) + chunk("data", d8) + info_list()),
                   {"fmt ", "fact", "data", "LIST"},
                   2999});
  cases.push_back({"odd data chunk with its pad byte, then more chunks",
                   riff(fmt_chunk(kMono8) + chunk("data", d8) + info_list()),
                   {"fmt ", "fact", "data", "LIST"},
                   2999});
  cases.push_back({"odd data chunk ending the file without pad byte",
                   riff(fmt_chunk(kMono8) + chunk("data", d8, false)),
                   {"fmt ", "fact", "data"},
                   2999});
  cases.push_back({"trailing bytes after the RIFF chunk",
                   riff(fmt_chunk(kMono8) + chunk("data", d8)) + text("trailing garbage!"),
                   {"fmt ", "fact", "data"},
                   2999});
  cases.push_back({"a LIST too short for a list type",
                   riff(fmt_chunk(kMono8) + chunk("LIST", text("ab")) + chunk("data", d8)),
                   {"fmt ", "fact", "LIST", "data"},
                   2999});
  cases.push_back({"a second data chunk is copied as it is",
                   riff(fmt_chunk(kMono8) + chunk("data", d8) + chunk("data", text("plain"))),
                   {"fmt ", "fact", "data", "data"},
                   2999});
  cases.push_back({"empty data chunk between other chunks",
                   riff(fmt_chunk(kStereo16) + info_list() + chunk("data", {}) + info_list()),
                   {"fmt ", "fact", "LIST", "data", "LIST"},
                   0});
  return cases;
}

TEST(WaveStructure, OtherChunksTravelUnchanged) {
  for (const StructureCase& c : structure_cases()) {
    SCOPED_TRACE(c.name);
    const Outcome compressed = compress(c.input);
    ASSERT_EQ(compressed.code, kOk);
    EXPECT_EQ(chunk_ids(top_chunks(compressed.bytes)), c.compressed_ids);
    const uint16_t bits = load_le16(&c.input[find(top_chunks(c.input), "fmt ")->body + 14]);
    expect_compressed_layout(c.input, compressed.bytes, bits, c.sample_frames);
    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, c.input);
  }
}

TEST(WaveStructure, AtEndFlagOnlyWhenTheOddChunkEndsTheFile) {
  const Bytes data = make_samples(1001, kMono8);
  const struct {
    Bytes input;
    uint32_t length_field;
  } cases[] = {
      {riff(fmt_chunk(kMono8) + chunk("data", data, false)), 1001 | kAtEndFlag},
      {riff(fmt_chunk(kMono8) + chunk("data", data, true)), 1001},
      {riff(fmt_chunk(kMono8) + chunk("data", Bytes(data.begin(), data.end() - 1))), 1000},
  };
  for (const auto& c : cases) {
    const Outcome compressed = compress(c.input);
    ASSERT_EQ(compressed.code, kOk);
    const std::optional<Chunk> stored = find(top_chunks(compressed.bytes), "data");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(load_le32(&compressed.bytes[stored->body]), c.length_field);
    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, c.input);
  }
}

// Whatever follows the RIFF chunk, a second WAVE file or any other bytes,
// travels unchanged through both routines: the compressed file ends with it,
// the restored file is the input, and nothing is left unread or uncounted.
TEST(WaveStructure, EveryByteAfterTheRiffChunkTravels) {
  const Bytes d8 = make_samples(2001, kMono8, 5);  // odd: a pad byte follows
  const Bytes d16 = make_samples(3000, kStereo16, 6);
  const Bytes second = riff(fmt_chunk(kStereo16) + chunk("data", make_samples(800, kStereo16, 7)));
  const Outcome second_compressed = compress(second);
  ASSERT_EQ(second_compressed.code, kOk);
  const struct {
    const char* name;
    Bytes file;
  } firsts[] = {
      {"odd data chunk", riff(fmt_chunk(kMono8) + chunk("data", d8))},
      {"data then an INFO list", riff(fmt_chunk(kStereo16) + chunk("data", d16) + info_list())},
      {"wave list",
       riff(fmt_chunk(kMono8) + list("wavl", chunk("data", d8) + chunk("slnt", le32(9))))},
  };
  const struct {
    const char* name;
    Bytes tail;
  } tails[] = {
      {"nothing", {}},
      {"one byte", {0x5A}},
      {"junk", text("trailing junk, 25 bytes..")},
      {"a second WAVE file", second},
      {"a compressed WAVE file", second_compressed.bytes},
  };
  for (const auto& first : firsts) {
    for (const auto& tail : tails) {
      SCOPED_TRACE(std::string(first.name) + ", then " + tail.name);
      const Bytes input = first.file + tail.tail;
      const Outcome compressed = compress(input);
      ASSERT_EQ(compressed.code, kOk);
      EXPECT_EQ(compressed.input_left, 0u);
      ASSERT_GT(compressed.bytes.size(), tail.tail.size());
      EXPECT_EQ(Bytes(compressed.bytes.end() - ptrdiff_t(tail.tail.size()), compressed.bytes.end()),
                tail.tail);
      EXPECT_EQ(riff_size(compressed.bytes) + 8, compressed.bytes.size() - tail.tail.size());
      const Outcome restored = restore(compressed.bytes);
      ASSERT_EQ(restored.code, kOk);
      EXPECT_EQ(restored.bytes, input);
      EXPECT_EQ(restored.input_left, 0u);
      EXPECT_EQ(restored.unrestored_bytes, 0u);
    }
  }
}

// Two compressed files joined restore as the first with the second one
// behind it, still compressed: the restored file holds every byte.
TEST(WaveStructure, JoinedCompressedFilesRestoreTheFirstAndKeepTheSecond) {
  const Bytes a = riff(fmt_chunk(kMono8) + chunk("data", make_samples(1500, kMono8, 8)));
  const Bytes b = riff(fmt_chunk(kStereo16) + chunk("data", make_samples(2000, kStereo16, 9)));
  const Outcome packed_a = compress(a);
  const Outcome packed_b = compress(b);
  ASSERT_EQ(packed_a.code, kOk);
  ASSERT_EQ(packed_b.code, kOk);
  const Outcome restored = restore(packed_a.bytes + packed_b.bytes);
  ASSERT_EQ(restored.code, kOk);
  EXPECT_EQ(restored.bytes, a + packed_b.bytes);
  EXPECT_EQ(restored.input_left, 0u);
  EXPECT_EQ(restored.unrestored_bytes, 0u);
}

// A data chunk that claims more than the file holds is compressed as ending
// at the end of the file; the restored chunk's size is what was there.
TEST(WaveStructure, DataChunkLongerThanTheFile) {
  for (size_t present : {1500u, 1501u}) {
    SCOPED_TRACE(present);
    const Bytes data = make_samples(present, kMono8);
    const Bytes input = riff(fmt_chunk(kMono8) + chunk_sized("data", 5000, data, false));
    const Outcome compressed = compress(input);
    ASSERT_EQ(compressed.code, kOk);
    const std::optional<Chunk> stored = find(top_chunks(compressed.bytes), "data");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(load_le32(&compressed.bytes[stored->body]),
              uint32_t(present) | (present & 1 ? kAtEndFlag : 0));
    expect_compressed_layout(input, compressed.bytes, 8, uint32_t(present));

    Bytes expected = input;
    store_le32(&expected[find(top_chunks(input), "data")->body - 4], uint32_t(present));
    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, expected);
  }
}

// ===========================================================================
// "fact"

// Every "fact" chunk of the input, whatever its size and count, travels
// behind the new "fact" chunk that the compressed form needs, and comes back
// as it was: the restorer drops only the one directly after "fmt ".
TEST(WaveFact, InputFactChunkTravelsBehindANewOne) {
  const Bytes data = make_samples(1200, kMono8);
  const struct {
    const char* name;
    Bytes fact_body;
    Bytes between;  // chunks between "fact" and "data"
  } cases[] = {
      {"4 bytes, the true count", le32(1200), {}},
      {"4 bytes, another count", le32(12345), {}},
      {"4 bytes, then an INFO list", le32(1200), info_list()},
      {"4 bytes, then a second fact chunk", le32(7), chunk("fact", le32(8))},
      {"8 bytes", {1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {"2 bytes", {0xAA, 0xBB}, {}},
      {"empty", {}, {}},
      {"5 bytes and a pad byte", {9, 8, 7, 6, 5}, {}},
      {"3 bytes, then an INFO list", {1, 2, 3}, info_list()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input =
        riff(fmt_chunk(kMono8) + chunk("fact", c.fact_body) + c.between + chunk("data", data));
    const Outcome compressed = compress(input);
    ASSERT_EQ(compressed.code, kOk);
    const Bytes expected = riff(chunk("fmt ", compressed_fmt_body(kMono8)) +
                                chunk("fact", le32(1200)) + chunk("fact", c.fact_body) + c.between +
                                chunk("data", le32(1200) + encode_records(data, kMono8)));
    EXPECT_EQ(compressed.bytes, expected);
    expect_compressed_layout(input, compressed.bytes, 8, 1200);

    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, input);
  }
}

// The same with 16-bit stereo samples, chunks before "fmt ", a wave list (the
// new count is filled in after the list) and chunks after the data.
TEST(WaveFact, FactChunkComesBackWithWaveListsAndOtherChunks) {
  const Bytes data = make_samples(4000, kStereo16);
  const Bytes head = chunk("JUNK", text("x"));
  const Bytes tail = chunk("JUNK", text("odd")) + text("stray");
  const struct {
    const char* name;
    Bytes samples;
    uint32_t sample_frames;
  } cases[] = {
      {"data chunk", info_list() + chunk("data", data), 1000},
      {"wave list", list("wavl", chunk("data", data) + chunk("slnt", le32(50))), 1050},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes input =
        riff(head + fmt_chunk(kStereo16) + chunk("fact", le32(12345)) + c.samples + tail);
    const Outcome compressed = compress(input);
    ASSERT_EQ(compressed.code, kOk);
    const std::vector<Chunk> chunks = top_chunks(compressed.bytes);
    ASSERT_GE(chunks.size(), 4u);
    EXPECT_EQ(chunk_ids(std::vector<Chunk>(chunks.begin(), chunks.begin() + 4)),
              (std::vector<std::string>{"JUNK", "fmt ", "fact", "fact"}));
    EXPECT_EQ(load_le32(&compressed.bytes[chunks[3].body]), 12345u);
    expect_compressed_layout(input, compressed.bytes, 16, c.sample_frames);

    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, input);
  }
}

// A compressed file whose only "fact" chunk stands for the input's own one
// (so it was compressed from a file that had a "fact" chunk of 4 bytes)
// restores without it, with a RIFF size 12 smaller than that input's.
TEST(WaveFact, FileWithOneFactChunkRestoresWithout) {
  const Bytes data = make_samples(4000, kStereo16);
  const Bytes head = chunk("JUNK", text("x"));
  const Bytes compressed =
      riff(head + chunk("fmt ", compressed_fmt_body(kStereo16)) + chunk("fact", le32(1000)) +
           info_list() + chunk("data", le32(4000) + encode_records(data, kStereo16)));
  const Outcome restored = restore(compressed);
  ASSERT_EQ(restored.code, kOk);
  const Bytes expected = riff(head + fmt_chunk(kStereo16) + info_list() + chunk("data", data));
  EXPECT_EQ(restored.bytes, expected);
  const Bytes input_with_fact = riff(head + fmt_chunk(kStereo16) + chunk("fact", le32(1000)) +
                                     info_list() + chunk("data", data));
  EXPECT_EQ(riff_size(restored.bytes) + 12, riff_size(input_with_fact));
}

// The count is the data size over the bytes per sample frame: average bytes
// per second over the rate when that gives at least 1 (in 16 bits), else the
// block align, else channels times bytes per sample; never a division by 0.
TEST(WaveFact, BytesPerSampleFrame) {
  const struct {
    const char* name;
    Format format;
    uint32_t sample_frames;
  } cases[] = {
      {"average over rate", {1, 2, 8000, 16, 4, 32000}, 300},
      {"average over rate beats block align", {1, 2, 8000, 16, 6, 24000}, 400},
      {"rate 0: block align", {1, 2, 0, 16, 6, 24000}, 200},
      {"average below rate: block align", {1, 2, 8000, 16, 3, 7999}, 400},
      {"quotient beyond 16 bits: block align", {1, 1, 1, 8, 2, 65536}, 600},
      {"quotient truncated to 16 bits", {1, 1, 1, 8, 2, 65536 + 5}, 240},
      {"nothing usable: tracks times bytes", {1, 3, 0, 16, 0xFFFF, 0}, 200},
      {"tracks times bytes beyond 16 bits", {1, 32768, 0, 16, 0xFFFF, 0}, 0},
      {"tracks times bytes just below", {1, 599, 0, 16, 0xFFFF, 0}, 1},
  };
  const Bytes data = make_samples(1200, kMono8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Format f = c.format;
    Bytes fmt = fmt_chunk(f);
    if (c.format.block_align == 0xFFFF) store_le16(&fmt[8 + 12], 0);
    // Written at once (data right after fmt) and filled in later.
    for (const Bytes& between : {Bytes{}, info_list()}) {
      const Bytes input = riff(fmt + between + chunk("data", data));
      const Outcome compressed = compress(input);
      ASSERT_EQ(compressed.code, kOk);
      expect_compressed_layout(input, compressed.bytes, f.bits, c.sample_frames);
      const Outcome restored = restore(compressed.bytes);
      ASSERT_EQ(restored.code, kOk);
      EXPECT_EQ(restored.bytes, input);
    }
  }
}

// ===========================================================================
// The extensible form: format tag 0xFFFE, an extension of at least 22 bytes
// with valid bits, channel mask and sub-format GUID

constexpr uint16_t kExtensibleTag = 0xFFFE;

// The sub-format GUIDs, as stored: the first 4 bytes name the format.
Bytes sub_format(uint32_t format) {
  return le32(format) +
         Bytes{0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
}
const Bytes kPcmSubFormat = sub_format(1);
const Bytes kFloatSubFormat = sub_format(3);

// The bytes after the 16 PCM fields: extension size, valid bits, channel
// mask, GUID, and whatever more the extension size or the chunk holds.
Bytes extensible_extension(uint16_t valid_bits, uint32_t mask, const Bytes& guid,
                           uint16_t size = 22, const Bytes& more = {}) {
  Bytes bytes;
  append_le16(bytes, size);
  append_le16(bytes, valid_bits);
  append_le32(bytes, mask);
  return bytes + guid + more;
}

// The first `size` bytes.
Bytes first(const Bytes& bytes, size_t size) {
  return Bytes(bytes.begin(), bytes.begin() + ptrdiff_t(size));
}

Format extensible(Format f) {
  f.tag = kExtensibleTag;
  return f;
}

// The compressed body of an extensible "fmt ": tag 33, extension size 26,
// format version, then the input's bytes after its 16 PCM fields.
Bytes compressed_extensible_body(const Format& f, const Bytes& extension) {
  Bytes body = compressed_fmt_body(f);
  store_le16(&body[16], 26);
  return body + extension;
}

struct ExtensibleCase {
  const char* name;
  Format format;
  Bytes extension;  // the "fmt " bytes after the 16 PCM fields
  Bytes between;    // chunks between "fmt " and "data"
  size_t data_size;
};

std::vector<ExtensibleCase> extensible_cases() {
  const Format six16{kExtensibleTag, 6, 48000, 16};
  const Format three8{kExtensibleTag, 3, 8000, 8};
  const Format four16{kExtensibleTag, 4, 44100, 16};
  return {
      {"16-bit, six tracks", six16, extensible_extension(16, 0x3F, kPcmSubFormat), {}, 6 * 2 * 500},
      {"8-bit, three tracks, odd length",
       three8,
       extensible_extension(8, 0x0B, kPcmSubFormat),
       {},
       3 * 333 + 2},
      {"16-bit, four tracks, with a fact chunk", four16,
       extensible_extension(16, 0x33, kPcmSubFormat), chunk("fact", le32(900)), 4 * 2 * 900},
      {"fact chunk of 8 bytes and an INFO list", four16,
       extensible_extension(16, 0x33, kPcmSubFormat), chunk("fact", Bytes(8, 7)) + info_list(),
       4 * 2 * 300},
      {"12 valid bits in 16, no channel mask",
       four16,
       extensible_extension(12, 0, kPcmSubFormat),
       {},
       4 * 2 * 256},
      {"extension of 23 bytes: odd fmt chunk",
       six16,
       extensible_extension(16, 0x3F, kPcmSubFormat, 23, {0x5A}),
       {},
       6 * 2 * 100},
      {"extension of 26 bytes", three8, extensible_extension(8, 7, kPcmSubFormat, 26, {1, 2, 3, 4}),
       info_list(), 3 * 100},
      {"bytes in the chunk past the extension",
       three8,
       extensible_extension(8, 7, kPcmSubFormat, 22, {9, 9, 9}),
       {},
       3 * 100 + 1},
      {"mono, 8-bit",
       {kExtensibleTag, 1, 11025, 8},
       extensible_extension(8, 4, kPcmSubFormat),
       {},
       777},
  };
}

// The "fmt " body is kept after the format version; the input's own "fact"
// chunk (of any size) travels behind a new one; every file restores byte for
// byte, tag 0xFFFE included.
TEST(WaveExtensible, CompressesWithItsExtensionAndRestoresExactly) {
  for (const ExtensibleCase& c : extensible_cases()) {
    SCOPED_TRACE(c.name);
    const Bytes data = make_samples(c.data_size, c.format);
    const Bytes input = riff(fmt_chunk(c.format, c.extension) + c.between + chunk("data", data) +
                             chunk("JUNK", text("ab")));
    const Outcome compressed = compress(input);
    ASSERT_EQ(compressed.code, kOk);
    EXPECT_EQ(compressed.observer.last_description().tracks, c.format.channels);

    const uint32_t frames = uint32_t(data.size() / block_align_of(c.format));
    const Bytes expected =
        riff(chunk("fmt ", compressed_extensible_body(c.format, c.extension)) +
             chunk("fact", le32(frames)) + c.between +
             chunk("data", le32(uint32_t(data.size())) + encode_records(data, c.format)) +
             chunk("JUNK", text("ab")));
    EXPECT_EQ(compressed.bytes, expected);
    EXPECT_EQ(riff_size(compressed.bytes), compressed.bytes.size() - 8);

    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, input);
  }
}

TEST(WaveExtensible, WaveListRoundTrips) {
  const Format f = extensible({1, 3, 16000, 16});
  const Bytes input =
      riff(fmt_chunk(f, extensible_extension(16, 7, kPcmSubFormat)) +
           list("wavl", chunk("data", make_samples(3 * 2 * 100 + 1, f, 1)) +
                            chunk("slnt", le32(40)) + chunk("data", make_samples(600, f, 2))));
  const Outcome compressed = compress(input);
  ASSERT_EQ(compressed.code, kOk);
  const std::optional<Chunk> fact = find(top_chunks(compressed.bytes), "fact");
  ASSERT_TRUE(fact.has_value());
  EXPECT_EQ(load_le32(&compressed.bytes[fact->body]), 100u + 40u + 100u);
  const Outcome restored = restore(compressed.bytes);
  ASSERT_EQ(restored.code, kOk);
  EXPECT_EQ(restored.bytes, input);
}

// What the compressor takes and refuses around the extension: tag 1 must not
// carry what would make the compressed file restore as tag 0xFFFE, and tag
// 0xFFFE needs a whole extension with the PCM sub-format.
TEST(WaveExtensible, CompressorDecidesByTagAndExtension) {
  const Bytes data = make_samples(300, kStereo16);
  const struct {
    const char* name;
    uint16_t tag;
    Bytes extension;
    ErrorCode code;
    std::string detail = "";
  } cases[] = {
      {"tag 1 with an extensible PCM extension", 1, extensible_extension(16, 3, kPcmSubFormat),
       kWavePcmWithExtensibleExtension},
      {"tag 1 with a longer extensible PCM extension", 1,
       extensible_extension(16, 3, kPcmSubFormat, 30, Bytes(8, 0)),
       kWavePcmWithExtensibleExtension},
      {"tag 1 with the PCM GUID but extension size 20", 1,
       extensible_extension(16, 3, kPcmSubFormat, 20), kOk},
      {"tag 1 with an extensible float extension", 1, extensible_extension(16, 3, kFloatSubFormat),
       kOk},
      {"tag 1 with the PCM GUID cut short", 1,
       first(extensible_extension(16, 3, kPcmSubFormat), 23), kOk},
      {"tag 1 with 24 zero bytes", 1, Bytes(24, 0), kOk},
      {"float sub-format", kExtensibleTag, extensible_extension(32, 3, kFloatSubFormat),
       kWaveAlreadyCompressed, "IEEE floating point"},
      {"A-law sub-format", kExtensibleTag, extensible_extension(8, 3, sub_format(6)),
       kWaveAlreadyCompressed, "CCITT standard A-law"},
      {"PCM number with another GUID tail", kExtensibleTag,
       extensible_extension(16, 3, le32(1) + Bytes(12, 0)), kWaveExtensibleNotPcm},
      {"float number with another GUID tail", kExtensibleTag,
       extensible_extension(16, 3, le32(3) + Bytes(12, 0)), kWaveExtensibleNotPcm},
      {"float number above 16 bits", kExtensibleTag,
       extensible_extension(16, 3, sub_format(0x10003)), kWaveExtensibleNotPcm},
      {"sub-format without a name", kExtensibleTag, extensible_extension(16, 3, sub_format(0x99)),
       kWaveExtensibleNotPcm},
      {"sub-format 33", kExtensibleTag, extensible_extension(16, 3, sub_format(33)),
       kWaveExtensibleNotPcm},
      {"sub-format 0xFFFE", kExtensibleTag, extensible_extension(16, 3, sub_format(0xFFFE)),
       kWaveExtensibleNotPcm},
      {"no extension", kExtensibleTag, {}, kCorruptFmt},
      {"extension size 0", kExtensibleTag, {0, 0}, kCorruptFmt},
      {"extension size 21", kExtensibleTag, extensible_extension(16, 3, kPcmSubFormat, 21),
       kCorruptFmt},
      {"extension cut after the channel mask", kExtensibleTag,
       first(extensible_extension(16, 3, kPcmSubFormat), 8), kCorruptFmt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Format f = kStereo16;
    f.tag = c.tag;
    const Bytes input = riff(fmt_chunk(f, c.extension) + chunk("data", data));
    const Outcome compressed = compress(input);
    EXPECT_EQ(compressed.code, c.code);
    EXPECT_EQ(compressed.detail, c.detail);
    if (c.code != kOk) {
      EXPECT_EQ(compressed.observer.finishes, 0);
      continue;
    }
    // Tag 1 comes back as tag 1, its extra bytes as they were.
    expect_compressed_layout(input, compressed.bytes, 16, 75);
    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, input);
  }
}

TEST(WaveExtensible, OtherWidthsAndDamagedFilesAreRefused) {
  const Bytes extension = extensible_extension(24, 3, kPcmSubFormat);
  const Format f24 = extensible({1, 2, 48000, 24});
  const Bytes data = make_samples(300, kStereo16);
  EXPECT_EQ(compress(riff(fmt_chunk(f24, extension) + chunk("data", data))).code, kSampleWidth);
  const Bytes input = riff(fmt_chunk(extensible(kStereo16), extension) + chunk("data", data));
  // Cut inside the extension.
  for (size_t cut = 12 + 8 + 16; cut < 12 + 8 + 40; cut += 3) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(compress(Bytes(input.begin(), input.begin() + cut)).code, kReadPastEnd);
  }
}

// Compressed files of extension size 2 (tag-1 inputs) come back with tag
// 1 whatever their extra fmt bytes hold, also an extensible PCM extension
// (which the compressor refuses with tag 1). Extension size 26 promises
// that extension: without it the "fmt " chunk is damaged.
TEST(WaveExtensible, RestorerDecidesByExtensionSize) {
  const Bytes extension = extensible_extension(16, 3, kPcmSubFormat);
  const Bytes samples = make_samples(400, kStereo16);
  const Bytes stored =
      chunk("fact", le32(100)) + chunk("data", le32(400) + encode_records(samples, kStereo16));
  const Bytes earlier = riff(chunk("fmt ", compressed_fmt_body(kStereo16, extension)) + stored);
  const Outcome restored = restore(earlier);
  ASSERT_EQ(restored.code, kOk);
  EXPECT_EQ(restored.bytes, riff(fmt_chunk(kStereo16, extension) + chunk("data", samples)));

  const auto with_extension_size_26 = [&](const Bytes& extra) {
    Bytes body = compressed_fmt_body(kStereo16, extra);
    store_le16(&body[16], 26);
    return riff(chunk("fmt ", body) + stored);
  };
  const Outcome extensible_back = restore(with_extension_size_26(extension));
  ASSERT_EQ(extensible_back.code, kOk);
  EXPECT_EQ(extensible_back.bytes,
            riff(fmt_chunk(extensible(kStereo16), extension) + chunk("data", samples)));

  const struct {
    const char* name;
    Bytes extra;
  } damaged[] = {
      {"no extension", {}},
      {"extension cut short", first(extension, 22)},
      {"extension size 21", extensible_extension(16, 3, kPcmSubFormat, 21)},
      {"float sub-format", extensible_extension(16, 3, kFloatSubFormat)},
      {"one byte of the GUID changed",
       [&] {
         Bytes bytes = extension;
         bytes.back() ^= 1;
         return bytes;
       }()},
  };
  for (const auto& c : damaged) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = restore(with_extension_size_26(c.extra));
    EXPECT_EQ(outcome.code, kCorruptFmt);
    EXPECT_EQ(outcome.observer.finishes, 0);
  }
  // The extension promised but the file ends inside it.
  const Bytes whole = with_extension_size_26(extension);
  EXPECT_EQ(restore(Bytes(whole.begin(), whole.begin() + 12 + 8 + 20 + 10)).code, kReadPastEnd);
}

// ===========================================================================
// Wave lists

TEST(WaveList, DataAndSilenceChunksRoundTrip) {
  const Format formats[] = {kMono8, kStereo16, {1, 3, 11025, 16}};
  for (const Format& f : formats) {
    SCOPED_TRACE(f.channels);
    const uint32_t align = block_align_of(f);
    const Bytes a = make_samples(301, f, 1);
    const Bytes b = make_samples(2 * align * 129 + 1, f, 2);
    const Bytes c = make_samples(1000 * align, f, 3);
    const Bytes wave_list =
        list("wavl", chunk("data", a) + chunk("slnt", le32(100)) + chunk("data", b) +
                         chunk("slnt", le32(7)) + chunk("data", c));
    const Bytes input =
        riff(chunk("JUNK", text("abc")) + fmt_chunk(f) + info_list() + wave_list + info_list());
    const Outcome compressed = compress(input);
    ASSERT_EQ(compressed.code, kOk);
    EXPECT_EQ(chunk_ids(top_chunks(compressed.bytes)),
              (std::vector<std::string>{"JUNK", "fmt ", "fact", "LIST", "LIST", "LIST"}));
    const uint32_t frames =
        uint32_t(a.size() / align + 100 + b.size() / align + 7 + c.size() / align);
    expect_compressed_layout(input, compressed.bytes, f.bits, frames);

    const std::vector<Chunk> inner = wave_list_chunks(compressed.bytes);
    EXPECT_EQ(chunk_ids(inner), (std::vector<std::string>{"data", "slnt", "data", "slnt", "data"}));
    // The list size covers exactly its chunks.
    const std::vector<Chunk> top = top_chunks(compressed.bytes);
    const Chunk& stored_list = top[4];
    ASSERT_FALSE(inner.empty());
    const Chunk& last = inner.back();
    EXPECT_EQ(stored_list.body + stored_list.size, last.body + last.size + (last.size & 1));
    EXPECT_EQ(load_le32(&compressed.bytes[inner[2].body]), b.size());
    EXPECT_EQ(Bytes(compressed.bytes.begin() + inner[2].body + 4,
                    compressed.bytes.begin() + inner[2].body + inner[2].size),
              encode_records(b, f));

    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, input);
  }
}

TEST(WaveList, OddDataChunkEndingTheFileInsideAList) {
  const Bytes a = make_samples(500, kMono8, 1);
  const Bytes b = make_samples(777, kMono8, 2);
  const Bytes input =
      riff(fmt_chunk(kMono8) +
           chunk("LIST", text("wavl") + chunk("data", a) + chunk("data", b, false), false));
  ASSERT_EQ(input.size() & 1, 1u);
  const Outcome compressed = compress(input);
  ASSERT_EQ(compressed.code, kOk);
  const std::vector<Chunk> inner = wave_list_chunks(compressed.bytes);
  ASSERT_EQ(inner.size(), 2u);
  EXPECT_EQ(load_le32(&compressed.bytes[inner[1].body]), 777 | kAtEndFlag);
  expect_compressed_layout(input, compressed.bytes, 8, 1277);
  const Outcome restored = restore(compressed.bytes);
  ASSERT_EQ(restored.code, kOk);
  EXPECT_EQ(restored.bytes, input);
}

// Every chunk of a wave list must lie inside the list (the pad byte of the
// last one aside): the list size is adjusted by what each data chunk saved,
// and the decompressor walks the list by the input's sizes. A list size
// smaller than its contents, or a chunk claiming more than the list holds,
// once made a compressed list size that wrapped around and a file that did
// not restore; such lists are refused. Lists whose chunks fit restore
// exactly.
TEST(WaveList, ChunksMustLieInsideTheList) {
  const Bytes d = make_samples(301, kMono8, 5);
  const Bytes e = make_samples(200, kMono8, 6);
  const Bytes fmt = fmt_chunk(kMono8);
  const Bytes slnt = chunk("slnt", le32(40));
  const Bytes big_junk = chunk("JUNK", Bytes(6000, 0x55));
  // A list of the given size around `body`, with its pad byte when odd.
  auto sized_list = [](uint32_t size, const Bytes& body) {
    return chunk_sized("LIST", size, text("wavl") + body, false);
  };
  struct Case {
    const char* name;
    Bytes input;
    ErrorCode code;  // kOk: restores to the input exactly
  };
  const Case cases[] = {
      {"list size ends inside the first chunk header",
       riff(fmt + sized_list(4 + 4, chunk("data", d))), kWaveCorruptList},
      {"list size ends inside the first data chunk",
       riff(fmt + sized_list(4 + 8 + 100, chunk("data", d)) + info_list()), kWaveCorruptList},
      {"list size ends inside the second data chunk",
       riff(fmt + sized_list(4 + 310 + 8 + 100, chunk("data", d) + chunk("data", e))),
       kWaveCorruptList},
      {"list size ends inside a slnt chunk",
       riff(fmt + sized_list(4 + 310 + 8 + 2, chunk("data", d) + slnt)), kWaveCorruptList},
      {"stray bytes after the last chunk",
       riff(fmt + sized_list(4 + 310 + 2, chunk("data", d) + Bytes{0, 0})), kWaveCorruptList},
      {"data chunk claims more than the list and the file after it hold",
       riff(fmt +
            sized_list(4 + 8 + 100, chunk_sized("data", 5000, Bytes(d.begin(), d.begin() + 100))) +
            info_list() + big_junk),
       kWaveCorruptList},
      {"data chunk claims more than the list holding it at the end of the file",
       riff(fmt +
            sized_list(4 + 8 + 100, chunk_sized("data", 101, Bytes(d.begin(), d.begin() + 100)))),
       kWaveCorruptList},
      {"list of its list type alone, data chunk after it",
       riff(fmt + sized_list(4, {}) + chunk("data", d)), kOk},
      {"odd list size without the last pad byte, then more chunks",
       riff(fmt + sized_list(4 + 8 + 301, chunk("data", d)) + info_list()), kOk},
      {"list size counting the last pad byte",
       riff(fmt + sized_list(4 + 8 + 302, chunk("data", d)) + info_list()), kOk},
      {"silence last", riff(fmt + sized_list(4 + 310 + 12, chunk("data", d) + slnt)), kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome compressed = compress(c.input);
    ASSERT_EQ(compressed.code, c.code);
    if (c.code != kOk) {
      EXPECT_EQ(compressed.observer.finishes, 0);
      continue;
    }
    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.bytes, c.input);
  }
}

// ===========================================================================
// The earlier layout: form type "CWAV", a 16-byte "fmt " body with the format
// version in block align and the data length in average bytes per second,
// data chunks of bare frame records.

Bytes earlier_fmt(const Format& f, uint32_t data_length, uint16_t tag = 0x4321) {
  Format earlier = f;
  earlier.tag = tag;  // not looked at
  earlier.block_align = f.bits == 16 ? kFormatVersion16 : kFormatVersion8;
  earlier.bytes_per_second = data_length;
  return chunk("fmt ", fmt_body(earlier));
}

TEST(WaveEarlierLayout, RestoresWithRecomputedFields) {
  const Format formats[] = {kMono8, kStereo16, {1, 3, 11025, 16}};
  for (const Format& f : formats) {
    for (size_t size : {size_t(3001), size_t(6000)}) {
      SCOPED_TRACE(size);
      const Bytes data = make_samples(size, f);
      const Bytes records = encode_records(data, f);
      const Bytes input =
          riff(earlier_fmt(f, uint32_t(size)) + info_list() + chunk("data", records) + info_list(),
               "CWAV");
      const Outcome restored = restore(input);
      ASSERT_EQ(restored.code, kOk);
      const Bytes expected =
          riff(fmt_chunk(f) + info_list() + chunk("data", data) + info_list(), "WAVE");
      EXPECT_EQ(restored.bytes, expected);
      EXPECT_EQ(restored.observer.last_description().tracks, f.channels);
    }
  }
}

TEST(WaveEarlierLayout, WaveListChunksTakeTheLengthOfTheFmtChunk) {
  const Bytes a = make_samples(1001, kMono8, 1);
  const Bytes b = make_samples(1001, kMono8, 2);
  const Bytes input =
      riff(earlier_fmt(kMono8, 1001) + chunk("fact", le32(2002)) +
               list("wavl", chunk("data", encode_records(a, kMono8)) + chunk("slnt", le32(9)) +
                                chunk("data", encode_records(b, kMono8))),
           "CWAV");
  const Outcome restored = restore(input);
  ASSERT_EQ(restored.code, kOk);
  const Bytes expected =
      riff(fmt_chunk(kMono8) +
           list("wavl", chunk("data", a) + chunk("slnt", le32(9)) + chunk("data", b)));
  EXPECT_EQ(restored.bytes, expected);
}

// Sample data whose frame records add up to an odd number of bytes (run-length
// packing makes odd record lengths).
Bytes samples_with_odd_records(const Format& f) {
  for (uint32_t seed = 1; seed < 200; ++seed) {
    Bytes data(600 + seed, 0x80);
    for (size_t i = 0; i < data.size(); i += 37 + seed % 5) data[i] = uint8_t(0x80 + seed + i);
    if (encode_records(data, f).size() & 1) return data;
  }
  ADD_FAILURE() << "no sample data with records of odd length";
  return {};
}

// A stored data chunk of odd size ending the file without its pad byte: no
// error in the earlier layout, the end-of-file code in the current one.
TEST(WaveEarlierLayout, MissingPadByteAtTheEnd) {
  const Bytes data = samples_with_odd_records(kMono8);
  const Bytes records = encode_records(data, kMono8);
  ASSERT_EQ(records.size() & 1, 1u);
  const auto length = uint32_t(data.size());
  const Bytes earlier = riff(earlier_fmt(kMono8, length) + chunk("data", records, false), "CWAV");
  const Outcome restored = restore(earlier);
  ASSERT_EQ(restored.code, kOk);
  // The earlier layout has no at-end flag: an odd data length gets its pad.
  EXPECT_EQ(restored.bytes, riff(fmt_chunk(kMono8) + chunk("data", data)));

  const Bytes current = riff(chunk("fmt ", compressed_fmt_body(kMono8)) +
                             chunk("fact", le32(length)) + chunk("data", le32(length) + records));
  EXPECT_EQ(restore(current).code, kOk);
  const Bytes current_cut(current.begin(), current.end() - 1);
  EXPECT_EQ(restore(current_cut).code, kReadPastEnd);
}

// ===========================================================================
// Refusals

struct Refusal {
  const char* name;
  Bytes input;
  ErrorCode code;
  std::string detail;
};

Bytes with_tag(uint16_t tag, const Format& f = kMono8) {
  Format tagged = f;
  tagged.tag = tag;
  return riff(fmt_chunk(tagged) + chunk("data", make_samples(100, f)));
}

std::vector<Refusal> compressor_refusals() {
  const Bytes data = make_samples(100, kMono8);
  const Bytes fmt16 = fmt_body(kMono8);
  std::vector<Refusal> cases = {
      {"Microsoft ADPCM", with_tag(2), kWaveAlreadyCompressed, "Microsoft ADPCM"},
      {"IBM CVSD", with_tag(5), kWaveAlreadyCompressed, "IBM CVSD"},
      {"A-law", with_tag(6), kWaveAlreadyCompressed, "CCITT standard A-law"},
      {"Mu-law", with_tag(7), kWaveAlreadyCompressed, "CCITT standard Mu-law"},
      {"OKI", with_tag(16), kWaveAlreadyCompressed, "OKI ADPCM"},
      {"DVI", with_tag(17), kWaveAlreadyCompressed, "(Microsoft/Intel) DVI ADPCM"},
      {"Digispeech 21", with_tag(21), kWaveAlreadyCompressed, "Digispeech's proprietary algorithm"},
      {"Digispeech 22", with_tag(22), kWaveAlreadyCompressed, "Digispeech's proprietary algorithm"},
      {"compressed already", with_tag(33), kWaveAlreadyCompressed, "Tarnel"},
      {"unknown tag 4", with_tag(4), kWaveAlreadyCompressed, "an unknown algorithm"},
      {"extensible without its extension", with_tag(0xFFFE), kCorruptFmt, ""},
      {"24 bits", riff(fmt_chunk({1, 1, 8000, 24}) + chunk("data", data)), kSampleWidth, ""},
      {"12 bits", riff(fmt_chunk({1, 1, 8000, 12}) + chunk("data", data)), kSampleWidth, ""},
      {"slnt of size 8",
       riff(fmt_chunk(kMono8) + list("wavl", chunk("data", data) + chunk("slnt", Bytes(8, 0)))),
       kWaveCorruptSilence, ""},
      {"other chunk in a wave list",
       riff(fmt_chunk(kMono8) + list("wavl", chunk("data", data) + chunk("JUNK", Bytes(4, 0)))),
       kWaveUnknownListChunk, ""},
      {"fmt of 14 bytes",
       riff(chunk("fmt ", Bytes(fmt16.begin(), fmt16.begin() + 14)) + chunk("data", data)),
       kCorruptFmt, ""},
      {"no channels", riff(fmt_chunk({1, 0, 8000, 8, 1}) + chunk("data", data)), kCorruptFmt, ""},
      // Files that end before they should, or whose sizes run past the end.
      {"empty file", {}, kReadPastEnd, ""},
      {"RIFF header only", riff({}), kReadPastEnd, ""},
      {"no fmt chunk", riff(chunk("JUNK", Bytes(6, 1))), kReadPastEnd, ""},
      {"chunk before fmt past the end", riff(chunk_sized("JUNK", 0xFFFFFFF0u, Bytes(6, 1))),
       kReadPastEnd, ""},
      {"fmt body cut", riff(chunk_sized("fmt ", 16, Bytes(fmt16.begin(), fmt16.begin() + 10))),
       kReadPastEnd, ""},
      {"extra fmt bytes past the end",
       riff(chunk_sized("fmt ", 0xFFFFFFFFu, fmt_body(kMono8)) + chunk("data", data)), kReadPastEnd,
       ""},
      {"no data chunk", riff(fmt_chunk(kMono8)), kReadPastEnd, ""},
      {"no data after other chunks", riff(fmt_chunk(kMono8) + info_list()), kReadPastEnd, ""},
      {"no data after a fact chunk", riff(fmt_chunk(kMono8) + chunk("fact", le32(1))), kReadPastEnd,
       ""},
      {"INFO list past the end",
       riff(fmt_chunk(kMono8) + chunk_sized("LIST", 0xFFFFFFFFu, text("INFO"))), kReadPastEnd, ""},
      {"wave list past the end",
       riff(fmt_chunk(kMono8) +
            chunk_sized("LIST", 0x7FFFFFFFu, text("wavl") + chunk("data", data))),
       kReadPastEnd, ""},
      {"wave list cut in a slnt chunk",
       riff(fmt_chunk(kMono8) + chunk_sized("LIST", 4 + 12,
                                            text("wavl") + text("slnt") + le32(4) + Bytes(2, 0),
                                            false)),
       kReadPastEnd, ""},
  };
  return cases;
}

TEST(WaveRefusals, Compressor) {
  for (const Refusal& c : compressor_refusals()) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = compress(c.input);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_EQ(outcome.observer.finishes, 0);
  }
}

// A compressed file to damage: "fmt ", "fact", a wave list with two data
// chunks and a silence.
Bytes compressed_sample() {
  const Bytes input =
      riff(fmt_chunk(kStereo16) +
           list("wavl", chunk("data", make_samples(2001, kStereo16, 1)) + chunk("slnt", le32(10)) +
                            chunk("data", make_samples(900, kStereo16, 2))));
  const Outcome compressed = compress(input);
  EXPECT_EQ(compressed.code, kOk);
  return compressed.bytes;
}

// Offset of the "fmt " body in compressed_sample() and in the CWAV fixtures.
constexpr size_t kFmtBodyAt = 20;

std::vector<Refusal> decompressor_refusals() {
  const Bytes good = compressed_sample();
  auto changed = [&](size_t offset, uint16_t value) {
    Bytes bytes = good;
    store_le16(&bytes[offset], value);
    return bytes;
  };
  const Bytes fmt20 = compressed_fmt_body(kMono8);
  const Bytes records = encode_records(make_samples(100, kMono8), kMono8);
  const Bytes data = chunk("data", le32(100) + records);
  std::vector<Refusal> cases = {
      {"plain WAVE", with_tag(1), kRestoreWaveNotCompressed, ""},
      {"Microsoft ADPCM", changed(kFmtBodyAt, 2), kRestoreWaveForeignAlgorithm, "Microsoft ADPCM"},
      {"DVI", changed(kFmtBodyAt, 17), kRestoreWaveForeignAlgorithm, "(Microsoft/Intel) DVI ADPCM"},
      {"unknown", changed(kFmtBodyAt, 0x1234), kRestoreWaveForeignAlgorithm,
       "an unknown algorithm"},
      {"24 bits", changed(kFmtBodyAt + 14, 24), kSampleWidth, ""},
      {"format version 8", changed(kFmtBodyAt + 18, 8), kNewerVersion, ""},
      {"no channels", changed(kFmtBodyAt + 2, 0), kCorruptFmt, ""},
      {"fact of size 8", riff(chunk("fmt ", fmt20) + chunk("fact", Bytes(8, 0)) + data),
       kRestoreWaveCorruptFact, ""},
      {"no fact", riff(chunk("fmt ", fmt20) + data), kRestoreWaveMissingFact, ""},
      {"other chunk before fact",
       riff(chunk("fmt ", fmt20) + info_list() + chunk("fact", le32(100)) + data),
       kRestoreWaveMissingFact, ""},
      {"unknown chunk in a wave list",
       riff(chunk("fmt ", fmt20) + chunk("fact", le32(100)) +
            list("wavl", data + chunk("JUNK", text("abcd")))),
       kRestoreWaveUnknownChunk, "JUNK"},
      {"unknown chunk first in a wave list",
       riff(chunk("fmt ", fmt20) + chunk("fact", le32(100)) +
            list("wavl", chunk("LIST", text("INFO")))),
       kRestoreWaveUnknownChunk, "LIST"},
      {"compressed fmt of 16 bytes",
       riff(chunk("fmt ", Bytes(fmt20.begin(), fmt20.begin() + 16)) + chunk("fact", le32(100)) +
            data),
       kCorruptFmt, ""},
      {"fmt of 12 bytes",
       riff(chunk("fmt ", Bytes(fmt20.begin(), fmt20.begin() + 12)) + chunk("fact", le32(100)) +
            data),
       kCorruptFmt, ""},
      {"earlier layout with 24 bits",
       riff(earlier_fmt({1, 1, 8000, 24}, 100) + chunk("data", records), "CWAV"), kSampleWidth, ""},
      {"earlier layout with version 9",
       [&] {
         Bytes bytes = riff(earlier_fmt(kMono8, 100) + chunk("data", records), "CWAV");
         store_le16(&bytes[kFmtBodyAt + 12], 9);
         return bytes;
       }(),
       kNewerVersion, ""},
      // Files that end early, and sizes that run past the end.
      {"empty file", {}, kReadPastEnd, ""},
      {"no fmt chunk", riff(chunk("JUNK", Bytes(4, 0))), kReadPastEnd, ""},
      {"chunk before fmt past the end", riff(chunk_sized("JUNK", 0xFFFFFFFFu, Bytes(6, 0))),
       kReadPastEnd, ""},
      {"extra fmt bytes past the end", riff(chunk_sized("fmt ", 0xFFFFFFF0u, fmt20) + data),
       kReadPastEnd, ""},
      {"nothing after fmt", riff(chunk("fmt ", fmt20)), kReadPastEnd, ""},
      {"no data chunk", riff(chunk("fmt ", fmt20) + chunk("fact", le32(100)) + info_list()),
       kReadPastEnd, ""},
      {"data chunk past the end",
       riff(chunk("fmt ", fmt20) + chunk("fact", le32(100)) +
            chunk_sized("data", 0xFFFFFFF0u, le32(100) + records)),
       kReadPastEnd, ""},
      {"wave list past the end",
       riff(chunk("fmt ", fmt20) + chunk("fact", le32(100)) +
            chunk_sized("LIST", 0xFFFFFFF0u, text("wavl") + data)),
       kReadPastEnd, ""},
      {"slnt past the end",
       riff(chunk("fmt ", fmt20) + chunk("fact", le32(100)) +
            list("wavl", chunk_sized("slnt", 0x7FFFFFFFu, le32(1)))),
       kReadPastEnd, ""},
  };
  return cases;
}

TEST(WaveRefusals, Decompressor) {
  for (const Refusal& c : decompressor_refusals()) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = restore(c.input);
    EXPECT_EQ(outcome.code, c.code);
    EXPECT_EQ(outcome.detail, c.detail);
    EXPECT_EQ(outcome.observer.finishes, 0);
  }
}

// The names of the format tags that files carry today, in the message
// detail of both programs; a tag without a name is "an unknown algorithm".
TEST(WaveRefusals, FormatTagNames) {
  const struct {
    uint16_t tag;
    const char* name;
  } cases[] = {
      {2, "Microsoft ADPCM"},
      {3, "IEEE floating point"},
      {5, "IBM CVSD"},
      {6, "CCITT standard A-law"},
      {7, "CCITT standard Mu-law"},
      {0x10, "OKI ADPCM"},
      {0x11, "(Microsoft/Intel) DVI ADPCM"},
      {0x15, "Digispeech's proprietary algorithm"},
      {0x16, "Digispeech's proprietary algorithm"},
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
      {0, "an unknown algorithm"},
      {4, "an unknown algorithm"},
      {0x56, "an unknown algorithm"},
      {0xFFFF, "an unknown algorithm"},
  };
  const Bytes good = compressed_sample();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const Outcome compressed = compress(with_tag(c.tag));
    EXPECT_EQ(compressed.code, kWaveAlreadyCompressed);
    EXPECT_EQ(compressed.detail, c.name);
    // As the extensible format's sub-format (the tag in the GUID's first two
    // bytes), a named one is refused the same way.
    Format f = kStereo16;
    f.tag = kExtensibleTag;
    const Outcome extensible =
        compress(riff(fmt_chunk(f, extensible_extension(16, 3, sub_format(c.tag))) +
                      chunk("data", make_samples(400, kStereo16))));
    const bool named = std::string_view(c.name) != "an unknown algorithm";
    EXPECT_EQ(extensible.code, named ? kWaveAlreadyCompressed : kWaveExtensibleNotPcm);
    EXPECT_EQ(extensible.detail, named ? c.name : "");

    Bytes foreign = good;
    store_le16(&foreign[kFmtBodyAt], c.tag);
    const Outcome restored = restore(foreign);
    EXPECT_EQ(restored.code, kRestoreWaveForeignAlgorithm);
    EXPECT_EQ(restored.detail, c.name);
  }
  // Tag 33 is the compressor's own: refused with its name there, restored by
  // the restorer.
  const Outcome own = compress(with_tag(33));
  EXPECT_EQ(own.code, kWaveAlreadyCompressed);
  EXPECT_EQ(own.detail, "Tarnel");
}

// Every cut of a compressed file fails, and none makes more output than the
// whole file restores to.
TEST(WaveDamage, EveryTruncationFails) {
  const Bytes good = compressed_sample();
  const Outcome whole = restore(good);
  ASSERT_EQ(whole.code, kOk);
  for (size_t size = 0; size < good.size(); ++size) {
    const Bytes cut(good.begin(), good.begin() + size);
    const Outcome outcome = restore(cut);
    EXPECT_NE(outcome.code, kOk) << "cut at " << size;
    EXPECT_LE(outcome.bytes.size(), whole.bytes.size() + 8) << "cut at " << size;
  }
}

// Cut inside its data chunk, a file compresses as if the chunk ended there;
// cut anywhere before, it fails.
TEST(WaveDamage, EveryTruncationOfAnInputFailsOrEndsTheDataThere) {
  const Bytes head = riff(chunk("JUNK", text("abc")) + fmt_chunk(kStereo16) + info_list());
  const Bytes input = head + chunk("data", make_samples(1001, kStereo16));
  const size_t data_body = head.size() + 8;
  for (size_t size = 0; size < input.size(); ++size) {
    const Bytes cut(input.begin(), input.begin() + size);
    const Outcome compressed = compress(cut);
    if (size < data_body) {
      EXPECT_EQ(compressed.code, kReadPastEnd) << "cut at " << size;
      continue;
    }
    ASSERT_EQ(compressed.code, kOk) << "cut at " << size;
    const Outcome restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, kOk) << "cut at " << size;
    Bytes expected = cut;
    store_le32(&expected[data_body - 4], uint32_t(size - data_body));
    EXPECT_EQ(restored.bytes, expected) << "cut at " << size;
  }
}

// A data length far beyond what the records hold ends in an error, with
// output bounded by what the records restore.
TEST(WaveDamage, HugeDataLengthField) {
  Bytes bytes = compressed_sample();
  const std::vector<Chunk> inner = wave_list_chunks(bytes);
  ASSERT_FALSE(inner.empty());
  store_le32(&bytes[inner[0].body], 0x7FFFFFFF);
  const Outcome outcome = restore(bytes);
  EXPECT_NE(outcome.code, kOk);
  EXPECT_LT(outcome.bytes.size(), size_t(1) << 20);
}

TEST(WaveDamage, WriteFailureIsReported) {
  const Bytes input = riff(fmt_chunk(kStereo16) + chunk("data", make_samples(8000, kStereo16)));
  for (size_t limit : {0u, 30u, 100u, 4000u}) {
    EXPECT_EQ(test::run_into_failing_sink(compress_wave_file, input, limit), kDiskFull) << limit;
  }
}

// ===========================================================================
// Whatever the compressor accepts restores. Small files are mutated at random
// (seeded, so every run sees the same files) in their chunk sizes, chunk ids,
// "fmt " fields, pad bytes and length. Whenever compressing succeeds,
// restoring succeeds, and gives the input back byte for byte unless the input
// is of a kind known to come back different (not_identical_kind).

uint64_t stored_size_at(const Bytes& file, size_t at) {
  return load_le32(&file[at + 4]);
}

bool chunk_id_at(const Bytes& file, size_t at, std::string_view id) {
  return at + 8 <= file.size() && std::memcmp(&file[at], id.data(), 4) == 0;
}

size_t next_chunk(const Bytes& file, size_t at) {
  const uint64_t size = stored_size_at(file, at);
  return size_t(at + 8 + size + (size & 1));
}

bool odd_data_with_nonzero_pad(const Bytes& file, size_t at) {
  const uint64_t size = stored_size_at(file, at);
  const uint64_t end = at + 8 + size;
  return (size & 1) != 0 && end < file.size() && file[end] != 0;
}

// The kinds of input that restore to a valid file other than the input, and
// how they differ:
//   a data chunk claiming more than the file holds    restored with the size
//     (a stream written with size 0xFFFFFFFF)         of what was there
//   a non-zero byte where an odd data chunk's pad     restored as zero
//     byte belongs
// Null for any other input that compresses.
const char* not_identical_kind(const Bytes& file) {
  size_t at = 12;
  while (at + 8 <= file.size() && !chunk_id_at(file, at, "fmt ")) at = next_chunk(file, at);
  if (at + 8 > file.size()) return nullptr;
  for (at = next_chunk(file, at); at + 8 <= file.size(); at = next_chunk(file, at)) {
    if (chunk_id_at(file, at, "data")) {
      if (stored_size_at(file, at) > file.size() - (at + 8)) return "data size past the end";
      return odd_data_with_nonzero_pad(file, at) ? "non-zero pad byte" : nullptr;
    }
    if (chunk_id_at(file, at, "LIST") && stored_size_at(file, at) >= 4 && at + 12 <= file.size() &&
        std::memcmp(&file[at + 8], "wavl", 4) == 0) {
      int64_t left = int64_t(stored_size_at(file, at)) - 4;
      for (size_t inner = at + 12; left > 0 && inner + 8 <= file.size();
           inner = next_chunk(file, inner)) {
        if (chunk_id_at(file, inner, "data") && odd_data_with_nonzero_pad(file, inner)) {
          return "non-zero pad byte";
        }
        left -= int64_t(next_chunk(file, inner) - inner);
      }
      return nullptr;
    }
  }
  return nullptr;
}

// Where a RIFF file keeps what the mutations aim at.
struct RiffFields {
  std::vector<size_t> ids;    // chunk ids and list types
  std::vector<size_t> sizes;  // the RIFF size and every chunk size
  std::vector<size_t> pads;   // where the pad byte of an odd chunk belongs
  size_t fmt_body = 0;
};

RiffFields riff_fields(const Bytes& file) {
  RiffFields fields;
  fields.sizes.push_back(4);
  auto note = [&](const Chunk& c) {
    fields.ids.push_back(c.body - 8);
    fields.sizes.push_back(c.body - 4);
    if (c.size & 1) fields.pads.push_back(c.body + c.size);
  };
  for (const Chunk& c : top_chunks(file)) {
    note(c);
    if (c.id == "fmt ") fields.fmt_body = c.body;
    if (c.id != "LIST" || c.size < 4) continue;
    fields.ids.push_back(c.body);
    for (const Chunk& inner : test::chunks_in(file, c.body + 4, c.body + c.size)) note(inner);
  }
  return fields;
}

uint32_t mutated_size(uint32_t size, std::mt19937& random) {
  switch (random() % 6) {
    case 0:
      return size + 1 + random() % 8;
    case 1:
      return size - 1 - random() % 8;
    case 2:
      return 0;
    case 3:
      return 0xFFFFFFFFu - random() % 2;
    case 4:
      return 0x7FFFFFFFu + random() % 3;
    default:
      return random() % 64;
  }
}

template <class T>
T pick(const std::vector<T>& values, std::mt19937& random) {
  return values[random() % values.size()];
}

// One to three mutations of `file`.
Bytes mutate_wave(Bytes file, std::mt19937& random) {
  const RiffFields fields = riff_fields(file);
  const std::vector<std::string_view> ids = {"data", "fact", "LIST", "slnt", "fmt ", "wavl"};
  const std::vector<uint16_t> fmt_values = {0, 1, 2, 3, 8, 16, 24, 255, 0x4141};
  const unsigned steps = 1 + random() % 3;
  for (unsigned step = 0; step < steps; ++step) {
    const unsigned what = random() % 8;
    size_t at = 0;
    switch (what) {
      case 0:
      case 1:
        at = pick(fields.sizes, random);
        if (at + 4 <= file.size())
          store_le32(&file[at], mutated_size(load_le32(&file[at]), random));
        break;
      case 2:
        at = pick(fields.ids, random);
        if (at + 4 <= file.size()) std::memcpy(&file[at], pick(ids, random).data(), 4);
        break;
      case 3:
        // Channels, block align or bits per sample.
        at = fields.fmt_body + pick(std::vector<size_t>{2, 12, 14}, random);
        if (fields.fmt_body != 0 && at + 2 <= file.size()) {
          store_le16(&file[at], pick(fmt_values, random));
        }
        break;
      case 4:
        if (!fields.pads.empty()) at = pick(fields.pads, random);
        if (at != 0 && at < file.size()) file[at] = uint8_t(1 + random() % 255);
        break;
      case 5:
        if (!file.empty()) file[random() % file.size()] = uint8_t(random());
        break;
      case 6:
      default:
        test::cut_or_extend(file, random, what == 6);
        break;
    }
  }
  return file;
}

std::vector<Bytes> property_seeds() {
  const Format three{1, 3, 8000, 16};
  return {
      riff(fmt_chunk(kMono8) + chunk("data", make_samples(37, kMono8, 1)) +
           chunk("JUNK", text("ab"))),
      riff(chunk("JUNK", text("abc")) + fmt_chunk(kStereo16, {0, 0}) + chunk("fact", le32(15)) +
           info_list() + chunk("data", make_samples(60, kStereo16, 2))),
      riff(fmt_chunk(kMono8) +
           list("wavl", chunk("data", make_samples(21, kMono8, 3)) + chunk("slnt", le32(5)) +
                            chunk("data", make_samples(30, kMono8, 4))) +
           info_list()) +
          text("xyz"),
      riff(fmt_chunk(kStereo16) + chunk("data", make_samples(41, kStereo16, 5), false)),
      riff(fmt_chunk(three) + chunk("fact", Bytes{1, 2}) +
           list("wavl", chunk("data", make_samples(18, three, 6)) +
                            chunk("data", make_samples(7, three, 7), false))),
      riff(fmt_chunk(extensible(three), extensible_extension(16, 7, kPcmSubFormat)) +
           chunk("fact", le32(6)) + chunk("data", make_samples(36, three, 8))),
  };
}

TEST(WaveProperty, EveryCompressedMutationRestores) {
  const EncoderSettings settings{256, 4, false};
  test::check_mutations_restore(
      property_seeds(), 20240611, 4000, mutate_wave,
      [&](const Bytes& input) { return compress(input, settings); },
      [](const Bytes& bytes) { return restore(bytes); },
      [](const Bytes& input) { return not_identical_kind(input) != nullptr; });
}

// The fuzz seeds are valid compressed files.
TEST(WaveFuzzSeeds, EverySeedRestores) {
  const std::filesystem::path seeds =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "fuzz/seeds/restore_wave_fuzz";
  if (!std::filesystem::is_directory(seeds)) GTEST_SKIP() << "no seeds at " << seeds;
  size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(seeds)) {
    std::ifstream file(entry.path(), std::ios::binary);
    const Bytes bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    SCOPED_TRACE(entry.path().string());
    EXPECT_LT(bytes.size(), 4096u);
    EXPECT_EQ(restore(bytes).code, kOk);
    ++count;
  }
  EXPECT_GT(count, 0u);
}

}  // namespace
}  // namespace tarnel

// What a file is, as file_kinds tells it: the guards against writing over a
// file that holds sound (walking a RIFF file's chunks to "fmt " as far as the
// file goes, through a positioned reader), and the names of sound file kinds
// that the programs do not take.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/endian.hpp"
#include "codec/memory_io.hpp"
#include "containers/file_kinds.hpp"
#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "support/wave_memory.hpp"

namespace tarnel {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the characters as bytes with no terminator, so text("RIFF") gives exactly four bytes and
// text("Creative Voice File\x1A") keeps its final 0x1A.
Bytes text(std::string_view characters) {
  return Bytes(characters.begin(), characters.end());
}

// Low byte first: le16(0x010A) gives {0x0A, 0x01}.
Bytes le16(uint16_t value) {
  return {uint8_t(value), uint8_t(value >> 8)};
}

// Low byte first: le32(1000) gives {0xE8, 0x03, 0, 0}.
Bytes le32(uint32_t value) {
  return {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)};
}

// Takes the left operand by value and appends to that copy, so neither argument changes and the
// result can be chained: text(id) + le32(size) + body.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A chunk whose size field says `size`, with `body` (and a pad byte after an
// odd body).
Bytes chunk_sized(std::string_view id, uint32_t size, const Bytes& body) {
  // The size field is taken from the caller and may disagree with the body, which is how the cases
  // build chunks that claim to reach past the file's end. The pad byte follows an odd body but is
  // not counted in the size: a one-byte body gives 4 + 4 + 1 + 1 = 10 bytes.
  Bytes bytes = text(id) + le32(size) + body;
  if (body.size() % 2 != 0) bytes.push_back(0);
  return bytes;
}

// The size field always matches the body, so the chunk is well formed.
Bytes chunk(std::string_view id, const Bytes& body) {
  return chunk_sized(id, uint32_t(body.size()), body);
}

// The RIFF size counts the four-byte form word as well as the chunks: riff(fmt_chunk(t)) has size
// 4 + 24 = 28 and is 36 bytes long.
Bytes riff(const Bytes& chunks, std::string_view form = "WAVE") {
  return text("RIFF") + le32(uint32_t(4 + chunks.size())) + text(form) + chunks;
}

// A 16-bit mono "fmt " chunk with the format tag `tag`.
Bytes fmt_chunk(uint16_t tag) {
  // Sixteen-byte body: tag, one channel, 8000 samples per second, 16000 bytes per second, 2 bytes
  // per block, 16 bits, so the rate fields agree (8000 × 2 = 16000).
  return chunk("fmt ", le16(tag) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16));
}

// Runs of seven equal bytes alternate between 128 and 218: bytes 0–6 are 128, bytes 7–13 are 218,
// and so on.
Bytes samples(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(128 + 90 * ((i / 7) % 2));
  return bytes;
}

// A plain 8-bit WAVE file with `before` ahead of its "fmt " chunk, and its
// compressed form.
Bytes plain_wave(const Bytes& before) {
  // Format tag 1, one channel, 8000 Hz, 8000 bytes per second, 1 byte per block, 8 bits, followed
  // by 3000 data bytes from samples().
  const Bytes fmt = chunk("fmt ", le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8));
  return riff(before + fmt + chunk("data", samples(3000)));
}

Bytes compressed_wave(const Bytes& before) {
  // Uses EXPECT rather than ASSERT because this is a value-returning helper; on failure the case
  // goes on with whatever bytes the run produced.
  const test::WaveRun run = test::compress_wave(plain_wave(before));
  EXPECT_EQ(run.code, kOk);
  return run.bytes;
}

// Reads through MemorySource and counts what was asked for.
class CountingSource final : public PositionedSource {
 public:
  explicit CountingSource(const Bytes& bytes) : memory_(bytes) {}
  // Counts every call and the largest size asked for, calls past the end included, then answers
  // from the in-memory copy; the test bounds both counts.
  ErrorCode read_at(uint64_t offset, uint8_t* dst, size_t size, size_t& got) override {
    ++reads;
    largest_read = std::max(largest_read, size);
    return memory_.read_at(offset, dst, size, got);
  }
  uint64_t size() const override { return memory_.size(); }

  size_t reads = 0;
  size_t largest_read = 0;

 private:
  MemorySource memory_;
};

// A file of `size` bytes, all zero after a given head, that exists only as
// its size and the head.
class ZeroFile final : public PositionedSource {
 public:
  // Only the head is stored; the rest of the `size` bytes are produced as zeros on demand, so an 8
  // MiB file costs a few bytes of memory.
  ZeroFile(Bytes head, uint64_t size) : head_(std::move(head)), size_(size) {}
  // A read is clipped to the file's end: with size_ 10, offset 8 and size 4, got is 2. A read at
  // or past the end gets 0 bytes and is counted in reads_past_the_end. The buffer is zeroed first,
  // then any part that overlaps the head is copied over it.
  ErrorCode read_at(uint64_t offset, uint8_t* dst, size_t size, size_t& got) override {
    ++reads;
    largest_read = std::max(largest_read, size);
    if (offset >= size_) ++reads_past_the_end;
    got = offset < size_ ? size_t(std::min<uint64_t>(size, size_ - offset)) : 0;
    std::memset(dst, 0, got);
    for (size_t i = 0; i < got && offset + i < head_.size(); ++i) dst[i] = head_[offset + i];
    return kOk;
  }
  uint64_t size() const override { return size_; }

  size_t reads = 0;
  size_t largest_read = 0;
  size_t reads_past_the_end = 0;

 private:
  Bytes head_;
  uint64_t size_;
};

// A source whose every read fails.
class FailingSource final : public PositionedSource {
 public:
  // Every read returns I/O error 5 with nothing delivered, while size() reports 1 MiB, so a caller
  // cannot stop early just because the file looks empty.
  ErrorCode read_at(uint64_t, uint8_t*, size_t, size_t& got) override {
    got = 0;
    return ErrorCode{5};  // an I/O error number
  }
  uint64_t size() const override { return 1 << 20; }
};

// ---------------------------------------------------------------------------
// The format tag of the first "fmt " chunk

TEST(WaveFormatTag, WalksTheChunksAsFarAsTheFileGoes) {
  // Tag 33 marks the chunk the walk should reach; the "first fmt chunk counts" case puts a tag-1
  // chunk ahead of it.
  const Bytes fmt = fmt_chunk(33);
  Bytes many_empty;
  // 5000 chunks of 8 bytes each, 40000 bytes, so the headers alone span about ten 4096-byte
  // windows.
  for (int i = 0; i < 5000; ++i) many_empty = many_empty + chunk("JUNK", {});
  Bytes many_odd;
  // Each one-byte chunk is followed by a pad byte, 10 bytes in all. The walk must step over the
  // pad, or every later header would be read one byte off.
  for (int i = 0; i < 3001; ++i) many_odd = many_odd + chunk("pad ", Bytes{uint8_t(i)});
  // For size 0xFFFFFFFF the pad byte makes the step 2^32, which a 32-bit sum would wrap to 0,
  // landing on the fmt chunk right after. The expected nullopt says the walk instead goes past the
  // end, as it does for 0xFFFFFFFE.
  const struct {
    const char* name;
    Bytes file;
    std::optional<uint16_t> tag;
  } cases[] = {
      {"fmt first", riff(fmt), 33},
      {"a 100 KB bext chunk first", riff(chunk("bext", Bytes(100000, 'b')) + fmt), 33},
      {"bext and iXML of 3 MB",
       riff(chunk("bext", Bytes(602, 1)) + chunk("iXML", Bytes(3000001, '<')) + fmt), 33},
      {"5000 empty chunks", riff(many_empty + fmt), 33},
      {"3001 chunks of one byte and a pad", riff(many_odd + fmt), 33},
      {"the RIFF size is not looked at", text("RIFF") + le32(4) + text("WAVE") + fmt, 33},
      {"the first fmt chunk counts", riff(fmt_chunk(1) + fmt), 1},
      {"no chunks", riff({}), std::nullopt},
      {"no fmt chunk", riff(chunk("data", samples(100))), std::nullopt},
      {"fmt header without its tag", riff(chunk("JUNK", {})) + text("fmt ") + le32(16),
       std::nullopt},
      {"fmt cut inside its tag", riff(chunk("JUNK", {})) + text("fmt ") + le32(16) + Bytes{33},
       std::nullopt},
      {"fmt with the tag alone", riff({}) + text("fmt ") + le32(16) + le16(33), 33},
      {"a chunk that reaches past the end", riff(chunk_sized("bext", 200000, Bytes(1000, 0)) + fmt),
       std::nullopt},
      {"a chunk of size 0xFFFFFFFF", riff(chunk_sized("bext", 0xFFFFFFFF, {}) + fmt), std::nullopt},
      {"a chunk of size 0xFFFFFFFE", riff(chunk_sized("bext", 0xFFFFFFFE, {}) + fmt), std::nullopt},
      {"a chunk that ends exactly at the end", riff(chunk_sized("bext", 10, Bytes(10, 0))),
       std::nullopt},
      {"shorter than a RIFF header", text("RIFF"), std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CountingSource source(c.file);
    EXPECT_EQ(wave_format_tag(source), c.tag);
    // Reads are capped at 4096 bytes. Their count may grow only with the file's size: the 3 MB
    // case, 3000656 bytes, is allowed 2 + 732 + 8 = 742 reads, so the walk must skip over chunk
    // bodies rather than read through them.
    EXPECT_LE(source.largest_read, 4096u);
    // Headers close together share a read; far apart, one read each.
    EXPECT_LE(source.reads, 2 + c.file.size() / 4096 + 8);
  }
}

// Megabytes of zero bytes after a RIFF header are 8-byte chunks of size 0
// all the way: walked to the end in reads of a few KiB, each window of the
// file read once, none past the end.
TEST(WaveFormatTag, ChunksOfSizeZeroEndTheWalkAtTheEnd) {
  // After the 12-byte header, every 8 zero bytes parse as a chunk of size 0, about a million
  // chunks in 8 MiB. The bound 8388608 / 4000 + 2 = 2099 reads allows little more than the 2048
  // windows of 4096 bytes.
  constexpr uint64_t kSize = 8u << 20;
  ZeroFile zeros(text("RIFF") + le32(0xFFFFFFFF) + text("WAVE"), kSize);
  EXPECT_EQ(wave_format_tag(zeros), std::nullopt);
  EXPECT_LE(zeros.largest_read, 4096u);
  EXPECT_LE(zeros.reads, kSize / 4000 + 2);
  EXPECT_EQ(zeros.reads_past_the_end, 0u);

  FailingSource failing;
  // A read error ends the walk with no tag rather than an error.
  EXPECT_EQ(wave_format_tag(failing), std::nullopt);
}

// ---------------------------------------------------------------------------
// What the programs never write over

Bytes compressed_raw() {
  // The head the compressor's raw output begins with; the guard must take it as compressed sound.
  return text("Tarnel-squeezed PCM file.\x1A") + Bytes{1, 2, 5, 0, 0, 0, 0, 0} + le32(0) +
         Bytes{1, 8};
}

Bytes voc() {
  // Follows the Creative Voice layout: header size 26, version 0x010A, and a check word equal to
  // the complement of the version plus 0x1234, which is 0x1129 here.
  return text("Creative Voice File\x1A") + le16(26) + le16(0x010A) + le16(0x1129) + Bytes{0};
}

Bytes compressed_voc() {
  // The same check-word rule holds for version 0x0201: its complement plus 0x1234 gives 0x1032.
  return text("Tarnel-squeezed VOC\x1A") + le16(26) + le16(0x0201) + le16(0x1032) + Bytes{0};
}

TEST(SoundFileGuards, TellCompressedFromUncompressedSound) {
  // A 100008-byte chunk, far more than one 4096-byte read, so the guard has to walk past it to
  // reach "fmt ".
  const Bytes long_bext = chunk("bext", Bytes(100000, 'b'));
  const Bytes bext_and_ixml =
      chunk("bext", Bytes(602, 'b')) + chunk("iXML", text("<BWFXML>" + std::string(9000, ' ')));
  // A RIFF WAVE counts as uncompressed even when its fmt chunk is never reached or carries another
  // tag. A CWAV form counts as compressed. RIFF of another form, and plain sample bytes, count as
  // neither.
  const struct {
    const char* name;
    Bytes file;
    bool compressed;
    bool uncompressed;
  } cases[] = {
      {"compressed WAVE", compressed_wave({}), true, false},
      {"compressed WAVE after a 100 KB bext chunk", compressed_wave(long_bext), true, false},
      {"compressed WAVE after bext and iXML", compressed_wave(bext_and_ixml), true, false},
      {"plain WAVE", plain_wave({}), false, true},
      {"plain WAVE after a 100 KB bext chunk", plain_wave(long_bext), false, true},
      {"WAVE whose fmt chunk is never reached",
       riff(chunk_sized("bext", 0xFFFFFFF0, Bytes(100, 0))), false, true},
      {"WAVE of another format tag", riff(fmt_chunk(2) + chunk("data", samples(10))), false, true},
      {"earlier compressed layout", riff(fmt_chunk(1), "CWAV"), true, false},
      {"compressed raw", compressed_raw(), true, false},
      {"compressed VOC", compressed_voc(), true, false},
      {"VOC", voc(), false, true},
      {"raw samples", samples(5000), false, false},
      {"RIFF of another form", riff(fmt_chunk(33), "AVI "), false, false},
      {"empty", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MemorySource source(c.file);
    EXPECT_EQ(holds_compressed_sound(source), c.compressed);
    EXPECT_EQ(holds_uncompressed_sound(source), c.uncompressed);
  }
  // A source that cannot be read makes neither guard claim sound.
  FailingSource failing;
  EXPECT_FALSE(holds_compressed_sound(failing));
  EXPECT_FALSE(holds_uncompressed_sound(failing));
}

// The guards read by offset: a source that is being read through keeps its
// position.
TEST(SoundFileGuards, LeaveTheReadPositionAlone) {
  const Bytes file = compressed_wave(chunk("bext", Bytes(9000, 'b')));
  MemorySource source(file);
  uint8_t first[5];
  // Five bytes read first, so the check below can tell whether the guards moved the stream
  // position.
  ASSERT_EQ(read_exact(source, first, sizeof first), kOk);
  EXPECT_TRUE(holds_compressed_sound(source));
  EXPECT_FALSE(holds_uncompressed_sound(source));
  EXPECT_EQ(source.position(), 5u);
}

// ---------------------------------------------------------------------------
// Sound file kinds the programs do not take

Bytes padded(Bytes head) {
  // Fills up to kForeignSurveySize with 0x11 and leaves a head that is already longer unchanged.
  head.resize(std::max<size_t>(head.size(), kForeignSurveySize), 0x11);
  return head;
}

// Sixteen-byte identifiers: wave64_head places the first at offset 0 and the second at offset 24.
const Bytes kWave64Riff = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                           0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
const Bytes kWave64Wave = {'w',  'a',  'v',  'e',  0xF3, 0xAC, 0xD3, 0x11,
                           0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

Bytes wave64_head() {
  // 16 + 4 + 4 + 16 = 40 bytes: a 64-bit little-endian size of 1000 split into two 32-bit halves,
  // between the two identifiers.
  return kWave64Riff + le32(1000) + le32(0) + kWave64Wave;
}

struct ForeignCase {
  const char* label;
  Bytes head;
  // nullopt when no foreign kind should be named.
  std::optional<std::string_view> name;
};

// Lets googletest print a failing parameter by its label instead of dumping its bytes.
void PrintTo(const ForeignCase& c, std::ostream* os) {
  *os << c.label;
}

// Named kinds come first, then heads that look close but must not be named, then heads cut short.
// The last two show that four bytes are enough for an MPEG frame header and for "fLaC".
std::vector<ForeignCase> foreign_cases() {
  const Bytes sizes = le32(1000);
  const Bytes wave64 = wave64_head();
  return {
      {"aiff", padded(text("FORM") + sizes + text("AIFFCOMM")), "AIFF"},
      {"aiff_c", padded(text("FORM") + sizes + text("AIFCFVER")), "AIFF-C"},
      {"iff_8svx", padded(text("FORM") + sizes + text("8SVXVHDR")), "IFF 8SVX"},
      {"rf64", padded(text("RF64") + le32(0xFFFFFFFF) + text("WAVEds64")), "RF64"},
      {"bw64", padded(text("BW64") + le32(0xFFFFFFFF) + text("WAVEds64")), "BW64"},
      {"sony_wave64", padded(wave64), "Sony Wave64"},
      {"rifx", padded(text("RIFX") + Bytes{0, 0, 3, 232} + text("WAVEfmt ")),
       "RIFX (big-endian WAVE)"},
      {"flac", padded(text("fLaC") + Bytes{0, 0, 0, 34}), "FLAC"},
      {"ogg", padded(text("OggS") + Bytes{0, 2}), "Ogg"},
      {"sun_au", padded(text(".snd") + Bytes{0, 0, 0, 24}), "Sun/NeXT AU"},
      {"caf", padded(text("caff") + Bytes{0, 1, 0, 0}), "Core Audio Format"},
      {"wavpack", padded(text("wvpk") + sizes), "WavPack"},
      {"id3_v2_3", padded(text("ID3") + Bytes{3, 0, 0, 0, 0, 0x12, 0x7F}), "MP3"},
      {"id3_v2_4", padded(text("ID3") + Bytes{4, 0, 0x80, 0, 1, 0, 0}), "MP3"},
      {"mp3_frame_128k_44k", padded(Bytes{0xFF, 0xFB, 0x90, 0x64}), "MP3"},
      {"mpeg2_layer3_frame", padded(Bytes{0xFF, 0xF3, 0x54, 0xC4}), "MP3"},
      {"mpeg25_layer3_frame", padded(Bytes{0xFF, 0xE3, 0x18, 0xC4}), "MP3"},
      {"mp2_frame", padded(Bytes{0xFF, 0xFD, 0xA4, 0x00}), "MPEG audio"},
      {"mp1_frame", padded(Bytes{0xFF, 0xFF, 0x10, 0x00}), "MPEG audio"},
      // Not foreign sound, or not the whole of it.
      {"wave", padded(riff(fmt_chunk(1))), std::nullopt},
      {"compressed_wave", padded(riff(fmt_chunk(33))), std::nullopt},
      {"voc", padded(voc()), std::nullopt},
      {"compressed_raw", padded(compressed_raw()), std::nullopt},
      {"form_of_another_type", padded(text("FORM") + sizes + text("ILBMBMHD")), std::nullopt},
      {"rf64_of_another_form", padded(text("RF64") + sizes + text("AVI ")), std::nullopt},
      {"riff_of_another_form", padded(text("RIFF") + sizes + text("AVI ")), std::nullopt},
      {"wave64_without_its_wave_guid", padded(kWave64Riff + le32(1000) + le32(0) + kWave64Riff),
       std::nullopt},
      {"ogg_of_version_1", padded(text("OggS") + Bytes{1, 2}), std::nullopt},
      {"caf_of_version_2", padded(text("caff") + Bytes{0, 2, 0, 0}), std::nullopt},
      {"id3_of_version_5", padded(text("ID3") + Bytes{5, 0, 0, 0, 0, 0, 0}), std::nullopt},
      {"id3_revision_ff", padded(text("ID3") + Bytes{3, 0xFF, 0, 0, 0, 0, 0}), std::nullopt},
      {"id3_size_not_7_bit", padded(text("ID3") + Bytes{3, 0, 0, 0, 0x80, 0, 0}), std::nullopt},
      {"mpeg_reserved_version", padded(Bytes{0xFF, 0xEB, 0x90, 0x64}), std::nullopt},
      {"mpeg_layer_0_adts", padded(Bytes{0xFF, 0xF1, 0x50, 0x80}), std::nullopt},
      {"mpeg_free_bit_rate", padded(Bytes{0xFF, 0xFB, 0x00, 0x64}), std::nullopt},
      {"mpeg_bad_bit_rate", padded(Bytes{0xFF, 0xFB, 0xF0, 0x64}), std::nullopt},
      {"mpeg_reserved_sample_rate", padded(Bytes{0xFF, 0xFB, 0x9C, 0x64}), std::nullopt},
      {"mpeg_reserved_emphasis", padded(Bytes{0xFF, 0xFB, 0x90, 0x66}), std::nullopt},
      {"eight_bit_samples_at_full_scale", Bytes(kForeignSurveySize, 0xFF), std::nullopt},
      {"sync_bits_short_of_11", padded(Bytes{0xFF, 0xDB, 0x90, 0x64}), std::nullopt},
      {"silence", Bytes(kForeignSurveySize, 0x80), std::nullopt},
      {"zeros", Bytes(kForeignSurveySize, 0), std::nullopt},
      // Heads that end before the bytes a kind needs.
      {"empty", {}, std::nullopt},
      {"aiff_cut_before_its_form_type", text("FORM") + sizes + text("AIF"), std::nullopt},
      {"flac_cut", text("fLa"), std::nullopt},
      {"ogg_cut_before_its_version", text("OggS"), std::nullopt},
      {"caf_cut", text("caff") + Bytes{0, 1, 0}, std::nullopt},
      {"id3_cut", text("ID3") + Bytes{3, 0, 0, 0, 0, 0}, std::nullopt},
      {"mpeg_frame_cut", Bytes{0xFF, 0xFB, 0x90}, std::nullopt},
      {"wave64_cut", Bytes(wave64.begin(), wave64.end() - 1), std::nullopt},
      {"short_mp3_frame", Bytes{0xFF, 0xFB, 0x90, 0x64}, "MP3"},
      {"short_flac", text("fLaC"), "FLAC"},
  };
}

class ForeignSoundContainer : public testing::TestWithParam<ForeignCase> {};

TEST_P(ForeignSoundContainer, NamesTheKind) {
  const ForeignCase& c = GetParam();
  // Wave64 is the longest head a kind needs; this checks it fits within the surveyed bytes.
  ASSERT_LE(wave64_head().size(), kForeignSurveySize);
  EXPECT_EQ(foreign_sound_container(c.head), c.name);
  // A longer head tells the same.
  Bytes longer = c.head;
  longer.resize(c.head.size() + 100, 0x22);
  // A short head grown with extra bytes might gain what a kind needs, so the longer head is only
  // compared when the original already filled the survey.
  if (c.head.size() >= kForeignSurveySize) {
    EXPECT_EQ(foreign_sound_container(longer), c.name);
  }
}

// Naming a kind changes nothing in what the compressor does with the file:
// raw samples, whatever it begins with (also below 26 bytes).
TEST_P(ForeignSoundContainer, CompressorStillTakesItAsBefore) {
  const ForeignCase& c = GetParam();
  // Only heads that name a kind are checked.
  if (!c.name) return;
  for (size_t size : {size_t(0), size_t(4), size_t(25), size_t(26), c.head.size()}) {
    // Prefixes of 0, 4, 25 and 26 bytes and the whole head, each clipped to the head's length.
    // Every one must go to the compressor as raw samples and be refused by the restorer.
    const std::span<const uint8_t> head(c.head.data(), std::min(size, c.head.size()));
    EXPECT_EQ(compressor_input_kind(head), InputKind::kRaw) << size << " bytes";
    EXPECT_EQ(restorer_input_kind(head), std::nullopt) << size << " bytes";
  }
}

INSTANTIATE_TEST_SUITE_P(Heads, ForeignSoundContainer, testing::ValuesIn(foreign_cases()),
                         [](const testing::TestParamInfo<ForeignCase>& info) {
                           // Labels become the test names, so they are written with underscores
                           // only.
                           return std::string(info.param.label);
                         });

}  // namespace
}  // namespace tarnel

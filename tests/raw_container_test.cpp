// Compressed raw files: the 40-byte header, the older 38-byte header, the
// reader's refusals, and round trips through compress_raw_file and
// restore_raw_file in memory.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/endian.hpp"
#include "codec/memory_io.hpp"
#include "containers/raw.hpp"
#include "support/recording_observer.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using test::make_pcm;
using test::Signal;

// Collects everything one compress or restore run leaves behind; each Outcome owns its own
// RecordingObserver, so events from one run never mix with another's.
struct Outcome {
  ErrorCode status;
  std::vector<uint8_t> bytes;
  test::RecordingObserver observer;
};

// Feeds the raw bytes from memory through compress_raw_file and moves the written bytes out of the
// sink; settings default to an empty EncoderSettings.
Outcome compress(const std::vector<uint8_t>& raw, RawLayout layout, std::string_view extension,
                 EncoderSettings settings = {}) {
  MemorySource in(raw);
  VectorSink out;
  Outcome o{};
  FileJob job{in, out, o.observer, settings};
  o.status = compress_raw_file(job, layout, extension);
  o.bytes = std::move(out.bytes);
  return o;
}

// Runs restore_raw_file on the given bytes with the given thread count; either out-pointer may be
// null to skip it. After the call it reports job.unrestored_bytes and how much of the source was
// never read, so a test can check that the two agree.
Outcome restore(const std::vector<uint8_t>& compressed, uint64_t* unrestored = nullptr,
                uint64_t* input_left = nullptr, unsigned threads = 1) {
  MemorySource in(compressed);
  VectorSink out;
  Outcome o{};
  FileJob job{in, out, o.observer};
  job.threads = threads;
  o.status = restore_raw_file(job);
  o.bytes = std::move(out.bytes);
  if (unrestored != nullptr) *unrestored = job.unrestored_bytes;
  if (input_left != nullptr) *input_left = in.remaining();
  return o;
}

// Takes the left vector by value and appends the right one, which lets the tests below build
// joined files with a plain `+`.
std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Traces the 40-byte header byte by byte: a 26-byte identification ending in 0x1A, minor then
// major container version, a little-endian format version (7 here, for 16-bit data), the extension
// length and three extension bytes, the little-endian input size, tracks and bits. The sample
// count is 12345 / 4 = 3086, because each sample holds 2 bytes for each of 2 tracks; the last odd
// byte is not counted.
TEST(RawContainer, HeaderFields) {
  const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 2, 2, 12345);
  const Outcome o = compress(raw, {2, true}, "PCM");
  ASSERT_EQ(o.status, kOk);
  ASSERT_GE(o.bytes.size(), 40u);
  EXPECT_EQ(std::memcmp(o.bytes.data(), "Tarnel-squeezed PCM file.\x1A", 26), 0);
  EXPECT_EQ(o.bytes[26], 1);  // container version 2.1
  EXPECT_EQ(o.bytes[27], 2);
  EXPECT_EQ(load_le16(&o.bytes[28]), 7);
  EXPECT_EQ(o.bytes[30], 3);
  EXPECT_EQ(std::string(o.bytes.begin() + 31, o.bytes.begin() + 34), "PCM");
  EXPECT_EQ(load_le32(&o.bytes[34]), 12345u);
  EXPECT_EQ(o.bytes[38], 2);
  EXPECT_EQ(o.bytes[39], 16);
  EXPECT_EQ(o.observer.descriptions, (std::vector<test::Description>{{16, 2, 0}}));
  EXPECT_EQ(o.observer.finishes, 1);
  EXPECT_EQ(o.observer.samples, 12345u / 4);
}

TEST(RawContainer, ExtensionFieldAndEightBitVersion) {
  const std::vector<uint8_t> raw = make_pcm(Signal::kSine, 1, 1, 20);
  struct Case {
    std::string_view extension;
    uint8_t length;
    const char* stored;
  };
  // The extension field always takes three bytes: shorter ones are padded with zeros and "SND1" is
  // cut to "SND", with the length byte capped at 3. The 8-bit data gets format version 5.
  for (const Case& c : {Case{"", 0, "\0\0\0"}, Case{"AB", 2, "AB\0"}, Case{"SND1", 3, "SND"}}) {
    const Outcome o = compress(raw, {1, false}, c.extension);
    ASSERT_EQ(o.status, kOk);
    EXPECT_EQ(load_le16(&o.bytes[28]), 5);
    EXPECT_EQ(o.bytes[30], c.length);
    EXPECT_EQ(std::memcmp(&o.bytes[31], c.stored, 3), 0) << c.extension;
    EXPECT_EQ(o.bytes[38], 1);
    EXPECT_EQ(o.bytes[39], 8);
  }
}

struct RawCase {
  const char* label;
  Signal signal;
  RawLayout layout;
  size_t size;
};

void PrintTo(const RawCase& c, std::ostream* os) {
  *os << c.label;
}

class RawRoundTrip : public testing::TestWithParam<RawCase> {};

// Compresses, then restores, and requires the exact input bytes back plus a single description
// whose bits and tracks match the layout.
TEST_P(RawRoundTrip, RestoresTheFile) {
  const RawCase& c = GetParam();
  const unsigned width = c.layout.sixteen_bit ? 2 : 1;
  const std::vector<uint8_t> raw = make_pcm(c.signal, width, c.layout.tracks, c.size, 11);
  const Outcome packed = compress(raw, c.layout, "RAW");
  ASSERT_EQ(packed.status, kOk);
  const Outcome restored = restore(packed.bytes);
  ASSERT_EQ(restored.status, kOk);
  EXPECT_TRUE(restored.bytes == raw);
  EXPECT_EQ(restored.observer.descriptions.size(), 1u);
  EXPECT_EQ(restored.observer.last_description().bits, width * 8);
  EXPECT_EQ(restored.observer.last_description().tracks, c.layout.tracks);
  EXPECT_EQ(restored.observer.finishes, 1);
}

// The sizes include 0, a size that is no whole number of samples (3 bytes over 16 tracks) and
// sizes just past powers of two.
INSTANTIATE_TEST_SUITE_P(
    Layouts, RawRoundTrip,
    testing::Values(RawCase{"music8_mono_empty", Signal::kMusic, {1, false}, 0},
                    // shorter than an identification
                    RawCase{"music8_mono_25", Signal::kMusic, {1, false}, 25},
                    RawCase{"music8_mono_70000", Signal::kMusic, {1, false}, 70000},
                    RawCase{"square8_stereo_9999", Signal::kSquare, {2, false}, 9999},
                    RawCase{"noise16_3_tracks_30001", Signal::kNoise, {3, true}, 30001},
                    RawCase{"music16_stereo_88200", Signal::kMusic, {2, true}, 88200},
                    RawCase{"sine16_mono_4097", Signal::kSine, {1, true}, 4097},
                    RawCase{"silence16_16_tracks_65541", Signal::kSilence, {16, true}, 65536 + 5},
                    RawCase{"sine8_16_tracks_3", Signal::kSine, {16, false}, 3}),
    [](const testing::TestParamInfo<RawCase>& info) { return std::string(info.param.label); });

// A compressed 8-bit mono file made now, rewritten with the 38-byte header
// of container versions 1.0 to 1.3.
std::vector<uint8_t> with_old_header(std::vector<uint8_t> file, uint8_t minor) {
  // Sets the minor version and major version 1, then drops bytes 38 and 39 (tracks and bits), so
  // the records follow straight after byte 37.
  file[26] = minor;
  file[27] = 1;
  file.erase(file.begin() + 38, file.begin() + 40);
  return file;
}

TEST(RawContainer, ReadsThirtyEightByteHeaders) {
  const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 1, 1, 10000);
  const Outcome packed = compress(raw, {1, false}, "VOX");
  ASSERT_EQ(packed.status, kOk);
  // Minor versions 0 to 3 under major 1 are all read with the 38-byte layout and restore the
  // original bytes.
  for (uint8_t minor : {0, 1, 2, 3}) {
    const Outcome o = restore(with_old_header(packed.bytes, minor));
    ASSERT_EQ(o.status, kOk) << "1." << int(minor);
    EXPECT_TRUE(o.bytes == raw);
    EXPECT_EQ(o.observer.last_description().bits, 8);
    EXPECT_EQ(o.observer.last_description().tracks, 1);
  }
  // From 1.4 on the header has 40 bytes again.
  std::vector<uint8_t> newer = packed.bytes;
  // With minor 4 the reader expects bytes 38 and 39 again, so the unchanged 40-byte file restores.
  newer[26] = 4;
  newer[27] = 1;
  const Outcome o = restore(newer);
  ASSERT_EQ(o.status, kOk);
  EXPECT_TRUE(o.bytes == raw);
}

// An old header means 8-bit mono whatever the data was: a 16-bit stereo file
// given such a header restores to other bytes or fails, but never as 16-bit.
TEST(RawContainer, OldHeaderIsEightBitMono) {
  // Dropping the tracks and bits bytes shifts the 16-bit stereo records by two bytes and forces an
  // 8-bit mono reading, so the exact input must not come back.
  const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 2, 2, 4000);
  const Outcome packed = compress(raw, {2, true}, "");
  ASSERT_EQ(packed.status, kOk);
  const Outcome o = restore(with_old_header(packed.bytes, 3));
  EXPECT_EQ(o.observer.last_description().bits, 8);
  EXPECT_EQ(o.observer.last_description().tracks, 1);
  EXPECT_FALSE(o.status == kOk && o.bytes == raw);
}

TEST(RawContainer, BitsOtherThanEightRestoreAsSixteen) {
  const std::vector<uint8_t> raw = make_pcm(Signal::kSine, 2, 1, 3000);
  Outcome packed = compress(raw, {1, true}, "");
  ASSERT_EQ(packed.status, kOk);
  // Byte 39 is the bits field; with 12 stored the data still decodes as 16-bit, and the
  // description reports 12 unchanged.
  packed.bytes[39] = 12;
  const Outcome o = restore(packed.bytes);
  ASSERT_EQ(o.status, kOk);
  EXPECT_TRUE(o.bytes == raw);
  EXPECT_EQ(o.observer.last_description().bits, 12);
}

TEST(RawContainer, ReaderRefusals) {
  const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 1, 2, 5000);
  const Outcome packed = compress(raw, {2, false}, "");
  ASSERT_EQ(packed.status, kOk);
  const std::vector<uint8_t>& file = packed.bytes;
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    ErrorCode expected;
  };
  // Returns a copy of the packed file with a single byte replaced, leaving `file` intact for the
  // other cases.
  auto changed = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> copy = file;
    copy[at] = value;
    return copy;
  };
  // Fewer than 38 bytes is too short for any header. 39 bytes is enough to read the versions but
  // too few for the 40-byte layout, so it ends with kReadPastEnd. Byte 29 is the high byte of the
  // format version, so setting it to 1 lifts the value past 255. In every case the observer never
  // sees a finish.
  const Case cases[] = {
      {"empty", {}, kHeaderTooShort},
      {"37 header bytes", {file.begin(), file.begin() + 37}, kHeaderTooShort},
      {"39 header bytes", {file.begin(), file.begin() + 39}, kReadPastEnd},
      {"header only", {file.begin(), file.begin() + 40}, kReadPastEnd},
      {"inside the records", {file.begin(), file.end() - 1000}, kReadPastEnd},
      {"major version 0", changed(27, 0), kObsoleteContainer},
      {"format version 8", changed(28, 8), kNewerVersion},
      {"format version 256", changed(29, 1), kNewerVersion},
      {"format version 4", changed(28, 4), kCorruptFrame},
      {"0 tracks", changed(38, 0), kCorruptFrame},
  };
  for (const Case& c : cases) {
    const Outcome o = restore(c.bytes);
    EXPECT_EQ(o.status, c.expected) << c.what;
    EXPECT_EQ(o.observer.finishes, 0) << c.what;
  }
}

// 8-bit data under format version 7 (as a VOC continuation writes it) is
// read with the magnitude-class decoder; under 5 with the fixed codes.
TEST(RawContainer, EightBitDecoderFollowsTheFormatVersion) {
  // The records come straight from encode_stream with 7 as the last stream parameter, and are
  // placed behind the first 40 bytes of an ordinary 8-bit header whose format byte is set to 7 to
  // match.
  const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 1, 1, 9000);
  MemorySource in(raw);
  VectorSink records;
  uint32_t records_bytes = 0;
  ASSERT_EQ(encode_stream(in, records, {uint32_t(raw.size()), 1, 1, 7}, {}, nullptr, records_bytes),
            kOk);
  Outcome packed = compress(raw, {1, false}, "");
  ASSERT_EQ(packed.status, kOk);
  std::vector<uint8_t> file(packed.bytes.begin(), packed.bytes.begin() + 40);
  file[28] = 7;
  file.insert(file.end(), records.bytes.begin(), records.bytes.end());
  const Outcome o = restore(file);
  ASSERT_EQ(o.status, kOk);
  EXPECT_TRUE(o.bytes == raw);
  // Only the format byte changes, so any difference in the result comes from which decoder reads
  // the records.
  file[28] = 5;  // the same records read with the fixed codes
  const Outcome wrong = restore(file);
  EXPECT_FALSE(wrong.status == kOk && wrong.bytes == raw);
}

// A compressed raw file restores what its header describes: the input size
// it states, from the records that follow. Every byte after those records is
// counted in unrestored_bytes and left unread, and the routine succeeds; a
// file without such bytes counts 0.
TEST(RawContainer, BytesAfterWhatTheHeaderDescribesAreCounted) {
  // long_stereo holds 4 * 131072 * 4 + 6 = 2097158 bytes. packed_empty must be exactly the 40-byte
  // header, which the "empty file, then another" case relies on.
  const std::vector<uint8_t> a = make_pcm(Signal::kMusic, 1, 1, 10000, 3);
  const std::vector<uint8_t> b = make_pcm(Signal::kSine, 2, 2, 6000, 4);
  const std::vector<uint8_t> first_frame(a.begin(), a.begin() + kDefaultFrameSize);
  const Outcome packed_a = compress(a, {1, false}, "PCM");
  const Outcome packed_b = compress(b, {2, true}, "PCM");
  const Outcome packed_empty = compress({}, {1, false}, "PCM");
  const Outcome packed_first = compress(first_frame, {1, false}, "PCM");
  const std::vector<uint8_t> long_stereo = make_pcm(Signal::kMusic, 2, 2, 4 * 131072 * 4 + 6, 5);
  const Outcome packed_long = compress(long_stereo, {2, true}, "PCM");
  ASSERT_EQ(packed_long.status, kOk);
  ASSERT_EQ(packed_a.status, kOk);
  ASSERT_EQ(packed_b.status, kOk);
  ASSERT_EQ(packed_empty.status, kOk);
  ASSERT_EQ(packed_first.status, kOk);
  ASSERT_EQ(packed_empty.bytes.size(), 40u);
  // Overwrites the little-endian input size at bytes 34 to 37 so the header states fewer bytes
  // than its records hold.
  auto claiming = [](std::vector<uint8_t> file, uint32_t input_size) {
    store_le32(&file[34], input_size);
    return file;
  };
  const std::vector<uint8_t> records_a(packed_a.bytes.begin() + 40, packed_a.bytes.end());
  const std::vector<uint8_t> junk = {'j', 'u', 'n', 'k', 0, 0x1A};
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<uint8_t> restored;
    uint64_t unrestored;
  } cases[] = {
      {"nothing after", packed_a.bytes, a, 0},
      {"two files joined", packed_a.bytes + packed_b.bytes, a, packed_b.bytes.size()},
      {"the same file twice", packed_a.bytes + packed_a.bytes, a, packed_a.bytes.size()},
      {"junk after", packed_a.bytes + junk, a, junk.size()},
      {"one byte after", packed_a.bytes + std::vector<uint8_t>{0}, a, 1},
      {"a header that claims no samples", claiming(packed_a.bytes, 0), {}, records_a.size()},
      {"an empty file, then another",
       packed_empty.bytes + packed_b.bytes,
       {},
       packed_b.bytes.size()},
      {"a header that claims the first frame only", claiming(packed_a.bytes, kDefaultFrameSize),
       first_frame, packed_a.bytes.size() - packed_first.bytes.size()},
      {"a 38-byte header, then another file", with_old_header(packed_a.bytes, 2) + packed_b.bytes,
       a, packed_b.bytes.size()},
      // Long enough for the tracks to be restored side by side in batches.
      {"a long stereo file, then another", packed_long.bytes + packed_b.bytes, long_stereo,
       packed_b.bytes.size()},
  };
  for (const auto& c : cases) {
    for (const unsigned threads : {1u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + ", threads " + std::to_string(threads));
      // Both counters start at 99, so a pass proves the call itself wrote them. input_left must
      // equal unrestored: the bytes counted are exactly the bytes never read. Each case runs with
      // one thread and with two.
      uint64_t unrestored = 99, input_left = 99;
      const Outcome o = restore(c.file, &unrestored, &input_left, threads);
      ASSERT_EQ(o.status, kOk);
      EXPECT_TRUE(o.bytes == c.restored) << o.bytes.size() << " bytes restored";
      EXPECT_EQ(unrestored, c.unrestored);
      EXPECT_EQ(input_left, c.unrestored);
      EXPECT_EQ(o.observer.finishes, 1);
    }
  }
}

TEST(RawContainer, WriteFailureOfTheHeader) {
  const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 1, 1, 100);
  MemorySource in(raw);
  VectorSink out;
  // The sink fails once 10 bytes are written, inside the 40-byte header, so compress_raw_file
  // returns kDiskFull before any description or finish reaches the observer.
  out.fail_after(10);
  test::RecordingObserver observer;
  FileJob job{in, out, observer};
  EXPECT_EQ(compress_raw_file(job, {1, false}, ""), kDiskFull);
  EXPECT_TRUE(observer.descriptions.empty());
  EXPECT_EQ(observer.finishes, 0);
}

// Takes up to three characters after the last dot and keeps their case; a name with no dot, one
// ending in a dot, or one whose only dot is its first character gives an empty extension.
TEST(ExtensionToStore, UpToThreeCharactersAfterTheLastDot) {
  EXPECT_EQ(extension_to_store("song.raw"), "raw");
  EXPECT_EQ(extension_to_store("SONG.PCM"), "PCM");
  EXPECT_EQ(extension_to_store("song.pcm16"), "pcm");
  EXPECT_EQ(extension_to_store("a.b.sb"), "sb");
  EXPECT_EQ(extension_to_store("song"), "");
  EXPECT_EQ(extension_to_store("song."), "");
  EXPECT_EQ(extension_to_store(".profile"), "");
}

}  // namespace
}  // namespace tarnel

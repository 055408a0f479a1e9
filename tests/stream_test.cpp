// Round trips of generated sample data through encode_stream and
// decode_stream in memory, the frame sizes and records the encoder writes,
// the decoder's refusals of damaged streams, and what both hold in memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/run_length.hpp"
#include "codec/stream.hpp"
#include "codec/stream_samples.hpp"
#include "support/recording_observer.hpp"
#include "support/signals.hpp"

// Every allocation of this test program goes through the operator new below.
// While the meter is on it counts the allocations and the bytes they hold
// (a block remembers whether it was counted, so it is taken off when freed
// whenever that happens), and it can fail the k-th allocation from the
// start as an exhausted heap would. Worker threads allocate too, so the
// meter is taken under a lock.
namespace {

struct AllocationMeter {
  bool on = false;
  uint64_t count = 0;    // allocations since the meter was started
  uint64_t fail_at = 0;  // the allocation that throws std::bad_alloc; 0: none
  size_t held = 0;       // bytes held by counted blocks
  size_t peak = 0;
};
AllocationMeter meter;
std::mutex meter_lock;

struct BlockHeader {
  size_t size;
  bool counted;
};
constexpr size_t kHeaderRoom = alignof(std::max_align_t);
static_assert(sizeof(BlockHeader) <= kHeaderRoom);

void* allocate_block(size_t size) {
  const std::lock_guard lock(meter_lock);
  const bool counted = meter.on;
  if (counted && ++meter.count == meter.fail_at) throw std::bad_alloc();
  void* block = std::malloc(size + kHeaderRoom);
  if (block == nullptr) throw std::bad_alloc();
  const BlockHeader header{size, counted};
  std::memcpy(block, &header, sizeof header);
  if (counted) {
    meter.held += size;
    meter.peak = std::max(meter.peak, meter.held);
  }
  return static_cast<std::byte*>(block) + kHeaderRoom;
}

void free_block(void* p) {
  if (p == nullptr) return;
  void* block = static_cast<std::byte*>(p) - kHeaderRoom;
  BlockHeader header;
  std::memcpy(&header, block, sizeof header);
  const std::lock_guard lock(meter_lock);
  if (header.counted) meter.held -= header.size;
  std::free(block);
}

}  // namespace

void* operator new(size_t size) {
  return allocate_block(size);
}
void* operator new[](size_t size) {
  return allocate_block(size);
}
void operator delete(void* p) noexcept {
  free_block(p);
}
void operator delete[](void* p) noexcept {
  free_block(p);
}
void operator delete(void* p, size_t) noexcept {
  free_block(p);
}
void operator delete[](void* p, size_t) noexcept {
  free_block(p);
}

namespace tarnel {
namespace {

using test::make_pcm;
using test::Signal;

using test::RecordingObserver;

struct Encoded {
  ErrorCode status;
  std::vector<uint8_t> records;
  uint32_t records_bytes;
};

Encoded encode(const std::vector<uint8_t>& pcm, const StreamFormat& format,
               const EncoderSettings& settings = {}, StreamObserver* observer = nullptr) {
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 12345;
  const ErrorCode status = encode_stream(in, out, format, settings, observer, records_bytes);
  return {status, std::move(out.bytes), records_bytes};
}

struct Decoded {
  ErrorCode status;
  std::vector<uint8_t> pcm;
  size_t unread;  // record bytes left after the stream
};

Decoded decode(const std::vector<uint8_t>& records, const StreamFormat& format,
               StreamObserver* observer = nullptr, unsigned threads = 1) {
  MemorySource in(records);
  VectorSink out;
  const ErrorCode status = decode_stream(in, out, format, observer, threads);
  return {status, std::move(out.bytes), size_t(in.remaining())};
}

// Without a version: the one the compressor writes for the width.
StreamFormat format_of(unsigned width, unsigned tracks, size_t byte_count, int version = -1) {
  if (version < 0) version = width == 1 ? kFormatVersion8 : kFormatVersion16;
  return {uint32_t(byte_count), uint16_t(tracks), uint8_t(width), uint16_t(version)};
}

// The header fields of every long-layout record of a stream, in order.
struct RecordInfo {
  size_t offset;
  uint16_t length;  // as stored
  uint16_t samples;
  uint8_t method;
  bool packed;
  uint8_t order;
};

std::vector<RecordInfo> walk_records(const std::vector<uint8_t>& records) {
  std::vector<RecordInfo> found;
  for (size_t at = 0; at + kLongHeaderSize <= records.size();) {
    const uint8_t* r = records.data() + at;
    const RecordInfo info{at,
                          load_le16(r),
                          load_le16(r + 2),
                          uint8_t(r[6] & kMethodMask),
                          (r[6] & kRunLengthFlag) != 0,
                          r[7]};
    found.push_back(info);
    if (info.length < kLongHeaderSize) break;
    at += info.length;
  }
  return found;
}

std::vector<uint16_t> sample_counts(const std::vector<uint8_t>& records) {
  std::vector<uint16_t> counts;
  for (const RecordInfo& r : walk_records(records)) counts.push_back(r.samples);
  return counts;
}

// A record of the stream, unpacked.
std::vector<uint8_t> unpacked_record(const std::vector<uint8_t>& records, const RecordInfo& info,
                                     unsigned width) {
  std::vector<uint8_t> buffer(record_capacity(width));
  std::vector<uint8_t> scratch(record_capacity(width));
  std::copy_n(records.begin() + ptrdiff_t(info.offset), info.length, buffer.begin());
  size_t held = info.length;
  EXPECT_EQ(unpack_record(buffer.data(), held, buffer.size(), scratch.data()), kOk);
  buffer.resize(held);
  return buffer;
}

// ---------------------------------------------------------------------------
// Round trips over a table of inputs and settings.

struct RoundTrip {
  Signal signal;
  unsigned width;
  unsigned tracks;
  size_t byte_count;
  uint16_t frame_size = 2048;
  uint8_t order = 10;
  bool extra = false;
  int version = -1;     // -1: the one the compressor writes for the width
  std::string label{};  // the test's name, from the fields above
};

void PrintTo(const RoundTrip& c, std::ostream* os) {
  *os << c.label;
}

std::string label_of(const RoundTrip& c) {
  return test::stream_case_label(
      {c.width, c.tracks, c.byte_count, c.frame_size, c.order, c.extra, c.signal, c.version});
}

std::vector<RoundTrip> round_trip_cases() {
  std::vector<RoundTrip> cases;
  const Signal signals[] = {Signal::kMusic, Signal::kNoise, Signal::kSine, Signal::kSquare,
                            Signal::kSilence};
  size_t rotation = 0;
  // Every width and track count over lengths around the frame structure.
  for (unsigned width : {1u, 2u}) {
    for (unsigned tracks : {1u, 2u, 3u, 16u}) {
      const size_t fb = width * tracks;
      const size_t lengths[] = {
          0,
          1,
          1001,                      // odd
          777 * fb + fb - 1,         // an incomplete last sample frame (when fb > 1)
          100 * fb,                  // shorter than a frame
          2048 * fb,                 // exactly one frame
          2048 * fb + 1,             // one frame and a byte
          11 * 2048 * fb + 17 * fb,  // many frames
          4096 * fb + fb / 2 + 1,    // two frames and an incomplete one
      };
      for (size_t length : lengths) {
        cases.push_back({signals[rotation++ % 5], width, tracks, length});
      }
    }
  }
  // Frame sizes, orders (0: search) and extra compression.
  for (unsigned width : {1u, 2u}) {
    for (unsigned tracks : {1u, 2u}) {
      for (uint16_t frame_size : {256, 4096}) {
        for (uint8_t order : {0, 1, 10, 30}) {
          for (bool extra : {false, true}) {
            const size_t length = (frame_size * 5 / 2 + 13) * width * tracks + (width == 2);
            cases.push_back(
                {signals[rotation++ % 4], width, tracks, length, frame_size, order, extra});
          }
        }
      }
    }
  }
  // More tracks than the decoder prepares areas for at the start.
  cases.push_back({Signal::kMusic, 2, 40, 40 * 2 * 3000 + 7});
  cases.push_back({Signal::kSquare, 1, 255, 255 * 700 + 200});
  // Short frames against the full order and its 30 samples of history.
  cases.push_back({Signal::kNoise, 1, 1, 10, 2048, 30, true});
  cases.push_back({Signal::kSquare, 2, 3, 3 * 2 * 7, 256, 30, true});
  // 8-bit frames under format version 7: the magnitude-class codes.
  for (uint8_t order : {0, 10}) {
    for (Signal signal : {Signal::kMusic, Signal::kNoise, Signal::kSilence, Signal::kSquare}) {
      cases.push_back({signal, 1, 2, 3 * 2048 * 2 + 1, 2048, order, order == 0, 7});
    }
  }
  cases.push_back({Signal::kMusic, 1, 1, 9000, 2048, 10, false, 3});
  // Long enough for many jobs and batches: coded and restored on threads.
  cases.push_back({Signal::kMusic, 2, 2, 2 * 2 * 40000 + 3, 256, 10, false});
  cases.push_back({Signal::kNoise, 1, 1, 100001, 256, 0, true});
  cases.push_back({Signal::kSquare, 1, 3, 3 * 50000 + 2, 512, 10, false, 7});
  cases.push_back({Signal::kMusic, 2, 5, 5 * 2 * 30000, 1024, 30, true});
  for (RoundTrip& c : cases) c.label = label_of(c);
  return cases;
}

class StreamRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(StreamRoundTrip, RestoresEveryByte) {
  const RoundTrip& c = GetParam();
  const std::vector<uint8_t> pcm = make_pcm(c.signal, c.width, c.tracks, c.byte_count, 3);
  const StreamFormat format = format_of(c.width, c.tracks, c.byte_count, c.version);
  const EncoderSettings settings{c.frame_size, c.order, c.extra};

  RecordingObserver encoder_counts;
  const Encoded encoded = encode(pcm, format, settings, &encoder_counts);
  ASSERT_EQ(encoded.status, kOk);
  EXPECT_EQ(encoded.records_bytes, encoded.records.size());
  EXPECT_EQ(encoder_counts.samples, c.byte_count / (c.width * c.tracks));

  // The records yield ceil(byte count / width) samples, each frame at most
  // one sample more than the frame size, with the order asked for.
  size_t samples = 0;
  for (const RecordInfo& r : walk_records(encoded.records)) {
    samples += r.samples;
    EXPECT_GE(r.samples, 1u);
    EXPECT_LE(r.samples, c.frame_size + 1u);
    if (c.order != 0) {
      EXPECT_EQ(r.order, c.order);
    }
    if (c.width == 1 && (format.format_version & 3) != 1) {
      EXPECT_GE(r.method, 8) << "magnitude-class codes expected";
      EXPECT_LE(r.method, 21);
    }
  }
  EXPECT_EQ(samples, (c.byte_count + c.width - 1) / c.width);

  // The same records and the same progress whatever the number of threads.
  for (uint8_t threads : {2, 3, 8}) {
    EncoderSettings threaded = settings;
    threaded.threads = threads;
    RecordingObserver threaded_counts;
    const Encoded again = encode(pcm, format, threaded, &threaded_counts);
    ASSERT_EQ(again.status, kOk);
    EXPECT_TRUE(again.records == encoded.records) << threads << " threads";
    EXPECT_EQ(threaded_counts.percents, encoder_counts.percents) << threads << " threads";
  }

  RecordingObserver decoder_counts;
  const Decoded decoded = decode(encoded.records, format, &decoder_counts);
  ASSERT_EQ(decoded.status, kOk);
  EXPECT_EQ(decoded.unread, 0u);
  EXPECT_EQ(decoder_counts.checksum_mismatches, 0);
  ASSERT_EQ(decoded.pcm.size(), pcm.size());
  EXPECT_TRUE(decoded.pcm == pcm) << "restored bytes differ";
  EXPECT_EQ(decoder_counts.samples, encoder_counts.samples);
  for (unsigned threads : {2u, 5u}) {
    RecordingObserver threaded_counts;
    const Decoded again = decode(encoded.records, format, &threaded_counts, threads);
    EXPECT_EQ(again.status, kOk) << threads << " threads";
    EXPECT_TRUE(again.pcm == pcm) << threads << " threads";
    EXPECT_EQ(threaded_counts.percents, decoder_counts.percents) << threads << " threads";
    EXPECT_EQ(threaded_counts.samples, decoder_counts.samples) << threads << " threads";
  }
  if (c.byte_count > 0) {
    ASSERT_FALSE(decoder_counts.percents.empty());
    EXPECT_EQ(decoder_counts.percents.back(), 100u);
    EXPECT_EQ(encoder_counts.percents.back(), 100u);
    EXPECT_TRUE(std::is_sorted(decoder_counts.percents.begin(), decoder_counts.percents.end()));
    EXPECT_TRUE(std::is_sorted(encoder_counts.percents.begin(), encoder_counts.percents.end()));
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StreamRoundTrip, testing::ValuesIn(round_trip_cases()),
                         [](const auto& info) { return info.param.label; });

// ---------------------------------------------------------------------------
// Frame periods as the records show them.

struct FramePlan {
  const char* name;
  unsigned width;
  unsigned tracks;
  size_t byte_count;
  uint16_t frame_size;
  std::vector<uint16_t> counts;
};

void PrintTo(const FramePlan& p, std::ostream* os) {
  *os << p.name;
}

class FramePeriods : public testing::TestWithParam<FramePlan> {};

TEST_P(FramePeriods, RecordsCarryTheExpectedSampleCounts) {
  const FramePlan& p = GetParam();
  const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, p.width, p.tracks, p.byte_count);
  const StreamFormat format = format_of(p.width, p.tracks, p.byte_count);
  const Encoded encoded = encode(pcm, format, {p.frame_size, 10, false});
  ASSERT_EQ(encoded.status, kOk);
  EXPECT_EQ(sample_counts(encoded.records), p.counts);
  const Decoded decoded = decode(encoded.records, format);
  ASSERT_EQ(decoded.status, kOk);
  EXPECT_TRUE(decoded.pcm == pcm);
}

INSTANTIATE_TEST_SUITE_P(
    Examples, FramePeriods,
    testing::Values(
        FramePlan{"mono_5000", 1, 1, 5000, 2048, {2048, 2048, 904}},
        FramePlan{"stereo_5000", 1, 2, 10000, 2048, {2048, 2048, 1476, 1476, 1476, 1476}},
        FramePlan{"short_stream", 2, 2, 100 * 4, 2048, {100, 100}},
        FramePlan{"mono_exactly_two_frames", 2, 1, 2 * 256 * 2, 256, {256, 256}},
        // A lone low byte of a 16-bit sample is one more sample in the last frame.
        FramePlan{"mono16_odd", 2, 1, 2 * 256 * 2 + 1, 256, {256, 257}},
        FramePlan{"mono16_one_byte", 2, 1, 1, 2048, {1}},
        // Leftover bytes: one more sample for tracks 0 .. ceil(L / width) - 1.
        FramePlan{"stereo16_three_over", 2, 2, 300 * 4 + 3, 256, {150, 150, 151, 151}},
        FramePlan{"three8_two_over", 1, 3, 300 * 3 + 2, 256, {150, 150, 150, 151, 151, 150}},
        // Less than one sample frame: records only for the tracks that have a sample.
        FramePlan{"three8_two_bytes", 1, 3, 2, 2048, {1, 1}},
        FramePlan{"four16_five_bytes", 2, 4, 5, 2048, {1, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(EncodeStream, EmptyStreamWritesNoRecordAndReadsNone) {
  const StreamFormat format = format_of(2, 2, 0);
  RecordingObserver counts;
  const Encoded encoded = encode({}, format, {}, &counts);
  EXPECT_EQ(encoded.status, kOk);
  EXPECT_TRUE(encoded.records.empty());
  EXPECT_EQ(encoded.records_bytes, 0u);
  const std::vector<uint8_t> garbage(64, 0xEE);
  const Decoded decoded = decode(garbage, format);
  EXPECT_EQ(decoded.status, kOk);
  EXPECT_TRUE(decoded.pcm.empty());
  EXPECT_EQ(decoded.unread, garbage.size());
}

TEST(DecodeStream, StopsAfterTheExpectedSamples) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kSine, 2, 1, 3000);
  const StreamFormat format = format_of(2, 1, pcm.size());
  Encoded encoded = encode(pcm, format);
  ASSERT_EQ(encoded.status, kOk);
  const size_t size = encoded.records.size();
  encoded.records.insert(encoded.records.end(), 100, 0xAB);  // whatever follows the stretch
  const Decoded decoded = decode(encoded.records, format);
  EXPECT_EQ(decoded.status, kOk);
  EXPECT_EQ(decoded.unread, encoded.records.size() - size);
  EXPECT_TRUE(decoded.pcm == pcm);
}

// Each track is predicted from its own history only, and every stream starts
// from silence: track 1 of a stereo stream codes exactly like the same
// samples as a mono stream, frame for frame.
TEST(EncodeStream, TracksCarryTheirOwnHistoryFromSilence) {
  for (unsigned width : {1u, 2u}) {
    const size_t frames = 3 * 256;
    const std::vector<uint8_t> mono = make_pcm(Signal::kMusic, width, 1, frames * width, 5);
    const std::vector<uint8_t> other = make_pcm(Signal::kNoise, width, 1, frames * width, 6);
    std::vector<uint8_t> stereo;
    for (size_t k = 0; k < frames; ++k) {
      stereo.insert(stereo.end(), other.begin() + ptrdiff_t(k * width),
                    other.begin() + ptrdiff_t((k + 1) * width));
      stereo.insert(stereo.end(), mono.begin() + ptrdiff_t(k * width),
                    mono.begin() + ptrdiff_t((k + 1) * width));
    }
    const EncoderSettings settings{256, 10, false};
    const Encoded alone = encode(mono, format_of(width, 1, mono.size()), settings);
    const Encoded paired = encode(stereo, format_of(width, 2, stereo.size()), settings);
    ASSERT_EQ(alone.status, kOk);
    ASSERT_EQ(paired.status, kOk);
    const std::vector<RecordInfo> a = walk_records(alone.records);
    const std::vector<RecordInfo> p = walk_records(paired.records);
    ASSERT_EQ(a.size(), 3u);
    ASSERT_EQ(p.size(), 6u);
    for (size_t k = 0; k < a.size(); ++k) {
      const auto* ra = alone.records.data() + a[k].offset;
      const auto* rp = paired.records.data() + p[2 * k + 1].offset;
      ASSERT_EQ(a[k].length, p[2 * k + 1].length) << "frame " << k;
      EXPECT_TRUE(std::equal(ra, ra + a[k].length, rp)) << "width " << width << " frame " << k;
    }
  }
}

// Silence gives the analyses nothing to fit: every frame keeps its order
// byte but carries zero coefficients.
TEST(EncodeStream, SilenceHasNoPredictor) {
  for (unsigned width : {1u, 2u}) {
    for (bool extra : {false, true}) {
      const std::vector<uint8_t> pcm = make_pcm(Signal::kSilence, width, 2, 3000 * width * 2);
      const Encoded encoded = encode(pcm, format_of(width, 2, pcm.size()), {2048, 12, extra});
      ASSERT_EQ(encoded.status, kOk);
      for (const RecordInfo& info : walk_records(encoded.records)) {
        const std::vector<uint8_t> r = unpacked_record(encoded.records, info, width);
        ASSERT_EQ(r[7], 12);
        for (size_t k = 0; k < 12; ++k) EXPECT_EQ(load_le16(r.data() + 8 + 2 * k), 0);
      }
    }
  }
}

// With extra compression the autocorrelation candidate is still there, so
// no frame's payload grows; the covariance candidate wins some frames.
TEST(EncodeStream, ExtraCompressionNeverCodesLonger) {
  for (unsigned width : {1u, 2u}) {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, width, 1, 8 * 2048 * width, 9);
    const StreamFormat format = format_of(width, 1, pcm.size());
    const Encoded plain = encode(pcm, format, {2048, 16, false});
    const Encoded extra = encode(pcm, format, {2048, 16, true});
    ASSERT_EQ(plain.status, kOk);
    ASSERT_EQ(extra.status, kOk);
    const std::vector<RecordInfo> p = walk_records(plain.records);
    const std::vector<RecordInfo> x = walk_records(extra.records);
    ASSERT_EQ(p.size(), x.size());
    size_t differ = 0;
    for (size_t k = 0; k < p.size(); ++k) {
      const auto rp = unpacked_record(plain.records, p[k], width);
      const auto rx = unpacked_record(extra.records, x[k], width);
      EXPECT_LE(rx.size(), rp.size()) << "frame " << k;
      differ += rp != rx;
    }
    EXPECT_GT(differ, 0u) << "the covariance candidate never won";
  }
}

// The order search finds orders per frame; it codes no longer than a fixed
// order would.
TEST(EncodeStream, OrderSearchPicksOrdersPerFrame) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, 2, 1, 6 * 1024 * 2, 4);
  const StreamFormat format = format_of(2, 1, pcm.size());
  const Encoded searched = encode(pcm, format, {1024, 0, false});
  ASSERT_EQ(searched.status, kOk);
  std::vector<uint8_t> orders;
  for (const RecordInfo& r : walk_records(searched.records)) orders.push_back(r.order);
  EXPECT_TRUE(std::any_of(orders.begin(), orders.end(), [](uint8_t m) { return m > 0; }));
  for (uint8_t order : {1, 10, 30}) {
    const Encoded fixed = encode(pcm, format, {1024, order, false});
    const auto s = walk_records(searched.records);
    const auto f = walk_records(fixed.records);
    ASSERT_EQ(s.size(), f.size());
    for (size_t k = 0; k < s.size(); ++k) {
      EXPECT_LE(unpacked_record(searched.records, s[k], 2).size(),
                unpacked_record(fixed.records, f[k], 2).size());
    }
  }
}

// Which code family the 8-bit frames get, by format version: 5 the fixed
// residual codes (methods 0-8), 3 and 7 the magnitude-class codes.
TEST(EncodeStream, EightBitCodesFollowTheFormatVersion) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, 1, 1, 6000, 2);
  for (uint16_t version : {3, 5, 7}) {
    const Encoded encoded = encode(pcm, format_of(1, 1, pcm.size(), version));
    ASSERT_EQ(encoded.status, kOk);
    for (const RecordInfo& r : walk_records(encoded.records)) {
      if (version == 5) {
        EXPECT_LE(r.method, 8) << "version " << version;
      } else {
        EXPECT_GE(r.method, 8) << "version " << version;
        EXPECT_LE(r.method, 21) << "version " << version;
      }
    }
    // Version 6 files are read with the adaptive Huffman code, which the
    // compressor never writes; its magnitude-class frames read as version 7.
    const uint16_t read_as = version == 6 ? 7 : version;
    const Decoded decoded = decode(encoded.records, format_of(1, 1, pcm.size(), read_as));
    ASSERT_EQ(decoded.status, kOk) << "version " << version;
    EXPECT_TRUE(decoded.pcm == pcm) << "version " << version;
  }
}

// 16-bit frames ignore the 8-bit coder family of the version.
TEST(DecodeStream, SixteenBitFramesUnderEveryLongVersion) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kSquare, 2, 2, 7000);
  const Encoded encoded = encode(pcm, format_of(2, 2, pcm.size(), 7));
  ASSERT_EQ(encoded.status, kOk);
  for (uint16_t version : {3, 5, 6, 7}) {
    const Decoded decoded = decode(encoded.records, format_of(2, 2, pcm.size(), version));
    ASSERT_EQ(decoded.status, kOk) << "version " << version;
    EXPECT_TRUE(decoded.pcm == pcm);
  }
}

// ---------------------------------------------------------------------------
// Failures.

TEST(DecodeStream, RefusesImpossibleFormats) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kSine, 2, 1, 1000);
  const Encoded encoded = encode(pcm, format_of(2, 1, pcm.size()));
  ASSERT_EQ(encoded.status, kOk);
  EXPECT_EQ(decode(encoded.records, format_of(2, 0, pcm.size())).status, kCorruptFrame);
  EXPECT_EQ(decode(encoded.records, format_of(2, 0, 0)).status, kCorruptFrame);
  for (uint16_t version : {0, 1, 2, 4}) {
    EXPECT_EQ(decode(encoded.records, format_of(2, 1, pcm.size(), version)).status, kCorruptFrame)
        << "version " << version;
  }
  EXPECT_EQ(decode(encoded.records, format_of(1, 1, 1000, 4)).status, kCorruptFrame);
  EXPECT_EQ(decode(encoded.records, format_of(1, 1, 1000, 0)).status, kCorruptFrame);
}

// A header may claim any track count and 4 GiB of data; what the decoder
// holds follows the records it actually reads.
TEST(DecodeStream, HugeClaimsOnAShortStream) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, 2, 1, 5000);
  const Encoded encoded = encode(pcm, format_of(2, 1, pcm.size()));
  ASSERT_EQ(encoded.status, kOk);
  const StreamFormat claim{0xFFFFFFFFu, 65535, 2, 7};
  const Decoded decoded = decode(encoded.records, claim);
  EXPECT_EQ(decoded.status, kReadPastEnd);
  EXPECT_TRUE(decoded.pcm.empty());
}

TEST(DecodeStream, TruncatedStreamIsReadPastEnd) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kNoise, 2, 2, 5000 * 4);
  const StreamFormat format = format_of(2, 2, pcm.size());
  const Encoded encoded = encode(pcm, format);
  ASSERT_EQ(encoded.status, kOk);
  const std::vector<RecordInfo> records = walk_records(encoded.records);
  ASSERT_EQ(records.size(), 6u);
  for (size_t cut : {size_t(0), records[3].offset, records[3].offset + 5}) {
    const std::vector<uint8_t> part(encoded.records.begin(),
                                    encoded.records.begin() + ptrdiff_t(cut));
    EXPECT_EQ(decode(part, format).status, kReadPastEnd) << "cut at " << cut;
  }
}

TEST(DecodeStream, FlippedBitFailsTheChecksum) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kNoise, 2, 1, 3000 * 2);
  const StreamFormat format = format_of(2, 1, pcm.size());
  const Encoded encoded = encode(pcm, format);
  ASSERT_EQ(encoded.status, kOk);
  const std::vector<RecordInfo> records = walk_records(encoded.records);
  ASSERT_FALSE(records[1].packed);
  // In the coefficient block and in the payload of the second record.
  for (size_t at : {size_t(9), size_t(40), size_t(records[1].length - 3)}) {
    std::vector<uint8_t> damaged = encoded.records;
    damaged[records[1].offset + at] ^= 0x10;
    const Decoded decoded = decode(damaged, format);
    EXPECT_EQ(decoded.status, kBadChecksum) << "byte " << at;
  }
}

TEST(DecodeStream, TooManySamplesIsAMismatch) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kSine, 1, 1, 5000);
  const Encoded encoded = encode(pcm, format_of(1, 1, pcm.size()));
  ASSERT_EQ(encoded.status, kOk);
  // Records of 2048, 2048 and 904 samples against a stretch of 4000 bytes:
  // the second record takes the count past it; it is still decoded.
  const Decoded decoded = decode(encoded.records, format_of(1, 1, 4000));
  EXPECT_EQ(decoded.status, kSampleMismatch);
  EXPECT_TRUE(std::equal(decoded.pcm.begin(), decoded.pcm.end(), pcm.begin()));
  EXPECT_EQ(decoded.pcm.size(), 4000u);
}

TEST(DecodeStream, OutOfRangeHeaderIsCorrupt) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, 2, 1, 3000 * 2);
  const StreamFormat format = format_of(2, 1, pcm.size());
  const Encoded encoded = encode(pcm, format);
  ASSERT_EQ(encoded.status, kOk);
  const size_t second = walk_records(encoded.records)[1].offset;
  struct Damage {
    const char* what;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // offset in the record, new value
  };
  const Damage damages[] = {
      {"order 31", {{7, 31}}},
      {"method 30", {{6, 30}}},
      {"no samples", {{2, 0}, {3, 0}}},
      {"6145 samples", {{2, 0x01}, {3, 0x18}}},
      {"length inside the header", {{0, 4}, {1, 0}}},
      {"length beyond the record buffer", {{0, 0xFF}, {1, 0xFF}}},
  };
  for (const Damage& d : damages) {
    std::vector<uint8_t> damaged = encoded.records;
    for (const auto& [at, value] : d.bytes) damaged[second + at] = value;
    EXPECT_EQ(decode(damaged, format).status, kCorruptFrame) << d.what;
  }
}

TEST(EncodeStream, InputShorterThanTheStreamIsReadPastEnd) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, 2, 2, 10000);
  RecordingObserver counts;
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  const StreamFormat format = format_of(2, 2, pcm.size() + 1);
  EXPECT_EQ(encode_stream(in, out, format, {}, &counts, records_bytes), kReadPastEnd);
  EXPECT_EQ(counts.samples, (pcm.size() + 1) / 4);
  EXPECT_EQ(records_bytes, out.bytes.size());
}

// Best compression gives the same records on any number of threads.
TEST(EncodeStream, BestCompressionIsTheSameOnEveryThreadCount) {
  for (unsigned width : {1u, 2u}) {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, width, 2, width * 2 * 50000 + 1);
    const StreamFormat format = format_of(width, 2, pcm.size());
    EncoderSettings settings;
    settings.best = true;
    settings.frame_size = 1024;
    settings.order = 0;
    const Encoded one = encode(pcm, format, settings);
    ASSERT_EQ(one.status, kOk);
    for (uint8_t threads : {2, 5}) {
      settings.threads = threads;
      const Encoded many = encode(pcm, format, settings);
      ASSERT_EQ(many.status, kOk);
      EXPECT_TRUE(many.records == one.records) << width << "-byte samples, " << threads;
    }
    const Decoded decoded = decode(one.records, format, nullptr, 3);
    ASSERT_EQ(decoded.status, kOk);
    EXPECT_TRUE(decoded.pcm == pcm);
  }
}

// Damaged streams restore alike on one thread and on several: the same
// status (the first failure in stream order), the same bytes written before
// it, the same progress and the same checksum warnings.
TEST(DecodeStream, DamageEndsThreadedRestoringAsItEndsOneThread) {
  struct Kind {
    unsigned width;
    unsigned tracks;
    int version;
  };
  for (const Kind kind : {Kind{2, 2, 7}, Kind{1, 2, 5}, Kind{1, 3, 7}}) {
    const std::vector<uint8_t> pcm =
        make_pcm(Signal::kMusic, kind.width, kind.tracks, kind.width * kind.tracks * 90000 + 1);
    const StreamFormat format = format_of(kind.width, kind.tracks, pcm.size(), kind.version);
    EncoderSettings settings;
    settings.frame_size = 1024;
    const Encoded encoded = encode(pcm, format, settings);
    ASSERT_EQ(encoded.status, kOk);
    const size_t size = encoded.records.size();
    for (size_t k = 1; k < 48; ++k) {
      const size_t at = size * k / 48;
      std::vector<std::vector<uint8_t>> damaged(2, encoded.records);
      damaged[0].resize(at);       // cut short
      damaged[1][at] ^= 0x5A;      // one byte changed
      damaged[1][at / 2] ^= 0x11;  // and another, earlier
      for (const std::vector<uint8_t>& records : damaged) {
        SCOPED_TRACE(testing::Message() << kind.width * 8 << "-bit, " << kind.tracks
                                        << " tracks, at " << at << " of " << size);
        RecordingObserver one_counts, many_counts;
        const Decoded one = decode(records, format, &one_counts, 1);
        const Decoded many = decode(records, format, &many_counts, 3);
        EXPECT_EQ(many.status, one.status);
        EXPECT_TRUE(many.pcm == one.pcm);
        EXPECT_EQ(many_counts.percents, one_counts.percents);
        EXPECT_EQ(many_counts.samples, one_counts.samples);
        EXPECT_EQ(many_counts.checksum_mismatches, one_counts.checksum_mismatches);
      }
    }
  }
}

TEST(Streams, WriteFailuresStopBothSides) {
  // Long enough that the records of its first stretches are written before
  // the sink fails, whether the frames are coded on one thread or several.
  const std::vector<uint8_t> pcm = make_pcm(Signal::kNoise, 2, 2, 200000 * 4);
  const StreamFormat format = format_of(2, 2, pcm.size());
  for (uint8_t threads : {1, 2, 4}) {
    MemorySource in(pcm);
    VectorSink out;
    out.fail_after(300000);
    RecordingObserver counts;
    uint32_t records_bytes = 0;
    EncoderSettings settings;
    settings.threads = threads;
    EXPECT_EQ(encode_stream(in, out, format, settings, &counts, records_bytes), kDiskFull);
    EXPECT_EQ(records_bytes, out.bytes.size());
    EXPECT_GT(records_bytes, 0u);
    EXPECT_EQ(counts.samples, 200000u);
  }
  const Encoded encoded = encode(pcm, format);
  ASSERT_EQ(encoded.status, kOk);
  MemorySource in(encoded.records);
  VectorSink out;
  out.fail_after(30000);
  EXPECT_EQ(decode_stream(in, out, format, nullptr), kDiskFull);
}

TEST(EncodeStream, RefusesSettingsOutOfRange) {
  const std::vector<uint8_t> pcm = make_pcm(Signal::kSine, 1, 1, 100);
  EXPECT_EQ(encode(pcm, format_of(1, 0, 100)).status, kUnwritableFormat);
  EXPECT_EQ(encode(pcm, format_of(1, 1, 100), {255, 10, false}).status, kUnwritableFormat);
  EXPECT_EQ(encode(pcm, format_of(1, 1, 100), {4097, 10, false}).status, kUnwritableFormat);
  EXPECT_EQ(encode(pcm, format_of(1, 1, 100), {2048, 31, false}).status, kUnwritableFormat);
}

// Only versions whose readers take the records as written: not the short
// layout, not 4, nothing newer than 7, and for 8-bit frames not the adaptive
// Huffman code (whose reader would take magnitude-class codes for it).
TEST(EncodeStream, RefusesFormatVersionsItCannotWrite) {
  const std::vector<uint8_t> pcm8 = make_pcm(Signal::kSine, 1, 1, 100);
  const std::vector<uint8_t> pcm16 = make_pcm(Signal::kSine, 2, 1, 200);
  for (uint16_t version : {0, 1, 2, 4, 6, 8}) {
    EXPECT_EQ(encode(pcm8, format_of(1, 1, 100, version)).status, kUnwritableFormat) << version;
  }
  for (uint16_t version : {0, 1, 2, 4, 8}) {
    EXPECT_EQ(encode(pcm16, format_of(2, 1, 200, version)).status, kUnwritableFormat) << version;
  }
  for (uint16_t version : {3, 5, 6, 7}) {
    EXPECT_EQ(encode(pcm16, format_of(2, 1, 200, version)).status, kOk) << version;
  }
}

// ---------------------------------------------------------------------------
// Checksums of 8-bit records under format version 5: the format leaves them
// untested, so a mismatch is told to the observer (once per stream) and
// the records are restored all the same.

// Flips bit `mask` of byte `at` of a record; with `reseal`, also the same
// bit of the checksum, which then checks again.
void flip(std::vector<uint8_t>& records, const RecordInfo& r, size_t at, uint8_t mask,
          bool reseal) {
  records[r.offset + at] ^= mask;
  if (reseal) records[r.offset + 4 + at % 2] ^= mask;
}

TEST(DecodeStream, EightBitChecksumMismatchIsToldNotRefused) {
  // Music codes its frames; silence packs them.
  for (Signal signal : {Signal::kMusic, Signal::kSilence}) {
    const std::vector<uint8_t> pcm = make_pcm(signal, 1, 2, 2 * (2 * 2048 + 700), 6);
    const StreamFormat format = format_of(1, 2, pcm.size());
    const Encoded encoded = encode(pcm, format);
    ASSERT_EQ(encoded.status, kOk);
    const std::vector<RecordInfo> records = walk_records(encoded.records);
    ASSERT_EQ(records.size(), 6u);
    const std::string name = test::signal_name(signal);

    RecordingObserver clean;
    ASSERT_EQ(decode(encoded.records, format, &clean).status, kOk) << name;
    EXPECT_EQ(clean.checksum_mismatches, 0) << name;

    // The checksum field itself: every sample is intact.
    std::vector<uint8_t> damaged = encoded.records;
    flip(damaged, records[1], 4, 0x01, false);
    RecordingObserver told;
    Decoded decoded = decode(damaged, format, &told);
    EXPECT_EQ(decoded.status, kOk) << name;
    EXPECT_TRUE(decoded.pcm == pcm) << name;
    EXPECT_EQ(told.checksum_mismatches, 1) << name;

    // A coefficient of two records: the records restore with the damaged
    // coefficients, exactly as when their checksums are made to check again.
    damaged = encoded.records;
    std::vector<uint8_t> resealed = encoded.records;
    for (const RecordInfo& r : {records[2], records[5]}) {
      ASSERT_GE(r.order, 1);
      flip(damaged, r, 9, 0x20, false);
      flip(resealed, r, 9, 0x20, true);
    }
    RecordingObserver once;
    decoded = decode(damaged, format, &once);
    EXPECT_EQ(decoded.status, kOk) << name;
    EXPECT_EQ(once.checksum_mismatches, 1) << name;
    RecordingObserver none;
    const Decoded checked = decode(resealed, format, &none);
    EXPECT_EQ(checked.status, kOk) << name;
    EXPECT_EQ(none.checksum_mismatches, 0) << name;
    EXPECT_TRUE(decoded.pcm == checked.pcm) << name;
    EXPECT_EQ(decoded.pcm.size(), pcm.size()) << name;
    EXPECT_EQ(decode(damaged, format).status, kOk) << name << ", without an observer";
  }
}

// A record that fails, with the data cut short a few periods after it (the
// reader meets the cut before the failing record's period is written, on
// every thread count): the record's failure is reported, and what is written
// is the stream's beginning, ending before the failing record's period (the
// periods before it may still be gathered for a larger write).
TEST(DecodeStream, AFailingRecordIsReportedBeforeACutAfterIt) {
  struct Case {
    unsigned tracks;
    size_t failing;  // record index
  };
  for (const Case c : {Case{1, 7}, Case{2, 11}, Case{3, 13}}) {
    constexpr size_t kFrame = 512;
    const std::vector<uint8_t> pcm =
        make_pcm(Signal::kMusic, 2, c.tracks, 2 * c.tracks * 40 * kFrame);
    const StreamFormat format = format_of(2, c.tracks, pcm.size());
    EncoderSettings settings;
    settings.frame_size = kFrame;
    const Encoded encoded = encode(pcm, format, settings);
    ASSERT_EQ(encoded.status, kOk);
    const std::vector<RecordInfo> records = walk_records(encoded.records);
    ASSERT_EQ(records.size(), 40 * c.tracks);
    std::vector<uint8_t> damaged = encoded.records;
    const RecordInfo& failing = records[c.failing];
    flip(damaged, failing, failing.length - 2, 0x10, false);
    damaged.resize(records[c.failing + 3 * c.tracks].offset + 5);
    const size_t period = c.failing / c.tracks;
    const std::vector<uint8_t> before(pcm.begin(), pcm.begin() + period * kFrame * c.tracks * 2);
    for (unsigned threads : {1u, 2u, 3u, 16u}) {
      SCOPED_TRACE(testing::Message() << c.tracks << " tracks, " << threads << " threads");
      const Decoded decoded = decode(damaged, format, nullptr, threads);
      EXPECT_EQ(decoded.status, kBadChecksum);
      ASSERT_LE(decoded.pcm.size(), before.size());
      EXPECT_TRUE(std::equal(decoded.pcm.begin(), decoded.pcm.end(), before.begin()));
    }
  }
}

// Records whose checksums do not check, far apart in a long 8-bit stream
// (in different batches on every thread count): the observer is told once.
TEST(DecodeStream, EightBitChecksumMismatchIsToldOncePerLongStream) {
  for (unsigned tracks : {1u, 2u}) {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, 1, tracks, tracks * 600000);
    const StreamFormat format = format_of(1, tracks, pcm.size());
    const Encoded encoded = encode(pcm, format);
    ASSERT_EQ(encoded.status, kOk);
    const std::vector<RecordInfo> records = walk_records(encoded.records);
    ASSERT_GT(records.size(), 200u);
    std::vector<uint8_t> damaged = encoded.records;
    for (size_t r : {size_t(3), records.size() / 2, records.size() - 2}) {
      flip(damaged, records[r], 4, 0x01, false);  // the checksum field: samples intact
    }
    for (unsigned threads : {1u, 2u, 3u}) {
      SCOPED_TRACE(testing::Message() << tracks << " tracks, " << threads << " threads");
      RecordingObserver told;
      const Decoded decoded = decode(damaged, format, &told, threads);
      EXPECT_EQ(decoded.status, kOk);
      EXPECT_TRUE(decoded.pcm == pcm);
      EXPECT_EQ(told.checksum_mismatches, 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Memory: what the pipelines hold follows the records and sample data there
// are, not the counts a header claims, and an allocation that fails ends the
// stream with kOutOfMemory.

struct Metered {
  ErrorCode status;
  size_t peak;           // bytes held at most
  uint64_t allocations;  // attempted
};

// Runs `run` with the meter on; everything it allocates must be freed when it
// returns (it returns the status alone).
template <class Run>
Metered metered(Run run, uint64_t fail_at = 0) {
  {
    const std::lock_guard lock(meter_lock);
    meter = {};
    meter.fail_at = fail_at;
    meter.on = true;
  }
  const ErrorCode status = run();
  const std::lock_guard lock(meter_lock);
  meter.on = false;
  return {status, meter.peak, meter.count};
}

ErrorCode decode_in_memory(const std::vector<uint8_t>& records, const StreamFormat& format,
                           unsigned threads = 1) {
  MemorySource in(records);
  VectorSink out;
  return decode_stream(in, out, format, nullptr, threads);
}

ErrorCode encode_in_memory(const std::vector<uint8_t>& pcm, const StreamFormat& format,
                           const EncoderSettings& settings = {}) {
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  return encode_stream(in, out, format, settings, nullptr, records_bytes);
}

// Three records and a header that claims 65535 tracks: the decoder holds
// exactly what it holds when the claim is 4 tracks, and less than the track
// areas of 16 tracks.
TEST(DecodeStream, HugeTrackClaimHoldsNoMoreThanTheRecordsNeed) {
  for (unsigned width : {1u, 2u}) {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, width, 3, 3 * width * 2048);
    const Encoded encoded = encode(pcm, format_of(width, 3, pcm.size()));
    ASSERT_EQ(encoded.status, kOk);
    ASSERT_EQ(walk_records(encoded.records).size(), 3u);
    auto claim = [&](uint16_t tracks) {
      StreamFormat format = format_of(width, tracks, 0);
      format.byte_count = 0xFFFFFFFFu;
      return metered([&] { return decode_in_memory(encoded.records, format); });
    };
    const Metered huge = claim(65535);
    const Metered fitting = claim(4);
    EXPECT_EQ(huge.status, kReadPastEnd);
    EXPECT_EQ(fitting.status, kReadPastEnd);
    EXPECT_GE(huge.peak, record_capacity(width)) << "width " << width;
    EXPECT_EQ(huge.peak, fitting.peak) << "width " << width;
    EXPECT_LT(huge.peak, 16 * (30 + kMaxRecordSamples) * width) << "width " << width;
  }
}

// Two samples of sample data under a track count of 65535: the encoder holds
// exactly what it holds for two tracks.
TEST(EncodeStream, HugeTrackCountHoldsNoMoreThanTheSamplesNeed) {
  for (unsigned width : {1u, 2u}) {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, width, 2, 2 * width);
    const Metered huge =
        metered([&] { return encode_in_memory(pcm, format_of(width, 65535, pcm.size())); });
    const Metered two =
        metered([&] { return encode_in_memory(pcm, format_of(width, 2, pcm.size())); });
    EXPECT_EQ(huge.status, kOk);
    EXPECT_EQ(two.status, kOk);
    EXPECT_GT(two.peak, 0u) << "width " << width;
    EXPECT_EQ(huge.peak, two.peak) << "width " << width;
  }
}

// Many tracks of a few sample frames each: what each track adds to the peak
// follows its samples and records (a frame of `frames` samples, its history
// and its record), not the largest frame a track could have, in every mode
// of the encoder and in the decoder. Measured as the growth of the peak from
// `tracks` to twice as many tracks, enough for best compression to keep no
// more than each segment's cost per track.
TEST(Streams, EachTrackAddsWhatItsSamplesNeed) {
  struct Case {
    const char* label;
    unsigned width;
    size_t frames;  // sample frames of the stream
    EncoderSettings settings;
    size_t allowed;  // bytes a track may add
  };
  EncoderSettings searches;
  searches.order = 0;
  searches.extra_compression = true;
  EncoderSettings best;
  best.best = true;
  best.frame_size = kMaxFrameSize;
  std::vector<Case> cases;
  for (unsigned width : {1u, 2u}) {
    // A track's samples, history and record several times over; a track
    // holding a frame area of the largest frame size needs more.
    for (size_t frames : {size_t(4), size_t(100)}) {
      const size_t allowed = 4 * (kHistory + frames) * width + 512;
      cases.push_back({"default", width, frames, EncoderSettings{}, allowed});
      if (frames < 10) cases.push_back({"-O0 -X", width, frames, searches, allowed});
      cases.push_back({"-B", width, frames, best, allowed});
    }
  }
  const unsigned tracks = 1100;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", width " + std::to_string(c.width) + ", " +
                 std::to_string(c.frames) + " sample frames");
    size_t encode_peak[2] = {}, decode_peak[2] = {};
    for (unsigned twice : {0u, 1u}) {
      const unsigned t = tracks << twice;
      const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, c.width, t, c.frames * c.width * t);
      const StreamFormat format = format_of(c.width, t, pcm.size());
      VectorSink records;
      const Metered encoded = metered([&] {
        MemorySource in(pcm);
        uint32_t records_bytes = 0;
        return encode_stream(in, records, format, c.settings, nullptr, records_bytes);
      });
      ASSERT_EQ(encoded.status, kOk);
      encode_peak[twice] = encoded.peak;
      const Metered decoded = metered([&] { return decode_in_memory(records.bytes, format); });
      ASSERT_EQ(decoded.status, kOk);
      decode_peak[twice] = decoded.peak;
    }
    EXPECT_LE(encode_peak[1] - encode_peak[0], c.allowed * tracks) << "encoding";
    EXPECT_LE(decode_peak[1] - decode_peak[0], c.allowed * tracks) << "decoding";
  }
}

// Every allocation of a stream in turn fails: each run ends with
// kOutOfMemory, nothing escapes as an exception, nothing leaks (the address
// sanitizer checks at exit), and a run that gets past its failure point
// finishes normally.
TEST(Streams, EveryAllocationFailureIsOutOfMemory) {
  for (unsigned width : {1u, 2u}) {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, width, 3, 3 * width * 2500 + 1);
    const StreamFormat format = format_of(width, 3, pcm.size());
    const Encoded encoded = encode(pcm, format);
    ASSERT_EQ(encoded.status, kOk);
    // Frames of 256 samples: several jobs, coded on worker threads.
    EncoderSettings threaded;
    threaded.frame_size = 256;
    threaded.threads = 3;
    const std::vector<uint8_t> long_pcm = make_pcm(Signal::kMusic, width, 3, 3 * width * 60000);
    const StreamFormat long_format = format_of(width, 3, long_pcm.size());
    const Encoded long_encoded = encode(long_pcm, long_format, threaded);
    ASSERT_EQ(long_encoded.status, kOk);
    const std::pair<const char*, std::function<ErrorCode()>> sides[] = {
        {"encode", [&] { return encode_in_memory(pcm, format); }},
        {"encode on threads", [&] { return encode_in_memory(long_pcm, long_format, threaded); }},
        {"decode", [&] { return decode_in_memory(encoded.records, format); }},
        {"decode on threads",
         [&] { return decode_in_memory(long_encoded.records, long_format, 3); }},
    };
    for (const auto& [side, run] : sides) {
      uint64_t failed = 0;
      for (uint64_t k = 1;; ++k) {
        const Metered m = metered(run, k);
        if (m.allocations < k) {
          EXPECT_EQ(m.status, kOk) << side << " width " << width;
          break;
        }
        ASSERT_EQ(m.status, kOutOfMemory) << side << " width " << width << " allocation " << k;
        ++failed;
      }
      EXPECT_GE(failed, 3u) << side << " width " << width;
    }
  }
}

}  // namespace
}  // namespace tarnel

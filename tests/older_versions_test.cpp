// Restoring 8-bit streams of the format versions the compressor never writes:
// 1 (short layout, fixed codes), 2 (short layout, adaptive Huffman code),
// 3 (long layout, magnitude-class codes with checksum) and 6 (long layout,
// adaptive Huffman code, run-length packing). The streams come from a writer
// in this file: first-order difference prediction computed here, the
// adaptive code from the test-side encoder, so the decoders are checked
// against a producer of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude8.hpp"
#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/run_length.hpp"
#include "codec/stream.hpp"
#include "support/adaptive_encoder.hpp"
#include "support/recording_observer.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using Bytes = std::vector<uint8_t>;

// Every frame is predicted with order 1 and c[1] = -4096: the prediction is
// the previous sample, so the residual byte is x[n] - x[n-1] + 128.
constexpr int16_t kDifference = -4096;

struct OldStreamWriter {
  uint16_t version;
  unsigned tracks;
  test::AdaptiveEncoder model{};  // one per stream
  std::vector<uint8_t> last;      // last sample of each track, 0x80 at the start
  Bytes records;

  OldStreamWriter(uint16_t v, unsigned t) : version(v), tracks(t), last(t, 0x80) {
    test::reset_encoder(model);
  }

  Bytes residuals_of(const Bytes& frame, unsigned track) {
    Bytes residuals(frame.size());
    for (size_t n = 0; n < frame.size(); ++n) {
      residuals[n] = uint8_t(frame[n] - last[track] + 128);
      last[track] = frame[n];
    }
    return residuals;
  }

  Bytes payload_of(const Bytes& residuals, uint8_t& method) {
    Bytes payload(residuals.size() * 2 + 16);
    if ((version & 3) == 2) {
      method = 0;
      return test::encode_adaptive_frame(model, residuals);
    }
    if ((version & 3) == 3) {
      method = choose_magnitude_variant(residuals.data(), residuals.size()).method;
      payload.resize(
          encode_magnitude_frame(residuals.data(), residuals.size(), method, payload.data()));
      return payload;
    }
    method = 0;
    uint32_t best = measure_code(0, residuals.data(), residuals.size());
    for (unsigned code = 1; code < kFixedCodeCount; ++code) {
      const uint32_t bits = measure_code(code, residuals.data(), residuals.size());
      if (bits < best) best = bits, method = uint8_t(code);
    }
    payload.resize(encode_code(method, residuals.data(), residuals.size(), payload.data()));
    return payload;
  }

  void append_short(const Bytes& payload, uint16_t samples, uint8_t method) {
    uint8_t header[kShortHeaderSize + 2];
    store_le16(header, samples);
    store_le16(header + 2, uint16_t(payload.size()));
    header[4] = 1;  // order
    header[5] = method;
    store_le16(header + 6, uint16_t(kDifference));
    records.insert(records.end(), header, header + sizeof header);
    records.insert(records.end(), payload.begin(), payload.end());
  }

  void append_long(const Bytes& payload, uint16_t samples, uint8_t method) {
    Bytes record(kLongHeaderSize + 2 + payload.size() + 8);
    Bytes scratch(record.size() + 8);
    std::memcpy(record.data() + kLongHeaderSize + 2, payload.data(), payload.size());
    const int16_t c[2] = {4096, kDifference};
    finish_record(record.data(), c, 1, samples, method, payload.size());
    pack_record(record.data(), scratch.data());
    records.insert(records.end(), record.begin(), record.begin() + record_length(record.data()));
  }

  // One frame period of `samples` sample frames starting at sample frame `at`.
  void write_period(const Bytes& pcm, size_t at, size_t samples) {
    for (unsigned track = 0; track < tracks; ++track) {
      Bytes frame(samples);
      for (size_t n = 0; n < samples; ++n) frame[n] = pcm[(at + n) * tracks + track];
      uint8_t method = 0;
      const Bytes payload = payload_of(residuals_of(frame, track), method);
      if (is_long_layout(version)) {
        append_long(payload, uint16_t(samples), method);
      } else {
        append_short(payload, uint16_t(samples), method);
      }
    }
  }
};

Bytes write_old_stream(const Bytes& pcm, uint16_t version, unsigned tracks, size_t frame) {
  OldStreamWriter writer(version, tracks);
  const size_t sample_frames = pcm.size() / tracks;
  for (size_t at = 0; at < sample_frames; at += frame) {
    writer.write_period(pcm, at, std::min(frame, sample_frames - at));
  }
  return writer.records;
}

ErrorCode restore(const Bytes& records, uint16_t version, unsigned tracks, size_t bytes,
                  Bytes& out) {
  MemorySource in(records);
  VectorSink sink;
  const ErrorCode e =
      decode_stream(in, sink, {uint32_t(bytes), uint16_t(tracks), 1, version}, nullptr);
  out = sink.bytes;
  return e;
}

struct OldCase {
  const char* label;
  uint16_t version;
  unsigned tracks;
  size_t frame;
  test::Signal signal;
  size_t sample_frames;
};

void PrintTo(const OldCase& c, std::ostream* os) {
  *os << c.label;
}

class OldVersions : public ::testing::TestWithParam<OldCase> {};

TEST_P(OldVersions, RestoreEveryByte) {
  const OldCase& c = GetParam();
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    const Bytes pcm = test::make_pcm(c.signal, 1, c.tracks, c.sample_frames * c.tracks, seed);
    const Bytes records = write_old_stream(pcm, c.version, c.tracks, c.frame);
    Bytes restored;
    ASSERT_EQ(restore(records, c.version, c.tracks, pcm.size(), restored), kOk) << "seed " << seed;
    EXPECT_TRUE(restored == pcm) << "seed " << seed;
  }
}

using test::Signal;
INSTANTIATE_TEST_SUITE_P(
    Streams, OldVersions,
    ::testing::Values(
        // The adaptive model lives for the whole stream: many frames, both
        // tracks in one model, several rescalings (root weight 1500).
        OldCase{"version2_1track_frame700_music", 2, 1, 700, Signal::kMusic, 9000},
        OldCase{"version2_2tracks_frame256_noise", 2, 2, 256, Signal::kNoise, 5000},
        OldCase{"version6_1track_frame2048_noise", 6, 1, 2048, Signal::kNoise, 6000},
        OldCase{"version6_3tracks_frame333_square", 6, 3, 333, Signal::kSquare, 4000},
        OldCase{"version6_1track_frame4096_silence", 6, 1, 4096, Signal::kSilence, 8192},
        OldCase{"version1_1track_frame512_music", 1, 1, 512, Signal::kMusic, 3000},
        OldCase{"version1_2tracks_frame1000_noise", 1, 2, 1000, Signal::kNoise, 2500},
        OldCase{"version3_1track_frame2048_sine", 3, 1, 2048, Signal::kSine, 5000},
        OldCase{"version3_2tracks_frame300_square", 3, 2, 300, Signal::kSquare, 1200},
        OldCase{"version3_1track_frame100_silence", 3, 1, 100, Signal::kSilence, 1000}),
    [](const ::testing::TestParamInfo<OldCase>& info) { return std::string(info.param.label); });

// Each stream starts a fresh adaptive model: two stretches coded apart
// restore one after the other from the same source.
TEST(OldVersions, AdaptiveModelStartsAfreshForEveryStream) {
  const Bytes first = test::make_pcm(Signal::kMusic, 1, 1, 3000, 7);
  const Bytes second = test::make_pcm(Signal::kNoise, 1, 1, 2000, 8);
  Bytes records = write_old_stream(first, 6, 1, 1024);
  const Bytes more = write_old_stream(second, 6, 1, 1024);
  records.insert(records.end(), more.begin(), more.end());

  MemorySource in(records);
  VectorSink sink;
  ASSERT_EQ(decode_stream(in, sink, {uint32_t(first.size()), 1, 1, 6}, nullptr), kOk);
  ASSERT_EQ(decode_stream(in, sink, {uint32_t(second.size()), 1, 1, 6}, nullptr), kOk);
  Bytes both = first;
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_TRUE(sink.bytes == both);
}

// Version 3 verifies the checksum of every magnitude-class record.
TEST(OldVersions, CorruptedMagnitudeClassRecordFailsTheChecksum) {
  const Bytes pcm = test::make_pcm(Signal::kMusic, 1, 1, 3000, 3);
  Bytes records = write_old_stream(pcm, 3, 1, 1000);
  ASSERT_EQ(records[6] & kRunLengthFlag, 0);  // a music frame does not pack
  records[records.size() / 2] ^= 0x10;
  Bytes restored;
  EXPECT_EQ(restore(records, 3, 1, pcm.size(), restored), kBadChecksum);
}

// Versions 5 and 6 carry checksums that the format leaves untested: a
// record whose checksum does not check is restored all the same, and the
// observer is told once for the stream.
TEST(OldVersions, UntestedChecksumMismatchIsToldOnce) {
  const Bytes pcm = test::make_pcm(Signal::kMusic, 1, 2, 2 * 3000, 4);
  for (uint16_t version : {5, 6}) {
    Bytes records = write_old_stream(pcm, version, 2, 1000);
    // The checksum field of the first record and of the fourth.
    size_t fourth = 0;
    for (int k = 0; k < 3; ++k) fourth += load_le16(&records[fourth]);
    records[4] ^= 0x40;
    records[fourth + 5] ^= 0x01;
    MemorySource in(records);
    VectorSink sink;
    test::RecordingObserver told;
    ASSERT_EQ(decode_stream(in, sink, {uint32_t(pcm.size()), 2, 1, version}, &told), kOk)
        << "version " << version;
    EXPECT_TRUE(sink.bytes == pcm) << "version " << version;
    EXPECT_EQ(told.checksum_mismatches, 1) << "version " << version;
  }
}

// The short layout refuses order 0 and methods above 7.
TEST(OldVersions, ShortLayoutHeaderOutOfRange) {
  const Bytes pcm = test::make_pcm(Signal::kMusic, 1, 1, 600, 5);
  for (size_t field : {4, 5}) {
    Bytes records = write_old_stream(pcm, 1, 1, 600);
    records[field] = field == 4 ? 0 : 8;
    Bytes restored;
    EXPECT_EQ(restore(records, 1, 1, pcm.size(), restored), kCorruptFrame) << field;
  }
}

}  // namespace
}  // namespace tarnel

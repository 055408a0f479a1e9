// Raw files under best compression: a file of several tracks is also tried
// as one track of interleaved samples, and whichever coding is kept, the
// restored bytes are the file's.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/endian.hpp"
#include "codec/memory_io.hpp"
#include "containers/raw.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using test::make_pcm;
using test::Signal;

inline constexpr size_t kTracksAt = 38;

struct Packed {
  ErrorCode code;
  std::vector<uint8_t> bytes;
};

Packed compress(const std::vector<uint8_t>& raw, const RawLayout& layout, bool best) {
  MemorySource in(raw);
  VectorSink out;
  FileObserver observer;
  EncoderSettings settings;
  if (best) {
    settings.frame_size = kMaxFrameSize;
    settings.order = 0;
    settings.best = true;
  }
  FileJob job{in, out, observer, settings};
  const ErrorCode code = compress_raw_file(job, layout, "pcm");
  return {code, std::move(out.bytes)};
}

std::vector<uint8_t> restore(const std::vector<uint8_t>& packed) {
  MemorySource in(packed);
  VectorSink out;
  FileObserver observer;
  FileJob job{in, out, observer};
  EXPECT_EQ(restore_raw_file(job), kOk);
  return std::move(out.bytes);
}

// Two tracks that are one sound: as one track of interleaved samples, each
// second sample is its neighbour, which the one-track coding predicts
// almost for free.
std::vector<uint8_t> twin_tracks(unsigned width, size_t frames) {
  const std::vector<uint8_t> mono = make_pcm(Signal::kMusic, width, 1, frames * width, 4);
  std::vector<uint8_t> stereo;
  for (size_t k = 0; k < frames; ++k) {
    for (int copy = 0; copy < 2; ++copy) {
      stereo.insert(stereo.end(), mono.begin() + ptrdiff_t(k * width),
                    mono.begin() + ptrdiff_t((k + 1) * width));
    }
  }
  return stereo;
}

TEST(BestRaw, TwinTracksAreCodedAsOneTrackAndRestoreExactly) {
  for (unsigned width : {1u, 2u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    std::vector<uint8_t> raw = twin_tracks(width, 30000);
    raw.push_back(0x5A);  // an incomplete last sample frame
    const RawLayout layout{2, width == 2};
    const Packed best = compress(raw, layout, true);
    ASSERT_EQ(best.code, kOk);
    EXPECT_EQ(best.bytes[kTracksAt], 1);
    const Packed plain = compress(raw, layout, false);
    ASSERT_EQ(plain.code, kOk);
    EXPECT_EQ(plain.bytes[kTracksAt], 2);
    EXPECT_LT(best.bytes.size(), plain.bytes.size());
    EXPECT_TRUE(restore(best.bytes) == raw);
  }
}

TEST(BestRaw, EitherCodingRestoresExactly) {
  // Unrelated tracks, lengths around the trial's and with incomplete last
  // sample frames, several track counts: whichever coding the trial keeps,
  // the header says it and the file comes back.
  struct Case {
    Signal signal;
    unsigned width;
    uint16_t tracks;
    size_t bytes;
  };
  const Case cases[] = {
      {Signal::kNoise, 2, 2, 40001},
      {Signal::kSine, 2, 3, 3 * 2 * 5000 + 5},
      {Signal::kSquare, 1, 2, 7},
      {Signal::kMusic, 1, 4, 4 * 3000 + 3},
      {Signal::kMusic, 2, 2, (size_t(1) << 20) + 4 * 3000 + 2},  // beyond the trial
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(test::signal_name(c.signal) + " width " + std::to_string(c.width) + " tracks " +
                 std::to_string(c.tracks) + " bytes " + std::to_string(c.bytes));
    const std::vector<uint8_t> raw = make_pcm(c.signal, c.width, c.tracks, c.bytes, 6);
    const Packed best = compress(raw, RawLayout{c.tracks, c.width == 2}, true);
    ASSERT_EQ(best.code, kOk);
    EXPECT_TRUE(best.bytes[kTracksAt] == 1 || best.bytes[kTracksAt] == c.tracks);
    EXPECT_EQ(load_le32(best.bytes.data() + 34), c.bytes);
    EXPECT_TRUE(restore(best.bytes) == raw);
  }
}

TEST(BestRaw, OneTrackFilesAndEmptyFilesKeepTheirLayout) {
  for (size_t bytes : {0u, 1u, 5001u}) {
    const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 2, 1, bytes, 2);
    const Packed best = compress(raw, RawLayout{1, true}, true);
    ASSERT_EQ(best.code, kOk);
    EXPECT_EQ(best.bytes[kTracksAt], 1);
    EXPECT_TRUE(restore(best.bytes) == raw);
  }
  const Packed empty = compress({}, RawLayout{2, true}, true);
  ASSERT_EQ(empty.code, kOk);
  EXPECT_EQ(empty.bytes[kTracksAt], 2);
  EXPECT_TRUE(restore(empty.bytes).empty());
}

}  // namespace
}  // namespace tarnel

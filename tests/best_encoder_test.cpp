// Best compression through encode_stream: round trips through the plain
// decoding path (decode_stream) over a table of generated signals, widths,
// track counts, lengths and settings; the periods it cuts; that each block
// is coded from its own samples and the 30 before it only; and that a block
// of many tracks, whose analyses are formed again for its chosen frames
// instead of kept, is coded to the same bytes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "codec/best_encoder.hpp"
#include "codec/endian.hpp"
#include "codec/format.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/stream.hpp"
#include "codec/stream_samples.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using test::make_pcm;
using test::Signal;

struct Coded {
  ErrorCode status;
  std::vector<uint8_t> records;
  uint32_t records_bytes;
};

Coded encode(const std::vector<uint8_t>& pcm, const StreamFormat& format,
             const EncoderSettings& settings) {
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  const ErrorCode status = encode_stream(in, out, format, settings, nullptr, records_bytes);
  return {status, std::move(out.bytes), records_bytes};
}

EncoderSettings best_settings(uint16_t frame_size = kMaxFrameSize, uint8_t order = 0) {
  EncoderSettings s;
  s.frame_size = frame_size;
  s.order = order;
  s.best = true;
  return s;
}

struct RecordHead {
  uint16_t samples;
  uint8_t method;
  uint8_t order;
};

std::vector<RecordHead> record_heads(const std::vector<uint8_t>& records) {
  std::vector<RecordHead> heads;
  for (size_t at = 0; at + kLongHeaderSize <= records.size();) {
    const uint8_t* r = records.data() + at;
    heads.push_back(
        {load_le16(r + kSampleCountAt), uint8_t(r[kMethodAt] & kMethodMask), r[kOrderAt]});
    const uint16_t length = load_le16(r);
    if (length < kLongHeaderSize) break;
    at += length;
  }
  return heads;
}

struct BestCase {
  Signal signal;
  unsigned width;
  unsigned tracks;
  size_t byte_count;
  uint16_t frame_size = kMaxFrameSize;
  uint8_t order = 0;  // 0: every order; else the highest
  int version = -1;   // -1: the one written for the width
};

std::string label_of(const BestCase& c) {
  return test::stream_case_label(
      {c.width, c.tracks, c.byte_count, c.frame_size, c.order, false, c.signal, c.version});
}

void PrintTo(const BestCase& c, std::ostream* os) {
  *os << label_of(c);
}

std::vector<BestCase> best_cases() {
  std::vector<BestCase> cases;
  const Signal signals[] = {Signal::kMusic, Signal::kNoise, Signal::kSine, Signal::kSquare,
                            Signal::kSilence};
  size_t rotation = 0;
  const uint16_t frame_sizes[] = {kMaxFrameSize, 256, 1000};
  for (unsigned width : {1u, 2u}) {
    for (unsigned tracks : {1u, 2u, 5u}) {
      const size_t fb = size_t(width) * tracks;
      for (uint16_t fs : frame_sizes) {
        const size_t lengths[] = {
            0,
            1,
            29 * fb,
            30 * fb,
            31 * fb,
            fs * fb,                              // one block
            fs * fb + 1,                          // and a byte
            (3 * size_t(fs) + 17) * fb + fb - 1,  // an incomplete last sample frame
            1001,                                 // odd
        };
        for (size_t length : lengths) {
          cases.push_back({signals[rotation++ % 5], width, tracks, length, fs});
        }
      }
    }
  }
  // A capped order, and the 8-bit frames of the other format versions.
  for (unsigned width : {1u, 2u}) {
    cases.push_back({Signal::kMusic, width, 2, 9000 * width * 2 + 1, kMaxFrameSize, 7});
    cases.push_back({Signal::kNoise, width, 1, 5000 * width, 512, 1});
  }
  for (Signal signal : {Signal::kMusic, Signal::kNoise, Signal::kSilence}) {
    cases.push_back({signal, 1, 2, 3 * 4096 * 2 + 1, kMaxFrameSize, 0, 7});
    cases.push_back({signal, 1, 1, 9000, 2048, 0, 3});
  }
  return cases;
}

class BestRoundTrip : public testing::TestWithParam<BestCase> {};

TEST_P(BestRoundTrip, RestoresEveryByteThroughTheDecoder) {
  const BestCase& c = GetParam();
  const std::vector<uint8_t> pcm = make_pcm(c.signal, c.width, c.tracks, c.byte_count, 7);
  const uint16_t version = c.version >= 0 ? uint16_t(c.version) : written_format_version(c.width);
  const StreamFormat format{uint32_t(c.byte_count), uint16_t(c.tracks), uint8_t(c.width), version};
  const Coded coded = encode(pcm, format, best_settings(c.frame_size, c.order));
  ASSERT_EQ(coded.status, kOk);
  EXPECT_EQ(coded.records_bytes, coded.records.size());

  // Records: at most one sample above the largest frame size, orders within
  // the cap, the codes the format version asks for, and the samples of
  // every track in full.
  const std::vector<RecordHead> heads = record_heads(coded.records);
  size_t samples = 0;
  for (const RecordHead& h : heads) {
    samples += h.samples;
    EXPECT_GE(h.samples, 1u);
    EXPECT_LE(h.samples, c.frame_size + 1u);
    EXPECT_LE(h.order, c.order == 0 ? kMaxOrder : c.order);
    if (c.width == 1 && (version & 3) != 1) {
      EXPECT_GE(h.method, 8) << "magnitude-class codes expected";
      EXPECT_LE(h.method, 21);
    }
  }
  EXPECT_EQ(samples, (c.byte_count + c.width - 1) / c.width);
  // A period's records carry one sample count, all tracks alike (the last
  // period's first tracks may have the one sample of an incomplete sample
  // frame more).
  const size_t whole_frames = c.byte_count / (size_t(c.width) * c.tracks);
  if (whole_frames > 0) {
    ASSERT_EQ(heads.size() % c.tracks, 0u);
    for (size_t p = 0; p + c.tracks <= heads.size(); p += c.tracks) {
      const bool last = p + c.tracks == heads.size();
      for (unsigned t = 1; t < c.tracks; ++t) {
        if (last) {
          EXPECT_LE(heads[p + t].samples, heads[p].samples);
          EXPECT_GE(heads[p + t].samples + 1, heads[p].samples);
        } else {
          EXPECT_EQ(heads[p + t].samples, heads[p].samples) << "period " << p / c.tracks;
        }
      }
    }
  }

  MemorySource in(coded.records);
  VectorSink out;
  ASSERT_EQ(decode_stream(in, out, format, nullptr), kOk);
  EXPECT_EQ(in.remaining(), 0u);
  ASSERT_EQ(out.bytes.size(), pcm.size());
  EXPECT_TRUE(out.bytes == pcm) << "restored bytes differ";
}

INSTANTIATE_TEST_SUITE_P(Table, BestRoundTrip, testing::ValuesIn(best_cases()),
                         [](const auto& info) { return label_of(info.param); });

std::vector<int16_t> to_samples(const std::vector<uint8_t>& pcm) {
  std::vector<int16_t> s(pcm.size() / 2);
  for (size_t k = 0; k < s.size(); ++k) s[k] = int16_t(load_le16(pcm.data() + 2 * k));
  return s;
}

std::vector<uint8_t> to_pcm(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> pcm(samples.size() * 2);
  for (size_t k = 0; k < samples.size(); ++k) store_le16(pcm.data() + 2 * k, uint16_t(samples[k]));
  return pcm;
}

TEST(BestEncoder, CutsABlockWhereTheSoundChanges) {
  // One block: silence, then loud noise. As one period the silence would be
  // coded at the noise's cost; the encoder cuts it off.
  std::vector<int16_t> samples = to_samples(make_pcm(Signal::kNoise, 2, 1, 2 * 4096, 3));
  std::fill(samples.begin(), samples.begin() + 2048, int16_t(0));
  const std::vector<uint8_t> pcm = to_pcm(samples);
  const StreamFormat format{uint32_t(pcm.size()), 1, 2, kFormatVersion16};
  const Coded coded = encode(pcm, format, best_settings());
  ASSERT_EQ(coded.status, kOk);
  const std::vector<RecordHead> heads = record_heads(coded.records);
  ASSERT_GE(heads.size(), 2u);
  size_t silent = 0;
  for (const RecordHead& h : heads) {
    if (silent >= 2048) break;
    silent += h.samples;
  }
  EXPECT_EQ(silent, 2048u) << "a period boundary where the noise starts";
  // And the stream restores.
  MemorySource in(coded.records);
  VectorSink out;
  ASSERT_EQ(decode_stream(in, out, format, nullptr), kOk);
  EXPECT_TRUE(out.bytes == pcm);
}

TEST(BestEncoder, CodesEachBlockFromItsOwnSamplesAndTheThirtyBefore) {
  // Two streams that differ only early in the first block: the records of
  // the later blocks are the same bytes.
  const size_t frames = 3 * 4096 + 500;
  const std::vector<uint8_t> a = make_pcm(Signal::kMusic, 2, 2, frames * 4, 5);
  std::vector<uint8_t> b = a;
  for (size_t k = 0; k < 2000 * 4; ++k) b[k] ^= uint8_t(k * 37);
  const StreamFormat format{uint32_t(a.size()), 2, 2, kFormatVersion16};
  const Coded ca = encode(a, format, best_settings());
  const Coded cb = encode(b, format, best_settings());
  ASSERT_EQ(ca.status, kOk);
  ASSERT_EQ(cb.status, kOk);
  // The bytes after the first block's records.
  auto after_first_block = [](const std::vector<uint8_t>& records) {
    size_t at = 0, samples = 0;
    while (samples < 2 * 4096) {
      samples += load_le16(records.data() + at + kSampleCountAt);
      at += load_le16(records.data() + at);
    }
    return std::vector<uint8_t>(records.begin() + ptrdiff_t(at), records.end());
  };
  EXPECT_NE(ca.records, cb.records);
  EXPECT_TRUE(after_first_block(ca.records) == after_first_block(cb.records));
}

TEST(BestEncoder, CodesShorterThanTheDefaultAndTheSearches) {
  for (unsigned width : {1u, 2u}) {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, width, 2, 20000 * width * 2, 2);
    const StreamFormat format{uint32_t(pcm.size()), 2, uint8_t(width),
                              written_format_version(width)};
    const Coded best = encode(pcm, format, best_settings());
    EncoderSettings searches;
    searches.order = 0;
    searches.extra_compression = true;
    const Coded other = encode(pcm, format, searches);
    ASSERT_EQ(best.status, kOk);
    ASSERT_EQ(other.status, kOk);
    EXPECT_LT(best.records.size(), other.records.size()) << "width " << width;
  }
}

// One block given to the best encoder directly.
struct BlockCase {
  Signal signal;
  unsigned width;
  unsigned tracks;
  size_t n;               // sample frames per track
  unsigned extra_tracks;  // tracks with one sample more in the last period
  unsigned max_order;
  // Loud and quiet stretches that change at odd multiples of a 32nd of the
  // block (every other track at odd multiples of a 16th): the cheapest
  // periods then straddle the halvings of the block.
  bool patchwork = false;
};

std::string block_label(const BlockCase& c) {
  std::string label = std::to_string(8 * c.width);
  label.append("bit_").append(std::to_string(c.tracks)).append("tracks_");
  label.append(std::to_string(c.n)).append("frames_").append(std::to_string(c.extra_tracks));
  label.append("extra_order").append(std::to_string(c.max_order)).append("_");
  label.append(test::signal_name(c.signal));
  if (c.patchwork) label.append("_patchwork");
  return label;
}

// The records of one block, coded with `work` (prepared for the largest
// block). Each track has its 30 samples of history before the block.
template <class Sample>
std::vector<uint8_t> code_block(const BlockCase& c, BestEncoderWork& work) {
  std::vector<std::vector<Sample>> tracks;
  std::vector<const Sample*> starts;
  for (unsigned t = 0; t < c.tracks; ++t) {
    std::vector<int32_t> values = test::make_track(c.signal, c.width, t, kHistory + c.n + 1, 3);
    for (size_t k = kHistory; c.patchwork && k < values.size(); ++k) {
      const size_t leaf = (k - kHistory) * 32 / c.n;
      const size_t piece = t % 2 == 0 ? (leaf + 1) / 2 : (leaf + 2) / 4;
      if (piece % 2 == 0) values[k] /= 64;
    }
    std::vector<Sample>& track = tracks.emplace_back();
    for (int32_t v : values) track.push_back(Sample(sizeof(Sample) == 1 ? v + 128 : v));
  }
  for (const std::vector<Sample>& track : tracks) starts.push_back(track.data() + kHistory);
  BestCoding coding;
  coding.max_order = c.max_order;
  coding.magnitude_codes = c.width == 1;
  VectorSink out;
  uint32_t written = 0;
  EXPECT_EQ(
      encode_best_block(starts.data(), c.tracks, c.n, c.extra_tracks, coding, work, out, written),
      kOk);
  EXPECT_EQ(written, out.bytes.size());
  return out.bytes;
}

std::vector<uint8_t> code_block(const BlockCase& c, BestEncoderWork& work) {
  return c.width == 1 ? code_block<uint8_t>(c, work) : code_block<int16_t>(c, work);
}

// Blocks of every depth of cutting (n of 0 codes only the lone samples of
// an incomplete sample frame), in an order that makes the scratch grow and
// then serve smaller blocks.
std::vector<BlockCase> block_cases(unsigned width) {
  std::vector<BlockCase> cases;
  const Signal signals[] = {Signal::kMusic, Signal::kSquare, Signal::kNoise, Signal::kSine,
                            Signal::kSilence};
  size_t rotation = 0;
  for (unsigned tracks : {1u, 3u, 9u, 2u}) {
    for (size_t n : {size_t(0), size_t(100), size_t(257), size_t(1000), size_t(4096), size_t(31)}) {
      const unsigned extra = n == 0 ? tracks : unsigned(rotation % 2) * (tracks + 1) / 2;
      const unsigned order = rotation % 3 == 2 ? 7 : kMaxOrder;
      cases.push_back({signals[rotation++ % 5], width, tracks, n, extra, order});
    }
    for (Signal signal : {Signal::kNoise, Signal::kMusic}) {
      cases.push_back({signal, width, tracks, 4096, 0, kMaxOrder, true});
      cases.push_back({signal, width, tracks, 1111, 1, 12, true});
    }
  }
  return cases;
}

// The sums and fits of a block's segments are kept for its final coding, or,
// for many tracks, formed again for each chosen frame: the records are the
// same bytes either way, also with scratch grown by larger blocks before.
TEST(BestEncoder, FormedAnalysesCodeTheSameBytesAsKeptOnes) {
  for (unsigned width : {1u, 2u}) {
    BestEncoderWork kept_reused, formed_reused;
    prepare_best_encoder(kept_reused, width, kMaxFrameSize);
    prepare_best_encoder(formed_reused, width, kMaxFrameSize);
    kept_reused.kept_analyses_bytes = SIZE_MAX;
    formed_reused.kept_analyses_bytes = 0;
    for (const BlockCase& c : block_cases(width)) {
      SCOPED_TRACE(block_label(c));
      BestEncoderWork kept;
      prepare_best_encoder(kept, width, kMaxFrameSize);
      kept.kept_analyses_bytes = SIZE_MAX;
      const std::vector<uint8_t> expected = code_block(c, kept);
      ASSERT_FALSE(expected.empty());
      EXPECT_TRUE(code_block(c, kept_reused) == expected) << "kept, reused scratch";
      EXPECT_TRUE(code_block(c, formed_reused) == expected) << "formed, reused scratch";
      BestEncoderWork formed;
      prepare_best_encoder(formed, width, kMaxFrameSize);
      formed.kept_analyses_bytes = 0;
      EXPECT_TRUE(code_block(c, formed) == expected) << "formed";
    }
  }
}

}  // namespace
}  // namespace tarnel

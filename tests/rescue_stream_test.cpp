// Restoring through damage (decode_stream with DecodeSettings::rescue) in
// memory: a table of damage kinds over generated streams of both widths,
// one and two tracks, default and best compression. Each case damages one
// record in the middle of the stream and checks what a user relies on:
// the stretch keeps its length, every sample before the damaged record is
// the original one, the damaged samples are silence and reported, the
// tracks stay in their places, and once the synthesis has converged again
// the samples equal the original ones.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/stream.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using test::make_pcm;
using test::Signal;

struct Stretch {
  unsigned track;
  uint64_t first;
  uint64_t frames;
  bool operator==(const Stretch&) const = default;
};

class StretchObserver final : public StreamObserver {
 public:
  void damaged(unsigned track, uint64_t first, uint64_t frames) override {
    stretches.push_back({track, first, frames});
  }
  std::vector<Stretch> stretches;
};

// A record of the encoded stream: where it is and which samples it holds.
struct RecordPlace {
  size_t offset;
  size_t size;
  unsigned track;
  uint64_t first;  // sample frame
  uint16_t count;
};

std::vector<RecordPlace> walk_records(const std::vector<uint8_t>& records, unsigned tracks) {
  std::vector<RecordPlace> places;
  std::vector<uint64_t> position(tracks, 0);
  size_t at = 0;
  unsigned track = 0;
  while (at + kLongHeaderSize <= records.size()) {
    const uint16_t size = load_le16(records.data() + at + kTotalLengthAt);
    const uint16_t count = load_le16(records.data() + at + kSampleCountAt);
    places.push_back({at, size, track, position[track], count});
    position[track] += count;
    at += size;
    track = (track + 1) % tracks;
  }
  return places;
}

enum class Damage {
  kBodyByte,    // one byte of the payload changed
  kLengthByte,  // the low byte of the total length changed
  kCountByte,   // the low byte of the sample count changed
  kOrderByte,   // the order set to 31
  kCut1,        // bytes cut out of the middle of the record
  kCut37,
  kCut100,
  kInsert1,  // bytes inserted into the middle of the record
  kInsert60,
  kCutAtStart,  // the record's first 5 bytes cut out
  kEndCut,      // the stream ends in the middle of the record
};

std::string damage_name(Damage damage) {
  switch (damage) {
    case Damage::kBodyByte:
      return "body_byte";
    case Damage::kLengthByte:
      return "length_byte";
    case Damage::kCountByte:
      return "count_byte";
    case Damage::kOrderByte:
      return "order_byte";
    case Damage::kCut1:
      return "cut_1";
    case Damage::kCut37:
      return "cut_37";
    case Damage::kCut100:
      return "cut_100";
    case Damage::kInsert1:
      return "insert_1";
    case Damage::kInsert60:
      return "insert_60";
    case Damage::kCutAtStart:
      return "cut_at_start";
    case Damage::kEndCut:
      return "end_cut";
  }
  return "?";
}

// Damage whose bytes stay where they are: exactly the record is silent.
bool in_place(Damage damage) {
  return damage == Damage::kBodyByte || damage == Damage::kCountByte;
}

void apply(Damage damage, const RecordPlace& r, std::vector<uint8_t>& bytes) {
  const size_t middle = r.offset + r.size / 2;
  const auto cut = [&](size_t at, size_t n) {
    bytes.erase(bytes.begin() + long(at), bytes.begin() + long(at + n));
  };
  const auto insert = [&](size_t n) {
    std::mt19937 random{uint32_t(n)};
    std::vector<uint8_t> junk(n);
    for (uint8_t& b : junk) b = uint8_t(random());
    bytes.insert(bytes.begin() + long(middle), junk.begin(), junk.end());
  };
  switch (damage) {
    case Damage::kBodyByte:
      bytes[r.offset + r.size - 3] ^= 0x5A;
      break;
    case Damage::kLengthByte:
      bytes[r.offset + kTotalLengthAt] ^= 0x41;
      break;
    case Damage::kCountByte:
      bytes[r.offset + kSampleCountAt] ^= 0x08;
      break;
    case Damage::kOrderByte:
      bytes[r.offset + kOrderAt] = 31;
      break;
    case Damage::kCut1:
      cut(middle, 1);
      break;
    case Damage::kCut37:
      cut(middle, 37);
      break;
    case Damage::kCut100:
      cut(middle, 100);
      break;
    case Damage::kInsert1:
      insert(1);
      break;
    case Damage::kInsert60:
      insert(60);
      break;
    case Damage::kCutAtStart:
      cut(r.offset, 5);
      break;
    case Damage::kEndCut:
      bytes.resize(middle);
      break;
  }
}

struct RescueCase {
  unsigned width;
  unsigned tracks;
  bool best;
  Damage damage;
};

std::string case_name(const testing::TestParamInfo<RescueCase>& info) {
  const RescueCase& c = info.param;
  return std::to_string(c.width * 8) + "bit_" + std::to_string(c.tracks) + "tracks_" +
         (c.best ? "best_" : "default_") + damage_name(c.damage);
}

constexpr size_t kFrames = 40000;  // sample frames per stream

struct Coded {
  std::vector<uint8_t> pcm;
  std::vector<uint8_t> records;
  StreamFormat format;
};

Coded code(unsigned width, unsigned tracks, bool best) {
  Coded coded;
  coded.pcm = make_pcm(Signal::kMusic, width, tracks, kFrames * width * tracks, 7);
  coded.format = {uint32_t(coded.pcm.size()), uint16_t(tracks), uint8_t(width),
                  written_format_version(width)};
  EncoderSettings settings;
  settings.best = best;
  if (best) {
    settings.frame_size = kMaxFrameSize;
    settings.order = 0;
  }
  MemorySource in(coded.pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  EXPECT_EQ(encode_stream(in, out, coded.format, settings, nullptr, records_bytes), kOk);
  coded.records = std::move(out.bytes);
  return coded;
}

struct Rescued {
  ErrorCode status;
  std::vector<uint8_t> pcm;
  std::vector<Stretch> stretches;
};

Rescued rescue(const std::vector<uint8_t>& records, const StreamFormat& format,
               unsigned threads = 1) {
  MemorySource in(records);
  VectorSink out;
  StretchObserver observer;
  const ErrorCode status = decode_stream(in, out, format, &observer, DecodeSettings{threads, true});
  return {status, std::move(out.bytes), std::move(observer.stretches)};
}

int32_t sample_at(const std::vector<uint8_t>& pcm, unsigned width, unsigned tracks, unsigned track,
                  uint64_t frame) {
  const size_t at = (frame * tracks + track) * width;
  return width == 1 ? int32_t(pcm[at]) - 0x80 : int16_t(load_le16(pcm.data() + at));
}

class RescueStream : public testing::TestWithParam<RescueCase> {};

TEST_P(RescueStream, DamagedRecordBecomesSilenceAndTheRestComesBack) {
  const RescueCase& c = GetParam();
  const Coded coded = code(c.width, c.tracks, c.best);
  const std::vector<RecordPlace> places = walk_records(coded.records, c.tracks);
  ASSERT_GT(places.size(), 8u);
  // A record in the middle: of the last track when there are several, so
  // that the track after the damage is the first one.
  size_t index = places.size() / 2;
  while (places[index].track != c.tracks - 1) ++index;
  const RecordPlace& hit = places[index];
  std::vector<uint8_t> damaged = coded.records;
  apply(c.damage, hit, damaged);

  const Rescued got = rescue(damaged, coded.format);
  ASSERT_EQ(got.status, kOk);
  ASSERT_EQ(got.pcm.size(), coded.pcm.size()) << "the stretch keeps its length";
  ASSERT_FALSE(got.stretches.empty());

  // Every sample before the damaged record is the original one.
  for (unsigned t = 0; t < c.tracks; ++t) {
    const uint64_t before = t == hit.track ? hit.first : places[index - hit.track + t].first;
    for (uint64_t k = 0; k < before; ++k) {
      ASSERT_EQ(sample_at(got.pcm, c.width, c.tracks, t, k),
                sample_at(coded.pcm, c.width, c.tracks, t, k))
          << "track " << t << " frame " << k;
    }
  }
  // Every silent stretch begins at the damaged record or after it.
  for (const Stretch& s : got.stretches) EXPECT_GE(s.first, hit.first);
  // Reported stretches are silent.
  for (const Stretch& s : got.stretches) {
    for (uint64_t k = s.first; k < s.first + s.frames; ++k) {
      ASSERT_EQ(sample_at(got.pcm, c.width, c.tracks, s.track, k), 0) << "frame " << k;
    }
  }
  if (in_place(c.damage)) {
    EXPECT_EQ(got.stretches, (std::vector<Stretch>{{hit.track, hit.first, hit.count}}));
  }
  if (c.damage == Damage::kEndCut) {
    // Silence from the damaged record on, in every track.
    for (unsigned t = 0; t < c.tracks; ++t) {
      const uint64_t from = t == hit.track ? hit.first
                                           : places[index - hit.track + t].first +
                                                 places[index - hit.track + t].count;
      for (uint64_t k = from; k < kFrames; ++k) {
        ASSERT_EQ(sample_at(got.pcm, c.width, c.tracks, t, k), 0) << "track " << t;
      }
    }
    return;
  }
  // Tracks in their places and the synthesis converged: the last quarter of
  // the stretch is the original. The orders and predictors of best
  // compression fit these sums of sines so closely that the synthesis,
  // started from silence, does not converge within the stretch: there the
  // tracks that lost no record must be the original from the damage on.
  for (unsigned t = 0; t < c.tracks; ++t) {
    if (c.best) {
      if (t == hit.track) continue;
      const uint64_t from = places[index - hit.track + t].first;
      for (uint64_t k = from; k < kFrames; ++k) {
        ASSERT_EQ(sample_at(got.pcm, c.width, c.tracks, t, k),
                  sample_at(coded.pcm, c.width, c.tracks, t, k))
            << "track " << t << " frame " << k;
      }
      continue;
    }
    for (uint64_t k = kFrames * 3 / 4; k < kFrames; ++k) {
      ASSERT_EQ(sample_at(got.pcm, c.width, c.tracks, t, k),
                sample_at(coded.pcm, c.width, c.tracks, t, k))
          << "track " << t << " frame " << k;
    }
  }
}

std::vector<RescueCase> all_cases() {
  std::vector<RescueCase> cases;
  const Damage damages[] = {Damage::kBodyByte,   Damage::kLengthByte, Damage::kCountByte,
                            Damage::kOrderByte,  Damage::kCut1,       Damage::kCut37,
                            Damage::kCut100,     Damage::kInsert1,    Damage::kInsert60,
                            Damage::kCutAtStart, Damage::kEndCut};
  for (unsigned width : {1u, 2u}) {
    for (unsigned tracks : {1u, 2u}) {
      for (bool best : {false, true}) {
        for (Damage damage : damages) cases.push_back({width, tracks, best, damage});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Damages, RescueStream, testing::ValuesIn(all_cases()), case_name);

// Without damage, restoring through damage gives the very bytes of a
// plain restore and reports nothing, on one thread and on several.
TEST(RescueStreamExact, UndamagedStreamsRestoreAsWithoutRescue) {
  for (unsigned width : {1u, 2u}) {
    for (unsigned tracks : {1u, 2u, 3u}) {
      for (bool best : {false, true}) {
        const Coded coded = code(width, tracks, best);
        for (unsigned threads : {1u, 2u, 4u}) {
          const Rescued got = rescue(coded.records, coded.format, threads);
          EXPECT_EQ(got.status, kOk);
          EXPECT_EQ(got.pcm, coded.pcm) << width << " " << tracks << " " << best << " " << threads;
          EXPECT_TRUE(got.stretches.empty());
        }
      }
    }
  }
}

// A stretch that is not a whole number of sample frames, restored through
// damage of its last records, still gets exactly its byte count.
TEST(RescueStreamExact, UnevenStretchKeepsItsByteCount) {
  std::vector<uint8_t> pcm = make_pcm(Signal::kMusic, 2, 3, 3 * 2 * 5000 + 3, 3);
  const StreamFormat format{uint32_t(pcm.size()), 3, 2, kFormatVersion16};
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  ASSERT_EQ(encode_stream(in, out, format, {}, nullptr, records_bytes), kOk);
  const Rescued whole = rescue(out.bytes, format);
  EXPECT_EQ(whole.pcm, pcm);
  for (size_t cut = 1; cut < 200; cut += 37) {
    std::vector<uint8_t> damaged(out.bytes.begin(), out.bytes.end() - long(cut));
    const Rescued got = rescue(damaged, format);
    EXPECT_EQ(got.status, kOk);
    EXPECT_EQ(got.pcm.size(), pcm.size());
    EXPECT_FALSE(got.stretches.empty());
  }
}

// Arbitrary damage: many changed bytes, runs cut out and garbage put in,
// never a failure, a hang or a stretch of another length.
TEST(RescueStreamExact, ArbitraryDamageKeepsTheLength) {
  for (unsigned width : {1u, 2u}) {
    const Coded coded = code(width, 2, false);
    std::mt19937 random(width);
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> damaged = coded.records;
      const int changes = 1 + int(random() % 40);
      for (int k = 0; k < changes && !damaged.empty(); ++k) {
        const size_t at = random() % damaged.size();
        switch (random() % 3) {
          case 0:
            damaged[at] = uint8_t(random());
            break;
          case 1:
            damaged.erase(damaged.begin() + long(at),
                          damaged.begin() + long(std::min(damaged.size(), at + random() % 300)));
            break;
          default:
            damaged.insert(damaged.begin() + long(at), random() % 300, uint8_t(random()));
            break;
        }
      }
      const Rescued got = rescue(damaged, coded.format);
      EXPECT_EQ(got.status, kOk);
      EXPECT_EQ(got.pcm.size(), coded.pcm.size());
      uint64_t silent = 0;
      for (const Stretch& s : got.stretches) silent += s.frames;
      EXPECT_LE(silent, uint64_t(kFrames) * 2);
    }
  }
}

// Data that holds no record at all is silence throughout, one stretch per track.
TEST(RescueStreamExact, NoRecordAtAllIsSilence) {
  const std::vector<uint8_t> junk(5000, 0xEE);
  const StreamFormat format{4000, 2, 2, kFormatVersion16};
  const Rescued got = rescue(junk, format);
  EXPECT_EQ(got.status, kOk);
  EXPECT_EQ(got.pcm, std::vector<uint8_t>(4000, 0));
  EXPECT_EQ(got.stretches, (std::vector<Stretch>{{0, 0, 1000}, {1, 0, 1000}}));
}

}  // namespace
}  // namespace tarnel

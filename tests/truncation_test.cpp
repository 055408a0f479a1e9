// Compressed data cut short, and records whose payload is shorter than the
// codes of their sample count. The compressor writes every record whole and
// every code of it, so neither ever comes from a sound file: restoring must
// end with an error, never with kOk and made-up samples.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "codec/bit_io.hpp"
#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude16.hpp"
#include "codec/codes/magnitude8.hpp"
#include "codec/endian.hpp"
#include "codec/filters.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/stream.hpp"
#include "codec/wide_frame.hpp"
#include "containers/raw.hpp"
#include "support/adaptive_encoder.hpp"
#include "support/kernel_forms.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using Bytes = std::vector<uint8_t>;
using test::Signal;

struct Restored {
  ErrorCode status;
  Bytes bytes;
};

Restored decode(const Bytes& records, const StreamFormat& format) {
  MemorySource in(records);
  VectorSink out;
  const ErrorCode status = decode_stream(in, out, format, nullptr);
  return {status, std::move(out.bytes)};
}

bool is_prefix_of(const Bytes& part, const Bytes& whole) {
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

// ---------------------------------------------------------------------------
// The bit reader's overrun state.

TEST(BitReader, OverrunOnlyWhenBitsBeyondTheRangeAreTaken) {
  const uint8_t bytes[3] = {0xA5, 0x5A, 0xFF};
  constexpr size_t kPayload = sizeof bytes;
  struct Case {
    const char* name;
    std::vector<unsigned> reads;  // bit counts read one after the other
    bool overrun;
  };
  const Case cases[] = {
      {"nothing read", {}, false},
      {"every bit", {8, 8, 8}, false},
      {"every bit at once", {24}, false},
      {"one bit more", {24, 1}, true},
      {"across the end", {20, 5}, true},
      {"a single bit", {1}, false},
      {"bit by bit to the end", std::vector<unsigned>(24, 1), false},
      {"bit by bit past the end", std::vector<unsigned>(25, 1), true},
  };
  for (const Case& c : cases) {
    BitReader reader(bytes, kPayload);
    for (unsigned count : c.reads) reader.read(count);
    EXPECT_EQ(reader.overrun(), c.overrun) << c.name;
  }
  // Looking ahead past the end is not taking the bits.
  BitReader reader(bytes, kPayload);
  reader.refill();
  EXPECT_EQ(reader.peek(40), 0xFF5AA5u);
  reader.skip(24);
  EXPECT_FALSE(reader.overrun());
  reader.skip(1);
  EXPECT_TRUE(reader.overrun());
  // An empty range: the first bit taken is beyond it.
  BitReader empty(bytes, 0);
  empty.refill();
  EXPECT_FALSE(empty.overrun());
  EXPECT_EQ(empty.read(1), 0u);
  EXPECT_TRUE(empty.overrun());
}

// The one-pass 16-bit restore (codes and synthesis side by side) refuses a
// payload exactly when the plain decoder does, and writes the same samples.
using RestoreWideFrameForms = test::KernelForms<WideCodeForm>;

TEST_P(RestoreWideFrameForms, RefusesLikeThePlainDecoder) {
  std::mt19937 rng(31);
  for (unsigned order : {0u, 1u, 7u, 30u}) {
    for (int trial = 0; trial < 40; ++trial) {
      const uint8_t method = uint8_t(rng() % kWideVariantCount);
      const size_t n = 1 + rng() % 600;
      Bytes payload(rng() % (2 * n + 8));
      for (auto& b : payload) b = uint8_t(rng() % 4 ? rng() : 0xFF);
      auto exact = std::make_unique<uint8_t[]>(payload.size());
      std::copy(payload.begin(), payload.end(), exact.get());
      std::vector<int16_t> c(order + 1);
      for (auto& k : c) k = int16_t(int32_t(rng() % 4001) - 2000);
      std::vector<int16_t> plain(order + n, 0);
      const ErrorCode expected = decode_wide_variant_reference(method, exact.get(), payload.size(),
                                                               n, plain.data() + order);
      if (order > 0) synthesize_reference(c.data(), plain.data(), n, order);
      {
        const WideCodeForm form = GetParam();
        std::vector<int16_t> restored(order + n, 0);
        EXPECT_EQ(restore_wide_frame(method, exact.get(), payload.size(), n, c.data(), order,
                                     restored.data() + order, form),
                  expected)
            << "order " << order << " trial " << trial << " form " << form_name(form);
        EXPECT_EQ(restored, plain) << "order " << order << " trial " << trial;
      }
    }
  }
}

TARNEL_EVERY_FORM(RestoreWideFrameForms, WideCodeForm);

// ---------------------------------------------------------------------------
// Streams cut at every byte.

struct CutCase {
  const char* name;
  Signal signal;
  unsigned width;
  unsigned tracks;
  size_t byte_count;
  int version;  // -1: the one the compressor writes for the width
};

// Music codes with the codes of each family, noise is stored (8-bit) or
// takes the widest variants, silence packs its records.
const CutCase kCutCases[] = {
    {"music8_mono", Signal::kMusic, 1, 1, 2600, -1},
    {"noise8_stereo", Signal::kNoise, 1, 2, 2 * 700 + 1, -1},
    {"silence8_mono", Signal::kSilence, 1, 1, 5000, -1},
    {"music8_magnitude_codes", Signal::kMusic, 1, 1, 2300, 7},
    {"music16_stereo", Signal::kMusic, 2, 2, 4 * 900, -1},
    {"noise16_mono", Signal::kNoise, 2, 1, 2 * 700, -1},
    {"square16_mono", Signal::kSquare, 2, 1, 2 * 2500 + 1, -1},
};

void PrintTo(const CutCase& c, std::ostream* os) {
  *os << c.name;
}

StreamFormat format_of(const CutCase& c) {
  const int version = c.version >= 0 ? c.version
                      : c.width == 1 ? kFormatVersion8
                                     : kFormatVersion16;
  return {uint32_t(c.byte_count), uint16_t(c.tracks), uint8_t(c.width), uint16_t(version)};
}

class CutStream : public testing::TestWithParam<CutCase> {};

// Whatever was written before the cut is the start of the sample data; the
// stream itself always ends as a read past the end.
TEST_P(CutStream, EveryCutOfTheRecordsIsReadPastEnd) {
  const CutCase& c = GetParam();
  const Bytes pcm = test::make_pcm(c.signal, c.width, c.tracks, c.byte_count, 4);
  const StreamFormat format = format_of(c);
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  ASSERT_EQ(encode_stream(in, out, format, {256, 10, false}, nullptr, records_bytes), kOk);
  const Bytes& records = out.bytes;
  const Restored whole = decode(records, format);
  ASSERT_EQ(whole.status, kOk);
  ASSERT_TRUE(whole.bytes == pcm);
  for (size_t size = 0; size < records.size(); ++size) {
    const Bytes cut(records.begin(), records.begin() + ptrdiff_t(size));
    const Restored r = decode(cut, format);
    ASSERT_EQ(r.status, kReadPastEnd) << "cut to " << size << " of " << records.size();
    ASSERT_TRUE(is_prefix_of(r.bytes, pcm)) << "cut to " << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CutStream, testing::ValuesIn(kCutCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The cases of the versions the compressor writes, the only ones a raw
// container holds.
std::vector<CutCase> written_cut_cases() {
  std::vector<CutCase> cases;
  for (const CutCase& c : kCutCases) {
    if (c.version < 0) cases.push_back(c);
  }
  return cases;
}

class CutRawFile : public testing::TestWithParam<CutCase> {};

// The same through the raw container: its header, then the records.
TEST_P(CutRawFile, EveryCutFails) {
  const CutCase& c = GetParam();
  const Bytes raw = test::make_pcm(c.signal, c.width, c.tracks, c.byte_count, 5);
  Bytes file;
  {
    MemorySource in(raw);
    VectorSink out;
    FileObserver observer;
    FileJob job{in, out, observer, {256, 10, false}};
    ASSERT_EQ(compress_raw_file(job, {uint16_t(c.tracks), c.width == 2}, "PCM"), kOk);
    file = std::move(out.bytes);
  }
  for (size_t size = 0; size <= file.size(); ++size) {
    MemorySource in(std::span(file.data(), size));
    VectorSink out;
    FileObserver observer;
    FileJob job{in, out, observer};
    const ErrorCode status = restore_raw_file(job);
    if (size == file.size()) {
      ASSERT_EQ(status, kOk);
      ASSERT_TRUE(out.bytes == raw);
    } else {
      ASSERT_NE(status, kOk) << "cut to " << size << " of " << file.size();
      ASSERT_TRUE(is_prefix_of(out.bytes, raw)) << "cut to " << size;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, CutRawFile, testing::ValuesIn(written_cut_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A payload shorter than the codes of the record's sample count: the record
// itself is intact (whole, with a checksum that checks), only the payload
// was written short.

enum class Family { kFixedCode, kStored, kMagnitude, kWide, kAdaptiveLong, kAdaptiveShort };

struct ShortPayloadCase {
  const char* name;
  Family family;
  size_t samples;
};

const ShortPayloadCase kShortPayloadCases[] = {
    {"fixed_code", Family::kFixedCode, 1500},
    {"stored", Family::kStored, 700},
    {"magnitude_class", Family::kMagnitude, 1500},
    {"sixteen_bit", Family::kWide, 1500},
    {"adaptive_long_layout", Family::kAdaptiveLong, 1500},
    {"adaptive_short_layout", Family::kAdaptiveShort, 1500},
    {"fixed_code_most_samples", Family::kFixedCode, kMaxRecordSamples},
    {"sixteen_bit_most_samples", Family::kWide, kMaxRecordSamples},
};

void PrintTo(const ShortPayloadCase& c, std::ostream* os) {
  *os << c.name;
}

uint16_t version_of(Family family) {
  switch (family) {
    case Family::kFixedCode:
    case Family::kStored:
      return 5;
    case Family::kMagnitude:
    case Family::kWide:
      return 7;
    case Family::kAdaptiveLong:
      return 6;
    case Family::kAdaptiveShort:
      return 2;
  }
  return 0;
}

unsigned width_of(Family family) {
  return family == Family::kWide ? 2 : 1;
}

// Residuals of order 0 are the samples themselves: the frame's sample data,
// little-endian for 16 bits.
struct Frame {
  Bytes sample_data;
  Bytes payload;  // the whole payload of the family's code
  uint8_t method;
};

Frame code_frame(Family family, size_t n) {
  std::mt19937 rng(unsigned(n) + unsigned(family));
  Frame f{};
  if (family == Family::kWide) {
    std::vector<int16_t> r(n);
    for (auto& x : r) x = int16_t(int32_t(rng() % 2001) - 1000);
    for (int16_t x : r) f.sample_data.insert(f.sample_data.end(), {uint8_t(x), uint8_t(x >> 8)});
    f.method = choose_wide_variant(r.data(), n).method;
    f.payload.resize(2 * n + 8);
    f.payload.resize(encode_wide_variant(r.data(), n, f.method, f.payload.data()));
    return f;
  }
  // Residuals -3 to +3: every code needs less than a byte per sample.
  for (size_t k = 0; k < n; ++k) f.sample_data.push_back(uint8_t(128 + int(rng() % 7) - 3));
  if (family == Family::kStored) {
    for (auto& b : f.sample_data) b = uint8_t(rng());  // no code beats a byte per sample
    f.method = kStoredMethod;
    f.payload = f.sample_data;
  } else if (family == Family::kFixedCode) {
    f.method = 5;
    f.payload.resize(2 * n + 8);
    f.payload.resize(encode_code(f.method, f.sample_data.data(), n, f.payload.data()));
  } else if (family == Family::kMagnitude) {
    f.method = choose_magnitude_variant(f.sample_data.data(), n).method;
    f.payload.resize(2 * n + 8);
    f.payload.resize(encode_magnitude_frame(f.sample_data.data(), n, f.method, f.payload.data()));
  } else {
    test::AdaptiveEncoder encoder;
    test::reset_encoder(encoder);
    f.method = 0;
    f.payload = test::encode_adaptive_frame(encoder, f.sample_data);
  }
  return f;
}

// One record of order 0 (order 1 with a zero coefficient in the short
// layout, which has no order 0) with the first `keep` bytes of the payload.
Bytes make_record(Family family, const Frame& frame, size_t keep) {
  const uint16_t n = uint16_t(frame.sample_data.size() / width_of(family));
  if (family == Family::kAdaptiveShort) {
    Bytes record(kShortHeaderSize + 2 + keep, 0);
    store_le16(&record[0], n);
    store_le16(&record[2], uint16_t(keep));
    record[4] = 1;  // order; the coefficient stays 0
    record[5] = frame.method;
    std::copy_n(frame.payload.begin(), keep, record.begin() + kShortHeaderSize + 2);
    return record;
  }
  Bytes record(kLongHeaderSize + keep + 1, 0);
  std::copy_n(frame.payload.begin(), keep, record.begin() + kLongHeaderSize);
  record.resize(finish_record(record.data(), nullptr, 0, n, frame.method, keep));
  return record;
}

class ShortPayload : public testing::TestWithParam<ShortPayloadCase> {};

TEST_P(ShortPayload, IsCorruptFrameData) {
  const ShortPayloadCase& c = GetParam();
  const unsigned width = width_of(c.family);
  const Frame frame = code_frame(c.family, c.samples);
  ASSERT_EQ(frame.sample_data.size(), c.samples * width);
  const StreamFormat format{uint32_t(frame.sample_data.size()), 1, uint8_t(width),
                            version_of(c.family)};
  // The whole payload restores the frame.
  const Restored whole = decode(make_record(c.family, frame, frame.payload.size()), format);
  ASSERT_EQ(whole.status, kOk);
  ASSERT_TRUE(whole.bytes == frame.sample_data);
  // Without its last 2 bytes (the padding of an odd length adds back at most
  // one zero byte), with half of it, and none at all: a header of 8 bytes
  // that claims up to 6144 samples.
  const size_t size = frame.payload.size();
  for (size_t keep : {size - 2, size / 2, size_t(1), size_t(0)}) {
    const Restored r = decode(make_record(c.family, frame, keep), format);
    EXPECT_EQ(r.status, kCorruptFrame) << "payload of " << keep << " of " << size << " bytes";
    EXPECT_TRUE(r.bytes.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Families, ShortPayload, testing::ValuesIn(kShortPayloadCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tarnel

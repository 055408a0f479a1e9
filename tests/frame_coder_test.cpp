// The per-frame encoders (candidate choice, order-search trial, code family)
// and the per-frame decoders (method checks, stored frames, short layout).

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codec/analysis.hpp"
#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude16.hpp"
#include "codec/endian.hpp"
#include "codec/filters.hpp"
#include "codec/frame_decoder.hpp"
#include "codec/frame_encoder.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/run_length.hpp"
#include "codec/stream.hpp"

namespace tarnel {
namespace {

inline constexpr size_t kHistory = 30;

CodeChoice measure(const std::vector<uint8_t>& r) {
  return measure_and_choose(r.data(), r.size());
}
CodeChoice measure(const std::vector<int16_t>& r) {
  return choose_wide_variant(r.data(), r.size());
}

AnalysisStatus autocorrelation(const std::vector<uint8_t>& frame, unsigned m, CoefficientSet& c) {
  return autocorrelation_analysis(frame.data(), frame.size(), m, c);
}
AnalysisStatus autocorrelation(const std::vector<int16_t>& frame, unsigned m, CoefficientSet& c) {
  std::vector<int16_t> scratch(frame.size());
  return autocorrelation_analysis(frame.data(), scratch.data(), frame.size(), m, c);
}

// The payload size a candidate analysis gives, or 65535 when it fails.
template <class Sample>
uint32_t candidate_size(const std::vector<Sample>& track, unsigned m, bool covariance,
                        CoefficientSet& c) {
  const size_t n = track.size() - kHistory;
  const Sample* samples = track.data() + kHistory - m;
  const AnalysisStatus status =
      covariance
          ? covariance_analysis(samples, n, m, c)
          : autocorrelation(std::vector<Sample>(track.begin() + kHistory, track.end()), m, c);
  if (status != kAnalysisOk) return 65535;
  std::vector<Sample> residuals(n);
  predict(c.data(), samples, n, m, residuals.data());
  return measure(residuals).payload_bytes;
}

template <class Sample>
std::vector<Sample> random_track(std::mt19937& random, size_t n, int spread) {
  const int zero = sizeof(Sample) == 1 ? 128 : 0;
  const int low = sizeof(Sample) == 1 ? 0 : -32768;
  const int high = sizeof(Sample) == 1 ? 255 : 32767;
  std::uniform_int_distribution<int> step(-spread, spread);
  std::vector<Sample> track(kHistory + n, Sample(zero));
  int v = zero;
  for (size_t k = random() % 2 ? 0 : kHistory - 4; k < track.size(); ++k) {
    v = std::clamp(v + step(random), low, high);
    track[k] = Sample(v);
  }
  return track;
}

// With extra compression the covariance candidate wins only when its payload
// is strictly shorter; on a tie, or when it fails, the autocorrelation
// candidate is written; when both fail the frame has zero coefficients. The
// decision names the analysis that won.
template <class Sample>
void check_candidate_choice() {
  std::mt19937 random(42);
  const FrameCoding coding{true, false};
  int covariance_wins = 0, ties = 0, both_fail = 0;
  for (int trial = 0; trial < 600; ++trial) {
    const size_t n = 1 + random() % 40;
    const unsigned m = 1 + random() % 4;
    const int spread = trial % 3 == 0 ? 0 : int(1 + random() % (sizeof(Sample) == 1 ? 12 : 3000));
    const std::vector<Sample> track = random_track<Sample>(random, n, spread);
    CoefficientSet ca{}, cb{};
    const uint32_t size_a = candidate_size(track, m, true, ca);
    const uint32_t size_b = candidate_size(track, m, false, cb);
    CoefficientSet expected{};
    FrameAnalysis analysis = FrameAnalysis::kNone;
    if (size_a < size_b) {
      expected = ca;
      analysis = FrameAnalysis::kCovariance;
      ++covariance_wins;
    } else if (size_b != 65535) {
      expected = cb;
      analysis = FrameAnalysis::kAutocorrelation;
      ties += size_a == size_b;
    } else {
      ++both_fail;
    }
    FrameEncoderWork work;
    prepare_frame_encoder(work, sizeof(Sample), 64);
    const FrameDecision<Sample> decision =
        decide_frame(track.data() + kHistory - m, n, m, coding, work);
    EXPECT_EQ(decision.analysis, analysis) << "trial " << trial;
    EXPECT_EQ(decision.coefficients, expected) << "trial " << trial;
    EXPECT_EQ(decision.order, m);
    std::vector<uint8_t> record(encoder_record_capacity(sizeof(Sample), 64));
    encode_frame(track.data() + kHistory - m, n, m, coding, work, record.data());
    ASSERT_EQ(record[7], m);
    for (unsigned k = 1; k <= m; ++k) {
      ASSERT_EQ(int16_t(load_le16(&record[8 + 2 * (k - 1)])), expected[k])
          << "trial " << trial << " sizes " << size_a << " " << size_b;
    }
  }
  EXPECT_GT(covariance_wins, 0);
  EXPECT_GT(ties, 0);
  EXPECT_GT(both_fail, 0);
}

TEST(FrameEncoder, ExtraCompressionCandidates8) {
  check_candidate_choice<uint8_t>();
}
TEST(FrameEncoder, ExtraCompressionCandidates16) {
  check_candidate_choice<int16_t>();
}

// A tie worked out by hand: history silence, 8-bit samples +10, +10, order 1.
// Covariance predicts the previous sample (c = -4096: residuals +10, 0),
// autocorrelation half of it (c = -2048: +10, +5); code 7 needs 10 and 11
// bits, two payload bytes each, so the autocorrelation set is written.
TEST(FrameEncoder, TieGoesToTheAutocorrelation) {
  const std::vector<uint8_t> track = {128, 138, 138};
  FrameEncoderWork work;
  prepare_frame_encoder(work, 1, 2);
  std::vector<uint8_t> record(encoder_record_capacity(1, 2));
  encode_frame(track.data(), 2, 1, {true, false}, work, record.data());
  EXPECT_EQ(int16_t(load_le16(&record[8])), -2048);
}

// The trial of the order search gives the unpacked length that the final
// coding produces (8-bit frames under the magnitude-class codes excepted,
// which are measured with the fixed codes).
template <class Sample>
void check_trial_lengths() {
  std::mt19937 random(7);
  for (int trial = 0; trial < 200; ++trial) {
    const size_t n = 1 + random() % 300;
    const unsigned m = random() % 31;
    const std::vector<Sample> track = random_track<Sample>(random, n, 1 + int(random() % 900));
    const FrameCoding coding{trial % 2 == 0, false};
    FrameEncoderWork work;
    prepare_frame_encoder(work, sizeof(Sample), 300);
    std::vector<uint8_t> record(encoder_record_capacity(sizeof(Sample), 300));
    const Sample* samples = track.data() + kHistory - m;
    const uint16_t built = encode_frame(samples, n, m, coding, work, record.data());
    EXPECT_EQ(built, record_length(record.data()));
    EXPECT_EQ(measure_frame(samples, n, m, coding, work), built) << "trial " << trial;
    EXPECT_TRUE(verify_checksum(record.data()));
  }
}

TEST(FrameEncoder, TrialLengthIsTheRecordLength8) {
  check_trial_lengths<uint8_t>();
}
TEST(FrameEncoder, TrialLengthIsTheRecordLength16) {
  check_trial_lengths<int16_t>();
}

TEST(FrameEncoder, MagnitudeCodesOnlyInTheFinalCoding) {
  std::mt19937 random(3);
  const std::vector<uint8_t> track = random_track<uint8_t>(random, 500, 6);
  FrameEncoderWork work;
  prepare_frame_encoder(work, 1, 500);
  std::vector<uint8_t> fixed(encoder_record_capacity(1, 500));
  std::vector<uint8_t> magnitude(encoder_record_capacity(1, 500));
  encode_frame(track.data() + kHistory - 8, 500, 8, {}, work, fixed.data());
  const uint16_t length =
      encode_frame(track.data() + kHistory - 8, 500, 8, {false, true}, work, magnitude.data());
  EXPECT_LE(fixed[6] & kMethodMask, 8);
  EXPECT_GE(magnitude[6], 8);
  EXPECT_LE(magnitude[6], 21);
  EXPECT_EQ(measure_frame(track.data() + kHistory - 8, 500, 8, {false, true}, work),
            record_length(fixed.data()));
  // Same predictor either way.
  EXPECT_TRUE(std::equal(fixed.begin() + 7, fixed.begin() + 8 + 16, magnitude.begin() + 7));
  EXPECT_TRUE(verify_checksum(magnitude.data()));
  EXPECT_EQ(length, record_length(magnitude.data()));
}

// ---------------------------------------------------------------------------
// The order search against the reference search.

// A track of the given kind: a random walk (silence when the spread is 0),
// a walk with a sine, or a quiet walk with a full-scale burst.
template <class Sample>
std::vector<Sample> search_track(std::mt19937& random, size_t n, int kind) {
  const int spread = kind == 0 ? 0 : int(1 + random() % (sizeof(Sample) == 1 ? 20 : 5000));
  std::vector<Sample> track = random_track<Sample>(random, n, spread);
  const int zero = sizeof(Sample) == 1 ? 128 : 0;
  const int high = sizeof(Sample) == 1 ? 127 : 32767;
  for (size_t t = 0; t < track.size(); ++t) {
    const int v = int(track[t]) - zero;
    if (kind == 2) {
      const int sine = int(high * 0.6 * std::sin(0.07 * double(t)));
      track[t] = Sample(std::clamp(v / 8 + sine, -high - 1, high) + zero);
    } else if (kind == 3 && t >= kHistory + n / 2 && t < kHistory + n / 2 + 20) {
      track[t] = Sample((t % 2 ? high : -high - 1) + zero);
    }
  }
  return track;
}

// The search analyses each frame once for all orders and measures vectorised
// predictions; the reference codes every trial through measure_frame. Same
// order for frames of both widths, with and without extra compression, from
// one sample to the largest frame plus one, at frame sizes that move the
// one-bit-per-sample stop (a frame of silence of the frame size stops there);
// and the search's decision writes the record encode_frame builds at that
// order, its residuals kept through the trials of the orders after it.
template <class Sample>
void check_search_against_reference() {
  std::mt19937 random(19);
  const size_t lengths[] = {1, 2, 29, 30, 31, 256, 2048, 4097};
  FrameEncoderWork work, plain;
  prepare_frame_encoder(work, sizeof(Sample), kMaxFrameSize + 1);
  prepare_frame_encoder(plain, sizeof(Sample), kMaxFrameSize + 1);
  std::vector<uint8_t> fast(encoder_record_capacity(sizeof(Sample), kMaxFrameSize + 1));
  std::vector<uint8_t> reference(fast.size());
  for (int trial = 0; trial < 160; ++trial) {
    const size_t n = trial % 2 ? lengths[random() % 8] : 1 + random() % 600;
    const unsigned frame_size = trial % 3 == 0 ? 256 : trial % 3 == 1 ? 2048 : 4096;
    const FrameCoding coding{trial % 4 < 2, false};
    const std::vector<Sample> track = search_track<Sample>(random, n, trial % 4);
    const Sample* frame = track.data() + kHistory;
    const FrameDecision<Sample> decision = search_frame(frame, n, coding, work, frame_size);
    const unsigned expected = search_frame_order_reference(frame, n, coding, plain, frame_size);
    ASSERT_EQ(decision.order, expected) << "trial " << trial << " n " << n;
    EXPECT_EQ(decision.analysis == FrameAnalysis::kNone,
              std::all_of(decision.coefficients.begin(), decision.coefficients.end(),
                          [](int16_t c) { return c == 0; }))
        << "trial " << trial;
    const uint16_t length = build_frame_record(decision, n, false, fast.data());
    ASSERT_EQ(encode_frame(frame - expected, n, expected, coding, plain, reference.data()), length);
    ASSERT_TRUE(std::equal(fast.begin(), fast.begin() + length, reference.begin()))
        << "trial " << trial;
  }
}

TEST(OrderSearchExactness, SameOrderAsTheReference8) {
  check_search_against_reference<uint8_t>();
}
TEST(OrderSearchExactness, SameOrderAsTheReference16) {
  check_search_against_reference<int16_t>();
}

// A search leaves nothing behind that a later frame's coding depends on: a
// sample changed after the search (in the frame, or in the history the order
// reads), another order or another coding codes as with fresh scratch.
template <class Sample>
void check_search_outcome_reuse() {
  std::mt19937 random(29);
  FrameEncoderWork work, plain;
  prepare_frame_encoder(work, sizeof(Sample), 600);
  prepare_frame_encoder(plain, sizeof(Sample), 600);
  std::vector<uint8_t> got(encoder_record_capacity(sizeof(Sample), 600));
  std::vector<uint8_t> expected(got.size());
  for (int trial = 0; trial < 120; ++trial) {
    const size_t n = 1 + random() % 600;
    std::vector<Sample> track = search_track<Sample>(random, n, 1 + trial % 3);
    Sample* frame = track.data() + kHistory;
    const FrameCoding coding{trial % 2 == 0, false};
    unsigned order = search_frame_order(frame, n, coding, work, 2048);
    FrameCoding other = coding;
    switch (trial % 4) {
      case 0:
        frame[random() % n] ^= 1;
        break;
      case 1:
        if (order > 0) frame[-1 - int(random() % order)] ^= 1;
        break;
      case 2:
        order = (order + 1) % 31;
        break;
      case 3:
        other.extra_compression = !coding.extra_compression;
        break;
    }
    const uint16_t length = encode_frame(frame - order, n, order, other, work, got.data());
    ASSERT_EQ(encode_frame(frame - order, n, order, other, plain, expected.data()), length);
    ASSERT_TRUE(std::equal(got.begin(), got.begin() + length, expected.begin()))
        << "trial " << trial;
  }
}

TEST(OrderSearchExactness, SearchOutcomeOnlyForTheFrameSearched8) {
  check_search_outcome_reuse<uint8_t>();
}
TEST(OrderSearchExactness, SearchOutcomeOnlyForTheFrameSearched16) {
  check_search_outcome_reuse<int16_t>();
}

// Whole streams: the records encode_stream writes for -O0, -X and -O0 -X
// are the ones the reference search and encode_frame give frame by frame (one
// track, history from silence, frames of the frame size and the rest).
template <class Sample>
void check_stream_against_reference(const EncoderSettings& settings) {
  std::mt19937 random(23);
  const size_t count = 3 * settings.frame_size + 123;
  const int zero = sizeof(Sample) == 1 ? 128 : 0;
  std::vector<Sample> track(kHistory, Sample(zero));
  const std::vector<Sample> signal = search_track<Sample>(random, count, 2);
  track.insert(track.end(), signal.begin() + kHistory, signal.end());
  std::vector<uint8_t> pcm;
  for (size_t t = kHistory; t < track.size(); ++t) {
    const auto v = uint16_t(track[t]);
    pcm.push_back(uint8_t(v));
    if (sizeof(Sample) == 2) pcm.push_back(uint8_t(v >> 8));
  }
  const StreamFormat format{uint32_t(pcm.size()), 1, uint8_t(sizeof(Sample)),
                            sizeof(Sample) == 1 ? kFormatVersion8 : kFormatVersion16};
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  ASSERT_EQ(encode_stream(in, out, format, settings, nullptr, records_bytes), kOk);

  const FrameCoding coding{settings.extra_compression, false};
  FrameEncoderWork work;
  prepare_frame_encoder(work, sizeof(Sample), settings.frame_size);
  std::vector<uint8_t> record(encoder_record_capacity(sizeof(Sample), settings.frame_size));
  std::vector<uint8_t> scratch(record.size() + 4);
  std::vector<uint8_t> expected;
  for (size_t start = 0; start < count; start += settings.frame_size) {
    const size_t n = std::min<size_t>(settings.frame_size, count - start);
    const Sample* frame = track.data() + kHistory + start;
    const unsigned order = settings.order != 0 ? settings.order
                                               : search_frame_order_reference(
                                                     frame, n, coding, work, settings.frame_size);
    encode_frame(frame - order, n, order, coding, work, record.data());
    pack_record(record.data(), scratch.data());
    expected.insert(expected.end(), record.begin(), record.begin() + record_length(record.data()));
  }
  EXPECT_EQ(out.bytes, expected);
}

TEST(OrderSearchExactness, StreamsAsTheReferencePath) {
  for (const EncoderSettings& settings :
       {EncoderSettings{256, 0, false}, EncoderSettings{256, 10, true},
        EncoderSettings{256, 0, true}, EncoderSettings{512, 0, true}}) {
    SCOPED_TRACE("order " + std::to_string(settings.order) + " extra " +
                 std::to_string(settings.extra_compression) + " frame size " +
                 std::to_string(settings.frame_size));
    check_stream_against_reference<uint8_t>(settings);
    check_stream_against_reference<int16_t>(settings);
  }
}

// ---------------------------------------------------------------------------
// Decoders.

// A finished long-layout record with a payload of the given bytes.
std::vector<uint8_t> forged_record(unsigned width, uint8_t method, uint16_t samples,
                                   const std::vector<uint8_t>& payload, unsigned order = 0,
                                   int16_t coefficient = 0) {
  std::vector<uint8_t> record(record_capacity(width));
  CoefficientSet c{};
  for (unsigned k = 1; k <= order; ++k) c[k] = coefficient;
  std::copy(payload.begin(), payload.end(), record.begin() + 8 + 2 * order);
  finish_record(record.data(), c.data(), order, samples, method, payload.size());
  return record;
}

TEST(FrameDecoder, ChoiceByWidthAndVersion) {
  EXPECT_EQ(choose_frame_decoder(2, 1), FrameDecoderKind::kWide);
  EXPECT_EQ(choose_frame_decoder(2, 5), FrameDecoderKind::kWide);
  EXPECT_EQ(choose_frame_decoder(1, 3), FrameDecoderKind::kMagnitude);
  EXPECT_EQ(choose_frame_decoder(1, 7), FrameDecoderKind::kMagnitude);
  for (uint16_t version : {1, 2, 5, 6}) {
    EXPECT_EQ(choose_frame_decoder(1, version), FrameDecoderKind::kGeneral);
  }
}

TEST(FrameDecoder, GeneralDecoderMethods) {
  FrameDecoderWork work;
  prepare_frame_decoder(work, 5, 1);
  std::vector<uint8_t> area(kHistory + 8, 0x80);
  // Stored: the bytes as they are; a payload shorter than the sample count
  // (4 bytes, 5 samples) is damaged.
  std::vector<uint8_t> record = forged_record(1, 8, 5, {1, 2, 3, 4});
  EXPECT_EQ(decode_general_frame(record.data(), record_length(record.data()), work,
                                 area.data() + kHistory),
            kCorruptFrame);
  record = forged_record(1, 8, 4, {1, 2, 3, 4});
  ASSERT_EQ(decode_general_frame(record.data(), record_length(record.data()), work,
                                 area.data() + kHistory),
            kOk);
  EXPECT_EQ(std::vector<uint8_t>(area.begin() + kHistory, area.begin() + kHistory + 4),
            (std::vector<uint8_t>{1, 2, 3, 4}));
  // Order 1 predicting the previous sample: residual bytes +2, +1 after 128.
  record = forged_record(1, 8, 2, {130, 129}, 1, -4096);
  ASSERT_EQ(decode_general_frame(record.data(), record_length(record.data()), work,
                                 area.data() + kHistory),
            kOk);
  EXPECT_EQ(area[kHistory], 130);
  EXPECT_EQ(area[kHistory + 1], 131);
  for (uint8_t method : {9, 21, 29}) {
    record = forged_record(1, method, 2, {0, 0});
    EXPECT_EQ(decode_general_frame(record.data(), record_length(record.data()), work,
                                   area.data() + kHistory),
              kBadChecksum)
        << int(method);
  }
}

TEST(FrameDecoder, MagnitudeDecoderRefusesOtherMethods) {
  FrameDecoderWork work;
  prepare_frame_decoder(work, 7, 1);
  std::vector<uint8_t> area(kHistory + 8, 0x80);
  for (uint8_t method : {0, 7, 22, 29}) {
    std::vector<uint8_t> record = forged_record(1, method, 2, {0, 0});
    EXPECT_EQ(decode_magnitude_frame(record.data(), record_length(record.data()), work,
                                     area.data() + kHistory),
              kBadChecksum)
        << int(method);
  }
  // Variant 15: two zero residuals are the bits 0 0.
  std::vector<uint8_t> record = forged_record(1, 15, 2, {0, 0});
  EXPECT_EQ(decode_magnitude_frame(record.data(), record_length(record.data()), work,
                                   area.data() + kHistory),
            kOk);
  EXPECT_EQ(area[kHistory], 128);
  record[9] ^= 1;  // the checksum no longer holds
  EXPECT_EQ(decode_magnitude_frame(record.data(), record_length(record.data()), work,
                                   area.data() + kHistory),
            kBadChecksum);
}

TEST(FrameDecoder, WideDecoderVerifiesTheChecksum) {
  FrameDecoderWork work;
  prepare_frame_decoder(work, 7, 2);
  std::vector<int16_t> area(kHistory + 4, 0);
  const std::vector<int16_t> residuals = {5, -3, 1000, -32768};
  std::vector<uint8_t> payload(16);
  const size_t size = encode_wide_variant(residuals.data(), 4, 14, payload.data());
  payload.resize(size);
  std::vector<uint8_t> record = forged_record(2, 14, 4, payload);
  ASSERT_EQ(
      decode_wide_frame(record.data(), record_length(record.data()), work, area.data() + kHistory),
      kOk);
  EXPECT_EQ(std::vector<int16_t>(area.begin() + kHistory, area.end()), residuals);
  record[8] ^= 0x40;
  EXPECT_EQ(
      decode_wide_frame(record.data(), record_length(record.data()), work, area.data() + kHistory),
      kBadChecksum);
}

// Format version 1: short layout, fixed codes, no packing.
TEST(FrameDecoder, ShortLayoutRecord) {
  const std::vector<uint8_t> residuals = {129, 130, 128, 127};
  std::vector<uint8_t> payload(16);
  payload.resize(encode_code(2, residuals.data(), residuals.size(), payload.data()));
  std::vector<uint8_t> record(record_capacity(1));
  store_le16(&record[0], 4);
  store_le16(&record[2], uint16_t(payload.size()));
  record[4] = 1;  // order
  record[5] = 2;  // method
  store_le16(&record[6], uint16_t(int16_t(-4096)));
  std::copy(payload.begin(), payload.end(), record.begin() + 8);
  FrameDecoderWork work;
  prepare_frame_decoder(work, 1, 1);
  std::vector<uint8_t> area(kHistory + 4, 0x80);
  ASSERT_EQ(decode_general_frame(record.data(), 8 + payload.size(), work, area.data() + kHistory),
            kOk);
  // Each sample is the previous one plus its residual.
  EXPECT_EQ(std::vector<uint8_t>(area.begin() + kHistory, area.end()),
            (std::vector<uint8_t>{129, 131, 131, 130}));
}

}  // namespace
}  // namespace tarnel

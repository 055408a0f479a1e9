#include "codec/best_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude16.hpp"
#include "codec/codes/magnitude8.hpp"
#include "codec/filters.hpp"
#include "codec/frame_record.hpp"
#include "codec/run_length.hpp"
#include "codec/stream_samples.hpp"

namespace tarnel {

namespace {

// Estimates. A residual of variance v costs about 0.5 log2(v) + 2 bits (a
// Laplacian source and a code a little above its entropy), never less than
// the one bit of the shortest code; the prediction's rounding adds a
// variance of 1/12.
inline constexpr double kCodeOverheadBits = 2.0;
inline constexpr double kLeastBitsPerSample = 1.0;
inline constexpr double kRoundingVariance = 1.0 / 12.0;
// A record: its 64 header bits, and what the coding of its residuals spends
// beyond the estimate once per frame.
inline constexpr double kHeaderBits = 100.0;
// A coefficient: its 16 stored bits, and what its quantisation adds to the
// residuals beyond the fit's error.
inline constexpr double kCoefficientBits = 20.0;
// The ridge term, relative to the mean energy of the lagged samples.
inline constexpr double kRelativeRidge = 1e-8;
// The deepest cut of a block: into 32 leaves (of at least kMinBestFrame).
inline constexpr unsigned kMaxDepth = 5;
// Candidates coded for real per frame.
inline constexpr unsigned kMeasuredCandidates = 4;
// The highest order fitted to a stretch: one per 24 samples at most (short
// stretches gain nothing from more).
inline constexpr size_t kSamplesPerOrder = 24;

// log2 within about 0.01 for the estimates: the exponent of the double and
// a quadratic through the mantissa (exact at 1 and 2).
double rough_log2(double x) {
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const int exponent = int((bits >> 52) & 0x7FF) - 1023;
  bits = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1023) << 52);
  double m;
  std::memcpy(&m, &bits, sizeof m);  // 1 <= m < 2
  return exponent + (m - 1) * (1.3466 - 0.3466 * (m - 1));
}

double estimate_bits(double energy, size_t n, unsigned order) {
  const double header = kHeaderBits + kCoefficientBits * order;
  if (n == 0) return header;
  const double per_sample =
      0.5 * rough_log2(energy / double(n) + kRoundingVariance) + kCodeOverheadBits;
  return header + double(n) * std::max(per_sample, kLeastBitsPerSample);
}

unsigned cut_depth(size_t n) {
  unsigned depth = 0;
  while (depth < kMaxDepth && (n >> (depth + 1)) >= kMinBestFrame) ++depth;
  return depth;
}

// A block is cut into 2^depth leaves of (nearly) equal size; a segment of
// level l spans 2^l adjacent leaves, and the periods of a block are a row
// of segments. The segments that halve one of the level above (starting at
// a multiple of 2^l) are fitted; the others, which straddle a halving
// boundary, are priced with the candidates of the two halves they span.
// Segments of level l start at multiples of segment_step(l) leaves: half
// their span, so that each overlaps its neighbours by half.
unsigned segment_step(unsigned level) {
  return std::max(1u, (1u << level) >> 1);
}

struct Stretch {
  size_t start;
  size_t length;
};

// Every segment a block of 2^depth leaves can have, counted over levels.
constexpr size_t max_segments() {
  size_t count = 0;
  const unsigned leaves = 1u << kMaxDepth;
  for (unsigned l = 0; l <= kMaxDepth; ++l) count += leaves - (1u << l) + 1;
  return count;
}

void keep_candidate(StretchFit& fit, const BestCandidate& candidate) {
  // Insertion into the list kept cheapest first; a candidate no cheaper than
  // the last of a full list is dropped.
  unsigned at = fit.count;
  while (at > 0 && fit.candidates[at - 1].bits > candidate.bits) --at;
  if (at >= kKeptCandidates) return;
  const unsigned last = std::min(fit.count, kKeptCandidates - 1);
  for (unsigned k = last; k > at; --k) fit.candidates[k] = fit.candidates[k - 1];
  fit.candidates[at] = candidate;
  fit.count = std::min(fit.count + 1, kKeptCandidates);
}

BestCandidate priced(const LagSums& sums, size_t n, unsigned order, const CoefficientSet& c,
                     FrameAnalysis analysis) {
  const double energy = order == 0 ? sums.phi[0][0] : quantised_error(sums, c.data(), order);
  return {estimate_bits(energy, n, order), order, c, order == 0 ? FrameAnalysis::kNone : analysis};
}

// The two orders of least estimated cost of a ridge fit (the second 0 when
// there is none).
void best_ridge_orders(const RidgeFactor& factor, size_t n, unsigned& first, unsigned& second) {
  double best = INFINITY, next = INFINITY;
  first = second = 0;
  for (unsigned m = 1; m <= factor.order; ++m) {
    const double bits = estimate_bits(factor.error[m], n, m);
    if (bits < best) {
      next = best, second = first;
      best = bits, first = m;
    } else if (bits < next) {
      next = bits, second = m;
    }
  }
}

unsigned best_autocorrelation_order(const AutocorrelationFit& fit, size_t n) {
  double best = INFINITY;
  unsigned order = 0;
  for (unsigned m = 1; m <= fit.reached; ++m) {
    const double bits = estimate_bits(fit.error[m], n, m);
    if (bits < best) best = bits, order = m;
  }
  return order;
}

// Fits one stretch of one track and keeps its most promising candidates.
void fit_stretch(const LagSums& sums, size_t n, unsigned max_order, StretchFit& fit) {
  fit.count = 0;
  fit.ridge_order = 0;
  keep_candidate(fit, priced(sums, n, 0, CoefficientSet{}, FrameAnalysis::kNone));
  if (n == 0 || !(sums.phi[0][0] > 0)) return;
  RidgeFactor factor;
  factor_ridge(sums, max_order, ridge_for(sums, max_order, kRelativeRidge), factor);
  unsigned first = 0, second = 0;
  best_ridge_orders(factor, n, first, second);
  fit.ridge_order = first;
  CoefficientSet c{};
  for (unsigned m : {first, second}) {
    if (m == 0) continue;
    const bool plain = ridge_coefficients(sums, factor, m, c);
    keep_candidate(fit, priced(sums, n, m, c, FrameAnalysis::kRidge));
    if (!plain && m == first) {
      if (const unsigned lower = fitting_lower_order(factor, m); lower > 0) {
        ridge_coefficients(sums, factor, lower, c);
        keep_candidate(fit, priced(sums, n, lower, c, FrameAnalysis::kRidge));
      }
    }
  }
}

// The range-safe autocorrelation fit of a stretch at its own best order.
void add_autocorrelation_candidate(const LagSums& sums, size_t n, unsigned max_order,
                                   StretchFit& fit) {
  if (n == 0 || !(sums.phi[0][0] > 0)) return;
  AutocorrelationFit autocorrelation;
  autocorrelation_fit(sums, max_order, autocorrelation);
  if (const unsigned m = best_autocorrelation_order(autocorrelation, n); m > 0) {
    CoefficientSet c{};
    autocorrelation_coefficients(autocorrelation, m, c);
    keep_candidate(fit, priced(sums, n, m, c, FrameAnalysis::kRangedAutocorrelation));
  }
}

template <class Sample>
class BlockEncoder {
 public:
  BlockEncoder(const Sample* const* tracks, unsigned track_count, size_t n, unsigned extra_tracks,
               const BestCoding& coding, BestEncoderWork& work, ByteSink& out, uint32_t& written)
      : tracks_(tracks),
        track_count_(track_count),
        n_(n),
        extra_tracks_(extra_tracks),
        coding_(coding),
        work_(work),
        out_(out),
        written_(written),
        order_(std::min<unsigned>(coding.max_order, kMaxOrder)),
        depth_(std::min(cut_depth(n), cut_depth(work.block_frames))),
        leaves_(1u << depth_) {}

  ErrorCode run() {
    if (n_ == 0) return encode_lone_samples();
    lay_out_segments();
    make_room();
    for (unsigned t = 0; t < track_count_; ++t) analyse_track(t);
    choose_cuts();
    return encode_periods();
  }

 private:
  static constexpr unsigned kWidth = sizeof(Sample);
  static constexpr size_t kMaxNodes = max_segments();
  // Slots after one track's segments for a chosen frame: its sums and fit,
  // and those of its two halves.
  static constexpr unsigned kFormedSlots = 3;

  // The segments in order of level, then of start; a segment of level l > 0
  // is the sum of the two segments of level l - 1 that it spans.
  void lay_out_segments() {
    segments_ = 0;
    for (unsigned l = 0; l <= depth_; ++l) {
      level_first_[l] = segments_;
      const unsigned span = 1u << l;
      for (unsigned leaf = 0; leaf + span <= leaves_; leaf += segment_step(l)) {
        const size_t start = leaf * n_ / leaves_;
        const size_t end = (leaf + span) * n_ / leaves_;
        layout_[segments_] = {start, end - start};
        first_leaf_[segments_] = leaf;
        ++segments_;
      }
    }
  }

  unsigned level_of(size_t k) const {
    unsigned l = 0;
    while (l < depth_ && k >= level_first_[l + 1]) ++l;
    return l;
  }

  size_t segment_at(unsigned level, unsigned leaf) const {
    return level_first_[level] + leaf / segment_step(level);
  }

  // A segment of level l > 0 that straddles a halving boundary has no fit
  // of its own: it takes the candidates of the two halves it spans.
  bool inherits(size_t k, unsigned level) const {
    return level > 0 && first_leaf_[k] % (1u << level) != 0;
  }

  // The two segments of the level below that segment k (of level l > 0)
  // spans; both have fits of their own.
  std::array<size_t, 2> halves_of(size_t k, unsigned level) const {
    const unsigned half = 1u << (level - 1);
    return {segment_at(level - 1, first_leaf_[k]), segment_at(level - 1, first_leaf_[k] + half)};
  }

  // Fits a stretch of n samples on its sums, up to the order its length
  // allows.
  void fit_segment(const LagSums& s, size_t n, StretchFit& f) const {
    const unsigned order = unsigned(std::clamp<size_t>(n / kSamplesPerOrder, 1, order_));
    fit_stretch(s, n, order, f);
  }

  // A stretch of n samples priced with the candidates of the two halves it
  // spans, on its own sums (no fit of its own).
  static void inherit_fit(const LagSums& s, size_t n, const StretchFit& first,
                          const StretchFit& second, StretchFit& f) {
    f.count = 0;
    f.ridge_order = 0;
    keep_candidate(f, priced(s, n, 0, CoefficientSet{}, FrameAnalysis::kNone));
    for (const StretchFit* child : {&first, &second}) {
      f.ridge_order = std::max(f.ridge_order, child->ridge_order);
      for (unsigned i = 0; i < child->count; ++i) {
        const BestCandidate& c = child->candidates[i];
        if (c.order > 0) keep_candidate(f, priced(s, n, c.order, c.c, c.analysis));
      }
    }
  }

  // Grows the scratch to what this block needs (it never shrinks): the
  // values of one track, the estimated cost of every track's segments, and
  // the sums and fits of the segments of every track, or, when those would
  // take too much, of one track at a time and of one chosen frame.
  void make_room() {
    const size_t all = size_t(track_count_) * segments_;
    keep_analyses_ = all * (sizeof(LagSums) + sizeof(StretchFit)) <= work_.kept_analyses_bytes;
    const size_t kept = keep_analyses_ ? all : segments_ + kFormedSlots;
    grow(work_.values, kHistory + n_);
    grow(work_.costs, all);
    grow(work_.sums, kept);
    grow(work_.fits, kept);
  }

  template <class T>
  static void grow(std::vector<T>& v, size_t size) {
    if (v.size() < size) v.resize(size);
  }

  // The values of one track, after its 30 values of history.
  double* values() { return work_.values.data() + kHistory; }
  // The sums and fits of a track's segments: all of them, or those of the
  // track being analysed.
  size_t slot(unsigned track, size_t node) const {
    return (keep_analyses_ ? size_t(track) * segments_ : 0) + node;
  }
  LagSums& sums(unsigned track, size_t node) { return work_.sums[slot(track, node)]; }
  StretchFit& fit(unsigned track, size_t node) { return work_.fits[slot(track, node)]; }
  double& segment_cost(unsigned track, size_t node) {
    return work_.costs[size_t(track) * segments_ + node];
  }

  void analyse_track(unsigned t) {
    double* v = values();
    sample_values(tracks_[t] - kHistory, kHistory + n_, v - kHistory);
    for (size_t k = 0; k < leaves_; ++k) {  // level 0: the leaves
      lag_sums(v + layout_[k].start, layout_[k].length, order_, sums(t, k));
    }
    for (unsigned l = 1; l <= depth_; ++l) {
      const unsigned half = 1u << (l - 1);
      for (size_t k = level_first_[l]; k < (l < depth_ ? level_first_[l + 1] : segments_); ++k) {
        const unsigned leaf = first_leaf_[k];
        add_lag_sums(sums(t, segment_at(l - 1, leaf)), sums(t, segment_at(l - 1, leaf + half)),
                     sums(t, k));
      }
    }
    for (size_t k = 0; k < segments_; ++k) {
      const size_t n = layout_[k].length;
      const unsigned level = level_of(k);
      if (inherits(k, level)) {
        const auto [first, second] = halves_of(k, level);
        inherit_fit(sums(t, k), n, fit(t, first), fit(t, second), fit(t, k));
      } else {
        fit_segment(sums(t, k), n, fit(t, k));
      }
      segment_cost(t, k) = fit(t, k).candidates[0].bits;
    }
  }

  // The sums of segment `node` of track t, formed over its own samples into
  // a slot after the track's. They are exact integers, so they equal the
  // sums the analysis added up from the segment's parts.
  const LagSums& form_sums(unsigned t, size_t node, unsigned into) {
    const Stretch s = layout_[node];
    double* v = values();
    sample_values(tracks_[t] + s.start - kHistory, kHistory + s.length, v - kHistory);
    LagSums& formed = work_.sums[segments_ + into];
    lag_sums(v, s.length, order_, formed);
    return formed;
  }

  // The sums and fit of a chosen frame (segment `node` of track t): kept
  // from the analysis, or formed again as the analysis formed them, from
  // the same exact sums by the same steps.
  void chosen_analysis(unsigned t, size_t node, const LagSums*& s, StretchFit& f) {
    if (keep_analyses_) {
      s = &sums(t, node);
      f = fit(t, node);
      return;
    }
    s = &form_sums(t, node, 0);
    const size_t n = layout_[node].length;
    const unsigned level = level_of(node);
    if (!inherits(node, level)) {
      fit_segment(*s, n, f);
      return;
    }
    StretchFit& first = work_.fits[segments_ + 1];
    StretchFit& second = work_.fits[segments_ + 2];
    const auto [a, b] = halves_of(node, level);
    fit_segment(form_sums(t, a, 1), layout_[a].length, first);
    fit_segment(form_sums(t, b, 2), layout_[b].length, second);
    inherit_fit(*s, n, first, second, f);
  }

  // The row of segments of least estimated cost, by dynamic programming
  // over the leaf boundaries: best[j] is the cheapest cutting of the first
  // j leaves, and the segment that ends it.
  void choose_cuts() {
    double best[(1u << kMaxDepth) + 1];
    size_t last[(1u << kMaxDepth) + 1];
    best[0] = 0;
    for (unsigned j = 1; j <= leaves_; ++j) {
      best[j] = INFINITY;
      for (unsigned l = 0; l <= depth_ && (1u << l) <= j; ++l) {
        const unsigned leaf = j - (1u << l);
        if (leaf % segment_step(l) != 0) continue;
        const size_t k = segment_at(l, leaf);
        double cost = best[leaf];
        for (unsigned t = 0; t < track_count_; ++t) cost += segment_cost(t, k);
        if (cost < best[j]) {
          best[j] = cost;
          last[j] = k;
        }
      }
    }
    periods_ = 0;
    for (unsigned j = leaves_; j > 0; j = first_leaf_[last[j]]) chosen_[periods_++] = last[j];
    std::reverse(chosen_, chosen_ + periods_);
  }

  ErrorCode encode_periods() {
    for (size_t p = 0; p < periods_; ++p) {
      const size_t k = chosen_[p];
      const Stretch s = layout_[k];
      const bool last = p + 1 == periods_;
      for (unsigned t = 0; t < track_count_; ++t) {
        const size_t n = s.length + (last && t < extra_tracks_ ? 1 : 0);
        if (ErrorCode e = encode_frame(t, k, tracks_[t] + s.start, n)) return e;
      }
    }
    return kOk;
  }

  // A stream shorter than one sample frame: one sample for each of its
  // first tracks, coded as it is.
  ErrorCode encode_lone_samples() {
    for (unsigned t = 0; t < extra_tracks_; ++t) {
      const BestCandidate none{};
      if (ErrorCode e = write_frame(decide(tracks_[t], 1, none, residual_buffer(false)), 1))
        return e;
    }
    return kOk;
  }

  Sample* residual_buffer(bool second) {
    if constexpr (kWidth == 1) {
      return second ? work_.narrow_b.data() : work_.narrow_a.data();
    } else {
      return second ? work_.wide_b.data() : work_.wide_a.data();
    }
  }

  CodeChoice choose_code(const Sample* residuals, size_t n) const {
    if constexpr (kWidth == 1) {
      if (coding_.magnitude_codes) return choose_magnitude_variant(residuals, n);
      return measure_and_choose(residuals, n);
    } else {
      return choose_wide_variant(residuals, n);
    }
  }

  // A candidate coded for real: its residuals (the frame itself at order 0,
  // else the prediction into `buffer`) and their code.
  FrameDecision<Sample> decide(const Sample* frame, size_t n, const BestCandidate& candidate,
                               Sample* buffer) {
    const unsigned order = candidate.order;
    const Sample* residuals = frame;
    if (order > 0) {
      predict(candidate.c.data(), frame - order, n, order, buffer);
      residuals = buffer;
    }
    return {order, candidate.analysis, candidate.c, residuals, choose_code(residuals, n)};
  }

  // Adds the analyses of analysis.hpp at the ridge fit's order, priced on
  // the stretch's sums.
  void add_classic_candidates(const Sample* frame, size_t n, unsigned order, const LagSums& s,
                              StretchFit& f) {
    if (order == 0 || n == 0) return;
    CoefficientSet c{};
    if (covariance_analysis(frame - order, n, order, c) == kAnalysisOk) {
      keep_candidate(f, priced(s, n, order, c, FrameAnalysis::kCovariance));
    }
    AnalysisStatus status;
    if constexpr (kWidth == 1) {
      status = autocorrelation_analysis(frame, n, order, c);
    } else {
      status = autocorrelation_analysis(frame, work_.windowed.data(), n, order, c);
    }
    if (status == kAnalysisOk)
      keep_candidate(f, priced(s, n, order, c, FrameAnalysis::kAutocorrelation));
  }

  ErrorCode encode_frame(unsigned t, size_t node, const Sample* frame, size_t n) {
    const LagSums* s = nullptr;
    StretchFit f;
    chosen_analysis(t, node, s, f);
    add_autocorrelation_candidate(*s, n, order_, f);
    add_classic_candidates(frame, n, f.ridge_order, *s, f);
    const unsigned tries = std::min(f.count, kMeasuredCandidates);
    FrameDecision<Sample> best{};
    size_t best_length = SIZE_MAX;
    for (unsigned k = 0; k < tries; ++k) {
      // The buffer not holding the best so far.
      const bool second = k > 0 && best.residuals != residual_buffer(true);
      const FrameDecision<Sample> d = decide(frame, n, f.candidates[k], residual_buffer(second));
      if (decided_length(d) < best_length) {
        best = d;
        best_length = decided_length(d);
      }
    }
    return write_frame(best, n);
  }

  ErrorCode write_frame(const FrameDecision<Sample>& d, size_t n) {
    return write_frame_record(d, n, coding_.magnitude_codes, work_.record.data(),
                              work_.pack_scratch.data(), out_, written_);
  }

  const Sample* const* tracks_;
  const unsigned track_count_;
  const size_t n_;
  const unsigned extra_tracks_;
  const BestCoding& coding_;
  BestEncoderWork& work_;
  ByteSink& out_;
  uint32_t& written_;
  const unsigned order_;
  const unsigned depth_;
  const unsigned leaves_;
  size_t segments_ = 0;
  Stretch layout_[kMaxNodes] = {};
  unsigned first_leaf_[kMaxNodes] = {};
  size_t level_first_[kMaxDepth + 1] = {};
  size_t chosen_[1u << kMaxDepth] = {};
  size_t periods_ = 0;
  bool keep_analyses_ = true;  // the sums and fits of every track's segments are kept
};

}  // namespace

void prepare_best_encoder(BestEncoderWork& work, unsigned width, size_t block_frames) {
  work.width = width;
  work.block_frames = block_frames;
  const size_t frame = block_frames + 1;
  if (width == 1) {
    work.narrow_a.assign(frame, 0);
    work.narrow_b.assign(frame, 0);
  } else {
    work.wide_a.assign(frame, 0);
    work.wide_b.assign(frame, 0);
    work.windowed.assign(frame, 0);
  }
  const size_t record_size = encoder_record_capacity(width, unsigned(frame));
  work.record.assign(record_size, 0);
  work.pack_scratch.assign(record_size, 0);
}

ErrorCode encode_best_block(const uint8_t* const* tracks, unsigned track_count, size_t n,
                            unsigned extra_tracks, const BestCoding& coding, BestEncoderWork& work,
                            ByteSink& out, uint32_t& written) {
  return BlockEncoder<uint8_t>(tracks, track_count, n, extra_tracks, coding, work, out, written)
      .run();
}

ErrorCode encode_best_block(const int16_t* const* tracks, unsigned track_count, size_t n,
                            unsigned extra_tracks, const BestCoding& coding, BestEncoderWork& work,
                            ByteSink& out, uint32_t& written) {
  return BlockEncoder<int16_t>(tracks, track_count, n, extra_tracks, coding, work, out, written)
      .run();
}

}  // namespace tarnel

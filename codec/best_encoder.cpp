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
// variance of 1/12. A record adds its header and 16 bits per coefficient.
inline constexpr double kCodeOverheadBits = 2.0;
inline constexpr double kLeastBitsPerSample = 1.0;
inline constexpr double kRoundingVariance = 1.0 / 12.0;
inline constexpr double kHeaderBits = 8.0 * kLongHeaderSize;
inline constexpr double kCoefficientBits = 16.0;
// The ridge term, relative to the mean energy of the lagged samples.
inline constexpr double kRelativeRidge = 1e-8;
// The deepest cut of a block: halves down to 1/16 of it.
inline constexpr unsigned kMaxDepth = 4;
// Candidates coded for real per frame.
inline constexpr unsigned kMeasuredCandidates = 2;
// The highest order fitted to a stretch: one per 24 samples at most (short
// stretches gain nothing from more).
inline constexpr size_t kSamplesPerOrder = 24;

double estimate_bits(double energy, size_t n, unsigned order) {
  const double header = kHeaderBits + kCoefficientBits * order;
  if (n == 0) return header;
  const double per_sample =
      0.5 * std::log2(energy / double(n) + kRoundingVariance) + kCodeOverheadBits;
  return header + double(n) * std::max(per_sample, kLeastBitsPerSample);
}

unsigned tree_depth(size_t n) {
  unsigned depth = 0;
  while (depth < kMaxDepth && (n >> (depth + 1)) >= kMinBestFrame) ++depth;
  return depth;
}

size_t node_count(unsigned depth) {
  return (size_t(2) << depth) - 1;
}

// The stretches of the tree in heap order: node k has children 2k + 1 and
// 2k + 2, the first half (rounded down) and the rest.
struct Stretch {
  size_t start;
  size_t length;
};

void lay_out_tree(size_t n, unsigned depth, Stretch* nodes) {
  nodes[0] = {0, n};
  const size_t internal = node_count(depth) / 2;
  for (size_t k = 0; k < internal; ++k) {
    const size_t half = nodes[k].length / 2;
    nodes[2 * k + 1] = {nodes[k].start, half};
    nodes[2 * k + 2] = {nodes[k].start + half, nodes[k].length - half};
  }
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

BestCandidate priced(const LagSums& sums, size_t n, unsigned order, const CoefficientSet& c) {
  const double energy = order == 0 ? sums.phi[0][0] : quantised_error(sums, c.data(), order);
  return {estimate_bits(energy, n, order), order, c};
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
  keep_candidate(fit, priced(sums, n, 0, CoefficientSet{}));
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
    keep_candidate(fit, priced(sums, n, m, c));
    if (!plain && m == first) {
      if (const unsigned lower = fitting_lower_order(factor, m); lower > 0) {
        ridge_coefficients(sums, factor, lower, c);
        keep_candidate(fit, priced(sums, n, lower, c));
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
    keep_candidate(fit, priced(sums, n, m, c));
  }
}

template <class Sample>
class BlockEncoder {
 public:
  BlockEncoder(const Sample* const* tracks, size_t n, unsigned extra_tracks,
               const BestCoding& coding, BestEncoderWork& work, ByteSink& out, uint32_t& written)
      : tracks_(tracks),
        n_(n),
        extra_tracks_(extra_tracks),
        coding_(coding),
        work_(work),
        out_(out),
        written_(written),
        order_(std::min<unsigned>(coding.max_order, kMaxOrder)),
        depth_(std::min(tree_depth(n), tree_depth(work.block_frames))),
        nodes_(node_count(depth_)) {}

  ErrorCode run() {
    if (n_ == 0) return encode_lone_samples();
    lay_out_tree(n_, depth_, layout_);
    for (unsigned t = 0; t < work_.tracks; ++t) analyse_track(t);
    choose_cuts();
    return encode_node(0);
  }

 private:
  static constexpr unsigned kWidth = sizeof(Sample);
  static constexpr size_t kMaxNodes = (size_t(2) << kMaxDepth) - 1;

  size_t values_stride() const { return kHistory + work_.block_frames + 1; }
  double* values(unsigned track) {
    return work_.values.data() + size_t(track) * values_stride() + kHistory;
  }
  LagSums& sums(unsigned track, size_t node) { return work_.sums[track * kMaxNodes + node]; }
  StretchFit& fit(unsigned track, size_t node) { return work_.fits[track * kMaxNodes + node]; }

  void analyse_track(unsigned t) {
    double* v = values(t);
    sample_values(tracks_[t] - kHistory, kHistory + n_, v - kHistory);
    const size_t first_leaf = nodes_ / 2;
    for (size_t k = first_leaf; k < nodes_; ++k) {
      lag_sums(v + layout_[k].start, layout_[k].length, order_, sums(t, k));
    }
    for (size_t k = first_leaf; k-- > 0;) {
      add_lag_sums(sums(t, 2 * k + 1), sums(t, 2 * k + 2), sums(t, k));
    }
    for (size_t k = 0; k < nodes_; ++k) {
      const size_t n = layout_[k].length;
      const unsigned order = unsigned(std::clamp<size_t>(n / kSamplesPerOrder, 1, order_));
      fit_stretch(sums(t, k), n, order, fit(t, k));
    }
  }

  // Bottom up: a node is cut when its halves, each coded at its own best,
  // cost less than the node as one period.
  void choose_cuts() {
    double* cost = work_.node_costs.data();
    for (size_t k = nodes_; k-- > 0;) {
      double own = 0;
      for (unsigned t = 0; t < work_.tracks; ++t) own += fit(t, k).candidates[0].bits;
      work_.split[k] = 0;
      cost[k] = own;
      if (2 * k + 2 < nodes_) {
        const double halves = cost[2 * k + 1] + cost[2 * k + 2];
        if (halves < own) {
          work_.split[k] = 1;
          cost[k] = halves;
        }
      }
    }
  }

  ErrorCode encode_node(size_t k) {
    if (work_.split[k] && 2 * k + 2 < nodes_) {
      if (ErrorCode e = encode_node(2 * k + 1)) return e;
      return encode_node(2 * k + 2);
    }
    const Stretch s = layout_[k];
    const bool last = s.start + s.length == n_;
    for (unsigned t = 0; t < work_.tracks; ++t) {
      const size_t n = s.length + (last && t < extra_tracks_ ? 1 : 0);
      if (ErrorCode e = encode_frame(t, k, tracks_[t] + s.start, n)) return e;
    }
    return kOk;
  }

  // A stream shorter than one sample frame: one sample for each of its
  // first tracks, coded as it is.
  ErrorCode encode_lone_samples() {
    for (unsigned t = 0; t < extra_tracks_; ++t) {
      const Sample* frame = tracks_[t];
      const Measured m = measure(frame, 1, 0, residual_buffer(false));
      if (ErrorCode e = write_frame(frame, 1, 0, CoefficientSet{}, m)) return e;
    }
    return kOk;
  }

  struct Measured {
    size_t record_bytes;
    CodeChoice choice;
  };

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

  // The residuals of a candidate (the frame itself at order 0, else the
  // prediction into `buffer`) and the size of its unpacked record.
  Measured measure(const Sample* frame, size_t n, unsigned order, Sample* buffer,
                   const CoefficientSet* c = nullptr) {
    const Sample* residuals = frame;
    if (order > 0) {
      predict(c->data(), frame - order, n, order, buffer);
      residuals = buffer;
    }
    const CodeChoice choice = choose_code(residuals, n);
    const size_t payload = (size_t(choice.payload_bytes) + 1) & ~size_t(1);
    return {kLongHeaderSize + 2 * size_t(order) + payload, choice};
  }

  // Adds the analyses of analysis.hpp at the ridge fit's order, priced on
  // the stretch's sums.
  void add_classic_candidates(const Sample* frame, size_t n, unsigned order, const LagSums& s,
                              StretchFit& f) {
    if (order == 0 || n == 0) return;
    CoefficientSet c{};
    if (covariance_analysis(frame - order, n, order, c) == kAnalysisOk) {
      keep_candidate(f, priced(s, n, order, c));
    }
    AnalysisStatus status;
    if constexpr (kWidth == 1) {
      status = autocorrelation_analysis(frame, n, order, c);
    } else {
      status = autocorrelation_analysis(frame, work_.windowed.data(), n, order, c);
    }
    if (status == kAnalysisOk) keep_candidate(f, priced(s, n, order, c));
  }

  ErrorCode encode_frame(unsigned t, size_t node, const Sample* frame, size_t n) {
    StretchFit f = fit(t, node);
    add_autocorrelation_candidate(sums(t, node), n, order_, f);
    add_classic_candidates(frame, n, f.ridge_order, sums(t, node), f);
    const unsigned tries = std::min(f.count, kMeasuredCandidates);
    size_t best = 0;
    Measured best_measure{SIZE_MAX, {}};
    bool in_second = false;
    for (unsigned k = 0; k < tries; ++k) {
      const BestCandidate& cand = f.candidates[k];
      // The buffer not holding the best so far.
      const bool use_second = k > 0 && !in_second;
      const Measured m = measure(frame, n, cand.order, residual_buffer(use_second), &cand.c);
      if (m.record_bytes < best_measure.record_bytes) {
        best_measure = m;
        best = k;
        in_second = use_second;
      }
    }
    const BestCandidate& chosen = f.candidates[best];
    const Sample* residuals = chosen.order == 0 ? frame : residual_buffer(in_second);
    return write_frame(residuals, n, chosen.order, chosen.c, best_measure);
  }

  size_t encode_payload(const Sample* residuals, size_t n, const CodeChoice& choice,
                        uint8_t* payload) {
    if constexpr (kWidth == 1) {
      if (coding_.magnitude_codes)
        return encode_magnitude_frame(residuals, n, choice.method, payload);
      if (choice.method == kStoredMethod) {
        std::memcpy(payload, residuals, n);
        return n;
      }
      return encode_code(choice.method, residuals, n, payload);
    } else {
      return encode_wide_variant(residuals, n, choice.method, payload);
    }
  }

  ErrorCode write_frame(const Sample* residuals, size_t n, unsigned order, const CoefficientSet& c,
                        const Measured& m) {
    uint8_t* record = work_.record.data();
    uint8_t* payload = record + kLongHeaderSize + 2 * size_t(order);
    const size_t length = encode_payload(residuals, n, m.choice, payload);
    finish_record(record, c.data(), order, uint16_t(n), m.choice.method, length);
    pack_record(record, work_.pack_scratch.data());
    const uint16_t total = record_length(record);
    if (ErrorCode e = out_.write(record, total)) return e;
    written_ += total;
    return kOk;
  }

  const Sample* const* tracks_;
  const size_t n_;
  const unsigned extra_tracks_;
  const BestCoding& coding_;
  BestEncoderWork& work_;
  ByteSink& out_;
  uint32_t& written_;
  const unsigned order_;
  const unsigned depth_;
  const size_t nodes_;
  Stretch layout_[kMaxNodes] = {};
};

}  // namespace

void prepare_best_encoder(BestEncoderWork& work, unsigned width, unsigned tracks,
                          size_t block_frames) {
  constexpr size_t kMaxNodes = (size_t(2) << kMaxDepth) - 1;
  work.width = width;
  work.tracks = tracks;
  work.block_frames = block_frames;
  const size_t frame = block_frames + 1;
  work.values.assign(size_t(tracks) * (kHistory + frame), 0.0);
  work.sums.assign(size_t(tracks) * kMaxNodes, LagSums{});
  work.fits.assign(size_t(tracks) * kMaxNodes, StretchFit{});
  work.node_costs.assign(kMaxNodes, 0.0);
  work.split.assign(kMaxNodes, 0);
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

ErrorCode encode_best_block(const uint8_t* const* tracks, size_t n, unsigned extra_tracks,
                            const BestCoding& coding, BestEncoderWork& work, ByteSink& out,
                            uint32_t& written) {
  return BlockEncoder<uint8_t>(tracks, n, extra_tracks, coding, work, out, written).run();
}

ErrorCode encode_best_block(const int16_t* const* tracks, size_t n, unsigned extra_tracks,
                            const BestCoding& coding, BestEncoderWork& work, ByteSink& out,
                            uint32_t& written) {
  return BlockEncoder<int16_t>(tracks, n, extra_tracks, coding, work, out, written).run();
}

}  // namespace tarnel

#pragma once
// The best-compression encoder: codes one block of sample frames (up to the
// largest frame size per track) as one or more frame periods.
//
// Per block it forms the lagged-product sums of every track over segments
// of the block (32 leaves of equal size, at least kMinBestFrame samples,
// and runs of 2, 4, 8, 16 or 32 leaves starting at every multiple of half
// their length), fits the segments that halve
// a larger one with the range-safe analyses of ranged_analysis.hpp, prices
// the others with the fits of the two halves they span, and cuts the block
// into the row of segments of least estimated cost (dynamic programming
// over the leaf boundaries). Each frame of a chosen period then gets its few
// most promising candidates (ridge least squares at the estimated best
// orders, the autocorrelation fit, the covariance and autocorrelation
// analyses of analysis.hpp, no predictor) coded for real, and the shortest
// is written.
//
// A block depends on nothing but its own samples and the 30 samples before
// it in each track, so blocks can be coded apart from each other.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "codec/byte_io.hpp"
#include "codec/ranged_analysis.hpp"
#include "codec/status.hpp"

namespace tarnel {

// The shortest leaf a block is cut into (a block shorter than two stays
// whole).
inline constexpr unsigned kMinBestFrame = 128;

struct BestCoding {
  unsigned max_order = kMaxOrder;  // 1 to 30: the highest order tried
  // 8-bit frames are coded with the magnitude-class codes (a format version
  // whose two low bits are not 1), else with the fixed codes.
  bool magnitude_codes = false;
};

// A coefficient set worth trying for a frame, and its estimated record size.
struct BestCandidate {
  double bits = 0;  // estimated record size in bits
  unsigned order = 0;
  CoefficientSet c{};
};

inline constexpr unsigned kKeptCandidates = 4;

// What the analysis of one stretch of one track leaves for the final coding.
struct StretchFit {
  unsigned count = 0;  // candidates, cheapest first
  std::array<BestCandidate, kKeptCandidates> candidates{};
  unsigned ridge_order = 0;  // the estimated best order of the ridge fit
};

// Scratch of the best encoder, allocated once per stream for blocks of up to
// `block_frames` sample frames (plus one for an incomplete last sample
// frame) and `tracks` tracks.
struct BestEncoderWork {
  unsigned width = 2;
  unsigned tracks = 0;
  size_t block_frames = 0;
  std::vector<double> values;    // per track: 30 values of history, then the block
  std::vector<LagSums> sums;     // per track and segment
  std::vector<StretchFit> fits;  // per track and segment
  std::vector<uint8_t> narrow_a, narrow_b;
  std::vector<int16_t> wide_a, wide_b, windowed;
  std::vector<uint8_t> record, pack_scratch;
};

void prepare_best_encoder(BestEncoderWork& work, unsigned width, unsigned tracks,
                          size_t block_frames);

// Codes one block: track i's samples start at tracks[i], with 30 samples of
// history before them, n sample frames (0 to block_frames) per track; the
// first `extra_tracks` tracks have one sample more in the block's last
// period (an incomplete last sample frame of the stream). Appends each
// packed record to `out` and adds its length to `written`.
ErrorCode encode_best_block(const uint8_t* const* tracks, size_t n, unsigned extra_tracks,
                            const BestCoding& coding, BestEncoderWork& work, ByteSink& out,
                            uint32_t& written);
ErrorCode encode_best_block(const int16_t* const* tracks, size_t n, unsigned extra_tracks,
                            const BestCoding& coding, BestEncoderWork& work, ByteSink& out,
                            uint32_t& written);

}  // namespace tarnel

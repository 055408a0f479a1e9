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
#include "codec/frame_decision.hpp"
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
  FrameAnalysis analysis = FrameAnalysis::kNone;
};

inline constexpr unsigned kKeptCandidates = 4;

// What the analysis of one stretch of one track leaves for the final coding.
struct StretchFit {
  unsigned count = 0;  // candidates, cheapest first
  std::array<BestCandidate, kKeptCandidates> candidates{};
  unsigned ridge_order = 0;  // the estimated best order of the ridge fit
};

// The sums and fits of all tracks' segments are kept from the analysis to
// the final coding while they take no more than this. Beyond it (many
// tracks) only each segment's estimated cost is kept, and the final coding
// forms the sums and fit of each chosen frame again: the sums are exact
// integers, so they and the fit come out the same.
inline constexpr size_t kKeptAnalysesBytes = size_t(8) << 20;

// Scratch of the best encoder. Nothing is sized by the track count up
// front: each block makes it as large as its own tracks and samples need,
// and it stays at the largest size seen.
struct BestEncoderWork {
  unsigned width = 2;
  size_t block_frames = 0;  // the largest block (sample frames per track)
  size_t kept_analyses_bytes = kKeptAnalysesBytes;
  std::vector<double> values;    // one track: 30 values of history, then the block
  std::vector<double> costs;     // per track and segment: the estimated record bits
  std::vector<LagSums> sums;     // per segment, of every track or of one at a time
  std::vector<StretchFit> fits;  // likewise
  std::vector<uint8_t> narrow_a, narrow_b;
  std::vector<int16_t> wide_a, wide_b, windowed;
  std::vector<uint8_t> record, pack_scratch;
};

// Prepares the scratch for blocks of up to `block_frames` sample frames per
// track (plus one for an incomplete last sample frame) of samples of
// `width` bytes; what depends on the tracks grows block by block.
void prepare_best_encoder(BestEncoderWork& work, unsigned width, size_t block_frames);

// Codes one block of `track_count` tracks: track i's samples start at
// tracks[i], with 30 samples of history before them, n sample frames (0 to
// block_frames) per track; the first `extra_tracks` tracks have one sample
// more in the block's last period (an incomplete last sample frame of the
// stream). Appends each packed record to `out` and adds its length to
// `written`. Throws std::bad_alloc when the scratch cannot grow.
ErrorCode encode_best_block(const uint8_t* const* tracks, unsigned track_count, size_t n,
                            unsigned extra_tracks, const BestCoding& coding, BestEncoderWork& work,
                            ByteSink& out, uint32_t& written);
ErrorCode encode_best_block(const int16_t* const* tracks, unsigned track_count, size_t n,
                            unsigned extra_tracks, const BestCoding& coding, BestEncoderWork& work,
                            ByteSink& out, uint32_t& written);

}  // namespace tarnel

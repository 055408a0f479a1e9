#pragma once
// The per-frame encoders: fit a predictor to one frame of one track, turn the
// samples into residuals, code them and build the finished, unpacked frame
// record. 8-bit frames work on unsigned sample bytes (silence 0x80), 16-bit
// frames on signed samples.
//
// Every encoder reads `order` samples of history before the frame: the
// caller points `samples` that many samples before the first frame sample.
// Each decides the frame (frame_decision.hpp) and leaves the record to the
// one frame writer.
// A failed analysis never fails the frame: the frame then has no predictor,
// carries `order` zero coefficients and codes the samples themselves.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/analysis.hpp"
#include "codec/codes/code_types.hpp"
#include "codec/frame_decision.hpp"

namespace tarnel {

// How the frames of a stream are coded.
struct FrameCoding {
  // Tries the covariance analysis beside the autocorrelation analysis and
  // keeps the one whose payload is shorter (ties to the autocorrelation).
  bool extra_compression = false;
  // 8-bit frames get their final coding with the magnitude-class codes (a
  // format version whose two low bits are not 1); candidates and orders are
  // still measured with the fixed residual codes.
  bool magnitude_codes = false;
};

// Scratch of the frame encoders, allocated once per stream for frames of up
// to max_samples samples. A decision's residuals live here until the next
// decision.
struct FrameEncoderWork {
  size_t max_samples = 0;
  // Residuals of the candidates, and of the best order so far in a search:
  // bytes for 8-bit frames, signed values for 16-bit ones.
  std::unique_ptr<uint8_t[]> narrow[3];
  std::unique_ptr<int16_t[]> wide[3];
  unsigned kept = 0;                    // the slot holding the best order so far
  std::unique_ptr<int16_t[]> windowed;  // the windowed frame of the 16-bit analysis
  // The order search's signed values of the history and the frame, and the
  // residuals of those values before they become bytes (8-bit frames).
  std::unique_ptr<int16_t[]> search_values;
  std::unique_ptr<int16_t[]> search_residuals;
};

// Allocates the scratch for sample width `width` (1 or 2).
void prepare_frame_encoder(FrameEncoderWork& work, unsigned width, size_t max_samples);

// Decide frame: the decision for the n samples (1 to work.max_samples) after
// `order` history samples at that order: no predictor at order 0; with extra
// compression the covariance candidate against the autocorrelation candidate
// (the covariance wins only when strictly shorter); otherwise the
// autocorrelation analysis alone. 8-bit candidates are measured with the
// fixed residual codes in every case.
FrameDecision<uint8_t> decide_frame(const uint8_t* samples, size_t n, unsigned order,
                                    const FrameCoding& coding, FrameEncoderWork& work);
FrameDecision<int16_t> decide_frame(const int16_t* samples, size_t n, unsigned order,
                                    const FrameCoding& coding, FrameEncoderWork& work);

// The order search's decision over orders 0 to 30 for the frame at `frame`,
// which must have 30 samples of history before it: the decision at the
// order whose record is shortest, as decide_frame makes it. `frame_size` is
// the stream's frame size setting (it sets the search's one-bit-per-sample
// stop). The frame is analysed once for all orders.
FrameDecision<uint8_t> search_frame(const uint8_t* frame, size_t n, const FrameCoding& coding,
                                    FrameEncoderWork& work, unsigned frame_size);
FrameDecision<int16_t> search_frame(const int16_t* frame, size_t n, const FrameCoding& coding,
                                    FrameEncoderWork& work, unsigned frame_size);

// The decision as the record is written: 8-bit frames under the
// magnitude-class codes get the cheapest magnitude-class variant.
FrameDecision<uint8_t> with_final_code(const FrameDecision<uint8_t>& d, size_t n,
                                       const FrameCoding& coding);
FrameDecision<int16_t> with_final_code(const FrameDecision<int16_t>& d, size_t n,
                                       const FrameCoding& coding);

// Encode frame: decide_frame, then the record of the decision built into
// `record`, which holds at least encoder_record_capacity(width, n) bytes;
// returns its total length.
uint16_t encode_frame(const uint8_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                      FrameEncoderWork& work, uint8_t* record);
uint16_t encode_frame(const int16_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                      FrameEncoderWork& work, uint8_t* record);

// The trial of the order search: the total length of the unpacked record
// that encode_frame would build with this order, without building it.
// 8-bit frames are measured with the fixed residual codes in every case.
uint16_t measure_frame(const uint8_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                       FrameEncoderWork& work);
uint16_t measure_frame(const int16_t* samples, size_t n, unsigned order, const FrameCoding& coding,
                       FrameEncoderWork& work);

// The order search_frame decides on.
unsigned search_frame_order(const uint8_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size);
unsigned search_frame_order(const int16_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size);

// The same search with every trial coded through measure_frame, one order at
// a time: the reference the search above is tested against. Its trials give
// measure_frame's lengths exactly.
unsigned search_frame_order_reference(const uint8_t* frame, size_t n, const FrameCoding& coding,
                                      FrameEncoderWork& work, unsigned frame_size);
unsigned search_frame_order_reference(const int16_t* frame, size_t n, const FrameCoding& coding,
                                      FrameEncoderWork& work, unsigned frame_size);

}  // namespace tarnel

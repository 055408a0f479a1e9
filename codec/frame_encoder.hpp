#pragma once
// The per-frame encoders: fit a predictor to one frame of one track, turn the
// samples into residuals, code them and build the finished, unpacked frame
// record. 8-bit frames work on unsigned sample bytes (silence 0x80), 16-bit
// frames on signed samples.
//
// Every encoder reads `order` samples of history before the frame: the
// caller points `samples` that many samples before the first frame sample.
// A failed analysis never fails the frame: the frame then has no predictor,
// carries `order` zero coefficients and codes the samples themselves.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/analysis.hpp"
#include "codec/codes/code_types.hpp"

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
// to max_samples samples.
struct FrameEncoderWork {
  size_t max_samples = 0;
  std::unique_ptr<uint8_t[]> narrow_a;  // residual bytes of candidate A (8-bit)
  std::unique_ptr<uint8_t[]> narrow_b;  // residual bytes of candidate B (8-bit)
  std::unique_ptr<int16_t[]> wide_a;    // residuals of candidate A (16-bit)
  std::unique_ptr<int16_t[]> wide_b;    // residuals of candidate B (16-bit)
  std::unique_ptr<int16_t[]> windowed;  // the windowed frame of the 16-bit analysis
  // The order search's signed values of the history and the frame, and the
  // residuals of its two candidates, with the prediction kernel's margins.
  std::unique_ptr<int16_t[]> search_values;
  std::unique_ptr<int16_t[]> search_a;
  std::unique_ptr<int16_t[]> search_b;
  // What the last order search found at the order it chose: encode_frame
  // takes it instead of analysing and measuring again when it codes a frame
  // of the same values (history included) with that order and coding.
  struct SearchedFrame {
    bool valid = false;
    size_t n = 0;
    unsigned order = 0;
    bool extra_compression = false;
    bool predicted = false;  // false: the frame has no predictor
    CoefficientSet coefficients{};
    CodeChoice choice{};
  } searched;
};

// Allocates the scratch for sample width `width` (1 or 2).
void prepare_frame_encoder(FrameEncoderWork& work, unsigned width, size_t max_samples);

// Encode frame: builds the record of the n samples (1 to work.max_samples)
// after `order` history samples into `record`, which holds at least
// encoder_record_capacity(width, n) bytes, and returns its total length.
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

// Order search over orders 0 to 30 for the frame at `frame`, which must have
// 30 samples of history before it. `frame_size` is the stream's frame size
// setting (it sets the search's one-bit-per-sample stop).
unsigned search_frame_order(const uint8_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size);
unsigned search_frame_order(const int16_t* frame, size_t n, const FrameCoding& coding,
                            FrameEncoderWork& work, unsigned frame_size);

// The same search with every trial coded through measure_frame, one order at
// a time: the reference the search above is tested against. The search above
// analyses the frame once for all orders and predicts with the vectorised
// kernels; its trials give measure_frame's lengths exactly.
unsigned search_frame_order_reference(const uint8_t* frame, size_t n, const FrameCoding& coding,
                                      FrameEncoderWork& work, unsigned frame_size);
unsigned search_frame_order_reference(const int16_t* frame, size_t n, const FrameCoding& coding,
                                      FrameEncoderWork& work, unsigned frame_size);

}  // namespace tarnel

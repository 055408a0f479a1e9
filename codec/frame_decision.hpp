#pragma once
// What is decided for one frame of one track, by every encoder (a given
// order, the order search, best compression): the order, the analysis whose
// predictor won and its coefficients, the residuals that predictor leaves
// and their code as measured. And the one writer that turns a decision into
// a frame record.

#include <cstddef>
#include <cstdint>

#include "codec/analysis.hpp"
#include "codec/byte_io.hpp"
#include "codec/codes/code_types.hpp"
#include "codec/frame_record.hpp"
#include "codec/status.hpp"

namespace tarnel {

// Where a frame's predictor came from.
enum class FrameAnalysis : uint8_t {
  kNone,                   // no predictor: the residuals are the samples
  kCovariance,             // covariance_analysis
  kAutocorrelation,        // autocorrelation_analysis
  kRidge,                  // best compression: the ridge fit of ranged_analysis.hpp
  kRangedAutocorrelation,  // best compression: its range-safe autocorrelation fit
};

// 8-bit frames are decided on residual bytes (silence 0x80), 16-bit frames
// on signed residuals.
template <class Sample>
struct FrameDecision {
  unsigned order = 0;  // 0 to 30; a frame without predictor keeps its order
  FrameAnalysis analysis = FrameAnalysis::kNone;
  CoefficientSet coefficients{};      // all zero without a predictor
  const Sample* residuals = nullptr;  // n residuals: the frame itself without a predictor
  CodeChoice choice{};                // their code and its payload length
};

// The length of the unpacked record a decision makes.
template <class Sample>
uint16_t decided_length(const FrameDecision<Sample>& d) {
  return uint16_t(unpacked_record_length(d.order, d.choice.payload_bytes));
}

// The one frame writer: codes the decision's n residuals into the payload
// with the method of its choice (8-bit residuals in the magnitude-class codes
// when `magnitude_codes`, else in the fixed codes or stored; 16-bit ones in
// their variants), finishes the record in `record` (encoder_record_capacity
// bytes) and returns its total length.
uint16_t build_frame_record(const FrameDecision<uint8_t>& d, size_t n, bool magnitude_codes,
                            uint8_t* record);
uint16_t build_frame_record(const FrameDecision<int16_t>& d, size_t n, bool magnitude_codes,
                            uint8_t* record);

// Builds the record, packs it (`scratch` as large as `record`) and appends
// it to `out`, adding its length to `written`.
ErrorCode write_frame_record(const FrameDecision<uint8_t>& d, size_t n, bool magnitude_codes,
                             uint8_t* record, uint8_t* scratch, ByteSink& out, uint32_t& written);
ErrorCode write_frame_record(const FrameDecision<int16_t>& d, size_t n, bool magnitude_codes,
                             uint8_t* record, uint8_t* scratch, ByteSink& out, uint32_t& written);

}  // namespace tarnel

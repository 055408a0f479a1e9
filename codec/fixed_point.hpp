#pragma once
// The fixed-point numbers both programs agree on: the scale of the
// coefficients and the rounding of a prediction, and the signed value of a
// sample (an 8-bit sample is an unsigned byte with silence at 0x80).

#include <cstdint>

namespace tarnel {

// Coefficients have 12 fractional bits: c[k] / 4096 is the weight, and
// c[0] = 4096 stands for 1.0.
inline constexpr unsigned kCoefficientFractionBits = 12;
inline constexpr int32_t kCoefficientOne = int32_t{1} << kCoefficientFractionBits;
// The prediction of an accumulated sum A is floor((A + 2048) / 4096).
inline constexpr uint32_t kPredictionRounding = uint32_t{1} << (kCoefficientFractionBits - 1);

// An 8-bit sample's signed value is its byte less 128, and an 8-bit
// residual byte is its signed residual plus 128.
inline constexpr int32_t kByteOffset = 128;

constexpr int32_t signed_value(uint8_t byte) {
  return int32_t{byte} - kByteOffset;
}
constexpr int32_t signed_value(int16_t sample) {
  return sample;
}

}  // namespace tarnel

#pragma once
// Generated residual frames for the tests of the 8-bit residual codes.

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace tarnel::test {

// A residual as an 8-bit frame holds it: -128..127 stored as 0..255.
inline uint8_t byte_of(int residual) {
  return uint8_t(residual + 128);
}

// `n` residuals of a two-sided exponential spread: a magnitude with mean
// `spread`, rounded, with a random sign, clamped to -128..127. The frames a
// test makes depend on its seed and the order of its calls alone.
std::vector<uint8_t> two_sided_residuals(std::mt19937& rng, size_t n, double spread);

}  // namespace tarnel::test

/*
 * Each byte gets an exponential magnitude (rate 1/spread) and a sign from another rng() draw.
 */
#include "support/residuals.hpp"

#include <algorithm>
#include <cmath>

namespace tarnel::test {

std::vector<uint8_t> two_sided_residuals(std::mt19937& rng, size_t n, double spread) {
  std::vector<uint8_t> frame(n);
  std::exponential_distribution<double> magnitude(1.0 / spread);
  for (uint8_t& b : frame) {
    const int r = int(std::lround(magnitude(rng))) * (rng() % 2 ? 1 : -1);
    // Clamping: a draw of 200 becomes 127, stored as 255; -200 becomes -128, stored as 0.
    b = byte_of(std::clamp(r, -128, 127));
  }
  return frame;
}

}  // namespace tarnel::test

#pragma once
// What the two frame pipelines agree on about the samples of a stream: the
// history each track carries between frames and what it holds before the
// first frame, and the byte order of 16-bit samples.

#include <bit>
#include <cstddef>
#include <cstdint>

#include "codec/frame_record.hpp"

namespace tarnel {

// Samples of history per track: as many as the highest prediction order.
inline constexpr unsigned kHistory = kMaxOrder;

// The history before a track's first frame is silence: 0x80 for unsigned
// 8-bit samples, 0 for signed 16-bit ones.
template <class Sample>
inline constexpr Sample kSilence = sizeof(Sample) == 1 ? Sample(0x80) : Sample(0);

// 16-bit samples are little-endian in every file. Converts them between file
// and host order in place: a byte swap on a big-endian host (the same swap
// goes either way), nothing otherwise; 8-bit samples have no order.
template <class Sample>
void convert_le_samples(Sample* samples, size_t count) {
  if constexpr (sizeof(Sample) == 2 && std::endian::native == std::endian::big) {
    for (size_t k = 0; k < count; ++k)
      samples[k] = int16_t(__builtin_bswap16(uint16_t(samples[k])));
  } else {
    (void)samples;
    (void)count;
  }
}

}  // namespace tarnel

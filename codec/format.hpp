#pragma once
// The numbers of the compressed format that more than one layer needs, in one
// place: the limits and defaults of the frame settings, the container and
// format versions, and what each format version means for its records. The
// command line, the usage text, the containers and the frame pipelines all
// take them from here.

#include <cstdint>

namespace tarnel {

// Frame size: samples per frame and track.
inline constexpr unsigned kMinFrameSize = 256;
inline constexpr unsigned kMaxFrameSize = 4096;
inline constexpr unsigned kDefaultFrameSize = 2048;
// Predictor order: 0 searches the best order per frame.
inline constexpr unsigned kMaxOrder = 30;
inline constexpr unsigned kDefaultOrder = 10;
// Tracks of a raw file, as the command line gives them.
inline constexpr unsigned kMaxRawTracks = 16;
// The largest sample count a reader accepts in one record.
inline constexpr unsigned kMaxRecordSamples = 6144;

// The container version of the compressed raw and VOC headers, 2.1 when
// written; the restorer reads it and every older one.
inline constexpr uint8_t kContainerVersionMajor = 2;
inline constexpr uint8_t kContainerVersionMinor = 1;

// Format versions written: 5 for 8-bit sample data, 7 for 16-bit.
inline constexpr uint16_t kFormatVersion8 = 5;
inline constexpr uint16_t kFormatVersion16 = 7;
inline constexpr uint16_t kNewestFormatVersion = 7;

constexpr bool is_long_layout(uint16_t format_version) {
  return format_version >= 3;
}

// The format version the containers write for samples of `width` bytes.
constexpr uint16_t written_format_version(unsigned width) {
  return width == 1 ? kFormatVersion8 : kFormatVersion16;
}

// The format versions whose records the encoder can write as their readers
// take them: the long layout (3, 5, 6, 7; 4 has no consistent layout), and
// for 8-bit frames only the fixed and magnitude-class codes, not the adaptive
// Huffman code (two low bits 2). A VOC continuation block after a 16-bit
// block codes its 8-bit frames under version 7.
constexpr bool encoder_writes(uint16_t format_version, unsigned width) {
  if (!is_long_layout(format_version) || format_version == 4 ||
      format_version > kNewestFormatVersion) {
    return false;
  }
  return width == 2 || (format_version & 3) != 2;
}

}  // namespace tarnel

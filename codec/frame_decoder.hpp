#pragma once
// The three per-frame decoders. Each takes one record as Read record left it
// in the record buffer and restores its samples into the frame area of a
// track buffer; the synthesis filter reads up to 30 samples of history
// before the frame area, so the caller keeps that many samples there.
//
//   16-bit frames (any format version): Unpack record, Verify checksum,
//     Decode variant, 16-bit synthesis.
//   8-bit frames, format version AND 3 = 3: the magnitude-class decoder
//     (Unpack record, Verify checksum, method 8 to 21, 8-bit synthesis).
//   Other 8-bit frames: the general decoder (Unpack record from version 4
//     on; the adaptive Huffman code when the version's low bits are 2, else
//     fixed codes 0-7 or stored 8; 8-bit synthesis). Its long-layout records
//     (versions 5 and 6) carry a checksum that the format leaves untested:
//     it is verified, and a mismatch is noted but does not stop the frame.
//
// Every decoder refuses, with kCorruptFrame, a payload shorter than the codes
// of its sample count: the compressor writes every code, so bits that would
// have to come from beyond the payload mean a damaged record.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/codes/adaptive8.hpp"
#include "codec/status.hpp"

namespace tarnel {

enum class FrameDecoderKind : uint8_t { kWide, kMagnitude, kGeneral };

// The decoder for frames of sample width `width` (1 or 2) under a format version.
FrameDecoderKind choose_frame_decoder(unsigned width, uint16_t format_version);

// State of the per-frame decoders for one stream.
struct FrameDecoderWork {
  uint16_t format_version = 0;
  size_t capacity = 0;                 // of the record buffer
  std::unique_ptr<uint8_t[]> scratch;  // copy of a packed payload while unpacking
  AdaptiveModel model;                 // carried from frame to frame within the stream
  // Set by the general decoder when a long-layout record's checksum does not
  // check; never cleared by the decoders.
  bool checksum_mismatch = false;
};

// Allocates the scratch for records of sample width `width` and starts the
// adaptive model afresh.
void prepare_frame_decoder(FrameDecoderWork& work, uint16_t format_version, unsigned width);

// `record` is the record buffer (work.capacity bytes) holding `held` bytes of
// one record accepted by read_record; it is unpacked in place. `frame` is the
// frame area, with 30 samples of history before it and room for the record's
// sample count. Returns kOk, kBadChecksum (checksum or method does not
// check) or kCorruptFrame (damaged packing or adaptive code, or a payload
// shorter than its codes). The general decoder notes a checksum mismatch in
// work.checksum_mismatch and returns kOk when the frame decodes.
ErrorCode decode_wide_frame(uint8_t* record, size_t held, FrameDecoderWork& work, int16_t* frame);
ErrorCode decode_magnitude_frame(uint8_t* record, size_t held, FrameDecoderWork& work,
                                 uint8_t* frame);
ErrorCode decode_general_frame(uint8_t* record, size_t held, FrameDecoderWork& work,
                               uint8_t* frame);

}  // namespace tarnel

#pragma once
// Record census: what the frame records of a stretch hold, read from their
// headers alone (no payload is decoded, no checksum is tested), so that a
// compressed file can be described at the speed of reading it.

#include <array>
#include <cstdint>
#include <string_view>

#include "codec/byte_io.hpp"
#include "codec/format.hpp"
#include "codec/status.hpp"
#include "codec/stream.hpp"

namespace tarnel {

// The code families of the residuals, by sample width, format version and
// method.
enum class CodeFamily : uint8_t {
  kFixed8,       // 8-bit samples: one of the fixed prefix codes
  kStored8,      // 8-bit samples stored as they are
  kMagnitude8,   // 8-bit samples: magnitude-class codes
  kAdaptive8,    // 8-bit samples: the adaptive Huffman code
  kMagnitude16,  // 16-bit samples: magnitude-class code variants
};
inline constexpr size_t kCodeFamilies = 5;

CodeFamily code_family(unsigned width, uint16_t format_version, uint8_t method);
std::string_view code_family_name(CodeFamily family);

// Counts of the records of one or more stretches.
struct RecordCensus {
  uint16_t format_version = 0;  // of the last stretch surveyed
  uint8_t width = 0;            // bytes per sample of the last stretch
  uint64_t records = 0;
  uint64_t packed_records = 0;  // run-length packed
  uint64_t samples = 0;         // all tracks together
  // Records by sample count (frame size) and by predictor order.
  std::array<uint64_t, kMaxRecordSamples + 1> by_frame_size{};
  std::array<uint64_t, kMaxOrder + 1> by_order{};
  std::array<uint64_t, kCodeFamilies> by_family{};
};

// Reads the frame records of a stretch of format.byte_count bytes of sample
// data from `in`, counting them in `census`, and gives `out` as many zero
// bytes as the stretch restores to (so that a container routine finds its
// positions as after restoring). Returns kOk, kCorruptFrame or an I/O error
// (a record cut short is kReadPastEnd). Memory stays one record.
ErrorCode survey_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        RecordCensus& census);

}  // namespace tarnel

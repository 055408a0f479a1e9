/*
 * Describes a compressed stretch from its record headers alone. survey_stream checks the format
 * version, reads each record into one buffer of record_capacity bytes, and tallies it by sample
 * count, order and code family (from code_family). It stops once the expected sample count is used
 * up, then gives the sink the stretch's byte count in zeros, 64 KiB at a time.
 */
#include "codec/record_census.hpp"

#include <algorithm>
#include <memory>

#include "codec/frame_decoder.hpp"
#include "codec/frame_record.hpp"

namespace tarnel {
namespace {

constexpr uint8_t kStoredMethod8 = 8;

// Zero bytes handed to the sink in pieces of this size.
constexpr size_t kZeroBytes = 64 * 1024;

ErrorCode write_zeros(ByteSink& out, uint64_t count) {
  static const std::array<uint8_t, kZeroBytes> zeros{};
  while (count > 0) {
    // Each piece is at most 65536 bytes: a count of 100000 goes out as 65536, then 34464.
    const size_t piece = size_t(std::min<uint64_t>(count, zeros.size()));
    if (ErrorCode e = out.write(zeros.data(), piece)) return e;
    count -= piece;
  }
  return kOk;
}

}  // namespace

CodeFamily code_family(unsigned width, uint16_t format_version, uint8_t method) {
  // Two-byte samples always map to kMagnitude16, before choose_frame_decoder is asked.
  if (width == 2) return CodeFamily::kMagnitude16;
  switch (choose_frame_decoder(width, format_version)) {
    case FrameDecoderKind::kMagnitude:
      return CodeFamily::kMagnitude8;
    case FrameDecoderKind::kGeneral:
      // Among general-decoder versions, low bits equal to 2 mean the adaptive code; otherwise
      // method 8 means stored samples and any other method the fixed codes.
      if ((format_version & 3) == 2) return CodeFamily::kAdaptive8;
      return method == kStoredMethod8 ? CodeFamily::kStored8 : CodeFamily::kFixed8;
    case FrameDecoderKind::kWide:
      break;
  }
  return CodeFamily::kMagnitude16;
}

std::string_view code_family_name(CodeFamily family) {
  switch (family) {
    case CodeFamily::kFixed8:
      return "fixed 8-bit codes";
    case CodeFamily::kStored8:
      return "stored 8-bit samples";
    case CodeFamily::kMagnitude8:
      return "8-bit magnitude classes";
    case CodeFamily::kAdaptive8:
      return "adaptive Huffman";
    case CodeFamily::kMagnitude16:
      return "16-bit magnitude classes";
  }
  return "";
}

ErrorCode survey_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        RecordCensus& census) {
  if (ErrorCode e = check_format_version(format.format_version, format.width)) return e;
  census.format_version = format.format_version;
  census.width = format.width;
  const size_t capacity = record_capacity(format.width);
  const auto record = std::make_unique_for_overwrite<uint8_t[]>(capacity);
  // Samples expected: every byte of the stretch, a lone last low byte of a
  // 16-bit sample counting as a sample.
  uint64_t expected = (uint64_t(format.byte_count) + format.width - 1) / format.width;
  while (expected > 0) {
    size_t held = 0;
    if (ErrorCode e = read_record(in, format.format_version, record.get(), capacity, held)) {
      return e;
    }
    const RecordFields fields = record_fields(record.get(), held, format.format_version);
    // Tested before the subtraction, so expected never wraps below zero.
    if (fields.sample_count > expected) return kSampleMismatch;
    expected -= fields.sample_count;
    ++census.records;
    census.samples += fields.sample_count;
    if (fields.packed) ++census.packed_records;
    ++census.by_frame_size[fields.sample_count];
    ++census.by_order[fields.order];
    ++census.by_family[size_t(code_family(format.width, format.format_version, fields.method))];
  }
  // Zeros go out only once every record was read; an error returns before any are written.
  return write_zeros(out, format.byte_count);
}

}  // namespace tarnel

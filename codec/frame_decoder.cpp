#include "codec/frame_decoder.hpp"

#include <cstring>

#include "codec/analysis.hpp"
#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude16.hpp"
#include "codec/codes/magnitude8.hpp"
#include "codec/filters.hpp"
#include "codec/frame_record.hpp"
#include "codec/run_length.hpp"
#include "codec/wide_frame.hpp"

namespace tarnel {

namespace {

// Runs the synthesis filter over the decoded residuals when the record has
// a predictor; `frame` has the record's order of history samples before it.
template <class Sample>
void synthesize_frame(const RecordFields& fields, Sample* frame) {
  if (fields.order == 0) return;
  CoefficientSet c{};
  load_coefficients(fields, c.data());
  synthesize(c.data(), frame - fields.order, fields.sample_count, fields.order);
}

// Unpacks the record and checks it against its checksum, as the 16-bit and
// magnitude-class decoders do whatever the format version.
ErrorCode unpack_and_verify(uint8_t* record, size_t& held, FrameDecoderWork& work) {
  if (ErrorCode e = unpack_record(record, held, work.capacity, work.scratch.get())) return e;
  return verify_checksum(record) ? kOk : kBadChecksum;
}

// Method 8: the residual bytes as they are, one per sample.
ErrorCode copy_stored(const uint8_t* payload, size_t size, size_t n, uint8_t* out) {
  if (size < n) return kCorruptFrame;
  std::memcpy(out, payload, n);
  return kOk;
}

// The residual bytes of a general 8-bit frame, by the coder of the version.
ErrorCode decode_general_residuals(const RecordFields& fields, const uint8_t* payload,
                                   FrameDecoderWork& work, uint8_t* out) {
  if ((work.format_version & 3) == 2) {
    return decode_adaptive_frame(work.model, payload, fields.payload_size, fields.sample_count,
                                 out);
  }
  if (fields.method == kStoredMethod) {
    return copy_stored(payload, fields.payload_size, fields.sample_count, out);
  }
  return decode_code(fields.method, payload, fields.payload_size, fields.sample_count, out);
}

}  // namespace

FrameDecoderKind choose_frame_decoder(unsigned width, uint16_t format_version) {
  if (width != 1) return FrameDecoderKind::kWide;
  return (format_version & 3) == 3 ? FrameDecoderKind::kMagnitude : FrameDecoderKind::kGeneral;
}

void prepare_frame_decoder(FrameDecoderWork& work, uint16_t format_version, unsigned width) {
  work.format_version = format_version;
  work.capacity = record_capacity(width);
  work.scratch = std::make_unique<uint8_t[]>(work.capacity);
  reset_model(work.model);
}

ErrorCode decode_wide_frame(uint8_t* record, size_t held, FrameDecoderWork& work, int16_t* frame) {
  if (ErrorCode e = unpack_and_verify(record, held, work)) return e;
  const RecordFields fields = record_fields(record, held, work.format_version);
  // Residual decoding and synthesis run side by side in one pass.
  CoefficientSet c{};
  if (fields.order > 0) load_coefficients(fields, c.data());
  return restore_wide_frame(fields.method, record + fields.payload_offset, fields.payload_size,
                            fields.sample_count, c.data(), fields.order, frame);
}

ErrorCode decode_magnitude_frame(uint8_t* record, size_t held, FrameDecoderWork& work,
                                 uint8_t* frame) {
  if (ErrorCode e = unpack_and_verify(record, held, work)) return e;
  const RecordFields fields = record_fields(record, held, work.format_version);
  if (ErrorCode e = decode_magnitude_residuals(fields.method, record + fields.payload_offset,
                                               fields.payload_size, fields.sample_count, frame)) {
    return e;
  }
  synthesize_frame(fields, frame);
  return kOk;
}

ErrorCode decode_general_frame(uint8_t* record, size_t held, FrameDecoderWork& work,
                               uint8_t* frame) {
  const uint16_t version = work.format_version;
  if (version >= 4) {
    if (ErrorCode e = unpack_record(record, held, work.capacity, work.scratch.get())) return e;
  }
  if (is_long_layout(version) && !verify_checksum(record)) work.checksum_mismatch = true;
  const RecordFields fields = record_fields(record, held, version);
  if (ErrorCode e = decode_general_residuals(fields, record + fields.payload_offset, work, frame)) {
    return e;
  }
  synthesize_frame(fields, frame);
  return kOk;
}

}  // namespace tarnel

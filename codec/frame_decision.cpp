/*
 * Turns one frame decision into bytes. The payload is coded just past the coefficient area that
 * the order sizes, and finish_record closes the record around it. write_frame_record also packs
 * the record and appends it to a sink. 8-bit payloads go to the magnitude-class, stored or fixed
 * codes according to the flag and the method; 16-bit payloads always go to the wide variants.
 */
#include "codec/frame_decision.hpp"

#include <cstring>

#include "codec/codes/fixed8.hpp"
#include "codec/codes/magnitude16.hpp"
#include "codec/codes/magnitude8.hpp"
#include "codec/run_length.hpp"

namespace tarnel {
namespace {

// The flag decides how the method is read. With magnitude codes it names a magnitude-class
// variant, and only without them does kStoredMethod mean raw residual bytes, n of them, one per
// sample.
size_t encode_payload(const uint8_t* residuals, size_t n, const CodeChoice& choice,
                      bool magnitude_codes, uint8_t* payload) {
  if (magnitude_codes) return encode_magnitude_frame(residuals, n, choice.method, payload);
  if (choice.method == kStoredMethod) {
    std::memcpy(payload, residuals, n);
    return n;
  }
  return encode_code(choice.method, residuals, n, payload);
}
// 16-bit residuals have a single code family, so the magnitude flag is ignored here.
size_t encode_payload(const int16_t* residuals, size_t n, const CodeChoice& choice, bool,
                      uint8_t* payload) {
  return encode_wide_variant(residuals, n, choice.method, payload);
}

template <class Sample>
uint16_t build_record(const FrameDecision<Sample>& d, size_t n, bool magnitude_codes,
                      uint8_t* record) {
  // The payload starts past the header and the coefficients of d.order, so finish_record must be
  // given that same order to lay the record out around it.
  uint8_t* payload = record + payload_offset(d.order);
  const size_t length = encode_payload(d.residuals, n, d.choice, magnitude_codes, payload);
  return finish_record(record, d.coefficients.data(), d.order, uint16_t(n), d.choice.method,
                       length);
}

template <class Sample>
ErrorCode write_record(const FrameDecision<Sample>& d, size_t n, bool magnitude_codes,
                       uint8_t* record, uint8_t* scratch, ByteSink& out, uint32_t& written) {
  // build_record's returned length is dropped. The byte count written is read back from the record
  // after pack_record has rewritten it in place through scratch.
  build_record(d, n, magnitude_codes, record);
  pack_record(record, scratch);
  const uint16_t total = record_length(record);
  if (ErrorCode e = out.write(record, total)) return e;
  written += total;
  return kOk;
}

}  // namespace

uint16_t build_frame_record(const FrameDecision<uint8_t>& d, size_t n, bool magnitude_codes,
                            uint8_t* record) {
  return build_record(d, n, magnitude_codes, record);
}
uint16_t build_frame_record(const FrameDecision<int16_t>& d, size_t n, bool magnitude_codes,
                            uint8_t* record) {
  return build_record(d, n, magnitude_codes, record);
}

ErrorCode write_frame_record(const FrameDecision<uint8_t>& d, size_t n, bool magnitude_codes,
                             uint8_t* record, uint8_t* scratch, ByteSink& out, uint32_t& written) {
  return write_record(d, n, magnitude_codes, record, scratch, out, written);
}
ErrorCode write_frame_record(const FrameDecision<int16_t>& d, size_t n, bool magnitude_codes,
                             uint8_t* record, uint8_t* scratch, ByteSink& out, uint32_t& written) {
  return write_record(d, n, magnitude_codes, record, scratch, out, written);
}

}  // namespace tarnel

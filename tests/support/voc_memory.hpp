#pragma once
// VOC files in memory for tests: builders for VOC files block by block, a
// walker over compressed VOC files, and the two container routines run over
// byte vectors with an observer that records what the table would show.

#include <cstdint>
#include <span>
#include <vector>

#include "codec/status.hpp"
#include "codec/stream.hpp"
#include "containers/container.hpp"
#include "support/recording_observer.hpp"

namespace tarnel::test {

using Bytes = std::vector<uint8_t>;

struct VocRun {
  ErrorCode code = kOk;
  Bytes bytes;  // the output, also what was written before a failure
  RecordingObserver observer;
  uint64_t input_left = 0;        // bytes of the input not read
  uint64_t unrestored_bytes = 0;  // as the routine set it in its job
};

VocRun compress_voc(std::span<const uint8_t> input, const EncoderSettings& settings = {});
VocRun restore_voc(std::span<const uint8_t> input);

// --- building VOC files -------------------------------------------------

void put16(Bytes& out, uint16_t v);
void put24(Bytes& out, uint32_t v);
void put32(Bytes& out, uint32_t v);
void append(Bytes& out, std::span<const uint8_t> more);

// The check word that belongs to a VOC version.
constexpr uint16_t voc_check_word(uint16_t version) {
  return uint16_t(~version + 0x1234);
}

// 26 bytes: identification, header size, version, check word.
Bytes voc_header(uint16_t version);
Bytes voc_header(uint16_t version, uint16_t check_word, uint16_t header_size = 26);
// "Tarnel-squeezed VOC" header with container version 2.1.
Bytes compressed_voc_header(uint16_t check_word, uint8_t major = 2);

// A type byte, a 24-bit length and a body (the length need not match it).
Bytes voc_block(uint8_t type, uint32_t length, std::span<const uint8_t> body = {});
Bytes sound_data_block(uint8_t time_constant, std::span<const uint8_t> samples, uint8_t pack = 0);
Bytes continuation_block(std::span<const uint8_t> samples);
Bytes extended_block(uint16_t time_constant, uint8_t mode, uint8_t pack = 0);
struct NewSound {
  uint32_t rate = 22050;
  uint8_t bits = 16;
  uint8_t channels = 1;
  uint16_t format = 4;
  uint8_t reserved[4] = {};
};
// Type 9 with the length field data + 12, or `length` when given.
Bytes new_sound_block(const NewSound& head, std::span<const uint8_t> samples);
Bytes new_sound_block(const NewSound& head, std::span<const uint8_t> samples, uint32_t length);

// Joins a header and blocks into one file.
Bytes join(std::initializer_list<Bytes> parts);

// Deterministic sound: a few mixed sines with some noise. 8-bit samples are
// unsigned bytes; 16-bit samples little-endian signed words. `count` is in
// samples, interleaved over `tracks`.
Bytes sound8(size_t count, uint32_t seed = 1, unsigned tracks = 1);
Bytes sound16(size_t count, uint32_t seed = 1, unsigned tracks = 1);
Bytes noise_bytes(size_t count, uint32_t seed);

// --- reading VOC files ---------------------------------------------------

// The offsets of the type bytes of a VOC file's blocks, up to and including
// the terminator, walked as the compressor reads them (types 3, 4, 6, 7 and 8
// by their fixed body sizes, the others by their length fields). Stops at a
// type above 9 or at the end of the file.
std::vector<size_t> voc_block_offsets(std::span<const uint8_t> file);

// --- reading compressed VOC files ---------------------------------------

struct RecordInfo {
  uint16_t sample_count = 0;
  uint8_t method = 0;  // bits 0-6 of the method byte
};

struct CompressedBlock {
  uint8_t type = 0;
  size_t offset = 0;            // of the type byte
  uint32_t length = 0;          // the 24-bit length field
  size_t head_size = 0;         // type byte and fixed fields before the records
  size_t records_size = 0;      // bytes of the records found
  uint16_t format_version = 0;  // 0xFF and 0xFD
  uint32_t data_length = 0;
  std::vector<RecordInfo> records;
};

// Walks a compressed VOC file written by the compressor: the blocks up to the
// terminator and the records of each compressed sound block, taken until
// their sample counts cover the data length (continuation blocks hold 8-bit
// data). Stops early, without failing, at anything it cannot follow.
std::vector<CompressedBlock> walk_compressed_voc(std::span<const uint8_t> file);

}  // namespace tarnel::test

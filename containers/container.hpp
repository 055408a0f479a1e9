#pragma once
// What every container routine works with: the open input and output, the
// observer that draws the file's line of the statistics table, and a place
// for the detail that some messages name.

#include <cstdint>
#include <string>

#include "codec/byte_io.hpp"
#include "codec/status.hpp"
#include "codec/stream.hpp"

namespace tarnel {

// The compressor's refusal of sample data longer than a compressed file can
// describe: a raw file of 4 GiB or more, a WAVE data chunk of 2 GiB or more.
inline constexpr ErrorCode kSampleDataTooLong = -14;

// The file's line of the statistics table; the front end implements it and
// decides whether anything is shown (quiet mode).
class FileObserver : public StreamObserver {
 public:
  // The sample layout is known: bits per sample, tracks, rate (0 = unknown).
  virtual void describe(uint16_t /*bits*/, uint16_t /*tracks*/, uint32_t /*rate*/) {}
  // The file was coded without error; the output is still open.
  virtual void finish() {}
};

struct FileJob {
  ByteSource& input;  // positioned at offset 0
  ByteSink& output;   // empty
  FileObserver& observer;
  EncoderSettings encoder{};  // compressor only
  // Set with some error codes: the algorithm name of a foreign WAVE format
  // tag, or the chunk or list type that a compressed wave list did not expect.
  std::string detail{};
};

}  // namespace tarnel

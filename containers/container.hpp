#pragma once
// What every container routine works with: the open input and output, the
// observer that draws the file's line of the statistics table, and a place
// for the detail that some messages name.

#include <cstdint>
#include <string>

#include "codec/byte_io.hpp"
#include "codec/record_census.hpp"
#include "codec/status.hpp"
#include "codec/stream.hpp"

namespace tarnel {

// Conditions of the containers, both directions, from -200 (see
// codec/status.hpp).
inline constexpr ErrorCode kSampleWidth{-200};  // samples neither 8 nor 16 bits wide
inline constexpr ErrorCode kCorruptFmt{-201};   // "fmt " too short for its form, or 0 channels
// Compressing: sample data longer than a compressed file can describe: a raw
// file of 4 GiB or more, a WAVE data chunk of 2 GiB or more.
inline constexpr ErrorCode kSampleDataTooLong{-202};
// Listed in the compressor's error table; no check raises it (a
// list of another type is copied as it is).
inline constexpr ErrorCode kMissingWaveListType{-203};
inline constexpr ErrorCode kWaveCorruptSilence{-204};     // a "slnt" chunk whose size is not 4
inline constexpr ErrorCode kWaveUnknownListChunk{-205};   // not "data"/"slnt" in a wave list
inline constexpr ErrorCode kWaveAlreadyCompressed{-206};  // samples not PCM; detail: algorithm
inline constexpr ErrorCode kWaveCorruptList{-207};        // a wave list whose chunks reach past
                                                          // its end
inline constexpr ErrorCode kNotVocFile{-208};             // header or version/check word pair
inline constexpr ErrorCode kBadVocBlockType{-209};        // block type above 9
inline constexpr ErrorCode kVocAlreadyCompressed{-210};   // type 9 format neither 0 nor 4
inline constexpr ErrorCode kCorruptVocBlock{-211};        // type 1 length < 2, type 9 length <
                                                          // 12 or 0 channels
// Restoring.
inline constexpr ErrorCode kRestoreWaveForeignAlgorithm{-212};  // detail: algorithm name
inline constexpr ErrorCode kRestoreWaveNotCompressed{-213};     // format tag 1
inline constexpr ErrorCode kRestoreWaveCorruptFact{-214};       // "fact" size not 4
inline constexpr ErrorCode kRestoreWaveMissingFact{-215};       // no "fact" after "fmt "
inline constexpr ErrorCode kRestoreWaveUnknownChunk{-216};      // in a wave list; detail: its id
inline constexpr ErrorCode kObsoleteContainer{-217};            // container major version 0
inline constexpr ErrorCode kNewerVersion{-218};     // a container or format version too new
inline constexpr ErrorCode kCorruptVcHeader{-219};  // header size or version/check word sum
inline constexpr ErrorCode kBadVcBlockType{-220};   // not 0, 3 to 8, 0xFD to 0xFF
inline constexpr ErrorCode kHeaderTooShort{-221};   // a compressed raw file shorter than its header
// Compressing: format tag 1 with an extensible extension of PCM sub-format,
// which a compressed file could not tell from format tag 0xFFFE.
inline constexpr ErrorCode kWavePcmWithExtensibleExtension{-222};
// Compressing: format tag 0xFFFE with a sub-format other than PCM that names
// no algorithm known here (a known one gives kWaveAlreadyCompressed, as a
// format tag other than 1 and 0xFFFE does).
inline constexpr ErrorCode kWaveExtensibleNotPcm{-223};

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
  unsigned threads = 1;       // restorer: threads restoring frames
  // Restorer: when set, the records are counted here instead of restored
  // (the output gets zero bytes in place of the samples).
  RecordCensus* census = nullptr;
  // Restorer: restore through damaged records (decode_stream's rescue).
  bool rescue = false;
  // Restorer: sample frames of the file's stretches restored so far.
  uint64_t frames_before = 0;
  // Restorer: silent stretches made in place of damaged records.
  uint64_t damaged_stretches = 0;
  // Set with some error codes: the algorithm name of a foreign WAVE format
  // tag, or the chunk or list type that a compressed wave list did not expect.
  std::string detail{};
  // Restorer: bytes of the input after the end of what its header describes;
  // not restored. Set by a routine that returns kOk and leaves the input at
  // that end (a compressed raw file followed by more bytes, such as a second
  // file appended to it). VOC and WAVE files describe no such bytes: their
  // tails are copied to the output and this stays 0.
  uint64_t unrestored_bytes = 0;
};

// What a copy does when its input ends before the bytes asked for.
enum class Shortfall : uint8_t {
  kRefuse,           // kReadPastEnd before anything is copied (a chunk must be whole)
  kCopyWhatIsThere,  // the bytes there are, and kOk (a VOC block cut short keeps them)
};

// Copies `size` bytes from `in` to `out` through one small buffer.
ErrorCode copy_bytes(ByteSource& in, ByteSink& out, uint64_t size, Shortfall shortfall);
// Copies everything from the input's position to its end.
ErrorCode copy_rest(ByteSource& in, ByteSink& out);

// Decode stream, or Survey stream when the job only counts the records.
// With job.rescue the stream is restored through damage, and its damaged
// stretches reach the observer counted from the file's first sample frame.
ErrorCode restore_stream(FileJob& job, ByteSource& in, ByteSink& out, const StreamFormat& format);

// The same for a stretch whose records the container says take `region`
// bytes of `in`: with job.rescue, restoring reads no further, and after a
// damaged stretch the rest of the region is passed over, so that the
// container goes on where its structure says; without, as restore_stream.
ErrorCode restore_stream_in(FileJob& job, ByteSource& in, ByteSink& out, const StreamFormat& format,
                            uint64_t region);

}  // namespace tarnel

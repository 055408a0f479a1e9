#pragma once
// The two frame pipelines. Encode stream cuts a stretch of interleaved sample
// data into frames per track and appends one frame record per track and
// frame period; Decode stream reads them back and re-interleaves them.
//
// Frame periods: while at least 2 x FS sample frames remain, each takes FS
// per track. At the end, with s sample frames left: one track takes FS while
// more than FS remain, then the rest; several tracks take floor(s/2) and then
// s - floor(s/2) when s > FS, else s. A byte count that is not a whole number
// of sample frames leaves L bytes over: they become one extra sample for
// tracks 0 .. ceil(L / width) - 1 in the last frame period (a lone low byte
// of a 16-bit sample is stored with high byte 0).

#include <cstdint>

#include "codec/byte_io.hpp"
#include "codec/format.hpp"
#include "codec/status.hpp"

namespace tarnel {

struct StreamFormat {
  uint32_t byte_count = 0;      // bytes of interleaved sample data in the stretch
  uint16_t tracks = 1;          // 1 to 65535
  uint8_t width = 1;            // bytes per sample: 1 or 2
  uint16_t format_version = 5;  // of the container; decides coders and record layout
};

struct EncoderSettings {
  uint16_t frame_size = kDefaultFrameSize;  // kMinFrameSize to kMaxFrameSize
  uint8_t order = kDefaultOrder;            // 0 to kMaxOrder; 0 searches the best order per frame
  bool extra_compression = false;
  // Best compression: per frame the cheapest of several analyses and
  // orders, and per block of up to frame_size sample frames the cheapest
  // cutting into frame periods (order, when not 0, caps the order).
  bool best = false;
  // Threads coding frames: 1 codes them on the calling thread alone; more
  // start workers. The records are the same for every count.
  uint8_t threads = 1;
};

// Told about the progress of a stream; the statistics table implements it.
class StreamObserver {
 public:
  virtual ~StreamObserver() = default;
  // Percentage of the stretch handled so far, after each frame period.
  virtual void progress(uint32_t /*percent*/) {}
  // Sample frames coded or restored.
  virtual void count_samples(uint32_t /*sample_frames*/) {}
  // Restoring: a record of 8-bit samples whose checksum does not check was
  // decoded all the same (the format leaves the checksums of these records untested,
  // so such a record is not refused; the restored file may differ). Told at
  // most once per stream.
  virtual void checksum_mismatch() {}
  // Restoring through damage: `frames` samples of `track` from sample frame
  // `first_frame` of the stretch (counted from 0) are silence in place of
  // records that were damaged or lost. Told once per stretch of a track,
  // after its last silent sample.
  virtual void damaged(unsigned /*track*/, uint64_t /*first_frame*/, uint64_t /*frames*/) {}
};

struct DecodeSettings {
  // Threads restoring the tracks of a several-track stream side by side;
  // the output, the observer's calls and the result are the same for every
  // count.
  unsigned threads = 1;
  // Restore through damage instead of stopping at the first failing record
  // (codec/record_search.hpp tells what passes for a record): a record
  // whose body fails becomes silence of its sample count; after a damaged
  // header the records are searched for byte by byte, the records lost
  // become silence and the record found goes to the track and the time
  // that its distance in bytes and the signal's continuity point to; a
  // stretch whose records end early is completed with silence. Each silent
  // stretch is told to the observer (damaged()). The tracks are restored
  // on the calling thread whatever `threads` says. A stream without damage
  // restores exactly as without rescue.
  bool rescue = false;
};

// Reads format.byte_count bytes from `in` and appends frame records to `out`.
// `records_bytes` receives the bytes of frame records appended, also when the
// stream stops on an error. Returns kOk, the I/O error of a read (a short
// read is kReadPastEnd) or of a write, or kOutOfMemory.
ErrorCode encode_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        const EncoderSettings& settings, StreamObserver* observer,
                        uint32_t& records_bytes);

// Reads frame records from `in` until format.byte_count bytes of sample data
// are restored and writes them to `out`. Returns kOk, kCorruptFrame,
// kBadChecksum, kSampleMismatch, kOutOfMemory, or an I/O error (a header or
// record cut short by the end of the data is kReadPastEnd). What it holds
// follows the records it reads, never the track or byte count claimed. A
// checksum mismatch of an 8-bit record is told to the observer only.
// `threads` above 1 restores the tracks of several-track streams side by
// side; the output, the observer's calls and the result are the same.
ErrorCode decode_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        StreamObserver* observer, unsigned threads = 1);
// The same with the settings of restoring. With rescue, damaged records are
// no failure: the result is kOk, an I/O error of the source or sink, or
// kOutOfMemory (kSampleMismatch only when no damage was met before it).
ErrorCode decode_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        StreamObserver* observer, const DecodeSettings& settings);

}  // namespace tarnel

/*
 * Routes each stream to plain decoding, record counting or rescue, and copies bytes the containers
 * carry over. Rescue keeps a running count of sample frames in the job, so each damaged stretch a
 * stream reports is placed within the whole file. A rescued stretch can also be confined to the
 * bytes its container assigns it.
 */
#include "containers/container.hpp"

#include <algorithm>
#include <array>

namespace tarnel {

namespace {

// The pieces in which the containers copy bytes they carry over.
constexpr size_t kCopyPieceBytes = 8192;

// Forwards a stream's reports to the file's observer; damaged stretches are
// counted from the file's first sample frame and noted in the job.
class RescueObserver final : public StreamObserver {
 public:
  explicit RescueObserver(FileJob& job) : job_(job) {}
  void progress(uint32_t percent) override { job_.observer.progress(percent); }
  void count_samples(uint32_t sample_frames) override {
    job_.observer.count_samples(sample_frames);
  }
  void checksum_mismatch() override { job_.observer.checksum_mismatch(); }
  // The stream counts first_frame from its own start, so frames_before shifts it: after 1000
  // earlier frames, a stretch at frame 10 is reported at 1010.
  void damaged(unsigned track, uint64_t first_frame, uint64_t frames) override {
    ++job_.damaged_stretches;
    job_.observer.damaged(track, job_.frames_before + first_frame, frames);
  }

 private:
  FileJob& job_;
};

// At most `limit` bytes of a source.
class LimitedSource final : public ByteSource {
 public:
  LimitedSource(ByteSource& in, uint64_t limit) : in_(in), left_(limit) {}
  ErrorCode read(uint8_t* dst, size_t size, size_t& got) override {
    got = 0;
    // Once left_ reaches 0, reads return kOk with got 0, which the decoder sees as the end of
    // input.
    const size_t asked = size_t(std::min<uint64_t>(size, left_));
    if (asked == 0) return kOk;
    const ErrorCode e = in_.read(dst, asked, got);
    left_ -= got;
    return e;
  }
  // The smaller of the limit and what the underlying source still holds.
  uint64_t remaining() const override { return std::min(left_, in_.remaining()); }

  // Reads and drops what is left.
  ErrorCode pass_over() {
    std::array<uint8_t, 4096> piece;
    for (;;) {
      size_t got = 0;
      if (ErrorCode e = read(piece.data(), piece.size(), got)) return e;
      if (got == 0) return kOk;
    }
  }

 private:
  ByteSource& in_;
  uint64_t left_;
};

ErrorCode rescue_stream(FileJob& job, ByteSource& in, ByteSink& out, const StreamFormat& format) {
  RescueObserver observer(job);
  const DecodeSettings settings{job.threads, true};
  const ErrorCode e = decode_stream(in, out, format, &observer, settings);
  // A header of 0 tracks or width 0 holds no sample frames (the stream has
  // refused it).
  const uint64_t frame_bytes = uint64_t(format.tracks) * format.width;
  // Ceiling division counts a partial frame as whole: byte_count 10 with 2 tracks of width 2 gives
  // 4-byte frames and 3 frames. The count grows even when decoding failed.
  if (frame_bytes != 0) job.frames_before += (format.byte_count + frame_bytes - 1) / frame_bytes;
  return e;
}

}  // namespace

ErrorCode restore_stream(FileJob& job, ByteSource& in, ByteSink& out, const StreamFormat& format) {
  if (job.census != nullptr) return survey_stream(in, out, format, *job.census);
  if (!job.rescue) return decode_stream(in, out, format, &job.observer, job.threads);
  return rescue_stream(job, in, out, format);
}

ErrorCode restore_stream_in(FileJob& job, ByteSource& in, ByteSink& out, const StreamFormat& format,
                            uint64_t region) {
  if (job.census != nullptr || !job.rescue) return restore_stream(job, in, out, format);
  LimitedSource records(in, region);
  const uint64_t stretches = job.damaged_stretches;
  if (ErrorCode e = rescue_stream(job, records, out, format)) return e;
  // The rest of the region is drained only when this stream added a damaged stretch, so the
  // container resumes where the region ends.
  return job.damaged_stretches > stretches ? records.pass_over() : kOk;
}

ErrorCode copy_bytes(ByteSource& in, ByteSink& out, uint64_t size, Shortfall shortfall) {
  // With kRefuse, a chunk that is too short is refused before any byte is written.
  if (shortfall == Shortfall::kRefuse && in.remaining() < size) return kReadPastEnd;
  std::array<uint8_t, kCopyPieceBytes> buffer;
  while (size > 0) {
    const size_t want = size_t(std::min<uint64_t>(size, buffer.size()));
    size_t got = 0;
    if (ErrorCode e = in.read(buffer.data(), want, got)) return e;
    if (ErrorCode e = out.write(buffer.data(), got)) return e;
    // A short read ends the copy; the bytes already read have been written either way.
    if (got < want) return shortfall == Shortfall::kRefuse ? kReadPastEnd : kOk;
    size -= got;
  }
  return kOk;
}

ErrorCode copy_rest(ByteSource& in, ByteSink& out) {
  std::array<uint8_t, kCopyPieceBytes> buffer;
  for (;;) {
    size_t got = 0;
    if (ErrorCode e = in.read(buffer.data(), buffer.size(), got)) return e;
    // A read of zero bytes marks the end of input.
    if (got == 0) return kOk;
    if (ErrorCode e = out.write(buffer.data(), got)) return e;
  }
}

}  // namespace tarnel

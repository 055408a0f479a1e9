// Encode stream: reads interleaved sample data in large chunks, cuts it into
// frame periods (one frame of every track, track 0 first), codes every frame
// after the 30 samples of history of its track, packs each record and
// appends it to the output. With best compression each period of that
// cutting is a block that the best encoder cuts into periods of its own
// (codec/best_encoder.hpp).
//
// Buffers, allocated once per stream:
//   input    one track: [30 samples of history][chunk], so each frame is coded
//            where it was read, its history being the samples just before it;
//            several tracks: [chunk] of interleaved sample frames.
//   history  several tracks only: 30 samples per track that has a sample in
//            the stream, carried between frames.
//   work     several tracks only: [30 samples of history][frame of one track].
//   record   one record, and the packer's scratch beside it.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "codec/best_encoder.hpp"
#include "codec/frame_encoder.hpp"
#include "codec/frame_record.hpp"
#include "codec/run_length.hpp"
#include "codec/stream.hpp"
#include "codec/stream_samples.hpp"

namespace tarnel {

namespace {

// Bytes asked for per read (at least two frame periods are held anyway).
// The frame sizes do not depend on it: they follow from what is left.
inline constexpr size_t kReadBytes = 256 * 1024;

// Sample frames per track of the next frame period, given the whole sample
// frames left in the stream: frame size while at least two frame sizes are
// left (one track: while more than one is left), then for several tracks
// two halves of what is left when that is more than one frame size.
uint32_t period_frames(uint32_t left, unsigned tracks, unsigned frame_size) {
  if (tracks == 1 || left >= 2 * frame_size) return std::min(left, frame_size);
  return left > frame_size ? left / 2 : left;
}

template <class Sample>
void deinterleave(const Sample* src, unsigned tracks, size_t n, Sample* dst) {
  if (tracks == 2) {
    for (size_t k = 0; k < n; ++k) dst[k] = src[2 * k];
  } else {
    for (size_t k = 0; k < n; ++k) dst[k] = src[k * tracks];
  }
}

template <class Sample>
class StreamEncoder {
 public:
  StreamEncoder(ByteSource& in, ByteSink& out, const StreamFormat& format,
                const EncoderSettings& settings, StreamObserver* observer, uint32_t& written)
      : in_(in),
        out_(out),
        format_(format),
        settings_(settings),
        observer_(observer),
        written_(written),
        tracks_(format.tracks),
        coded_tracks_(unsigned(std::min<uint64_t>(
            format.tracks, (uint64_t(format.byte_count) + kWidth - 1) / kWidth))),
        frame_bytes_(size_t(format.tracks) * kWidth),
        unread_(format.byte_count) {
    coding_.extra_compression = settings.extra_compression;
    coding_.magnitude_codes = kWidth == 1 && (format.format_version & 3) != 1;
  }

  ErrorCode run() {
    if (settings_.best) return run_best();
    allocate();
    const uint32_t byte_count = format_.byte_count;
    uint32_t left = uint32_t(byte_count / frame_bytes_);
    const size_t leftover = byte_count % frame_bytes_;
    const unsigned extra_tracks = unsigned((leftover + kWidth - 1) / kWidth);
    for (;;) {
      const uint32_t n = period_frames(left, tracks_, settings_.frame_size);
      const bool last = n == left;
      const size_t period_bytes = n * frame_bytes_ + (last ? leftover : 0);
      if (ErrorCode e = fill_input(period_bytes)) return e;
      for (unsigned track = 0; track < coded_tracks_; ++track) {
        const size_t samples = n + (last && track < extra_tracks ? 1 : 0);
        if (samples == 0) continue;
        if (ErrorCode e = encode_track_frame(track, samples)) return e;
      }
      consumed_ += period_bytes;
      coded_ += period_bytes;
      left -= n;
      if (observer_) observer_->progress(uint32_t(coded_ * 100 / byte_count));
      if (last) return kOk;
    }
  }

 private:
  static constexpr unsigned kWidth = sizeof(Sample);

  // Best compression: the same blocks as the periods above, each cut into
  // periods of its own by the best encoder. Every track of a block is laid
  // out as [30 samples of history][the block's samples].
  ErrorCode run_best() {
    allocate();
    const size_t stride = kHistory + settings_.frame_size + 1;
    best_tracks_ = std::make_unique<Sample[]>(size_t(coded_tracks_) * stride);
    std::fill_n(best_tracks_.get(), size_t(coded_tracks_) * stride, kSilence<Sample>);
    best_pointers_ = std::make_unique<const Sample*[]>(coded_tracks_);
    for (unsigned t = 0; t < coded_tracks_; ++t) {
      best_pointers_[t] = best_tracks_.get() + size_t(t) * stride + kHistory;
    }
    prepare_best_encoder(best_work_, kWidth, coded_tracks_, settings_.frame_size);
    BestCoding coding;
    coding.max_order = settings_.order != 0 ? settings_.order : kMaxOrder;
    coding.magnitude_codes = coding_.magnitude_codes;

    const uint32_t byte_count = format_.byte_count;
    uint32_t left = uint32_t(byte_count / frame_bytes_);
    const size_t leftover = byte_count % frame_bytes_;
    const unsigned extra_tracks = unsigned((leftover + kWidth - 1) / kWidth);
    for (;;) {
      const uint32_t n = period_frames(left, tracks_, settings_.frame_size);
      const bool last = n == left;
      const size_t period_bytes = n * frame_bytes_ + (last ? leftover : 0);
      if (ErrorCode e = fill_input(period_bytes)) return e;
      const Sample* first = chunk_ + consumed_ / kWidth;
      for (unsigned t = 0; t < coded_tracks_; ++t) {
        Sample* block = best_tracks_.get() + size_t(t) * stride + kHistory;
        const size_t samples = n + (last && t < extra_tracks ? 1 : 0);
        deinterleave(first + t, tracks_, samples, block);
      }
      if (ErrorCode e = encode_best_block(best_pointers_.get(), n, last ? extra_tracks : 0, coding,
                                          best_work_, out_, written_)) {
        return e;
      }
      // The 30 samples that end the block become the next block's history.
      for (unsigned t = 0; t < coded_tracks_; ++t) {
        Sample* block = best_tracks_.get() + size_t(t) * stride + kHistory;
        std::memmove(block - kHistory, block - kHistory + n, kHistory * sizeof(Sample));
      }
      consumed_ += period_bytes;
      coded_ += period_bytes;
      left -= n;
      if (observer_) observer_->progress(uint32_t(coded_ * 100 / byte_count));
      if (last) return kOk;
    }
  }

  void allocate() {
    const size_t frame_size = settings_.frame_size;
    // A whole number of sample frames, unless the stream fits at once.
    capacity_ = std::max(2 * frame_size, kReadBytes / frame_bytes_) * frame_bytes_;
    capacity_ = std::min<size_t>(capacity_, format_.byte_count);
    const size_t prefix = tracks_ == 1 ? kHistory : 0;
    // One sample of slack: the high byte of a lone low byte is set there.
    input_ = std::make_unique<Sample[]>(prefix + capacity_ / kWidth + 1);
    std::fill_n(input_.get(), prefix, kSilence<Sample>);
    chunk_ = input_.get() + prefix;
    if (tracks_ > 1) {
      history_ = std::make_unique<Sample[]>(size_t(coded_tracks_) * kHistory);
      std::fill_n(history_.get(), size_t(coded_tracks_) * kHistory, kSilence<Sample>);
      work_area_ = std::make_unique<Sample[]>(kHistory + frame_size + 1);
    }
    const size_t record_size = encoder_record_capacity(kWidth, unsigned(frame_size + 1));
    record_ = std::make_unique<uint8_t[]>(record_size);
    pack_scratch_ = std::make_unique<uint8_t[]>(record_size);
    prepare_frame_encoder(frame_work_, kWidth, frame_size + 1);
  }

  uint8_t* chunk_bytes() { return reinterpret_cast<uint8_t*>(chunk_); }

  // Makes at least `need` unconsumed bytes available, moving what is left
  // (and, for one track, the 30 samples of history before it) to the front
  // and reading as much as fits.
  ErrorCode fill_input(size_t need) {
    const size_t pending = held_ - consumed_;
    if (pending >= need) return kOk;
    if (consumed_ > 0) {
      const size_t keep = tracks_ == 1 ? kHistory * kWidth : 0;
      std::memmove(chunk_bytes() - keep, chunk_bytes() + consumed_ - keep, keep + pending);
      held_ = pending;
      consumed_ = 0;
    }
    const size_t count = std::min<size_t>(capacity_ - held_, unread_);
    if (ErrorCode e = read_exact(in_, chunk_bytes() + held_, count)) return e;
    const size_t first_sample = held_ / kWidth;
    held_ += count;
    unread_ -= uint32_t(count);
    if (unread_ == 0 && held_ % kWidth != 0) chunk_bytes()[held_] = 0;
    convert_le_samples(chunk_ + first_sample, (held_ + kWidth - 1) / kWidth - first_sample);
    return kOk;
  }

  // Codes `n` samples of one track from the unconsumed input and writes the
  // record.
  ErrorCode encode_track_frame(unsigned track, size_t n) {
    const Sample* first = chunk_ + consumed_ / kWidth;
    const Sample* frame = first;
    Sample* history = nullptr;
    if (tracks_ > 1) {
      history = history_.get() + size_t(track) * kHistory;
      std::memcpy(work_area_.get(), history, kHistory * sizeof(Sample));
      deinterleave(first + track, tracks_, n, work_area_.get() + kHistory);
      frame = work_area_.get() + kHistory;
    }
    const unsigned order = settings_.order != 0 ? settings_.order
                                                : search_frame_order(frame, n, coding_, frame_work_,
                                                                     settings_.frame_size);
    encode_frame(frame - order, n, order, coding_, frame_work_, record_.get());
    pack_record(record_.get(), pack_scratch_.get());
    const uint16_t length = record_length(record_.get());
    if (ErrorCode e = out_.write(record_.get(), length)) return e;
    written_ += length;
    if (history) std::memcpy(history, frame + n - kHistory, kHistory * sizeof(Sample));
    return kOk;
  }

  ByteSource& in_;
  ByteSink& out_;
  const StreamFormat& format_;
  const EncoderSettings& settings_;
  StreamObserver* observer_;
  uint32_t& written_;
  const unsigned tracks_;
  // Tracks with at least one sample: all of them, unless the stream is
  // shorter than one sample frame.
  const unsigned coded_tracks_;
  const size_t frame_bytes_;  // bytes of one sample frame
  FrameCoding coding_;

  std::unique_ptr<Sample[]> input_;
  Sample* chunk_ = nullptr;  // where the read data starts in input_
  size_t capacity_ = 0;      // bytes of chunk
  size_t held_ = 0;          // bytes read into the chunk
  size_t consumed_ = 0;      // bytes of the chunk already coded
  uint32_t unread_;          // bytes of the stream not yet read
  uint64_t coded_ = 0;       // bytes of the stream already coded

  std::unique_ptr<Sample[]> history_;
  std::unique_ptr<Sample[]> work_area_;
  std::unique_ptr<uint8_t[]> record_;
  std::unique_ptr<uint8_t[]> pack_scratch_;
  FrameEncoderWork frame_work_;

  std::unique_ptr<Sample[]> best_tracks_;  // per track: [30 of history][block]
  std::unique_ptr<const Sample*[]> best_pointers_;
  BestEncoderWork best_work_;
};

ErrorCode encode_checked_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                                const EncoderSettings& settings, StreamObserver* observer,
                                uint32_t& records_bytes) {
  if (format.width == 1) {
    return StreamEncoder<uint8_t>(in, out, format, settings, observer, records_bytes).run();
  }
  return StreamEncoder<int16_t>(in, out, format, settings, observer, records_bytes).run();
}

bool valid_encoder_input(const StreamFormat& format, const EncoderSettings& settings) {
  return format.tracks >= 1 && (format.width == 1 || format.width == 2) &&
         encoder_writes(format.format_version, format.width) &&
         settings.frame_size >= kMinFrameSize && settings.frame_size <= kMaxFrameSize &&
         settings.order <= kMaxOrder;
}

}  // namespace

ErrorCode encode_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        const EncoderSettings& settings, StreamObserver* observer,
                        uint32_t& records_bytes) {
  records_bytes = 0;
  if (!valid_encoder_input(format, settings)) return kUnwritableFormat;
  ErrorCode result = kOk;
  if (format.byte_count == 0) {
    // An empty stream has no record.
  } else if (in.remaining() < format.byte_count) {
    // The data ends before the stream does: the read would fail anyway, so
    // fail before allocating for it.
    result = kReadPastEnd;
  } else {
    // The one place where an allocation failure (the only exception the
    // codec can meet) becomes an error code.
    try {
      result = encode_checked_stream(in, out, format, settings, observer, records_bytes);
    } catch (const std::bad_alloc&) {
      result = kOutOfMemory;
    } catch (const std::length_error&) {
      result = kOutOfMemory;
    }
  }
  if (observer) observer->count_samples(format.byte_count / (format.width * format.tracks));
  return result;
}

}  // namespace tarnel

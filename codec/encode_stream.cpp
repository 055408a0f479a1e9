// Encode stream: reads interleaved sample data, cuts it into frame periods
// (one frame of every track, track 0 first), codes every frame after the 30
// samples of its track that precede it, packs each record and appends it to
// the output. With best compression each period of that cutting is a block
// that the best encoder cuts into periods of its own
// (codec/best_encoder.hpp).
//
// A frame depends only on the input: its history is the 30 samples before it
// in its track (silence before the first). So the stream is read in jobs of
// whole periods, each job carrying the 30 sample frames before it, and the
// jobs are coded side by side on worker threads when there are several; the
// records are written, and the progress told, job by job in the order of the
// input, so the output is the same for every thread count.
//
// Buffers, allocated once per stream, per job place:
//   input    [30 sample frames of history][the job's interleaved samples]
//   records  the job's packed records
//   work     several tracks: [30 samples of history][frame of one track];
//            the frame encoder's scratch, or the best encoder's.

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "codec/best_encoder.hpp"
#include "codec/frame_encoder.hpp"
#include "codec/frame_record.hpp"
#include "codec/run_length.hpp"
#include "codec/stream.hpp"
#include "codec/stream_samples.hpp"
#include "codec/worker_pool.hpp"

namespace tarnel {

namespace {

// Input bytes a job aims at (whole periods, at least one). Big enough that
// handing a job over costs little, small enough that a few per worker keep
// memory low.
inline constexpr size_t kJobBytes = 128 * 1024;
// Jobs a stream of less than this many times kJobBytes is cut into.
inline constexpr size_t kJobsPerStream = 8;
// Jobs in flight per worker: one being coded, one read and waiting.
inline constexpr size_t kJobsPerWorker = 2;

// Sample frames per track of the next frame period, given the whole sample
// frames left in the stream: frame size while at least two frame sizes are
// left (one track: while more than one is left), then for several tracks
// two halves of what is left when that is more than one frame size.
uint32_t period_frames(uint32_t left, unsigned tracks, unsigned frame_size) {
  if (tracks == 1 || left >= 2 * frame_size) return std::min(left, frame_size);
  return left > frame_size ? left / 2 : left;
}

// Frame periods of a stream of `frames` whole sample frames (at least one:
// an incomplete sample frame alone is a period too).
size_t count_periods(uint32_t frames, unsigned tracks, unsigned frame_size) {
  size_t periods = 0;
  do {
    frames -= period_frames(frames, tracks, frame_size);
    ++periods;
  } while (frames > 0);
  return periods;
}

template <class Sample>
void deinterleave(const Sample* src, unsigned tracks, size_t n, Sample* dst) {
  if (tracks == 1) {
    std::memcpy(dst, src, n * sizeof(Sample));
  } else if (tracks == 2) {
    for (size_t k = 0; k < n; ++k) dst[k] = src[2 * k];
  } else {
    for (size_t k = 0; k < n; ++k) dst[k] = src[k * tracks];
  }
}

// The packed records of one job, kept for the next job (no allocation once
// the largest job has been seen).
class RecordBuffer final : public ByteSink {
 public:
  ErrorCode write(const uint8_t* src, size_t size) override {
    bytes_.insert(bytes_.end(), src, src + size);
    return kOk;
  }
  uint64_t position() const override { return bytes_.size(); }
  ErrorCode patch(uint64_t offset, const uint8_t* src, size_t size) override {
    std::memcpy(bytes_.data() + offset, src, size);
    return kOk;
  }
  void clear() { bytes_.clear(); }
  void reserve(size_t size) { bytes_.reserve(size); }
  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return bytes_.size(); }

 private:
  std::vector<uint8_t> bytes_;
};

// One place for a job: its input, what it needs to code it, and its records.
template <class Sample>
struct Job {
  std::unique_ptr<Sample[]> input;  // [history][samples][one sample of slack]
  size_t history_frames = 0;        // sample frames of history before the samples
  size_t bytes = 0;                 // bytes of the job's samples
  std::vector<uint32_t> periods;    // sample frames per track of each period
  bool last = false;                // the stream's last period ends the job
  RecordBuffer records;
  uint32_t records_written = 0;  // as the frame writer counts them
  ErrorCode error = kOk;         // the first failure of coding the job

  // Plain coding.
  std::unique_ptr<Sample[]> work_area;  // [history][frame], several tracks
  std::unique_ptr<uint8_t[]> record;
  std::unique_ptr<uint8_t[]> pack_scratch;
  FrameEncoderWork frame_work;
  // Best compression: per track [history][block].
  std::unique_ptr<Sample[]> best_tracks;
  std::unique_ptr<const Sample*[]> best_pointers;
  BestEncoderWork best_work;
};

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
        frames_(uint32_t(format.byte_count / frame_bytes_)),
        left_(frames_),
        leftover_(format.byte_count % frame_bytes_),
        extra_tracks_(unsigned((leftover_ + kWidth - 1) / kWidth)) {
    coding_.extra_compression = settings.extra_compression;
    coding_.magnitude_codes = kWidth == 1 && (format.format_version & 3) != 1;
    best_coding_.max_order = settings.order != 0 ? settings.order : kMaxOrder;
    best_coding_.magnitude_codes = coding_.magnitude_codes;
    const size_t period_bytes = size_t(settings.frame_size) * frame_bytes_;
    // A short stream is still cut into several jobs.
    const size_t job_bytes = std::clamp<size_t>(format.byte_count / kJobsPerStream, 1, kJobBytes);
    periods_per_job_ = std::max<size_t>(1, job_bytes / period_bytes);
    // What is held follows the samples, never the track count alone: the
    // first job's history is silence, written where it is needed, and only
    // a stream of several jobs carries history from job to job (one track
    // always does, to code its frames where they were read).
    periods_ = count_periods(left_, tracks_, settings.frame_size);
    const size_t periods = periods_;
    periods_per_job_ = std::min(periods_per_job_, periods);
    if (tracks_ == 1 || periods > periods_per_job_) prefix_frames_ = kHistory;
  }

  ErrorCode run() {
    const size_t jobs = (periods_ + periods_per_job_ - 1) / periods_per_job_;
    // The calling thread codes jobs too while it waits for the oldest one,
    // so it is one of the threads asked for.
    const unsigned threads = workers_for(settings_.threads, jobs);
    std::optional<WorkerPool> pool;
    if (threads > 1) pool.emplace(threads - 1);
    const unsigned running = pool ? pool->threads() + 1 : 1;
    std::vector<Job<Sample>> places(running > 1 ? running * kJobsPerWorker : 1);
    for (Job<Sample>& job : places) allocate(job);
    tail_.assign(history_samples(), kSilence<Sample>);
    return run_in_order(
        pool ? &*pool : nullptr, std::span(places),
        [this](Job<Sample>& job, bool& more) { return fill(job, more); },
        [this](Job<Sample>& job) { code(job); }, [this](Job<Sample>& job) { return emit(job); });
  }

 private:
  static constexpr unsigned kWidth = sizeof(Sample);

  size_t history_samples() const { return prefix_frames_ * tracks_; }
  // The most sample frames per track of a period: a block of the best
  // encoder.
  size_t largest_period() const { return std::min<size_t>(settings_.frame_size, frames_); }
  // Samples per track of the best encoder's blocks: [history][block][extra].
  size_t best_stride() const { return kHistory + largest_period() + 1; }

  void allocate(Job<Sample>& job) {
    const size_t frame_size = settings_.frame_size;
    const size_t job_samples = std::min<uint64_t>((periods_per_job_ * frame_size + 1) * tracks_,
                                                  (format_.byte_count + kWidth - 1) / kWidth);
    // Every sample a job reads is written by fill() first.
    job.input = std::make_unique_for_overwrite<Sample[]>(history_samples() + job_samples + 1);
    job.history_frames = prefix_frames_;
    job.periods.reserve(periods_per_job_);
    const size_t record_size = encoder_record_capacity(kWidth, unsigned(frame_size + 1));
    // The records of a job: its samples and a header and coefficients for
    // each (a record holds at least one sample).
    const size_t records = std::min(periods_per_job_ * coded_tracks_, job_samples);
    job.records.reserve(job_samples * kWidth + records * encoder_record_capacity(kWidth, 0));
    if (settings_.best) {
      job.best_tracks = std::make_unique<Sample[]>(coded_tracks_ * best_stride());
      job.best_pointers = std::make_unique<const Sample*[]>(coded_tracks_);
      for (unsigned t = 0; t < coded_tracks_; ++t) {
        job.best_pointers[t] = job.best_tracks.get() + t * best_stride() + kHistory;
      }
      prepare_best_encoder(job.best_work, kWidth, largest_period());
      return;
    }
    if (tracks_ > 1) job.work_area = std::make_unique<Sample[]>(kHistory + frame_size + 1);
    job.record = std::make_unique<uint8_t[]>(record_size);
    job.pack_scratch = std::make_unique<uint8_t[]>(record_size);
    prepare_frame_encoder(job.frame_work, kWidth, frame_size + 1);
  }

  // Plans the next job's periods and reads its samples after the 30 sample
  // frames that precede them.
  ErrorCode fill(Job<Sample>& job, bool& more) {
    more = !done_;
    if (done_) return kOk;
    job.periods.clear();
    job.last = false;
    size_t bytes = 0;
    while (job.periods.size() < periods_per_job_) {
      const uint32_t n = period_frames(left_, tracks_, settings_.frame_size);
      job.periods.push_back(n);
      bytes += n * frame_bytes_;
      left_ -= n;
      if (left_ == 0) {
        job.last = true;
        bytes += leftover_;
        done_ = true;
        break;
      }
    }
    job.bytes = bytes;
    Sample* input = job.input.get();
    std::copy(tail_.begin(), tail_.end(), input);
    uint8_t* samples = reinterpret_cast<uint8_t*>(input + history_samples());
    if (ErrorCode e = read_exact(in_, samples, bytes)) return e;
    if (bytes % kWidth != 0) samples[bytes] = 0;  // the high byte of a lone low byte
    const size_t count = (bytes + kWidth - 1) / kWidth;
    convert_le_samples(input + history_samples(), count);
    // The sample frames that end this job precede the next one.
    if (!done_) {
      const size_t whole = history_samples() + bytes / frame_bytes_ * tracks_;
      std::copy(input + whole - history_samples(), input + whole, tail_.begin());
    }
    return kOk;
  }

  // Codes the job's periods into its record buffer (on a worker thread).
  void code(Job<Sample>& job) {
    job.records.clear();
    job.records_written = 0;
    job.error = kOk;
    const Sample* start = job.input.get() + history_samples();  // the first sample frame
    size_t frame = 0;                                           // sample frames coded
    for (size_t p = 0; p < job.periods.size(); ++p) {
      const size_t n = job.periods[p];
      const bool last = job.last && p + 1 == job.periods.size();
      const Sample* period = start + frame * tracks_;
      const size_t history = std::min<size_t>(kHistory, job.history_frames + frame);
      if (settings_.best) {
        job.error = code_best_block(job, period, history, n, last ? extra_tracks_ : 0);
      } else {
        for (unsigned track = 0; track < coded_tracks_ && job.error == kOk; ++track) {
          const size_t samples = n + (last && track < extra_tracks_ ? 1 : 0);
          if (samples > 0) job.error = code_track_frame(job, period, history, track, samples);
        }
      }
      if (job.error != kOk) return;
      frame += n;
    }
  }

  // Copies n samples of one track from the period at `period` to `dst`,
  // after the 30 that precede them in the track: `history` of them from the
  // input before the period, silence for the rest (the stream's start).
  void gather_track(const Sample* period, size_t history, unsigned track, size_t n,
                    Sample* dst) const {
    std::fill_n(dst, kHistory - history, kSilence<Sample>);
    deinterleave(period - history * tracks_ + track, tracks_, history + n,
                 dst + kHistory - history);
  }

  // One frame of one track: its samples and the 30 before them in the track.
  ErrorCode code_track_frame(Job<Sample>& job, const Sample* period, size_t history, unsigned track,
                             size_t n) {
    const Sample* frame = period;
    if (tracks_ > 1) {
      gather_track(period, history, track, n, job.work_area.get());
      frame = job.work_area.get() + kHistory;
    }
    const unsigned order = settings_.order;
    const FrameDecision<Sample> decision =
        order != 0 ? decide_frame(frame - order, n, order, coding_, job.frame_work)
                   : search_frame(frame, n, coding_, job.frame_work, settings_.frame_size);
    return write_frame_record(with_final_code(decision, n, coding_), n, coding_.magnitude_codes,
                              job.record.get(), job.pack_scratch.get(), job.records,
                              job.records_written);
  }

  ErrorCode code_best_block(Job<Sample>& job, const Sample* period, size_t history, size_t n,
                            unsigned extra_tracks) {
    for (unsigned t = 0; t < coded_tracks_; ++t) {
      Sample* track = job.best_tracks.get() + t * best_stride();
      gather_track(period, history, t, n + (t < extra_tracks ? 1 : 0), track);
    }
    return encode_best_block(job.best_pointers.get(), coded_tracks_, n, extra_tracks, best_coding_,
                             job.best_work, job.records, job.records_written);
  }

  // Writes the job's records and tells the progress after each of its
  // periods, as coding them one by one would.
  ErrorCode emit(Job<Sample>& job) {
    if (job.error != kOk) return job.error;
    if (ErrorCode e = out_.write(job.records.data(), job.records.size())) return e;
    written_ += uint32_t(job.records.size());
    const uint32_t byte_count = format_.byte_count;
    for (size_t p = 0; p < job.periods.size(); ++p) {
      coded_ += job.periods[p] * frame_bytes_;
      if (job.last && p + 1 == job.periods.size()) coded_ += leftover_;
      if (observer_) observer_->progress(uint32_t(coded_ * 100 / byte_count));
    }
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
  const size_t frame_bytes_;     // bytes of one sample frame
  const uint32_t frames_;        // whole sample frames of the stream
  uint32_t left_;                // whole sample frames not yet planned
  const size_t leftover_;        // bytes of an incomplete last sample frame
  const unsigned extra_tracks_;  // tracks with a sample in it
  size_t periods_ = 1;           // frame periods of the stream
  size_t periods_per_job_ = 1;
  size_t prefix_frames_ = 0;  // sample frames of history held before each job
  bool done_ = false;         // the last period is planned
  uint64_t coded_ = 0;        // bytes of the stream coded and written
  std::vector<Sample> tail_;  // the 30 sample frames before the next job
  FrameCoding coding_;
  BestCoding best_coding_;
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
    // codec can meet) becomes an error code; the workers' own failures come
    // back through the job runner.
    result = out_of_memory_as_error(
        [&] { return encode_checked_stream(in, out, format, settings, observer, records_bytes); });
  }
  if (observer) observer->count_samples(format.byte_count / (format.width * format.tracks));
  return result;
}

}  // namespace tarnel

// Decode stream: reads frame records, decodes each into the samples of its
// track and writes the tracks interleaved again, frame period by frame
// period, until the stretch's byte count is restored.
//
// Samples expected: ceil(byte count / width), all tracks together; each
// record takes its sample count off. A frame period ends after the last
// track or as soon as no samples are expected any more (the last frame
// period of a stretch whose last sample frame is incomplete has records for
// its first tracks only). Sample k of track i is written while k is below
// the sample count of track i's record, and the stretch gets exactly its
// byte count: the high byte of a last lone 16-bit sample is dropped.
//
// One pipeline for every thread count, in three steps:
//   read     the records of whole frame periods into a batch (at least one
//            period); the batch knows where its bytes go in the stretch
//            (output offset) and how many there are
//   decode   each track's frames of the batch, one after the other, each
//            frame after the track's frames before it, the first after the
//            track's history: on one thread every frame in stream order on
//            the calling thread; with workers (a few tracks, no more than
//            there can be workers, whose frames do not depend on each
//            other's: every code but the adaptive one, whose model runs
//            through all tracks) one job per track while the calling thread
//            reads the next batch; a track's job starts from the history its
//            job of the batch before left, so a track's jobs run in turn
//   write    the batch's periods in order, interleaved
// Whatever fails, the first failure in stream order is the one reported,
// after the periods before it have been written. Restoring through damage
// fills a batch of one period slot by slot on the calling thread (a slot's
// record is decoded as it is judged) and writes it the same way.
//
// Buffers: nothing is sized by the track count or byte count a header
// claims, only by the records actually read.
//   record       one record (record_capacity(width) bytes) per decoding
//                state: the calling thread's, and with workers one per track
//   histories    per track its last 30 samples, added when the track's
//                first record arrives
//   batch        the records as read, and per track its history and its
//                frames of the batch; on one thread a batch aims at one
//                write's worth of sample frames, with workers at a share of
//                the stream (two batches: one decoded, the next read)
//   counts       per track the sample count of its record in the period
//                being written, likewise added with the track's first record
//   interleaved  up to kWriteBytes of interleaved samples for one write, for
//                the tracks whose records have arrived: whole frame periods
//                of several tracks gather there until the next would not
//                fit, so that the sink gets few large writes (a file takes
//                those straight from this buffer)
//
// A record of 8-bit samples whose checksum does not check is decoded all
// the same; the observer is told once per stream.
//
// Words: a record is decoded into a frame; a stretch is restored. Sample
// width is `width` (bytes per sample, 1 or 2), the `Sample` type
// (uint8_t or int16_t) and kWidth; the per-frame decoders keep their names
// (decode_wide_frame for 16-bit frames).

#include <algorithm>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstring>
#include <deque>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "codec/frame_decoder.hpp"
#include "codec/frame_record.hpp"
#include "codec/record_search.hpp"
#include "codec/stream.hpp"
#include "codec/stream_samples.hpp"
#include "codec/worker_pool.hpp"

namespace tarnel {

namespace {

inline constexpr size_t kWriteBytes = 128 * 1024;
// Sample frames a batch aims at (whole periods, at least one).
inline constexpr size_t kBatchFrames = 131072;
// Batches a stream of less than this many times kBatchFrames is cut into.
inline constexpr int64_t kBatchesPerStream = 8;

ErrorCode decode_frame(FrameDecoderKind kind, uint8_t* record, size_t held, FrameDecoderWork& work,
                       uint8_t* frame) {
  return kind == FrameDecoderKind::kMagnitude ? decode_magnitude_frame(record, held, work, frame)
                                              : decode_general_frame(record, held, work, frame);
}
ErrorCode decode_frame(FrameDecoderKind, uint8_t* record, size_t held, FrameDecoderWork& work,
                       int16_t* frame) {
  return decode_wide_frame(record, held, work, frame);
}

template <class Sample>
class StreamDecoder {
 public:
  StreamDecoder(ByteSource& in, ByteSink& out, const StreamFormat& format, StreamObserver* observer,
                unsigned threads, bool rescue)
      : in_(in),
        out_(out),
        format_(format),
        observer_(observer),
        tracks_(format.tracks),
        threads_(threads),
        rescue_(rescue),
        kind_(choose_frame_decoder(kWidth, format.format_version)),
        expected_((int64_t(format.byte_count) + kWidth - 1) / kWidth),
        unwritten_(format.byte_count) {}

  ErrorCode run() {
    allocate();
    if (rescue_) return run_rescue();
    return run_pipeline();
  }

 private:
  static constexpr unsigned kWidth = sizeof(Sample);

  struct BatchRecord {
    size_t offset;  // in Batch::bytes
    size_t held;
    size_t start;  // its first sample among its track's samples of the batch
    unsigned track;
    uint16_t n;
    ErrorCode error;  // what decoding it met
    bool mismatch;    // decoded, but its checksum did not check
  };

  struct Batch;
  // The decoding of one track's frames of a batch, on a worker.
  struct TrackJob {
    PooledJob job;
    StreamDecoder* decoder = nullptr;
    Batch* batch = nullptr;
    unsigned track = 0;
  };

  // Whole periods of records and the samples they decode to. The samples
  // hold per track, track after track, its history and then its frames of
  // the batch one after the other.
  struct Batch {
    std::vector<uint8_t> bytes;  // the records as read, in its first `used` bytes
    size_t used = 0;
    std::vector<BatchRecord> records;     // in stream order
    std::vector<size_t> period_ends;      // records up to the end of each whole period
    std::vector<int64_t> expected_after;  // samples still expected after each period
    std::vector<size_t> filled;           // per track: its samples in the batch
    std::vector<size_t> regions;          // per track: where its history starts in `samples`
    std::vector<Sample> samples;
    uint64_t output_offset = 0;  // of the batch's first byte in the stretch
    uint64_t output_bytes = 0;   // bytes its whole periods put into the stretch
    ErrorCode read_error = kOk;  // the read that ended the batch early
    std::deque<TrackJob> jobs;   // with workers: per track
  };

  // A decoding state: the per-frame decoders' state and the record buffer
  // in which they unpack a record.
  struct FrameDecoding {
    FrameDecoderWork work;
    std::unique_ptr<uint8_t[]> record;
  };

  void allocate() {
    prepare_decoding(decoding_);
    write_frames_ = std::max<size_t>(kWriteBytes / (size_t(tracks_) * kWidth), 1);
  }
  void prepare_decoding(FrameDecoding& decoding) const {
    prepare_frame_decoder(decoding.work, format_.format_version, kWidth);
    decoding.record = std::make_unique<uint8_t[]>(decoding.work.capacity);
  }

  // Adds what a track whose record has arrived keeps: its history starts as
  // silence. Tracks arrive in order, one more at a time, so each is added
  // once, in constant time (amortised).
  void add_track(unsigned track) {
    if (counts_.size() > track) return;
    histories_.resize((size_t(track) + 1) * kHistory, kSilence<Sample>);
    counts_.resize(size_t(track) + 1, 0);
    frames_.resize(size_t(track) + 1, nullptr);
  }

  // The frame of a track in the period being written.
  Sample* frame_area(unsigned track) { return frames_[track]; }

  // Interleaves the frames of the `present` tracks of the period and writes
  // them (or gathers them for a later write), never beyond the stream's byte
  // count.
  ErrorCode write_period(unsigned present) {
    const auto counts = std::span(counts_).first(present);
    const size_t longest = *std::max_element(counts.begin(), counts.end());
    const bool whole = present == tracks_ && std::all_of(counts.begin(), counts.end(),
                                                         [&](uint16_t n) { return n == longest; });
    if (whole && tracks_ == 1 && std::endian::native == std::endian::little) {
      return write_samples(frame_area(0), longest);
    }
    if (whole && longest <= write_frames_) return gather_period(longest);
    if (ErrorCode e = write_gathered()) return e;
    const size_t room = std::min(longest, write_frames_) * present;
    if (interleaved_.size() < room) interleaved_.resize(room);
    for (size_t k0 = 0; k0 < longest && unwritten_ > 0; k0 += write_frames_) {
      const size_t k1 = std::min(longest, k0 + write_frames_);
      const size_t filled =
          whole ? interleave_whole(k0, k1, interleaved_.data()) : interleave_uneven(counts, k0, k1);
      convert_le_samples(interleaved_.data(), filled);
      if (ErrorCode e = write_samples(interleaved_.data(), filled)) return e;
    }
    return kOk;
  }

  // A whole period of `n` sample frames (at most write_frames_) joins the
  // gathered ones; they are written first when it would not fit beside them.
  ErrorCode gather_period(size_t n) {
    const size_t samples = n * tracks_;
    if (gathered_ + samples > write_frames_ * tracks_) {
      if (ErrorCode e = write_gathered()) return e;
    }
    if (interleaved_.size() < gathered_ + samples) {
      interleaved_.resize(std::max(gathered_ + samples,
                                   std::min(2 * interleaved_.size(), write_frames_ * tracks_)));
    }
    Sample* dst = interleaved_.data() + gathered_;
    convert_le_samples(dst, interleave_whole(0, n, dst));
    gathered_ += samples;
    return kOk;
  }

  // Bytes of the stretch written or gathered for writing so far.
  uint64_t position() const {
    return format_.byte_count - unwritten_ +
           std::min<uint64_t>(uint64_t(gathered_) * kWidth, unwritten_);
  }

  ErrorCode write_gathered() {
    const size_t count = gathered_;
    gathered_ = 0;
    return count > 0 ? write_samples(interleaved_.data(), count) : kOk;
  }

  size_t interleave_whole(size_t k0, size_t k1, Sample* dst) {
    const size_t n = k1 - k0;
    if (tracks_ == 2) {
      const Sample* a = frame_area(0) + k0;
      const Sample* b = frame_area(1) + k0;
      for (size_t k = 0; k < n; ++k) {
        dst[2 * k] = a[k];
        dst[2 * k + 1] = b[k];
      }
    } else {
      for (unsigned track = 0; track < tracks_; ++track) {
        const Sample* src = frame_area(track) + k0;
        for (size_t k = 0; k < n; ++k) dst[k * tracks_ + track] = src[k];
      }
    }
    return n * tracks_;
  }

  size_t interleave_uneven(std::span<const uint16_t> counts, size_t k0, size_t k1) {
    Sample* dst = interleaved_.data();
    size_t filled = 0;
    for (size_t k = k0; k < k1; ++k) {
      for (unsigned track = 0; track < counts.size(); ++track) {
        if (k < counts[track]) dst[filled++] = frame_area(track)[k];
      }
    }
    return filled;
  }

  ErrorCode write_samples(const Sample* samples, size_t count) {
    const size_t bytes = std::min<uint64_t>(count * kWidth, unwritten_);
    if (bytes == 0) return kOk;
    if (ErrorCode e = out_.write(reinterpret_cast<const uint8_t*>(samples), bytes)) return e;
    unwritten_ -= bytes;
    return kOk;
  }

  // Progress: the share of the stretch restored.
  void report_progress() {
    if (!observer_) return;
    const int64_t byte_count = format_.byte_count;
    const int64_t done = byte_count - int64_t(kWidth) * std::max<int64_t>(expected_, 0);
    observer_->progress(uint32_t(std::clamp<int64_t>(done * 100 / byte_count, 0, 100)));
  }

  // Sample frames: those now written whole (what the compressor counts for
  // the stretch).
  void report_counts() {
    if (!observer_) return;
    const uint64_t whole = (format_.byte_count - unwritten_) / (uint64_t(tracks_) * kWidth);
    if (whole > frames_counted_) observer_->count_samples(uint32_t(whole - frames_counted_));
    frames_counted_ = whole;
  }

  // ---- Restoring through damage: slot by slot ----------------------------
  //
  // The stretch is a sequence of slots, one per track and frame period,
  // each taking the next record. Track t gets target(t) samples in all; a
  // period's frames have the sample count of its track 0 frame (the last
  // period: what each track has left). A slot is filled by
  //   - the record at the reading position when it checks and decodes;
  //   - silence of its sample count when the record's header is plausible
  //     and the record after it is whole (or the data end there), but the
  //     record itself does not check or decode: its body is damaged;
  //   - otherwise the records are searched for, byte by byte from the next
  //     position on. The slots that the bytes skipped stood for become
  //     silence: their number m is the one whose expected bytes (per track
  //     the size of its last record) come closest to the bytes skipped;
  //     among the numbers within a quarter of a mean record of the closest,
  //     the one whose track the found record continues most smoothly wins
  //     (its first two samples, decoded after that track's last samples,
  //     against the straight line through them). The found record fills
  //     the slot after them.
  // A track's history after a silent frame is silence. Silence that the
  // data's end leaves completes the stretch.

  uint64_t target(unsigned track) const { return whole_frames_ + (track < extra_tracks_ ? 1 : 0); }

  void add_rescue_track(unsigned track) {
    if (last_sizes_.size() > track) return;
    last_sizes_.resize(size_t(track) + 1, 0);
    stretch_first_.resize(size_t(track) + 1, 0);
    stretch_frames_.resize(size_t(track) + 1, 0);
  }

  HeaderRule reading_rule() const {
    return {format_.format_version, decoding_.work.capacity, kMaxRecordSamples, false};
  }
  HeaderRule searching_rule() const {
    return {format_.format_version, decoding_.work.capacity,
            std::max(kMaxFrameSize, largest_seen_) + 1, true};
  }

  ErrorCode run_rescue() {
    const uint64_t samples = uint64_t(expected_);
    whole_frames_ = samples / tracks_;
    extra_tracks_ = unsigned(samples % tracks_);
    const size_t capacity = decoding_.work.capacity;
    candidate_ = std::make_unique<uint8_t[]>(capacity);
    check_ = std::make_unique<uint8_t[]>(capacity);
    scratch_ = std::make_unique<uint8_t[]>(capacity);
    trial_ = std::make_unique<uint8_t[]>(capacity);
    Batch& batch = rescued_;
    while (period_start_ < target(0)) {
      open_period(batch);
      for (unsigned track = 0; track < tracks_ && period_start_ < target(track); ++track) {
        add_track(track);
        add_rescue_track(track);
        if (ErrorCode e = rescue_slot(track)) return e;
      }
      period_start_ += batch.records.front().n;
      close_period(batch, int64_t(samples) - int64_t(std::min(samples, period_start_ * tracks_)));
      if (ErrorCode e = write_batch(batch)) return e;
    }
    if (ErrorCode e = write_gathered()) return e;
    for (unsigned track = 0; track < stretch_frames_.size(); ++track) close_stretch(track);
    report_counts();
    return window_.error();
  }

  // The rescue fills a batch of one period, slot by slot, its frames decoded
  // (or silent) as they are read; the batch is written as every other.
  void open_period(Batch& batch) {
    batch.records.clear();
    batch.period_ends.clear();
    batch.expected_after.clear();
    batch.filled.clear();
    batch.regions.clear();
    batch.read_error = kOk;
    batch.output_offset = position();
    period_used_ = 0;
  }

  // Ends the period, after which `expected` samples are still expected.
  void close_period(Batch& batch, int64_t expected) {
    batch.period_ends.push_back(batch.records.size());
    batch.expected_after.push_back(expected);
    uint64_t samples = 0;
    for (const BatchRecord& record : batch.records) samples += record.n;
    batch.output_bytes =
        std::min<uint64_t>(samples * kWidth, format_.byte_count - batch.output_offset);
  }

  // The frame area of `track` after the frames of the period so far, with
  // room for `n` samples and the track's history in front of it.
  Sample* open_frame(unsigned track, size_t n) {
    std::vector<Sample>& samples = rescued_.samples;
    const size_t start = period_used_ + kHistory;
    // Grows by doubling at least (resize of a vector), so a period of many
    // short records costs no more than the samples it holds.
    if (samples.size() < start + n) samples.resize(start + n);
    Sample* frame = samples.data() + start;
    std::copy_n(histories_.data() + size_t(track) * kHistory, kHistory, frame - kHistory);
    return frame;
  }

  // The frame of `track` opened last holds its `n` samples: the 30 samples
  // that end with its last one become the history, and the frame joins the
  // period.
  void close_frame(unsigned track, uint16_t n) {
    Batch& batch = rescued_;
    const Sample* frame = batch.samples.data() + period_used_ + kHistory;
    std::copy_n(frame + n - kHistory, kHistory, histories_.data() + size_t(track) * kHistory);
    batch.regions.resize(size_t(track) + 1);
    batch.filled.resize(size_t(track) + 1);
    batch.regions[track] = period_used_;
    batch.filled[track] = n;
    batch.records.push_back({0, 0, 0, track, n, kOk, false});
    counts_[track] = n;
    period_used_ += kHistory + n;
  }

  ErrorCode rescue_slot(unsigned track) {
    if (ended_ || skips_ > 0) {
      const uint64_t count = lost_count(track);
      damaged_count_ = 0;
      damaged_size_ = 0;
      if (skips_ > 0) --skips_;
      silence_slot(track, count);
      return kOk;
    }
    if (candidate_held_ > 0) {
      const uint16_t n = candidate_count();
      const size_t held = std::exchange(candidate_held_, 0);
      std::memcpy(decoding_.record.get(), candidate_.get(), held);
      const ErrorCode e = decode_record(track, held);
      if (e == kCorruptFrame) silence_slot(track, track == 0 ? n : period_count(track));
      return e == kCorruptFrame ? kOk : e;
    }
    return read_slot(track);
  }

  // Samples left to `track` in the stretch from this period on.
  uint64_t left(unsigned track) const { return target(track) - period_start_; }

  // The sample count of a track after the first in this period, from track
  // 0's frame: the same, or what the track has left in the last period.
  uint64_t period_count(unsigned track) const {
    const uint64_t first = counts_[0];
    if (period_start_ + first >= target(0)) return left(track);
    return std::min<uint64_t>(first, left(track));
  }

  // The sample count of a slot whose record is lost.
  uint64_t lost_count(unsigned track) const {
    if (track > 0) return period_count(track);
    uint64_t count = last_count_;
    // The slot's own header was plausible: where the counts vary, its count
    // is the better guess (where they do not, a damaged count is the likelier).
    if (damaged_count_ > 0 && !constant_counts_) count = damaged_count_;
    // The found record lies in this very period: its count is the period's.
    if (candidate_held_ > 0 && skips_ < tracks_) count = candidate_count();
    if (count == 0) count = candidate_held_ > 0 ? candidate_count() : kDefaultFrameSize;
    return count;
  }

  uint16_t candidate_count() const {
    return record_fields(candidate_.get(), candidate_held_, format_.format_version).sample_count;
  }

  void silence_slot(unsigned track, uint64_t count) {
    const uint16_t n = uint16_t(
        std::clamp<uint64_t>(count, 1, std::min<uint64_t>(left(track), kMaxRecordSamples)));
    Sample* frame = open_frame(track, n);
    std::fill(frame - kHistory, frame + n, kSilence<Sample>);
    close_frame(track, n);
    add_stretch(track, period_start_, n);
  }

  // Decodes the record in the calling thread's record buffer (`held` bytes)
  // into the slot of `track`; kCorruptFrame, with nothing kept, when it does
  // not decode.
  ErrorCode decode_record(unsigned track, size_t held) {
    const uint16_t n =
        record_fields(decoding_.record.get(), held, format_.format_version).sample_count;
    if (track == 0 && n > left(0) && !damaged_) return kSampleMismatch;
    const uint64_t want = track == 0 ? std::min<uint64_t>(n, left(0)) : period_count(track);
    Sample* frame = open_frame(track, std::max<uint64_t>(n, want));
    if (decode_frame(kind_, decoding_.record.get(), held, decoding_.work, frame) != kOk)
      return kCorruptFrame;
    close_stretch(track);
    if (n < want) {
      std::fill(frame + n, frame + want, kSilence<Sample>);
      add_stretch(track, period_start_ + n, want - n);
    }
    close_frame(track, uint16_t(want));
    if (track == 0) {
      if (last_count_ != 0 && n != last_count_) constant_counts_ = false;
      last_count_ = n;
    }
    largest_seen_ = std::max<unsigned>(largest_seen_, n);
    last_sizes_[track] = held;
    good_bytes_ += held;
    ++good_records_;
    return kOk;
  }

  // The slot's record at the reading position, or silence for a damaged
  // body, or the search.
  ErrorCode read_slot(unsigned track) {
    const size_t head = header_size(format_.format_version);
    if (window_.fill(head) < head) {
      ended_ = true;
      return rescue_slot(track);
    }
    size_t total = 0;
    damaged_size_ = 0;
    damaged_count_ = 0;
    if (plausible_header(window_.data(), reading_rule(), total)) {
      damaged_size_ = total;
      const uint16_t n = record_fields(window_.data(), total, format_.format_version).sample_count;
      if (n <= std::max(kMaxFrameSize, largest_seen_) + 1) damaged_count_ = n;
    }
    if (damaged_size_ > 0 && window_.fill(total) == total) {
      const uint16_t stated =
          record_fields(window_.data(), total, format_.format_version).sample_count;
      if (checks(window_.data(), total)) {
        std::memcpy(decoding_.record.get(), window_.data(), total);
        const ErrorCode e = decode_record(track, total);
        if (e != kCorruptFrame) {
          if (e == kOk) window_.consume(total);
          return e;
        }
      }
      uint16_t next_count = 0;
      if (whole_record_at(total, next_count)) {
        window_.consume(total);
        silence_slot(track, body_count(track, stated, next_count));
        return kOk;
      }
    }
    return search_slot(track);
  }

  bool checks(const uint8_t* record, size_t total) {
    return record_checks(record, total, format_.format_version, decoding_.work.capacity,
                         check_.get(), scratch_.get());
  }

  // Whether a whole record that checks starts `at` bytes into the window,
  // or the data end there; `count` receives its sample count (0 at the end).
  bool whole_record_at(size_t at, uint16_t& count) {
    count = 0;
    const size_t head = header_size(format_.format_version);
    const size_t got = window_.fill(at + head);
    if (got == at) return true;
    if (got < at + head) return false;
    size_t total = 0;
    if (!plausible_header(window_.data() + at, searching_rule(), total)) return false;
    if (window_.fill(at + total) < at + total) return false;
    const uint8_t* record = window_.data() + at;
    if (!checks(record, total)) return false;
    count = record_fields(record, total, format_.format_version).sample_count;
    return true;
  }

  // The sample count of a record whose body is damaged (its own count may
  // be the damage): a track after the first takes track 0's; track 0 the
  // next record's when that is track 1's of the same period, else the
  // count of the records before when they all had one, else its own.
  uint64_t body_count(unsigned track, uint16_t stated, uint16_t next_count) const {
    if (track > 0) return period_count(track);
    if (tracks_ > 1 && next_count != 0) return next_count;
    if (constant_counts_ && last_count_ != 0) return last_count_;
    return stated;
  }

  // Searches byte by byte from the position after the slot's start for a
  // record that passes the searching rule and checks; the slots skipped
  // become silence and the record found fills the slot after them.
  ErrorCode search_slot(unsigned track) {
    const size_t head = header_size(format_.format_version);
    const uint64_t start = window_.offset();
    window_.consume(1);
    for (;;) {
      const size_t got = window_.fill(head);
      if (got < head) {
        window_.consume(got);
        ended_ = true;
        return rescue_slot(track);
      }
      size_t total = 0;
      if (plausible_header(window_.data(), searching_rule(), total) &&
          window_.fill(total) == total && checks(window_.data(), total)) {
        std::memcpy(candidate_.get(), window_.data(), total);
        candidate_held_ = total;
        window_.consume(total);
        skips_ = lost_slots(track, window_.offset() - total - start);
        return rescue_slot(track);
      }
      window_.consume(1);
    }
  }

  // The number of slots from `track`'s on that `gap` bytes stood for.
  uint64_t lost_slots(unsigned track, uint64_t gap) {
    const double mean =
        good_records_ > 0 ? double(good_bytes_) / double(good_records_) : double(candidate_held_);
    // The slot's own record had a plausible header: its length is the
    // best guess of its size.
    const auto size_of = [&](uint64_t m) {
      if (m == 0 && damaged_size_ > 0) return double(damaged_size_);
      const unsigned t = unsigned((track + m) % tracks_);
      return t < last_sizes_.size() && last_sizes_[t] > 0 ? double(last_sizes_[t]) : mean;
    };
    const uint64_t per_period =
        std::max<uint64_t>(last_count_ != 0 ? last_count_ : candidate_count(), 1);
    const uint64_t slots_left = (left(0) / per_period + 2) * tracks_;
    // Distances in bytes of the numbers of slots, as far as they can matter.
    std::vector<double> errors;
    double expected = 0;
    double largest = mean;
    for (uint64_t m = 0; m <= slots_left; ++m) {
      errors.push_back(std::abs(double(gap) - expected));
      const double size = size_of(m);
      largest = std::max(largest, size);
      if (expected > double(gap) + 2 * largest) break;
      expected += size;
    }
    const uint64_t closest =
        uint64_t(std::min_element(errors.begin(), errors.end()) - errors.begin());
    if (tracks_ == 1 || kind_is_adaptive()) return closest;
    uint64_t chosen = closest;
    double smoothest = -1;
    for (uint64_t m = 0; m < errors.size(); ++m) {
      if (errors[m] > errors[closest] + mean / 4) continue;
      const double jump = continuity(unsigned((track + m) % tracks_));
      if (smoothest < 0 || jump < smoothest || (jump == smoothest && errors[m] < errors[chosen])) {
        smoothest = jump;
        chosen = m;
      }
    }
    return chosen;
  }

  bool kind_is_adaptive() const {
    return kind_ == FrameDecoderKind::kGeneral && (format_.format_version & 3) == 2;
  }

  // How far the candidate's first two samples, decoded after `track`'s
  // last samples, leave the straight line through them.
  double continuity(unsigned track) {
    const size_t held = candidate_held_;
    const uint16_t n = candidate_count();
    trial_frame_.resize(kHistory + n);
    if (size_t(track) * kHistory < histories_.size()) {
      std::copy_n(histories_.data() + size_t(track) * kHistory, kHistory, trial_frame_.data());
    } else {
      std::fill_n(trial_frame_.data(), kHistory, kSilence<Sample>);
    }
    std::memcpy(trial_.get(), candidate_.get(), held);
    Sample* frame = trial_frame_.data() + kHistory;
    if (decode_frame(kind_, trial_.get(), held, decoding_.work, frame) != kOk) return 1e300;
    const double h1 = frame[-1], h2 = frame[-2];
    const double y0 = frame[0];
    const double y1 = n > 1 ? double(frame[1]) : 2 * y0 - h1;
    return std::abs(y0 - (2 * h1 - h2)) + std::abs(y1 - (2 * y0 - h1));
  }

  void add_stretch(unsigned track, uint64_t first, uint64_t frames) {
    damaged_ = true;
    if (stretch_frames_[track] > 0 && stretch_first_[track] + stretch_frames_[track] == first) {
      stretch_frames_[track] += frames;
      return;
    }
    close_stretch(track);
    stretch_first_[track] = first;
    stretch_frames_[track] = frames;
  }

  void close_stretch(unsigned track) {
    if (stretch_frames_[track] == 0) return;
    if (observer_) observer_->damaged(track, stretch_first_[track], stretch_frames_[track]);
    stretch_frames_[track] = 0;
  }

  // ---- The pipeline: batches of whole periods ---------------------------
  //
  // Records are read into batches of whole frame periods, the batch's
  // frames are decoded, and its periods are written in order. On one thread
  // every frame of a batch is decoded in stream order by the calling thread
  // (the adaptive model runs through all tracks in that order). With
  // workers, each track's frames of a batch are decoded by a job of its own
  // while the calling thread reads the next batch; a track's job starts from
  // the history its job of the batch before left, so a track's jobs run in
  // turn. Whatever fails, the first failure in stream order is the one
  // reported, after the periods before it have been written.

  static constexpr unsigned kEveryTrack = ~0u;

  ErrorCode run_pipeline() {
    const bool independent = !kind_is_adaptive();
    // Each track decoded side by side holds a batch's worth of samples: at
    // most as many tracks as there can be workers. A short stream is still
    // cut into several batches.
    const size_t shared_frames =
        size_t(std::clamp<int64_t>(expected_ / (kBatchesPerStream * tracks_), 1, kBatchFrames));
    const int64_t batches = expected_ / int64_t(shared_frames * tracks_);
    std::optional<WorkerPool> pool;
    if (threads_ >= 2 && tracks_ >= 2 && tracks_ <= kMaxWorkers && independent &&
        workers_for(threads_, uint64_t(batches)) > 0) {
      pool.emplace(std::min(threads_, tracks_));
      if (pool->threads() == 0) pool.reset();
    }
    // On one thread a batch is what one write takes.
    batch_frames_ = pool ? shared_frames : write_frames_;
    if (pool) start_track_decodings();
    Batch batches_held[2];
    ErrorCode result = kOk;
    try {
      result = run_batches(pool ? &*pool : nullptr, batches_held);
    } catch (...) {
      if (pool) {
        wait_batch(*pool, batches_held[0]);
        wait_batch(*pool, batches_held[1]);
      }
      throw;
    }
    if (result != kOk) return result;
    if (ErrorCode e = write_gathered()) return e;
    report_counts();
    return expected_ < 0 ? kSampleMismatch : kOk;
  }

  // Reads, decodes and writes the batches in order. With workers the next
  // batch is read while the workers decode this one.
  ErrorCode run_batches(WorkerPool* pool, Batch (&batches)[2]) {
    planned_ = expected_;
    size_t current = 0;
    ErrorCode result = kOk;
    fill_batch(batches[0]);
    start_decoding(pool, batches[0]);
    for (;;) {
      Batch& batch = batches[current];
      Batch& next = batches[pool ? current ^ 1 : current];
      const bool more = planned_ > 0 && batch.read_error == kOk;
      if (pool && more) fill_batch(next);
      finish_decoding(pool, batch);
      if (pool && more) start_decoding(pool, next);
      result = write_batch(batch);
      if (result != kOk || !more) break;
      if (!pool) {
        fill_batch(next);
        start_decoding(pool, next);
      }
      if (pool) current ^= 1;
    }
    if (pool) {
      wait_batch(*pool, batches[0]);
      wait_batch(*pool, batches[1]);
    }
    return result;
  }

  // With workers, each track decodes with a state of its own and keeps its
  // history apart from the others' from the start.
  void start_track_decodings() {
    add_track(tracks_ - 1);
    while (track_decodings_.size() < tracks_) {
      prepare_decoding(track_decodings_.emplace_back());
    }
  }

  // Reads the records of whole periods until the batch holds batch_frames_
  // sample frames or the stream's last record; a read that fails ends the
  // batch, keeping the records of the unfinished period before it.
  void fill_batch(Batch& batch) {
    batch.used = 0;
    batch.records.clear();
    batch.period_ends.clear();
    batch.expected_after.clear();
    batch.filled.clear();
    batch.read_error = kOk;
    batch.output_offset =
        std::min<uint64_t>(format_.byte_count, uint64_t(total_samples() - planned_) * kWidth);
    const uint16_t version = format_.format_version;
    const size_t capacity = decoding_.work.capacity;
    size_t frames = 0;
    int64_t period_samples = 0;  // of the batch's whole periods
    while (planned_ > 0 && frames < batch_frames_) {
      for (unsigned track = 0; track < tracks_ && planned_ > 0; ++track) {
        // The buffer only grows: it is not cleared for every record.
        const size_t offset = batch.used;
        if (batch.bytes.size() < offset + capacity) batch.bytes.resize(offset + capacity);
        size_t held = 0;
        batch.read_error = read_record(in_, version, batch.bytes.data() + offset, capacity, held);
        if (batch.read_error != kOk) break;
        batch.used = offset + held;
        const uint16_t n = record_fields(batch.bytes.data() + offset, held, version).sample_count;
        planned_ -= n;
        add_track(track);
        if (batch.filled.size() <= track) batch.filled.resize(size_t(track) + 1, 0);
        batch.records.push_back({offset, held, batch.filled[track], track, n, kOk, false});
        batch.filled[track] += n;
        if (track == 0) frames += n;
      }
      if (batch.read_error != kOk) break;
      batch.period_ends.push_back(batch.records.size());
      batch.expected_after.push_back(planned_);
      period_samples = total_samples() - planned_;
    }
    batch.output_bytes = std::min<uint64_t>(format_.byte_count, uint64_t(period_samples) * kWidth) -
                         batch.output_offset;
    if (batch.period_ends.empty()) batch.output_bytes = 0;
    lay_out(batch);
  }

  int64_t total_samples() const { return (int64_t(format_.byte_count) + kWidth - 1) / kWidth; }

  // Places each track's history and frames in the batch's samples.
  void lay_out(Batch& batch) {
    batch.regions.resize(batch.filled.size());
    size_t size = 0;
    for (size_t track = 0; track < batch.filled.size(); ++track) {
      batch.regions[track] = size;
      size += kHistory + batch.filled[track];
    }
    if (batch.samples.size() < size) batch.samples.resize(size);
  }

  Sample* frame_of(Batch& batch, const BatchRecord& record) {
    return batch.samples.data() + batch.regions[record.track] + kHistory + record.start;
  }

  // Decodes the batch's frames: with workers one job per track, else all of
  // them in stream order now.
  void start_decoding(WorkerPool* pool, Batch& batch) {
    if (!pool) {
      decode_frames(batch, kEveryTrack, decoding_);
      return;
    }
    while (batch.jobs.size() < batch.filled.size()) {
      TrackJob& job = batch.jobs.emplace_back();
      job.decoder = this;
      job.batch = &batch;
      job.track = unsigned(batch.jobs.size() - 1);
      job.job.context = &job;
      job.job.run = [](PooledJob& pooled) {
        TrackJob& self = *static_cast<TrackJob*>(pooled.context);
        StreamDecoder& decoder = *self.decoder;
        decoder.decode_frames(*self.batch, self.track, decoder.track_decodings_[self.track]);
      };
    }
    for (unsigned track = 0; track < batch.filled.size(); ++track) {
      batch.jobs[track].job.out_of_memory = false;
      pool->submit(batch.jobs[track].job);
    }
  }

  static void finish_decoding(WorkerPool* pool, Batch& batch) {
    if (pool) wait_batch(*pool, batch);
  }

  static void wait_batch(WorkerPool& pool, Batch& batch) {
    for (TrackJob& job : batch.jobs) pool.wait(job.job);
  }

  // Decodes the batch's records of `track` (of every track: kEveryTrack) in
  // stream order, each frame after its track's frames before it, starting
  // from the tracks' histories and leaving them for the next batch. Stops at
  // the first record that fails.
  void decode_frames(Batch& batch, unsigned track, FrameDecoding& decoding) {
    FrameDecoderWork& work = decoding.work;
    uint8_t* buffer = decoding.record.get();
    const size_t first = track == kEveryTrack ? 0 : track;
    const size_t end = track == kEveryTrack ? batch.filled.size() : size_t(track) + 1;
    for (size_t t = first; t < end; ++t) {
      std::copy_n(histories_.data() + t * kHistory, kHistory,
                  batch.samples.data() + batch.regions[t]);
    }
    for (BatchRecord& record : batch.records) {
      if (track != kEveryTrack && record.track != track) continue;
      std::memcpy(buffer, batch.bytes.data() + record.offset, record.held);
      work.checksum_mismatch = false;
      record.error = decode_frame(kind_, buffer, record.held, work, frame_of(batch, record));
      if (record.error != kOk) return;
      record.mismatch = work.checksum_mismatch;
    }
    for (size_t t = first; t < end; ++t) {
      const Sample* last = batch.samples.data() + batch.regions[t] + kHistory + batch.filled[t];
      std::copy(last - kHistory, last, histories_.data() + t * kHistory);
    }
  }

  // Writes the batch's periods in order, up to the first record that
  // failed; then the read error that ended the batch, if any.
  ErrorCode write_batch(Batch& batch) {
    assert(batch.output_offset == position());
    size_t first = 0;
    for (size_t p = 0; p < batch.period_ends.size(); ++p) {
      const size_t end = batch.period_ends[p];
      if (ErrorCode e = check_records(batch, first, end)) return e;
      unsigned present = 0;
      for (size_t r = first; r < end; ++r) {
        const BatchRecord& record = batch.records[r];
        counts_[record.track] = record.n;
        frames_[record.track] = frame_of(batch, record);
        present = record.track + 1;
      }
      if (ErrorCode e = write_period(present)) return e;
      expected_ = batch.expected_after[p];
      report_progress();
      report_counts();
      first = end;
    }
    assert(batch.output_offset + batch.output_bytes == position());
    if (ErrorCode e = check_records(batch, first, batch.records.size())) return e;
    return batch.read_error;
  }

  // The first failure among records [first, end) of a batch, in stream
  // order; tells the first checksum mismatch before it.
  ErrorCode check_records(const Batch& batch, size_t first, size_t end) {
    for (size_t r = first; r < end; ++r) {
      const BatchRecord& record = batch.records[r];
      if (!batch.jobs.empty() && batch.jobs[record.track].job.out_of_memory) return kOutOfMemory;
      if (record.error != kOk) return record.error;
      if (record.mismatch && !mismatch_told_) {
        mismatch_told_ = true;
        if (observer_) observer_->checksum_mismatch();
      }
    }
    return kOk;
  }

  ByteSource& in_;
  ByteSink& out_;
  const StreamFormat& format_;
  StreamObserver* observer_;
  const unsigned tracks_;
  unsigned threads_;
  const bool rescue_;
  const FrameDecoderKind kind_;
  int64_t expected_;             // samples still expected, all tracks together
  uint64_t unwritten_;           // bytes of the stretch not yet written
  uint64_t frames_counted_ = 0;  // sample frames reported so far
  bool mismatch_told_ = false;

  FrameDecoding decoding_;                     // the calling thread's
  std::vector<Sample> histories_;              // of the tracks whose records have arrived
  std::vector<Sample*> frames_;                // per track: its frame in the period
  std::vector<uint16_t> counts_;               // sample counts of the records of this period
  int64_t planned_ = 0;                        // samples still expected after the records read
  size_t batch_frames_ = kBatchFrames;         // sample frames a batch aims at
  std::deque<FrameDecoding> track_decodings_;  // with workers: per track
  size_t write_frames_ = 0;                    // sample frames per write
  std::vector<Sample> interleaved_;
  size_t gathered_ = 0;  // samples of whole periods in interleaved_, not yet written

  // Restoring through damage.
  RecordWindow window_{in_};
  Batch rescued_;                         // the period being rescued
  size_t period_used_ = 0;                // samples of rescued_ taken by the period so far
  uint64_t whole_frames_ = 0;             // sample frames every track has
  unsigned extra_tracks_ = 0;             // tracks with one sample more
  uint64_t period_start_ = 0;             // sample frame at which the period starts
  std::unique_ptr<uint8_t[]> candidate_;  // the record a search found
  size_t candidate_held_ = 0;             // its size; 0 when there is none
  uint64_t skips_ = 0;                    // slots before it that become silence
  std::unique_ptr<uint8_t[]> check_;      // an unpacked copy whose checksum is formed
  std::unique_ptr<uint8_t[]> scratch_;
  std::unique_ptr<uint8_t[]> trial_;  // a copy of the candidate, decoded on trial
  std::vector<Sample> trial_frame_;
  bool ended_ = false;           // no record follows: the rest is silence
  bool damaged_ = false;         // a silent stretch was made
  uint16_t last_count_ = 0;      // of track 0's last record decoded
  size_t damaged_size_ = 0;      // the slot record's length, when its header was plausible
  uint16_t damaged_count_ = 0;   // and its count, when that was plausible too
  bool constant_counts_ = true;  // track 0's records decoded all had last_count_
  unsigned largest_seen_ = 0;
  std::vector<size_t> last_sizes_;  // per track: bytes of its last record decoded
  uint64_t good_bytes_ = 0;         // of the records decoded
  uint64_t good_records_ = 0;
  std::vector<uint64_t> stretch_first_;  // per track: the open silent stretch
  std::vector<uint64_t> stretch_frames_;
};

ErrorCode decode_checked_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                                StreamObserver* observer, const DecodeSettings& settings) {
  if (format.width == 1) {
    return StreamDecoder<uint8_t>(in, out, format, observer, settings.threads, settings.rescue)
        .run();
  }
  return StreamDecoder<int16_t>(in, out, format, observer, settings.threads, settings.rescue).run();
}

}  // namespace

ErrorCode decode_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        StreamObserver* observer, unsigned threads) {
  return decode_stream(in, out, format, observer, DecodeSettings{threads, false});
}

ErrorCode decode_stream(ByteSource& in, ByteSink& out, const StreamFormat& format,
                        StreamObserver* observer, const DecodeSettings& settings) {
  if (format.tracks == 0 || (format.width != 1 && format.width != 2)) return kCorruptFrame;
  if (ErrorCode e = check_format_version(format.format_version, format.width)) return e;
  if (format.byte_count == 0) return kOk;
  // The one place where an allocation failure (the only exception the codec
  // can meet) becomes an error code.
  return out_of_memory_as_error(
      [&] { return decode_checked_stream(in, out, format, observer, settings); });
}

}  // namespace tarnel

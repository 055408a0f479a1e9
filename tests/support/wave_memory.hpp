#pragma once
// WAVE tests in memory: running the two WAVE routines over byte vectors, and
// walking the chunks of a RIFF file to look at what they wrote.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/endian.hpp"
#include "codec/memory_io.hpp"
#include "containers/wave.hpp"
#include "support/recording_observer.hpp"

namespace tarnel::test {

using Bytes = std::vector<uint8_t>;

struct WaveRun {
  ErrorCode code = kOk;
  Bytes bytes;  // the output, also what was written before a failure
  std::string detail;
  RecordingObserver observer;
  uint64_t input_left = 0;        // bytes of the input not read
  uint64_t unrestored_bytes = 0;  // as the routine set it in its job
};

// Output is capped so that a damaged file cannot make a test write gigabytes.
inline constexpr size_t kWaveOutputCap = size_t(1) << 24;

inline WaveRun run_wave_routine(ErrorCode (*routine)(FileJob&), const Bytes& input,
                                const EncoderSettings& settings) {
  WaveRun result;
  MemorySource in(input);
  VectorSink out;
  out.fail_after(kWaveOutputCap);
  FileJob job{in, out, result.observer, settings};
  result.code = routine(job);
  result.bytes = std::move(out.bytes);
  result.detail = job.detail;
  result.input_left = in.remaining();
  result.unrestored_bytes = job.unrestored_bytes;
  return result;
}

inline WaveRun compress_wave(const Bytes& input, const EncoderSettings& settings = {}) {
  return run_wave_routine(compress_wave_file, input, settings);
}
inline WaveRun restore_wave(const Bytes& input) {
  return run_wave_routine(restore_wave_file, input, {});
}

struct RiffChunk {
  std::string id;
  uint32_t size = 0;
  size_t body = 0;  // offset of the body in the file
};

// The chunks between `begin` and `end`, as far as their headers fit.
inline std::vector<RiffChunk> chunks_in(const Bytes& file, size_t begin, size_t end) {
  std::vector<RiffChunk> chunks;
  end = std::min(end, file.size());
  size_t at = begin;
  while (at + 8 <= end) {
    RiffChunk c{std::string(file.begin() + at, file.begin() + at + 4), load_le32(&file[at + 4]),
                at + 8};
    chunks.push_back(c);
    at = c.body + c.size + (c.size & 1);
  }
  return chunks;
}

inline uint32_t riff_size(const Bytes& file) {
  return file.size() >= 8 ? load_le32(&file[4]) : 0;
}

// The chunks of the RIFF chunk, as far as its size and the file reach.
inline std::vector<RiffChunk> top_chunks(const Bytes& file) {
  return chunks_in(file, 12, size_t(8) + riff_size(file));
}

inline std::vector<std::string> chunk_ids(const std::vector<RiffChunk>& chunks) {
  std::vector<std::string> result;
  for (const RiffChunk& c : chunks) result.push_back(c.id);
  return result;
}

inline std::optional<RiffChunk> find_chunk(const std::vector<RiffChunk>& chunks,
                                           std::string_view id) {
  for (const RiffChunk& c : chunks) {
    if (c.id == id) return c;
  }
  return std::nullopt;
}

// The body of a chunk, cut at the end of the file.
inline Bytes chunk_body(const Bytes& file, const RiffChunk& c) {
  const size_t end = std::min(file.size(), c.body + size_t(c.size));
  return Bytes(file.begin() + std::min(c.body, end), file.begin() + end);
}

// The chunks inside the first "LIST" of list type "wavl".
inline std::vector<RiffChunk> wave_list_chunks(const Bytes& file) {
  for (const RiffChunk& c : top_chunks(file)) {
    if (c.id == "LIST" && c.size >= 4 && c.body + 4 <= file.size() &&
        std::string(file.begin() + c.body, file.begin() + c.body + 4) == "wavl") {
      return chunks_in(file, c.body + 4, c.body + c.size);
    }
  }
  return {};
}

}  // namespace tarnel::test

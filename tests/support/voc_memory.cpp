/*
 * Builds VOC files in memory for tests and reads back what the compressor wrote. compress_voc and
 * restore_voc both go through run, which feeds a span to a memory source, keeps the sink's bytes
 * and records how much input was left and the job's unrestored count. The put and block builders
 * append little-endian fields and whole blocks, which join concatenates into a file, and sound8
 * and sound16 fill sample data from a shared signal function. voc_block_offsets and
 * walk_compressed_voc both start just past the 26-byte header: the first steps over plain blocks,
 * the second over compressed blocks and their records, and both stop where a field would run past
 * the end.
 */
#include "support/voc_memory.hpp"

#include <cmath>
#include <cstring>

#include "codec/endian.hpp"
#include "codec/memory_io.hpp"
#include "containers/voc.hpp"

namespace tarnel::test {

namespace {

// Restoring passes default settings, so only compressing depends on the caller's EncoderSettings.
VocRun run(std::span<const uint8_t> input, const EncoderSettings& settings, bool compress) {
  VocRun result;
  MemorySource source(input);
  VectorSink sink;
  FileJob job{source, sink, result.observer, settings};
  result.code = compress ? compress_voc_file(job) : restore_voc_file(job);
  // The sink's bytes are taken whatever code came back, so a failed run still shows what was
  // written before the failure.
  result.bytes = std::move(sink.bytes);
  result.input_left = source.remaining();
  result.unrestored_bytes = job.unrestored_bytes;
  return result;
}

uint32_t next_random(uint32_t& state) {
  // A linear congruential step modulo 2^32 through unsigned wraparound. The state is advanced in
  // place, so consecutive calls by the same caller continue one sequence.
  state = state * 1664525u + 1013904223u;
  // Only the upper 24 bits of the state are returned.
  return state >> 8;
}

// A value in [-1, 1): sines at a few frequencies per track plus a little noise.
double signal(size_t frame, unsigned track, uint32_t seed, uint32_t& noise) {
  const double t = double(frame);
  // seed % 7 and the track index each shift the frequency a little. The amplitudes of a, b and the
  // noise add up to at most 0.775, which keeps the sum inside [-1, 1).
  const double a = 0.5 * std::sin(t * (0.013 + 0.004 * track + 0.001 * (seed % 7)));
  const double b = 0.25 * std::sin(t * 0.171 + seed);
  // The low 16 bits over 65536 lie in [0, 1); after shifting and scaling the noise lies in
  // [-0.025, 0.025).
  const double n = (double(next_random(noise) & 0xFFFF) / 65536.0 - 0.5) * 0.05;
  return a + b + n;
}

}  // namespace

VocRun compress_voc(std::span<const uint8_t> input, const EncoderSettings& settings) {
  return run(input, settings, true);
}

VocRun restore_voc(std::span<const uint8_t> input) {
  return run(input, {}, false);
}

void put16(Bytes& out, uint16_t v) {
  // Little-endian, low byte first; put24 and put32 build on this.
  out.push_back(uint8_t(v));
  out.push_back(uint8_t(v >> 8));
}

void put24(Bytes& out, uint32_t v) {
  put16(out, uint16_t(v));
  out.push_back(uint8_t(v >> 16));
}

void put32(Bytes& out, uint32_t v) {
  put16(out, uint16_t(v));
  put16(out, uint16_t(v >> 16));
}

void append(Bytes& out, std::span<const uint8_t> more) {
  out.insert(out.end(), more.begin(), more.end());
}

Bytes voc_header(uint16_t version) {
  // The two-argument form is given the check word that voc_check_word derives for the version,
  // with the header size left at its default of 26.
  return voc_header(version, voc_check_word(version));
}

Bytes voc_header(uint16_t version, uint16_t check_word, uint16_t header_size) {
  Bytes out(kVocId, kVocId + kVocIdSize);
  put16(out, header_size);
  put16(out, version);
  put16(out, check_word);
  return out;
}

Bytes compressed_voc_header(uint16_t check_word, uint8_t major) {
  Bytes out(kCompressedVocId, kCompressedVocId + kVocIdSize);
  // The header size field is always 26. The byte 1 is written before the major byte, which gives
  // container version 2.1 with the default major.
  put16(out, 26);
  out.push_back(1);
  out.push_back(major);
  put16(out, check_word);
  return out;
}

Bytes voc_block(uint8_t type, uint32_t length, std::span<const uint8_t> body) {
  // The length is written as given and never checked against the body, so tests can build blocks
  // whose length field lies.
  Bytes out{type};
  put24(out, length);
  append(out, body);
  return out;
}

Bytes sound_data_block(uint8_t time_constant, std::span<const uint8_t> samples, uint8_t pack) {
  // The time constant and pack bytes come before the samples, which is why the length is the
  // sample count plus 2.
  Bytes body{time_constant, pack};
  append(body, samples);
  return voc_block(1, uint32_t(samples.size() + 2), body);
}

Bytes continuation_block(std::span<const uint8_t> samples) {
  return voc_block(2, uint32_t(samples.size()), samples);
}

Bytes extended_block(uint16_t time_constant, uint8_t mode, uint8_t pack) {
  Bytes body;
  // The body is always 4 bytes: a 16-bit time constant, the pack byte, then the mode.
  put16(body, time_constant);
  body.push_back(pack);
  body.push_back(mode);
  return voc_block(8, 4, body);
}

Bytes new_sound_block(const NewSound& head, std::span<const uint8_t> samples) {
  // 12 is the fixed part written below: 4 for the rate, 1 for bits, 1 for channels, 2 for format
  // and 4 reserved bytes.
  return new_sound_block(head, samples, uint32_t(samples.size() + 12));
}

Bytes new_sound_block(const NewSound& head, std::span<const uint8_t> samples, uint32_t length) {
  Bytes body;
  put32(body, head.rate);
  body.push_back(head.bits);
  body.push_back(head.channels);
  put16(body, head.format);
  append(body, head.reserved);
  append(body, samples);
  return voc_block(9, length, body);
}

Bytes join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) append(out, part);
  return out;
}

Bytes sound8(size_t count, uint32_t seed, unsigned tracks) {
  Bytes out(count);
  uint32_t noise = seed;
  for (size_t i = 0; i < count; ++i) {
    // i / tracks is the frame and i % tracks the track. One noise state runs across all
    // interleaved samples, so the output depends on the track count. 128 + 120 * v keeps every
    // value between about 35 and 221.
    const double v = signal(i / tracks, unsigned(i % tracks), seed, noise);
    out[i] = uint8_t(std::lround(128.0 + 120.0 * v));
  }
  return out;
}

Bytes sound16(size_t count, uint32_t seed, unsigned tracks) {
  Bytes out;
  out.reserve(2 * count);
  uint32_t noise = seed;
  for (size_t i = 0; i < count; ++i) {
    const double v = signal(i / tracks, unsigned(i % tracks), seed, noise);
    // 30000 * v fits int16_t, and the cast to uint16_t keeps the two's complement bits. For
    // example, v = -0.5 gives -15000, stored as 0x68 0xC5.
    put16(out, uint16_t(int16_t(std::lround(30000.0 * v))));
  }
  return out;
}

Bytes noise_bytes(size_t count, uint32_t seed) {
  Bytes out(count);
  // seed is taken by value and advanced for each byte, and each byte is the low 8 bits of one
  // output.
  for (uint8_t& b : out) b = uint8_t(next_random(seed));
  return out;
}

namespace {

// Matches the 26 bytes that voc_header writes by default.
constexpr size_t kVocHeaderSize = 26;

// Bytes after a block's 24-bit length, as the compressor reads them.
size_t voc_body_size(uint8_t type, uint32_t length) {
  // value_or lets a fixed size from fixed_voc_body_size win over the length field; the length is
  // used only when there is none.
  return fixed_voc_body_size(type).value_or(length);
}

}  // namespace

std::vector<size_t> voc_block_offsets(std::span<const uint8_t> file) {
  std::vector<size_t> offsets;
  size_t at = kVocHeaderSize;
  // Types 0 to 9 are recorded; any higher type byte ends the walk without being recorded.
  while (at < file.size() && file[at] <= 9) {
    offsets.push_back(at);
    // The terminator has no length field, so it is recorded and ends the walk, as does a block
    // whose 4-byte head would pass the end. For example, a block at 26 whose body size comes out
    // as 102 leads to the next block at 26 + 4 + 102 = 132.
    if (file[at] == 0 || at + 4 > file.size()) break;
    at += 4 + voc_body_size(file[at], load_le24(&file[at + 1]));
  }
  return offsets;
}

namespace {

// Takes the records of one compressed sound block; false when they run out.
bool walk_records(std::span<const uint8_t> file, size_t& at, uint64_t samples_expected,
                  CompressedBlock& block) {
  const size_t start = at;
  uint64_t samples = 0;
  // When samples_expected is 0 no record is read and records_size stays 0.
  while (samples < samples_expected) {
    // Each record needs at least 8 bytes of head.
    if (at + 8 > file.size()) return false;
    const uint16_t total = load_le16(&file[at]);
    // total counts the whole record, head included. A total below 8 is rejected, so at always
    // advances by at least 8 and the loop cannot stall on a zero size.
    if (total < 8 || at + total > file.size()) return false;
    // The sample count sits at offset 2 and the method byte at offset 6, with its top bit masked
    // off.
    const RecordInfo record{load_le16(&file[at + 2]), uint8_t(file[at + 6] & 0x7F)};
    block.records.push_back(record);
    samples += record.sample_count;
    at += total;
  }
  // Reached only on success; after a failure the block keeps the records already found, but
  // records_size stays 0.
  block.records_size = at - start;
  return true;
}

}  // namespace

std::vector<CompressedBlock> walk_compressed_voc(std::span<const uint8_t> file) {
  std::vector<CompressedBlock> blocks;
  size_t at = kVocHeaderSize;
  while (at < file.size()) {
    CompressedBlock block;
    block.type = file[at];
    block.offset = at;
    // The terminator is kept as the last block and ends the walk.
    if (block.type == 0) {
      blocks.push_back(block);
      break;
    }
    if (at + 4 > file.size()) break;
    block.length = load_le24(&file[at + 1]);
    unsigned width = 1;
    size_t fixed = 0;
    switch (block.type) {
      // Types 0xFF, 0xFE and 0xFD are compressed sound blocks: they set a head size here, and
      // records follow that head.
      case 0xFF:
        block.head_size = 12;
        break;
      case 0xFE:
        block.head_size = 8;
        break;
      case 0xFD:
        block.head_size = 16;
        break;
      case 3:
        fixed = 3;
        break;
      case 4:
      case 6:
        fixed = 2;
        break;
      case 7:
        fixed = 0;
        break;
      case 8:
        fixed = 4;
        break;
      // Type 5 takes its body size from its own length field instead of a fixed size.
      case 5:
        fixed = block.length;
        break;
      default:
        // Any other type, including 1, 2 and 9, ends the walk and keeps the blocks found so far.
        return blocks;
    }
    if (block.head_size == 0) {
      // A block without records spans its 4-byte type and length plus its fixed body.
      block.head_size = 4 + fixed;
      at += block.head_size;
      blocks.push_back(block);
      continue;
    }
    // The whole head must fit before its fields are read.
    if (at + block.head_size > file.size()) break;
    const uint8_t* head = &file[at];
    if (block.type == 0xFF) {
      block.format_version = load_le16(head + 6);
      block.data_length = load_le32(head + 8);
    } else if (block.type == 0xFE) {
      block.data_length = load_le32(head + 4);
    } else {
      block.format_version = load_le16(head + 10);
      block.data_length = load_le32(head + 12);
      // Only a 0xFD head can select 2-byte samples, by a 16 in its byte 8; 0xFF and 0xFE blocks
      // are counted in single bytes.
      width = head[8] == 16 ? 2 : 1;
    }
    at += block.head_size;
    // data_length is in bytes and is rounded up to whole samples; 1001 bytes at width 2 expect 501
    // samples.
    const uint64_t samples_expected = (uint64_t(block.data_length) + width - 1) / width;
    const bool complete = walk_records(file, at, samples_expected, block);
    blocks.push_back(block);
    // A block whose records ran out is still kept with its partial records, but the walk goes no
    // further.
    if (!complete) break;
  }
  return blocks;
}

}  // namespace tarnel::test

// Writes small valid compressed files as seed corpora for the fuzz targets:
//   make_seeds DIR  ->  DIR/restore_raw_fuzz/*, DIR/restore_wave_fuzz/*
// The raw seeds cover every format version the reader takes (short layouts
// of versions 1 and 2 included), the 38-byte header, several track counts,
// incomplete last sample frames and a data length that claims 4 GiB.

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/run_length.hpp"
#include "containers/raw.hpp"
#include "containers/wave.hpp"

namespace {

using namespace tarnel;
using Bytes = std::vector<uint8_t>;

// Interleaved PCM: a few sines per track and a little pseudo-random noise.
Bytes make_pcm(unsigned width, unsigned tracks, size_t byte_count, bool silent = false) {
  Bytes pcm;
  uint32_t noise = 12345;
  for (size_t n = 0; pcm.size() < byte_count; ++n) {
    for (unsigned t = 0; t < tracks; ++t) {
      noise = noise * 1103515245u + 12345u;
      const double x = std::sin(2 * std::numbers::pi * double(n) * (0.013 + 0.004 * t)) * 0.6 +
                       std::sin(2 * std::numbers::pi * double(n) * 0.071) * 0.2 +
                       double(int32_t(noise >> 16) - 32768) / 32768.0 * 0.02;
      const double v = silent ? 0.0 : x;
      if (width == 1) {
        pcm.push_back(uint8_t(128 + std::lround(v * 127)));
      } else {
        const int32_t s = int32_t(std::lround(v * 32767));
        pcm.push_back(uint8_t(s & 0xFF));
        pcm.push_back(uint8_t((s >> 8) & 0xFF));
      }
    }
  }
  pcm.resize(byte_count);
  return pcm;
}

Bytes compress_raw(const Bytes& pcm, RawLayout layout, EncoderSettings settings = {}) {
  MemorySource in(pcm);
  VectorSink out;
  FileObserver observer;
  FileJob job{in, out, observer, settings};
  if (compress_raw_file(job, layout, "RAW") != kOk) std::fprintf(stderr, "raw seed failed\n");
  return out.bytes;
}

// A compressed raw file whose records were coded under another format
// version (8-bit frames under 7 get the magnitude-class codes).
Bytes raw_with_version(const Bytes& pcm, unsigned tracks, uint16_t version) {
  Bytes file = compress_raw(Bytes{}, {uint16_t(tracks), false});
  store_le16(file.data() + 28, version);
  store_le32(file.data() + 34, uint32_t(pcm.size()));
  MemorySource in(pcm);
  VectorSink records;
  uint32_t records_bytes = 0;
  encode_stream(in, records, {uint32_t(pcm.size()), uint16_t(tracks), 1, version}, {256, 4, false},
                nullptr, records_bytes);
  file.insert(file.end(), records.bytes.begin(), records.bytes.end());
  return file;
}

// The same 8-bit mono data as short-layout records (format versions 1 and
// 2): sample count, payload length, order, method, coefficients, payload.
Bytes raw_short_layout(const Bytes& pcm, uint16_t version) {
  Bytes file = raw_with_version(pcm, 1, 5);
  const Bytes long_records(file.begin() + 40, file.end());
  file.resize(40);
  store_le16(file.data() + 28, version);
  std::vector<uint8_t> record(record_capacity(1)), scratch(record_capacity(1));
  for (size_t at = 0; at + kLongHeaderSize <= long_records.size();) {
    size_t held = load_le16(long_records.data() + at);
    std::memcpy(record.data(), long_records.data() + at, held);
    at += held;
    unpack_record(record.data(), held, record.size(), scratch.data());
    const uint8_t order = record[7];
    const uint8_t method = record[6] & kMethodMask;
    const size_t payload_at = kLongHeaderSize + 2 * size_t(order);
    const size_t payload = held - payload_at;
    uint8_t header[kShortHeaderSize];
    std::memcpy(header, record.data() + 2, 2);  // sample count
    store_le16(header + 2, uint16_t(payload));
    header[4] = order;
    header[5] = method > 7 ? 7 : method;
    file.insert(file.end(), header, header + kShortHeaderSize);
    file.insert(file.end(), record.begin() + kLongHeaderSize, record.begin() + ptrdiff_t(held));
  }
  return file;
}

// A canonical 44-byte-header PCM WAVE file.
Bytes make_wave(unsigned bits, unsigned channels, const Bytes& pcm) {
  Bytes file(44);
  std::memcpy(file.data(), "RIFF", 4);
  store_le32(file.data() + 4, uint32_t(36 + pcm.size() + pcm.size() % 2));
  std::memcpy(file.data() + 8, "WAVEfmt ", 8);
  store_le32(file.data() + 16, 16);
  store_le16(file.data() + 20, 1);
  store_le16(file.data() + 22, uint16_t(channels));
  store_le32(file.data() + 24, 22050);
  const unsigned align = channels * bits / 8;
  store_le32(file.data() + 28, 22050 * align);
  store_le16(file.data() + 32, uint16_t(align));
  store_le16(file.data() + 34, uint16_t(bits));
  std::memcpy(file.data() + 36, "data", 4);
  store_le32(file.data() + 40, uint32_t(pcm.size()));
  file.insert(file.end(), pcm.begin(), pcm.end());
  if (pcm.size() % 2) file.push_back(0);
  return file;
}

Bytes compress_wave(const Bytes& wave) {
  MemorySource in(wave);
  VectorSink out;
  FileObserver observer;
  FileJob job{in, out, observer, EncoderSettings{256, 8, false}};
  if (compress_wave_file(job) != kOk) std::fprintf(stderr, "wave seed failed\n");
  return out.bytes;
}

bool save(const std::string& dir, const std::string& name, const Bytes& bytes) {
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    return 2;
  }
  const std::string root = argv[1];
  mkdir(root.c_str(), 0755);
  const std::string raw = root + "/restore_raw_fuzz";
  bool ok = true;
  ok &= save(raw, "mono8-v5", compress_raw(make_pcm(1, 1, 700), {1, false}, {256, 10, false}));
  ok &= save(raw, "stereo16-leftover-v7",
             compress_raw(make_pcm(2, 2, 1203), {2, true}, {256, 10, false}));
  ok &= save(raw, "three8-order30", compress_raw(make_pcm(1, 3, 301), {3, false}, {256, 30, true}));
  ok &=
      save(raw, "mono16-odd-search", compress_raw(make_pcm(2, 1, 1025), {1, true}, {256, 0, true}));
  ok &= save(raw, "silence8-packed",
             compress_raw(make_pcm(1, 2, 1100, true), {2, false}, {256, 10, false}));
  ok &= save(raw, "sixteen-tracks16", compress_raw(make_pcm(2, 16, 800), {16, true}));
  ok &= save(raw, "mono8-v7-magnitude", raw_with_version(make_pcm(1, 1, 600), 1, 7));
  ok &= save(raw, "stereo8-v3-magnitude", raw_with_version(make_pcm(1, 2, 601), 2, 3));
  ok &= save(raw, "mono8-v6", raw_with_version(make_pcm(1, 1, 500), 1, 6));
  ok &= save(raw, "mono8-v1-short", raw_short_layout(make_pcm(1, 1, 600), 1));
  ok &= save(raw, "mono8-v2-short", raw_short_layout(make_pcm(1, 1, 600), 2));
  Bytes old = compress_raw(make_pcm(1, 1, 400), {1, false});
  old[26] = 3;
  old[27] = 1;
  old.erase(old.begin() + 38, old.begin() + 40);
  ok &= save(raw, "mono8-container-1.3", old);
  Bytes claim = compress_raw(make_pcm(2, 2, 900), {2, true}, {256, 10, false});
  store_le32(claim.data() + 34, 0xFFFFFFFFu);
  ok &= save(raw, "claims-4GiB", claim);

  const std::string wave = root + "/restore_wave_fuzz";
  ok &= save(wave, "stereo16", compress_wave(make_wave(16, 2, make_pcm(2, 2, 1200))));
  ok &= save(wave, "mono8-odd", compress_wave(make_wave(8, 1, make_pcm(1, 1, 601))));
  return ok ? 0 : 1;
}

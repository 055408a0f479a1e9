// Writes small valid files as seed corpora for the fuzz targets:
//   make_seeds DIR  ->  DIR/restore_raw_fuzz/*, DIR/restore_wave_fuzz/*,
//                       DIR/roundtrip_fuzz/*
// The raw seeds cover every format version the reader takes (short layouts
// of versions 1 and 2 included), the 38-byte header, several track counts,
// incomplete last sample frames and a data length that claims 4 GiB. The
// round-trip seeds are plain WAVE, VOC and raw files behind the target's two
// setting bytes.

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <numbers>
#include <string>
#include <vector>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "codec/memory_io.hpp"
#include "codec/run_length.hpp"
#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"

namespace {

using namespace tarnel;
using Bytes = std::vector<uint8_t>;

// Interleaved PCM: a few sines per track and a little pseudo-random noise.
Bytes make_pcm(unsigned width, unsigned tracks, size_t byte_count, bool silent = false) {
  Bytes pcm;
  // A fixed seed makes every run write the same seed files.
  uint32_t noise = 12345;
  // Each pass adds one sample frame, tracks times width bytes, so the vector can pass byte_count
  // by up to one frame; the resize below cuts it back.
  for (size_t n = 0; pcm.size() < byte_count; ++n) {
    for (unsigned t = 0; t < tracks; ++t) {
      // One linear congruential step per sample; its top 16 bits, 0..65535, minus 32768 and
      // divided by 32768 give noise in [-1, 1).
      noise = noise * 1103515245u + 12345u;
      // Each track gets its own tone at 0.013 + 0.004·t cycles per sample, plus a shared tone at
      // 0.071 and noise. The peak is 0.6 + 0.2 + 0.02 = 0.82, so no sample clips.
      const double x = std::sin(2 * std::numbers::pi * double(n) * (0.013 + 0.004 * t)) * 0.6 +
                       std::sin(2 * std::numbers::pi * double(n) * 0.071) * 0.2 +
                       double(int32_t(noise >> 16) - 32768) / 32768.0 * 0.02;
      const double v = silent ? 0.0 : x;
      if (width == 1) {
        // 8-bit samples are unsigned around 128: v in [-0.82, 0.82] maps to about 24..232.
        pcm.push_back(uint8_t(128 + std::lround(v * 127)));
      } else {
        // 16-bit samples are signed, low byte first.
        const int32_t s = int32_t(std::lround(v * 32767));
        pcm.push_back(uint8_t(s & 0xFF));
        pcm.push_back(uint8_t((s >> 8) & 0xFF));
      }
    }
  }
  // Leaves a partial last frame when byte_count is not a whole number of frames: 1203 bytes of
  // 16-bit stereo is 300 frames of 4 bytes plus 3 bytes.
  pcm.resize(byte_count);
  return pcm;
}

Bytes compress_raw(const Bytes& pcm, RawLayout layout, EncoderSettings settings = {}) {
  MemorySource in(pcm);
  VectorSink out;
  FileObserver observer;
  FileJob job{in, out, observer, settings};
  // A failure is only printed; the bytes written so far are still returned, and main's result does
  // not see it.
  if (compress_raw_file(job, layout, "RAW") != kOk) std::fprintf(stderr, "raw seed failed\n");
  return out.bytes;
}

// A compressed raw file whose records were coded under another format
// version (8-bit frames under 7 get the magnitude-class codes).
Bytes raw_with_version(const Bytes& pcm, unsigned tracks, uint16_t version) {
  // Compressing no samples yields only a raw header with the wanted track count. Its version field
  // at 28 and data length at 34 are then rewritten, and records coded under that version are
  // appended.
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
  // The records start after the 40-byte header; the header is kept and only its version is
  // changed.
  const Bytes long_records(file.begin() + 40, file.end());
  file.resize(40);
  store_le16(file.data() + 28, version);
  std::vector<uint8_t> record(record_capacity(1)), scratch(record_capacity(1));
  // Each long record begins with its own u16 length. The walk stops when fewer bytes than a long
  // header remain.
  for (size_t at = 0; at + kLongHeaderSize <= long_records.size();) {
    size_t held = load_le16(long_records.data() + at);
    std::memcpy(record.data(), long_records.data() + at, held);
    at += held;
    // Unpacked in the copy, so the order at byte 7 and the method at byte 6 can be read; the
    // method keeps only the bits of kMethodMask.
    unpack_record(record.data(), held, record.size(), scratch.data());
    const uint8_t order = record[7];
    const uint8_t method = record[6] & kMethodMask;
    const size_t payload_at = payload_offset(order);
    const size_t payload = held - payload_at;
    uint8_t header[kShortHeaderSize];
    // The short header is built from the long one: the sample count copied, the payload length
    // computed, then order and method.
    std::memcpy(header, record.data() + 2, 2);  // sample count
    store_le16(header + 2, uint16_t(payload));
    header[4] = order;
    // A method above 7 is written as 7.
    header[5] = method > 7 ? 7 : method;
    file.insert(file.end(), header, header + kShortHeaderSize);
    // The coefficients and payload follow the long header unchanged and go straight after the new
    // short header.
    file.insert(file.end(), record.begin() + kLongHeaderSize, record.begin() + ptrdiff_t(held));
  }
  return file;
}

// A canonical 44-byte-header PCM WAVE file.
Bytes make_wave(unsigned bits, unsigned channels, const Bytes& pcm) {
  Bytes file(44);
  std::memcpy(file.data(), "RIFF", 4);
  // The RIFF size counts everything after its own field: the 36 header bytes that follow, the data
  // and the pad. 601 data bytes give 36 + 601 + 1 = 638.
  store_le32(file.data() + 4, uint32_t(36 + pcm.size() + pcm.size() % 2));
  std::memcpy(file.data() + 8, "WAVEfmt ", 8);
  store_le32(file.data() + 16, 16);
  store_le16(file.data() + 20, 1);
  store_le16(file.data() + 22, uint16_t(channels));
  store_le32(file.data() + 24, 22050);
  // Bytes per sample frame: 16-bit stereo gives 2 · 16 / 8 = 4, and a byte rate of 22050 · 4 =
  // 88200.
  const unsigned align = channels * bits / 8;
  store_le32(file.data() + 28, 22050 * align);
  store_le16(file.data() + 32, uint16_t(align));
  store_le16(file.data() + 34, uint16_t(bits));
  std::memcpy(file.data() + 36, "data", 4);
  store_le32(file.data() + 40, uint32_t(pcm.size()));
  file.insert(file.end(), pcm.begin(), pcm.end());
  // An odd data chunk gets the zero pad byte that the RIFF size already counts.
  if (pcm.size() % 2) file.push_back(0);
  return file;
}

Bytes compress_wave(const Bytes& wave) {
  MemorySource in(wave);
  VectorSink out;
  FileObserver observer;
  // Frame size 256, order 8, no extra compression.
  FileJob job{in, out, observer, EncoderSettings{256, 8, false}};
  if (compress_wave_file(job) != kOk) std::fprintf(stderr, "wave seed failed\n");
  return out.bytes;
}

// ---------------------------------------------------------------------------
// Plain files for the round trip.

// A chunk: id, u32 size, body, and a zero pad byte after an odd body unless
// `pad` is false.
Bytes chunk(const char* id, const Bytes& body, bool pad = true) {
  // The size field holds the body length without the pad. Seeds pass pad = false to build an odd
  // chunk that ends a list or the file with no pad byte.
  Bytes c(8);
  std::memcpy(c.data(), id, 4);
  store_le32(c.data() + 4, uint32_t(body.size()));
  c.insert(c.end(), body.begin(), body.end());
  if (pad && body.size() % 2) c.push_back(0);
  return c;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// "RIFF", its size (what follows it), "WAVE" and the chunks.
Bytes riff_wave(const Bytes& chunks) {
  Bytes file(12);
  std::memcpy(file.data(), "RIFF", 4);
  // The 4 counts the "WAVE" id that follows the size field.
  store_le32(file.data() + 4, uint32_t(4 + chunks.size()));
  std::memcpy(file.data() + 8, "WAVE", 4);
  file.insert(file.end(), chunks.begin(), chunks.end());
  return file;
}

// A PCM "fmt " body of 16 bytes, or more with extra bytes.
Bytes fmt_body(unsigned bits, unsigned channels, uint32_t rate, const Bytes& extra = {}) {
  // Tag 1 is plain PCM. Extra bytes are appended but the body's own fields are not changed: {0, 0}
  // gives an 18-byte body.
  Bytes body(16);
  const unsigned align = channels * bits / 8;
  store_le16(body.data(), 1);
  store_le16(body.data() + 2, uint16_t(channels));
  store_le32(body.data() + 4, rate);
  store_le32(body.data() + 8, rate * align);
  store_le16(body.data() + 12, uint16_t(align));
  store_le16(body.data() + 14, uint16_t(bits));
  body.insert(body.end(), extra.begin(), extra.end());
  return body;
}

Bytes le32_bytes(uint32_t value) {
  Bytes b(4);
  store_le32(b.data(), value);
  return b;
}

// An extensible "fmt " body (format tag 0xFFFE): the PCM fields, extension
// size 22, valid bits, channel mask and the PCM sub-format GUID.
Bytes extensible_fmt_body(unsigned bits, unsigned channels, uint32_t rate, uint32_t mask) {
  // The sub-format bytes go after the valid bits and channel mask, completing the extension.
  static const Bytes kPcmSubFormat = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                      0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  Bytes extension(8);
  // 22 = 2 valid-bit bytes + 4 mask bytes + 16 sub-format bytes.
  store_le16(extension.data(), 22);
  store_le16(extension.data() + 2, uint16_t(bits));
  store_le32(extension.data() + 4, mask);
  extension.insert(extension.end(), kPcmSubFormat.begin(), kPcmSubFormat.end());
  Bytes body = fmt_body(bits, channels, rate, extension);
  // Overwrites the tag 1 that fmt_body wrote.
  store_le16(body.data(), 0xFFFE);
  return body;
}

// The characters of a string literal, embedded zeros included.
template <size_t N>
Bytes text(const char (&s)[N]) {
  // N - 1 drops only the terminating zero the literal carries, so text("seed\0") is five bytes
  // with the embedded zero last.
  return Bytes(s, s + N - 1);
}

// A VOC header of version 0x0100, 0x010A or 0x0114.
Bytes voc_header(uint16_t version) {
  // 26 bytes: the id, the header size 26 at offset 20, the version at 22 and a check value at 24.
  Bytes h(26);
  std::memcpy(h.data(), kVocId, kVocIdSize);
  store_le16(h.data() + 20, 26);
  store_le16(h.data() + 22, version);
  // The check value is the complement of the version plus 0x1234, cut to 16 bits: 0x010A gives
  // 0x1129.
  store_le16(h.data() + 24, uint16_t(~version + 0x1234));
  return h;
}

// A block: type, u24 length of the body, body.
Bytes voc_block(uint8_t type, const Bytes& body) {
  Bytes b(4);
  b[0] = type;
  // The block header is 4 bytes: the type and a 24-bit body length.
  store_le24(b.data() + 1, uint32_t(body.size()));
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Type 1: time constant, pack 0, 8-bit samples.
Bytes sound_block(uint8_t time_constant, const Bytes& pcm) {
  // The body is the time constant, a pack byte of 0, then the samples.
  return voc_block(1, concat({{time_constant, 0}, pcm}));
}

// Type 9: rate, bits, channels, format (0: 8-bit, 4: 16-bit), 4 reserved bytes.
Bytes new_sound_block(uint32_t rate, unsigned bits, unsigned channels, const Bytes& pcm) {
  Bytes head(12);
  store_le32(head.data(), rate);
  head[4] = uint8_t(bits);
  head[5] = uint8_t(channels);
  // Format 4 for 16-bit samples, 0 otherwise; bytes 8 to 11 of the head stay zero.
  store_le16(head.data() + 6, bits == 16 ? 4 : 0);
  return voc_block(9, concat({head, pcm}));
}

// Type 8: u16 time constant, pack, mode (1: stereo); the body has no
// length-sized part, so the length field is written as 4 like any writer.
Bytes extended_block(uint16_t time_constant, uint8_t mode) {
  // The pack byte at offset 2 stays 0; the mode goes in byte 3.
  Bytes body(4);
  store_le16(body.data(), time_constant);
  body[3] = mode;
  return voc_block(8, body);
}

// The round-trip target's setting bytes: order and frame size index; raw
// tracks, 16-bit raw samples, extra compression and extension index.
Bytes with_settings(const Bytes& file, uint8_t order, uint8_t frame_index, uint8_t tracks = 1,
                    bool sixteen_bit = false, bool extra = false, uint8_t extension = 0) {
  // First byte: order in the low 5 bits, frame index in bits 5-7. Second byte: tracks minus 1 in
  // the low 4 bits, 0x10 for 16-bit, 0x20 for extra, extension index in bits 6-7. Order 30, index
  // 2, 3 tracks, extra and extension 3 give 30 | 64 = 94 and 2 | 0x20 | 0xC0 = 0xE2.
  Bytes all{uint8_t(order | frame_index << 5),
            uint8_t((tracks - 1) | (sixteen_bit ? 0x10 : 0) | (extra ? 0x20 : 0) | extension << 6)};
  all.insert(all.end(), file.begin(), file.end());
  return all;
}

struct Seed {
  const char* name;
  Bytes bytes;
};

std::vector<Seed> wave_round_trip_seeds() {
  const Bytes fmt8 = chunk("fmt ", fmt_body(8, 1, 11025));
  const Bytes fmt16s = chunk("fmt ", fmt_body(16, 2, 22050));
  const Bytes fmt16 = chunk("fmt ", fmt_body(16, 1, 8000));
  const Bytes mono8 = make_pcm(1, 1, 601);
  // The data chunk follows the 12-byte RIFF header and the 24-byte fmt8 chunk, so its size field
  // is at 12 + 24 + 4 = 40.
  Bytes streaming = riff_wave(concat({fmt8, chunk("data", mono8)}));
  store_le32(streaming.data() + 4, 0xFFFFFFFFu);
  // Both the RIFF size and the data size are set to 0xFFFFFFFF, as a stream written before its
  // length was known would have them.
  store_le32(streaming.data() + 40, 0xFFFFFFFFu);
  // An odd wave list whose last data chunk has no pad byte, then a chunk.
  Bytes odd_list = concat({text("wavl"), chunk("data", make_pcm(1, 1, 301), false)});
  return {
      {"wave8-mono-odd", with_settings(make_wave(8, 1, mono8), 10, 0)},
      {"wave16-stereo", with_settings(make_wave(16, 2, make_pcm(2, 2, 1200)), 8, 3)},
      {"wave8-stereo-search", with_settings(make_wave(8, 2, make_pcm(1, 2, 900)), 31, 1)},
      {"wave16-mono-odd-extra",
       with_settings(make_wave(16, 1, make_pcm(2, 1, 1001)), 30, 0, 1, false, true)},
      {"wave16-wave-list",
       with_settings(
           riff_wave(concat(
               {fmt16, chunk("LIST", concat({text("wavl"), chunk("data", make_pcm(2, 1, 400)),
                                             chunk("slnt", le32_bytes(100)),
                                             chunk("data", make_pcm(2, 1, 301))}))})),
           4, 2)},
      {"wave8-chunks-around",
       with_settings(riff_wave(concat(
                         {chunk("JUNK", text("odd")), chunk("fmt ", fmt_body(8, 1, 11025, {0, 0})),
                          chunk("LIST", concat({text("INFO"), chunk("INAM", text("seed"))})),
                          chunk("data", mono8), chunk("id3 ", text("trailing"))})),
                     12, 0)},
      {"wave16s-odd-at-end",
       with_settings(riff_wave(concat({fmt16s, chunk("data", make_pcm(2, 2, 803), false)})), 6, 4)},
      {"wave8-fact",
       with_settings(
           riff_wave(concat({fmt8, chunk("fact", le32_bytes(601)), chunk("data", mono8)})), 10, 0)},
      {"wave8-streaming", with_settings(streaming, 10, 0)},
      {"wave16-extensible-4ch-fact",
       with_settings(riff_wave(concat({chunk("fmt ", extensible_fmt_body(16, 4, 48000, 0x33)),
                                       chunk("fact", le32_bytes(150)),
                                       chunk("data", make_pcm(2, 4, 150 * 4 * 2))})),
                     8, 1)},
      {"wave8-extensible-3ch-odd",
       with_settings(riff_wave(concat({chunk("fmt ", extensible_fmt_body(8, 3, 8000, 0x0B)),
                                       chunk("data", make_pcm(1, 3, 333))})),
                     10, 0)},
      {"wave8-odd-list-no-pad",
       with_settings(
           riff_wave(concat({fmt8, chunk("LIST", odd_list, false), chunk("JUNK", text("next"))})),
           2, 0)},
  };
}

std::vector<Seed> voc_round_trip_seeds() {
  // The single zero byte is the terminator block that ends the block list.
  const Bytes end{0};
  // Non-zero reserved bytes and format 4 at 8 bits: restored as zeros and 0.
  Bytes odd_fields = new_sound_block(11025, 8, 2, make_pcm(1, 2, 400));
  // After the 4-byte block header the head begins at offset 4, so offset 10 is its format field: 4
  // is written there although the samples are 8-bit.
  store_le16(odd_fields.data() + 10, 4);
  // Offset 12 is the first reserved byte of the head; four non-zero bytes go there.
  store_le32(odd_fields.data() + 12, 0x12345678u);
  return {
      {"voc110-sound-continuation",
       with_settings(concat({voc_header(0x010A), sound_block(131, make_pcm(1, 1, 400)),
                             voc_block(2, make_pcm(1, 1, 300)), end}),
                     10, 0)},
      {"voc100-sound-silence-text",
       with_settings(concat({voc_header(0x0100), sound_block(156, make_pcm(1, 1, 333)),
                             voc_block(3, {0x40, 0x1F, 131}), voc_block(5, text("seed\0")),
                             sound_block(156, make_pcm(1, 1, 256)), end, text("trailing")}),
                     5, 0)},
      {"voc120-extended-stereo",
       with_settings(concat({voc_header(0x0114), extended_block(59731, 1),
                             sound_block(0, make_pcm(1, 2, 700)), voc_block(4, {1, 0}), end}),
                     10, 1)},
      {"voc120-new16-stereo-repeat",
       with_settings(
           concat({voc_header(0x0114), voc_block(6, {2, 0}),
                   new_sound_block(22050, 16, 2, make_pcm(2, 2, 1002)), voc_block(7, {}), end}),
           12, 0)},
      {"voc120-new8-odd-continuation",
       with_settings(concat({voc_header(0x0114), new_sound_block(11025, 8, 1, make_pcm(1, 1, 501)),
                             voc_block(2, make_pcm(1, 1, 257)), end}),
                     31, 0, 1, false, true)},
      {"voc110-new8-three",
       with_settings(
           concat({voc_header(0x010A), new_sound_block(8000, 8, 3, make_pcm(1, 3, 600)), end}), 3,
           2)},
      {"voc120-new8-reserved-format",
       with_settings(concat({voc_header(0x0114), odd_fields, end}), 10, 0)},
  };
}

std::vector<Seed> raw_round_trip_seeds() {
  return {
      {"raw8-mono", with_settings(make_pcm(1, 1, 700), 10, 0, 1, false, false, 2)},
      {"raw16-stereo-odd", with_settings(make_pcm(2, 2, 1203), 10, 0, 2, true, false, 1)},
      {"raw8-three-order30", with_settings(make_pcm(1, 3, 301), 30, 2, 3, false, true, 3)},
      {"raw16-sixteen-tracks", with_settings(make_pcm(2, 16, 800), 4, 7, 16, true)},
      {"raw8-silence", with_settings(make_pcm(1, 2, 1100, true), 10, 0, 2)},
      {"raw-short-riff", with_settings(text("RIFF\x10\0\0\0WAVEfmt "), 10, 0)},
  };
}

bool save(const std::string& dir, const std::string& name, const Bytes& bytes) {
  // The result is ignored, so a directory that already exists is fine; any real failure shows at
  // fopen.
  mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // A file counts as saved only when every byte was written and the close succeeded.
  return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIR\n");
    // Exit 2 for a wrong command line, 1 when any seed file could not be saved, 0 otherwise.
    return 2;
  }
  const std::string root = argv[1];
  mkdir(root.c_str(), 0755);
  const std::string raw = root + "/restore_raw_fuzz";
  bool ok = true;
  // These seeds feed restore_raw_fuzz straight from the compressor, with different track counts,
  // widths, orders and extra compression.
  ok &= save(raw, "mono8-v5", compress_raw(make_pcm(1, 1, 700), {1, false}, {256, 10, false}));
  ok &= save(raw, "stereo16-leftover-v7",
             compress_raw(make_pcm(2, 2, 1203), {2, true}, {256, 10, false}));
  ok &= save(raw, "three8-order30", compress_raw(make_pcm(1, 3, 301), {3, false}, {256, 30, true}));
  ok &=
      save(raw, "mono16-odd-search", compress_raw(make_pcm(2, 1, 1025), {1, true}, {256, 0, true}));
  ok &= save(raw, "silence8-packed",
             compress_raw(make_pcm(1, 2, 1100, true), {2, false}, {256, 10, false}));
  ok &= save(raw, "sixteen-tracks16", compress_raw(make_pcm(2, 16, 800), {16, true}));
  // These seeds use raw_with_version to code their records under older format versions.
  ok &= save(raw, "mono8-v7-magnitude", raw_with_version(make_pcm(1, 1, 600), 1, 7));
  ok &= save(raw, "stereo8-v3-magnitude", raw_with_version(make_pcm(1, 2, 601), 2, 3));
  ok &= save(raw, "mono8-v6", raw_with_version(make_pcm(1, 1, 500), 1, 6));
  ok &= save(raw, "mono8-v1-short", raw_short_layout(make_pcm(1, 1, 600), 1));
  ok &= save(raw, "mono8-v2-short", raw_short_layout(make_pcm(1, 1, 600), 2));
  Bytes old = compress_raw(make_pcm(1, 1, 400), {1, false});
  // Bytes 26 and 27 become 3 and 1, and the two bytes at 38 and 39 are removed, leaving the
  // 38-byte header that the seed's name refers to.
  old[26] = 3;
  old[27] = 1;
  old.erase(old.begin() + 38, old.begin() + 40);
  ok &= save(raw, "mono8-container-1.3", old);
  Bytes claim = compress_raw(make_pcm(2, 2, 900), {2, true}, {256, 10, false});
  // The data length at offset 34 claims 0xFFFFFFFF bytes while the records hold 900.
  store_le32(claim.data() + 34, 0xFFFFFFFFu);
  ok &= save(raw, "claims-4GiB", claim);

  const std::string wave = root + "/restore_wave_fuzz";
  ok &= save(wave, "stereo16", compress_wave(make_wave(16, 2, make_pcm(2, 2, 1200))));
  ok &= save(wave, "mono8-odd", compress_wave(make_wave(8, 1, make_pcm(1, 1, 601))));
  // The extensible 4-track seed is compressed for the restore target, with a fact chunk before the
  // data.
  ok &= save(wave, "extensible-4ch16-fact",
             compress_wave(riff_wave(concat({chunk("fmt ", extensible_fmt_body(16, 4, 48000, 0x33)),
                                             chunk("fact", le32_bytes(300)),
                                             chunk("data", make_pcm(2, 4, 300 * 4 * 2))}))));

  const std::string round_trip = root + "/roundtrip_fuzz";
  // The three lists are written in turn into the same round-trip directory, so seed names must
  // differ across all of them.
  for (const auto& seeds :
       {wave_round_trip_seeds(), voc_round_trip_seeds(), raw_round_trip_seeds()}) {
    for (const Seed& seed : seeds) ok &= save(round_trip, seed.name, seed.bytes);
  }
  return ok ? 0 : 1;
}

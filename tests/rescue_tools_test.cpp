// tarnelx -R over files that sox, ffmpeg and espeak-ng make at test time:
// 8- and 16-bit, mono and stereo, WAVE, VOC and raw, compressed by default
// and with -B. Each case compresses one file, walks its frame records, and
// damages one record in the middle of the sound data in each way of a table
// (a byte of the body, a byte of the header's length or sample count, bytes
// cut out, bytes put in, the end cut off). The restored file keeps the
// original's length (but for what follows a VOC block whose stated length
// the damage made wrong), every byte before the damaged record is the original,
// the silent stretch is reported with a warning line that names the file,
// the run ends with exit status 3 and -D keeps the input. The tracks stay in
// their places: a track that lost no record ends as the original does, and
// after a damaged record of a file compressed by default the synthesis
// converges back to the original samples. An undamaged file restores byte
// for byte with exit status 0.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "codec/endian.hpp"
#include "codec/frame_record.hpp"
#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

constexpr int kExitNotDone = 3;

enum class Container { kWave, kVoc, kRaw };

// A sound file made by a tool: `tool <before> <file> <after>`.
struct Source {
  const char* label;
  const char* tool;
  std::vector<std::string> before;
  std::vector<std::string> after;
  Container container;
  unsigned width;   // bytes per sample
  unsigned tracks;  // as the file holds them
  std::vector<std::string> raw_options;
  // Whether the damaged track's sound (the last track's) brings the
  // synthesis back to the original samples within a quarter of the file.
  bool converges;
};

// A few seconds each, the same bytes on every run (sox -R, ffmpeg's seed).
// Speech and noise converge soon after a silent record, plucked strings and
// pure tones not within the file; the second track of each stereo file
// holds another sound than the first, so that swapped tracks show.
const Source kSources[] = {
    {"wave_16bit_mono_speech_espeak",
     "espeak-ng",
     {"-w"},
     {"Damaged archives should still give back most of their sound."},
     Container::kWave,
     2,
     1,
     {},
     true},
    {"wave_16bit_stereo_strings_sox",
     "sox",
     {"-r", "44100", "-n", "-r", "11025", "-b", "16", "-c", "2"},
     {"synth", "2", "pluck", "220", "pluck", "330", "vol", "0.8"},
     Container::kWave,
     2,
     2,
     {},
     false},
    {"wave_8bit_mono_noise_ffmpeg",
     "ffmpeg",
     {"-v", "error", "-y", "-f", "lavfi", "-i",
      "anoisesrc=color=pink:sample_rate=8000:duration=4:amplitude=0.5:seed=7", "-c:a", "pcm_u8"},
     {},
     Container::kWave,
     1,
     1,
     {},
     true},
    {"voc_8bit_stereo_sox",
     "sox",
     {"-n", "-r", "11025", "-b", "8", "-c", "2", "-e", "unsigned-integer", "-t", "voc"},
     {"synth", "2", "sine", "200-2000", "pinknoise", "vol", "0.6"},
     Container::kVoc,
     1,
     2,
     {},
     true},
    // Sox stores a type 9 block's length 8 bytes short: the sound ends in
    // silence, whose zero bytes read as a terminator followed by 8 bytes
    // (see voc_tools_test).
    {"voc_16bit_mono_sox",
     "sox",
     {"-n", "-r", "8000", "-b", "16", "-c", "1", "-e", "signed-integer", "-t", "voc"},
     {"synth", "2", "pinknoise", "sine", "mix", "300-3000", "vol", "0.5", "pad", "0", "0.01"},
     Container::kVoc,
     2,
     1,
     {},
     true},
    {"raw_16bit_stereo_sox",
     "sox",
     {"-n", "-r", "16000", "-b", "16", "-c", "2", "-e", "signed-integer", "-t", "raw"},
     {"synth", "2", "pluck", "196", "sine", "300-900", "vol", "0.6"},
     Container::kRaw,
     2,
     2,
     {"-16", "-S"},
     false},
    {"raw_8bit_mono_sox",
     "sox",
     {"-n", "-r", "8000", "-b", "8", "-c", "1", "-e", "unsigned-integer", "-t", "raw"},
     {"synth", "4", "pinknoise", "sine", "mix", "440", "vol", "0.6"},
     Container::kRaw,
     1,
     1,
     {},
     true},
};

const char* input_name(Container c) {
  return c == Container::kWave ? "take.wav" : c == Container::kVoc ? "take.voc" : "take.raw";
}
const char* compressed_name(Container c) {
  return c == Container::kWave ? "take.wv" : c == Container::kVoc ? "take.vc" : "take.trl";
}

enum class Damage {
  kBodyByte,    // one byte of the payload changed
  kLengthByte,  // the low byte of the header's total length changed
  kCountByte,   // the low byte of the header's sample count changed
  kCut1,        // bytes cut out of the middle of the record
  kCut37,
  kCut100,
  kInsert13,    // bytes put into the middle of the record
  kCutAtStart,  // the record's first 5 bytes cut out
  kEndCut,      // the file ends in the middle of the record
};

const Damage kDamages[] = {Damage::kBodyByte, Damage::kLengthByte, Damage::kCountByte,
                           Damage::kCut1,     Damage::kCut37,      Damage::kCut100,
                           Damage::kInsert13, Damage::kCutAtStart, Damage::kEndCut};

std::string damage_name(Damage damage) {
  switch (damage) {
    case Damage::kBodyByte:
      return "one byte of the body changed";
    case Damage::kLengthByte:
      return "the header's length changed";
    case Damage::kCountByte:
      return "the header's sample count changed";
    case Damage::kCut1:
      return "1 byte cut out";
    case Damage::kCut37:
      return "37 bytes cut out";
    case Damage::kCut100:
      return "100 bytes cut out";
    case Damage::kInsert13:
      return "13 bytes put in";
    case Damage::kCutAtStart:
      return "the header's first 5 bytes cut out";
    case Damage::kEndCut:
      return "the end cut off";
  }
  return "?";
}

// Damage that leaves every byte where it was: exactly the record is silent.
bool in_place(Damage damage) {
  return damage == Damage::kBodyByte || damage == Damage::kCountByte;
}

// A frame record of the compressed file: where it is and which samples it
// holds.
struct RecordPlace {
  size_t offset;
  size_t size;
  unsigned track;
  uint64_t first;  // sample frame
  uint16_t count;
};

// What tarnelx -LT tells of a compressed file.
struct Listing {
  unsigned bits = 0;
  unsigned tracks = 0;
  uint64_t sample_frames = 0;
  uint64_t records = 0;
};

std::optional<Listing> parse_listing(const std::string& text) {
  std::istringstream lines(text);
  std::string header;
  std::string values;
  if (!std::getline(lines, header) || !std::getline(lines, values)) return std::nullopt;
  const auto split = [](const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    return fields;
  };
  const std::vector<std::string> names = split(header);
  const std::vector<std::string> fields = split(values);
  if (names.size() != fields.size()) return std::nullopt;
  const auto field = [&](const std::string& name) -> uint64_t {
    const auto at = std::find(names.begin(), names.end(), name);
    return at == names.end() ? 0 : std::stoull(fields[size_t(at - names.begin())]);
  };
  return Listing{unsigned(field("bits")), unsigned(field("tracks")), field("sample_frames"),
                 field("records")};
}

// The offset of the body of a RIFF file's "data" chunk (top level).
std::optional<size_t> wave_data_offset(const std::string& file) {
  size_t at = 12;
  while (at + 8 <= file.size()) {
    const uint32_t size = load_le32(reinterpret_cast<const uint8_t*>(file.data()) + at + 4);
    if (file.compare(at, 4, "data") == 0) return at + 8;
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// The offset of the samples (plain file) or records (compressed file) of a
// VOC file's first sound block.
std::optional<size_t> voc_sound_offset(const std::string& file) {
  size_t at = 26;
  while (at + 4 <= file.size()) {
    const uint8_t type = uint8_t(file[at]);
    switch (type) {
      case 0x01:
        return at + 6;
      case 0x09:
        return at + 16;
      case 0xFF:
        return at + 12;
      case 0xFD:
        return at + 16;
      case 0x00:
        return std::nullopt;
      default:
        break;
    }
    at += 4 + load_le24(reinterpret_cast<const uint8_t*>(file.data()) + at + 1);
  }
  return std::nullopt;
}

// Where the sound data starts in the plain file and where its records start
// in the compressed one.
std::optional<size_t> plain_data_offset(Container c, const std::string& file) {
  switch (c) {
    case Container::kWave:
      return wave_data_offset(file);
    case Container::kVoc:
      return voc_sound_offset(file);
    case Container::kRaw:
      return 0;
  }
  return std::nullopt;
}

std::optional<size_t> records_offset(Container c, const std::string& file) {
  switch (c) {
    case Container::kWave: {
      const std::optional<size_t> data = wave_data_offset(file);
      return data ? std::optional<size_t>(*data + 4) : std::nullopt;  // after the data length
    }
    case Container::kVoc:
      return voc_sound_offset(file);
    case Container::kRaw:
      return 40;
  }
  return std::nullopt;
}

// Walks `count` records from `at`, the tracks taking turns.
std::vector<RecordPlace> walk_records(const std::string& file, size_t at, unsigned tracks,
                                      uint64_t count) {
  std::vector<RecordPlace> places;
  std::vector<uint64_t> position(tracks, 0);
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  for (uint64_t k = 0; k < count && at + kLongHeaderSize <= file.size(); ++k) {
    const unsigned track = unsigned(k % tracks);
    const uint16_t size = load_le16(bytes + at + kTotalLengthAt);
    const uint16_t samples = load_le16(bytes + at + kSampleCountAt);
    if (size < kLongHeaderSize) break;
    places.push_back({at, size, track, position[track], samples});
    position[track] += samples;
    at += size;
  }
  return places;
}

void apply(Damage damage, const RecordPlace& r, std::string& bytes) {
  const size_t middle = r.offset + r.size / 2;
  switch (damage) {
    case Damage::kBodyByte:
      bytes[r.offset + r.size - 3] ^= 0x5A;
      break;
    case Damage::kLengthByte:
      bytes[r.offset + kTotalLengthAt] ^= 0x41;
      break;
    case Damage::kCountByte:
      bytes[r.offset + kSampleCountAt] ^= 0x08;
      break;
    case Damage::kCut1:
      bytes.erase(middle, 1);
      break;
    case Damage::kCut37:
      bytes.erase(middle, 37);
      break;
    case Damage::kCut100:
      bytes.erase(middle, 100);
      break;
    case Damage::kInsert13: {
      std::mt19937 random{13};
      std::string junk(13, '\0');
      for (char& b : junk) b = char(random());
      bytes.insert(middle, junk);
      break;
    }
    case Damage::kCutAtStart:
      bytes.erase(r.offset, 5);
      break;
    case Damage::kEndCut:
      bytes.resize(middle);
      break;
  }
}

// One line of the form
//   WARNING: <file>: damaged data restored as silence in track T, sample
//   frames A to B[ (time to time)]; the output may differ from the original.
struct Stretch {
  unsigned track;  // from 1
  uint64_t first;
  uint64_t last;
  bool timed;
};

// The stretches the warning lines report; every line of `errors` must be one.
std::vector<Stretch> reported_stretches(const std::string& errors, const std::string& name) {
  const std::regex line("WARNING: " + name +
                        ": damaged data restored as silence in track ([0-9]+), sample frames "
                        "([0-9]+) to ([0-9]+)( \\([0-9]+:[0-9]{2}\\.[0-9]{3} to "
                        "[0-9]+:[0-9]{2}\\.[0-9]{3}\\))?; the output may differ from the "
                        "original\\.");
  std::vector<Stretch> stretches;
  std::istringstream lines(errors);
  for (std::string text; std::getline(lines, text);) {
    std::smatch m;
    if (!std::regex_match(text, m, line)) {
      ADD_FAILURE() << "not a warning line of a silent stretch: " << text;
      continue;
    }
    stretches.push_back(
        {unsigned(std::stoul(m[1])), std::stoull(m[2]), std::stoull(m[3]), m[4].matched});
  }
  return stretches;
}

struct Case {
  size_t source;
  bool best;
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return std::string(kSources[info.param.source].label) + (info.param.best ? "_best" : "_default");
}

// A compressed file, its original, and the record that the damage hits.
struct Prepared {
  const Source* source;
  bool best;
  std::string original;
  std::string packed;
  const char* packed_name;
  Listing listing;
  size_t data;                      // where the original's sound data starts
  uint64_t frames;                  // its sample frames
  std::vector<RecordPlace> places;  // the compressed file's records
  size_t hit;                       // the damaged one
  bool one_track_coding;            // -B coded a raw file's interleaved samples as one track
};

class RescueTools : public ProgramTest, public testing::WithParamInterface<Case> {
 protected:
  // tarnelx -Q -R -D into "restored" (-D writes over no existing file).
  RunResult restore(const std::string& name) {
    std::remove(path("restored").c_str());
    return run(kTarnelxBin, {"-Q", "-R", "-D", name, "restored."});
  }

  // Makes the source's file, compresses it and walks its records.
  void prepare(Prepared& p);
  // Restores the file with this damage and checks what holds.
  void check(const Prepared& p, Damage damage);
};

// The samples of one track from sample frame `from` to `to`, of a file whose
// sound data starts at `data`.
std::string track_samples(const std::string& file, size_t data, const Source& s, unsigned track,
                          uint64_t from, uint64_t to) {
  std::string samples;
  for (uint64_t k = from; k < to; ++k) {
    const size_t at = data + size_t((k * s.tracks + track) * s.width);
    if (at + s.width > file.size()) break;
    samples.append(file, at, s.width);
  }
  return samples;
}

void RescueTools::prepare(Prepared& p) {
  const Source& s = *p.source;
  const std::optional<std::string> tool = find_on_path(s.tool);
  ASSERT_TRUE(tool.has_value());
  const char* input = input_name(s.container);
  p.packed_name = compressed_name(s.container);
  std::vector<std::string> arguments;
  if (s.tool == std::string("sox")) arguments = {"-R", "-D"};  // repeatable, no dither
  arguments.insert(arguments.end(), s.before.begin(), s.before.end());
  arguments.push_back(path(input));
  arguments.insert(arguments.end(), s.after.begin(), s.after.end());
  const RunResult made = run_program(*tool, arguments);
  ASSERT_EQ(made.exit_code, 0) << made.errors;
  p.original = get(input);
  std::vector<std::string> options = {"-Q"};
  options.insert(options.end(), s.raw_options.begin(), s.raw_options.end());
  if (p.best) options.push_back("-B");
  options.push_back(input);
  const RunResult compressed = run(kTarnelBin, options);
  ASSERT_EQ(compressed.exit_code, 0) << compressed.errors;
  p.packed = get(p.packed_name);

  // The records, from the listing's layout and record count.
  const RunResult listed = run(kTarnelxBin, {"-LT", p.packed_name});
  ASSERT_EQ(listed.exit_code, 0) << listed.errors;
  const std::optional<Listing> listing = parse_listing(listed.output);
  ASSERT_TRUE(listing.has_value()) << listed.output;
  p.listing = *listing;
  ASSERT_EQ(p.listing.bits, 8 * s.width);
  p.one_track_coding = p.listing.tracks != s.tracks;
  ASSERT_TRUE(!p.one_track_coding || (p.best && s.container == Container::kRaw));
  const std::optional<size_t> data = plain_data_offset(s.container, p.original);
  const std::optional<size_t> records = records_offset(s.container, p.packed);
  ASSERT_TRUE(data && records);
  p.data = *data;
  p.places = walk_records(p.packed, *records, p.listing.tracks, p.listing.records);
  ASSERT_EQ(p.places.size(), p.listing.records);
  uint64_t samples = 0;
  for (const RecordPlace& r : p.places) samples += r.count;
  ASSERT_EQ(samples, p.listing.sample_frames * p.listing.tracks) << "the walk lost its way";
  p.frames = samples / s.tracks;

  // A record of the last track in the middle, long enough for every cut.
  p.hit = p.places.size() / 2;
  while (p.hit + 1 < p.places.size() &&
         (p.places[p.hit].track != p.listing.tracks - 1 || p.places[p.hit].size < 240)) {
    ++p.hit;
  }
  ASSERT_EQ(p.places[p.hit].track, p.listing.tracks - 1);
  ASSERT_GE(p.places[p.hit].size, 240u);
  ASSERT_LT(p.hit + 2, p.places.size()) << "no record left after the damaged one";
}

void RescueTools::check(const Prepared& p, Damage damage) {
  const Source& s = *p.source;
  const RecordPlace& hit = p.places[p.hit];
  std::string damaged = p.packed;
  apply(damage, hit, damaged);
  put(p.packed_name, damaged);
  const RunResult r = restore(p.packed_name);
  EXPECT_EQ(r.exit_code, kExitNotDone) << r.errors;
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(get(p.packed_name) == damaged) << "-R keeps its input under -D";
  const std::string restored = get("restored");

  // The length: the original's, but where a VOC block's stated length no
  // longer fits its records. Bytes cut out leave it long: the block takes
  // in as many bytes of what follows it (here the bytes sox leaves behind
  // the terminator). Bytes put in leave it short: the rest of the last
  // record is read as the blocks after it. A file cut off ends with the
  // terminator after its sound data.
  const size_t sound_end = p.data + size_t(p.frames * s.tracks * s.width);
  const bool voc = s.container == Container::kVoc;
  const bool cut = damage == Damage::kCut1 || damage == Damage::kCut37 ||
                   damage == Damage::kCut100 || damage == Damage::kCutAtStart;
  const bool ends_at_terminator = p.original.size() == sound_end + 1;
  if (voc && damage == Damage::kEndCut) {
    ASSERT_EQ(restored.size(), sound_end + 1) << r.errors;
    EXPECT_EQ(restored.back(), '\0');
  } else if (voc && ((cut && !ends_at_terminator) || damage == Damage::kInsert13)) {
    ASSERT_GE(restored.size(), sound_end + 1) << r.errors;
  } else {
    ASSERT_EQ(restored.size(), p.original.size()) << r.errors;
  }
  // The sample frame of the file at which the damaged record starts.
  const uint64_t hit_frame = hit.first * p.listing.tracks / s.tracks;
  const size_t intact = p.data + size_t(hit_frame * s.tracks * s.width);
  EXPECT_TRUE(restored.compare(0, intact, p.original, 0, intact) == 0)
      << "a byte before the damaged record differs";

  const std::vector<Stretch> stretches = reported_stretches(r.errors, p.packed_name);
  ASSERT_FALSE(stretches.empty()) << r.errors;
  for (const Stretch& st : stretches) {
    EXPECT_GE(st.first, hit.first) << "a stretch before the damage";
    EXPECT_LE(st.first, st.last);
    EXPECT_LT(st.last, p.listing.sample_frames);
    EXPECT_GE(st.track, 1u);
    EXPECT_LE(st.track, p.listing.tracks);
    EXPECT_EQ(st.timed, s.container != Container::kRaw) << "times where there is a rate";
  }
  if (in_place(damage)) {
    ASSERT_EQ(stretches.size(), 1u) << r.errors;
    EXPECT_EQ(stretches[0].track, hit.track + 1);
    EXPECT_EQ(stretches[0].first, hit.first);
    // A changed sample count stands where the frame sizes vary: the silence
    // then has the count the header says.
    const uint64_t length = stretches[0].last - stretches[0].first + 1;
    if (damage == Damage::kCountByte && p.best) {
      EXPECT_TRUE(length == hit.count || length == (hit.count ^ 0x08u)) << length;
    } else {
      EXPECT_EQ(length, hit.count);
    }
  }

  // Bytes put among a VOC block's records leave its stated length short:
  // the block's last record is silence.
  const RecordPlace& last = p.places.back();
  const bool last_silent = s.container == Container::kVoc && damage == Damage::kInsert13;
  if (last_silent) {
    EXPECT_TRUE(std::any_of(stretches.begin(), stretches.end(), [&](const Stretch& st) {
      return st.track == last.track + 1 && st.first <= last.first &&
             st.last == p.listing.sample_frames - 1;
    })) << r.errors;
  }

  // The tail of every track: silence after the end is cut off; else the
  // original in a track that lost no record, and in the damaged track of a
  // file compressed by default once the synthesis has converged (tonal
  // sound and the orders of best compression may not within the file).
  const uint64_t tail_from = p.frames - p.frames / 4;
  const std::string silence(1, s.width == 1 ? '\x80' : '\0');
  for (unsigned t = 0; t < s.tracks; ++t) {
    SCOPED_TRACE("track " + std::to_string(t + 1));
    uint64_t tail_to = p.frames;
    if (last_silent && !p.one_track_coding && t == last.track) tail_to = last.first;
    const std::string got = track_samples(restored, p.data, s, t, tail_from, tail_to);
    if (damage == Damage::kEndCut) {
      std::string quiet;
      for (size_t k = 0; k < got.size(); k += s.width) quiet += std::string(s.width, silence[0]);
      EXPECT_TRUE(got == quiet) << "the end cut off is silence";
      continue;
    }
    const bool damaged_track = p.one_track_coding || t == hit.track;
    if (damaged_track && (p.best || !s.converges)) continue;
    EXPECT_TRUE(got == track_samples(p.original, p.data, s, t, tail_from, tail_to))
        << "sample frames " << tail_from << " to " << tail_to << " differ";
  }
}

TEST_P(RescueTools, DamagedRecordRestoresAroundItsStretch) {
  Prepared p{};
  p.source = &kSources[GetParam().source];
  p.best = GetParam().best;
  if (!find_on_path(p.source->tool)) GTEST_SKIP() << p.source->tool << " is not installed";
  prepare(p);
  if (HasFatalFailure()) return;

  {
    SCOPED_TRACE("undamaged");
    const RunResult r = restore(p.packed_name);
    EXPECT_EQ(r.exit_code, 0) << r.errors;
    EXPECT_EQ(r.errors, "");
    EXPECT_TRUE(get("restored") == p.original) << "an undamaged file restores byte for byte";
    EXPECT_TRUE(get(p.packed_name) == p.packed);
  }
  for (const Damage damage : kDamages) {
    SCOPED_TRACE(damage_name(damage));
    check(p, damage);
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (size_t source = 0; source < std::size(kSources); ++source) {
    cases.push_back({source, false});
    cases.push_back({source, true});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Files, RescueTools, testing::ValuesIn(all_cases()), case_name);

}  // namespace
}  // namespace tarnel

// tarnelx -R as a user runs it: damaged raw, VOC and WAVE files restore to
// outputs of their full length with a warning per silent stretch and exit
// status 3; -D keeps every input; a file without damage restores byte for
// byte as without -R, on one thread and on several.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "front/command_line.hpp"
#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

constexpr int kExitNotDone = 3;

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A sound with a little noise in it, so that the synthesis converges soon
// after a damaged frame.
std::string sound16(size_t samples) {
  std::string data;
  uint32_t noise = 12345;
  for (size_t i = 0; i < samples; ++i) {
    noise = noise * 1103515245u + 12345u;
    const double v = 7000 * std::sin(0.031 * double(i)) + 3000 * std::sin(0.17 * double(i)) +
                     double(int(noise >> 20) - 2048) / 4;
    data += le16(uint16_t(int16_t(std::lround(v))));
  }
  return data;
}

std::string sound8(size_t samples) {
  std::string data;
  const std::string wide = sound16(samples);
  for (size_t i = 0; i < samples; ++i) data += char(uint8_t(int8_t(wide[2 * i + 1]) + 0x80));
  return data;
}

struct Kind {
  const char* label;
  const char* input;       // the file tarnel compresses
  const char* compressed;  // its name compressed
  const char* restored;    // the name tarnelx gives it back
  std::vector<std::string> options;
  std::string (*make)();
};

std::string make_wave() {
  return plain_wave(sound16(60000));
}
std::string make_voc() {
  return voc_file(sound8(60000));
}
std::string make_raw() {
  return sound16(2 * 60000);  // stereo
}

const Kind kKinds[] = {
    {"wave", "take.wav", "take.wv", "take.wav", {}, make_wave},
    {"voc", "take.voc", "take.vc", "take.voc", {}, make_voc},
    {"raw_stereo", "take.pcm", "take.trl", "take.pcm", {"-16", "-S"}, make_raw},
    {"wave_best", "take.wav", "take.wv", "take.wav", {"-B"}, make_wave},
};

enum class Damage { kNone, kByte, kCut, kInsert, kEndCut };

struct Case {
  size_t kind;
  Damage damage;
};

std::string damage_name(Damage d) {
  switch (d) {
    case Damage::kNone:
      return "none";
    case Damage::kByte:
      return "byte";
    case Damage::kCut:
      return "cut";
    case Damage::kInsert:
      return "insert";
    case Damage::kEndCut:
      return "end_cut";
  }
  return "?";
}

class RescueProgram : public ProgramTest, public testing::WithParamInterface<Case> {
 protected:
  // Compresses the kind's input; the original bytes.
  std::string compress(const Kind& kind) {
    const std::string original = kind.make();
    put(kind.input, original);
    std::vector<std::string> arguments = kind.options;
    arguments.insert(arguments.begin(), "-Q");
    arguments.push_back(kind.input);
    const RunResult r = run(kTarnelBin, arguments);
    EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
    return original;
  }
};

std::string case_name(const testing::TestParamInfo<Case>& info) {
  return std::string(kKinds[info.param.kind].label) + "_" + damage_name(info.param.damage);
}

TEST_P(RescueProgram, RestoresTheWholeLengthAndReportsTheDamage) {
  const Kind& kind = kKinds[GetParam().kind];
  const Damage damage = GetParam().damage;
  const std::string original = compress(kind);
  std::string packed = get(kind.compressed);
  // The records take nearly all of the file: damage at 60 % hits one.
  const size_t at = packed.size() * 6 / 10;
  switch (damage) {
    case Damage::kNone:
      break;
    case Damage::kByte:
      packed[at] = char(packed[at] ^ 0x24);
      break;
    case Damage::kCut:
      packed.erase(at, 23);
      break;
    case Damage::kInsert:
      packed.insert(at, std::string(17, '\x5C'));
      break;
    case Damage::kEndCut:
      packed.resize(packed.size() * 8 / 10);
      break;
  }
  put(kind.compressed, packed);
  ASSERT_TRUE(std::remove(path(kind.input).c_str()) == 0);

  const RunResult r = run(kTarnelxBin, {"-R", "-D", kind.compressed});
  const std::string restored = get(kind.restored);
  ASSERT_EQ(restored.size(), original.size()) << r.output << r.errors;
  EXPECT_TRUE(file_exists(path(kind.compressed))) << "-R never deletes an input";
  if (damage == Damage::kNone) {
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(restored, original);
    EXPECT_EQ(count(r.output, "WARNING: "), 0u) << r.output;
    return;
  }
  EXPECT_EQ(r.exit_code, kExitNotDone) << r.output;
  EXPECT_GE(count(r.output, "damaged data restored as silence in track "), 1u) << r.output;
  EXPECT_EQ(count(r.output, "ERROR: "), 0u) << r.output;
  // Everything well before the damage is the original.
  const size_t safe = original.size() / 3;
  EXPECT_EQ(restored.substr(0, safe), original.substr(0, safe));
  // A VOC block's stated length of records is not moved by bytes inserted
  // among them: its last record, cut short, is silence.
  const bool voc_insert = std::string(kind.label) == "voc" && damage == Damage::kInsert;
  if (damage != Damage::kEndCut && std::string(kind.label) != "wave_best" && !voc_insert) {
    // After the damage the synthesis converges again: the last tenth of the
    // sound is the original.
    const size_t tail = original.size() / 10;
    EXPECT_TRUE(restored.substr(restored.size() - tail) == original.substr(original.size() - tail));
  }
}

std::vector<Case> all_cases() {
  std::vector<Case> cases;
  for (size_t kind = 0; kind < std::size(kKinds); ++kind) {
    for (Damage d :
         {Damage::kNone, Damage::kByte, Damage::kCut, Damage::kInsert, Damage::kEndCut}) {
      cases.push_back({kind, d});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Kinds, RescueProgram, testing::ValuesIn(all_cases()), case_name);

class RescueOptions : public ProgramTest {};

// Without damage the output is the same with and without -R, on every
// thread count, and no warning is shown.
TEST_F(RescueOptions, UndamagedFileIsTheSameOnEveryThreadCount) {
  put("song.wav", plain_wave(sound16(100000)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "song.wav"}).exit_code, 0);
  for (const char* threads : {"-J1", "-J2", "-J4"}) {
    const RunResult r = run(kTarnelxBin, {"-Q", "-R", threads, "song.wv", "out.wav"});
    EXPECT_EQ(r.exit_code, 0) << threads << r.output << r.errors;
    EXPECT_EQ(get("out.wav"), get("song.wav")) << threads;
  }
}

// The warning line names the file, the track, the sample frames and the
// time; quiet mode shows it on standard error all the same.
TEST_F(RescueOptions, WarningNamesTrackFramesAndTime) {
  put("song.wav", plain_wave(sound16(100000)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "song.wav"}).exit_code, 0);
  std::string packed = get("song.wv");
  packed.resize(packed.size() / 2);
  put("song.wv", packed);
  RunOptions options;
  options.working_directory = dir_.path();
  const RunResult r = run_program(kTarnelxBin, {"-Q", "-R", "song.wv"}, options);
  EXPECT_EQ(r.exit_code, kExitNotDone);
  EXPECT_EQ(r.output, "");
  // 8000 Hz: the stretch runs to the end, 100000 frames = 0:12.500.
  EXPECT_NE(r.errors.find("WARNING: song.wv: damaged data restored as silence in track 1, "
                          "sample frames "),
            std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find(" to 99999 ("), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find(" to 0:12.500); the output may differ from the original.\n"),
            std::string::npos)
      << r.errors;
  EXPECT_EQ(get("song.wav").size(), plain_wave(sound16(100000)).size());
}

// Without -R the same damage still ends the file with its error.
TEST_F(RescueOptions, WithoutRescueDamageStillFails) {
  put("song.wav", plain_wave(sound16(50000)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "song.wav"}).exit_code, 0);
  std::string packed = get("song.wv");
  packed[packed.size() / 2] ^= 0x10;
  put("song.wv", packed);
  ASSERT_TRUE(std::remove(path("song.wav").c_str()) == 0);
  const RunResult r = run(kTarnelxBin, {"-Q", "song.wv"});
  EXPECT_EQ(r.exit_code, kExitNotDone);
  EXPECT_NE(r.errors.find("ERROR: "), std::string::npos) << r.errors;
  EXPECT_FALSE(file_exists(path("song.wav")));
}

}  // namespace
}  // namespace tarnel

// What the programs refuse to write over, and what option D deletes: end to
// end through the real binaries. An input is deleted only when its output,
// read back from the disk, gives it back exactly; an existing file holding
// what a program takes as input, or one written earlier in the same run, is
// never written over; FIFOs and devices are not taken for files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

const std::string kInputKept = " does not restore the input exactly; input kept.\n";

struct WaveShape {
  bool streaming = false;  // RIFF and data sizes 0xFFFFFFFF, as written into a pipe
  bool odd_data = false;   // one byte more of data, then a pad byte
  char pad = 0;
};

// A plain PCM WAVE file: 16-bit mono at 8000 Hz.
std::string wave_file(const std::string& samples, const WaveShape& shape = {}) {
  std::string data = samples;
  if (shape.odd_data) data += '\x11';
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
  body += "data" + le32(shape.streaming ? 0xFFFFFFFF : uint32_t(data.size())) + data;
  if (data.size() % 2 != 0) body += shape.pad;
  const uint32_t riff = shape.streaming ? 0xFFFFFFFF : uint32_t(body.size());
  return "RIFF" + le32(riff) + body;
}

class OutputSafety : public test::ProgramTest {};

// With two names the second is the output, but a file that holds what the
// program takes as input is never written over, in any mode: the file is not
// done, and the run ends with exit code 3.
TEST_F(OutputSafety, SoundFilesAreNotWrittenOver) {
  const std::string wave = wave_file(sine16(3000));
  const std::string voc = voc_file(std::string(2000, '\x80'));
  put("a.wav", wave);
  put("b.wav", wave_file(sine16(2000, 0.05)));
  put("c.voc", voc);
  const std::string b = get("b.wav");
  struct Case {
    const char* label;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"WAVE over WAVE", {"a.wav", "b.wav"}},
      {"WAVE over WAVE, quiet", {"-Q", "-D", "a.wav", "b.wav"}},
      {"WAVE over VOC, quiet", {"-Q", "a.wav", "c.voc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run(kTarnelBin, c.arguments);
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(get("a.wav") == wave);
    EXPECT_TRUE(get("b.wav") == b);
    EXPECT_TRUE(get("c.voc") == voc);
  }
  RunResult r = run(kTarnelBin, {"a.wav", "b.wav"});
  EXPECT_NE(r.output.find("ERROR: \"b.wav\" holds an uncompressed sound file: not overwritten.\n"),
            std::string::npos)
      << r.output;

  // A compressed file is what the restorer takes: it is not written over.
  ASSERT_EQ(run(kTarnelBin, {"-Q", "a.wav", "a.wv"}).exit_code, 0);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "b.wav", "b.wv"}).exit_code, 0);
  const std::string b_compressed = get("b.wv");
  r = run(kTarnelxBin, {"-Q", "a.wv", "b.wv"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "ERROR: a.wv: \"b.wv\" holds a compressed sound file: not overwritten.\n");
  EXPECT_TRUE(get("b.wv") == b_compressed);

  // The compressor may write over its own earlier output, after asking; in
  // quiet mode without asking.
  EXPECT_EQ(run(kTarnelBin, {"-Q", "a.wav", "b.wv"}).exit_code, 0);
  EXPECT_TRUE(get("b.wv") == get("a.wv"));
}

// Two inputs of one run that map to one output name: the second is passed
// over with an error and kept, also in quiet mode with option D.
TEST_F(OutputSafety, OneOutputNameForTwoInputs) {
  const std::string first(5000, '\x40');
  put("take1.pcm", first);
  put("take1.raw", std::string(4000, '\x70'));
  RunResult r = run(kTarnelBin, {"-Q", "-D", "take1.*"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors,
            "ERROR: take1.raw: \"take1.trl\" was written earlier in this run: not overwritten.\n");
  EXPECT_FALSE(file_exists(path("take1.pcm")));  // done first, verified, deleted
  EXPECT_TRUE(get("take1.raw") == std::string(4000, '\x70'));
  r = run(kTarnelxBin, {"-Q", "take1.trl"});
  EXPECT_TRUE(get("take1.pcm") == first);

  // The restorer: song.wv and song.trl (of a raw file named song.wav).
  put("song.wav", std::string(3000, '\x33'));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "song.wav", "song.trl"}).exit_code, 0);
  put("w.wav", wave_file(sine16(1000)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "w.wav", "song.wv"}).exit_code, 0);
  ASSERT_EQ(unlink(path("song.wav").c_str()), 0);
  const std::string wv = get("song.wv");
  r = run(kTarnelxBin, {"-D", "-Q", "song.*"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors,
            "ERROR: song.wv: \"song.wav\" was written earlier in this run: not overwritten.\n");
  EXPECT_TRUE(get("song.wav") == std::string(3000, '\x33'));  // song.trl came first
  EXPECT_TRUE(get("song.wv") == wv);
  EXPECT_FALSE(file_exists(path("song.trl")));
}

// Option D deletes only after the output gave the input back; inputs that
// restore valid but not byte for byte are kept, with a warning in every mode
// (on standard error in quiet mode) and exit code 3.
TEST_F(OutputSafety, DeleteOnlyAfterVerification) {
  struct Case {
    const char* label;
    std::string input;
    bool deleted;
  };
  const Case cases[] = {
      {"plain WAVE", wave_file(sine16(5000)), true},
      {"VOC", voc_file(std::string(3000, '\x7F')), true},
      {"raw", std::string(7001, '\x12'), true},
      {"streaming sizes", wave_file(sine16(5000), {.streaming = true}), false},
      {"non-zero pad byte", wave_file(sine16(300), {.odd_data = true, .pad = '\x7A'}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string name = std::string(c.label[0] == 'V' ? "in.voc" : "in.wav");
    put(name, c.input);
    for (const bool quiet : {false, true}) {
      put(name, c.input);
      std::vector<std::string> arguments = {"-D", name, "out.cmp"};
      if (quiet) arguments.insert(arguments.begin(), "-Q");
      unlink(path("out.cmp").c_str());
      const RunResult r = run(kTarnelBin, arguments);
      EXPECT_EQ(r.exit_code, c.deleted ? 0 : 3);
      ASSERT_TRUE(file_exists(path("out.cmp")));
      const std::string& text = quiet ? r.errors : r.output;
      EXPECT_EQ(quiet ? r.output : r.errors, "");
      EXPECT_EQ(file_exists(path(name)), !c.deleted) << text;
      const bool warned = text.find("WARNING: out.cmp" + kInputKept) != std::string::npos;
      EXPECT_EQ(warned, !c.deleted) << text;
      if (!c.deleted) {
        EXPECT_TRUE(get(name) == c.input);
      }
    }
    unlink(path(name).c_str());
  }
}

// A VOC file without sound blocks compresses to fewer bytes than any other
// compressed file; the restorer takes it all the same.
TEST_F(OutputSafety, VocWithoutSoundBlocksRoundTrips) {
  const std::string voc = voc_file("").substr(0, 26) + '\x00';
  put("empty.voc", voc);
  RunResult r = run(kTarnelBin, {"-Q", "-D", "empty.voc"});
  EXPECT_EQ(r.output, "");
  EXPECT_FALSE(file_exists(path("empty.voc")));
  r = run(kTarnelxBin, {"-Q", "-D", "empty.vc"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_TRUE(get("empty.voc") == voc);
  EXPECT_FALSE(file_exists(path("empty.vc")));
}

// Option D on the restorer: the restored file must be on the disk as
// written; a character device is no file that keeps anything.
TEST_F(OutputSafety, RestorerDeletesOnlyWhatItWroteToAFile) {
  put("a.wav", wave_file(sine16(4000)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "a.wav", "a.wv"}).exit_code, 0);
  const std::string compressed = get("a.wv");
  RunResult r = run(kTarnelxBin, {"-Q", "-D", "a.wv", "/dev/null"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_TRUE(get("a.wv") == compressed);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "WARNING: null" + kInputKept);
  r = run(kTarnelxBin, {"-Q", "-D", "a.wv", "back.wav"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.errors, "");
  EXPECT_FALSE(file_exists(path("a.wv")));
  EXPECT_TRUE(get("back.wav") == get("a.wav"));
}

// Records of 8-bit samples carry a checksum that older readers never
// tested: a mismatch restores as before, with a warning that names the file
// in every mode, and option D keeps the compressed file, saying so; the exit
// code says that the output may differ.
TEST_F(OutputSafety, ChecksumMismatchWarnsAndKeepsTheInput) {
  std::string raw(6000, '\0');
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = char(128 + 60 * std::sin(0.01 * double(i)));
  put("a.raw", raw);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "a.raw", "a.trl"}).exit_code, 0);
  std::string compressed = get("a.trl");
  constexpr size_t kFirstRecordChecksum = 40 + 4;
  compressed[kFirstRecordChecksum] ^= 0x01;
  put("a.trl", compressed);
  const std::string warning =
      "WARNING: a.trl: frame checksum mismatch: the restored file may differ from the original.\n";
  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "table");
    unlink(path("back.raw").c_str());
    std::vector<std::string> arguments = {"-D", "a.trl", "back.raw"};
    if (quiet) arguments.insert(arguments.begin(), "-Q");
    const RunResult r = run(kTarnelxBin, arguments);
    EXPECT_EQ(r.exit_code, 3);
    const std::string& text = quiet ? r.errors : r.output;
    EXPECT_NE(text.find(warning + "WARNING: back.raw" + kInputKept), std::string::npos) << text;
    if (quiet) {
      EXPECT_EQ(r.errors, warning + "WARNING: back.raw" + kInputKept);
      EXPECT_EQ(r.output, "");
    }
    EXPECT_TRUE(get("a.trl") == compressed);
    EXPECT_TRUE(get("back.raw") == raw);  // only the checksum field was touched
  }
}

// A header's track count drives no allocation by itself, but a file of
// 65535 tracks with a record each needs a frame area for every track: under a
// memory limit that ends the file with a message, its output removed.
TEST_F(OutputSafety, OutOfMemoryEndsTheFileCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#else
  const std::optional<std::string> prlimit = test::find_on_path("prlimit");
  if (!prlimit) GTEST_SKIP() << "prlimit is not installed";
  constexpr uint16_t kTracks = 65535;
  constexpr uint32_t kFrames = 100;
  const std::string data(size_t{kTracks} * kFrames, '\x80');
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(kTracks) + le32(8000) + le32(8000u * kTracks) +
          le16(kTracks) + le16(8);
  body += "data" + le32(uint32_t(data.size())) + data;
  put("many.wav", "RIFF" + le32(uint32_t(body.size())) + body);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "many.wav", "many.wv"}).exit_code, 0);
  const RunResult r = run(*prlimit, {"--as=200000000", kTarnelxBin, "-Q", "many.wv", "back.wav"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: many.wv: not enough memory.\n");
  EXPECT_FALSE(file_exists(path("back.wav")));
  EXPECT_TRUE(file_exists(path("many.wv")));
#endif
}

// A character device is written as named; a FIFO, socket or block device is
// refused at once (a FIFO without a reader would hold the program forever).
TEST_F(OutputSafety, OutputsThatAreNotFiles) {
  put("a.wav", wave_file(sine16(2000)));
  for (const char* output : {"/dev/null", "/dev/null."}) {
    SCOPED_TRACE(output);
    const RunResult r = run(kTarnelBin, {"-Q", "-D", "a.wav", output});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_TRUE(file_exists(path("a.wav")));
    EXPECT_FALSE(file_exists("/dev/null.wv"));
    EXPECT_EQ(r.errors, "WARNING: null" + kInputKept);
  }
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  RunResult r = run(kTarnelBin, {"a.wav", "pipe."});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.output.find("ERROR: \"pipe\" is not a regular file or a character device.\n"),
            std::string::npos)
      << r.output;
  r = run(kTarnelBin, {"-Q", "-D", "a.wav", "pipe."});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.errors, "ERROR: a.wav: \"pipe\" is not a regular file or a character device.\n");
  EXPECT_TRUE(file_exists(path("a.wav")));
}

}  // namespace
}  // namespace tarnel

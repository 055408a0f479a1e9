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
  bool fact = false;         // a "fact" chunk after "fmt " (its count one off the true one)
  std::string before_fmt{};  // chunks before "fmt "
};

// A plain PCM WAVE file: 16-bit mono at 8000 Hz.
std::string wave_file(const std::string& samples, const WaveShape& shape = {}) {
  std::string data = samples;
  if (shape.odd_data) data += '\x11';
  std::string body = "WAVE" + shape.before_fmt;
  body += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
  if (shape.fact) body += "fact" + le32(4) + le32(uint32_t(data.size() / 2 + 1));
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

// A compressed WAVE file is recognised by the format tag of its "fmt "
// chunk, however far into the file long chunks ("bext", "iXML") put it.
TEST_F(OutputSafety, CompressedWaveAfterLongChunksIsNotWrittenOver) {
  const std::string long_chunks = "bext" + le32(100000) + std::string(100000, 'b') + "iXML" +
                                  le32(5001) + std::string(5001, '<') + '\0';
  put("field.wav", wave_file(sine16(3000), {.before_fmt = long_chunks}));
  put("other.wav", wave_file(sine16(2000, 0.05)));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "field.wav", "field.wv"}).exit_code, 0);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "other.wav", "other.wv"}).exit_code, 0);
  const std::string field = get("field.wv");
  ASSERT_EQ(field.find("fmt "), 12 + 8 + 100000 + 8 + 5002u);

  for (const bool quiet : {true, false}) {
    SCOPED_TRACE(quiet ? "quiet" : "table");
    std::vector<std::string> arguments = {"other.wv", "field.wv"};
    if (quiet) arguments.insert(arguments.begin(), "-Q");
    const RunResult r = run(kTarnelxBin, arguments);
    EXPECT_EQ(r.exit_code, 3);
    const std::string& shown = quiet ? r.errors : r.output;
    EXPECT_NE(shown.find("\"field.wv\" holds a compressed sound file: not overwritten.\n"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(get("field.wv") == field);
  }
  // The plain file with the same chunks is what the compressor does not
  // write over.
  const std::string plain = get("field.wav");
  const RunResult r = run(kTarnelBin, {"other.wav", "field.wav"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_NE(r.output.find("ERROR: \"field.wav\" holds an uncompressed sound file: not "
                          "overwritten.\n"),
            std::string::npos)
      << r.output;
  EXPECT_TRUE(get("field.wav") == plain);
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
      {"fact chunk", wave_file(sine16(4000), {.fact = true}), true},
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

// Records of 8-bit samples carry a checksum that the format leaves
// untested: a mismatch restores all the same, with a warning that names the
// file in every mode, and option D keeps the compressed file, saying so; the
// exit code says that the output may differ.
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

// A compressed WAVE file of `tracks` tracks of 16-bit samples whose every
// record is `record` (of `samples` samples): format tag 33 and format
// version 7, a "fact" chunk, and the data chunk's length field before the
// records.
[[maybe_unused]] std::string compressed_wave(uint16_t tracks, const std::string& record,
                                             uint32_t samples) {
  std::string records;
  records.reserve(record.size() * tracks);
  for (unsigned t = 0; t < tracks; ++t) records += record;
  const uint32_t block = 2u * tracks;
  std::string body = "WAVE";
  body += "fmt " + le32(20) + le16(33) + le16(tracks) + le32(8000) + le32(8000u * block) +
          le16(uint16_t(block)) + le16(16) + le16(2) + le16(7);
  body += "fact" + le32(4) + le32(samples);
  body += "data" + le32(uint32_t(4 + records.size())) + le32(samples * block) + records;
  if (records.size() % 2 != 0) body += '\0';
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

// A header's track count drives no allocation by itself, and what the
// restorer holds follows the records: but 65535 tracks whose records carry
// 4096 samples each make a frame period of 512 MiB of samples, all of which
// must be restored before any of it can be interleaved and written. Under a
// limit below that the file ends with a message, its output removed.
TEST_F(OutputSafety, OutOfMemoryEndsTheFileCleanly) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more memory than the limit allows";
#else
  const std::optional<std::string> prlimit = test::find_on_path("prlimit");
  if (!prlimit) GTEST_SKIP() << "prlimit is not installed";
  // The record of 4096 silent samples, as the compressor writes it.
  constexpr uint32_t kSamples = 4096;
  put("one.wav", wave_file(std::string(2 * kSamples, '\0')));
  ASSERT_EQ(run(kTarnelBin, {"-Q", "-F4096", "one.wav", "one.wv"}).exit_code, 0);
  const std::string one = get("one.wv");
  const size_t data = one.find("data");
  ASSERT_NE(data, std::string::npos);
  const std::string record = one.substr(data + 12);  // after the chunk header and length field
  ASSERT_EQ(record.size(), uint8_t(record[0]) + 256u * uint8_t(record[1]));

  // Three such tracks restore (the file is sound), to 3 x 4096 silent samples.
  put("few.wv", compressed_wave(3, record, kSamples));
  RunResult r = run(kTarnelxBin, {"-Q", "few.wv", "few.wav"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string few = get("few.wav");
  ASSERT_GE(few.size(), 3 * 2 * kSamples);
  EXPECT_EQ(few.substr(few.size() - 3 * 2 * kSamples), std::string(3 * 2 * kSamples, '\0'));

  put("many.wv", compressed_wave(65535, record, kSamples));
  for (const char* threads : {"-J1", "-J2"}) {
    SCOPED_TRACE(threads);
    r = run(*prlimit, {"--as=400000000", kTarnelxBin, "-Q", threads, "many.wv", "back.wav"});
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "ERROR: many.wv: not enough memory.\n");
    EXPECT_FALSE(file_exists(path("back.wav")));
    EXPECT_TRUE(file_exists(path("many.wv")));
  }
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

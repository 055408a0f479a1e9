// tarnelx -L: the record census of a stream read from headers alone, and the
// listing of compressed files of every kind through the built program, one
// line per file or tab-separated values under a header line.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "codec/memory_io.hpp"
#include "codec/record_census.hpp"
#include "codec/stream.hpp"
#include "support/program_test.hpp"
#include "support/signals.hpp"

namespace tarnel {
namespace {

using test::le16;
using test::make_pcm;
using test::plain_wave;
using test::ProgramTest;
using test::RunResult;
using test::Signal;
using test::voc_file;

// Runs encode_stream over the whole PCM buffer into memory. EXPECT_EQ is used rather than
// ASSERT_EQ, so the bytes come back even when encoding fails, and the records byte count it
// reports is thrown away.
std::vector<uint8_t> encoded(const std::vector<uint8_t>& pcm, const StreamFormat& format,
                             const EncoderSettings& settings) {
  MemorySource in(pcm);
  VectorSink out;
  uint32_t records_bytes = 0;
  EXPECT_EQ(encode_stream(in, out, format, settings, nullptr, records_bytes), kOk);
  return out.bytes;
}

// One census scenario. width is bytes per sample (1 or 2), tracks is the interleaved track count,
// and bytes is the PCM length, which need not be a multiple of width.
struct CensusCase {
  const char* name;
  unsigned width;
  unsigned tracks;
  size_t bytes;
  uint16_t frame_size;
  uint8_t order;
};

// The census counts every record of every track, with its frame size and
// order, reads the stream to its end and gives the sink the stretch's size.
TEST(RecordCensus, CountsTheRecordsTheEncoderWrote) {
  const CensusCase cases[] = {
      {"mono_8bit", 1, 1, 10'000, 2048, 10},
      {"stereo_16bit_odd_length", 2, 2, 20'001, 512, 4},
      {"five_tracks_16bit", 2, 5, 30'000, 256, 30},
      {"empty", 1, 1, 0, 2048, 10},
  };
  for (const CensusCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The fourth field is 7 for 16-bit and 5 for 8-bit streams; these are the pairs that
    // code_family maps to kMagnitude16 and kFixed8 in the family test below.
    const StreamFormat format{uint32_t(c.bytes), uint16_t(c.tracks), uint8_t(c.width),
                              uint16_t(c.width == 2 ? 7 : 5)};
    EncoderSettings settings;
    settings.frame_size = c.frame_size;
    settings.order = c.order;
    const std::vector<uint8_t> stream =
        encoded(make_pcm(Signal::kMusic, c.width, c.tracks, c.bytes), format, settings);
    MemorySource in(stream);
    VectorSink out;
    RecordCensus census;
    // Surveying reads record headers only. The sink gets a stretch of the PCM's size, but every
    // byte of it is zero, which the next check relies on.
    ASSERT_EQ(survey_stream(in, out, format, census), kOk);
    EXPECT_EQ(in.remaining(), 0u);
    EXPECT_EQ(out.bytes, std::vector<uint8_t>(c.bytes, 0));
    // Samples round up: 20'001 bytes at width 2 gives (20'001 + 1) / 2 = 10'001. The empty case
    // gives 0.
    EXPECT_EQ(census.samples, (c.bytes + c.width - 1) / c.width);
    uint64_t by_size = 0;
    for (uint64_t n : census.by_frame_size) by_size += n;
    uint64_t by_order = 0;
    for (uint64_t n : census.by_order) by_order += n;
    // Each record must land in exactly one frame-size bin and one order bin, so both histograms
    // sum to the record count.
    EXPECT_EQ(by_size, census.records);
    EXPECT_EQ(by_order, census.records);
    // An empty stream has no records, so there is no frame size or family to check.
    if (c.bytes > 0) {
      EXPECT_GT(census.by_frame_size[c.frame_size], 0u);
      // Every record is either in the width's own family or in kStored8; code_family(1, 5, 8)
      // shows method 8 maps to kStored8.
      EXPECT_EQ(
          census.by_family[size_t(c.width == 2 ? CodeFamily::kMagnitude16 : CodeFamily::kFixed8)] +
              census.by_family[size_t(CodeFamily::kStored8)],
          census.records);
    }
  }
}

TEST(RecordCensus, ACutStreamIsAReadPastTheEnd) {
  const StreamFormat format{8'000, 2, 2, 7};
  std::vector<uint8_t> stream = encoded(make_pcm(Signal::kNoise, 2, 2, 8'000), format, {});
  // Dropping the last 3 bytes leaves the final record short, and survey_stream must report the
  // overrun rather than kOk.
  stream.resize(stream.size() - 3);
  MemorySource in(stream);
  VectorSink out;
  RecordCensus census;
  EXPECT_EQ(survey_stream(in, out, format, census), kReadPastEnd);
}

TEST(RecordCensus, CodeFamiliesByWidthVersionAndMethod) {
  EXPECT_EQ(code_family(2, 7, 12), CodeFamily::kMagnitude16);
  EXPECT_EQ(code_family(1, 5, 3), CodeFamily::kFixed8);
  EXPECT_EQ(code_family(1, 5, 8), CodeFamily::kStored8);
  EXPECT_EQ(code_family(1, 3, 10), CodeFamily::kMagnitude8);
  EXPECT_EQ(code_family(1, 6, 0), CodeFamily::kAdaptive8);
}

// The columns of a tab-separated listing line.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::istringstream in(line);
  // An empty cell between two tabs is kept, but nothing is produced after a trailing tab. A blank
  // last column therefore shortens the row below 20 cells.
  for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
  return cells;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty line, so size() is the number of printed lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class ListingTest : public ProgramTest {};

TEST_F(ListingTest, EveryKindAsTabSeparatedValues) {
  put("song.wav", plain_wave(test::sine16(9'000)));
  put("take.voc", voc_file(std::string(5'000, '\x80')));
  const std::vector<uint8_t> raw = make_pcm(Signal::kMusic, 2, 2, 40'000);
  put("take.pcm", std::string(raw.begin(), raw.end()));
  ASSERT_EQ(run(test::kTarnelBin, {"-Q", "song.wav"}).exit_code, 0);
  ASSERT_EQ(run(test::kTarnelBin, {"-Q", "take.voc"}).exit_code, 0);
  ASSERT_EQ(run(test::kTarnelBin, {"-Q", "-16", "-S", "-F1024", "take.pcm"}).exit_code, 0);
  // A snapshot of the compressed files, compared after listing to show that -L writes nothing.
  const std::string before = get("song.wv") + get("take.vc") + get("take.trl");

  const RunResult r = run(test::kTarnelxBin, {"-LT", "song.wv", "take.vc", "take.trl"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_EQ(r.errors, "");
  const std::vector<std::string> lines = lines_of(r.output);
  // One header line plus one line per listed file.
  ASSERT_EQ(lines.size(), 4u) << r.output;
  const std::vector<std::string> header = cells_of(lines[0]);
  ASSERT_EQ(header.size(), 20u);
  EXPECT_EQ(header[0], "file");
  const std::vector<std::string> wave = cells_of(lines[1]);
  const std::vector<std::string> voc = cells_of(lines[2]);
  const std::vector<std::string> trl = cells_of(lines[3]);
  ASSERT_EQ(wave.size(), 20u);
  ASSERT_EQ(voc.size(), 20u);
  ASSERT_EQ(trl.size(), 20u);
  // file, kind, version, bits, tracks, rate, sample frames, seconds
  EXPECT_EQ((std::vector<std::string>(wave.begin(), wave.begin() + 8)),
            (std::vector<std::string>{"song.wv", "WAVE", "7", "16", "1", "8000", "9000", "1.125"}));
  // Column 9 is the uncompressed source size, and column 8 is the compressed file's own size.
  EXPECT_EQ(wave[9], std::to_string(get("song.wav").size()));
  EXPECT_EQ(wave[8], std::to_string(get("song.wv").size()));
  EXPECT_EQ(wave[18], "16-bit magnitude classes");
  EXPECT_EQ((std::vector<std::string>(voc.begin(), voc.begin() + 7)),
            (std::vector<std::string>{"take.vc", "VOC", "5", "8", "1", "11111", "5000"}));
  EXPECT_EQ((std::vector<std::string>(trl.begin(), trl.begin() + 8)),
            (std::vector<std::string>{"take.trl", "raw", "7", "16", "2", "0", "10000", ""}));
  // Frame sizes of -F1024: the most common is 1024, none is larger.
  EXPECT_EQ(trl[13], "1024");
  EXPECT_EQ(trl[14], "1024");
  EXPECT_EQ(trl[17], "10");
  // Nothing is written, nothing changes.
  EXPECT_EQ(get("song.wv") + get("take.vc") + get("take.trl"), before);
  // The uncompressed source is untouched, so listing did not restore it.
  EXPECT_EQ(get("song.wav").size(), plain_wave(test::sine16(9'000)).size());
}

TEST_F(ListingTest, OneLinePerFileForAPerson) {
  put("song.wav", plain_wave(test::sine16(16'000)));
  ASSERT_EQ(run(test::kTarnelBin, {"-Q", "song.wav"}).exit_code, 0);
  const RunResult r = run(test::kTarnelxBin, {"-L", "*.wv"});
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  // rfind with start 0 succeeds only at position 0, so this checks that the output begins with the
  // prefix. 16000 frames at 8000 Hz gives 0:02.000.
  EXPECT_EQ(r.output.rfind("song.wv: WAVE, format 7, 16-bit, mono, 8000 Hz, 16000 sample frames "
                           "(0:02.000), ",
                           0),
            0u)
      << r.output;
  EXPECT_NE(r.output.find(" records, frame sizes "), std::string::npos);
  EXPECT_EQ(lines_of(r.output).size(), 1u);
}

// A file that cannot be listed gets its error line on standard error and
// counts as not done; the others are listed all the same.
TEST_F(ListingTest, FilesThatCannotBeListedFailTheRun) {
  put("song.wav", plain_wave(test::sine16(9'000)));
  ASSERT_EQ(run(test::kTarnelBin, {"-Q", "song.wav"}).exit_code, 0);
  const std::string compressed = get("song.wv");
  // Removing the last 100 bytes makes cut.wv fail to list, while the intact song.wv still lists.
  put("cut.wv", compressed.substr(0, compressed.size() - 100));
  put("plain.wav", plain_wave(test::sine16(100)));
  const RunResult r = run(test::kTarnelxBin, {"-LT", "cut.wv", "plain.wav", "song.wv", "none.wv"});
  // Three of the four files fail, and the run's exit code is 3.
  EXPECT_EQ(r.exit_code, 3);
  // Failed files print nothing on standard output; their error lines go to standard error only.
  EXPECT_EQ(lines_of(r.output).size(), 2u) << r.output;  // the header and song.wv
  EXPECT_NE(r.output.find("song.wv\tWAVE"), std::string::npos);
  EXPECT_NE(r.errors.find("ERROR: cut.wv: "), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("ERROR: plain.wav: this WAVE file is already in uncompressed format."),
            std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find("ERROR: none.wv: No file(s) found."), std::string::npos) << r.errors;
}

}  // namespace
}  // namespace tarnel

// WAVE files written at test time by tools this project did not write (sox,
// ffmpeg, espeak-ng): each compresses into a RIFF WAVE file with format tag
// 33, a "fact" chunk and the stated sizes, and restores byte for byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "codec/frame_record.hpp"
#include "support/run_program.hpp"
#include "support/wave_memory.hpp"

namespace tarnel::test {
namespace {

constexpr char kOut[] = "{out}";  // stands for the output file in the arguments

struct ToolCase {
  const char* name;
  const char* tool;
  // "{out}" is replaced by the file to write; without it the file is the
  // tool's standard output.
  std::vector<std::string> arguments;
  uint16_t bits;
  uint16_t channels;
  uint32_t rate;
  uint16_t format_tag = 1;  // 0xFFFE: the extensible form with the PCM sub-format
};

constexpr uint16_t kExtensible = 0xFFFE;

// Sox: synthetic tones, noise and plucked strings (synthesised at 44100 Hz and
// resampled). "-t wavpcm" keeps format tag 1 for more than two channels
// (plain "wav" writes the extensible form).
const ToolCase kSoxCases[] = {
    {"sox 8-bit mono, odd length",
     "sox",
     {"-D", "-r", "11025", "-n", "-b", "8", "-c", "1", kOut, "synth", "4001s", "sine", "300-3000",
      "vol", "0.7"},
     8,
     1,
     11025},
    {"sox 8-bit stereo, noise and tone",
     "sox",
     {"-D", "-r", "22050", "-n", "-b", "8", "-c", "2", kOut, "synth", "0.4", "pinknoise", "sine",
      "440", "vol", "0.5"},
     8,
     2,
     22050},
    {"sox 16-bit mono, plucked strings",
     "sox",
     {"-D", "-r", "44100", "-n", "-r", "8000", "-b", "16", "-c", "1", kOut, "synth", "1", "pluck",
      "220", "vol", "0.8"},
     16,
     1,
     8000},
    {"sox 16-bit stereo, odd sample count",
     "sox",
     {"-D", "-r", "44100", "-n", "-b", "16", "-c", "2", kOut, "synth", "7777s", "pluck", "330",
      "sine", "200-2000", "vol", "0.6"},
     16,
     2,
     44100},
    {"sox 16-bit, three tracks",
     "sox",
     {"-D", "-r",    "12000", "-n",   "-b",  "16",   "-c",  "3",          "-t",  "wavpcm",
      kOut, "synth", "2001s", "sine", "300", "sine", "500", "brownnoise", "vol", "0.5"},
     16,
     3,
     12000},
    {"sox 16-bit, six tracks",
     "sox",
     {"-D",  "-r",     "44100", "-n",        "-r",   "32000",   "-b",  "16",    "-c",  "6",
      "-t",  "wavpcm", kOut,    "synth",     "0.3",  "pluck",   "220", "pluck", "277", "pluck",
      "330", "sine",   "100",   "pinknoise", "sine", "50-5000", "vol", "0.4"},
     16,
     6,
     32000},
    {"sox 8-bit, six tracks",
     "sox",
     {"-D",       "-r",   "44100",      "-n",     "-r",     "16000",    "-b",
      "8",        "-c",   "6",          "-t",     "wavpcm", kOut,       "synth",
      "1001s",    "sine", "440",        "square", "220",    "triangle", "110",
      "sawtooth", "55",   "whitenoise", "pluck",  "440",    "vol",      "0.5"},
     8,
     6,
     16000},
    {"sox 16-bit to a pipe",
     "sox",
     {"-D", "-r", "48000", "-n", "-b", "16", "-c", "2", "-t", "wav", "-", "synth", "0.25", "pluck",
      "196", "pluck", "294"},
     16,
     2,
     48000},
};

// Ffmpeg puts a "LIST" chunk of type "INFO" (the writing software) between
// "fmt " and "data"; "-rf64 auto" puts a "JUNK" chunk before "fmt "; written
// to a pipe, its RIFF and data sizes are 0xFFFFFFFF.
const ToolCase kFfmpegCases[] = {
    {"ffmpeg 16-bit mono, two tones",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i",
      "aevalsrc=0.4*sin(2*PI*220*t)+0.2*sin(2*PI*331*t)*exp(-2*t):s=16000:d=0.5", "-c:a",
      "pcm_s16le", kOut},
     16,
     1,
     16000},
    {"ffmpeg 8-bit stereo, odd length",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i",
      "aevalsrc=0.5*sin(2*PI*440*t)|0.3*sin(2*PI*660*t)+0.1*random(0):s=22050:d=0.2001", "-c:a",
      "pcm_u8", kOut},
     8,
     2,
     22050},
    {"ffmpeg 8-bit mono, odd byte count",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=523:sample_rate=11025:duration=0.3001",
      "-c:a", "pcm_u8", kOut},
     8,
     1,
     11025},
    {"ffmpeg with a JUNK chunk before fmt",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=44100:duration=0.3",
      "-ac", "2", "-c:a", "pcm_s16le", "-rf64", "auto", kOut},
     16,
     2,
     44100},
    {"ffmpeg to a pipe",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.4",
      "-c:a", "pcm_s16le", "-f", "wav", "-"},
     16,
     1,
     8000},
};

// The extensible form (format tag 0xFFFE), which both tools write for more
// than two tracks; sox also puts a "fact" chunk behind "fmt ".
const ToolCase kExtensibleCases[] = {
    {"ffmpeg 16-bit, three tracks",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i",
      "aevalsrc=0.4*sin(2*PI*220*t)+0.05*random(0):s=22050:d=0.3", "-ac", "3", "-c:a", "pcm_s16le",
      kOut},
     16,
     3,
     22050,
     kExtensible},
    {"ffmpeg 16-bit, six tracks",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.25",
      "-ac", "6", "-c:a", "pcm_s16le", kOut},
     16,
     6,
     48000,
     kExtensible},
    {"ffmpeg 8-bit, six tracks, odd length",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=330:sample_rate=11025:duration=0.2001",
      "-ac", "6", "-c:a", "pcm_u8", kOut},
     8,
     6,
     11025,
     kExtensible},
    {"ffmpeg 8-bit, three tracks",
     "ffmpeg",
     {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=523:sample_rate=8000:duration=0.3", "-ac",
      "3", "-c:a", "pcm_u8", kOut},
     8,
     3,
     8000,
     kExtensible},
    {"sox 16-bit, four tracks",
     "sox",
     {"-D", "-n", "-c", "4", "-b", "16", kOut, "synth", "1", "sine", "440"},
     16,
     4,
     48000,
     kExtensible},
    {"sox 8-bit, three tracks, odd length",
     "sox",
     {"-D", "-r", "16000", "-n", "-c", "3", "-b", "8", kOut, "synth", "3001s", "square", "220",
      "sine", "300-900", "pinknoise", "vol", "0.5"},
     8,
     3,
     16000,
     kExtensible},
};

// Espeak-ng: speech, 16-bit mono at 22050 Hz; to standard output its sizes
// say 0x7FFFF000.
const ToolCase kEspeakCases[] = {
    {"espeak-ng speech",
     "espeak-ng",
     {"-w", kOut, "The quick brown fox jumps over the lazy dog, twice."},
     16,
     1,
     22050},
    {"espeak-ng slow speech",
     "espeak-ng",
     {"-s", "90", "-p", "70", "-w", kOut, "Lossless, byte for byte."},
     16,
     1,
     22050},
    {"espeak-ng to a pipe", "espeak-ng", {"--stdout", "Sound from a pipe."}, 16, 1, 22050},
};

// Runs the tool; the file it made, or nothing (with a test failure).
std::optional<Bytes> make_file(const std::string& tool, const ToolCase& c, const TempDir& dir) {
  const std::string path = dir.file("made.wav");
  std::vector<std::string> arguments;
  bool to_file = false;
  for (const std::string& a : c.arguments) {
    to_file = to_file || a == kOut;
    arguments.push_back(a == kOut ? path : a);
  }
  if (to_file && c.tool == std::string("ffmpeg")) arguments.insert(arguments.begin(), "-y");
  const RunResult made = run_program(tool, arguments);
  EXPECT_EQ(made.exit_code, 0) << made.errors;
  if (made.exit_code != 0) return std::nullopt;
  if (!to_file) return Bytes(made.output.begin(), made.output.end());
  const std::optional<std::string> text = read_file(path);
  EXPECT_TRUE(text.has_value());
  if (!text) return std::nullopt;
  return Bytes(text->begin(), text->end());
}

// The data bytes of a tool's file as the compressor sees them: the chunk's
// size, or what the file holds when that is less.
uint32_t present_data(const Bytes& file, const RiffChunk& data) {
  return uint32_t(std::min<uint64_t>(data.size, file.size() - data.body));
}

// Compresses and restores a tool's file and checks the compressed layout.
void check_round_trip(const ToolCase& c, const Bytes& file) {
  ASSERT_GT(file.size(), 44u);
  const std::vector<RiffChunk> input_chunks = chunks_in(file, 12, file.size());
  const std::optional<RiffChunk> fmt = find_chunk(input_chunks, "fmt ");
  const std::optional<RiffChunk> data = find_chunk(input_chunks, "data");
  ASSERT_TRUE(fmt && data);
  ASSERT_EQ(load_le16(&file[fmt->body]), c.format_tag) << "the tool wrote another format tag";
  const bool extensible = c.format_tag == kExtensible;
  ASSERT_EQ(load_le16(&file[fmt->body + 2]), c.channels);
  ASSERT_EQ(load_le32(&file[fmt->body + 4]), c.rate);
  ASSERT_EQ(load_le16(&file[fmt->body + 14]), c.bits);
  const uint16_t block_align = load_le16(&file[fmt->body + 12]);
  const uint32_t length = present_data(file, *data);

  const WaveRun compressed = compress_wave(file);
  ASSERT_EQ(compressed.code, kOk);
  EXPECT_EQ(compressed.observer.last_description().bits, c.bits);
  EXPECT_EQ(compressed.observer.last_description().tracks, c.channels);
  EXPECT_EQ(compressed.observer.last_description().rate, c.rate);
  const Bytes& out = compressed.bytes;
  EXPECT_EQ(std::string(out.begin(), out.begin() + 4), "RIFF");
  EXPECT_EQ(std::string(out.begin() + 8, out.begin() + 12), "WAVE");
  // The RIFF size moves exactly as the file size does (also when the tool
  // did not know it and wrote 0xFFFFFFFF: then modulo 2^32).
  EXPECT_EQ(uint32_t(riff_size(out) - riff_size(file)), uint32_t(out.size() - file.size()));
  if (riff_size(file) == file.size() - 8) {
    EXPECT_EQ(riff_size(out), out.size() - 8);
  }

  const std::vector<RiffChunk> chunks = chunks_in(out, 12, out.size());
  std::vector<std::string> expected_ids;
  for (const RiffChunk& chunk : input_chunks) {
    // The file's own "fact" chunk, if any, travels behind the new one.
    expected_ids.push_back(chunk.id);
    if (chunk.id == "fmt ") expected_ids.push_back("fact");
  }
  EXPECT_EQ(chunk_ids(chunks), expected_ids);
  const std::optional<RiffChunk> out_fmt = find_chunk(chunks, "fmt ");
  const std::optional<RiffChunk> fact = find_chunk(chunks, "fact");
  const std::optional<RiffChunk> out_data = find_chunk(chunks, "data");
  ASSERT_TRUE(out_fmt && fact && out_data);
  EXPECT_EQ(out_fmt->size, fmt->size + 4);
  EXPECT_EQ(load_le16(&out[out_fmt->body]), 33);
  EXPECT_EQ(Bytes(out.begin() + out_fmt->body + 2, out.begin() + out_fmt->body + 16),
            Bytes(file.begin() + fmt->body + 2, file.begin() + fmt->body + 16));
  EXPECT_EQ(load_le16(&out[out_fmt->body + 16]), extensible ? 26 : 2);
  EXPECT_EQ(load_le16(&out[out_fmt->body + 18]), c.bits == 16 ? kFormatVersion16 : kFormatVersion8);
  EXPECT_EQ(Bytes(out.begin() + out_fmt->body + 20, out.begin() + out_fmt->body + out_fmt->size),
            Bytes(file.begin() + fmt->body + 16, file.begin() + fmt->body + fmt->size));
  EXPECT_EQ(fact->body, out_fmt->body + out_fmt->size + (out_fmt->size & 1) + 8);
  EXPECT_EQ(fact->size, 4u);
  EXPECT_EQ(load_le32(&out[fact->body]), length / block_align);
  const bool at_end = (length & 1) && data->body + length == file.size();
  EXPECT_EQ(load_le32(&out[out_data->body]), length | (at_end ? 0x80000000u : 0));
  EXPECT_LT(out_data->size, length + 4) << "the samples did not shrink";

  const WaveRun restored = restore_wave(out);
  ASSERT_EQ(restored.code, kOk);
  Bytes expected = file;
  // A data chunk that claims more than the file holds comes back with the
  // size of what was there.
  store_le32(&expected[data->body - 4], length);
  EXPECT_EQ(restored.bytes, expected);
}

void run_cases(const char* tool_name, std::span<const ToolCase> cases) {
  const std::optional<std::string> tool = find_on_path(tool_name);
  if (!tool) GTEST_SKIP() << tool_name << " is not installed";
  TempDir dir;
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Bytes> file = make_file(*tool, c, dir);
    if (!file) continue;
    check_round_trip(c, *file);
  }
}

TEST(WaveFromTools, Sox) {
  run_cases("sox", kSoxCases);
}
TEST(WaveFromTools, Ffmpeg) {
  run_cases("ffmpeg", kFfmpegCases);
}
TEST(WaveFromTools, ExtensibleFromFfmpeg) {
  run_cases("ffmpeg", std::span(kExtensibleCases).first(4));
}
TEST(WaveFromTools, ExtensibleFromSox) {
  run_cases("sox", std::span(kExtensibleCases).subspan(4));
}
TEST(WaveFromTools, EspeakNg) {
  run_cases("espeak-ng", kEspeakCases);
}

// Speech from espeak-ng, converted by sox to 8-bit and other rates.
TEST(WaveFromTools, EspeakSpeechConvertedBySox) {
  const std::optional<std::string> espeak = find_on_path("espeak-ng");
  const std::optional<std::string> sox = find_on_path("sox");
  if (!espeak || !sox) GTEST_SKIP() << "espeak-ng or sox is not installed";
  TempDir dir;
  const std::string speech = dir.file("speech.wav");
  const RunResult spoken =
      run_program(*espeak, {"-w", speech, "Eight bits are enough for a telephone."});
  ASSERT_EQ(spoken.exit_code, 0) << spoken.errors;
  const struct {
    ToolCase format;
    std::vector<std::string> options;
  } conversions[] = {
      {{"8-bit 8000 Hz", "sox", {}, 8, 1, 8000}, {"-r", "8000", "-b", "8"}},
      {{"8-bit stereo 11025 Hz", "sox", {}, 8, 2, 11025}, {"-r", "11025", "-b", "8", "-c", "2"}},
      {{"16-bit 44100 Hz", "sox", {}, 16, 1, 44100}, {"-r", "44100", "-b", "16"}},
  };
  for (const auto& conversion : conversions) {
    SCOPED_TRACE(conversion.format.name);
    const std::string converted = dir.file("converted.wav");
    std::vector<std::string> arguments = {"-D", speech};
    arguments.insert(arguments.end(), conversion.options.begin(), conversion.options.end());
    arguments.push_back(converted);
    const RunResult made = run_program(*sox, arguments);
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    const std::optional<std::string> text = read_file(converted);
    ASSERT_TRUE(text.has_value());
    check_round_trip(conversion.format, Bytes(text->begin(), text->end()));
  }
}

// Extensible files of samples that are not PCM (here 32-bit floating point)
// are refused with the name of their sub-format.
TEST(WaveFromTools, ExtensibleFloatIsRefused) {
  const std::optional<std::string> ffmpeg = find_on_path("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is not installed";
  TempDir dir;
  const ToolCase c{
      "ffmpeg six tracks of floating point",
      "ffmpeg",
      {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.1",
       "-ac", "6", "-c:a", "pcm_f32le", kOut},
      32,
      6,
      48000,
      kExtensible};
  const std::optional<Bytes> file = make_file(*ffmpeg, c, dir);
  ASSERT_TRUE(file.has_value());
  const std::optional<RiffChunk> fmt = find_chunk(top_chunks(*file), "fmt ");
  ASSERT_TRUE(fmt.has_value());
  if (load_le16(&(*file)[fmt->body]) != kExtensible) {
    GTEST_SKIP() << "ffmpeg wrote another format tag";
  }
  const WaveRun compressed = compress_wave(*file);
  EXPECT_EQ(compressed.code, kWaveAlreadyCompressed);
  EXPECT_EQ(compressed.detail, "IEEE floating point");
}

// Files of formats other than PCM, as the tools write them (each with a
// "fact" chunk), are refused with the name of their format tag, or of the
// extensible format's sub-format.
TEST(WaveFromTools, CompressedFormatsAreNamed) {
  struct Case {
    const char* name;
    const char* tool;
    std::vector<std::string> arguments;
    uint16_t format_tag;
    const char* algorithm;
  };
  const std::vector<std::string> sox_tone = {"-D", "-n", "-r", "8000", "-c", "1"};
  const auto sox = [&](std::vector<std::string> encoding) {
    std::vector<std::string> arguments = sox_tone;
    arguments.insert(arguments.end(), encoding.begin(), encoding.end());
    for (const char* a : {kOut, "synth", "0.1", "sine", "440"}) arguments.push_back(a);
    return arguments;
  };
  const auto ffmpeg = [](const char* codec, const char* channels) {
    return std::vector<std::string>{
        "-v",  "error",  "-f",   "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.1",
        "-ac", channels, "-c:a", codec,   kOut};
  };
  const Case cases[] = {
      {"sox floating point", "sox", sox({"-e", "floating-point", "-b", "32"}), 3,
       "IEEE floating point"},
      {"sox A-law", "sox", sox({"-e", "a-law"}), 6, "CCITT standard A-law"},
      {"sox GSM", "sox", sox({"-e", "gsm"}), 0x31, "GSM 6.10"},
      {"sox IMA ADPCM", "sox", sox({"-e", "ima-adpcm"}), 0x11, "(Microsoft/Intel) DVI ADPCM"},
      {"ffmpeg mu-law", "ffmpeg", ffmpeg("pcm_mulaw", "1"), 7, "CCITT standard Mu-law"},
      {"ffmpeg Microsoft ADPCM", "ffmpeg", ffmpeg("adpcm_ms", "1"), 2, "Microsoft ADPCM"},
      {"ffmpeg floating point, extensible", "ffmpeg", ffmpeg("pcm_f32le", "1"), kExtensible,
       "IEEE floating point"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> tool = find_on_path(c.tool);
    if (!tool) continue;
    const ToolCase made{c.name, c.tool, c.arguments, 0, 0, 0};
    const std::optional<Bytes> file = make_file(*tool, made, dir);
    if (!file) continue;
    const std::optional<RiffChunk> fmt = find_chunk(top_chunks(*file), "fmt ");
    ASSERT_TRUE(fmt.has_value());
    if (load_le16(&(*file)[fmt->body]) != c.format_tag) {
      ADD_FAILURE() << "the tool wrote format tag " << load_le16(&(*file)[fmt->body]);
      continue;
    }
    const WaveRun compressed = compress_wave(*file);
    EXPECT_EQ(compressed.code, kWaveAlreadyCompressed);
    EXPECT_EQ(compressed.detail, c.algorithm);
  }
}

// ---------------------------------------------------------------------------
// Through the programs: the files on disk are exactly what the container
// routines make in memory, with the options passed on.

struct ProgramRun {
  int exit_code = -1;
  std::string output;
  std::optional<Bytes> file;  // the output file, when there is one
};

ProgramRun run_on_file(const std::string& program, std::vector<std::string> options,
                       const std::string& input, const std::string& output) {
  options.push_back(input);
  options.push_back(output);
  const RunResult run = run_program(program, options);
  ProgramRun result{run.exit_code, run.output, std::nullopt};
  if (const std::optional<std::string> text = read_file(output)) {
    result.file = Bytes(text->begin(), text->end());
  }
  return result;
}

TEST(WaveThroughPrograms, ToolFilesRoundTrip) {
  struct Source {
    std::span<const ToolCase> cases;
    size_t index;
    std::vector<std::string> options;
    EncoderSettings settings;
  };
  const Source sources[] = {
      {kSoxCases, 0, {"-Q"}, {}},
      {kSoxCases, 5, {"-Q", "-F256", "-X"}, {256, 10, true}},
      {kSoxCases, 7, {"-Q", "-O0"}, {2048, 0, false}},
      {kSoxCases, 5, {"-Q", "-B"}, {4096, 0, false, true}},
      {kSoxCases, 7, {"-Q", "-B", "-F1000", "-O12"}, {1000, 12, false, true}},
      {kFfmpegCases, 4, {"-Q", "-B"}, {4096, 0, false, true}},
      {kEspeakCases, 0, {"-Q", "-B"}, {4096, 0, false, true}},
      {kExtensibleCases, 2, {"-Q", "-B", "-F256"}, {256, 0, false, true}},
      {kFfmpegCases, 1, {"-Q"}, {}},
      {kFfmpegCases, 4, {"-Q", "-F4096", "-O30"}, {4096, 30, false}},
      {kEspeakCases, 0, {"-Q"}, {}},
      {kExtensibleCases, 1, {"-Q"}, {}},
      {kExtensibleCases, 2, {"-Q", "-F256"}, {256, 10, false}},
      {kExtensibleCases, 4, {"-Q"}, {}},
  };
  TempDir dir;
  for (const Source& source : sources) {
    const ToolCase& c = source.cases[source.index];
    SCOPED_TRACE(c.name);
    const std::optional<std::string> tool = find_on_path(c.tool);
    if (!tool) continue;
    const std::optional<Bytes> file = make_file(*tool, c, dir);
    ASSERT_TRUE(file.has_value());
    const std::string input = dir.file("in.wav");
    ASSERT_TRUE(write_file(input, std::string(file->begin(), file->end())));

    const ProgramRun compressed =
        run_on_file(kTarnelBin, source.options, input, dir.file("out.wv"));
    ASSERT_EQ(compressed.exit_code, 0) << compressed.output;
    ASSERT_TRUE(compressed.file.has_value());
    const WaveRun in_memory = compress_wave(*file, source.settings);
    ASSERT_EQ(in_memory.code, kOk);
    EXPECT_EQ(*compressed.file, in_memory.bytes);

    const ProgramRun restored =
        run_on_file(kTarnelxBin, {"-Q"}, dir.file("out.wv"), dir.file("back.wav"));
    ASSERT_EQ(restored.exit_code, 0) << restored.output;
    ASSERT_TRUE(restored.file.has_value());
    const WaveRun restored_in_memory = restore_wave(in_memory.bytes);
    ASSERT_EQ(restored_in_memory.code, kOk);
    EXPECT_EQ(*restored.file, restored_in_memory.bytes);
    const std::optional<RiffChunk> data = find_chunk(chunks_in(*file, 12, file->size()), "data");
    ASSERT_TRUE(data.has_value());
    if (data->body + data->size <= file->size()) {
      EXPECT_EQ(*restored.file, *file);
    }
  }
}

// Refusals reach the user as one message line, and the output is removed;
// the run ends with exit code 3. The line names the file unless the table
// line above it does; in quiet mode it always does, on standard error.
TEST(WaveThroughPrograms, RefusalsAreReportedAndLeaveNoOutput) {
  TempDir dir;
  // A plain 8-bit mono file, and a compressed one whose wave list holds a
  // chunk the decompressor does not know.
  Bytes plain = {'R',  'I',  'F', 'F', 0,    0,    0, 0, 'W', 'A', 'V', 'E',
                 'f',  'm',  't', ' ', 16,   0,    0, 0, 1,   0,   1,   0,
                 0x40, 0x1F, 0,   0,   0x40, 0x1F, 0, 0, 1,   0,   8,   0};
  const Bytes list_head = {
      'L', 'I', 'S', 'T', 4 + 8 + 200 + 8 + 4, 0, 0, 0, 'w', 'a', 'v', 'l', 'd', 'a', 't', 'a',
      200, 0,   0,   0};
  Bytes with_list = plain;
  with_list.insert(with_list.end(), list_head.begin(), list_head.end());
  for (int i = 0; i < 200; ++i) with_list.push_back(uint8_t(128 + 40 * ((i / 10) % 2)));
  const Bytes silence = {'s', 'l', 'n', 't', 4, 0, 0, 0, 9, 0, 0, 0};
  with_list.insert(with_list.end(), silence.begin(), silence.end());
  store_le32(&with_list[4], uint32_t(with_list.size() - 8));
  const Bytes data_head = {'d', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4};
  plain.insert(plain.end(), data_head.begin(), data_head.end());
  store_le32(&plain[4], uint32_t(plain.size() - 8));

  WaveRun compressed = compress_wave(with_list);
  ASSERT_EQ(compressed.code, kOk);
  Bytes foreign = compressed.bytes;
  const std::vector<RiffChunk> inner = wave_list_chunks(foreign);
  ASSERT_EQ(inner.size(), 2u);
  std::copy_n("JUNK", 4, foreign.begin() + inner[1].body - 8);
  // A wave list whose size ends inside its data chunk.
  Bytes short_list = with_list;
  const std::optional<RiffChunk> list = find_chunk(top_chunks(short_list), "LIST");
  ASSERT_TRUE(list.has_value());
  store_le32(&short_list[list->body - 4], 4 + 8 + 100);

  // A 16-bit stereo file whose "fmt " chunk carries an extensible extension
  // with the sub-format `format` (1: PCM, 3: floating point, 0x99: one
  // without a name).
  const auto with_extension = [](uint16_t tag, uint8_t format) {
    Bytes file = {'R',  'I',  'F',  'F',  0,    0,    0,    0,    'W', 'A',  'V',  'E',  'f',
                  'm',  't',  ' ',  40,   0,    0,    0,    0,    0,   2,    0,    0x40, 0x1F,
                  0,    0,    0x00, 0x7D, 0,    0,    4,    0,    16,  0,    22,   0,    16,
                  0,    3,    0,    0,    0,    0,    0,    0,    0,   0x00, 0x00, 0x10, 0x00,
                  0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 'd', 'a',  't',  'a',  8,
                  0,    0,    0,    1,    2,    3,    4,    5,    6,   7,    8};
    store_le16(&file[20], tag);
    file[44] = format;
    store_le32(&file[4], uint32_t(file.size() - 8));
    return file;
  };

  const struct {
    const char* name;
    const std::string& program;
    Bytes input;
    std::string message;
    bool line_drawn;  // the table shows the file's line above the report
  } cases[] = {
      {"tag 1 with an extensible extension", kTarnelBin, with_extension(1, 1),
       "PCM \"fmt \" chunk carries an extensible-format extension: format tag should be "
       "0xFFFE.\n",
       false},
      {"extensible floating point", kTarnelBin, with_extension(kExtensible, 3),
       "WAVE already compressed with IEEE floating point.\n", false},
      {"extensible of an unnamed sub-format", kTarnelBin, with_extension(kExtensible, 0x99),
       "extensible WAVE whose samples are not PCM (floating point or compressed).\n", false},
      {"plain file to the decompressor", kTarnelxBin, plain,
       "this WAVE file is already in uncompressed format.\n", false},
      {"compressed file to the compressor", kTarnelBin, compressed.bytes,
       "WAVE already compressed with Tarnel.\n", false},
      {"unknown chunk in a wave list", kTarnelxBin, foreign,
       " unknown chunk type \"JUNK\" in data list.\n", true},
      {"wave list smaller than its data chunk", kTarnelBin, short_list, "corrupted wave list.\n",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = dir.file("in.wav");
    const std::string output = dir.file("out.bin");
    ASSERT_TRUE(write_file(input, std::string(c.input.begin(), c.input.end())));
    const ProgramRun run = run_on_file(c.program, {}, input, output);
    EXPECT_EQ(run.exit_code, 3);
    const std::string line = std::string("ERROR: ") + (c.line_drawn ? "" : "in.wav: ") + c.message;
    EXPECT_NE(run.output.find(line), std::string::npos) << run.output;
    EXPECT_FALSE(file_exists(output));
    const RunResult quiet = run_program(c.program, {"-Q", input, output});
    EXPECT_EQ(quiet.exit_code, 3);
    EXPECT_EQ(quiet.output, "");
    EXPECT_EQ(quiet.errors, "ERROR: in.wav: " + c.message);
    EXPECT_FALSE(file_exists(output));
  }
}

}  // namespace
}  // namespace tarnel::test

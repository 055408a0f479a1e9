// VOC files written by sox at test time compress and restore byte for byte.
// Sox writes 8-bit sound as type 1 blocks (behind a type 8 block for
// stereo) and 16-bit sound as type 9 blocks.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_program.hpp"
#include "support/voc_memory.hpp"

namespace tarnel::test {
namespace {

struct SoxCase {
  const char* name;
  std::vector<std::string> format;  // output options
  std::vector<std::string> effects;
  uint8_t first_sound_block;
};

// Sox 14.4 stores a type 9 block's length as data + 4, so the last 8 sample
// bytes of a 16-bit file are read as the blocks after it; the 16-bit sounds
// end in silence, whose zero bytes read as a terminator. Dithering is off so
// that the silence stays zero.
const SoxCase kCases[] = {
    {"8-bit mono",
     {"-r", "11025", "-b", "8", "-c", "1", "-e", "unsigned-integer"},
     {"synth", "3", "pinknoise", "sine", "mix", "300-3000", "vol", "0.7"},
     1},
    {"8-bit stereo",
     {"-r", "22050", "-b", "8", "-c", "2", "-e", "unsigned-integer"},
     {"synth", "1.5", "sine", "200-2000", "sine", "440", "vol", "0.6"},
     8},
    {"16-bit mono",
     {"-r", "8000", "-b", "16", "-c", "1", "-e", "signed-integer"},
     {"synth", "2", "pinknoise", "sine", "mix", "300-3000", "vol", "0.5", "pad", "0", "0.01"},
     9},
    {"16-bit stereo",
     {"-r", "44100", "-b", "16", "-c", "2", "-e", "signed-integer"},
     {"synth", "1", "sine", "300-3000", "sine", "440", "vol", "0.5", "pad", "0", "0.01"},
     9},
};

TEST(VocFromSox, CompressesAndRestoresByteForByte) {
  const std::optional<std::string> sox = find_on_path("sox");
  if (!sox) GTEST_SKIP() << "sox is not installed";
  TempDir dir;
  for (const SoxCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("sound.voc");
    std::vector<std::string> arguments = {"-D", "-n"};
    arguments.insert(arguments.end(), c.format.begin(), c.format.end());
    arguments.push_back(path);
    arguments.insert(arguments.end(), c.effects.begin(), c.effects.end());
    const RunResult made = run_program(*sox, arguments);
    ASSERT_EQ(made.exit_code, 0) << made.errors;
    const std::optional<std::string> text = read_file(path);
    ASSERT_TRUE(text.has_value());
    const Bytes file(text->begin(), text->end());
    ASSERT_GT(file.size(), 27u);
    EXPECT_EQ(file[26], c.first_sound_block);

    // The default settings, and best compression (whose periods vary in
    // size; a 16-bit block leaves format version 7 for the 8-bit frames of
    // any continuation).
    EncoderSettings best;
    best.frame_size = 4096;
    best.order = 0;
    best.best = true;
    for (const EncoderSettings& settings : {EncoderSettings{}, best}) {
      SCOPED_TRACE(settings.best ? "best" : "default");
      const VocRun compressed = compress_voc(file, settings);
      ASSERT_EQ(compressed.code, kOk);
      EXPECT_LT(compressed.bytes.size(), file.size());
      EXPECT_EQ(compressed.observer.descriptions.size(), 1u);
      const VocRun restored = restore_voc(compressed.bytes);
      ASSERT_EQ(restored.code, kOk);
      EXPECT_TRUE(restored.bytes == file);
    }
  }
}

}  // namespace
}  // namespace tarnel::test

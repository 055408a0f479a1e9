// Files of many tracks through the real programs, under a limit on their
// address space (prlimit --as): what they hold follows the samples and
// records a file has, not the track count its header states. WAVE files of
// 1,024 and of 65,535 tracks compress with every encoder and restore
// exactly within the limit; under any limit a run either succeeds exactly or
// ends the file with the out-of-memory message and no output, never by a
// signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

const std::string kNoMemory = "ERROR: not enough memory.\n";

// A PCM WAVE file of `tracks` tracks of `width`-byte samples. Block align
// and byte rate keep what 16 and 32 bits hold of them: the programs go by
// the track count and the sample width.
std::string wave_of(uint16_t tracks, unsigned width, const std::string& data) {
  const uint32_t block = uint32_t(tracks) * width;
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(tracks) + le32(8000) + le32(8000u * block) +
          le16(uint16_t(block)) + le16(uint16_t(8 * width));
  body += "data" + le32(uint32_t(data.size())) + data;
  if (data.size() % 2 != 0) body += '\0';
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

// `frames` sample frames in which every track has a waveform of its own, so
// that frames are predicted and coded rather than all silence.
std::string samples_of(uint16_t tracks, unsigned width, size_t frames) {
  std::string data;
  data.reserve(frames * tracks * width);
  for (size_t k = 0; k < frames; ++k) {
    for (size_t t = 0; t < tracks; ++t) {
      const int v = int((k * (t % 7 + 1) * 29 + t * 13) % 200) - 100 + int((k * 31 + t) % 5);
      if (width == 1) {
        data += char(uint8_t(128 + v));
      } else {
        data += le16(uint16_t(int16_t(v * 150)));
      }
    }
  }
  return data;
}

struct ManyTrackFile {
  const char* label;
  uint16_t tracks;
  unsigned width;
  size_t frames;
};

const ManyTrackFile kFiles[] = {
    {"1024 tracks of 16 bits, 8 KB", 1024, 2, 4},
    {"65535 tracks of 8 bits", 65535, 1, 100},
};

class ManyTracks : public ProgramTest {
 protected:
  void SetUp() override {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve more address space than the limits allow";
#else
    prlimit_ = find_on_path("prlimit");
    if (!prlimit_) GTEST_SKIP() << "prlimit is not installed";
#endif
  }

  // Runs `program` with its address space limited to `bytes`.
  RunResult limited(uint64_t bytes, const std::string& program,
                    std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--as=" + std::to_string(bytes), program});
    return run(*prlimit_, arguments);
  }

  void remove(const std::string& name) {
    unlink(path(name).c_str());
  }

  std::optional<std::string> prlimit_;
};

constexpr uint64_t kLimit = 400000000;

// Every encoder, on one thread and on two, within 400 MB; the compressed
// file (for 65,535 tracks of 8 bits and -O0 -X one of 786 KB, twelve bytes
// a record) restores exactly within 400 MB too.
TEST_F(ManyTracks, EveryEncoderAndTheRestorerStayWithinTheLimit) {
  const std::vector<std::vector<std::string>> encoders = {{}, {"-O0", "-X"}, {"-B"}};
  for (const ManyTrackFile& file : kFiles) {
    const std::string wave =
        wave_of(file.tracks, file.width, samples_of(file.tracks, file.width, file.frames));
    put("in.wav", wave);
    for (const std::vector<std::string>& encoder : encoders) {
      std::string one_thread;
      for (const char* threads : {"-J1", "-J2"}) {
        std::string label = std::string(file.label) + ",";
        for (const std::string& option : encoder) label += " " + option;
        SCOPED_TRACE(label + " " + threads);
        remove("out.wv");
        remove("back.wav");
        std::vector<std::string> arguments = {"-Q", threads};
        arguments.insert(arguments.end(), encoder.begin(), encoder.end());
        arguments.insert(arguments.end(), {"in.wav", "out.wv"});
        RunResult r = limited(kLimit, kTarnelBin, arguments);
        ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
        ASSERT_TRUE(file_exists(path("out.wv"))) << r.output;
        if (one_thread.empty()) {
          one_thread = get("out.wv");
        } else {
          EXPECT_TRUE(get("out.wv") == one_thread) << "the same bytes on every thread count";
        }
        r = limited(kLimit, kTarnelxBin, {"-Q", threads, "out.wv", "back.wav"});
        EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
        EXPECT_EQ(r.output, "");
        EXPECT_TRUE(get("back.wav") == wave) << "restored bytes differ";
      }
    }
  }
}

// Whatever the limit, a file either comes out whole or fails with the
// out-of-memory message, its output removed and its input kept: never a
// crash, never a success with less than the file. Option D deletes the input
// only after its output was verified; a check that ran out of memory keeps
// it and says so.
TEST_F(ManyTracks, AnyLimitEndsInSuccessOrTheOutOfMemoryMessage) {
  const ManyTrackFile& file = kFiles[1];
  const std::string wave =
      wave_of(file.tracks, file.width, samples_of(file.tracks, file.width, file.frames));
  put("in.wav", wave);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "in.wav", "in.wv"}).exit_code, 0);
  struct Run {
    const char* label;
    std::string program;
    std::vector<std::string> arguments;  // the input, then the output, last
    bool deletes = false;                // option D
  };
  const Run runs[] = {
      {"compress", kTarnelBin, {"-J2", "copy.wav", "out.wv"}},
      {"compress -B", kTarnelBin, {"-J2", "-B", "copy.wav", "out.wv"}},
      {"compress -D", kTarnelBin, {"-J1", "-D", "copy.wav", "out.wv"}, true},
      {"restore", kTarnelxBin, {"-J2", "in.wv", "out.wav"}},
  };
  for (const Run& each : runs) {
    const std::string& input = each.arguments[each.arguments.size() - 2];
    const std::string& output = each.arguments.back();
    for (const uint64_t megabytes : {12, 16, 20, 24, 32, 48}) {
      SCOPED_TRACE(std::string(each.label) + " within " + std::to_string(megabytes) + " MB");
      remove(output);
      put("copy.wav", wave);
      const RunResult r = limited(megabytes * 1000000, each.program, each.arguments);
      EXPECT_EQ(r.signal, 0) << r.errors;
      // A file that ran out of memory, or whose check did, is not done.
      const bool kept = each.deletes && file_exists(path(input));
      EXPECT_EQ(r.exit_code, r.output.find(kNoMemory) != std::string::npos || kept ? 3 : 0)
          << r.output << r.errors;
      if (r.output.find(kNoMemory) != std::string::npos) {
        EXPECT_FALSE(file_exists(path(output)));
        EXPECT_TRUE(file_exists(path(input)));
        continue;
      }
      EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
      ASSERT_TRUE(file_exists(path(output))) << r.output;
      if (each.program == kTarnelBin) {
        remove("check.wav");
        ASSERT_EQ(run(kTarnelxBin, {"-Q", output, "check.wav"}).exit_code, 0);
        EXPECT_TRUE(get("check.wav") == wave) << "the output does not restore the input";
      } else {
        EXPECT_TRUE(get(output) == wave) << "restored bytes differ";
      }
      if (!each.deletes) {
        EXPECT_TRUE(file_exists(path(input)));
      } else if (file_exists(path(input))) {
        EXPECT_NE(r.output.find("WARNING: " + output +
                                " does not restore the input exactly; "
                                "input kept.\n"),
                  std::string::npos)
            << r.output;
      }
    }
  }
}

}  // namespace
}  // namespace tarnel

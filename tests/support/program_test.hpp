#pragma once
// A test that runs the programs in a directory of its own, and the bytes of
// small sound files such tests write.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/run_program.hpp"

namespace tarnel::test {

class ProgramTest : public testing::Test {
 protected:
  // Runs `program` in the test's directory with LC_ALL=C.
  RunResult run(const std::string& program, const std::vector<std::string>& arguments) {
    RunOptions options;
    options.working_directory = dir_.path();
    return run_program(program, arguments, options);
  }
  std::string path(const std::string& name) const { return dir_.file(name); }
  void put(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(write_file(path(name), bytes));
  }
  // The file's bytes, or "<none>".
  std::string get(const std::string& name) const {
    return read_file(path(name)).value_or("<none>");
  }
  // The names in the test's directory, dot-names (temporaries) included,
  // sorted.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found;
  }

  TempDir dir_;
};

inline std::string le16(uint16_t v) {
  return {char(v & 0xFF), char(v >> 8)};
}
inline std::string le32(uint32_t v) {
  return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16));
}

// `samples` of a 16-bit sine, little-endian.
inline std::string sine16(size_t samples, double step = 0.03, double amplitude = 9000) {
  std::string data;
  for (size_t i = 0; i < samples; ++i) {
    data += le16(uint16_t(int16_t(std::lround(amplitude * std::sin(step * double(i))))));
  }
  return data;
}

// A plain PCM WAVE file of 16-bit mono samples at 8000 Hz.
inline std::string plain_wave(const std::string& samples) {
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(16000) + le16(2) + le16(16);
  body += "data" + le32(uint32_t(samples.size())) + samples;
  if (samples.size() % 2 != 0) body += '\0';
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

// A VOC 1.10 file of one sound block of 8-bit samples at 11 kHz.
inline std::string voc_file(const std::string& samples) {
  std::string file = std::string("Creative Voice File\x1A", 20) + le16(26) + le16(0x010A) +
                     le16(uint16_t(~0x010A + 0x1234));
  const uint32_t length = uint32_t(samples.size() + 2);
  file += '\x01';
  file += std::string{char(length & 0xFF), char((length >> 8) & 0xFF), char(length >> 16)};
  file += '\xA6';  // 11 kHz
  file += '\x00';  // 8-bit PCM
  file += samples;
  file += '\x00';
  return file;
}

}  // namespace tarnel::test

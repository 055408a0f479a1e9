// The output takes over its input's permission bits and access and
// modification times (tarnel from the sound file, tarnelx from the
// compressed file), so a round trip keeps both; end to end through the real
// binaries. Devices keep theirs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/program_test.hpp"

namespace tarnel {
namespace {

using namespace test;

constexpr time_t kChosenTime = 981173106;  // 2001-02-03 04:05:06 UTC
constexpr long kChosenNanoseconds = 123456789;
constexpr time_t kChosenAccessTime = 981000000;

std::string le16(uint16_t v) {
  return {char(v & 0xFF), char(v >> 8)};
}
std::string le32(uint32_t v) {
  return le16(uint16_t(v & 0xFFFF)) + le16(uint16_t(v >> 16));
}

std::string sine8(size_t samples) {
  std::string data;
  for (size_t i = 0; i < samples; ++i) data += char(128 + 60 * std::sin(0.02 * double(i)));
  return data;
}

std::string wave_file(const std::string& samples) {
  std::string body = "WAVE";
  body += "fmt " + le32(16) + le16(1) + le16(1) + le32(8000) + le32(8000) + le16(1) + le16(8);
  body += "data" + le32(uint32_t(samples.size())) + samples;
  if (samples.size() % 2 != 0) body += '\0';
  return "RIFF" + le32(uint32_t(body.size())) + body;
}

struct Observed {
  mode_t permissions = 0;
  timespec modified{};
  timespec accessed{};
};

Observed metadata_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return {st.st_mode & 07777, st.st_mtim, st.st_atim};
}

void set_metadata(const std::string& path, mode_t permissions) {
  ASSERT_EQ(chmod(path.c_str(), permissions), 0);
  const timespec times[2] = {{kChosenAccessTime, 0}, {kChosenTime, kChosenNanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

void expect_chosen(const std::string& path, mode_t permissions) {
  const Observed m = metadata_of(path);
  EXPECT_EQ(m.permissions, permissions) << path;
  EXPECT_EQ(m.modified.tv_sec, kChosenTime) << path;
  EXPECT_EQ(m.modified.tv_nsec, kChosenNanoseconds) << path;
  EXPECT_EQ(m.accessed.tv_sec, kChosenAccessTime) << path;
}

class MetadataTest : public test::ProgramTest {};

// A chosen mode and time survive tarnel, then tarnelx, for every kind of
// input and with option D, which deletes each input only after its output
// took them over.
TEST_F(MetadataTest, RoundTripKeepsModeAndTimes) {
  struct Case {
    const char* label;
    std::string input_name;
    std::string input;
    std::string compressed_name;
    mode_t permissions;
    bool delete_input;
  };
  const Case cases[] = {
      {"WAVE 0640", "a.wav", wave_file(sine8(3001)), "a.wv", 0640, false},
      {"WAVE 0604, delete", "b.wav", wave_file(sine8(4000)), "b.wv", 0604, true},
      {"VOC 0600", "c.voc", voc_file(sine8(5000)), "c.vc", 0600, false},
      {"raw 0755", "d.pcm", sine8(2500), "d.trl", 0755, true},
      {"raw 0444", "e.pcm", sine8(2600), "e.trl", 0444, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    put(c.input_name, c.input);
    set_metadata(path(c.input_name), c.permissions);

    std::vector<std::string> compress = {"-Q", c.input_name};
    if (c.delete_input) compress.insert(compress.begin(), "-D");
    RunResult r = run(kTarnelBin, compress);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(file_exists(path(c.input_name)), !c.delete_input) << r.output;
    expect_chosen(path(c.compressed_name), c.permissions);

    if (!c.delete_input) {
      ASSERT_EQ(unlink(path(c.input_name).c_str()), 0);
    }
    std::vector<std::string> restore = {"-Q", c.compressed_name};
    if (c.delete_input) restore.insert(restore.begin(), "-D");
    r = run(kTarnelxBin, restore);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    EXPECT_EQ(file_exists(path(c.compressed_name)), !c.delete_input) << r.output;
    expect_chosen(path(c.input_name), c.permissions);  // before reading it changes its access time
    EXPECT_TRUE(get(c.input_name) == c.input);
  }
}

// A named output gets them as well. An output named through a symbolic link
// replaces the file the link leads to with a new file, which gets them too,
// and the link stays a link; a device keeps its own.
TEST_F(MetadataTest, OnlyRegularFilesTheRunCreatedTakeThem) {
  put("a.wav", wave_file(sine8(3000)));
  set_metadata(path("a.wav"), 0640);

  ASSERT_EQ(run(kTarnelBin, {"-Q", "a.wav", "named.cmp"}).exit_code, 0);
  expect_chosen(path("named.cmp"), 0640);

  put("target.cmp", "old");
  ASSERT_EQ(chmod(path("target.cmp").c_str(), 0600), 0);
  ASSERT_EQ(symlink("target.cmp", path("link.cmp").c_str()), 0);
  ASSERT_EQ(run(kTarnelBin, {"-Q", "a.wav", "link.cmp"}).exit_code, 0);
  // The input's access time changed when the first run read it.
  const Observed target = metadata_of(path("target.cmp"));
  EXPECT_EQ(target.permissions, 0640u);
  EXPECT_EQ(target.modified.tv_sec, kChosenTime);
  EXPECT_EQ(target.modified.tv_nsec, kChosenNanoseconds);
  EXPECT_TRUE(get("target.cmp") == get("named.cmp"));
  struct stat link {};
  ASSERT_EQ(lstat(path("link.cmp").c_str(), &link), 0);
  EXPECT_TRUE(S_ISLNK(link.st_mode));

  const Observed null_before = metadata_of("/dev/null");
  ASSERT_EQ(run(kTarnelBin, {"-Q", "a.wav", "/dev/null"}).exit_code, 0);
  const Observed null_after = metadata_of("/dev/null");
  EXPECT_EQ(null_after.permissions, null_before.permissions);
  EXPECT_NE(null_after.modified.tv_sec, kChosenTime);
}

}  // namespace
}  // namespace tarnel

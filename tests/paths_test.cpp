// Paths on this host: expansion, splitting, pattern matching, the directory
// search and the output path rules.
#include "front/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

// A fresh directory that is also the current directory while a test runs.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "tarnel-paths-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = fs::canonical(tmpl).string();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    fs::remove_all(dir_);
  }
  void touch(const std::string& name) { std::ofstream(dir_ + "/" + name) << "x"; }

  fs::path saved_;
  std::string dir_;
};

using ExpandPath = TempDirTest;

TEST_F(ExpandPath, MakesAbsoluteAndRemovesDotsLexically) {
  struct Case {
    const char* parameter;
    std::string expected;  // "@" stands for the current directory
  };
  const Case cases[] = {
      {"", "@/"},
      {"song.wav", "@/song.wav"},
      {"In/Song.WAV", "@/In/Song.WAV"},  // case kept
      {"out/", "@/out/"},
      {"out//x", "@/out/x"},
      {"./a/./b", "@/a/b"},
      {"a/../b", "@/b"},
      {"a/b/..", "@/a"},
      {"a/.", "@/a"},
      {"a/./", "@/a/"},
      {"/", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"/tmp/x/../y.wav", "/tmp/y.wav"},
      {"//tmp///y", "/tmp/y"},
      {"*.WAV", "@/*.WAV"},
  };
  for (const Case& c : cases) {
    std::string expected = c.expected;
    if (expected.front() == '@') expected = dir_ + expected.substr(1);
    EXPECT_EQ(expand_path(c.parameter), expected) << '"' << c.parameter << '"';
  }
  // ".." climbs lexically from the current directory, never above "/".
  std::string many_up;
  for (int i = 0; i < 64; ++i) many_up += "../";
  EXPECT_EQ(expand_path(many_up + "etc"), "/etc");
  EXPECT_EQ(expand_path(".."), fs::path(dir_).parent_path().string());
}

TEST(SplitPath, DirectoryNameAndExtensionFromTheLastDot) {
  struct Case {
    const char* path;
    const char* directory;
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"/a/b/song.wav", "/a/b/", "song", ".wav"},
      {"/a/b/SONG.WAV", "/a/b/", "SONG", ".WAV"},
      {"/a/b/my.song.wav", "/a/b/", "my.song", ".wav"},
      {"/a/b/song", "/a/b/", "song", ""},
      {"/a/b/OUT.", "/a/b/", "OUT", "."},
      {"/a/b/", "/a/b/", "", ""},
      {"/", "/", "", ""},
      {"/a/.profile", "/a/", ".profile", ""},
      {"/a/.tar.gz", "/a/", ".tar", ".gz"},
      {"/a/*.*", "/a/", "*", ".*"},
      {"/a/.*", "/a/", ".*", ""},
      {"/a.d/name", "/a.d/", "name", ""},
      {"/a/a-very-long-name-beyond-eight.extension", "/a/", "a-very-long-name-beyond-eight",
       ".extension"},
      {"bare", "", "bare", ""},
  };
  for (const Case& c : cases) {
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.directory, c.directory) << c.path;
    EXPECT_EQ(parts.name, c.name) << c.path;
    EXPECT_EQ(parts.extension, c.extension) << c.path;
  }
}

TEST(IsWildcarded, OnlyTheNamePartCounts) {
  EXPECT_TRUE(is_wildcarded(split_path("/a/*.wav")));
  EXPECT_TRUE(is_wildcarded(split_path("/a/so?g.wav")));
  EXPECT_FALSE(is_wildcarded(split_path("/a/song.*")));
  EXPECT_FALSE(is_wildcarded(split_path("/a/song.w?v")));
  EXPECT_FALSE(is_wildcarded(split_path("/a*/song.wav")));
}

TEST(MatchesPattern, Table) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  const Case cases[] = {
      {"song.wav", "song.wav", true},
      {"SONG.WAV", "song.wav", true},  // without regard to case
      {"song.wav", "SONG.Wav", true},
      {"song.wav", "song.wv", false},
      {"*.wav", "a.WAV", true},
      {"*.wav", "a.b.wav", true},
      {"*.wav", "wav", false},
      {"*.wav", "a.wave", false},
      {"s?ng.wav", "sing.wav", true},
      {"s?ng.wav", "sng.wav", false},
      {"s?ng.wav", "s\xC3\xBCng.wav", true},  // "?" is one character, also in UTF-8
      {"*", "anything.at.all", true},
      {"*", "noext", true},
      {"*.*", "a.b", true},
      {"*.*", "noext", true},  // ".*" also takes names without extension
      {"song.*", "song", true},
      {"song.*", "song.wav", true},
      {"song.*", "songs", false},
      {"so*.*", "soft", true},
      {"*", ".hidden", false},  // dot files only for dot patterns
      {"*.*", ".hidden", false},
      {"?hidden", ".hidden", false},
      {".*", ".hidden", true},
      {".h*", ".HIDDEN.wav", true},
      {"*a*b*c", "xaxbxcxaxbxc", true},
      {"*a*b*c", "xaxbxcxaxbx", false},
      {"a**", "a", true},
      {"", "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(matches_pattern(c.pattern, c.name), c.matches) << c.pattern << " vs " << c.name;
  }
}

TEST(MatchesPattern, ManyStarsStayFast) {
  std::string pattern;
  for (int i = 0; i < 200; ++i) pattern += "*a";
  pattern += "b";
  EXPECT_FALSE(matches_pattern(pattern, std::string(4000, 'a')));
}

using SearchDirectory = TempDirTest;

TEST_F(SearchDirectory, RegularFilesAndLinksToThemSortedBytewise) {
  touch("b.wav");
  touch("A.WAV");
  touch("c.Wav");
  touch("a.txt");
  touch(".hidden.wav");
  touch("noext");
  fs::create_directory(dir_ + "/dir.wav");
  fs::create_symlink("b.wav", dir_ + "/link.wav");
  fs::create_symlink("dir.wav", dir_ + "/dirlink.wav");
  fs::create_symlink("missing", dir_ + "/dangling.wav");
  ASSERT_EQ(mkfifo((dir_ + "/fifo.wav").c_str(), 0644), 0);

  struct Case {
    const char* pattern;
    int code;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"*.wav", 0, {"A.WAV", "b.wav", "c.Wav", "link.wav"}},
      {"B.WAV", 0, {"b.wav"}},
      {"*.*", 0, {"A.WAV", "a.txt", "b.wav", "c.Wav", "link.wav", "noext"}},
      {".*", 0, {".hidden.wav"}},
      {"*.mp3", 18, {}},
      {"dir.wav", 18, {}},
      {"missing/*.wav", 3, {}},
      {"noext/*", 3, {}},  // a file is not a directory
  };
  for (const Case& c : cases) {
    SearchResult result = search_directory(split_path(expand_path(c.pattern)));
    EXPECT_EQ(result.code, c.code) << c.pattern;
    EXPECT_EQ(result.names, c.names) << c.pattern;
  }
}

TEST_F(SearchDirectory, WildcardsInTheDirectoryAreTakenLiterally) {
  fs::create_directory(dir_ + "/sub");
  std::ofstream(dir_ + "/sub/x.wav") << "x";
  EXPECT_EQ(search_directory(split_path(expand_path("s*/x.wav"))).code, 3);
  EXPECT_EQ(search_directory(split_path(expand_path("sub/x.wav"))).code, 0);
}

TEST(IsDeviceName, ListedNamesWithoutRegardToCase) {
  for (const char* name : {"PRN", "prn", "Lpt1", "LPT2", "lpt3", "AUX", "com1", "COM2", "cOm3"}) {
    EXPECT_TRUE(is_device_name(name)) << name;
  }
  for (const char* name : {"PRN:", "/PRN", "CON", "NUL", "LPT4", "COM", "prn.wav", ""}) {
    EXPECT_FALSE(is_device_name(name)) << name;
  }
}

TEST(OriginalExtension, UpToThreeCharactersAfterTheLastDot) {
  EXPECT_EQ(original_extension("song.raw"), "raw");
  EXPECT_EQ(original_extension("SONG.PCM"), "PCM");
  EXPECT_EQ(original_extension("song.pcm16"), "pcm");
  EXPECT_EQ(original_extension("a.b.sb"), "sb");
  EXPECT_EQ(original_extension("song"), "");
  EXPECT_EQ(original_extension("song."), "");
  EXPECT_EQ(original_extension(".profile"), "");
}

using OutputPathRules = TempDirTest;

TEST_F(OutputPathRules, Table) {
  fs::create_directory(dir_ + "/outdir");
  touch("plainfile");
  struct Case {
    const char* input;
    const char* output;
    OutputRule rule;
    std::string directory;  // "@" stands for the current directory
    const char* name;
    const char* extension;
  };
  const Case cases[] = {
      {"song.wav", "", OutputRule::kAsSplit, "@/", "", ""},
      {"in/song.wav", "", OutputRule::kAsSplit, "@/", "", ""},  // not beside the input
      {"song.wav", "out", OutputRule::kAsSplit, "@/", "out", ""},
      {"song.wav", "OUT.", OutputRule::kAsSplit, "@/", "OUT", "."},
      {"song.wav", "x/out.pcm", OutputRule::kAsSplit, "@/x/", "out", ".pcm"},
      {"song.wav", "outdir", OutputRule::kAsSplit, "@/", "outdir",
       ""},  // a single input names a file
      {"song.wav", "outdir/", OutputRule::kAsSplit, "@/outdir/", "", ""},
      {"*.wav", "outdir", OutputRule::kIntoDirectory, "@/outdir/", "", ""},
      {"s?ng.wav", "./outdir/../outdir", OutputRule::kIntoDirectory, "@/outdir/", "", ""},
      {"*.wav", "outdir/", OutputRule::kAsSplit, "@/outdir/", "", ""},
      {"*.wav", "nothere/x.wv", OutputRule::kNameIgnored, "@/nothere/", "", ""},
      {"*.wav", "plainfile", OutputRule::kNameIgnored, "@/", "", ""},
      {"*.wav", "", OutputRule::kAsSplit, "@/", "", ""},
      {"song.*", "one.wv", OutputRule::kAsSplit, "@/", "one", ".wv"},  // not wildcarded
  };
  for (const Case& c : cases) {
    RunState state;
    state.input = split_path(expand_path(c.input));
    OutputRule rule = apply_output_path_rules(state, c.output);
    std::string directory = c.directory;
    if (directory.front() == '@') directory = dir_ + directory.substr(1);
    EXPECT_EQ(rule, c.rule) << c.input << " " << c.output;
    EXPECT_EQ(state.output.directory, directory) << c.input << " " << c.output;
    EXPECT_EQ(state.output.name, c.name) << c.input << " " << c.output;
    EXPECT_EQ(state.output.extension, c.extension) << c.input << " " << c.output;
  }
}

}  // namespace
}  // namespace tarnel

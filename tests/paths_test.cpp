// Paths on this host: expansion (the directory part through the file system),
// splitting, pattern matching, the directory search, the output path rules,
// and both programs given a path with ".." after a symbolic link.
#include "front/paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "support/run_program.hpp"
#include "support/signals.hpp"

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

// "@" in an expected path stands for the current directory.
std::string at_current(const std::string& expected, const std::string& current) {
  return expected.front() == '@' ? current + expected.substr(1) : expected;
}

TEST_F(ExpandPath, MakesAbsoluteAndResolvesTheDirectoryPart) {
  fs::create_directories(dir_ + "/a/b");
  fs::create_symlink("a/b", dir_ + "/L");
  touch("plain");
  struct Case {
    const char* parameter;
    const char* expected;
  };
  const Case cases[] = {
      {"", "@/"},
      {"song.wav", "@/song.wav"},
      {"a/Song.WAV", "@/a/Song.WAV"},  // case kept
      {"out/", "@/out/"},
      {"a//x", "@/a/x"},
      {"./a/./b", "@/a/b"},
      {"a/../b", "@/b"},
      {"a/b/..", "@/a"},
      {"a/.", "@/a"},
      {"a/./", "@/a/"},
      {"/", "/"},
      {"/..", "/"},
      {"/../../x", "/x"},
      {"*.WAV", "@/*.WAV"},
      // Through a symbolic link, ".." leads where the file system takes it:
      // to the parent of the link's target, not back beside the link.
      {"L/x.wav", "@/a/b/x.wav"},
      {"L/../x.wav", "@/a/x.wav"},
      {"L/..", "@/a"},
      {"L/../*.wav", "@/a/*.wav"},
      {"L", "@/L"},            // the name part stays as typed
      {"a/b/L?", "@/a/b/L?"},  // and so do its wildcards
      // A directory that cannot be reached keeps its text, ".." included, so
      // that searching or creating in it fails as the file system would.
      {"missing/x.wav", "@/missing/x.wav"},
      {"missing/./x", "@/missing/x"},
      {"missing/../x.wav", "@/missing/../x.wav"},
      {"plain/../x.wav", "@/plain/../x.wav"},  // a file is no directory
      {"s*/x.wav", "@/s*/x.wav"},              // no wildcards in directories
  };
  for (const Case& c : cases) {
    EXPECT_EQ(expand_path(c.parameter), at_current(c.expected, dir_)) << '"' << c.parameter << '"';
  }
  // ".." climbs from the current directory, never above "/".
  std::string many_up;
  for (int i = 0; i < 64; ++i) many_up += "../";
  EXPECT_EQ(expand_path(many_up + "etc"), "/etc");
  EXPECT_EQ(expand_path(".."), fs::path(dir_).parent_path().string());
  EXPECT_EQ(expand_path(dir_ + "/L/../x"), dir_ + "/a/x");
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

// Through the programs: L/../x.raw is taken where the shell takes it, beside
// the target of the link L, for the input (compressed and, with -D, deleted)
// and for the output alike; x.raw in the current directory is left alone.
using SymbolicLinks = TempDirTest;

std::string pcm(size_t bytes, uint32_t seed) {
  const std::vector<uint8_t> samples = test::make_pcm(test::Signal::kMusic, 1, 1, bytes, seed);
  return std::string(samples.begin(), samples.end());
}

TEST_F(SymbolicLinks, DotDotAfterALinkLeadsBesideItsTarget) {
  fs::create_directories(dir_ + "/deep/inner");
  fs::create_symlink("deep/inner", dir_ + "/L");
  const std::string beside_target = pcm(3000, 1);
  const std::string here = pcm(2000, 2);
  ASSERT_TRUE(test::write_file(dir_ + "/deep/x.raw", beside_target));
  ASSERT_TRUE(test::write_file(dir_ + "/x.raw", here));
  test::RunOptions options;
  options.working_directory = dir_;

  test::RunResult r = test::run_program(test::kTarnelBin, {"-Q", "-D", "L/../x.raw"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_FALSE(test::file_exists(dir_ + "/deep/x.raw"));  // compressed, then deleted
  EXPECT_EQ(test::read_file(dir_ + "/x.raw"), here);
  ASSERT_TRUE(test::file_exists(dir_ + "/x.trl"));  // no output parameter: here

  r = test::run_program(test::kTarnelxBin, {"-Q", "x.trl", "L/../back.raw"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(test::read_file(dir_ + "/deep/back.raw"), beside_target);
  EXPECT_FALSE(test::file_exists(dir_ + "/back.raw"));
}

// A directory that does not exist is not skipped by a ".." after it.
TEST_F(SymbolicLinks, MissingDirectoryBeforeDotDotIsNotFound) {
  ASSERT_TRUE(test::write_file(dir_ + "/x.raw", pcm(1000, 3)));
  test::RunOptions options;
  options.working_directory = dir_;
  const test::RunResult r = test::run_program(test::kTarnelBin, {"missing/../x.raw"}, options);
  EXPECT_EQ(r.exit_code, 3) << r.errors;
  EXPECT_NE(r.output.find("ERROR: directory not found.\n"), std::string::npos) << r.output;
  EXPECT_FALSE(test::file_exists(dir_ + "/x.trl"));
}

using OutputPathRules = TempDirTest;

TEST_F(OutputPathRules, Table) {
  fs::create_directories(dir_ + "/outdir/sub");
  fs::create_symlink("outdir/sub", dir_ + "/link");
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
      // An existing directory takes the output of a single input too.
      {"song.wav", "outdir", OutputRule::kIntoDirectory, "@/outdir/", "", ""},
      {"song.wav", "outdir/", OutputRule::kAsSplit, "@/outdir/", "", ""},
      {"*.wav", "outdir", OutputRule::kIntoDirectory, "@/outdir/", "", ""},
      {"s?ng.wav", "./outdir/../outdir", OutputRule::kIntoDirectory, "@/outdir/", "", ""},
      {"*.wav", "outdir/", OutputRule::kAsSplit, "@/outdir/", "", ""},
      {"*.wav", "nothere/x.wv", OutputRule::kNameIgnored, "@/nothere/", "", ""},
      {"*.wav", "plainfile", OutputRule::kNameIgnored, "@/", "", ""},
      {"*.wav", "", OutputRule::kAsSplit, "@/", "", ""},
      {"song.*", "one.wv", OutputRule::kAsSplit, "@/", "one", ".wv"},  // not wildcarded
      // ".." after a symbolic link: the parent of the link's target.
      {"song.wav", "link/../one.wv", OutputRule::kAsSplit, "@/outdir/", "one", ".wv"},
      {"*.wav", "link/..", OutputRule::kIntoDirectory, "@/outdir/", "", ""},
      {"*.wav", "link", OutputRule::kIntoDirectory, "@/link/", "", ""},
  };
  for (const Case& c : cases) {
    RunState state;
    state.input = split_path(expand_path(c.input));
    OutputRule rule = apply_output_path_rules(state, c.output);
    const std::string directory = at_current(c.directory, dir_);
    EXPECT_EQ(rule, c.rule) << c.input << " " << c.output;
    EXPECT_EQ(state.output.directory, directory) << c.input << " " << c.output;
    EXPECT_EQ(state.output.name, c.name) << c.input << " " << c.output;
    EXPECT_EQ(state.output.extension, c.extension) << c.input << " " << c.output;
  }
}

}  // namespace
}  // namespace tarnel

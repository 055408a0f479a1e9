// Buffered files: errno mapping, reads and writes across buffer boundaries,
// patches of bytes on disk and in the buffer, rewinding, and which outputs
// discard() removes.
#include "front/file_io.hpp"
#include "front/signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

namespace tarnel {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tarnel-fileio-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
};

std::vector<uint8_t> read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_whole(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

TEST(ErrorFromErrno, MapsHostErrorsToIoNumbers) {
  struct Case {
    int error_number;
    int expected;
  };
  const Case cases[] = {
      {0, 0},
      {ENOENT, 2},
      {ENOTDIR, 3},
      {ENAMETOOLONG, 3},
      {ELOOP, 3},
      {EMFILE, 4},
      {ENFILE, 4},
      {EACCES, 5},
      {EPERM, 5},
      {EISDIR, 5},
      {ETXTBSY, 5},
      {ENOSPC, 101},
      {EDQUOT, 101},
      {EFBIG, 101},
      {EROFS, 150},
      {EIO, 162},
      {EBUSY, 1000 + EBUSY},
      {EXDEV, static_cast<ErrorCode>(1000 + EXDEV)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(error_from_errno(c.error_number), c.expected) << c.error_number;
}

TEST_F(FileIoTest, OpenFailuresGiveIoNumbers) {
  InputFile in;
  EXPECT_EQ(in.open(path("missing")), 2);
  EXPECT_EQ(in.open(path("missing/below")), 2);
  write_whole(path("plain"), {1, 2, 3});
  EXPECT_EQ(in.open(path("plain/below")), 3);
  EXPECT_EQ(in.open(dir_.string()), 5);
  EXPECT_FALSE(in.is_open());

  OutputFile out;
  EXPECT_EQ(out.create(path("missing/out"), Replace::kAllowed), 2);
  EXPECT_EQ(out.create(dir_.string(), Replace::kAllowed), 5);
  EXPECT_FALSE(out.is_open());
}

// Reads in odd piece sizes, some larger than the buffer, must deliver the
// file exactly; rewinding starts over, also after the buffer moved on.
TEST_F(FileIoTest, ReadsEveryPieceSizeAndRewinds) {
  const std::vector<uint8_t> data = random_bytes((size_t{2} << 20) + 12345, 1);
  write_whole(path("in"), data);
  const size_t pieces[] = {3, 26, 4095, (size_t{1} << 20) - 1, (size_t{3} << 19) + 7};
  for (size_t piece : pieces) {
    InputFile in;
    ASSERT_EQ(in.open(path("in")), kOk);
    EXPECT_EQ(in.size(), data.size());
    for (int pass = 0; pass < 2; ++pass) {
      std::vector<uint8_t> got_all;
      std::vector<uint8_t> chunk(piece);
      for (;;) {
        uint64_t before = in.remaining();
        size_t got = 0;
        ASSERT_EQ(in.read(chunk.data(), piece, got), kOk);
        EXPECT_EQ(in.remaining(), before - got);
        got_all.insert(got_all.end(), chunk.begin(), chunk.begin() + static_cast<long>(got));
        if (got < piece) break;
      }
      EXPECT_EQ(got_all, data) << "piece " << piece << " pass " << pass;
      ASSERT_EQ(in.rewind(), kOk);
      EXPECT_EQ(in.remaining(), data.size());
    }
  }
}

TEST_F(FileIoTest, RewindAfterHeadKeepsBufferedStart) {
  const std::vector<uint8_t> data = random_bytes(1000, 2);
  write_whole(path("in"), data);
  InputFile in;
  ASSERT_EQ(in.open(path("in")), kOk);
  uint8_t head[34];
  ASSERT_EQ(read_exact(in, head, sizeof head), kOk);
  ASSERT_EQ(in.rewind(), kOk);
  std::vector<uint8_t> all(1000);
  ASSERT_EQ(read_exact(in, all.data(), all.size()), kOk);
  EXPECT_EQ(all, data);
  uint8_t extra;
  EXPECT_EQ(read_exact(in, &extra, 1), kReadPastEnd);
}

// Writes of mixed sizes, then patches that land on disk, in the buffer and
// across the boundary between them; later writes still append at the end.
TEST_F(FileIoTest, WritesAndPatchesAnywhere) {
  std::vector<uint8_t> expected;
  OutputFile out;
  ASSERT_EQ(out.create(path("out"), Replace::kAllowed), kOk);
  const size_t sizes[] = {40, 1, (size_t{1} << 20) - 10, 100, (size_t{2} << 20) + 3, 7, 600000};
  uint32_t seed = 10;
  for (size_t size : sizes) {
    std::vector<uint8_t> piece = random_bytes(size, seed++);
    ASSERT_EQ(out.write(piece.data(), piece.size()), kOk);
    expected.insert(expected.end(), piece.begin(), piece.end());
    EXPECT_EQ(out.position(), expected.size());
  }
  const uint64_t patches[] = {0, 36, (size_t{1} << 20) + 20, expected.size() - 600010,
                              expected.size() - 4};
  for (uint64_t offset : patches) {
    std::vector<uint8_t> piece = random_bytes(4, seed++);
    if (offset == expected.size() - 600010) piece = random_bytes(64, seed++);
    ASSERT_EQ(out.patch(offset, piece.data(), piece.size()), kOk) << offset;
    std::copy(piece.begin(), piece.end(), expected.begin() + static_cast<long>(offset));
  }
  const uint8_t tail[] = {9, 8, 7};
  ASSERT_EQ(out.write(tail, sizeof tail), kOk);
  expected.insert(expected.end(), std::begin(tail), std::end(tail));
  uint8_t beyond[4] = {};
  EXPECT_NE(out.patch(expected.size() - 2, beyond, 4), kOk);  // runs past the end
  ASSERT_EQ(out.close(), kOk);
  EXPECT_EQ(read_whole(path("out")), expected);
}

TEST_F(FileIoTest, CreateTruncatesAnExistingFile) {
  write_whole(path("out"), random_bytes(5000, 3));
  OutputFile out;
  ASSERT_EQ(out.create(path("out"), Replace::kAllowed), kOk);
  const uint8_t b[] = {1, 2};
  ASSERT_EQ(out.write(b, 2), kOk);
  ASSERT_EQ(out.close(), kOk);
  EXPECT_EQ(read_whole(path("out")), std::vector<uint8_t>({1, 2}));
}

// The names in the test directory, dot-names included.
std::vector<std::string> names_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(FileIoTest, AnOutputTakesItsNameOnlyWhenClosed) {
  const uint8_t b[] = {1, 2, 3};
  write_whole(path("out"), {9, 9});
  OutputFile out;
  ASSERT_EQ(out.create(path("out"), Replace::kAllowed), kOk);
  ASSERT_EQ(out.write(b, 3), kOk);
  // Until the close, the existing file is untouched and the new one is a
  // temporary whose name says what it is.
  EXPECT_EQ(read_whole(path("out")), std::vector<uint8_t>({9, 9}));
  const std::vector<std::string> names = names_in(dir_);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_TRUE(names[0].starts_with(".out.tarnel-")) << names[0];
  ASSERT_EQ(out.close(), kOk);
  EXPECT_EQ(read_whole(path("out")), std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out"});
  struct stat info {};
  ASSERT_EQ(stat(path("out").c_str(), &info), 0);
  EXPECT_EQ(info.st_ino, out.inode());
}

TEST_F(FileIoTest, DiscardRemovesOnlyWhatWasNotYetInPlace) {
  const uint8_t b[] = {1, 2, 3};
  {
    OutputFile out;  // open, then discarded: an existing file stays as it was
    write_whole(path("a"), {7});
    ASSERT_EQ(out.create(path("a"), Replace::kAllowed), kOk);
    ASSERT_EQ(out.write(b, 3), kOk);
    out.discard();
    EXPECT_EQ(read_whole(path("a")), std::vector<uint8_t>({7}));
  }
  {
    OutputFile out;  // closed, then discarded: the file in place stays
    ASSERT_EQ(out.create(path("b"), Replace::kAllowed), kOk);
    ASSERT_EQ(out.close(), kOk);
    out.discard();
    EXPECT_TRUE(fs::exists(path("b")));
  }
  {
    OutputFile out;  // a device stays
    ASSERT_EQ(out.create("/dev/null", Replace::kAllowed), kOk);
    EXPECT_FALSE(out.regular());
    ASSERT_EQ(out.write(b, 3), kOk);
    out.discard();
    EXPECT_TRUE(fs::exists("/dev/null"));
  }
  {
    OutputFile out;  // a symbolic link and its target stay
    write_whole(path("target"), {5});
    fs::create_symlink(path("target"), path("link"));
    ASSERT_EQ(out.create(path("link"), Replace::kAllowed), kOk);
    out.discard();
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(read_whole(path("target")), std::vector<uint8_t>({5}));
  }
  {
    OutputFile out;  // an output never closed is not kept
    ASSERT_EQ(out.create(path("never"), Replace::kAllowed), kOk);
    ASSERT_EQ(out.write(b, 3), kOk);
  }
  EXPECT_FALSE(fs::exists(path("never")));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"a", "b", "link", "target"}));
}

TEST_F(FileIoTest, AnOutputThroughASymbolicLinkReplacesItsTarget) {
  write_whole(path("target"), {5});
  fs::create_symlink(path("target"), path("link"));
  OutputFile out;
  ASSERT_EQ(out.create(path("link"), Replace::kAllowed), kOk);
  const uint8_t b[] = {1, 2};
  ASSERT_EQ(out.write(b, 2), kOk);
  ASSERT_EQ(out.close(), kOk);
  EXPECT_TRUE(fs::is_symlink(path("link")));
  EXPECT_EQ(read_whole(path("target")), std::vector<uint8_t>({1, 2}));
}

// A name that another program took while the output was written is kept
// unless the user agreed to replace a file; a rename that fails leaves no
// temporary and the file of that name as it was.
TEST_F(FileIoTest, AFailedRenameLeavesTheNameAsItWas) {
  const uint8_t b[] = {1, 2, 3};
  {
    OutputFile out;
    ASSERT_EQ(out.create(path("taken"), Replace::kNever), kOk);
    ASSERT_EQ(out.write(b, 3), kOk);
    write_whole(path("taken"), {4});
    EXPECT_EQ(out.close(), kOutputAppeared);
    EXPECT_EQ(read_whole(path("taken")), std::vector<uint8_t>({4}));
  }
  {
    OutputFile out;  // a directory put in the output's place cannot be replaced
    ASSERT_EQ(out.create(path("dir"), Replace::kAllowed), kOk);
    ASSERT_EQ(out.write(b, 3), kOk);
    fs::create_directory(path("dir"));
    write_whole(path("dir/inside"), {6});
    EXPECT_NE(out.close(), kOk);
    EXPECT_TRUE(fs::is_directory(path("dir")));
  }
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"dir", "taken"}));
}

TEST_F(FileIoTest, ReadOnlyDirectoryKeepsItsFiles) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores permissions";
  fs::create_directory(path("ro"));
  write_whole(path("ro/out"), {8});
  chmod(path("ro").c_str(), 0555);
  OutputFile out;
  EXPECT_EQ(out.create(path("ro/out"), Replace::kAllowed), 5);
  chmod(path("ro").c_str(), 0755);
  EXPECT_EQ(read_whole(path("ro/out")), std::vector<uint8_t>({8}));
  EXPECT_EQ(names_in(path("ro")), std::vector<std::string>{"out"});
}

TEST_F(FileIoTest, SpoolHasNoNameAndGivesBackWhatWasWritten) {
  const std::vector<uint8_t> data = random_bytes(200'000, 3);
  setenv("TMPDIR", dir_.c_str(), 1);
  OutputFile out;
  ASSERT_EQ(out.create_spool(), kOk);
  unsetenv("TMPDIR");
  ASSERT_EQ(out.write(data.data(), data.size()), kOk);
  const uint8_t patched[] = {0xAB};
  ASSERT_EQ(out.patch(10, patched, 1), kOk);
  EXPECT_TRUE(names_in(dir_).empty());
  EXPECT_FALSE(out.regular());
  EXPECT_EQ(out.close(), kOk);
}

TEST_F(FileIoTest, FullDiskIsError101AndSticks) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  OutputFile out;
  ASSERT_EQ(out.create("/dev/full", Replace::kAllowed), kOk);
  std::vector<uint8_t> big(size_t{2} << 20, 1);
  EXPECT_EQ(out.write(big.data(), big.size()), 101);
  const uint8_t b = 0;
  EXPECT_EQ(out.write(&b, 1), 101);
  EXPECT_EQ(out.close(), 101);
}

// In a child process: `ignored` set to be ignored (as a parent may leave
// it), the handlers installed, an output created, some bytes written (closed
// first when `close_first`), then `signal_number` raised; exit code 0 when
// the program goes on. Returns the child's wait status.
int raise_while_writing(const std::string& path, int signal_number, bool close_first,
                        int ignored = 0) {
  pid_t pid = fork();
  if (pid == 0) {
    rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    signal(signal_number, SIG_DFL);  // whatever this test process has set
    if (ignored != 0) signal(ignored, SIG_IGN);
    install_signal_handlers();
    OutputFile out;
    const uint8_t b[] = {1, 2, 3};
    if (out.create(path, Replace::kAllowed) != kOk || out.write(b, 3) != kOk) _exit(1);
    if (close_first && out.close() != kOk) _exit(1);
    raise(signal_number);
    if (!close_first && out.close() != kOk) _exit(1);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

struct SignalCase {
  const char* name;
  int number;
};

// Every signal that ends a run from outside or from a limit of the system.
const SignalCase kEndingSignals[] = {
    {"hangup", SIGHUP},  {"quit", SIGQUIT},      {"broken_pipe", SIGPIPE},
    {"alarm", SIGALRM},  {"terminate", SIGTERM}, {"user_1", SIGUSR1},
    {"user_2", SIGUSR2}, {"cpu_limit", SIGXCPU}, {"file_size_limit", SIGXFSZ},
};

TEST_F(FileIoTest, InterruptRemovesThePartialOutputWithExitCode255) {
  const int status = raise_while_writing(path("int"), SIGINT, false);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_FALSE(fs::exists(path("int")));
}

TEST_F(FileIoTest, EndingSignalsRemoveThePartialOutputAndEndTheProcess) {
  for (const SignalCase& c : kEndingSignals) {
    SCOPED_TRACE(c.name);
    const int status = raise_while_writing(path(c.name), c.number, false);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.number);
    EXPECT_FALSE(fs::exists(path(c.name)));
  }
}

TEST_F(FileIoTest, FinishedOutputStaysWhateverTheSignal) {
  int status = raise_while_writing(path("done"), SIGINT, true);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 255);
  EXPECT_EQ(read_whole(path("done")), std::vector<uint8_t>({1, 2, 3}));

  for (const SignalCase& c : kEndingSignals) {
    SCOPED_TRACE(c.name);
    status = raise_while_writing(path(c.name), c.number, true);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.number);
    EXPECT_EQ(read_whole(path(c.name)), std::vector<uint8_t>({1, 2, 3}));
  }
}

// nohup, or a script's background job: what the parent ignores stays
// ignored, and the output is written to its end.
TEST_F(FileIoTest, SignalsIgnoredByTheParentStayIgnored) {
  for (int number : {SIGINT, SIGHUP, SIGPIPE, SIGQUIT}) {
    SCOPED_TRACE(number);
    const std::string name = path("kept" + std::to_string(number));
    const int status = raise_while_writing(name, number, false, number);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_whole(name), std::vector<uint8_t>({1, 2, 3}));
  }
}

}  // namespace
}  // namespace tarnel

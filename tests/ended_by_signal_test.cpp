// Both programs ended by a signal while they write an output: the output is
// removed and the process ends by that very signal (Ctrl-C: exit code 255).
// Each signal arrives as it does in use: sent by another process while the
// program waits on a full standard output, raised by the system when the
// reader of standard output goes away (tarnel big.raw | head), or when the
// output grows past the file size limit (ulimit -f).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <thread>

#include "support/run_program.hpp"
#include "support/signals.hpp"

extern char** environ;

namespace tarnel::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

enum class Delivery {
  kSent,           // kill() while the program waits on its full terminal output
  kFileSizeLimit,  // RLIMIT_FSIZE below the output's size: SIGXFSZ
};

struct SignalCase {
  const char* name;
  int number;
  Delivery delivery;
};

const SignalCase kSignals[] = {
    {"interrupt", SIGINT, Delivery::kSent},  {"hangup", SIGHUP, Delivery::kSent},
    {"quit", SIGQUIT, Delivery::kSent},      {"broken_pipe", SIGPIPE, Delivery::kSent},
    {"alarm", SIGALRM, Delivery::kSent},     {"terminate", SIGTERM, Delivery::kSent},
    {"user_1", SIGUSR1, Delivery::kSent},    {"user_2", SIGUSR2, Delivery::kSent},
    {"cpu_limit", SIGXCPU, Delivery::kSent}, {"file_size_limit", SIGXFSZ, Delivery::kFileSizeLimit},
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

enum class Side { kCompressing, kRestoring };

void PrintTo(Side side, std::ostream* os) {
  *os << (side == Side::kCompressing ? "tarnel" : "tarnelx");
}

// 16-bit stereo noise in frames of 256 samples: a progress figure every
// kilobyte of input, so the progress on a terminal that nobody reads fills
// it long before the end of the file, while the output is open and partly
// written. The programs that are signalled run on two threads, whatever the
// machine, so the signals meet worker threads at work.
constexpr size_t kInputBytes = 6'000'000;
const std::vector<std::string> kLayout = {"-16", "-S", "-F256"};
const std::string kRaw = "noise.raw";
const std::string kCompressed = "noise.trl";
const std::string kRestoredName = "back.raw";

// Standard output is a pseudo-terminal that nobody reads (progress figures
// go to terminals only): the program is held when the bytes waiting on it
// stop growing while the program sleeps.
constexpr auto kSteadyTime = std::chrono::milliseconds(300);
constexpr rlim_t kFileSizeLimitBytes = rlim_t{1} << 20;
constexpr auto kPatience = std::chrono::seconds(120);

const std::string& noise() {
  static const std::string bytes = [] {
    const std::vector<uint8_t> pcm = make_pcm(Signal::kNoise, 2, 2, kInputBytes, 7);
    return std::string(pcm.begin(), pcm.end());
  }();
  return bytes;
}

// The caller's environment with LC_ALL=C in place of the locale variables.
std::vector<std::string> child_environment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "LC_", 3) != 0 && std::strncmp(*e, "LANG", 4) != 0) {
      entries.emplace_back(*e);
    }
  }
  entries.emplace_back("LC_ALL=C");
  return entries;
}

struct Child {
  pid_t pid = -1;
  int stdout_reader = -1;  // -1 when standard output is /dev/null
};

// Starts `program` in `directory` with every signal at its default action
// and unblocked, no core files, and `file_size_limit` when not 0. Standard
// output is a pseudo-terminal that the caller does not read, or /dev/null; standard
// error goes to `errors_path`.
Child start(const std::string& program, const std::vector<std::string>& arguments,
            const std::string& directory, const std::string& errors_path, bool stdout_to_pipe,
            rlim_t file_size_limit) {
  std::vector<std::string> args = {program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env = child_environment();
  std::vector<char*> argv = c_strings(args);
  std::vector<char*> envp = c_strings(env);

  Child child;
  int out[2] = {-1, -1};
  if (stdout_to_pipe) {
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&out[0], &out[1], nullptr, &raw, nullptr) != 0) return child;
    fcntl(out[0], F_SETFD, FD_CLOEXEC);
    fcntl(out[1], F_SETFD, FD_CLOEXEC);
  } else {
    out[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
  }
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int err = open(errors_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  const pid_t pid = fork();
  if (pid == 0) {
    setsid();
    for (const SignalCase& c : kSignals) signal(c.number, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);
    if (file_size_limit != 0) {
      const rlimit size{file_size_limit, file_size_limit};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    dup2(in, STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    if (chdir(directory.c_str()) != 0) _exit(126);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in);
  close(err);
  close(out[1]);
  child.pid = pid;
  child.stdout_reader = out[0];
  return child;
}

int queued_bytes(int reader) {
  int queued = 0;
  return ioctl(reader, FIONREAD, &queued) == 0 ? queued : -1;
}

// Whether the process sleeps (state S or D in /proc/<pid>/stat).
bool is_asleep(pid_t pid) {
  const std::optional<std::string> stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  const size_t paren = stat->rfind(')');
  return paren != std::string::npos && paren + 2 < stat->size() &&
         ((*stat)[paren + 2] == 'S' || (*stat)[paren + 2] == 'D');
}

bool has_ended(pid_t pid, int& status) {
  return waitpid(pid, &status, WNOHANG) == pid;
}

// Waits until the child is held by its full standard output. False when it
// ended first or the wait took too long.
bool wait_until_held(const Child& child, int& status) {
  const auto deadline = Clock::now() + kPatience;
  int last = -1;
  auto steady_since = Clock::now();
  while (Clock::now() < deadline) {
    if (has_ended(child.pid, status)) return false;
    const int queued = queued_bytes(child.stdout_reader);
    if (queued != last || queued <= 0 || !is_asleep(child.pid)) {
      last = queued;
      steady_since = Clock::now();
    } else if (Clock::now() - steady_since >= kSteadyTime) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The wait status of the child; a child that does not end is killed.
int wait_for_end(pid_t pid) {
  int status = 0;
  const auto deadline = Clock::now() + kPatience;
  while (Clock::now() < deadline) {
    if (has_ended(pid, status)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  ADD_FAILURE() << "the program did not end";
  return status;
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The temporary that holds `output` while it is written, if one is there.
std::optional<std::string> temporary_of(const std::string& directory, const std::string& output) {
  const std::string prefix = "." + output + ".tarnel-";
  for (const std::string& name : names_in(directory)) {
    if (name.starts_with(prefix) && name.size() == prefix.size() + 6) return name;
  }
  return std::nullopt;
}

// noise() compressed by tarnel with kLayout.
const std::string& compressed_noise() {
  static const std::string bytes = [] {
    TempDir scratch;
    if (!write_file(scratch.file(kRaw), noise())) return std::string();
    RunOptions options;
    options.working_directory = scratch.path();
    std::vector<std::string> arguments = {"-Q"};
    arguments.insert(arguments.end(), kLayout.begin(), kLayout.end());
    arguments.insert(arguments.end(), {kRaw, kCompressed});
    if (run_program(kTarnelBin, arguments, options).exit_code != 0) return std::string();
    return read_file(scratch.file(kCompressed)).value_or("");
  }();
  return bytes;
}

class EndedBySignal : public testing::TestWithParam<std::tuple<Side, SignalCase>> {
 protected:
  void SetUp() override {
    const std::string& input = side() == Side::kCompressing ? noise() : compressed_noise();
    ASSERT_FALSE(input.empty());
    ASSERT_TRUE(write_file(work_.file(input_name()), input));
  }

  Side side() const { return std::get<0>(GetParam()); }
  const SignalCase& signal_case() const { return std::get<1>(GetParam()); }

  const std::string& input_name() const {
    return side() == Side::kCompressing ? kRaw : kCompressed;
  }
  const std::string& output_name() const {
    return side() == Side::kCompressing ? kCompressed : kRestoredName;
  }
  Child start_program(bool stdout_to_pipe, rlim_t file_size_limit) {
    std::vector<std::string> arguments = {"-J2"};
    if (side() == Side::kCompressing)
      arguments.insert(arguments.end(), kLayout.begin(), kLayout.end());
    arguments.insert(arguments.end(), {input_name(), output_name()});
    return start(side() == Side::kCompressing ? kTarnelBin : kTarnelxBin, arguments, work_.path(),
                 logs_.file("stderr"), stdout_to_pipe, file_size_limit);
  }

  TempDir work_;
  TempDir logs_;
};

TEST_P(EndedBySignal, RemovesThePartialOutputAndEndsByTheSignal) {
  const SignalCase& c = signal_case();
  const std::string input_before = read_file(work_.file(input_name())).value_or("");
  int status = 0;
  if (c.delivery == Delivery::kFileSizeLimit) {
    const Child child = start_program(false, kFileSizeLimitBytes);
    ASSERT_GT(child.pid, 0);
    status = wait_for_end(child.pid);
  } else {
    const Child child = start_program(true, 0);
    ASSERT_GT(child.pid, 0);
    if (!wait_until_held(child, status)) {
      kill(child.pid, SIGKILL);
      waitpid(child.pid, &status, 0);
      close(child.stdout_reader);
      FAIL() << "the program ended or ran on before its output filled the terminal";
    }
    // The output is being written, as a temporary, while the program waits;
    // its name is not taken yet.
    EXPECT_TRUE(temporary_of(work_.path(), output_name()));
    EXPECT_FALSE(file_exists(work_.file(output_name())));
    kill(child.pid, c.number);
    status = wait_for_end(child.pid);
    close(child.stdout_reader);
  }

  if (c.number == SIGINT) {
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 255);
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.number) << strsignal(WTERMSIG(status));
  }
  EXPECT_EQ(names_in(work_.path()), std::vector<std::string>{input_name()});
  EXPECT_TRUE(read_file(work_.file(input_name())) == input_before) << "input changed";
  EXPECT_EQ(read_file(logs_.file("stderr")), "");
}

// SIGKILL cannot be handled: it leaves the temporary, whose name says what it
// is, and an existing output exactly as it was. A later run is not confused
// by the temporary and writes the output.
TEST_P(EndedBySignal, KilledRunLeavesOnlyATemporaryAndTheOldOutput) {
  if (signal_case().number != SIGTERM) GTEST_SKIP() << "one signal case suffices";
  const Child child = start_program(true, 0);
  ASSERT_GT(child.pid, 0);
  int status = 0;
  if (!wait_until_held(child, status)) {
    kill(child.pid, SIGKILL);
    waitpid(child.pid, &status, 0);
    close(child.stdout_reader);
    FAIL() << "the program ended or ran on before its output filled the terminal";
  }
  // A file that takes the output's name meanwhile stays as it is.
  const std::string old_output = "another file of that name";
  ASSERT_TRUE(write_file(work_.file(output_name()), old_output));
  kill(child.pid, SIGKILL);
  status = wait_for_end(child.pid);
  close(child.stdout_reader);
  ASSERT_TRUE(WIFSIGNALED(status));
  const std::optional<std::string> temporary = temporary_of(work_.path(), output_name());
  ASSERT_TRUE(temporary);
  std::vector<std::string> expected_names = {*temporary, input_name(), output_name()};
  std::sort(expected_names.begin(), expected_names.end());
  EXPECT_EQ(names_in(work_.path()), expected_names);
  EXPECT_EQ(read_file(work_.file(output_name())), old_output);

  std::vector<std::string> arguments = {"-Q"};
  if (side() == Side::kCompressing)
    arguments.insert(arguments.end(), kLayout.begin(), kLayout.end());
  arguments.insert(arguments.end(), {input_name(), output_name()});
  RunOptions options;
  options.working_directory = work_.path();
  const RunResult again =
      run_program(side() == Side::kCompressing ? kTarnelBin : kTarnelxBin, arguments, options);
  EXPECT_EQ(again.exit_code, 0) << again.errors;
  const std::string& expected = side() == Side::kCompressing ? compressed_noise() : noise();
  EXPECT_TRUE(read_file(work_.file(output_name())) == expected);
}

std::string case_name(const testing::TestParamInfo<EndedBySignal::ParamType>& info) {
  const char* side = std::get<0>(info.param) == Side::kCompressing ? "tarnel_" : "tarnelx_";
  return side + std::string(std::get<1>(info.param).name);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal,
                         testing::Combine(testing::Values(Side::kCompressing, Side::kRestoring),
                                          testing::ValuesIn(kSignals)),
                         case_name);

}  // namespace
}  // namespace tarnel::test

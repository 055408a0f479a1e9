#include "front/compressor.hpp"

#include <optional>

#include "containers/container.hpp"
#include "containers/file_kinds.hpp"
#include "containers/raw.hpp"
#include "front/command_line.hpp"
#include "front/console.hpp"
#include "front/file_io.hpp"
#include "front/file_loop.hpp"
#include "front/paths.hpp"
#include "front/table.hpp"
#include "front/usage.hpp"

namespace tarnel {
namespace {

// Compress VOC file, Compress WAVE file or Compress raw file by the input kind.
ErrorCode compress_file(RunState& state, InputFile& input, OutputFile& output,
                        FileObserver& observer) {
  FileJob job{input, output, observer, state.settings.encoder};
  const ErrorCode error = compress_file_of_kind(state.file.kind, job, state.settings.raw,
                                                extension_to_store(state.file.found_name));
  state.file.detail = job.detail;
  return error;
}

}  // namespace

int run_compressor(std::span<const std::string> parameters) {
  Console console;
  RunState state;
  CommandLine command_line;
  if (std::optional<int> exit_code =
          start_run(Program::kCompressor, parameters, state, console, command_line)) {
    return *exit_code;
  }
  // The compressor settles its paths while reading the command line, so the
  // warning comes before the banner.
  settle_paths(command_line, state, console);
  show_banner(console, Program::kCompressor);

  const std::vector<FoundInput> found = search_inputs(command_line, state, console);
  if (!state.settings.quiet) start_clock(state);

  // A failing file is reported; a negative code lets the run go on, a
  // positive one ends it.
  for (const FoundInput& input : found) {
    if (!process_file(state, input, console, compress_file)) return kExitInterrupted;
    count_not_done(state);
    if (state.file.error == kOk) continue;
    report_error(state, console);
    if (state.file.error > 0) return kExitIoError;
  }

  write_run_summary(state, console);
  return exit_code_of(state);
}

}  // namespace tarnel

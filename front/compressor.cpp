#include "front/compressor.hpp"

#include <optional>

#include "containers/raw.hpp"
#include "containers/voc.hpp"
#include "containers/wave.hpp"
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
  ErrorCode error = kOk;
  switch (state.file.kind) {
    case InputKind::kVoc:
      error = compress_voc_file(job);
      break;
    case InputKind::kWave:
      error = compress_wave_file(job);
      break;
    case InputKind::kRaw:
      error = compress_raw_file(job, state.settings.raw, original_extension(state.file.found_name));
      break;
  }
  state.file.detail = job.detail;
  return error;
}

}  // namespace

int run_compressor(std::span<const std::string> parameters) {
  install_signal_handlers();
  Console console;
  RunState state;
  state.program = Program::kCompressor;

  const CommandLine command_line = parse_command_line(Program::kCompressor, parameters);
  if (std::optional<int> exit_code = take_command_line(command_line, state, console, false)) {
    return *exit_code;
  }
  // The compressor settles its paths while reading the command line, so the
  // warning comes before the banner.
  settle_paths(command_line, state, console, false);
  show_banner(console, Program::kCompressor);

  const SearchResult search = search_inputs(state, console, false);
  if (!state.settings.quiet) start_clock(state);

  // A failing file is reported; a negative code lets the run go on, a
  // positive one ends it.
  for (const std::string& name : search.names) {
    if (!process_file(state, name, console, compress_file, false)) return kExitInterrupted;
    if (state.file.error == kOk) continue;
    report_error(state, console, false);
    if (state.file.error > 0) return kExitIoError;
  }

  write_run_summary(state, console);
  return kExitNormal;
}

}  // namespace tarnel

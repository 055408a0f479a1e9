#include "front/open_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "containers/file_kinds.hpp"
#include "front/ascii_case.hpp"
#include "front/console.hpp"
#include "front/paths.hpp"
#include "front/prompt.hpp"

namespace tarnel {
namespace {

// In a compressed raw header: the original extension field.

bool holds_lower_case(std::string_view name) {
  return std::any_of(name.begin(), name.end(), is_ascii_lower);
}

// The letter case of each ASCII letter of `text`, in order: true for upper.
std::vector<bool> letter_cases(std::string_view text) {
  std::vector<bool> cases;
  for (char c : text) {
    if (is_ascii_upper(c) || is_ascii_lower(c)) cases.push_back(is_ascii_upper(c));
  }
  return cases;
}

// `extension` with its letters in the case of the letters of `model` one by
// one (past the model's last letter, in that letter's case), so that the two
// programs give back the case they were given: "My Song.wav" becomes
// "My Song.wv" and again "My Song.wav", "SONG.WAV" "SONG.WV". A model
// without letters (no extension, or digits only) gives lower case unless
// `name` has no lower-case letter.
std::string in_case_of(std::string_view extension, std::string_view model, std::string_view name) {
  std::vector<bool> cases = letter_cases(model);
  if (cases.empty()) cases.push_back(!holds_lower_case(name));
  std::string shaped(extension);
  size_t letter = 0;
  for (char& c : shaped) {
    if (!is_ascii_upper(c) && !is_ascii_lower(c)) continue;
    c = cases[std::min(letter, cases.size() - 1)] ? ascii_upper(c) : ascii_lower(c);
    ++letter;
  }
  return shaped;
}

// The default extension of the output, by program and input kind, in the
// case of the input's extension.
std::string default_extension(const RunState& state) {
  const bool compressor = state.program == Program::kCompressor;
  std::string extension;
  switch (state.file.kind) {
    case InputKind::kVoc:
      extension = compressor ? ".vc" : ".voc";
      break;
    case InputKind::kWave:
      extension = compressor ? ".wv" : ".wav";
      break;
    case InputKind::kRaw:
      if (!compressor) {
        // The stored extension goes back as it was.
        return state.file.original_extension.empty() ? std::string()
                                                     : "." + state.file.original_extension;
      }
      extension = ".trl";
      break;
  }
  const PathParts found = split_path(state.file.found_name);
  return in_case_of(extension, found.extension, found.name + found.extension);
}

bool is_character_device(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISCHR(st.st_mode);
}

// Output path: the output name part, or the found name without its
// extension; then the output extension part ("." alone: none) or the
// default one; the output directory in front. An output parameter that names
// a character device (/dev/null, a terminal) is taken as it is.
void form_output_path(RunState& state) {
  const std::string as_named = state.output.directory + state.output.name + state.output.extension;
  if (!state.output.name.empty() && is_character_device(as_named)) {
    state.file.output_name = state.output.name + state.output.extension;
    state.file.output_path = as_named;
    return;
  }
  std::string name = state.output.name;
  if (name.empty()) name = split_path(state.file.found_name).name;
  if (state.output.extension == ".") {
    // no extension
  } else if (!state.output.extension.empty()) {
    name += state.output.extension;
  } else {
    name += default_extension(state);
  }
  state.file.output_name = name;
  state.file.output_path = state.output.directory + name;
}

// The output is the input when the strings are equal or when the output
// already names the same file (a link, or another spelling of the name).
bool output_is_input(const std::string& output_path, const std::string& input_path,
                     const InputFile& input) {
  if (output_path == input_path) return true;
  struct stat st {};
  return stat(output_path.c_str(), &st) == 0 && st.st_dev == input.device() &&
         st.st_ino == input.inode();
}

// What stands at the output path before the output is created.
enum class ExistingOutput {
  kNothing,  // the name is free
  kDevice,   // a character device: written as it is, without asking
  kFile,     // something that may be written over once the user agrees
  kRefused,  // never written over: the error code is set
};

bool holds_input_kind(Program program, const std::string& path) {
  InputFile file;
  if (file.open(path) != kOk) return false;  // unreadable: creating it tells
  return program == Program::kCompressor ? holds_uncompressed_sound(file)
                                         : holds_compressed_sound(file);
}

// Compressing: the output name ends in the input's own extension (letter
// case aside). Raw samples cannot be told from other data by their bytes, so
// such a file may be an input of this very run.
bool has_input_extension(const RunState& state) {
  if (state.program != Program::kCompressor) return false;
  const std::string input_extension = split_path(state.file.found_name).extension;
  const std::string output_extension = split_path(state.file.output_name).extension;
  return input_extension.size() > 1 && equal_ignoring_case(input_extension, output_extension);
}

ExistingOutput survey_output(RunState& state) {
  const std::string& path = state.file.output_path;
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0) return ExistingOutput::kNothing;
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return ExistingOutput::kFile;  // a dangling link
  ErrorCode refusal = kOk;
  if (S_ISCHR(st.st_mode)) return ExistingOutput::kDevice;
  if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode)) {
    refusal = kOutputNotAFile;
  } else if (S_ISREG(st.st_mode)) {
    const FileIdentity identity{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (std::find(state.outputs_written.begin(), state.outputs_written.end(), identity) !=
        state.outputs_written.end()) {
      refusal = kOutputWrittenThisRun;
    } else if (holds_input_kind(state.program, path)) {
      refusal = kOutputHoldsInputKind;
    } else if (has_input_extension(state)) {
      refusal = kOutputHasInputExtension;
    }
  }
  if (refusal == kOk) return ExistingOutput::kFile;
  state.file.error = refusal;
  state.file.step = IoStep::kCreateOutput;
  return ExistingOutput::kRefused;
}

OpenOutcome fail(RunState& state, ErrorCode error, IoStep step, InputFile& input) {
  state.file.error = error;
  state.file.step = step;
  input.close();
  return OpenOutcome::kFailed;
}

// Reads the head and recognises the input. Returns kOpened when the kind is
// set and the input is back at offset 0.
OpenOutcome read_and_recognise(RunState& state, InputFile& input) {
  const bool compressor = state.program == Program::kCompressor;
  uint8_t head[std::max({kCompressorHeadSize, kRestorerHeadSize, kForeignSurveySize})] = {};
  size_t got = 0;
  const size_t wanted =
      compressor ? std::max(kCompressorHeadSize, kForeignSurveySize) : kRestorerHeadSize;
  if (ErrorCode e = input.read(head, wanted, got)) return fail(state, e, IoStep::kRead, input);
  const std::span<const uint8_t> bytes(head, got);
  state.file.head_kind = classify_head(bytes);
  if (compressor) {
    const std::optional<InputKind> kind = compressor_input_kind(bytes);
    if (!kind) return fail(state, kAlreadyCompressedInput, IoStep::kOpenInput, input);
    state.file.kind = *kind;
    if (*kind == InputKind::kRaw) state.file.foreign_container = foreign_sound_container(bytes);
  } else {
    const std::optional<InputKind> kind = restorer_input_kind(bytes);
    if (!kind) {
      if (got < kRestorerHeadSize) return fail(state, kReadPastEnd, IoStep::kRead, input);
      const bool plain_voc = classify_head(bytes) == HeadKind::kVoc;
      return fail(state, plain_voc ? kPlainVocInput : kNotCompressedInput, IoStep::kOpenInput,
                  input);
    }
    state.file.kind = *kind;
    if (*kind == InputKind::kRaw) state.file.original_extension = stored_extension(bytes);
  }
  if (ErrorCode e = input.rewind()) return fail(state, e, IoStep::kRead, input);
  return OpenOutcome::kOpened;
}

// An existing output is written over in quiet mode, and after a yes at the
// prompt; with option D only after the yes, since the file may be the only
// copy of an input that an earlier run deleted. Without a terminal to ask,
// the file is refused (under option D with the message of option D).
OpenOutcome ask_consent(RunState& state, InputFile& input, Console& console) {
  if (state.settings.quiet) {
    if (!state.settings.delete_input) return OpenOutcome::kOpened;
    return fail(state, kOutputExistsUnderDelete, IoStep::kCreateOutput, input);
  }
  console.flush();  // the table so far goes out before the prompt
  const int answer = ask_overwrite(state.file.output_path);
  if (answer == kCtrlC) return OpenOutcome::kInterrupted;
  if (answer == kNoTerminal) {
    const ErrorCode refusal =
        state.settings.delete_input ? kOutputExistsUnderDelete : kOutputExistsNoTerminal;
    return fail(state, refusal, IoStep::kCreateOutput, input);
  }
  if (answer == 'Y') return OpenOutcome::kOpened;
  input.close();
  return OpenOutcome::kPassedOver;
}

}  // namespace

OpenOutcome open_input_and_output(RunState& state, const FoundInput& found, InputFile& input,
                                  OutputFile& output, Console& console) {
  FileState& file = state.file;
  file = FileState{};
  file.input_directory = found.pattern.directory;
  file.found_name = found.name;
  file.from_standard_input = found.standard_input;

  const std::string input_path = file.input_directory + file.found_name;
  if (found.standard_input) {
    file.found_name = kStandardInputName;
    if (ErrorCode e = open_standard_input(input)) {
      if (e == kTemporaryFolderFull) file.detail = temporary_folder();
      return fail(state, e, IoStep::kRead, input);
    }
  } else if (ErrorCode e = input.open(input_path)) {
    return fail(state, e, IoStep::kOpenInput, input);
  }

  if (OpenOutcome outcome = read_and_recognise(state, input); outcome != OpenOutcome::kOpened) {
    return outcome;
  }
  if (state.settings.test_files) {
    // Test mode restores into nothing: no output name to form, to check or
    // to ask about.
    output.open_nowhere();
    return OpenOutcome::kOpened;
  }

  if (state.output_to_standard_output) {
    file.to_standard_output = true;
    file.output_name = kStandardOutputName;
    if (ErrorCode e = output.create_spool()) {
      if (e == kDiskFull) file.detail = temporary_folder();
      return fail(state, e == kDiskFull ? kTemporaryFolderFull : e, IoStep::kCreateOutput, input);
    }
    return OpenOutcome::kOpened;
  }

  form_output_path(state);
  if (output_is_input(file.output_path, input_path, input)) {
    return fail(state, kOutputIsInput, IoStep::kOpenInput, input);
  }

  const ExistingOutput existing = survey_output(state);
  if (existing == ExistingOutput::kRefused) {
    input.close();
    return OpenOutcome::kFailed;
  }
  Replace replace = Replace::kNever;
  if (existing == ExistingOutput::kFile) {
    const OpenOutcome consent = ask_consent(state, input, console);
    if (consent != OpenOutcome::kOpened) return consent;
    replace = Replace::kAllowed;
  }

  if (ErrorCode e = output.create(file.output_path, replace)) {
    return fail(state, e, IoStep::kCreateOutput, input);
  }
  return OpenOutcome::kOpened;
}

}  // namespace tarnel

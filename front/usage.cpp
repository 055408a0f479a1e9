/*
 * Builds the text both programs print: a five-line boxed banner, the usage help and the version
 * line. banner_text draws the box from border_line and boxed_line around a title ending in
 * version_text and two indented notices, chosen by Program. usage_text picks one of two option
 * lists and reads its limits from the codec's constants, so the help follows them. show_banner and
 * show_usage send this text to a Console, the first through say, the second through always and
 * then flush. Nothing is kept between calls.
 */
#include "front/usage.hpp"

#include <string_view>

#include "codec/format.hpp"
#include "codec/worker_pool.hpp"
#include "front/console.hpp"

namespace tarnel {
namespace {

// The full width of every banner line with both rules counted; the line break is not counted.
constexpr size_t kBannerWidth = 78;
// Each box piece is a single byte, so each char here takes one column of the 78.
constexpr char kDoubleTopLeft = '\xC9';
constexpr char kDoubleHorizontal = '\xCD';
constexpr char kDoubleTopRight = '\xBB';
constexpr char kDoubleVertical = '\xBA';
constexpr char kDoubleBottomLeft = '\xC8';
constexpr char kDoubleBottomRight = '\xBC';

// The programs carry the version of the container they write, followed by
// the letter "i": 2.1i.
constexpr char kVersionLetter = 'i';

// The wording that differs per program; banner_text adds the version to the title and the indent
// to each notice.
struct BannerTexts {
  std::string_view title;  // followed by the version
  std::string_view first_notice;
  std::string_view second_notice;
};

constexpr BannerTexts kCompressorBanner = {
    "   tarnel - lossless sound file compressor, version ",
    "Raw PCM, VOC and WAVE files, packed without losing a single bit.",
    "Restore them byte for byte with tarnelx; no parameters shows help.",
};

constexpr BannerTexts kDecompressorBanner = {
    "   tarnelx - decompressor for tarnel sound files, version ",
    "Restores the raw PCM, VOC and WAVE files that tarnel compressed.",
    "Every byte comes back as it was; no parameters shows help.",
};

// Major and minor of the container format joined by a dot, then the letter: 2 and 1 give "2.1i".
std::string version_text() {
  return std::to_string(kContainerVersionMajor) + "." + std::to_string(kContainerVersionMinor) +
         kVersionLetter;
}

// A banner line: the left rule, the text, blanks up to the width, the right rule.
std::string boxed_line(std::string_view text) {
  std::string line(1, kDoubleVertical);
  line += text;
  // Padding only lengthens the line. With a text of 20 characters the line is 1 + 20 = 21 long, so
  // 77 - 21 = 56 blanks bring it to 77, and the right rule makes 78. A text of 76 or more gets no
  // blanks.
  if (line.size() < kBannerWidth - 1) line.append(kBannerWidth - 1 - line.size(), ' ');
  line += kDoubleVertical;
  line += '\n';
  return line;
}

std::string border_line(char left, char right) {
  std::string line(1, left);
  // The 76 horizontals between the two corners give the same 78 columns as a boxed line.
  line.append(kBannerWidth - 2, kDoubleHorizontal);
  line += right;
  line += '\n';
  return line;
}

constexpr std::string_view kNamingLines =
    "If the output file name is omitted, the name will be formed by taking the\n"
    "input file root name and appending an extension according to the format of\n"
    "the input file, as follows:\n";

constexpr std::string_view kQuietOptionLine =
    "Options: Q     for \"quiet\", no chatter, no warnings for overwritten files.\n";

// The upper bound comes from kMaxWorkers, so the help changes with the pool's limit; the lower
// bound 1 is fixed text.
std::string threads_option_line() {
  return "         Jnum  to specify the number of threads, 1-" + std::to_string(kMaxWorkers) +
         "; default: one per core.\n";
}

}  // namespace

// Top border, title with version, first notice after 8 blanks, second notice after 9 blanks,
// bottom border. Any value other than kCompressor gets the decompressor wording.
std::string banner_text(Program program) {
  const BannerTexts& texts =
      program == Program::kCompressor ? kCompressorBanner : kDecompressorBanner;
  std::string banner = border_line(kDoubleTopLeft, kDoubleTopRight);
  banner += boxed_line(std::string(texts.title) + version_text());
  banner += boxed_line(std::string(8, ' ') + std::string(texts.first_notice));
  banner += boxed_line(std::string(9, ' ') + std::string(texts.second_notice));
  banner += border_line(kDoubleBottomLeft, kDoubleBottomRight);
  return banner;
}

// Both branches share the naming paragraph, the Q line and the J line; only the decompressor text
// has a blank line before its options. The F and O ranges and defaults are built from
// kMinFrameSize, kMaxFrameSize, kDefaultFrameSize, kMaxOrder and kDefaultOrder, so they stay in
// step with the encoder.
std::string usage_text(Program program) {
  std::string text;
  if (program == Program::kCompressor) {
    text += "    Usage: tarnel { -<option> } <input file> [<output file>]\n";
    text += "       or: tarnel { -<option> } <wildcard> [<output path>]\n";
    text += kNamingLines;
    text += "    .WV for WAVE file (Microsoft/IBM-defined format).\n";
    text += "    .VC for VOC file (Creative Labs, Inc.-defined format).\n";
    text += "    .TRL for anything else (a raw PCM file with no header).\n";
    text += kQuietOptionLine;
    text += "         D     to delete the input file after successful compression.\n";
    text += "         Fnum  to specify frame size in the range " + std::to_string(kMinFrameSize) +
            "-" + std::to_string(kMaxFrameSize) + "; default is " +
            std::to_string(kDefaultFrameSize) + ".\n";
    text += "         Onum  to specify order of analysis from 1-" + std::to_string(kMaxOrder) +
            "; the default is " + std::to_string(kDefaultOrder) + ".\n";
    text += "               \"-O0\" causes each frame to be evaluated for best order.\n";
    text += "         S[n]  causes \"raw\" files to be processed as stereo, or with n\n";
    text += "               tracks, if n is provided; default is mono.\n";
    text += "         16    causes \"raw\" files to be processed as 16-bit; default is 8-bit.\n";
    text += "         X     extra compression (at the expense of compression speed).\n";
    text += "         B     best compression: analysis, order and frame size per frame.\n";
    text += threads_option_line();
  } else {
    text += "    Usage: tarnelx [ -<option> ] <input file> [<output file>]\n";
    text += "       or: tarnelx { -<option> } <wildcard> [<output path>]\n";
    text += kNamingLines;
    text += "    .WAV for Tarnel-ed WAVE file (Microsoft/IBM-defined format).\n";
    text += "    .VOC for Tarnel-ed VOC file (Creative Labs, Inc.-defined format).\n";
    text += "    .<original extension> for any other Tarnel-compressed file.\n";
    text += "\n";
    text += kQuietOptionLine;
    text += "         D     to delete the input file after successful decompression.\n";
    text += "         T     to test the files: restore them to nowhere, write nothing.\n";
    text += "         R     to rescue damaged files: silence in place of damaged data.\n";
    text += "         L     to list what each file holds, restoring nothing;\n";
    text += "               \"-LT\" lists as tab-separated values for scripts.\n";
    text += threads_option_line();
  }
  return text;
}

// Unlike show_usage, this goes through say and is not flushed here.
void show_banner(Console& console, Program program) {
  console.say(banner_text(program));
}

// always writes even in quiet mode, so a command-line mistake is never silent; the flush gets the
// text out before the caller exits.
void show_usage(Console& console, Program program) {
  console.always(banner_text(program));
  console.always(usage_text(program));
  console.flush();
}

// Built on version_text, so it agrees with the version in the banner's title line.
std::string version_line(Program program) {
  return std::string(program == Program::kCompressor ? "tarnel " : "tarnelx ") + version_text() +
         "\n";
}

}  // namespace tarnel

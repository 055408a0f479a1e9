// Placeholder until the WAVE container lands: WAVE inputs are recognised and
// routed here, and reported as not handled yet.
#include "containers/wave.hpp"

namespace tarnel {

ErrorCode compress_wave_file(FileJob&) { return -99; }
ErrorCode restore_wave_file(FileJob&) { return -99; }

}  // namespace tarnel

// Placeholder until the VOC container lands: VOC inputs are recognised and
// routed here, and reported as not handled yet.
#include "containers/voc.hpp"

namespace tarnel {

ErrorCode compress_voc_file(FileJob&) { return -99; }
ErrorCode restore_voc_file(FileJob&) { return -99; }

}  // namespace tarnel

#pragma once
// The observer of the container tests: records everything a container
// routine and the frame pipelines tell the statistics table, in the order
// told, so a test can check what the table of a run would show.

#include <cstdint>
#include <ostream>
#include <vector>

#include "containers/container.hpp"

namespace tarnel::test {

// One describe() call: the sample layout of a file.
struct Description {
  uint16_t bits = 0;
  uint16_t tracks = 0;
  uint32_t rate = 0;  // 0: unknown
  bool operator==(const Description&) const = default;
};

inline void PrintTo(const Description& d, std::ostream* os) {
  *os << d.bits << "-bit, " << d.tracks << " tracks, " << d.rate << " Hz";
}

class RecordingObserver final : public FileObserver {
 public:
  void describe(uint16_t bits, uint16_t tracks, uint32_t rate) override {
    descriptions.push_back({bits, tracks, rate});
  }
  void progress(uint32_t percent) override { percents.push_back(percent); }
  void count_samples(uint32_t sample_frames) override { samples += sample_frames; }
  void checksum_mismatch() override { ++checksum_mismatches; }
  void finish() override { ++finishes; }

  // The layout told last; all zero when none was.
  Description last_description() const {
    return descriptions.empty() ? Description{} : descriptions.back();
  }

  std::vector<Description> descriptions;
  std::vector<uint32_t> percents;
  uint64_t samples = 0;
  int checksum_mismatches = 0;
  int finishes = 0;
};

}  // namespace tarnel::test

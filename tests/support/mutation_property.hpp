#pragma once
// The round-trip property of a container over mutated inputs: whatever
// compresses must restore, and byte for byte unless the input is of a kind
// known to come back different.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "support/hex.hpp"

namespace tarnel::test {

// The mutations every file kind shares: with `cut`, `file` cut to a random
// length of at least `keep` bytes; else up to 8 random bytes appended.
inline void cut_or_extend(std::vector<uint8_t>& file, std::mt19937& random, bool cut,
                          size_t keep = 0) {
  if (cut) {
    file.resize(keep + random() % (file.size() - keep + 1));
    return;
  }
  for (unsigned n = random() % 9; n > 0; --n) file.push_back(uint8_t(random()));
}

// Mutates the seeds in turn `mutations` times with `mutate(seed, random)`,
// compresses each mutation with `compress(input)` and restores what
// compressed with `restore(bytes)` (both give .code and .bytes);
// `comes_back_different(input)` names the inputs exempt from the byte
// comparison. Enough mutations must compress, and most restore exactly.
template <class Mutate, class Compress, class Restore, class ComesBackDifferent>
void check_mutations_restore(const std::vector<std::vector<uint8_t>>& seeds, uint32_t seed,
                             int mutations, Mutate mutate, Compress compress, Restore restore,
                             ComesBackDifferent comes_back_different) {
  std::mt19937 random(seed);
  int compressed_count = 0;
  int identical_count = 0;
  for (int i = 0; i < mutations; ++i) {
    const std::vector<uint8_t> input = mutate(seeds[size_t(i) % seeds.size()], random);
    const auto compressed = compress(input);
    if (compressed.code != 0) continue;
    ++compressed_count;
    const auto restored = restore(compressed.bytes);
    ASSERT_EQ(restored.code, 0) << "mutation " << i << ": " << hex(input);
    if (comes_back_different(input)) continue;
    ++identical_count;
    ASSERT_TRUE(restored.bytes == input) << "mutation " << i << ": " << hex(input);
  }
  EXPECT_GT(compressed_count, mutations / 4);
  EXPECT_GT(identical_count, compressed_count / 2);
}

}  // namespace tarnel::test

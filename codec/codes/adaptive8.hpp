#pragma once
// The adaptive Huffman code of older 8-bit files (format versions 2 and 6):
// one model per stretch of sample data, updated after every residual byte.

#include <array>
#include <cstddef>
#include <cstdint>

#include "codec/status.hpp"

namespace tarnel {

inline constexpr unsigned kAdaptiveSymbols = 258;  // bytes 0-255, 256 (never sent), 257 escape
inline constexpr unsigned kAdaptiveMaxNodes = 515;
inline constexpr uint16_t kAdaptiveEscape = 257;
inline constexpr uint16_t kAdaptiveRescaleWeight = 1500;
inline constexpr int16_t kAbsent = -1;

struct AdaptiveNode {
  uint16_t weight;
  int16_t parent;  // kAbsent for the root
  bool leaf;
  uint16_t value;  // leaf: its symbol; internal: the position of its first child
};

struct AdaptiveModel {
  std::array<AdaptiveNode, kAdaptiveMaxNodes> nodes;
  uint16_t size;                                   // nodes in use
  std::array<int16_t, kAdaptiveSymbols> position;  // leaf of each symbol, or kAbsent
};

void reset_model(AdaptiveModel& model);

// Adds a symbol absent from the tree; kCorruptFrame when it is present or
// the node list is full.
ErrorCode add_symbol(AdaptiveModel& model, uint16_t symbol);

// Counts one occurrence of a symbol present in the tree (rescaling first
// when the root weighs 1500).
void update_model(AdaptiveModel& model, uint16_t symbol);

// Decodes `n` residual bytes from a payload of `size` bytes, updating the
// model. kCorruptFrame when an escape names a byte already in the tree, or
// when the codes need bits beyond the payload (read as zeros meanwhile).
ErrorCode decode_adaptive_frame(AdaptiveModel& model, const uint8_t* payload, size_t size, size_t n,
                                uint8_t* out);

}  // namespace tarnel

#pragma once
// A writer of the adaptive Huffman code, for tests: neither program writes
// this code, so decoding is checked against this independent producer. It
// keeps its own plain copy of the model (grown vectors, linear searches, the
// rescaling done step by step as laid down for the format) and codes each
// byte by walking from its leaf up to the root.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarnel::test {

inline constexpr int kPlainAbsent = -1;
inline constexpr int kPlainEscape = 257;

struct PlainNode {
  int weight;
  int parent;  // kPlainAbsent for the root
  bool leaf;
  int value;  // leaf: its symbol; internal: the position of its first child
};

struct AdaptiveEncoder {
  std::vector<PlainNode> nodes;
  std::array<int, 258> position;  // leaf of each symbol, or kPlainAbsent
};

// Bits appended lowest first, as every payload code packs them.
struct BitString {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  void put(bool bit);
  void put_value(uint32_t value, unsigned count);  // lowest bit first
  void put_code(const std::vector<bool>& code);
};

void reset_encoder(AdaptiveEncoder& encoder);

// The code of a symbol in the tree, root level first.
std::vector<bool> code_of(const AdaptiveEncoder& encoder, int symbol);

// Adds an absent symbol as a weight-0 leaf beside the last leaf.
void insert_symbol(AdaptiveEncoder& encoder, int symbol);

// Counts one occurrence of a symbol (rescaling first at root weight 1500).
void count_symbol(AdaptiveEncoder& encoder, int symbol);

// Appends the code of one byte value (escape and the 8 bits for a value not
// yet in the tree) and updates the model.
void encode_symbol(AdaptiveEncoder& encoder, BitString& out, uint8_t value);

// One frame: its payload, bit 0 of the first byte first, the last byte
// filled up with zero bits.
std::vector<uint8_t> encode_adaptive_frame(AdaptiveEncoder& encoder,
                                           const std::vector<uint8_t>& residuals);

}  // namespace tarnel::test

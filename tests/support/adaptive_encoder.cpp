/*
 * Encodes bytes with an adaptive Huffman tree kept as a flat vector of non-increasing weights,
 * with the root at position 0 and siblings in adjacent slots. reset_encoder must run first.
 * encode_symbol then emits each code through code_of, adds unseen bytes with insert_symbol and
 * updates weights with count_symbol, which rescales once the root reaches 1500. relink keeps
 * position and the parent links consistent after nodes move.
 */
#include "support/adaptive_encoder.hpp"

#include <algorithm>

namespace tarnel::test {
namespace {

constexpr int kRescaleAt = 1500;

// Restores the back links to the node now at pos: a leaf's entry in position, or the parent field
// of both children of an internal node.
void relink(AdaptiveEncoder& e, int pos) {
  const PlainNode& node = e.nodes[size_t(pos)];
  if (node.leaf) {
    e.position[size_t(node.value)] = pos;
  } else {
    e.nodes[size_t(node.value)].parent = pos;
    e.nodes[size_t(node.value) + 1].parent = pos;
  }
}

// Step by step: the leaves go to the end with halved weights; then, for
// f = the highest free position down to 0, the two nodes at b and b + 1 get
// a new parent, placed before the first node after f that weighs no more,
// the nodes in between moving one place towards the root.
void rescale(AdaptiveEncoder& e) {
  const int m = int(e.nodes.size());
  std::vector<PlainNode> leaves;
  for (const PlainNode& node : e.nodes)
    if (node.leaf) leaves.push_back({(node.weight + 1) / 2, kPlainAbsent, true, node.value});
  const int k = int(leaves.size());
  for (int i = 0; i < k; ++i) e.nodes[size_t(m - k + i)] = leaves[size_t(i)];
  int f = m - k - 1;
  int b = m - 2;
  while (f >= 0) {
    const int w = e.nodes[size_t(b)].weight + e.nodes[size_t(b) + 1].weight;
    int s = f + 1;
    while (e.nodes[size_t(s)].weight > w) ++s;
    for (int j = f + 1; j < s; ++j) e.nodes[size_t(j) - 1] = e.nodes[size_t(j)];
    e.nodes[size_t(s) - 1] = {w, kPlainAbsent, false, b};
    b -= 2;
    f -= 1;
  }
  e.nodes[0].parent = kPlainAbsent;
  // Parents are rebuilt for every position because the shifts above moved nodes without updating
  // their children.
  for (int pos = 0; pos < m; ++pos) relink(e, pos);
}

}  // namespace

void BitString::put(bool bit) {
  // A fresh zero byte starts every eighth bit, so the unused high bits of the last byte stay zero.
  if (bits % 8 == 0) bytes.push_back(0);
  if (bit) bytes.back() = uint8_t(bytes.back() | (1u << (bits % 8)));
  ++bits;
}

void BitString::put_value(uint32_t value, unsigned count) {
  for (unsigned i = 0; i < count; ++i) put((value >> i) & 1);
}

void BitString::put_code(const std::vector<bool>& code) {
  for (bool bit : code) put(bit);
}

void reset_encoder(AdaptiveEncoder& e) {
  // The root has weight 2, over symbol 256 at position 1 and the escape at position 2, each of
  // weight 1.
  e.nodes = {{2, kPlainAbsent, false, 1}, {1, 0, true, 256}, {1, 0, true, kPlainEscape}};
  e.position.fill(kPlainAbsent);
  e.position[256] = 1;
  e.position[kPlainEscape] = 2;
}

std::vector<bool> code_of(const AdaptiveEncoder& e, int symbol) {
  std::vector<bool> code;
  for (int pos = e.position[size_t(symbol)]; pos != 0; pos = e.nodes[size_t(pos)].parent)
    code.push_back(pos % 2 == 0);  // a second child sits at an even position
  std::reverse(code.begin(), code.end());
  return code;
}

void insert_symbol(AdaptiveEncoder& e, int symbol) {
  const int p = int(e.nodes.size()) - 1;
  const PlainNode last = e.nodes[size_t(p)];
  e.nodes.push_back({last.weight, p, true, last.value});
  e.nodes.push_back({0, p, true, symbol});
  // The old last node becomes internal, with its former content at p + 1 and the new weight-0 leaf
  // at p + 2.
  e.nodes[size_t(p)].leaf = false;
  e.nodes[size_t(p)].value = p + 1;
  e.position[size_t(last.value)] = p + 1;
  e.position[size_t(symbol)] = p + 2;
}

void count_symbol(AdaptiveEncoder& e, int symbol) {
  if (e.nodes[0].weight == kRescaleAt) rescale(e);
  int q = e.position[size_t(symbol)];
  while (q != 0) {
    const int w = ++e.nodes[size_t(q)].weight;
    int t = q;
    while (t > 0 && e.nodes[size_t(t) - 1].weight < w) --t;
    if (t != q) {
      PlainNode& a = e.nodes[size_t(t)];
      PlainNode& c = e.nodes[size_t(q)];
      // Each slot keeps its parent, so the contents trade places under the existing parents.
      std::swap(a.weight, c.weight);
      std::swap(a.leaf, c.leaf);
      std::swap(a.value, c.value);
      relink(e, t);
      relink(e, q);
    }
    q = e.nodes[size_t(t)].parent;
  }
  // The loop stops before the root, which never moves.
  ++e.nodes[0].weight;
}

void encode_symbol(AdaptiveEncoder& e, BitString& out, uint8_t value) {
  if (e.position[value] == kPlainAbsent) {
    // The escape code is taken before insert_symbol, which splits the last node and can change
    // that code.
    out.put_code(code_of(e, kPlainEscape));
    out.put_value(value, 8);
    insert_symbol(e, value);
  } else {
    out.put_code(code_of(e, value));
  }
  count_symbol(e, value);
}

std::vector<uint8_t> encode_adaptive_frame(AdaptiveEncoder& e,
                                           const std::vector<uint8_t>& residuals) {
  BitString out;
  for (uint8_t value : residuals) encode_symbol(e, out, value);
  return out.bytes;
}

}  // namespace tarnel::test

// The adaptive Huffman code of older 8-bit files. The model is a node list
// kept in sibling order: weights never increase from one position to the
// next, and the two children of a node sit side by side at an odd position
// and the one after it. A code is the path from the root to a leaf, 0 for a
// first (odd) child and 1 for a second (even) one.
//
// Every operation keeps a child at a higher position than its parent, so
// walks down the tree and up to the root always end.

#include "codec/codes/adaptive8.hpp"

#include "codec/bit_io.hpp"

namespace tarnel {
namespace {

inline constexpr uint16_t kRoot = 0;
inline constexpr uint16_t kUnusedSymbol = 256;  // in the tree from the start, never sent
inline constexpr unsigned kEscapeValueBits = 8;

// Points the children of an internal node, or the symbol table entry of a
// leaf, at the node's position.
void link_node(AdaptiveModel& model, uint16_t pos) {
  const AdaptiveNode& node = model.nodes[pos];
  if (node.leaf) {
    model.position[node.value] = int16_t(pos);
  } else {
    model.nodes[node.value].parent = int16_t(pos);
    model.nodes[node.value + 1].parent = int16_t(pos);
  }
}

// Exchanges the contents of two positions; each keeps its parent.
void exchange_nodes(AdaptiveModel& model, uint16_t a, uint16_t b) {
  AdaptiveNode& x = model.nodes[a];
  AdaptiveNode& y = model.nodes[b];
  const AdaptiveNode saved = x;
  x.weight = y.weight, x.leaf = y.leaf, x.value = y.value;
  y.weight = saved.weight, y.leaf = saved.leaf, y.value = saved.value;
  link_node(model, a);
  link_node(model, b);
}

// The lowest position t in [low, q) such that every node from t to q - 1
// weighs less than `weight`, or q when the node before q does not. Weights
// do not increase along the list, so the lighter nodes form one run before q.
uint16_t first_lighter(const AdaptiveModel& model, uint16_t low, uint16_t q, uint16_t weight) {
  uint16_t high = q;
  while (low < high) {
    const uint16_t mid = uint16_t((low + high) / 2);
    if (model.nodes[mid].weight < weight) {
      high = mid;
    } else {
      low = uint16_t(mid + 1);
    }
  }
  return low;
}

// Halves every leaf's weight (rounding up, so 1 stays 1) and rebuilds the
// internal nodes bottom up, as if the leaves alone were laid at the end of the
// list in their present order and each new internal node (the sum of the two
// lightest nodes without a parent, lying at positions b and b + 1) were put
// before every node of equal weight. Leaves and new internal nodes are then
// consumed lightest first, a leaf before an internal node of equal weight and
// an older internal node before a newer one, which lays out the list from its
// end in one pass.
void rescale_model(AdaptiveModel& model) {
  const unsigned size = model.size;
  struct Leaf {
    uint16_t weight;
    uint16_t symbol;
  };
  Leaf leaves[kAdaptiveSymbols];
  unsigned leaf_count = 0;
  for (unsigned pos = 0; pos < size && leaf_count < kAdaptiveSymbols; ++pos) {
    const AdaptiveNode& node = model.nodes[pos];
    if (node.leaf) leaves[leaf_count++] = {uint16_t((node.weight + 1) / 2), node.value};
  }
  struct Pending {
    uint16_t weight;
    uint16_t first_child;
  };
  Pending pending[kAdaptiveSymbols];
  unsigned head = 0, tail = 0;
  unsigned next_leaf = leaf_count;  // leaves are taken from the light end
  for (unsigned pos = size; pos-- > 0;) {
    AdaptiveNode& node = model.nodes[pos];
    if (next_leaf > 0 && (head == tail || leaves[next_leaf - 1].weight <= pending[head].weight)) {
      const Leaf leaf = leaves[--next_leaf];
      node = {leaf.weight, kAbsent, true, leaf.symbol};
    } else if (head < tail) {
      node = {pending[head].weight, kAbsent, false, pending[head].first_child};
      ++head;
    } else {
      break;  // cannot happen in a list of 2k - 1 nodes over k leaves
    }
    // A first child completes a pair: their parent joins the queue.
    if (pos % 2 == 1 && pos + 1 < size && tail < kAdaptiveSymbols) {
      pending[tail++] = {uint16_t(node.weight + model.nodes[pos + 1].weight), uint16_t(pos)};
    }
  }
  model.nodes[kRoot].parent = kAbsent;
  for (unsigned pos = 0; pos < size; ++pos) link_node(model, uint16_t(pos));
}

}  // namespace

void reset_model(AdaptiveModel& model) {
  model.nodes.fill(AdaptiveNode{0, kAbsent, true, 0});
  model.position.fill(kAbsent);
  model.nodes[0] = {2, kAbsent, false, 1};
  model.nodes[1] = {1, 0, true, kUnusedSymbol};
  model.nodes[2] = {1, 0, true, kAdaptiveEscape};
  model.size = 3;
  model.position[kUnusedSymbol] = 1;
  model.position[kAdaptiveEscape] = 2;
}

ErrorCode add_symbol(AdaptiveModel& model, uint16_t symbol) {
  if (symbol >= kAdaptiveSymbols || model.position[symbol] != kAbsent) return kCorruptFrame;
  if (model.size < 1 || model.size + 2u > kAdaptiveMaxNodes) return kCorruptFrame;
  // The last position holds a leaf of the smallest weight; it becomes the
  // parent of a copy of itself and of the new leaf, weight 0 until updated.
  const uint16_t p = uint16_t(model.size - 1);
  const uint16_t m = model.size;
  const AdaptiveNode last = model.nodes[p];
  if (!last.leaf) return kCorruptFrame;
  model.nodes[m] = {last.weight, int16_t(p), true, last.value};
  model.nodes[m + 1] = {0, int16_t(p), true, symbol};
  model.nodes[p].leaf = false;
  model.nodes[p].value = m;
  model.position[last.value] = int16_t(m);
  model.position[symbol] = int16_t(m + 1);
  model.size = uint16_t(m + 2);
  return kOk;
}

void update_model(AdaptiveModel& model, uint16_t symbol) {
  if (model.nodes[kRoot].weight == kAdaptiveRescaleWeight) rescale_model(model);
  if (symbol >= kAdaptiveSymbols || model.position[symbol] == kAbsent) return;
  uint16_t q = uint16_t(model.position[symbol]);
  while (q != kRoot) {
    const uint16_t weight = ++model.nodes[q].weight;
    // Never past the parent: exchanging a node with its own parent would
    // break the tree (it cannot happen in a well-formed list, where a parent
    // weighs at least its child's new weight).
    const uint16_t parent = uint16_t(model.nodes[q].parent);
    const uint16_t t = first_lighter(model, uint16_t(parent + 1), q, weight);
    if (t != q) exchange_nodes(model, t, q);
    q = uint16_t(model.nodes[t].parent);
  }
  ++model.nodes[kRoot].weight;
}

ErrorCode decode_adaptive_frame(AdaptiveModel& model, const uint8_t* payload, size_t size, size_t n,
                                uint8_t* out) {
  BitReader reader(payload, size);  // each frame starts at bit 0 of its payload
  for (size_t i = 0; i < n; ++i) {
    reader.refill();
    uint16_t pos = kRoot;
    while (!model.nodes[pos].leaf) {
      if (reader.available() == 0) reader.refill();
      const uint16_t child = uint16_t(model.nodes[pos].value + (reader.window() & 1));
      reader.skip(1);
      if (child <= pos || child >= model.size) return kCorruptFrame;  // a damaged model
      pos = child;
    }
    uint16_t symbol = model.nodes[pos].value;
    if (symbol == kAdaptiveEscape) {
      symbol = uint16_t(reader.read(kEscapeValueBits));
      if (const ErrorCode status = add_symbol(model, symbol); status != kOk) return status;
    }
    out[i] = uint8_t(symbol);  // the unused symbol 256 gives the byte 0
    update_model(model, symbol);
  }
  // A writer sends every code of the frame: one that needed bits beyond the
  // payload is damaged (the model has taken it in, but the stream stops).
  return reader.overrun() ? kCorruptFrame : kOk;
}

}  // namespace tarnel

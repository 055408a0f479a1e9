#include "codec/codes/adaptive8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/adaptive_encoder.hpp"

namespace tarnel {
namespace {

using test::AdaptiveEncoder;
using test::BitString;

struct NodeView {
  int weight;
  bool leaf;
  int value;  // symbol or first child
  bool operator==(const NodeView&) const = default;
};

std::vector<NodeView> view(const AdaptiveModel& model) {
  std::vector<NodeView> nodes;
  for (unsigned i = 0; i < model.size; ++i)
    nodes.push_back({model.nodes[i].weight, model.nodes[i].leaf, model.nodes[i].value});
  return nodes;
}

std::vector<NodeView> view(const AdaptiveEncoder& encoder) {
  std::vector<NodeView> nodes;
  for (const test::PlainNode& node : encoder.nodes)
    nodes.push_back({node.weight, node.leaf, node.value});
  return nodes;
}

// Checks every invariant of the node list; returns the first one broken.
std::string broken_invariant(const AdaptiveModel& model) {
  const unsigned size = model.size;
  if (size < 3 || size > kAdaptiveMaxNodes || size % 2 == 0) return "node count";
  if (model.nodes[0].parent != kAbsent || model.nodes[0].leaf) return "root";
  unsigned leaves = 0;
  for (unsigned i = 0; i < size; ++i) {
    const AdaptiveNode& node = model.nodes[i];
    if (i > 0 && node.weight > model.nodes[i - 1].weight)
      return "weight rises at " + std::to_string(i);
    if (node.leaf) {
      ++leaves;
      if (node.value >= kAdaptiveSymbols || model.position[node.value] != int(i))
        return "symbol table at " + std::to_string(i);
      continue;
    }
    const unsigned child = node.value;
    if (child % 2 != 1 || child + 1 >= size || child <= i)
      return "children of " + std::to_string(i);
    if (model.nodes[child].parent != int(i) || model.nodes[child + 1].parent != int(i))
      return "parents of children of " + std::to_string(i);
    if (node.weight != model.nodes[child].weight + model.nodes[child + 1].weight)
      return "weight sum at " + std::to_string(i);
  }
  if (leaves * 2 - 1 != size) return "leaf count";
  unsigned present = 0;
  for (unsigned s = 0; s < kAdaptiveSymbols; ++s) {
    const int pos = model.position[s];
    if (pos == kAbsent) continue;
    ++present;
    if (pos < 0 || unsigned(pos) >= size || !model.nodes[pos].leaf || model.nodes[pos].value != s)
      return "symbol table entry " + std::to_string(s);
  }
  if (present != leaves) return "symbol table count";
  return "";
}

std::vector<uint8_t> bytes_of(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(uint8_t(v));
  return bytes;
}

// Decodes from a buffer of exactly the payload's size, so any read outside
// it is caught by the address sanitizer.
ErrorCode decode(AdaptiveModel& model, const std::vector<uint8_t>& payload, size_t n,
                 std::vector<uint8_t>& out) {
  auto exact = std::make_unique<uint8_t[]>(payload.size() + 1);
  std::copy(payload.begin(), payload.end(), exact.get());
  out.assign(n, 0xEE);
  return decode_adaptive_frame(model, exact.get(), payload.size(), n, out.data());
}

class AdaptiveHuffman : public ::testing::Test {
 protected:
  void SetUp() override {
    model_ = std::make_unique<AdaptiveModel>();
    reset_model(*model_);
    test::reset_encoder(encoder_);
  }
  AdaptiveModel& model() { return *model_; }

  std::unique_ptr<AdaptiveModel> model_;
  AdaptiveEncoder encoder_;
};

TEST_F(AdaptiveHuffman, StartsWithTheUnusedSymbolAndTheEscape) {
  const std::vector<NodeView> want = {{2, false, 1}, {1, true, 256}, {1, true, 257}};
  EXPECT_EQ(view(model()), want);
  EXPECT_EQ(model().position[256], 1);
  EXPECT_EQ(model().position[257], 2);
  EXPECT_EQ(model().position[0], kAbsent);
  EXPECT_EQ(broken_invariant(model()), "");
}

TEST_F(AdaptiveHuffman, DecodesTheWorkedFrame) {
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(model(), bytes_of({0x0B, 0xE4, 0x00}), 3, out), kOk);
  EXPECT_EQ(out, bytes_of({5, 5, 7}));
  const std::vector<NodeView> want = {{5, false, 1},  {3, false, 3},  {2, true, 5}, {2, false, 5},
                                      {1, true, 257}, {1, true, 256}, {1, true, 7}};
  EXPECT_EQ(view(model()), want);
  EXPECT_EQ(broken_invariant(model()), "");
}

TEST_F(AdaptiveHuffman, TestEncoderWritesTheWorkedFrame) {
  EXPECT_EQ(test::encode_adaptive_frame(encoder_, bytes_of({5, 5, 7})),
            bytes_of({0x0B, 0xE4, 0x00}));
}

// The unused symbol 256 has a code too (0 at the start); a damaged stream
// may reach it, and it yields the byte 0.
TEST_F(AdaptiveHuffman, TheUnusedSymbolDecodesAsByteZero) {
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(model(), bytes_of({0x00}), 3, out), kOk);
  EXPECT_EQ(out, bytes_of({0, 0, 0}));
  EXPECT_EQ(model().nodes[0].weight, 5);
  EXPECT_EQ(broken_invariant(model()), "");
}

TEST_F(AdaptiveHuffman, AFrameEndingMidByteLeavesItsSpareBitsBehind) {
  // Escape and 5: nine bits; the seven spare bits of the second byte are
  // set and must be ignored. The next frame starts at its own bit 0.
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(model(), bytes_of({0x0B, 0xFE}), 1, out), kOk);
  EXPECT_EQ(out, bytes_of({5}));
  test::encode_adaptive_frame(encoder_, bytes_of({5}));
  const std::vector<uint8_t> next = test::encode_adaptive_frame(encoder_, bytes_of({5, 9, 5}));
  ASSERT_EQ(decode(model(), next, 3, out), kOk);
  EXPECT_EQ(out, bytes_of({5, 9, 5}));
  EXPECT_EQ(view(model()), view(encoder_));
}

TEST_F(AdaptiveHuffman, AllByteValuesFillTheNodeList) {
  std::vector<uint8_t> all(256);
  for (unsigned i = 0; i < 256; ++i) all[i] = uint8_t((i * 167) & 0xFF);
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(model(), test::encode_adaptive_frame(encoder_, all), all.size(), out), kOk);
  EXPECT_EQ(out, all);
  EXPECT_EQ(model().size, 515);
  unsigned leaves = 0;
  for (unsigned i = 0; i < model().size; ++i) leaves += model().nodes[i].leaf;
  EXPECT_EQ(leaves, 258u);
  EXPECT_EQ(broken_invariant(model()), "");
  EXPECT_EQ(add_symbol(model(), 17), kCorruptFrame);  // present already, and no room
}

TEST_F(AdaptiveHuffman, AnEscapeNamingAPresentByteIsACorruptFrame) {
  BitString bits;
  test::encode_symbol(encoder_, bits, 5);
  test::encode_symbol(encoder_, bits, 6);
  bits.put_code(test::code_of(encoder_, test::kPlainEscape));
  bits.put_value(6, 8);
  std::vector<uint8_t> out;
  EXPECT_EQ(decode(model(), bits.bytes, 3, out), kCorruptFrame);
  EXPECT_EQ(model().size, 7);  // nothing added
  EXPECT_EQ(broken_invariant(model()), "");
}

TEST_F(AdaptiveHuffman, EscapesAfterAllBytesArePresentAreCorruptFrames) {
  std::vector<uint8_t> all(256);
  for (unsigned i = 0; i < 256; ++i) all[i] = uint8_t(255 - i);
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(model(), test::encode_adaptive_frame(encoder_, all), all.size(), out), kOk);
  for (unsigned v : {0u, 128u, 255u}) {
    BitString bits;
    bits.put_code(test::code_of(encoder_, test::kPlainEscape));
    bits.put_value(v, 8);
    AdaptiveModel copy = model();
    EXPECT_EQ(decode(copy, bits.bytes, 1, out), kCorruptFrame) << v;
    EXPECT_EQ(copy.size, 515);
  }
}

TEST_F(AdaptiveHuffman, AddSymbolRefusesWhatCannotJoinTheTree) {
  EXPECT_EQ(add_symbol(model(), 256), kCorruptFrame);
  EXPECT_EQ(add_symbol(model(), 257), kCorruptFrame);
  EXPECT_EQ(add_symbol(model(), 258), kCorruptFrame);
  EXPECT_EQ(add_symbol(model(), 0xFFFF), kCorruptFrame);
  EXPECT_EQ(add_symbol(model(), 40), kOk);
  EXPECT_EQ(add_symbol(model(), 40), kCorruptFrame);
  EXPECT_EQ(model().size, 5);
}

// 1498 symbols bring the root from 2 to 1500; the next update rescales
// first, roughly halving the root.
TEST_F(AdaptiveHuffman, RescalesWhenTheRootReaches1500) {
  std::mt19937 rng(3);
  std::vector<uint8_t> frame(1498);
  for (auto& b : frame) b = uint8_t(128 + int(rng() % 9) - 4 + (rng() % 40 == 0 ? 60 : 0));
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(model(), test::encode_adaptive_frame(encoder_, frame), frame.size(), out), kOk);
  ASSERT_EQ(out, frame);
  ASSERT_EQ(model().nodes[0].weight, 1500);
  ASSERT_EQ(broken_invariant(model()), "");
  unsigned halved = 0;
  for (unsigned i = 0; i < model().size; ++i)
    if (model().nodes[i].leaf) halved += (model().nodes[i].weight + 1) / 2;

  const std::vector<uint8_t> one = test::encode_adaptive_frame(encoder_, {frame[0]});
  ASSERT_EQ(decode(model(), one, 1, out), kOk);
  EXPECT_EQ(out[0], frame[0]);
  EXPECT_EQ(model().nodes[0].weight, halved + 1);
  EXPECT_LT(model().nodes[0].weight, 800);
  EXPECT_EQ(broken_invariant(model()), "");
  EXPECT_EQ(view(model()), view(encoder_));
}

// The rescaled list puts a new internal node before the nodes of its weight.
// Leaves of halved weights 8, 4 and 1 make internal nodes of weight 8, 4 and
// 2 tie with leaves: checked against the step-by-step rescaling of the test
// encoder.
TEST_F(AdaptiveHuffman, RescalingBreaksWeightTiesLikeTheStepByStepRule) {
  std::vector<uint8_t> frame;
  for (int v = 0; v < 60; ++v) frame.insert(frame.end(), 16, uint8_t(v));   // halved: 8
  for (int v = 60; v < 127; ++v) frame.insert(frame.end(), 8, uint8_t(v));  // halved: 4
  frame.insert(frame.end(), 2, uint8_t(200));                               // halved: 1
  ASSERT_EQ(frame.size(), 1498u);
  frame.push_back(0);  // rescales first
  std::vector<uint8_t> out;
  ASSERT_EQ(decode(model(), test::encode_adaptive_frame(encoder_, frame), frame.size(), out), kOk);
  EXPECT_EQ(out, frame);
  EXPECT_EQ(view(model()), view(encoder_));
  EXPECT_EQ(broken_invariant(model()), "");
}

// Residual bytes of varied shapes: narrow and wide bells around 128, all
// values, and a few values only.
std::vector<uint8_t> random_frame(std::mt19937& rng, size_t n) {
  std::vector<uint8_t> frame(n);
  const unsigned kind = rng() % 4;
  const int spread = 1 + int(rng() % 40);
  for (auto& b : frame) {
    switch (kind) {
      case 0: {
        const int a = int(rng() % unsigned(spread)) - int(rng() % unsigned(spread));
        b = uint8_t(128 + a);
        break;
      }
      case 1:
        b = uint8_t(rng());
        break;
      case 2:
        b = uint8_t(rng() % 3 * 50);
        break;
      default:
        b = uint8_t(rng() % 16 == 0 ? rng() : 128 + rng() % 3);
        break;
    }
  }
  return frame;
}

TEST_F(AdaptiveHuffman, DecodesWhatTheTestEncoderWritesOverManyStretches) {
  std::mt19937 rng(77);
  for (int stretch = 0; stretch < 12; ++stretch) {
    reset_model(model());
    test::reset_encoder(encoder_);
    const int frames = 1 + int(rng() % 40);
    for (int f = 0; f < frames; ++f) {
      const size_t n = rng() % 5 == 0 ? 1 + rng() % 8 : 1 + rng() % 700;
      const std::vector<uint8_t> frame = random_frame(rng, n);
      const std::vector<uint8_t> payload = test::encode_adaptive_frame(encoder_, frame);
      std::vector<uint8_t> out;
      ASSERT_EQ(decode(model(), payload, n, out), kOk) << "stretch " << stretch << " frame " << f;
      ASSERT_EQ(out, frame) << "stretch " << stretch << " frame " << f;
      ASSERT_EQ(view(model()), view(encoder_)) << "stretch " << stretch << " frame " << f;
      ASSERT_EQ(broken_invariant(model()), "") << "stretch " << stretch << " frame " << f;
    }
  }
}

// The decoder's own updates, symbol by symbol, against the encoder's model,
// across several rescalings.
TEST_F(AdaptiveHuffman, UpdatesMatchThePlainModelSymbolBySymbol) {
  std::mt19937 rng(8);
  for (int i = 0; i < 6000; ++i) {
    const uint16_t symbol = uint16_t(i % 997 == 0 ? 256 : 128 + int(rng() % 21) - 10);
    if (model().position[symbol] == kAbsent) {
      ASSERT_EQ(add_symbol(model(), symbol), kOk);
      test::insert_symbol(encoder_, symbol);
    }
    update_model(model(), symbol);
    test::count_symbol(encoder_, symbol);
    ASSERT_EQ(view(model()), view(encoder_)) << "symbol " << i;
    ASSERT_EQ(broken_invariant(model()), "") << "symbol " << i;
  }
}

// A writer sends every code of a frame, so a payload cut short of its codes
// is damaged: it is refused, even where the zero bits that stand in for the
// missing ones would decode to something, and the model stays sound. Spare
// bytes after the codes are not looked at.
TEST_F(AdaptiveHuffman, RefusesAPayloadShorterThanItsCodes) {
  std::mt19937 rng(21);
  const std::vector<uint8_t> frame = random_frame(rng, 400);
  const std::vector<uint8_t> payload = test::encode_adaptive_frame(encoder_, frame);
  // The last byte holds at least one bit of the last code.
  for (size_t keep : {size_t(0), size_t(1), payload.size() / 3, payload.size() - 1}) {
    const std::vector<uint8_t> cut(payload.begin(), payload.begin() + std::ptrdiff_t(keep));
    AdaptiveModel a;
    reset_model(a);
    std::vector<uint8_t> out;
    EXPECT_EQ(decode(a, cut, frame.size(), out), kCorruptFrame) << keep;
    EXPECT_EQ(broken_invariant(a), "") << keep;
  }
  for (size_t spare : {size_t(0), size_t(8)}) {
    std::vector<uint8_t> padded = payload;
    padded.resize(payload.size() + spare, 0);
    AdaptiveModel a;
    reset_model(a);
    std::vector<uint8_t> out;
    ASSERT_EQ(decode(a, padded, frame.size(), out), kOk) << spare;
    EXPECT_EQ(out, frame) << spare;
  }
}

// The worked frame needs 21 bits: all three bytes of its payload.
TEST_F(AdaptiveHuffman, TheWorkedFrameNeedsItsLastByte) {
  std::vector<uint8_t> out;
  EXPECT_EQ(decode(model(), bytes_of({0x0B, 0xE4}), 3, out), kCorruptFrame);
}

TEST_F(AdaptiveHuffman, ArbitraryBytesDecodeOrFailCleanly) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 300; ++trial) {
    if (trial % 10 == 0) reset_model(model());
    std::vector<uint8_t> junk(rng() % 200);
    for (auto& b : junk) b = uint8_t(rng());
    std::vector<uint8_t> out;
    const ErrorCode status = decode(model(), junk, 1 + rng() % 600, out);
    ASSERT_TRUE(status == kOk || status == kCorruptFrame) << status;
    ASSERT_EQ(broken_invariant(model()), "") << "trial " << trial;
  }
}

}  // namespace
}  // namespace tarnel

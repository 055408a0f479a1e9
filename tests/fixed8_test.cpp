/*
 * Tests the fixed prefix codes for residual bytes: their tables, their encoder, decoder and size
 * measure, the choice between a code and stored bytes, and the builder of prefix decode tables.
 * Table tests check the codes from several sides: a Kraft sum of exactly one, no word being the
 * start of another, the expected length rows, and words that are complemented canonical words. A
 * one-bit-at-a-time encoder and decoder act as the reference that encode_code and decode_code must
 * match on the frames from sample_frames, and on random damaged payloads. Words are stored with
 * their first sent bit in bit 0, and bytes fill from their lowest bit.
 */
#include "codec/codes/fixed8.hpp"

#include "codec/codes/prefix_coder.hpp"
#include "codec/frame_record.hpp"
#include "codec/run_length.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/residuals.hpp"

namespace tarnel {
namespace {

using test::byte_of;

// Builds a frame from signed residuals, each turned into its byte by byte_of, so that cases can be
// written as small signed numbers.
std::vector<uint8_t> residual_frame(std::initializer_list<int> residuals) {
  std::vector<uint8_t> frame;
  for (int r : residuals) frame.push_back(byte_of(r));
  return frame;
}

TEST(ByteCodeTables, EveryCodeIsACompletePrefixCode) {
  for (unsigned code = 0; code < kFixedCodeCount; ++code) {
    const ByteCodeTable& table = fixed_code_tables()[code];
    // Each word of length L adds 2^(16 - L), so a length-1 word adds 32768; a total of exactly
    // 2^16 means the lengths fill the code space with no gap or overlap.
    uint64_t kraft = 0;  // in units of 2^-16
    for (unsigned b = 0; b < 256; ++b) {
      const CodeWord w = table[b];
      ASSERT_GE(w.length, 1) << code;
      // Code 0 has no 16-bit word; its longest words are 15 bits, as the length rows below also
      // state.
      ASSERT_LE(w.length, code == 0 ? 15 : 16) << code;
      // A stored word must have no bits set above its length, or the encoder would emit stray bits
      // into the following word.
      EXPECT_EQ(w.bits >> w.length, 0) << "code " << code << " byte " << b;
      EXPECT_EQ(w.length, fixed_code_lengths()[code][b]);
      kraft += uint64_t(1) << (16 - w.length);
    }
    EXPECT_EQ(kraft, uint64_t(1) << 16) << code;
    // Prefix-free in stream order (lowest bit first): no word is the low
    // bits of a longer one.
    for (unsigned a = 0; a < 256; ++a) {
      for (unsigned b = 0; b < 256; ++b) {
        // Equal lengths are compared too, so two words of the same length with the same bits also
        // fail the check.
        if (a == b || table[a].length > table[b].length) continue;
        // Masking b to a's length keeps the bits b sends first; if they equal a's word, a decoder
        // would stop at a and misread b.
        const uint32_t mask = (1u << table[a].length) - 1;
        EXPECT_NE(table[b].bits & mask, table[a].bits) << code << ": " << a << " " << b;
      }
    }
  }
}

TEST(ByteCodeTables, MatchTheLengthRowsOfTheCodes) {
  struct Row {
    // Lengths for residuals -8 to +8 in order, so index r + 8 holds residual r.
    int lengths[17];  // residuals -8 to +8
    int shortest;
    // The largest length over all 256 bytes.
    int longest;
    // How many bytes have the largest length.
    int longest_words;
  };
  const Row rows[kFixedCodeCount] = {
      {{13, 13, 12, 11, 9, 7, 4, 2, 1, 3, 5, 7, 9, 11, 12, 13, 13}, 1, 15, 158},
      {{13, 12, 11, 10, 8, 5, 3, 2, 2, 2, 4, 6, 8, 10, 11, 12, 13}, 2, 16, 226},
      {{11, 10, 9, 7, 6, 5, 3, 2, 2, 3, 3, 5, 6, 7, 9, 10, 11}, 2, 16, 6},
      {{9, 8, 7, 6, 5, 4, 3, 3, 2, 3, 3, 4, 5, 6, 8, 9, 9}, 2, 16, 208},
      {{8, 7, 6, 5, 4, 4, 3, 3, 3, 3, 3, 4, 4, 6, 6, 7, 8}, 3, 16, 194},
      {{7, 6, 5, 5, 4, 4, 3, 3, 3, 3, 4, 4, 4, 5, 6, 6, 7}, 3, 16, 196},
      {{6, 5, 5, 4, 4, 4, 4, 4, 3, 4, 4, 4, 4, 5, 5, 5, 6}, 3, 16, 174},
      {{5, 5, 5, 5, 5, 5, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 6}, 4, 16, 60},
  };
  for (unsigned code = 0; code < kFixedCodeCount; ++code) {
    const auto& lengths = fixed_code_lengths()[code];
    for (int r = -8; r <= 8; ++r) {
      EXPECT_EQ(lengths[byte_of(r)], rows[code].lengths[r + 8]) << code << " residual " << r;
    }
    // Shortest, longest and the count of longest words are checked over all 256 bytes, not only
    // the 17 listed residuals.
    const auto [shortest, longest] = std::minmax_element(lengths.begin(), lengths.end());
    EXPECT_EQ(*shortest, rows[code].shortest) << code;
    EXPECT_EQ(*longest, rows[code].longest) << code;
    EXPECT_EQ(std::count(lengths.begin(), lengths.end(), *longest), rows[code].longest_words)
        << code;
  }
  // Spot checks far from zero, where the range lists are irregular.
  const auto& l = fixed_code_lengths();
  // These bytes lie outside the -8..+8 rows, where lengths do not fall steadily with distance from
  // zero.
  EXPECT_EQ(l[0][byte_of(-128)], 15);
  EXPECT_EQ(l[0][byte_of(38)], 14);
  EXPECT_EQ(l[0][byte_of(118)], 15);
  EXPECT_EQ(l[1][byte_of(15)], 16);
  EXPECT_EQ(l[1][byte_of(16)], 15);
  EXPECT_EQ(l[2][byte_of(-127)], 15);
  EXPECT_EQ(l[2][byte_of(-126)], 16);
  EXPECT_EQ(l[3][byte_of(21)], 14);
  EXPECT_EQ(l[4][byte_of(-32)], 15);
  EXPECT_EQ(l[5][byte_of(-29)], 16);
  EXPECT_EQ(l[6][byte_of(36)], 15);
  EXPECT_EQ(l[7][byte_of(-128)], 14);
  EXPECT_EQ(l[7][byte_of(127)], 13);
  EXPECT_EQ(l[7][byte_of(89)], 16);
}

// The canonical words: in order of (length, residual byte) the first word is
// 0 and each next is (previous + 1) << (length - previous length), sent most
// significant bit first. Indexed by residual byte, with the lengths of `table`.
std::vector<uint32_t> canonical_words(const ByteCodeTable& table) {
  std::vector<unsigned> order(256);
  for (unsigned b = 0; b < 256; ++b) order[b] = b;
  // Ties of length are broken by byte value, which fixes the canonical order completely.
  std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
    return std::pair(table[a].length, a) < std::pair(table[b].length, b);
  });
  std::vector<uint32_t> words(256);
  uint32_t word = 0;
  for (size_t i = 0; i < order.size(); ++i) {
    // Equal lengths shift by zero, so the word only grows by one; for lengths 1, 2, 3 the words
    // are 0, (0+1)<<1 = 2 (10) and (2+1)<<1 = 6 (110).
    if (i > 0) word = (word + 1) << (table[order[i]].length - table[order[i - 1]].length);
    words[order[i]] = word;
  }
  return words;
}

// A stored word as the bits it sends, first bit first ("01": a 0, then a 1).
std::string sent_bits(CodeWord w) {
  std::string bits;
  // Reads the stored bits from bit 0 upward, which is the order they go into the stream.
  for (unsigned k = 0; k < w.length; ++k) bits += ((w.bits >> k) & 1u) ? '1' : '0';
  return bits;
}

// Every word is its canonical word with each bit complemented within its
// length, sent most significant bit first.
TEST(ByteCodeTables, WordsAreTheComplementedCanonicalWords) {
  for (unsigned code = 0; code < kFixedCodeCount; ++code) {
    const ByteCodeTable& table = fixed_code_tables()[code];
    const std::vector<uint32_t> canonical = canonical_words(table);
    for (unsigned b = 0; b < 256; ++b) {
      const CodeWord w = table[b];
      std::string expected;
      // Counts k down from length - 1 so the canonical word comes out most significant bit first,
      // each bit flipped; for code 0 residual 0 the canonical word is the single bit 0, sent as
      // "1".
      for (unsigned k = w.length; k-- > 0;) expected += ((canonical[b] >> k) & 1u) ? '0' : '1';
      ASSERT_EQ(sent_bits(w), expected) << "code " << code << " byte " << b;
    }
  }
}

TEST(ByteCodeTables, KnownWords) {
  struct Case {
    unsigned code;
    int residual;
    const char* sent;  // first bit first
  };
  // Each string lists sent bits first bit first, so it can be compared directly with sent_bits.
  const Case cases[] = {
      {0, 0, "1"},
      {0, -1, "01"},
      {0, 1, "001"},
      {0, -2, "0001"},
      {0, 2, "00001"},
      {1, -1, "11"},
      {1, 0, "10"},
      {1, 1, "01"},
      {1, -2, "001"},
      {1, 2, "0001"},
      {2, -1, "11"},
      {2, 0, "10"},
      {2, -2, "011"},
      {3, 0, "11"},
      {4, -2, "111"},
      {0, 127, "000000000000000"},
      {1, 127, "0000000000000000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sent_bits(fixed_code_tables()[c.code][byte_of(c.residual)]), c.sent)
        << "code " << c.code << " residual " << c.residual;
  }
}

// Reference encoder: one bit at a time.
std::vector<uint8_t> encode_bitwise(unsigned code, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out;
  unsigned bit = 0;
  for (uint8_t b : frame) {
    const CodeWord w = fixed_code_tables()[code][b];
    for (unsigned k = 0; k < w.length; ++k, ++bit) {
      // A fresh zero byte starts at every multiple of 8 bits, so the last byte is padded with zero
      // bits above the final word.
      if (bit % 8 == 0) out.push_back(0);
      // Bit n of the stream goes to bit n % 8 of byte n / 8, lowest bit first.
      out.back() |= uint8_t(((w.bits >> k) & 1u) << (bit % 8));
    }
  }
  return out;
}

// Reference decoder: grows a word bit by bit until it matches one; `used`
// receives the bits taken, zero bits past the payload included.
std::vector<uint8_t> decode_bitwise(unsigned code, const std::vector<uint8_t>& payload, size_t n,
                                    size_t* used = nullptr) {
  const ByteCodeTable& table = fixed_code_tables()[code];
  std::vector<uint8_t> out;
  size_t bit = 0;
  while (out.size() < n) {
    uint32_t word = 0;
    for (unsigned length = 1; length <= 16; ++length, ++bit) {
      // Bits past the payload read as zero, so the reference still yields n words from a short
      // payload and reports in `used` how far it had to read.
      const uint32_t next = bit / 8 < payload.size() ? (payload[bit / 8] >> (bit % 8)) & 1u : 0;
      word |= next << (length - 1);
      // A linear search for a word of exactly this length and these bits; in a prefix-free code at
      // most one word can match.
      const auto it = std::find_if(table.begin(), table.end(), [&](CodeWord w) {
        return w.length == length && w.bits == word;
      });
      if (it != table.end()) {
        out.push_back(uint8_t(it - table.begin()));
        // The break skips the loop's own increment, so the bit just matched is counted here.
        ++bit;
        break;
      }
    }
  }
  // A `used` larger than eight times the payload size means some word needed bits the payload does
  // not have.
  if (used) *used = bit;
  return out;
}

// Residual frames of several shapes: narrow and wide two-sided spreads, every
// byte value, the extremes, and long runs.
std::vector<std::vector<uint8_t>> sample_frames() {
  // A fixed seed keeps the frames the same on every run.
  std::mt19937 rng(2024);
  std::vector<std::vector<uint8_t>> frames;
  for (double spread : {0.3, 1.0, 3.0, 10.0, 40.0, 200.0}) {
    // Six spreads times seven lengths give 42 frames, stored spread by spread, so entry 7 * s + 4
    // is the 256-residual frame of spread s.
    for (size_t n : {1, 2, 3, 7, 256, 2048, 4096}) {
      frames.push_back(test::two_sided_residuals(rng, n, spread));
    }
  }
  std::vector<uint8_t> all(4096);
  // Stepping by 7, which is odd, visits every byte value once in each 256 entries.
  for (size_t i = 0; i < all.size(); ++i) all[i] = uint8_t(i * 7);
  frames.push_back(all);
  std::vector<uint8_t> extremes(4096);
  for (uint8_t& b : extremes) b = rng() % 2 ? 0x00 : 0xFF;
  frames.push_back(extremes);
  frames.push_back(std::vector<uint8_t>(4096, 0x00));
  frames.push_back(std::vector<uint8_t>(4096, 0xFF));
  frames.push_back(std::vector<uint8_t>(2048, 0x80));
  return frames;
}

TEST(FixedCodes, EncodeMatchesTheBitwiseReferenceAndDecodeInvertsIt) {
  const auto frames = sample_frames();
  for (unsigned code = 0; code < kFixedCodeCount; ++code) {
    for (const auto& frame : frames) {
      // measure_code gives a size in bits; encode_code must write exactly that many bits rounded
      // up to whole bytes.
      const uint32_t bits = measure_code(code, frame.data(), frame.size());
      // Two bytes per residual covers the longest 16-bit words; the 0xAB fill shows any write past
      // the returned length.
      std::vector<uint8_t> payload(2 * frame.size() + 8, 0xAB);
      const size_t bytes = encode_code(code, frame.data(), frame.size(), payload.data());
      ASSERT_EQ(bytes, (bits + 7) / 8);
      EXPECT_EQ(payload[bytes], 0xAB) << "wrote past its length";
      payload.resize(bytes);
      ASSERT_EQ(payload, encode_bitwise(code, frame)) << code;

      // One sentinel byte beyond n shows a decoder that writes more than n residuals.
      std::vector<uint8_t> decoded(frame.size() + 1, 0xCD);
      ASSERT_EQ(decode_code(code, payload.data(), payload.size(), frame.size(), decoded.data()),
                kOk);
      EXPECT_EQ(decoded.back(), 0xCD) << "decoded more than n";
      decoded.pop_back();
      ASSERT_EQ(decoded, frame) << "code " << code << " n " << frame.size();
    }
  }
}

TEST(FixedCodes, DecodesEveryWordOfEveryCode) {
  std::vector<uint8_t> all(256);
  for (unsigned b = 0; b < 256; ++b) all[b] = uint8_t(b);
  std::vector<uint8_t> reversed(all.rbegin(), all.rend());
  for (unsigned code = 0; code < kFixedCodeCount; ++code) {
    for (const auto& frame : {all, reversed}) {
      // 256 words of at most 16 bits need at most 512 bytes.
      std::vector<uint8_t> payload(600);
      payload.resize(encode_code(code, frame.data(), frame.size(), payload.data()));
      std::vector<uint8_t> decoded(256);
      EXPECT_EQ(decode_code(code, payload.data(), payload.size(), 256, decoded.data()), kOk);
      EXPECT_EQ(decoded, frame) << code;
    }
  }
}

// Arbitrary bytes decode like the reference; a payload too short for its
// words is refused (the words are still decoded, from zero bits), exactly
// when the reference needs a bit beyond it.
TEST(FixedCodes, DamagedPayloadsDecodeLikeTheReference) {
  std::mt19937 rng(5);
  unsigned refused = 0;
  for (int round = 0; round < 400; ++round) {
    const unsigned code = rng() % kFixedCodeCount;
    // Payloads of 0 to 39 bytes against up to 60 words are often too short, so both outcomes
    // occur.
    std::vector<uint8_t> payload(rng() % 40);
    for (uint8_t& b : payload) b = uint8_t(rng());
    const size_t n = 1 + rng() % 60;  // often more words than the payload holds
    std::vector<uint8_t> decoded(n);
    const ErrorCode status = decode_code(code, payload.data(), payload.size(), n, decoded.data());
    size_t used = 0;
    // The output is compared even when the decoder refuses, since it still decodes the missing
    // bits as zeros like the reference.
    ASSERT_EQ(decoded, decode_bitwise(code, payload, n, &used)) << round;
    // Refusal must happen exactly when the reference read past the last payload bit.
    ASSERT_EQ(status, used > 8 * payload.size() ? kCorruptFrame : kOk) << round;
    refused += status != kOk;
  }
  // Both bounds make sure the random rounds exercise refusals as well as acceptances.
  EXPECT_GT(refused, 50u);
  EXPECT_LT(refused, 350u);
}

// The words of a frame, cut at every byte: any cut that takes away a bit of
// a word is refused; spare bytes after the words are not.
TEST(FixedCodes, RefusesAPayloadShorterThanItsWords) {
  const auto frames = sample_frames();
  for (unsigned code = 0; code < kFixedCodeCount; ++code) {
    // Picks the 256-residual frame of spread code % 6, so codes 6 and 7 reuse the first two
    // spreads.
    const std::vector<uint8_t>& frame = frames[7 * (code % 6) + 4];  // 256 residuals
    ASSERT_EQ(frame.size(), 256u);
    std::vector<uint8_t> payload(2 * frame.size() + 8);
    payload.resize(encode_code(code, frame.data(), frame.size(), payload.data()));
    std::vector<uint8_t> decoded(frame.size());
    // The encoded size is the bit count rounded up, so dropping even the last byte removes at
    // least one bit of a word.
    for (size_t keep = 0; keep < payload.size(); ++keep) {
      // An exact-size heap copy, so a read past `keep` bytes lands outside the allocation.
      auto exact = std::make_unique<uint8_t[]>(keep);
      std::copy_n(payload.begin(), keep, exact.get());
      ASSERT_EQ(decode_code(code, exact.get(), keep, frame.size(), decoded.data()), kCorruptFrame)
          << "code " << code << " keep " << keep;
    }
    // Spare bytes after the last word must not make a payload invalid.
    payload.resize(payload.size() + 3, 0x5A);
    EXPECT_EQ(decode_code(code, payload.data(), payload.size(), frame.size(), decoded.data()), kOk);
    EXPECT_EQ(decoded, frame);
  }
}

TEST(FixedCodes, MeasureAndChooseMatchAReferenceChoice) {
  for (const auto& frame : sample_frames()) {
    uint32_t sizes[kFixedCodeCount];
    unsigned best = 0;
    for (unsigned code = 0; code < kFixedCodeCount; ++code) {
      sizes[code] = 0;
      for (uint8_t b : frame) sizes[code] += fixed_code_lengths()[code][b];
      EXPECT_EQ(measure_code(code, frame.data(), frame.size()), sizes[code]);
      // Strict less-than keeps the lowest code number when sizes tie.
      if (sizes[code] < sizes[best]) best = code;
    }
    const uint32_t bytes = (sizes[best] + 7) / 8;
    // Stored bytes win only when they are strictly shorter than the coded payload; a tie keeps the
    // code.
    const CodeChoice expected = frame.size() < bytes ? CodeChoice{8, uint16_t(frame.size())}
                                                     : CodeChoice{uint8_t(best), uint16_t(bytes)};
    const CodeChoice measured = measure_and_choose(frame.data(), frame.size());
    EXPECT_EQ(measured.method, expected.method);
    EXPECT_EQ(measured.payload_bytes, expected.payload_bytes);

    std::vector<uint8_t> payload(frame.size() + 8, 0xAB);
    const CodeChoice chosen = choose_and_encode(frame.data(), frame.size(), payload.data());
    EXPECT_EQ(chosen.method, expected.method);
    EXPECT_EQ(chosen.payload_bytes, expected.payload_bytes);
    payload.resize(chosen.payload_bytes);
    // A stored choice copies the residual bytes unchanged into the payload.
    if (chosen.method == kStoredMethod) {
      EXPECT_EQ(payload, frame);
    } else {
      EXPECT_EQ(payload, encode_bitwise(chosen.method, frame));
    }
  }
}

TEST(FixedCodes, ChoiceWorkedExamples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
    uint8_t method;
    uint16_t bytes;
  };
  std::vector<uint8_t> every_value(256);
  for (unsigned b = 0; b < 256; ++b) every_value[b] = uint8_t(b);
  // Each single-residual case ties several codes and expects the lowest-numbered one.
  const std::vector<Case> cases = {
      {"2048 zero residuals", std::vector<uint8_t>(2048, byte_of(0)), 0, 256},
      {"single +1", residual_frame({1}), 1, 1},
      {"single -1: codes 0, 1, 2 tie at 2 bits", residual_frame({-1}), 0, 1},
      {"single -3: codes 3 to 6 tie at 4 bits", residual_frame({-3}), 3, 1},
      {"single -10: codes 6 and 7 tie at 6 bits", residual_frame({-10}), 6, 1},
      {"single -128 needs 14 bits: stored", residual_frame({-128}), kStoredMethod, 1},
      {"every byte value: stored", every_value, kStoredMethod, 256},
      {"exactly one byte per sample is coded", residual_frame({-128, 0}), 0, 2},
      {"32 bits for 4 samples is coded", residual_frame({-128, -128, 0, 0}), 0, 4},
  };
  for (const Case& c : cases) {
    const CodeChoice choice = measure_and_choose(c.frame.data(), c.frame.size());
    EXPECT_EQ(choice.method, c.method) << c.name;
    EXPECT_EQ(choice.payload_bytes, c.bytes) << c.name;
  }
  const std::vector<uint8_t> one = residual_frame({1});
  // Residual +1 takes 3 bits in code 0 but 2 in code 1, which is why the single +1 case chooses
  // code 1.
  EXPECT_EQ(measure_code(0, one.data(), 1), 3u);
  EXPECT_EQ(measure_code(1, one.data(), 1), 2u);

  const std::vector<uint8_t> zeros(2048, byte_of(0));
  // One bit per zero residual: 2048 bits, which is 256 bytes.
  EXPECT_EQ(measure_code(0, zeros.data(), zeros.size()), 2048u);
  std::vector<uint8_t> payload(4096 + 8, 0xAB);
  const CodeChoice zero_choice = choose_and_encode(zeros.data(), zeros.size(), payload.data());
  EXPECT_EQ(zero_choice.method, 0);
  EXPECT_EQ(zero_choice.payload_bytes, 256);
  // The zero residual of code 0 is the single bit 1.
  EXPECT_TRUE(
      std::all_of(payload.begin(), payload.begin() + 256, [](uint8_t b) { return b == 0xFF; }));
}

// 2048 zero residuals under code 0 are 256 bytes of 0xFF, which the packed
// record holds as a run of 255 and a single 0xFF; unpacking and decoding give
// the residuals back.
TEST(FixedCodes, ZeroResidualsPackToRunsOfFF) {
  const std::vector<uint8_t> zeros(2048, byte_of(0));
  // The 0xAB fill makes any byte the encoder leaves unwritten visible in the comparisons.
  std::vector<uint8_t> record(encoder_record_capacity(1, 2048), 0xAB);
  // The payload is encoded in place right after the long header, where finish_record and
  // pack_record expect it.
  uint8_t* const payload = record.data() + kLongHeaderSize;
  const CodeChoice choice = choose_and_encode(zeros.data(), zeros.size(), payload);
  ASSERT_EQ(choice.method, 0);
  ASSERT_EQ(choice.payload_bytes, 256);
  EXPECT_EQ(std::vector<uint8_t>(payload, payload + 256), std::vector<uint8_t>(256, 0xFF));

  const int16_t c[1] = {4096};
  const uint16_t total = finish_record(record.data(), c, 0, 2048, 0, choice.payload_bytes);
  ASSERT_EQ(total, kLongHeaderSize + 256);
  // A copy of the unpacked record, to compare with what unpack_record restores later.
  const std::vector<uint8_t> finished(record.begin(), record.begin() + total);
  std::vector<uint8_t> scratch(256 + 4);
  pack_record(record.data(), scratch.data());
  // Packing marks the method byte with kRunLengthFlag, keeping code 0 in its low bits.
  EXPECT_EQ(record[kMethodAt], kRunLengthFlag | 0);
  ASSERT_EQ(record_length(record.data()), kLongHeaderSize + 3);
  EXPECT_EQ(std::vector<uint8_t>(payload, payload + 3), (std::vector<uint8_t>{0x81, 0xFF, 0xFF}));

  // A buffer of record_capacity(1) gives the packed record room to grow back to its full length.
  std::vector<uint8_t> buffer(record_capacity(1));
  std::copy_n(record.begin(), kLongHeaderSize + 3, buffer.begin());
  std::vector<uint8_t> unpack_scratch(buffer.size());
  // `held` goes in as the packed length and comes out as the unpacked length, which the resize
  // then uses.
  size_t held = kLongHeaderSize + 3;
  ASSERT_EQ(unpack_record(buffer.data(), held, buffer.size(), unpack_scratch.data()), kOk);
  buffer.resize(held);
  EXPECT_EQ(buffer, finished);
  std::vector<uint8_t> decoded(2048);
  // The restored payload must decode to the original zero residuals.
  ASSERT_EQ(decode_code(0, buffer.data() + kLongHeaderSize, 256, 2048, decoded.data()), kOk);
  EXPECT_EQ(decoded, zeros);
}

TEST(FixedCodes, DecodingStopsAfterTheSampleCount) {
  const std::vector<uint8_t> frame = residual_frame({0, 1, -1, 2, 0, 0, 0, 0});
  std::vector<uint8_t> payload(16);
  payload.resize(encode_code(0, frame.data(), frame.size(), payload.data()));
  // A trailing byte beyond the encoded words must not change how the first n words decode.
  payload.push_back(0x5A);  // spare bits and padding behind the words
  for (size_t n = 1; n <= frame.size(); ++n) {
    // Four 0xEE bytes past n show any write beyond the requested count.
    std::vector<uint8_t> decoded(n + 4, 0xEE);
    EXPECT_EQ(decode_code(0, payload.data(), payload.size(), n, decoded.data()), kOk);
    EXPECT_TRUE(std::equal(frame.begin(), frame.begin() + n, decoded.begin()));
    EXPECT_TRUE(
        std::all_of(decoded.begin() + n, decoded.end(), [](uint8_t b) { return b == 0xEE; }));
  }
}

TEST(FixedCodes, MethodsOutsideTheCodesDecodeNothing) {
  const uint8_t payload[4] = {1, 2, 3, 4};
  for (unsigned code : {8u, 9u, 29u, 255u}) {
    uint8_t decoded[4] = {9, 9, 9, 9};
    // Methods outside the fixed codes are refused with kBadChecksum and leave the output
    // untouched.
    EXPECT_EQ(decode_code(code, payload, 4, 4, decoded), kBadChecksum) << code;
    EXPECT_EQ(decoded[0], 9) << code;
  }
}

TEST(PrefixDecodeTable, RefusesCodesThatAreNotCompletePrefixCodes) {
  struct Case {
    const char* name;
    std::vector<CodeWord> words;
    bool accepted;
  };
  // Words in stream order, lowest bit first: 0, 01 and 11 form a complete code.
  const std::vector<Case> cases = {
      {"complete", {{0b0, 1}, {0b01, 2}, {0b11, 2}}, true},
      {"incomplete", {{0b0, 1}, {0b01, 2}}, false},
      {"a word is the start of another", {{0b0, 1}, {0b10, 2}, {0b01, 2}, {0b11, 2}}, false},
      {"long word under a short one", {{0b1, 1}, {0x0001, 16}, {0b0, 1}}, false},
      {"short word over a long one", {{0x0001, 16}, {0b1, 1}, {0b0, 1}}, false},
      {"bits above the length", {{0b10, 1}, {0b1, 1}}, false},
      {"too long", {{0b0, 1}, {0b1, 17}}, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> symbols(c.words.size());
    // Each word gets its index as its symbol, so the symbols never make the difference between a
    // case being accepted or refused.
    for (size_t i = 0; i < symbols.size(); ++i) symbols[i] = uint8_t(i);
    auto table = std::make_unique<PrefixDecodeTable>();
    EXPECT_EQ(build_prefix_decode_table(c.words.data(), symbols.data(), c.words.size(), *table),
              c.accepted)
        << c.name;
  }
}

}  // namespace
}  // namespace tarnel

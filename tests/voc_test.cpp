// VOC files and compressed VOC files, in memory: hand-made files block by
// block, their compressed form, the way back, and every refusal.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/endian.hpp"
#include "codec/memory_io.hpp"
#include "containers/voc.hpp"
#include "support/failing_sink.hpp"
#include "support/hex.hpp"
#include "support/mutation_property.hpp"
#include "support/voc_memory.hpp"

namespace tarnel::test {
namespace {

// Tests the VOC container routines in memory, using helpers that build VOC files block by block.
// Each test runs compress_voc and restore_voc on such files and checks one of four things: the
// compressed layout as read back by walk_compressed_voc, the check word that pairs with each
// version, the sound descriptions reported to the observer, or the error code of a refused input.
// expect_round_trip is the shared path: compress, restore, compare byte for byte, and require
// exactly one finish on each side. A seeded mutation property then checks that every input that
// compresses also restores. Versions keep the major number in the high byte and the minor in the
// low byte, so kV110 is 0x010A, that is 1 and 10.
constexpr uint16_t kV100 = 0x0100;
constexpr uint16_t kV110 = 0x010A;
constexpr uint16_t kV120 = 0x0114;
// Block type 0 ends the block chain. The tests expect it to appear as the last walked block, with
// any bytes after it carried unchanged in both directions.
constexpr uint8_t kTerminator = 0;

Bytes terminator() {
  return {kTerminator};
}

// A type 3 block with a length of 3 and a three-byte body. It holds no samples, so it serves as a
// block that is copied and not compressed.
Bytes silence_block() {
  return voc_block(3, 3, Bytes{0x10, 0x00, 0xA5});
}

// Compresses `file`, checks that it restores byte for byte, and gives the
// compressed form.
Bytes expect_round_trip(const Bytes& file, const EncoderSettings& settings = {}) {
  // EXPECT is used instead of ASSERT, so a failed step is reported and the caller still receives
  // whatever bytes the compressor produced.
  const VocRun compressed = compress_voc(file, settings);
  EXPECT_EQ(compressed.code, kOk);
  const VocRun restored = restore_voc(compressed.bytes);
  EXPECT_EQ(restored.code, kOk);
  EXPECT_TRUE(restored.bytes == file)
      << "restored " << restored.bytes.size() << " bytes of " << file.size();
  // One finish per run is the rule on success; the refusal tests require zero finishes when a run
  // fails.
  EXPECT_EQ(compressed.observer.finishes, 1);
  EXPECT_EQ(restored.observer.finishes, 1);
  return compressed.bytes;
}

// Lists one entry per record, in record order. For example, 3000 mono 8-bit samples at the default
// settings give {2048, 952}.
std::vector<uint16_t> sample_counts(const CompressedBlock& block) {
  std::vector<uint16_t> counts;
  for (const RecordInfo& r : block.records) counts.push_back(r.sample_count);
  return counts;
}

// --- versions and check words -------------------------------------------

TEST(VocVersions, CompressedCheckWordsKeepEveryVersion) {
  // A time constant of 156 reads as 1000000 / (256 - 156) = 10000 Hz, as VocDescription confirms.
  const Bytes type1 = sound_data_block(156, sound8(600));
  const Bytes type9 = new_sound_block({.rate = 8000}, sound16(300));
  struct Case {
    uint16_t version;
    Bytes first_block;
    uint16_t check_word;
  };
  // From the table: with 1.00 and 1.10, a type 9 first block gives a check word two below that of
  // any other first block. With 1.20 it gives one below. A terminator first counts like any
  // non-type-9 block.
  const Case cases[] = {
      {kV100, type1, 0x1031},        {kV100, type9, 0x102F}, {kV100, silence_block(), 0x1031},
      {kV110, type1, 0x1032},        {kV110, type9, 0x1030}, {kV110, terminator(), 0x1032},
      {kV120, type9, 0x1032},        {kV120, type1, 0x1033}, {kV120, silence_block(), 0x1033},
      {kV120, terminator(), 0x1033},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "version " << std::hex << c.version << " first block "
                                    << int(c.first_block[0]));
    // Every file gets a type 1 block after the case's first block, so each file has sound,
    // whatever block opens it.
    const Bytes file = join({voc_header(c.version), c.first_block, type1, terminator()});
    const Bytes compressed = expect_round_trip(file);
    // The compressed header shares the VOC header's 26-byte size. It holds a 20-byte
    // identification, the le16 header size 26 at offset 20, the fixed le16 0x0201 at offset 22,
    // and the check word at offset 24.
    ASSERT_GE(compressed.size(), 26u);
    EXPECT_EQ(std::string(compressed.begin(), compressed.begin() + 20),
              std::string(kCompressedVocId, kVocIdSize));
    EXPECT_EQ(load_le16(&compressed[20]), 26);
    EXPECT_EQ(load_le16(&compressed[22]), 0x0201);
    EXPECT_EQ(load_le16(&compressed[24]), c.check_word);
  }
}

TEST(VocVersions, RestoredVersionFollowsSumAndFirstBlock) {
  // An empty 16-bit 0xFD block, or a silence block, opens the file.
  Bytes compressed_new_sound = {0xFD, 0, 0, 0};
  put32(compressed_new_sound, 8000);
  compressed_new_sound.push_back(16);
  compressed_new_sound.push_back(1);
  put16(compressed_new_sound, 7);
  put32(compressed_new_sound, 0);
  struct Case {
    uint16_t check_word;
    uint16_t version_after_fd;
    uint16_t version_otherwise;
  };
  // A check word fixes the restored version only together with the first block. For example,
  // 0x1031 restores as 1.20 when an 0xFD block opens the file and as 1.00 otherwise, and 0x1033
  // restores as 1.20 either way.
  const Case cases[] = {
      {0x102F, kV100, kV100}, {0x1030, kV110, kV110}, {0x1031, kV120, kV100},
      {0x1032, kV120, kV110}, {0x1033, kV120, kV120},
  };
  for (const Case& c : cases) {
    for (const bool opens_with_fd : {true, false}) {
      SCOPED_TRACE(testing::Message()
                   << "check word " << std::hex << c.check_word << " " << opens_with_fd);
      const Bytes file =
          join({compressed_voc_header(c.check_word),
                opens_with_fd ? compressed_new_sound : silence_block(), terminator()});
      const VocRun restored = restore_voc(file);
      ASSERT_EQ(restored.code, kOk);
      const uint16_t version = opens_with_fd ? c.version_after_fd : c.version_otherwise;
      // Only the 26 header bytes are compared, because the version lives there.
      EXPECT_TRUE(Bytes(restored.bytes.begin(), restored.bytes.begin() + 26) ==
                  voc_header(version));
    }
  }
  // Values just below or above the accepted range, one with a different high byte, and zero are
  // all refused as a corrupt compressed header.
  for (const uint16_t bad : {0x102E, 0x1034, 0x1133, 0x0000}) {
    const Bytes file = join({compressed_voc_header(bad), silence_block(), terminator()});
    EXPECT_EQ(restore_voc(file).code, kCorruptVcHeader) << std::hex << bad;
  }
}

// --- sound blocks ---------------------------------------------------------

TEST(VocSoundBlocks, ExtendedBlockMakesTheNextType1Stereo) {
  // In stereo the rate is 128000000 / (65536 - tc). Here that is 128000000 / 2902 = 44107,
  // dropping the fraction.
  const uint16_t time_constant = 65536 - 2902;  // 44107 Hz stereo
  // The extended block sets the tracks and rate for the type 1 block after it, overriding that
  // block's own 0xD3. The continuation inherits stereo. The second type 1 block has no extended
  // block before it, so it is mono again.
  const Bytes file = join(
      {voc_header(kV110), extended_block(time_constant, 1),
       sound_data_block(0xD3, sound8(6000, 1, 2)), continuation_block(sound8(6000, 2, 2)),
       sound_data_block(0xA5, sound8(3000, 3)), continuation_block(sound8(3000, 4)), terminator()});
  const Bytes compressed = expect_round_trip(file);
  // Walked blocks: the copied type 8 block, 0xFF for each type 1 block, 0xFE for each type 2
  // block, then the terminator.
  const std::vector<CompressedBlock> blocks = walk_compressed_voc(compressed);
  ASSERT_EQ(blocks.size(), 6u);
  using Counts = std::vector<uint16_t>;
  EXPECT_EQ(blocks[0].type, 8);
  EXPECT_EQ(blocks[1].type, 0xFF);
  // The 6000 interleaved samples are 3000 per track. They are stored as four records of 1500.
  EXPECT_EQ(sample_counts(blocks[1]), (Counts{1500, 1500, 1500, 1500}));  // two tracks
  EXPECT_EQ(blocks[2].type, 0xFE);
  EXPECT_EQ(sample_counts(blocks[2]), (Counts{1500, 1500, 1500, 1500}));  // still two
  EXPECT_EQ(blocks[3].type, 0xFF);
  EXPECT_EQ(sample_counts(blocks[3]), (Counts{2048, 952}));  // mono again
  EXPECT_EQ(sample_counts(blocks[4]), (Counts{2048, 952}));
  EXPECT_EQ(blocks[5].type, kTerminator);
  // Only one description is made, from the extended block's mode and time constant, even though
  // the file holds two type 1 blocks.
  EXPECT_EQ(compress_voc(file).observer.descriptions,
            (std::vector<Description>{{8, 2, 128000000 / 2902}}));
}

TEST(VocSoundBlocks, CompressedBlockFieldsAndLengths) {
  const Bytes file =
      join({voc_header(kV120), sound_data_block(0x9C, sound8(5000), 0x00),
            continuation_block(sound8(2500, 7)),
            new_sound_block({.rate = 44100, .bits = 16, .channels = 2}, sound16(4000, 3, 2)),
            new_sound_block({.rate = 11025, .bits = 8, .channels = 1, .format = 0}, sound8(999)),
            terminator()});
  const Bytes compressed = expect_round_trip(file);
  const std::vector<CompressedBlock> blocks = walk_compressed_voc(compressed);
  ASSERT_EQ(blocks.size(), 5u);
  const CompressedBlock& ff = blocks[0];
  EXPECT_EQ(ff.type, 0xFF);
  // An 0xFF block keeps the original time constant at offset 4, after the type and the 24-bit
  // length, as compressed_sound lays it out.
  EXPECT_EQ(compressed[ff.offset + 4], 0x9C);
  // Format version 5 marks 8-bit data. The 16-bit 0xFD block below carries 7.
  EXPECT_EQ(ff.format_version, 5);
  // data_length counts sound bytes. 5000 8-bit samples make 5000, and 4000 16-bit samples make
  // 8000.
  EXPECT_EQ(ff.data_length, 5000u);
  // For 0xFF and 0xFD, the length field counts only the record bytes and not the head fields. An
  // 0xFE block counts four more bytes.
  EXPECT_EQ(ff.length, ff.records_size);
  const CompressedBlock& fe = blocks[1];
  EXPECT_EQ(fe.type, 0xFE);
  EXPECT_EQ(fe.data_length, 2500u);
  EXPECT_EQ(fe.length, fe.records_size + 4);
  const CompressedBlock& fd16 = blocks[2];
  EXPECT_EQ(fd16.type, 0xFD);
  EXPECT_EQ(load_le32(&compressed[fd16.offset + 4]), 44100u);
  EXPECT_EQ(compressed[fd16.offset + 8], 16);
  EXPECT_EQ(compressed[fd16.offset + 9], 2);
  EXPECT_EQ(fd16.format_version, 7);
  EXPECT_EQ(fd16.data_length, 8000u);
  EXPECT_EQ(fd16.length, fd16.records_size);
  // A type 9 block with 8 bits and format 0 is compressed with the same format version as a type 1
  // block.
  EXPECT_EQ(blocks[3].format_version, 5);
  EXPECT_EQ(blocks[3].data_length, 999u);
  EXPECT_EQ(blocks[3].length, blocks[3].records_size);
  EXPECT_EQ(blocks[4].type, kTerminator);
  // With nothing after the terminator, the terminator is the compressed file's last byte.
  EXPECT_EQ(blocks[4].offset + 1, compressed.size());
}

// Returns true only if every record's method lies in [low, high] and the block has at least one
// record. An empty block gives false, so a check can't pass with no records.
bool all_methods_in(const CompressedBlock& block, unsigned low, unsigned high) {
  for (const RecordInfo& r : block.records)
    if (r.method < low || r.method > high) return false;
  return !block.records.empty();
}

// A continuation block has no format of its own. The tests expect it to be compressed with methods
// 8 to 21 after a 16-bit type 9 block and with 0 to 8 otherwise.
TEST(VocSoundBlocks, ContinuationFollowsTheFormatVersionInForce) {
  const Bytes continuation = continuation_block(sound8(3000, 5));
  struct Case {
    const char* name;
    Bytes before;
    bool magnitude_class;
  };
  const Case cases[] = {
      {"no sound block before", {}, false},
      {"after type 1", sound_data_block(0xA5, sound8(1000)), false},
      {"after 8-bit type 9", new_sound_block({.bits = 8, .format = 0}, sound8(1000)), false},
      {"after 16-bit type 9", new_sound_block({.channels = 2}, sound16(2000, 1, 2)), true},
      {"after 16-bit type 9 and silence",
       join({new_sound_block({}, sound16(1000)), silence_block()}), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = join({voc_header(kV120), c.before, continuation, terminator()});
    const Bytes compressed = expect_round_trip(file);
    const std::vector<CompressedBlock> blocks = walk_compressed_voc(compressed);
    ASSERT_GE(blocks.size(), 2u);
    const CompressedBlock& fe = blocks[blocks.size() - 2];
    ASSERT_EQ(fe.type, 0xFE);
    // Mono: a type 9 block leaves the track count in force alone.
    EXPECT_EQ(sample_counts(fe), (std::vector<uint16_t>{2048, 952}));
    if (c.magnitude_class) {
      EXPECT_TRUE(all_methods_in(fe, 8, 21));
    } else {
      EXPECT_TRUE(all_methods_in(fe, 0, 8));
    }
  }
}

// Mismatched format fields are accepted, not refused. Restoring writes 0 for 8 bits and 4 for 16
// bits, and zeroes all four reserved bytes.
TEST(VocSoundBlocks, Type9FormatAndReservedBytesRestoreAsSpecified) {
  struct Case {
    NewSound head;
    uint16_t restored_format;
  };
  const Case cases[] = {
      {{.bits = 8, .format = 4, .reserved = {1, 2, 3, 4}}, 0},
      {{.bits = 16, .format = 0, .reserved = {0, 0, 0, 9}}, 4},
      {{.bits = 16, .format = 4, .reserved = {0xFF, 0, 0, 0}}, 4},
  };
  for (const Case& c : cases) {
    // 16-bit heads get 16-bit samples and 8-bit heads get 8-bit samples, so each block's data fits
    // its declared width.
    const Bytes samples = c.head.bits == 16 ? sound16(500) : sound8(500);
    const Bytes file = join({voc_header(kV120), new_sound_block(c.head, samples), terminator()});
    const VocRun compressed = compress_voc(file);
    ASSERT_EQ(compressed.code, kOk);
    const VocRun restored = restore_voc(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    NewSound expected_head = c.head;
    expected_head.format = c.restored_format;
    std::fill(std::begin(expected_head.reserved), std::end(expected_head.reserved), 0);
    const Bytes expected =
        join({voc_header(kV120), new_sound_block(expected_head, samples), terminator()});
    EXPECT_TRUE(restored.bytes == expected);
  }
}

// Sox writes a type 9 length as data + 4: the block's last 8 sample bytes are
// then read as the blocks that follow it, and still come back unchanged.
TEST(VocSoundBlocks, SoxLengthOf16BitBlocksRoundTrips) {
  // A type 9 head takes 12 body bytes, so a length of data + 4 ends the block 8 bytes early. Those
  // 8 bytes are then read as the blocks that follow.
  for (const uint8_t channels : {1, 2}) {
    Bytes samples = sound16(1000, 11, channels);
    // The first zero reads as a terminator, and the other seven follow it as trailing bytes.
    std::fill(samples.end() - 8, samples.end(), 0);  // a silent end: a terminator
    const Bytes file = join({voc_header(kV110),
                             new_sound_block({.rate = 8000, .channels = channels}, samples,
                                             uint32_t(samples.size() + 4)),
                             terminator()});
    const Bytes compressed = expect_round_trip(file);
    const std::vector<CompressedBlock> blocks = walk_compressed_voc(compressed);
    ASSERT_EQ(blocks.size(), 2u);
    // The compressed sound block holds only the bytes that the short length covered.
    EXPECT_EQ(blocks[0].data_length, samples.size() - 8);
    EXPECT_EQ(blocks[1].type, kTerminator);
    EXPECT_EQ(compressed.size(), blocks[1].offset + 1 + 8);  // 7 zeros and the real terminator
  }
  // Sample bytes that read as a valid block chain come back too.
  Bytes samples = sound16(1000, 12);
  // The tail reads as end repeat (type 7, length 0) and then as a marker (type 4, length 2). The
  // marker's two body bytes are the 0x34 0x12 placed after the block, and the real terminator
  // follows them.
  const uint8_t tail[8] = {7, 0, 0, 0, 4, 2, 0, 0};  // end repeat, a marker's type and length
  std::copy(std::begin(tail), std::end(tail), samples.end() - 8);
  const Bytes file =
      join({voc_header(kV110), new_sound_block({}, samples, uint32_t(samples.size() + 4)),
            Bytes{0x34, 0x12}, terminator()});
  expect_round_trip(file);
}

TEST(VocSoundBlocks, SoxLengthWithABlockTypeAbove9IsRefused) {
  Bytes samples = sound16(1000, 13);
  // The first byte past the short length is read as a block type. 0x37 is above 9, so compression
  // stops there.
  samples[samples.size() - 8] = 0x37;
  const Bytes file =
      join({voc_header(kV110), new_sound_block({}, samples, uint32_t(samples.size() + 4)),
            terminator()});
  EXPECT_EQ(compress_voc(file).code, kBadVocBlockType);
}

// --- blocks carried over ------------------------------------------------

TEST(VocCopiedBlocks, FixedBodiesWhateverTheirLengthsSay) {
  // Types 3, 4, 6, 7 and 8 are read with bodies of 3, 2, 2, 0 and 4 bytes whatever their length
  // fields say. Text is the only block here whose length decides its body.
  const Bytes blocks = join({
      voc_block(3, 0, Bytes{0x20, 0x01, 0xA5}),     // silence, length 0
      voc_block(4, 100, Bytes{0x34, 0x12}),         // marker, length 100
      voc_block(6, 1, Bytes{0xFF, 0xFF}),           // repeat, length 1
      voc_block(7, 0xFFFFFF),                       // end repeat, huge length
      voc_block(8, 9, Bytes{0x00, 0xA6, 0x00, 0}),  // extended, length 9
      voc_block(5, 3, Bytes{'a', 'b', 'c'}),        // text
      terminator(),
  });
  const Bytes file = join({voc_header(kV110), blocks});
  const Bytes compressed = expect_round_trip(file);
  // Both headers are 26 bytes, so everything after them must match block for block.
  EXPECT_TRUE(Bytes(compressed.begin() + 26, compressed.end()) == blocks);
}

TEST(VocCopiedBlocks, LongTextAndTrailingBytes) {
  const Bytes text = noise_bytes(10000, 3);
  const Bytes trailing = noise_bytes(9000, 4);
  const Bytes file = join({voc_header(kV120), voc_block(5, uint32_t(text.size()), text),
                           sound_data_block(0xA5, sound8(100)), terminator(), trailing});
  const Bytes compressed = expect_round_trip(file);
  ASSERT_GT(compressed.size(), trailing.size());
  EXPECT_TRUE(Bytes(compressed.end() - trailing.size(), compressed.end()) == trailing);
  // The trailing bytes start right after the terminator, with nothing added between.
  EXPECT_EQ(compressed[compressed.size() - trailing.size() - 1], kTerminator);
}

// Whatever follows the terminator, a second VOC file or any other bytes,
// travels unchanged through both routines: the compressed file ends with it,
// the restored file is the input, and nothing is left unread or uncounted.
TEST(VocCopiedBlocks, EveryByteAfterTheTerminatorTravels) {
  const Bytes first = join(
      {voc_header(kV110), sound_data_block(0xA5, sound8(3000, 6)), silence_block(), terminator()});
  const Bytes second =
      join({voc_header(kV120), new_sound_block({.rate = 8000}, sound16(900, 7)), terminator()});
  // The compressed form of the second file is used as one of the tails, to check that compressed
  // bytes after a terminator are also copied unchanged.
  const VocRun second_compressed = compress_voc(second);
  ASSERT_EQ(second_compressed.code, kOk);
  const struct {
    const char* name;
    Bytes tail;
  } cases[] = {
      {"nothing", {}},
      {"a zero byte", {0}},
      {"a second VOC file", second},
      {"a compressed VOC file", second_compressed.bytes},
      {"noise", noise_bytes(5001, 8)},
      {"a VOC header alone", voc_header(kV100)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = join({first, c.tail});
    const VocRun compressed = compress_voc(file);
    ASSERT_EQ(compressed.code, kOk);
    // input_left 0 means the compressor read every input byte, trailing ones included.
    EXPECT_EQ(compressed.input_left, 0u);
    ASSERT_GE(compressed.bytes.size(), c.tail.size() + 1);
    EXPECT_TRUE(Bytes(compressed.bytes.end() - ptrdiff_t(c.tail.size()), compressed.bytes.end()) ==
                c.tail);
    const VocRun restored = restore_voc(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_TRUE(restored.bytes == file);
    EXPECT_EQ(restored.input_left, 0u);
    // unrestored_bytes 0 means the trailing bytes were written out and not left behind.
    EXPECT_EQ(restored.unrestored_bytes, 0u);
  }
}

// Two compressed files joined restore as the first with the second one
// behind it, still compressed: the restored file holds every byte.
TEST(VocCopiedBlocks, JoinedCompressedFilesRestoreTheFirstAndKeepTheSecond) {
  const Bytes a = join({voc_header(kV110), sound_data_block(0xA5, sound8(2000, 9)), terminator()});
  const Bytes b = join({voc_header(kV110), sound_data_block(0x83, sound8(1500, 10)), terminator()});
  const VocRun packed_a = compress_voc(a);
  const VocRun packed_b = compress_voc(b);
  ASSERT_EQ(packed_a.code, kOk);
  ASSERT_EQ(packed_b.code, kOk);
  // Restoring stops at the first file's terminator. The second compressed file follows as trailing
  // bytes and is copied as is.
  const VocRun restored = restore_voc(join({packed_a.bytes, packed_b.bytes}));
  ASSERT_EQ(restored.code, kOk);
  EXPECT_TRUE(restored.bytes == join({a, packed_b.bytes}));
  EXPECT_EQ(restored.input_left, 0u);
  EXPECT_EQ(restored.unrestored_bytes, 0u);
}

TEST(VocCopiedBlocks, TextRunningPastTheEndIsCopiedThenFails) {
  const Bytes body = noise_bytes(5000, 5);
  // The text declares 9000 bytes but only 5000 follow.
  const Bytes file = join({voc_header(kV110), voc_block(5, 9000, body)});
  const VocRun compressed = compress_voc(file);
  EXPECT_EQ(compressed.code, kReadPastEnd);
  EXPECT_EQ(compressed.bytes.size(), file.size());  // header, type, length and what was there

  // The same text block after a compressed header fails the same way on restoring.
  const Bytes packed = join({compressed_voc_header(0x1032), voc_block(5, 9000, body)});
  const VocRun restored = restore_voc(packed);
  EXPECT_EQ(restored.code, kReadPastEnd);
  // Compressed and restored headers both take 26 bytes, so the output again matches the input
  // size.
  EXPECT_EQ(restored.bytes.size(), packed.size());
}

TEST(VocCopiedBlocks, FileWithoutSoundIsNotDescribed) {
  const Bytes file = join({voc_header(kV100), silence_block(), voc_block(4, 2, Bytes{1, 0}),
                           terminator(), Bytes{1, 2, 3}});
  const VocRun compressed = compress_voc(file);
  ASSERT_EQ(compressed.code, kOk);
  // Silence and marker blocks hold no sound, so no description is made, but the single finish
  // still happens.
  EXPECT_TRUE(compressed.observer.descriptions.empty());
  EXPECT_EQ(compressed.observer.finishes, 1);
  const VocRun restored = restore_voc(compressed.bytes);
  ASSERT_EQ(restored.code, kOk);
  EXPECT_TRUE(restored.bytes == file);
  EXPECT_TRUE(restored.observer.descriptions.empty());
  EXPECT_EQ(restored.observer.finishes, 1);
}

// --- description ----------------------------------------------------------

TEST(VocDescription, OnceAtTheFirstSoundBlock) {
  const uint16_t mono_tc = 65536 - 11610;  // 256000000 / 11610 = 22049
  const uint16_t stereo_tc = 65536 - 256;  // 128000000 / 256 = 500000
  struct Case {
    const char* name;
    Bytes blocks;
    Description expected;
  };
  // Type 1 rates are 1000000 / (256 - tc): 0 gives 3906, 255 gives 1000000, and 206 gives 20000.
  // Only the first block that holds sound is described. In the last case the type 2 block is not
  // described, and the type 9 block after it is.
  const Case cases[] = {
      {"type 1", sound_data_block(156, sound8(300)), {8, 1, 10000}},
      {"type 1, time constant 0", sound_data_block(0, sound8(300)), {8, 1, 3906}},
      {"type 1, time constant 255", sound_data_block(255, sound8(300)), {8, 1, 1000000}},
      {"extended mono",
       join({extended_block(mono_tc, 0), sound_data_block(1, sound8(300))}),
       {8, 1, 22049}},
      {"extended stereo",
       join({extended_block(stereo_tc, 1), sound_data_block(1, sound8(300))}),
       {8, 2, 500000}},
      {"extended time constant 0",
       join({extended_block(0, 0), sound_data_block(1, sound8(300))}),
       {8, 1, 3906}},
      {"type 9",
       new_sound_block({.rate = 44100, .bits = 16, .channels = 2}, sound16(600, 1, 2)),
       {16, 2, 44100}},
      {"type 9 after silence and text",
       join({silence_block(), voc_block(5, 1, Bytes{'x'}),
             new_sound_block({.rate = 12345, .bits = 8, .channels = 3, .format = 0},
                             sound8(300, 1, 3))}),
       {8, 3, 12345}},
      {"type 1 then type 9",
       join({sound_data_block(206, sound8(300)), new_sound_block({}, sound16(300))}),
       {8, 1, 20000}},
      {"type 2 then type 9",
       join({continuation_block(sound8(300)), new_sound_block({.rate = 7}, sound16(30))}),
       {16, 1, 7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes file = join({voc_header(kV110), c.blocks, terminator()});
    const VocRun compressed = compress_voc(file);
    ASSERT_EQ(compressed.code, kOk);
    EXPECT_EQ(compressed.observer.descriptions, std::vector<Description>{c.expected});
    const VocRun restored = restore_voc(compressed.bytes);
    ASSERT_EQ(restored.code, kOk);
    EXPECT_EQ(restored.observer.descriptions, std::vector<Description>{c.expected});
    EXPECT_TRUE(restored.bytes == file);
  }
}

// --- round trips ----------------------------------------------------------

Bytes with_extra_bytes(Bytes samples, size_t extra) {
  // The extra noise bytes leave an odd byte or an incomplete frame at the end of the sample data.
  const Bytes more = noise_bytes(extra, 77);
  append(samples, more);
  return samples;
}

TEST(VocRoundTrip, GeneratedFilesWithEverySetting) {
  const NewSound mono16{};
  const NewSound stereo16{.channels = 2};
  const NewSound tracks3_8{.bits = 8, .channels = 3, .format = 0};
  struct Case {
    const char* name;
    Bytes blocks;
  };
  // Together these cover partial frames, empty sound blocks, a continuation with no block before
  // it, 255 and 256 tracks, and a mix of every block type.
  const Case cases[] = {
      {"8-bit mono, many frames", sound_data_block(0xA5, sound8(20000))},
      {"8-bit noise", sound_data_block(0xA5, noise_bytes(5000, 9))},
      {"extended stereo, odd byte count",
       join({extended_block(60000, 1), sound_data_block(0, sound8(3001, 2, 2))})},
      {"extended 4 tracks, continuation",
       join({extended_block(60000, 3), sound_data_block(0, sound8(4003, 3, 4)),
             continuation_block(sound8(1001, 4, 4))})},
      {"16-bit mono, odd byte count", new_sound_block(mono16, with_extra_bytes(sound16(3000), 1))},
      {"16-bit stereo, incomplete frames",
       join({new_sound_block(stereo16, with_extra_bytes(sound16(5000, 2, 2), 3)),
             new_sound_block(stereo16, with_extra_bytes(sound16(600, 3, 2), 1))})},
      {"16-bit, 1 and 3 bytes", join({new_sound_block(stereo16, noise_bytes(1, 1)),
                                      new_sound_block(stereo16, noise_bytes(3, 2))})},
      {"8-bit 3 channels, incomplete frames",
       new_sound_block(tracks3_8, with_extra_bytes(sound8(3000, 5, 3), 2))},
      {"empty sound blocks", join({sound_data_block(1, Bytes{}), new_sound_block(stereo16, Bytes{}),
                                   continuation_block(Bytes{})})},
      {"continuation first", continuation_block(sound8(2000, 6))},
      {"type 9 with 255 channels",
       new_sound_block({.channels = 255}, with_extra_bytes(sound16(255 * 40, 12, 255), 301))},
      {"extended mode 255: 256 tracks",
       join({extended_block(1000, 255), sound_data_block(0, sound8(256 * 30 + 5, 13, 256)),
             continuation_block(sound8(700, 14, 256))})},
      {"everything",
       join({voc_block(5, 5, Bytes{'h', 'e', 'l', 'l', 'o'}),
             new_sound_block(stereo16, sound16(4000, 7, 2)), continuation_block(sound8(700, 8)),
             silence_block(), voc_block(6, 2, Bytes{3, 0}), voc_block(4, 2, Bytes{1, 0}),
             sound_data_block(0xA5, sound8(1500, 9)), voc_block(7, 0), extended_block(50000, 1),
             sound_data_block(0, sound8(2000, 10, 2)), continuation_block(sound8(999, 11))})},
  };
  struct Setting {
    const char* name;
    EncoderSettings settings;
  };
  // Order 0 is named as an order search. The other settings vary frame size and order, and turn
  // extra compression on.
  const Setting settings[] = {
      {"default", {}},
      {"frame 256, order search", {.frame_size = 256, .order = 0}},
      {"frame 4096, order 30, extra", {.frame_size = 4096, .order = 30, .extra_compression = true}},
      {"order 1, extra", {.frame_size = 2048, .order = 1, .extra_compression = true}},
  };
  for (const Case& c : cases) {
    for (const Setting& setting : settings) {
      SCOPED_TRACE(testing::Message() << c.name << ", " << setting.name);
      // Two trailing bytes after the terminator are added to every case, so trailing data is
      // round-tripped under every setting as well.
      const Bytes file = join({voc_header(kV110), c.blocks, terminator(), Bytes{0xDE, 0xAD}});
      expect_round_trip(file, setting.settings);
    }
  }
}

TEST(VocRoundTrip, FailedWriteStopsWithItsCode) {
  const Bytes file = join({voc_header(kV110), sound_data_block(0xA5, sound8(20000)), terminator()});
  // The sink fails after `limit` bytes. A limit of 0 fails before the header and 30 fails just
  // after it; every limit must end in kDiskFull.
  for (const size_t limit : {size_t(0), size_t(30), size_t(2000)}) {
    EXPECT_EQ(test::run_into_failing_sink(compress_voc_file, file, limit), kDiskFull) << limit;
  }
}

// --- files shorter than the head the decompressor reads first -----------

// A VOC file without sound blocks keeps its size when compressed: a header
// and a terminator make a compressed file of 27 bytes, fewer than the 34
// bytes that the decompressor's recognition of a compressed raw header needs.
// The container routines take such files both ways, byte for byte.
TEST(VocShortFiles, RestoreByteForByte) {
  struct Case {
    const char* name;
    Bytes file;
  };
  const Case cases[] = {
      {"1.00 header and terminator", join({voc_header(kV100), terminator()})},
      {"1.10 header and terminator", join({voc_header(kV110), terminator()})},
      {"1.20 header and terminator", join({voc_header(kV120), terminator()})},
      {"end repeat", join({voc_header(kV110), voc_block(7, 0), terminator()})},
      {"marker", join({voc_header(kV120), voc_block(4, 2, Bytes{1, 0}), terminator()})},
      {"text of two characters",
       join({voc_header(kV100), voc_block(5, 2, Bytes{'h', 'i'}), terminator()})},
      {"six trailing bytes", join({voc_header(kV110), terminator(), Bytes{1, 2, 3, 4, 5, 6}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes compressed = expect_round_trip(c.file);
    // Non-sound blocks are copied and both headers are 26 bytes, so such files keep their size
    // exactly.
    EXPECT_EQ(compressed.size(), c.file.size());
  }
}

// --- whatever compresses restores -------------------------------------------
//
// Small files are mutated at random (seeded, so every run sees the same files)
// in their block types, lengths, sound block fields, version and length.
// Whenever compressing succeeds, restoring succeeds, and gives the input back
// byte for byte unless the input is of a kind known to come back different.

// The kinds of input that restore to a valid file other than the input:
//   a type 9 block whose format field does not match   restored as 0 for 8
//     its bits per sample                               bits, 4 for 16
//   a type 9 block whose 4 reserved bytes are not zero  restored as zeros
// Null for any other input that compresses.
const char* not_identical_kind(const Bytes& file) {
  // Scans the blocks found by voc_block_offsets and returns the first kind found. Blocks whose
  // 16-byte type 9 head is cut short are skipped.
  for (const size_t at : voc_block_offsets(file)) {
    if (file[at] != 9 || at + 16 > file.size()) continue;
    const uint8_t bits = file[at + 8];
    const uint16_t format = load_le16(&file[at + 10]);
    // A mismatch is 8 bits with a nonzero format, or any other width with format 0. For example,
    // 16 bits with format 0 is reported here.
    if ((bits == 8) != (format == 0)) return "type 9 format field";
    if (load_le32(&file[at + 12]) != 0) return "type 9 reserved bytes";
  }
  return nullptr;
}

// Picks one of five new lengths: a little more (+1 to +8), a little less, 0, the 24-bit maximum,
// or a small value below 32. The 24-bit mask wraps, so length 0 minus 3 becomes 0xFFFFFD.
uint32_t mutated_length(uint32_t length, std::mt19937& random) {
  switch (random() % 5) {
    case 0:
      return (length + 1 + random() % 8) & 0xFFFFFF;
    case 1:
      return (length - 1 - random() % 8) & 0xFFFFFF;
    case 2:
      return 0;
    case 3:
      return 0xFFFFFF;
    default:
      return random() % 32;
  }
}

// Chooses by modulo, so `values` must not be empty.
template <class T>
T pick(const std::vector<T>& values, std::mt19937& random) {
  return values[random() % values.size()];
}

// A field of a block's body: bits, channels, format or reserved bytes of a
// type 9 block, the mode of a type 8 block, the time constant or pack of a
// type 1 block.
void mutate_block_field(Bytes& file, size_t at, std::mt19937& random) {
  // Offsets in a type 9 block: bits at 8, channels at 9, format at 10, and reserved bytes at 12
  // and 15. Type 8 keeps its mode at 7, and type 1 keeps its time constant and pack at 4 and 5.
  const std::vector<uint8_t> values = {0, 1, 2, 4, 8, 12, 16, 255};
  size_t field = 0;
  switch (file[at]) {
    case 9:
      field = at + pick(std::vector<size_t>{8, 9, 10, 12, 15}, random);
      break;
    case 8:
      field = at + 7;
      break;
    case 1:
      field = at + 4 + random() % 2;
      break;
    default:
      return;
  }
  // The mutated file may be shorter than the block head, so a field past the end is left alone.
  if (field < file.size()) file[field] = pick(values, random);
}

// One to three mutations of `file`.
Bytes mutate_voc(Bytes file, std::mt19937& random) {
  // Offsets are taken once, before any mutation, so later steps may point into bytes that are no
  // longer block starts.
  const std::vector<size_t> blocks = voc_block_offsets(file);
  const std::vector<uint8_t> types = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xFD, 0xFE, 0xFF};
  const std::vector<uint16_t> versions = {kV100, kV110, kV120};
  const unsigned steps = 1 + random() % 3;
  for (unsigned step = 0; step < steps; ++step) {
    const size_t block = pick(blocks, random);
    switch (random() % 8) {
      case 0:
      case 1:
        // Terminators carry no length, and the 24-bit length needs four bytes from the type
        // onward.
        if (file[block] != 0 && block + 4 <= file.size()) {
          store_le24(&file[block + 1], mutated_length(load_le24(&file[block + 1]), random));
        }
        break;
      case 2:
        if (block < file.size()) file[block] = pick(types, random);
        break;
      case 3:
        if (block < file.size()) mutate_block_field(file, block, random);
        break;
      // The version and its matching check word are written together, so the header still passes
      // the version checks.
      case 4: {
        const uint16_t version = pick(versions, random);
        store_le16(&file[22], version);
        store_le16(&file[24], voc_check_word(version));
        break;
      }
      case 5:
        // Not the identification: the front end matched it before.
        file[kVocIdSize + random() % (file.size() - kVocIdSize)] = uint8_t(random());
        break;
      case 6:
        // Cut or extended, with the 26-byte header kept.
        test::cut_or_extend(file, random, true, 26);  // the header stays
        break;
      default:
        test::cut_or_extend(file, random, false);
        break;
    }
  }
  return file;
}

std::vector<Bytes> property_seeds() {
  // Four small files. The first has type 1 and 2 blocks with trailing bytes. The second has a
  // stereo 16-bit type 9 block with copied blocks and a continuation. The third has extended
  // stereo with marker and repeat blocks. The fourth has 8-bit three-track type 9 data and a
  // three-byte 16-bit block.
  return {
      join({voc_header(kV110), sound_data_block(0xA5, sound8(40, 1)),
            continuation_block(sound8(13, 2)), terminator(), Bytes{9, 8, 7}}),
      join({voc_header(kV120), new_sound_block({.rate = 8000, .channels = 2}, sound16(30, 3, 2)),
            silence_block(), voc_block(5, 3, Bytes{'a', 'b', 'c'}),
            continuation_block(sound8(9, 4)), terminator()}),
      join({voc_header(kV100), extended_block(60000, 1), sound_data_block(0, sound8(21, 5, 2)),
            voc_block(4, 2, Bytes{1, 0}), voc_block(6, 2, Bytes{2, 0}), voc_block(7, 0),
            terminator()}),
      join({voc_header(kV120),
            new_sound_block({.bits = 8, .channels = 3, .format = 0}, sound8(17, 6, 3)),
            new_sound_block({}, Bytes{1, 2, 3}), terminator()}),
  };
}

TEST(VocProperty, EveryCompressedMutationRestores) {
  const EncoderSettings settings{.frame_size = 256, .order = 4};
  // Runs 4000 mutations from a fixed seed. The last lambda names the inputs that may restore to a
  // different file.
  test::check_mutations_restore(
      property_seeds(), 20240612, 4000, mutate_voc,
      [&](const Bytes& input) { return compress_voc(input, settings); }, restore_voc,
      [](const Bytes& input) { return not_identical_kind(input) != nullptr; });
}

// --- refusals -------------------------------------------------------------

struct Refusal {
  const char* name;
  Bytes file;
  ErrorCode code;
};

// Used here only to shorten. A larger size would pad with zero bytes.
Bytes cut(Bytes bytes, size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(VocRefusals, Compressor) {
  const Bytes header = voc_header(kV110);
  // A header whose size field says 27 instead of 26, with the right check word for 1.10.
  Bytes header_27 = voc_header(kV110, voc_check_word(kV110), 27);
  const Bytes type1 = sound_data_block(0xA5, sound8(1000));
  const NewSound bad_format{.format = 1};
  const NewSound format_2{.bits = 8, .format = 2};
  const NewSound bits_12{.bits = 12};
  const NewSound bits_0{.bits = 0, .format = 0};
  const NewSound no_channels{.channels = 0};
  // The compressor must not finish on any refusal. Sound fields, lengths and ends are checked,
  // with cases including types 0xFD and 0xFF and format fields that mark data as already
  // compressed. Type 1 needs a length of at least 2, and type 9 at least 12, to cover their heads.
  const Refusal cases[] = {
      {"header of 20 bytes", cut(header, 20), kNotVocFile},
      {"header of 25 bytes", cut(header, 25), kNotVocFile},
      {"empty file", Bytes{}, kNotVocFile},
      {"header size 27", join({header_27, terminator()}), kNotVocFile},
      {"version 2.00", join({voc_header(0x0200), terminator()}), kNotVocFile},
      {"1.10 with the check word of 1.20",
       join({voc_header(kV110, voc_check_word(kV120)), terminator()}), kNotVocFile},
      {"type 10", join({header, voc_block(10, 0), terminator()}), kBadVocBlockType},
      {"type 0xFD", join({header, type1, voc_block(0xFD, 0), terminator()}), kBadVocBlockType},
      {"type 0xFF", join({header, voc_block(0xFF, 0), terminator()}), kBadVocBlockType},
      {"type 9 format 1", join({header, new_sound_block(bad_format, sound16(10))}),
       kVocAlreadyCompressed},
      {"type 9 format 2, 8 bits", join({header, new_sound_block(format_2, sound8(10))}),
       kVocAlreadyCompressed},
      {"type 9 with 12 bits", join({header, new_sound_block(bits_12, sound16(10))}), kSampleWidth},
      {"type 9 with 0 bits", join({header, new_sound_block(bits_0, sound8(10))}), kSampleWidth},
      {"type 1 length 1", join({header, voc_block(1, 1, Bytes{0xA5}), terminator()}),
       kCorruptVocBlock},
      {"type 1 length 0", join({header, voc_block(1, 0, Bytes{0xA5, 0}), terminator()}),
       kCorruptVocBlock},
      {"type 9 length 11", join({header, new_sound_block({}, Bytes{}, 11), terminator()}),
       kCorruptVocBlock},
      {"type 9 length 0", join({header, new_sound_block({}, Bytes{}, 0), terminator()}),
       kCorruptVocBlock},
      {"type 9 with 0 channels", join({header, new_sound_block(no_channels, sound16(10))}),
       kCorruptVocBlock},
      {"header only", header, kReadPastEnd},
      {"type 1 head cut", join({header, Bytes{1, 10, 0, 0}}), kReadPastEnd},
      {"type 1 data cut", cut(join({header, type1}), 26 + 500), kReadPastEnd},
      {"type 1 length past the end", join({header, voc_block(1, 0xFFFFFF, Bytes{0xA5, 0, 1, 2})}),
       kReadPastEnd},
      {"type 2 length past the end", join({header, voc_block(2, 0xFFFFFF, sound8(300))}),
       kReadPastEnd},
      {"type 9 head cut", cut(join({header, new_sound_block({}, sound16(10))}), 26 + 10),
       kReadPastEnd},
      {"type 9 length past the end", join({header, new_sound_block({}, sound16(100), 0xFFFFFF)}),
       kReadPastEnd},
      {"silence cut", join({header, Bytes{3, 3, 0, 0, 1}}), kReadPastEnd},
      {"extended cut", join({header, Bytes{8, 4, 0, 0, 1, 2, 3}}), kReadPastEnd},
      {"no terminator", join({header, type1}), kReadPastEnd},
  };
  for (const Refusal& c : cases) {
    const VocRun run = compress_voc(c.file);
    EXPECT_EQ(run.code, c.code) << c.name;
    EXPECT_EQ(run.observer.finishes, 0) << c.name;
  }
}

// A compressed sound block head as the compressor writes it, with no records.
Bytes compressed_sound(uint16_t format_version, uint32_t data_length) {
  // Twelve bytes: the type, a 24-bit length left at 0, time constant 0xA5, pack 0, the le16 format
  // version and the le32 data length.
  Bytes out = {0xFF, 0, 0, 0, 0xA5, 0};
  put16(out, format_version);
  put32(out, data_length);
  return out;
}

Bytes compressed_new_sound(uint8_t bits, uint8_t channels, uint16_t format_version,
                           uint32_t data_length) {
  // Sixteen bytes: the type, a 24-bit length of 0, rate 22050, bits, channels, the le16 format
  // version and the le32 data length.
  Bytes out = {0xFD, 0, 0, 0};
  put32(out, 22050);
  out.push_back(bits);
  out.push_back(channels);
  put16(out, format_version);
  put32(out, data_length);
  return out;
}

TEST(VocRefusals, Decompressor) {
  const Bytes header = compressed_voc_header(0x1032);
  const Bytes good = compress_voc(join({voc_header(kV120), new_sound_block({}, sound16(3000)),
                                        silence_block(), terminator()}))
                         .bytes;
  ASSERT_FALSE(good.empty());
  Bytes bad_checksum = good;
  // 26 header bytes and the 16-byte 0xFD head place the first record at offset 42. The flipped
  // byte is at offset 4 within that record.
  bad_checksum[26 + 16 + 4] ^= 0x40;  // the first record's checksum
  // The decompressor must not finish on any refusal. The major version is checked before the
  // header's length: a 25-byte header with major version 0 is still reported as obsolete.
  const Refusal cases[] = {
      {"major version 0", join({compressed_voc_header(0x1032, 0), terminator()}),
       kObsoleteContainer},
      {"major version 3", join({compressed_voc_header(0x1032, 3), terminator()}), kNewerVersion},
      {"major version 0, 25 bytes", cut(compressed_voc_header(0x1032, 0), 25), kObsoleteContainer},
      {"header of 25 bytes", cut(header, 25), kCorruptVcHeader},
      {"header of 20 bytes", cut(header, 20), kCorruptVcHeader},
      {"header size 27",
       [&] {
         Bytes h = header;
         // The header size field at offset 20 is changed from 26 to 27.
         h[20] = 27;
         return join({h, terminator()});
       }(),
       kCorruptVcHeader},
      {"bad check word", join({compressed_voc_header(0x1133), terminator()}), kCorruptVcHeader},
      {"type 1", join({header, sound_data_block(0xA5, sound8(10)), terminator()}), kBadVcBlockType},
      {"type 2", join({header, continuation_block(sound8(10)), terminator()}), kBadVcBlockType},
      {"type 9", join({header, new_sound_block({}, sound16(10)), terminator()}), kBadVcBlockType},
      {"type 10", join({header, voc_block(10, 0), terminator()}), kBadVcBlockType},
      {"type 0xFC", join({header, voc_block(0xFC, 0), terminator()}), kBadVcBlockType},
      {"0xFF format version 8", join({header, compressed_sound(8, 0), terminator()}),
       kNewerVersion},
      {"0xFD format version 8", join({header, compressed_new_sound(16, 1, 8, 0), terminator()}),
       kNewerVersion},
      {"0xFD with 12 bits", join({header, compressed_new_sound(12, 1, 7, 0), terminator()}),
       kSampleWidth},
      {"0xFD with 0 channels", join({header, compressed_new_sound(16, 0, 7, 0), terminator()}),
       kCorruptFrame},
      {"a record with a bad checksum", bad_checksum, kBadChecksum},
      {"header only", header, kReadPastEnd},
      {"0xFF head cut", cut(join({header, compressed_sound(5, 0)}), 26 + 8), kReadPastEnd},
      {"0xFF data without records", join({header, compressed_sound(5, 1000)}), kReadPastEnd},
      {"0xFD head cut", cut(join({header, compressed_new_sound(16, 1, 7, 0)}), 26 + 12),
       kReadPastEnd},
      {"0xFE head cut", join({header, Bytes{0xFE, 4, 0, 0, 100}}), kReadPastEnd},
      {"second record's header cut", cut(good, 26 + 16 + load_le16(&good[26 + 16]) + 3),
       kReadPastEnd},
      {"silence cut", join({header, Bytes{3, 3, 0, 0}}), kReadPastEnd},
      {"no terminator", cut(good, good.size() - 1), kReadPastEnd},
  };
  for (const Refusal& c : cases) {
    const VocRun run = restore_voc(c.file);
    EXPECT_EQ(run.code, c.code) << c.name;
    EXPECT_EQ(run.observer.finishes, 0) << c.name;
  }
}

}  // namespace
}  // namespace tarnel::test

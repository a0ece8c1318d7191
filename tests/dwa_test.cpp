// DWA against the OpenEXR library's source, natively and in the Windows
// build: each inverse DCT on blocks whose last rows are zero, the
// nonlinear-to-linear table whole, how blocks' rules sort channels, and
// the Huffman coder that its AC values share with PIZ.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "reader/codecs.h"
#include "reader/dwa_rules.h"
#include "reader/dwa_transform.h"

namespace {

uint64_t Fnv(uint64_t hash, uint32_t value, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    hash ^= (value >> (8 * k)) & 0xFF;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Coefficients from a seeded generator, a quarter of them zero, and every
// row from 8 - zeroedRows on zero.
void MakeBlock(float block[64], uint32_t seed, int zeroedRows) {
  uint32_t state = seed;
  for (int i = 0; i < 64; ++i) {
    state = state * 1664525u + 1013904223u;
    const uint32_t r = state >> 8;
    const bool zero = i / 8 >= 8 - zeroedRows || r % 4 == 0;
    block[i] = zero ? 0.0f : static_cast<float>(static_cast<int32_t>(r % 4001) - 2000) / 16.0f;
  }
}

uint64_t HashOf(const float block[64]) {
  uint64_t hash = 0xCBF29CE484222325ull;
  for (int i = 0; i < 64; ++i) {
    uint32_t bits;
    std::memcpy(&bits, &block[i], 4);
    hash = Fnv(hash, bits, 4);
  }
  return hash;
}

TEST(DwaTransform, InverseDctsRoundAsTheLibrarysTwo) {
  // The hashes of what the library's own dctInverse8x8_avx and
  // dctInverse8x8_sse2 (OpenEXR 3.1.5) make of each block. They differ but
  // in the one-row case, where both multiply the first row by the same a.
  const struct {
    uint32_t seed;
    int zeroedRows;
    uint64_t avx, sse2;
  } rows[] = {
      {1u, 0, 0x006dc1222d046736ull, 0xc0a769391ad9f94cull},  {2u, 0, 0x2b34f54250906538ull, 0xe9a15876bafbc736ull},
      {3u, 0, 0x42776b3f2ae936a7ull, 0x2eb9180abb589f55ull},  {4u, 1, 0x097fad3945c296bbull, 0xb262aaaa16a17546ull},
      {5u, 2, 0x3334eb002b33c53aull, 0x28bc3d0e96d7dabaull},  {6u, 3, 0x4361a087617a07aeull, 0x2cb5cf76d028f20cull},
      {7u, 4, 0xa66e47250ce64b39ull, 0x1a269e824d7e2be2ull},  {8u, 5, 0x01979933a82bc4d2ull, 0x184345b9cdefbe88ull},
      {9u, 6, 0x4d0d06a96606140eull, 0x5ddda2ea38780e77ull},  {10u, 7, 0x98ee4232ab9f0625ull, 0x98ee4232ab9f0625ull},
      {11u, 7, 0x69c7509c6d4eb355ull, 0xfa8ca47613aa4aa5ull},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("seed " + std::to_string(row.seed) + ", " + std::to_string(row.zeroedRows) + " zero rows");
    alignas(32) float avx[64], avxOnFour[64], sse2[64];
    MakeBlock(avx, row.seed, row.zeroedRows);
    std::memcpy(sse2, avx, sizeof avx);
    std::memcpy(avxOnFour, avx, sizeof avx);
    exrfile::InverseDct(avx, row.zeroedRows, exrfile::DctOrder::kAvx);  // eight lanes where AVX runs
    exrfile::InverseDctAvxOnFourLanes(avxOnFour, row.zeroedRows);
    exrfile::InverseDct(sse2, row.zeroedRows, exrfile::DctOrder::kSse2);
    EXPECT_EQ(HashOf(avx), row.avx);
    EXPECT_EQ(HashOf(avxOnFour), row.avx);
    EXPECT_EQ(HashOf(sse2), row.sse2);
  }
}

// The AVX order on eight lanes and on four give the same bits: zeros of
// both signs, infinities, subnormals, the largest floats, NaNs, each row
// count. Where two NaNs of different bits meet in one operation, the one
// kept depends on the order of its operands, which the compiler may swap
// in either path; so a block holds infinities or one NaN, not both.
TEST(DwaTransform, EightLanesAndFourAgreeBitForBit) {
  const uint32_t specials[] = {0x00000000u, 0x80000000u, 0x7F800000u, 0xFF800000u, 0x00000001u,
                               0x807FFFFFu, 0x3F800000u, 0x7F7FFFFFu, 0xC2F60000u, 0x7FC00000u};
  const uint32_t nans[] = {0x7FC00001u, 0xFFA00000u, 0x7F800001u, 0xFFFFFFFFu};
  uint32_t state = 7u;
  for (int trial = 0; trial < 4000; ++trial) {
    const int zeroedRows = trial % 8;
    const bool withNan = trial % 2 == 1;
    alignas(32) float eight[64], four[64];
    for (int i = 0; i < 64; ++i) {
      state = state * 1664525u + 1013904223u;
      // Finite values of every size; with a NaN, none large enough to
      // make infinities (whose sums make NaNs of their own).
      uint32_t bits = state & (withNan ? 0xC7FFFFFFu : 0xFFFFFFFFu);
      if ((bits & 0x7F800000u) == 0x7F800000u) bits &= 0xFF7FFFFFu;
      if (state % 5 == 0) {
        const uint32_t pick = (state >> 8) % 10;
        bits = !withNan ? (pick == 9 ? 0x3F000000u : specials[pick])
                        : (pick == 2 || pick == 3 || pick == 7 || pick == 9 ? nans[(trial / 2) % 4] : specials[pick]);
      }
      if (i / 8 >= 8 - zeroedRows) bits = 0;
      std::memcpy(&eight[i], &bits, 4);
    }
    std::memcpy(four, eight, sizeof eight);
    exrfile::InverseDct(eight, zeroedRows, exrfile::DctOrder::kAvx);
    exrfile::InverseDctAvxOnFourLanes(four, zeroedRows);
    for (int i = 0; i < 64; ++i) {
      uint32_t a, b;
      std::memcpy(&a, &eight[i], 4);
      std::memcpy(&b, &four[i], 4);
      ASSERT_EQ(a, b) << "trial " << trial << ", " << zeroedRows << " zero rows, value " << i;
    }
  }
}

// Bits written first to last, each byte from its top bit, as PIZ's
// Huffman coder (which DWA's AC values share) reads them.
struct Bits {
  std::vector<uint8_t> bytes;
  int64_t count = 0;
  void Put(uint64_t value, int width) {
    for (int b = width - 1; b >= 0; --b) {
      if (count % 8 == 0) bytes.push_back(0);
      bytes.back() |= static_cast<uint8_t>(((value >> b) & 1) << (7 - count % 8));
      ++count;
    }
  }
};

// A Huffman block: symbols 0 to lengths.size() - 1 (the last one the run
// code), their code lengths, then `data`.
std::vector<uint8_t> HuffmanBlock(const std::vector<int>& lengths, const Bits& data) {
  std::vector<uint8_t> block(20, 0);
  block[4] = static_cast<uint8_t>(lengths.size() - 1);
  for (int b = 0; b < 4; ++b) block[12 + b] = static_cast<uint8_t>(data.count >> (8 * b));
  Bits table;
  for (const int length : lengths) table.Put(static_cast<uint64_t>(length), 6);
  block.insert(block.end(), table.bytes.begin(), table.bytes.end());
  block.insert(block.end(), data.bytes.begin(), data.bytes.end());
  return block;
}

// Canonical codes as the library numbers them, a symbol 0 whose code is
// longer than the table's 12 bits, and code tables that are no prefix code.
TEST(HuffmanCodes, CanonicalCodesAndTablesThatAreNoPrefixCode) {
  // Lengths 15, 15, 14, 13, ..., 1: symbol 0 is fifteen 0 bits, symbol 15 is
  // "1", symbol 1 fourteen 0 bits and a 1, symbol 2 thirteen 0 bits and a 1.
  std::vector<int> complete = {15, 15};
  for (int length = 14; length >= 1; --length) complete.push_back(length);
  complete.push_back(0);  // the run code, unused
  Bits data;
  data.Put(0, 15);
  data.Put(1, 1);
  data.Put(1, 15);
  data.Put(1, 14);
  const std::vector<uint8_t> block = HuffmanBlock(complete, data);
  exrfile::CodecScratch scratch;
  std::string why;
  uint16_t values[4] = {};
  ASSERT_TRUE(exrfile::HuffmanDecode(block.data(), static_cast<int64_t>(block.size()), values, 4, scratch, &why)) << why;
  EXPECT_EQ(std::vector<uint16_t>(values, values + 4), (std::vector<uint16_t>{0, 15, 1, 2}));

  const struct {
    const char* what;
    std::vector<int> lengths;
    const char* fault;
  } faults[] = {
      {"a code of 1 bit that begins three of 2 bits", {1, 2, 2, 2, 0}, "a Huffman code that another one begins"},
      {"three codes of 1 bit", {1, 1, 1, 0}, "a Huffman code longer than its length"},
  };
  for (const auto& fault : faults) {
    Bits zeros;
    zeros.Put(0, 8);
    const std::vector<uint8_t> bad = HuffmanBlock(fault.lengths, zeros);
    EXPECT_FALSE(exrfile::HuffmanDecode(bad.data(), static_cast<int64_t>(bad.size()), values, 4, scratch, &why))
        << fault.what;
    EXPECT_EQ(why, fault.fault) << fault.what;
  }
}

TEST(DwaTransform, ToLinearTableIsTheLibrarys) {
  // The hash of the library's dwaCompressorToLinear, its 65,536 entries
  // little-endian.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (uint32_t half = 0; half < 65536; ++half) hash = Fnv(hash, exrfile::DwaToLinear(static_cast<uint16_t>(half)), 2);
  EXPECT_EQ(hash, 0x7419669514adb281ull);
  EXPECT_EQ(exrfile::DwaToLinear(0x3C00), 0x3C00) << "1 stays 1";
  EXPECT_EQ(exrfile::DwaToLinear(0xFE00), 0) << "a NaN becomes 0";
}

// A version 2 block's rules: 88 bytes of sizes, then a 16-bit size that
// counts itself, then the rules.
std::vector<uint8_t> RulesBlock(int32_t declared, const std::vector<uint8_t>& rules) {
  std::vector<uint8_t> block(88, 0);
  block.push_back(static_cast<uint8_t>(declared));
  block.push_back(static_cast<uint8_t>(declared >> 8));
  block.insert(block.end(), rules.begin(), rules.end());
  return block;
}

// One rule as a writer stores it: name, 0, set index + 1 | scheme | any case, type.
std::vector<uint8_t> Rule(const std::string& suffix, int set, int scheme, bool anyCase, int type, bool ended = true) {
  std::vector<uint8_t> bytes(suffix.begin(), suffix.end());
  if (ended) bytes.push_back(0);
  bytes.push_back(static_cast<uint8_t>((set + 1) << 4 | scheme << 2 | (anyCase ? 1 : 0)));
  bytes.push_back(static_cast<uint8_t>(type));
  return bytes;
}

std::vector<uint8_t> Joined(std::vector<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(DwaRules, ReadAsTheLibraryReadsThem) {
  using exrfile::kDwaLossy;
  using exrfile::kDwaRuns;
  const std::vector<uint8_t> red = Rule("R", 0, kDwaLossy, false, 1);
  // A name of 256 bytes without its 0: the rule counts 259 bytes and takes
  // 258, so the next is read a byte early and the sections start there.
  const std::vector<uint8_t> longName = Rule(std::string(256, 'x'), -1, kDwaRuns, true, 2, false);
  const struct {
    const char* what;
    std::vector<uint8_t> block;
    std::string refusal;  // empty where the rules read
    size_t rules;
    int64_t dataStart;
  } rows[] = {
      {"one rule", RulesBlock(2 + 4, red), "", 1, 94},
      // The block holds as many bytes as the size counts: one after the rules.
      {"a long name, then a rule",
       RulesBlock(2 + 259 + 4, Joined({longName, Rule("A", -1, kDwaRuns, false, 1), {0}})), "", 2, 352},
      {"no rules", RulesBlock(2, {}), "", 0, 90},
      {"a size below 2", RulesBlock(1, red), "a size below 2", 0, 0},
      {"a rule past the size", RulesBlock(2 + 3, red), "cut off", 0, 0},
      {"a rule past the block", RulesBlock(2 + 4, {'R'}), "shorter than its sizes", 0, 0},
      {"a set index of 3", RulesBlock(2 + 4, Rule("R", 3, kDwaLossy, false, 1)), "not one the format knows", 0, 0},
      {"scheme 3", RulesBlock(2 + 4, Rule("R", 0, 3, false, 1)), "not one the format knows", 0, 0},
      {"type 3", RulesBlock(2 + 4, Rule("R", 0, kDwaLossy, false, 3)), "not one the format knows", 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<exrfile::DwaRule> rules;
    int64_t dataStart = 0;
    std::string why;
    const bool read = exrfile::ReadDwaRules(row.block.data(), static_cast<int64_t>(row.block.size()), 88, 0,
                                            &dataStart, &rules, &why);
    if (!row.refusal.empty()) {
      EXPECT_FALSE(read);
      EXPECT_NE(why.find(row.refusal), std::string::npos) << why;
      continue;
    }
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(rules.size(), row.rules);
    EXPECT_EQ(dataStart, row.dataStart);
  }
}

TEST(DwaRules, SortChannelsAsTheLibrarySortsThem) {
  using exrfile::ChannelEntry;
  using exrfile::DwaRule;
  using exrfile::kDwaLossy;
  using exrfile::kDwaRest;
  using exrfile::kDwaRuns;
  const auto half = [](const char* name, int32_t ySampling = 1) { return ChannelEntry{name, 1, 0, 1, ySampling}; };
  const std::vector<DwaRule> rgb = {{"R", kDwaLossy, 1, 0, false}, {"G", kDwaLossy, 1, 1, false},
                                    {"B", kDwaLossy, 1, 2, false}, {"A", kDwaRuns, 1, -1, false}};
  using Sets = std::vector<std::array<int32_t, 3>>;
  const struct {
    const char* what;
    std::vector<ChannelEntry> channels;
    std::vector<DwaRule> rules;
    std::vector<int32_t> schemes;
    Sets sets;
    bool refused;
  } rows[] = {
      {"sets by prefix, in byte order", {half("A"), half("B"), half("G"), half("R"), half("a.B"), half("a.G"), half("a.R")},
       rgb, {kDwaRuns, kDwaLossy, kDwaLossy, kDwaLossy, kDwaLossy, kDwaLossy, kDwaLossy}, Sets{{3, 2, 1}, {6, 5, 4}},
       false},
      {"another sampling: no set", {half("B"), half("G", 2), half("R")}, rgb, {kDwaLossy, kDwaLossy, kDwaLossy}, Sets{},
       false},
      {"the last rule that matches wins", {half("B"), half("G"), half("R")},
       {rgb[0], rgb[1], rgb[2], {"R", kDwaRuns, 1, -1, false}}, {kDwaLossy, kDwaLossy, kDwaRuns}, Sets{{2, 1, 0}},
       false},
      {"any case lowers the name, not the rule", {half("B"), half("G"), half("R")},
       {{"r", kDwaLossy, 1, -1, true}, {"G", kDwaLossy, 1, -1, true}}, {kDwaRest, kDwaRest, kDwaLossy}, Sets{}, false},
      {"a type the rule is not for", {ChannelEntry{"R", 2, 0, 1, 1}}, rgb, {kDwaRest}, Sets{}, false},
      {"one channel twice in a set", {half("B"), half("R")},
       {rgb[0], {"R", kDwaLossy, 1, 1, false}, rgb[2]}, {kDwaLossy, kDwaLossy}, Sets{}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<int32_t> schemes;
    Sets sets;
    std::string why;
    const bool sorted = exrfile::SortDwaChannels(row.channels, row.rules, &schemes, &sets, &why);
    EXPECT_EQ(sorted, !row.refused) << why;
    if (!sorted) continue;
    EXPECT_EQ(schemes, row.schemes);
    EXPECT_EQ(sets, row.sets);
  }
}

}  // namespace

// DWA's arithmetic against the OpenEXR library's, natively and in the
// Windows build: each inverse DCT on blocks whose last rows are zero, and
// the nonlinear-to-linear table whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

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
    alignas(32) float avx[64], sse2[64];
    MakeBlock(avx, row.seed, row.zeroedRows);
    std::memcpy(sse2, avx, sizeof avx);
    exrfile::InverseDct(avx, row.zeroedRows, exrfile::DctOrder::kAvx);
    exrfile::InverseDct(sse2, row.zeroedRows, exrfile::DctOrder::kSse2);
    EXPECT_EQ(HashOf(avx), row.avx);
    EXPECT_EQ(HashOf(sse2), row.sse2);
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

}  // namespace

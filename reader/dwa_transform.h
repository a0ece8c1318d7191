// The arithmetic of DWA's lossy blocks, in binary32 and in the order the
// OpenEXR library computes it, so that every sample rounds as it does.
#pragma once

#include <cstdint>

namespace exrfile {

// The library has two inverse DCTs on x86-64 that sum in different orders
// and so differ in about one sample in 8,000: one where the processor and
// the system run AVX, one with SSE2 elsewhere.
enum class DctOrder { kAvx, kSse2 };

// The order the library uses on this processor.
DctOrder ProcessorDctOrder();

// An 8x8 block of coefficients, row by row, transformed in place. Rows from
// `8 - zeroedRows` on are known to be zero; the AVX order skips work on
// them, which can change the sign of a zero.
void InverseDct(float block[64], int zeroedRows, DctOrder order);
// The AVX order on four lanes, as InverseDct runs it on processors without
// AVX (where eight lanes run it otherwise); the same bits either way.
void InverseDctAvxOnFourLanes(float block[64], int zeroedRows);
// A block with only its DC coefficient.
void InverseDctOfDc(float block[64]);

// Y'CbCr back to R'G'B', in place: the whole block, or one value for a
// block that is flat in all three.
void YcbcrToRgb(float y[64], float cb[64], float cr[64]);
void YcbcrToRgbOne(float& y, float& cb, float& cr);

// Rounds a block's 64 values to halves as HalfNearest does. The values are
// results of arithmetic, so any NaN among them is quiet, and the
// processor's converter (F16C), used where there is one, rounds them alike.
void HalvesNearest(const float values[64], uint16_t halves[64]);

// The table from DWA's nonlinear halves back to linear ones, indexed by
// the nonlinear half's bits.
const uint16_t* DwaToLinearTable();
inline uint16_t DwaToLinear(uint16_t half) { return DwaToLinearTable()[half]; }

}  // namespace exrfile

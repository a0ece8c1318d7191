#include "reader/dwa_transform.h"

#include <array>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "exr/processor.h"
#include "reader/dwa_basis.h"
#include "reader/half_rounding.h"

namespace exrfile {

namespace {

using namespace dwa_basis;

// Four binary32 lanes: SSE2 where there is SSE2, else plain floats. Each
// lane rounds as one scalar operation would, so both give the same bits.
#if defined(__SSE2__) || defined(_M_X64)
struct Lanes {
  __m128 v;
};
inline Lanes Load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void Store(float* p, Lanes a) { _mm_storeu_ps(p, a.v); }
inline Lanes Splat(float x) { return {_mm_set1_ps(x)}; }
inline Lanes Of(float a, float b, float c, float d) { return {_mm_setr_ps(a, b, c, d)}; }
inline Lanes operator+(Lanes a, Lanes b) { return {_mm_add_ps(a.v, b.v)}; }
inline Lanes operator-(Lanes a, Lanes b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Lanes operator*(Lanes a, Lanes b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Lanes Reversed(Lanes a) { return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(0, 1, 2, 3))}; }
#else
struct Lanes {
  float v[4];
};
inline Lanes Load(const float* p) { return {{p[0], p[1], p[2], p[3]}}; }
inline void Store(float* p, Lanes a) {
  for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
inline Lanes Splat(float x) { return {{x, x, x, x}}; }
inline Lanes Of(float a, float b, float c, float d) { return {{a, b, c, d}}; }
inline Lanes operator+(Lanes a, Lanes b) {
  return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline Lanes operator-(Lanes a, Lanes b) {
  return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
inline Lanes operator*(Lanes a, Lanes b) {
  return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline Lanes Reversed(Lanes a) { return {{a.v[3], a.v[2], a.v[1], a.v[0]}}; }
#endif

// The even part of the 1-D inverse takes coefficients 0, 2, 4, 6 through
// M1, the odd part 1, 3, 5, 7 through M2; here by columns, one per input.
struct Basis {
  Lanes even[4], odd[4];
  Lanes a, b, c, d, e, f, g;
};

const Basis& TheBasis() {
  static const Basis basis{{Of(kA, kA, kA, kA), Of(kC, kF, -kF, -kC), Of(kA, -kA, -kA, kA), Of(kF, -kC, kC, -kF)},
                           {Of(kB, kD, kE, kG), Of(kD, -kG, -kB, -kE), Of(kE, -kB, kG, kD), Of(kG, -kE, kD, -kB)},
                           Splat(kA),
                           Splat(kB),
                           Splat(kC),
                           Splat(kD),
                           Splat(kE),
                           Splat(kF),
                           Splat(kG)};
  return basis;
}

// One row as the AVX code transforms it: each output the sum of two pairs
// of products; outputs 4 to 7 are the differences, in reverse.
inline void RowAvx(const Basis& m, float* row) {
  const Lanes even =
      (m.even[0] * Splat(row[0]) + m.even[1] * Splat(row[2])) + (m.even[2] * Splat(row[4]) + m.even[3] * Splat(row[6]));
  const Lanes odd =
      (m.odd[0] * Splat(row[1]) + m.odd[1] * Splat(row[3])) + (m.odd[2] * Splat(row[5]) + m.odd[3] * Splat(row[7]));
  Store(row, even + odd);
  Store(row + 4, Reversed(even - odd));
}

// Four columns' outputs: rows 0 to 3 the sums of the even and odd parts,
// rows 7 to 4 their differences.
inline void StoreColumns(float* column, const std::array<Lanes, 4>& even, const std::array<Lanes, 4>& odd) {
  for (int k = 0; k < 4; ++k) {
    Store(column + 8 * k, even[k] + odd[k]);
    Store(column + 8 * (7 - k), even[k] - odd[k]);
  }
}

// The AVX code's columns, four at a time: its sums take each row only where
// the rows up to it are not known zeros, so `rows` (8 - zeroedRows) decides
// the terms, which can change the sign of a zero.
void ColumnsAvx(const Basis& m, float* block, int rows) {
  for (int x = 0; x < 8; x += 4) {
    Lanes v[8];
    for (int k = 0; k < 8; ++k) v[k] = Load(block + 8 * k + x);
    const auto has = [rows](int k) { return k < rows; };
    // beta0 = b v1 + d v3 + e v5 + g v7
    Lanes beta0 = m.b * v[1];
    if (has(3)) beta0 = m.d * v[3] + beta0;
    if (has(5)) {
      Lanes tail = m.e * v[5];
      if (has(7)) tail = m.g * v[7] + tail;
      beta0 = tail + beta0;
    }
    // beta1 = d v1 - (g v3 + b v5) - e v7
    Lanes beta1 = m.d * v[1];
    if (has(3)) {
      Lanes middle = m.g * v[3];
      if (has(5)) middle = m.b * v[5] + middle;
      beta1 = beta1 - middle;
    }
    if (has(7)) beta1 = beta1 - m.e * v[7];
    // beta2 = e v1 - b v3 + g v5 + d v7
    Lanes beta2 = m.e * v[1];
    if (has(3)) beta2 = beta2 - m.b * v[3];
    if (has(5)) beta2 = beta2 + m.g * v[5];
    if (has(7)) beta2 = beta2 + m.d * v[7];
    // beta3 = (g v1 + d v5) - (e v3 + b v7)
    Lanes beta3 = m.g * v[1];
    if (has(3)) {
      Lanes back = m.e * v[3];
      if (has(5)) beta3 = m.d * v[5] + beta3;
      if (has(7)) back = m.b * v[7] + back;
      beta3 = beta3 - back;
    }
    // The even outputs from a v0 +- a v4 and c v2 + f v6, f v2 - c v6.
    Lanes sum = m.a * v[0];
    Lanes difference = sum;
    if (has(4)) {
      const Lanes a4 = m.a * v[4];
      sum = sum + a4;
      difference = difference - a4;
    }
    Lanes even0 = sum, even3 = sum, even1 = difference, even2 = difference;
    if (has(2)) {
      Lanes cf = m.c * v[2];
      if (has(6)) cf = cf + m.f * v[6];
      even0 = sum + cf;
      even3 = sum - cf;
      Lanes fc = m.f * v[2];
      if (has(6)) fc = fc - m.c * v[6];
      even1 = difference + fc;
      even2 = difference - fc;
    }
    StoreColumns(block + x, {even0, even1, even2, even3}, {beta0, beta1, beta2, beta3});
  }
}

void InverseDctAvx(float* block, int zeroedRows) {
  const Basis& m = TheBasis();
  const int rows = 8 - zeroedRows;
  if (rows == 1) {
    // Only the first row: every row of the result is a times its transform.
    RowAvx(m, block);
    const Lanes left = Load(block) * m.a, right = Load(block + 4) * m.a;
    for (int k = 0; k < 8; ++k) {
      Store(block + 8 * k, left);
      Store(block + 8 * k + 4, right);
    }
    return;
  }
  // Rows go in pairs; a pair is transformed when its first row may hold
  // coefficients.
  for (int row = 0; row < rows; row += 2) {
    RowAvx(m, block + 8 * row);
    RowAvx(m, block + 8 * row + 8);
  }
  ColumnsAvx(m, block, rows);
}

// The SSE2 code: each row as a matrix times a vector, summed from zero one
// input at a time; the columns grouped as the scalar code groups them.
void InverseDctSse2(float* block) {
  const Basis& m = TheBasis();
  for (int row = 0; row < 8; ++row) {
    float* r = block + 8 * row;
    Lanes even = Splat(0.0f);
    even = even + Splat(r[0]) * m.even[0];
    even = even + Splat(r[2]) * m.even[1];
    even = even + Splat(r[4]) * m.even[2];
    even = even + Splat(r[6]) * m.even[3];
    Lanes odd = Splat(0.0f);
    odd = odd + Splat(r[1]) * m.odd[0];
    odd = odd + Splat(r[3]) * m.odd[1];
    odd = odd + Splat(r[5]) * m.odd[2];
    odd = odd + Splat(r[7]) * m.odd[3];
    Store(r, even + odd);
    Store(r + 4, Reversed(even - odd));
  }
  for (int x = 0; x < 8; x += 4) {
    Lanes v[8];
    for (int k = 0; k < 8; ++k) v[k] = Load(block + 8 * k + x);
    const Lanes alpha0 = m.c * v[2], alpha1 = m.f * v[2], alpha2 = m.c * v[6], alpha3 = m.f * v[6];
    const Lanes beta0 = (v[1] * m.b + v[3] * m.d) + (v[5] * m.e + v[7] * m.g);
    const Lanes beta1 = (v[1] * m.d - v[3] * m.g) - (v[5] * m.b + v[7] * m.e);
    const Lanes beta2 = (v[1] * m.e - v[3] * m.b) + (v[5] * m.g + v[7] * m.d);
    const Lanes beta3 = (v[1] * m.g - v[3] * m.e) + (v[5] * m.d - v[7] * m.b);
    const Lanes theta0 = m.a * (v[0] + v[4]);
    const Lanes theta3 = m.a * (v[0] - v[4]);
    const Lanes theta1 = alpha0 + alpha3;
    const Lanes theta2 = alpha1 - alpha2;
    const Lanes gamma0 = theta0 + theta1, gamma1 = theta3 + theta2;
    const Lanes gamma2 = theta3 - theta2, gamma3 = theta0 - theta1;
    StoreColumns(block + x, {gamma0, gamma1, gamma2, gamma3}, {beta0, beta1, beta2, beta3});
  }
}

const char kToLinearSteps[] =
#include "reader/dwa_to_linear_steps.inc"
    ;

// Entries from 0 to 0x7BFF as steps; a negative half maps as its
// magnitude does, with the sign (but -0 to 0), and infinities and NaNs to 0.
struct ToLinearTable {
  uint16_t entries[65536];
  ToLinearTable() {
    entries[0] = 0;
    for (int i = 1; i < 0x7C00; ++i) {
      entries[i] = static_cast<uint16_t>(entries[i - 1] + (kToLinearSteps[i - 1] - 'a'));
    }
    for (int i = 0x7C00; i < 0x8000; ++i) entries[i] = 0;
    entries[0x8000] = 0;
    for (int i = 0x8001; i < 0x10000; ++i) {
      const int magnitude = i & 0x7FFF;
      entries[i] = magnitude >= 0x7C00 ? 0 : static_cast<uint16_t>(entries[magnitude] | 0x8000);
    }
  }
};

}  // namespace

DctOrder ProcessorDctOrder() {
#ifdef MONDREL_X86_SIMD
  static const DctOrder order = ProcessorHasAvx() ? DctOrder::kAvx : DctOrder::kSse2;
  return order;
#else
  return DctOrder::kSse2;
#endif
}

#ifdef MONDREL_X86_SIMD
void InverseDctAvxEightLanes(float* block, int zeroedRows);
#endif

void InverseDct(float block[64], int zeroedRows, DctOrder order) {
  if (order != DctOrder::kAvx) {
    InverseDctSse2(block);
    return;
  }
#ifdef MONDREL_X86_SIMD
  static const bool avx = ProcessorHasAvx();
  if (avx) {
    InverseDctAvxEightLanes(block, zeroedRows);
    return;
  }
#endif
  InverseDctAvx(block, zeroedRows);
}

void InverseDctAvxOnFourLanes(float block[64], int zeroedRows) { InverseDctAvx(block, zeroedRows); }

void InverseDctOfDc(float block[64]) {
  const float value = block[0] * kA * kA;
  for (int i = 0; i < 64; ++i) block[i] = value;
}

void YcbcrToRgbOne(float& y, float& cb, float& cr) {
  const float luma = y, blue = cb, red = cr;
  y = luma + 1.5747f * red;
  cb = luma - 0.1873f * blue - 0.4682f * red;
  cr = luma + 1.8556f * blue;
}

void YcbcrToRgb(float y[64], float cb[64], float cr[64]) {
  // The library's SSE2 loop: the same values as one at a time.
  const Lanes toRed = Splat(1.5747f), fromBlue = Splat(-0.1873f), fromRed = Splat(-0.4682f), toBlue = Splat(1.8556f);
  for (int i = 0; i < 64; i += 4) {
    const Lanes luma = Load(y + i), blue = Load(cb + i), red = Load(cr + i);
    Store(y + i, luma + red * toRed);
    Store(cb + i, (blue * fromBlue + luma) + red * fromRed);
    Store(cr + i, toBlue * blue + luma);
  }
}

#ifdef MONDREL_X86_SIMD
void HalvesNearestF16c(const float values[64], uint16_t halves[64]);
#endif

void HalvesNearest(const float values[64], uint16_t halves[64]) {
#ifdef MONDREL_X86_SIMD
  static const bool converter = ProcessorHasF16c();
  if (converter) {
    HalvesNearestF16c(values, halves);
    return;
  }
#endif
  for (int i = 0; i < 64; ++i) halves[i] = HalfNearest(values[i]);
}

const uint16_t* DwaToLinearTable() {
  static const ToLinearTable table;
  return table.entries;
}

}  // namespace exrfile

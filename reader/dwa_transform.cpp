#include "reader/dwa_transform.h"

#include "exr/processor.h"

namespace exrfile {

namespace {

// The basis, as 0.5 cos(k pi / 16), written as the library writes it.
constexpr float kA = 3.535536e-01f;  // k = 4
constexpr float kB = 4.903927e-01f;  // k = 1
constexpr float kC = 4.619398e-01f;  // k = 2
constexpr float kD = 4.157349e-01f;  // k = 3
constexpr float kE = 2.777855e-01f;  // k = 5
constexpr float kF = 1.913422e-01f;  // k = 6
constexpr float kG = 9.754573e-02f;  // k = 7

// The even part of the 1-D inverse takes coefficients 0, 2, 4, 6 through
// M1, the odd part 1, 3, 5, 7 through M2; here by columns, one per input.
constexpr float kEvenColumns[4][4] = {{kA, kA, kA, kA}, {kC, kF, -kF, -kC}, {kA, -kA, -kA, kA}, {kF, -kC, kC, -kF}};
constexpr float kOddColumns[4][4] = {{kB, kD, kE, kG}, {kD, -kG, -kB, -kE}, {kE, -kB, kG, kD}, {kG, -kE, kD, -kB}};

// One row as the AVX code transforms it: each output the sum of two pairs.
void RowAvx(float* row) {
  float even[4], odd[4];
  for (int j = 0; j < 4; ++j) {
    even[j] = (kEvenColumns[0][j] * row[0] + kEvenColumns[1][j] * row[2]) +
              (kEvenColumns[2][j] * row[4] + kEvenColumns[3][j] * row[6]);
    odd[j] = (kOddColumns[0][j] * row[1] + kOddColumns[1][j] * row[3]) +
             (kOddColumns[2][j] * row[5] + kOddColumns[3][j] * row[7]);
  }
  for (int j = 0; j < 4; ++j) {
    row[j] = even[j] + odd[j];
    row[7 - j] = even[j] - odd[j];
  }
}

// The AVX code's columns: its sums take each row only where the rows up to
// it are not known zeros, so `rows` (8 - zeroedRows) decides the terms.
void ColumnsAvx(float* block, int rows) {
  for (int x = 0; x < 8; ++x) {
    float v[8];
    for (int k = 0; k < 8; ++k) v[k] = block[8 * k + x];
    const auto has = [rows](int k) { return k < rows; };
    // beta0 = b v1 + d v3 + e v5 + g v7
    float beta0 = kB * v[1];
    if (has(3)) beta0 = kD * v[3] + beta0;
    if (has(5)) {
      float tail = kE * v[5];
      if (has(7)) tail = kG * v[7] + tail;
      beta0 = tail + beta0;
    }
    // beta1 = d v1 - (g v3 + b v5) - e v7
    float beta1 = kD * v[1];
    if (has(3)) {
      float middle = kG * v[3];
      if (has(5)) middle = kB * v[5] + middle;
      beta1 = beta1 - middle;
    }
    if (has(7)) beta1 = beta1 - kE * v[7];
    // beta2 = e v1 - b v3 + g v5 + d v7
    float beta2 = kE * v[1];
    if (has(3)) beta2 = beta2 - kB * v[3];
    if (has(5)) beta2 = beta2 + kG * v[5];
    if (has(7)) beta2 = beta2 + kD * v[7];
    // beta3 = (g v1 + d v5) - (e v3 + b v7)
    float beta3 = kG * v[1];
    if (has(3)) {
      float back = kE * v[3];
      if (has(5)) beta3 = kD * v[5] + beta3;
      if (has(7)) back = kB * v[7] + back;
      beta3 = beta3 - back;
    }
    // The even outputs from a v0 +- a v4 and c v2 + f v6, f v2 - c v6.
    float sum = kA * v[0];
    float difference = sum;
    if (has(4)) {
      const float a4 = kA * v[4];
      sum = sum + a4;
      difference = difference - a4;
    }
    float even0 = sum, even3 = sum, even1 = difference, even2 = difference;
    if (has(2)) {
      float cf = kC * v[2];
      if (has(6)) cf = cf + kF * v[6];
      even0 = sum + cf;
      even3 = sum - cf;
      float fc = kF * v[2];
      if (has(6)) fc = fc - kC * v[6];
      even1 = difference + fc;
      even2 = difference - fc;
    }
    block[x] = even0 + beta0;
    block[8 + x] = even1 + beta1;
    block[16 + x] = even2 + beta2;
    block[24 + x] = even3 + beta3;
    block[32 + x] = even3 - beta3;
    block[40 + x] = even2 - beta2;
    block[48 + x] = even1 - beta1;
    block[56 + x] = even0 - beta0;
  }
}

void InverseDctAvx(float* block, int zeroedRows) {
  const int rows = 8 - zeroedRows;
  if (rows == 1) {
    // Only the first row: transformed as a pair with the second, then every
    // row of the result is a times it.
    RowAvx(block);
    for (int x = 0; x < 8; ++x) {
      const float value = block[x] * kA;
      for (int k = 0; k < 8; ++k) block[8 * k + x] = value;
    }
    return;
  }
  // Rows go in pairs; a pair is transformed when its first row may hold
  // coefficients.
  for (int row = 0; row < 8; row += 2) {
    if (row >= rows) break;
    RowAvx(block + 8 * row);
    RowAvx(block + 8 * row + 8);
  }
  ColumnsAvx(block, rows);
}

// The SSE2 code: each row as a matrix times a vector, summed from zero one
// input at a time; the columns grouped as the scalar code groups them.
void InverseDctSse2(float* block) {
  for (int row = 0; row < 8; ++row) {
    float* r = block + 8 * row;
    float even[4], odd[4];
    for (int j = 0; j < 4; ++j) {
      even[j] = 0.0f;
      even[j] = even[j] + r[0] * kEvenColumns[0][j];
      even[j] = even[j] + r[2] * kEvenColumns[1][j];
      even[j] = even[j] + r[4] * kEvenColumns[2][j];
      even[j] = even[j] + r[6] * kEvenColumns[3][j];
      odd[j] = 0.0f;
      odd[j] = odd[j] + r[1] * kOddColumns[0][j];
      odd[j] = odd[j] + r[3] * kOddColumns[1][j];
      odd[j] = odd[j] + r[5] * kOddColumns[2][j];
      odd[j] = odd[j] + r[7] * kOddColumns[3][j];
    }
    for (int j = 0; j < 4; ++j) {
      r[j] = even[j] + odd[j];
      r[7 - j] = even[j] - odd[j];
    }
  }
  for (int x = 0; x < 8; ++x) {
    float v[8];
    for (int k = 0; k < 8; ++k) v[k] = block[8 * k + x];
    const float alpha0 = kC * v[2], alpha1 = kF * v[2], alpha2 = kC * v[6], alpha3 = kF * v[6];
    const float beta0 = (v[1] * kB + v[3] * kD) + (v[5] * kE + v[7] * kG);
    const float beta1 = (v[1] * kD - v[3] * kG) - (v[5] * kB + v[7] * kE);
    const float beta2 = (v[1] * kE - v[3] * kB) + (v[5] * kG + v[7] * kD);
    const float beta3 = (v[1] * kG - v[3] * kE) + (v[5] * kD - v[7] * kB);
    const float theta0 = kA * (v[0] + v[4]);
    const float theta3 = kA * (v[0] - v[4]);
    const float theta1 = alpha0 + alpha3;
    const float theta2 = alpha1 - alpha2;
    const float gamma0 = theta0 + theta1, gamma1 = theta3 + theta2;
    const float gamma2 = theta3 - theta2, gamma3 = theta0 - theta1;
    block[x] = gamma0 + beta0;
    block[8 + x] = gamma1 + beta1;
    block[16 + x] = gamma2 + beta2;
    block[24 + x] = gamma3 + beta3;
    block[32 + x] = gamma3 - beta3;
    block[40 + x] = gamma2 - beta2;
    block[48 + x] = gamma1 - beta1;
    block[56 + x] = gamma0 - beta0;
  }
}

const char kToLinearSteps[] =
#include "reader/dwa_to_linear_steps.inc"
    ;

struct ToLinearTable {
  uint16_t entries[0x7C00];
  ToLinearTable() {
    entries[0] = 0;
    for (int i = 1; i < 0x7C00; ++i) {
      entries[i] = static_cast<uint16_t>(entries[i - 1] + (kToLinearSteps[i - 1] - 'a'));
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

void InverseDct(float block[64], int zeroedRows, DctOrder order) {
  if (order == DctOrder::kAvx) {
    InverseDctAvx(block, zeroedRows);
  } else {
    InverseDctSse2(block);
  }
}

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
  for (int i = 0; i < 64; ++i) {
    const float luma = y[i], blue = cb[i], red = cr[i];
    y[i] = luma + red * 1.5747f;
    cb[i] = (blue * -0.1873f + luma) + red * -0.4682f;
    cr[i] = 1.8556f * blue + luma;
  }
}

uint16_t DwaToLinear(uint16_t half) {
  static const ToLinearTable table;
  const uint16_t magnitude = half & 0x7FFF;
  if (magnitude >= 0x7C00) return 0;  // infinities and NaNs
  const uint16_t linear = table.entries[magnitude];
  return (half & 0x8000) != 0 && magnitude != 0 ? static_cast<uint16_t>(linear | 0x8000) : linear;
}

}  // namespace exrfile

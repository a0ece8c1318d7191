// The AVX order of DWA's inverse DCT on eight lanes, built with AVX and
// called only where the processor and the system run it. Each lane does
// the four-lane code's operations in its order, so both give the same bits:
// rows go two at a time (one in each half), columns all eight at once.
#include "exr/processor.h"
#include "reader/dwa_basis.h"

#ifdef MONDREL_X86_SIMD
#include <immintrin.h>

namespace exrfile {

namespace {

using namespace dwa_basis;

inline __m256 Twice(float a, float b, float c, float d) { return _mm256_setr_ps(a, b, c, d, a, b, c, d); }
// The k-th coefficient of each of two rows, four times over.
inline __m256 Pair(const float* first, const float* second, int k) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm_set1_ps(first[k])), _mm_set1_ps(second[k]), 1);
}
inline __m256 Add(__m256 a, __m256 b) { return _mm256_add_ps(a, b); }
inline __m256 Sub(__m256 a, __m256 b) { return _mm256_sub_ps(a, b); }
inline __m256 Mul(__m256 a, __m256 b) { return _mm256_mul_ps(a, b); }

struct Basis8 {
  __m256 even[4], odd[4];
  __m256 a, b, c, d, e, f, g;
};

const Basis8& TheBasis8() {
  static const Basis8 basis{{Twice(kA, kA, kA, kA), Twice(kC, kF, -kF, -kC), Twice(kA, -kA, -kA, kA),
                             Twice(kF, -kC, kC, -kF)},
                            {Twice(kB, kD, kE, kG), Twice(kD, -kG, -kB, -kE), Twice(kE, -kB, kG, kD),
                             Twice(kG, -kE, kD, -kB)},
                            _mm256_set1_ps(kA),
                            _mm256_set1_ps(kB),
                            _mm256_set1_ps(kC),
                            _mm256_set1_ps(kD),
                            _mm256_set1_ps(kE),
                            _mm256_set1_ps(kF),
                            _mm256_set1_ps(kG)};
  return basis;
}

// Two rows: each output the sum of two pairs of products; outputs 4 to 7
// the differences, in reverse.
void TwoRows(const Basis8& m, float* first, float* second) {
  const __m256 even = Add(Add(Mul(m.even[0], Pair(first, second, 0)), Mul(m.even[1], Pair(first, second, 2))),
                          Add(Mul(m.even[2], Pair(first, second, 4)), Mul(m.even[3], Pair(first, second, 6))));
  const __m256 odd = Add(Add(Mul(m.odd[0], Pair(first, second, 1)), Mul(m.odd[1], Pair(first, second, 3))),
                         Add(Mul(m.odd[2], Pair(first, second, 5)), Mul(m.odd[3], Pair(first, second, 7))));
  const __m256 sum = Add(even, odd);
  const __m256 difference = _mm256_permute_ps(Sub(even, odd), 0x1B);  // reversed in each half
  _mm256_storeu_ps(first, _mm256_permute2f128_ps(sum, difference, 0x20));
  _mm256_storeu_ps(second, _mm256_permute2f128_ps(sum, difference, 0x31));
}

// Every column at once; the sums take each row only where the rows up to
// it are not known zeros, as the four-lane code does.
void Columns(const Basis8& m, float* block, int rows) {
  __m256 v[8];
  for (int k = 0; k < 8; ++k) v[k] = _mm256_loadu_ps(block + 8 * k);
  const auto has = [rows](int k) { return k < rows; };
  __m256 beta0 = Mul(m.b, v[1]);
  if (has(3)) beta0 = Add(Mul(m.d, v[3]), beta0);
  if (has(5)) {
    __m256 tail = Mul(m.e, v[5]);
    if (has(7)) tail = Add(Mul(m.g, v[7]), tail);
    beta0 = Add(tail, beta0);
  }
  __m256 beta1 = Mul(m.d, v[1]);
  if (has(3)) {
    __m256 middle = Mul(m.g, v[3]);
    if (has(5)) middle = Add(Mul(m.b, v[5]), middle);
    beta1 = Sub(beta1, middle);
  }
  if (has(7)) beta1 = Sub(beta1, Mul(m.e, v[7]));
  __m256 beta2 = Mul(m.e, v[1]);
  if (has(3)) beta2 = Sub(beta2, Mul(m.b, v[3]));
  if (has(5)) beta2 = Add(beta2, Mul(m.g, v[5]));
  if (has(7)) beta2 = Add(beta2, Mul(m.d, v[7]));
  __m256 beta3 = Mul(m.g, v[1]);
  if (has(3)) {
    __m256 back = Mul(m.e, v[3]);
    if (has(5)) beta3 = Add(Mul(m.d, v[5]), beta3);
    if (has(7)) back = Add(Mul(m.b, v[7]), back);
    beta3 = Sub(beta3, back);
  }
  __m256 sum = Mul(m.a, v[0]);
  __m256 difference = sum;
  if (has(4)) {
    const __m256 a4 = Mul(m.a, v[4]);
    sum = Add(sum, a4);
    difference = Sub(difference, a4);
  }
  __m256 even[4] = {sum, difference, difference, sum};
  if (has(2)) {
    __m256 cf = Mul(m.c, v[2]);
    if (has(6)) cf = Add(cf, Mul(m.f, v[6]));
    even[0] = Add(sum, cf);
    even[3] = Sub(sum, cf);
    __m256 fc = Mul(m.f, v[2]);
    if (has(6)) fc = Sub(fc, Mul(m.c, v[6]));
    even[1] = Add(difference, fc);
    even[2] = Sub(difference, fc);
  }
  const __m256 odd[4] = {beta0, beta1, beta2, beta3};
  for (int k = 0; k < 4; ++k) {
    _mm256_storeu_ps(block + 8 * k, Add(even[k], odd[k]));
    _mm256_storeu_ps(block + 8 * (7 - k), Sub(even[k], odd[k]));
  }
}

}  // namespace

void InverseDctAvxEightLanes(float* block, int zeroedRows) {
  const Basis8& m = TheBasis8();
  const int rows = 8 - zeroedRows;
  if (rows == 1) {
    // Only the first row: every row of the result is a times its transform.
    float spare[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    TwoRows(m, block, spare);
    const __m256 scaled = Mul(_mm256_loadu_ps(block), m.a);
    for (int k = 0; k < 8; ++k) _mm256_storeu_ps(block + 8 * k, scaled);
    return;
  }
  // Rows go in pairs; a pair is transformed when its first row may hold
  // coefficients.
  for (int row = 0; row < rows; row += 2) TwoRows(m, block + 8 * row, block + 8 * row + 8);
  Columns(m, block, rows);
}

}  // namespace exrfile

#endif  // MONDREL_X86_SIMD

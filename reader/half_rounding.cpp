/*
 * Converts between 16-bit half floats and 32-bit floats by manipulating their bits. Widening maps
 * every half exactly, and a table built once holds all 65536 results. Narrowing rounds to nearest
 * with ties to even, and the sample functions add the library's rule that finite values beyond
 * 65504 become infinities.
 */
#include "reader/half_rounding.h"

#include <cmath>
#include <cstring>

namespace exrfile {

float HalfToFloat(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  uint32_t mantissa = half & 0x3FF;
  uint32_t bits;
  // Exponent 31 is infinity or NaN; the mantissa moves to the top of the float's, so a NaN stays a
  // NaN.
  if (exponent == 0x1F) {
    bits = sign | 0x7F800000 | (mantissa << 13);
  } else if (exponent != 0) {
    // 112 is the float exponent bias of 127 less the half bias of 15.
    bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
  } else if (mantissa == 0) {
    bits = sign;
  } else {
    // A subnormal half is a normal float: shift its leading one into place.
    uint32_t shift = 0;
    while ((mantissa & 0x400) == 0) {
      mantissa <<= 1;
      ++shift;
    }
    // For half 0x0001 the mantissa shifts 10 times to 0x400, giving exponent 113 - 10 = 103, that
    // is 2^-24.
    bits = sign | ((113 - shift) << 23) | ((mantissa & 0x3FF) << 13);
  }
  float value;
  std::memcpy(&value, &bits, 4);
  return value;
}

const float* HalfToFloatTable() {
  struct Table {
    float values[65536];
    Table() {
      for (uint32_t half = 0; half < 65536; ++half) values[half] = HalfToFloat(static_cast<uint16_t>(half));
    }
  };
  static const Table table;
  return table.values;
}

uint16_t HalfNearest(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  uint32_t magnitude = bits & 0x7FFFFFFF;
  const uint16_t sign = static_cast<uint16_t>((bits >> 16) & 0x8000);
  if (magnitude >= 0x38800000) {  // a normal half or more
    if (magnitude >= 0x7F800000) {  // infinity or NaN; a NaN keeps its top bits and stays one
      if (magnitude == 0x7F800000) return static_cast<uint16_t>(sign | 0x7C00);
      const uint32_t payload = (magnitude & 0x7FFFFF) >> 13;
      return static_cast<uint16_t>(sign | 0x7C00 | payload | (payload == 0 ? 1 : 0));
    }
    // 0x477FEFFF lies just below 65520, the midpoint between 65504 and 65536; a tie there rounds
    // to even, which is infinity.
    if (magnitude > 0x477FEFFF) return static_cast<uint16_t>(sign | 0x7C00);
    magnitude -= 0x38000000;
    // Adding 0xFFF plus the lowest kept bit before dropping 13 bits rounds ties to even, and a
    // carry raises the exponent.
    return static_cast<uint16_t>(sign | ((magnitude + 0xFFF + ((magnitude >> 13) & 1)) >> 13));
  }
  // Magnitudes up to 2^-25, half the smallest subnormal, round to zero, the tie included.
  if (magnitude < 0x33000001) return sign;  // rounds to zero
  const uint32_t exponent = magnitude >> 23;
  const uint32_t shift = 0x7E - exponent;
  const uint32_t mantissa = 0x800000 | (magnitude & 0x7FFFFF);
  // `rest` holds the bits shifted out; shift runs from 14 to 24 here.
  const uint32_t rest = mantissa << (32 - shift);
  uint16_t half = static_cast<uint16_t>(sign | (mantissa >> shift));
  if (rest > 0x80000000 || (rest == 0x80000000 && (half & 1) != 0)) ++half;
  return half;
}

uint16_t HalfFromFloatSample(float value) {
  if (std::isfinite(value)) {
    // HalfNearest would round 65510 down to 65504; here it becomes infinity.
    if (value > 65504.0f) return 0x7C00;
    if (value < -65504.0f) return 0xFC00;
  }
  return HalfNearest(value);
}

uint16_t HalfFromUintSample(uint32_t value) {
  return value > 65504 ? uint16_t{0x7C00} : HalfNearest(static_cast<float>(value));
}

}  // namespace exrfile

// Half floats as the OpenEXR library converts them when it reads samples of
// one type into another: widening is exact, narrowing rounds to nearest,
// ties to even.
#pragma once

#include <cstdint>

namespace exrfile {

float HalfToFloat(uint16_t half);
// HalfToFloat of every half, indexed by its bits.
const float* HalfToFloatTable();

// Rounds to the nearest half, ties to even; past the largest half, infinity.
uint16_t HalfNearest(float value);

// What the library stores when it reads a FLOAT or UINT sample into a HALF
// buffer: finite values beyond the half range become infinities.
uint16_t HalfFromFloatSample(float value);
uint16_t HalfFromUintSample(uint32_t value);

}  // namespace exrfile

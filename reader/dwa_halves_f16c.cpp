// Rounding to halves by the processor's converter, nearest even; built with
// F16C for this file alone and called only where the processor has it.
#include "exr/processor.h"

#ifdef MONDREL_X86_SIMD

#include <immintrin.h>

#include <cstdint>

namespace exrfile {

void HalvesNearestF16c(const float values[64], uint16_t halves[64]) {
  for (int i = 0; i < 64; i += 8) {
    const __m128i rounded = _mm256_cvtps_ph(_mm256_loadu_ps(values + i), _MM_FROUND_TO_NEAREST_INT);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(halves + i), rounded);
  }
}

}  // namespace exrfile

#endif

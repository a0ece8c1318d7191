// Luminance-chroma pictures (Y, with RY and BY stored every second pixel
// and line, and A) turned into R, G, B and A halves exactly as the OpenEXR
// library's RGBA interface reads them: chroma rebuilt across, then down,
// with its filters and edge rules, turned into RGB with the luminance
// weights of the file's primaries, and over-saturated pixels pulled back.
#pragma once

#include <cstdint>
#include <vector>

namespace exrfile {

struct LuminanceChroma {
  int64_t width = 0;   // of the data window, whose edges lie on even coordinates
  int64_t height = 0;
  std::vector<uint16_t> luminance;  // Y, width x height halves; empty: 0.5 throughout
  std::vector<uint16_t> red;        // RY, (width / 2) x (height / 2) halves; empty: 0
  std::vector<uint16_t> blue;       // BY, likewise
  std::vector<uint16_t> alpha;      // A, width x height halves; empty: 1.0 throughout
};

// The weights of R, G and B in the luminance, from the primaries and white
// point (x, y of red, green, blue, white); false where they give none.
bool LuminanceWeights(const float chromaticities[8], float weights[3]);

// The primaries and white point of Rec. 709, for files that name none.
extern const float kRec709Chromaticities[8];

// Every pixel as R, G, B, A halves, line after line.
std::vector<uint16_t> RgbaFromLuminanceChroma(const LuminanceChroma& picture, const float weights[3]);

}  // namespace exrfile

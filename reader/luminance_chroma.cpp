// The arithmetic is binary32 throughout, in the library's order, and this
// file is compiled without contraction into fused multiply-adds: every
// rounding to half falls where the library's does.
#include "reader/luminance_chroma.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "reader/half_rounding.h"

namespace exrfile {

namespace {

constexpr uint16_t kHalfOne = 0x3C00;
constexpr uint16_t kHalfOneHalf = 0x3800;

// The chroma filter's taps, for the samples 13, 11, ..., 1 before and 1, 3,
// ..., 13 after the one rebuilt.
constexpr float kTaps[14] = {0.002128f, -0.007540f, 0.019597f, -0.043159f, 0.087929f, -0.186077f, 0.627123f,
                             0.627123f, -0.186077f, 0.087929f, -0.043159f, 0.019597f, -0.007540f, 0.002128f};

struct Pixel {
  uint16_t r, g, b, a;  // in luminance-chroma form: RY, Y, BY, A
};

float F(uint16_t half) { return HalfToFloat(half); }

// Where both operands are NaNs, the processor returns the first one's
// payload, quieted; the library's code, as built, keeps its source's order
// there. Compilers take NaN payloads for unobservable and may swap the
// operands of a commutative operation, so where two values that may both be
// NaNs meet, the NaN is chosen here, by its bits.
float FirstNan(float a) {
  uint32_t bits;
  std::memcpy(&bits, &a, 4);
  bits |= 0x00400000;
  std::memcpy(&a, &bits, 4);
  return a;
}
float Plus(float a, float b) { return std::isnan(a) && std::isnan(b) ? FirstNan(a) : a + b; }
float Minus(float a, float b) { return std::isnan(a) && std::isnan(b) ? FirstNan(a) : a - b; }
float Times(float a, float b) { return std::isnan(a) && std::isnan(b) ? FirstNan(a) : a * b; }
float Over(float a, float b) { return std::isnan(a) && std::isnan(b) ? FirstNan(a) : a / b; }

class Rebuild {
 public:
  Rebuild(const LuminanceChroma& picture, const float weights[3])
      : p_(picture), w_(picture.width), h_(picture.height), yw_{weights[0], weights[1], weights[2]},
        chroma_(static_cast<size_t>(h_ / 2)) {}

  // Line y of the data window (or past it, as the library reads past its
  // edges): the first line stands for those above it, the last but one for
  // those below.
  void YcaLine(int64_t y, std::vector<Pixel>& line) {
    const int64_t row = y < 0 ? 0 : y > h_ - 1 ? h_ - 2 : y;
    line.resize(static_cast<size_t>(w_));
    const std::vector<uint16_t>* chroma = row % 2 == 0 ? &Chroma(row / 2) : nullptr;
    for (int64_t x = 0; x < w_; ++x) {
      const size_t at = static_cast<size_t>(row * w_ + x);
      Pixel& pixel = line[static_cast<size_t>(x)];
      pixel.g = p_.luminance.empty() ? kHalfOneHalf : p_.luminance[at];
      pixel.a = p_.alpha.empty() ? kHalfOne : p_.alpha[at];
      pixel.r = chroma != nullptr ? (*chroma)[static_cast<size_t>(2 * x)] : 0;
      pixel.b = chroma != nullptr ? (*chroma)[static_cast<size_t>(2 * x + 1)] : 0;
    }
  }

  // Line y in R, G, B, A: chroma rebuilt down the odd lines.
  void RgbaLine(int64_t y, std::vector<Pixel>& out) {
    YcaLine(y, out);
    if (y % 2 != 0) {
      for (int k = 0; k < 14; ++k) YcaLine(y - 13 + 2 * k, taps_[k]);
      for (int64_t x = 0; x < w_; ++x) {
        const size_t i = static_cast<size_t>(x);
        float r = F(taps_[0][i].r) * kTaps[0];
        float b = F(taps_[0][i].b) * kTaps[0];
        for (int k = 1; k < 14; ++k) {
          r = Plus(r, F(taps_[k][i].r) * kTaps[k]);
          b = Plus(b, F(taps_[k][i].b) * kTaps[k]);
        }
        out[i].r = HalfNearest(r);
        out[i].b = HalfNearest(b);
      }
    }
    for (Pixel& pixel : out) ToRgb(pixel);
  }

  // Pixels much more saturated than their neighbours above and below are
  // pulled back toward grey, keeping their luminance.
  void FixSaturation(const std::vector<Pixel>& above, const std::vector<Pixel>& line, const std::vector<Pixel>& below,
                     uint16_t* rgba) const {
    float above2 = Saturation(above[0]);
    float above1 = above2;
    float below2 = Saturation(below[0]);
    float below1 = below2;
    for (int64_t x = 0; x < w_; ++x) {
      const size_t i = static_cast<size_t>(x);
      const float above0 = above1;
      above1 = above2;
      const float below0 = below1;
      below1 = below2;
      if (x < w_ - 1) {
        above2 = Saturation(above[i + 1]);
        below2 = Saturation(below[i + 1]);
      }
      const float mean = std::min(1.0f, 0.25f * Plus(Plus(Plus(above0, above2), below0), below2));
      Pixel out = line[i];
      const float s = Saturation(out);
      if (s > mean) {
        const float most = std::min(1.0f, 1 - (1 - mean) * 0.25f);
        if (s > most) out = Desaturate(line[i], most / s);
      }
      rgba[4 * i] = out.r;
      rgba[4 * i + 1] = out.g;
      rgba[4 * i + 2] = out.b;
      rgba[4 * i + 3] = out.a;
    }
  }

 private:
  // The chroma of stored line `k` rebuilt across, RY and BY interleaved:
  // the even pixels as stored, the odd ones filtered from the even ones
  // around them; past the left edge the first pixel stands in, past the
  // right edge the last but one.
  const std::vector<uint16_t>& Chroma(int64_t k) {
    std::vector<uint16_t>& line = chroma_[static_cast<size_t>(k)];
    if (!line.empty()) return line;
    line.resize(static_cast<size_t>(2 * w_));
    const auto stored = [&](const std::vector<uint16_t>& plane, int64_t x) -> uint16_t {
      if (plane.empty()) return 0;
      const int64_t at = x < 0 ? 0 : x >= w_ ? w_ - 2 : x;
      return plane[static_cast<size_t>(k * (w_ / 2) + at / 2)];
    };
    for (int64_t x = 0; x < w_; ++x) {
      uint16_t r = stored(p_.red, x);
      uint16_t b = stored(p_.blue, x);
      if (x % 2 != 0) {
        float fr = F(stored(p_.red, x - 13)) * kTaps[0];
        float fb = F(stored(p_.blue, x - 13)) * kTaps[0];
        for (int t = 1; t < 14; ++t) {
          const int64_t from = x - 13 + 2 * t;
          fr = Plus(fr, F(stored(p_.red, from)) * kTaps[t]);
          fb = Plus(fb, F(stored(p_.blue, from)) * kTaps[t]);
        }
        r = HalfNearest(fr);
        b = HalfNearest(fb);
      }
      line[static_cast<size_t>(2 * x)] = r;
      line[static_cast<size_t>(2 * x + 1)] = b;
    }
    return line;
  }

  void ToRgb(Pixel& pixel) const {
    if (F(pixel.r) == 0 && F(pixel.b) == 0) {
      pixel.r = pixel.g;
      pixel.b = pixel.g;
      return;
    }
    const float y = F(pixel.g);
    const float r = Times(F(pixel.r) + 1, y);
    const float b = Times(F(pixel.b) + 1, y);
    const float g = Minus(Minus(y, r * yw_[0]), b * yw_[2]) / yw_[1];
    pixel.r = HalfNearest(r);
    pixel.g = HalfNearest(g);
    pixel.b = HalfNearest(b);
  }

  // The larger of two halves as the library's std::max on halves picks it.
  static uint16_t Larger(uint16_t a, uint16_t b) { return F(a) < F(b) ? b : a; }
  static uint16_t Smaller(uint16_t a, uint16_t b) { return F(b) < F(a) ? b : a; }

  static float Saturation(const Pixel& pixel) {
    const float most = F(Larger(pixel.r, Larger(pixel.g, pixel.b)));
    const float least = F(Smaller(pixel.r, Smaller(pixel.g, pixel.b)));
    return most > 0 ? 1 - least / most : 0;
  }

  Pixel Desaturate(const Pixel& in, float f) const {
    const float most = F(Larger(in.r, Larger(in.g, in.b)));
    const auto pull = [&](uint16_t c) {
      const float v = Minus(most, Times(Minus(most, F(c)), f));
      return HalfNearest(v < 0.0f ? 0.0f : v);
    };
    Pixel out{pull(in.r), pull(in.g), pull(in.b), in.a};
    const float before = Plus(Plus(F(in.r) * yw_[0], F(in.g) * yw_[1]), F(in.b) * yw_[2]);
    const float after = Plus(Plus(F(out.r) * yw_[0], F(out.g) * yw_[1]), F(out.b) * yw_[2]);
    if (after > 0) {
      out.r = HalfNearest(Times(F(out.r), Over(before, after)));
      out.g = HalfNearest(Times(F(out.g), Over(before, after)));
      out.b = HalfNearest(Times(F(out.b), Over(before, after)));
    }
    return out;
  }

  const LuminanceChroma& p_;
  int64_t w_;
  int64_t h_;
  float yw_[3];
  std::vector<std::vector<uint16_t>> chroma_;
  std::vector<Pixel> taps_[14];
};

}  // namespace

const float kRec709Chromaticities[8] = {0.6400f, 0.3300f, 0.3000f, 0.6000f, 0.1500f, 0.0600f, 0.3127f, 0.3290f};

bool LuminanceWeights(const float c[8], float weights[3]) {
  const float rx = c[0], ry = c[1], gx = c[2], gy = c[3], bx = c[4], by = c[5], wx = c[6], wy = c[7];
  const float Y = 1;
  if (std::fabs(wy) <= 1.f && std::fabs(wx * Y) >= std::fabs(wy) * FLT_MAX) return false;
  const float X = wx * Y / wy;
  const float Z = (1 - wx - wy) * Y / wy;
  const float d = rx * (by - gy) + bx * (gy - ry) + gx * (ry - by);
  const float SrN = (X * (by - gy) - gx * (Y * (by - 1) + by * (X + Z)) + bx * (Y * (gy - 1) + gy * (X + Z)));
  const float SgN = (X * (ry - by) + rx * (Y * (by - 1) + by * (X + Z)) - bx * (Y * (ry - 1) + ry * (X + Z)));
  const float SbN = (X * (gy - ry) - rx * (Y * (gy - 1) + gy * (X + Z)) + gx * (Y * (ry - 1) + ry * (X + Z)));
  if (std::fabs(d) < 1.f && (std::fabs(SrN) >= std::fabs(d) * FLT_MAX || std::fabs(SgN) >= std::fabs(d) * FLT_MAX ||
                             std::fabs(SbN) >= std::fabs(d) * FLT_MAX)) {
    return false;
  }
  const float Sr = SrN / d;
  const float Sg = SgN / d;
  const float Sb = SbN / d;
  const float m01 = Sr * ry;
  const float m11 = Sg * gy;
  const float m21 = Sb * by;
  const float sum = m01 + m11 + m21;
  weights[0] = m01 / sum;
  weights[1] = m11 / sum;
  weights[2] = m21 / sum;
  return true;
}

std::vector<uint16_t> RgbaFromLuminanceChroma(const LuminanceChroma& picture, const float weights[3]) {
  Rebuild rebuild(picture, weights);
  std::vector<uint16_t> rgba(static_cast<size_t>(picture.width * picture.height * 4));
  // Three lines at a time: the one finished and its neighbours.
  std::vector<Pixel> lines[3];
  rebuild.RgbaLine(-1, lines[0]);
  rebuild.RgbaLine(0, lines[1]);
  for (int64_t y = 0; y < picture.height; ++y) {
    rebuild.RgbaLine(y + 1, lines[2]);
    rebuild.FixSaturation(lines[0], lines[1], lines[2], rgba.data() + y * picture.width * 4);
    std::swap(lines[0], lines[1]);
    std::swap(lines[1], lines[2]);
  }
  return rgba;
}

}  // namespace exrfile

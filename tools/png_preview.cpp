/*
 * Turns decoded half-float RGBA frames into 8-bit previews and writes them as PNG files with
 * stb_image_write. PreviewOf reads each half as two little-endian bytes, encodes colour with the
 * sRGB curve and alpha linearly, both clamped to 0..1. WritePng encodes into memory first, then
 * writes the file in one pass.
 */
#include "tools/png_preview.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

uint8_t ToSrgb8(float linear) {
  // NaN fails every comparison, so it lands here with the negatives.
  if (!(linear > 0.0f)) return 0;  // negative, zero and NaN
  if (linear >= 1.0f) return 255;
  // sRGB curve: 0.18 gives 1.055 * 0.489 - 0.055 = 0.461, times 255 is 117.6, so 118; values up to
  // 0.0031308 use the straight segment.
  const float encoded = linear <= 0.0031308f ? 12.92f * linear : 1.055f * std::pow(linear, 1.0f / 2.4f) - 0.055f;
  return static_cast<uint8_t>(std::lround(encoded * 255.0f));
}

Rgba8 PreviewOf(const uint8_t* frame, int width, int height) {
  Rgba8 picture;
  picture.width = width;
  picture.height = height;
  // The frame must hold width * height * 4 halves, 8 bytes a pixel; i runs over channels in RGBA
  // order, so i % 4 == 3 is alpha.
  picture.pixels.resize(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < picture.pixels.size(); ++i) {
    const uint16_t half = static_cast<uint16_t>(frame[2 * i] | frame[2 * i + 1] << 8);
    const float value = HalfToFloat(half);
    if (i % 4 == 3) {
      // Alpha is clamped but not curve-encoded, and NaN alpha becomes 0.
      const float alpha = value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f;
      picture.pixels[i] = static_cast<uint8_t>(std::lround(alpha * 255.0f));
    } else {
      picture.pixels[i] = ToSrgb8(value);
    }
  }
  return picture;
}

namespace {

// The encoder may call this several times, so each piece is appended.
void AppendToVector(void* context, void* data, int size) {
  auto* bytes = static_cast<std::vector<uint8_t>*>(context);
  bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
}

}  // namespace

bool WritePng(const std::string& path, const Rgba8& picture, std::string* error) {
  std::vector<uint8_t> encoded;
  if (!stbi_write_png_to_func(AppendToVector, &encoded, picture.width, picture.height, 4, picture.pixels.data(),
                              picture.width * 4)) {
    *error = "cannot encode " + path;
    return false;
  }
  // errno is cleared so a stale value isn't reported; streams need not set it, hence the fallback
  // text.
  errno = 0;
  // trunc replaces any existing file of that name.
  std::ofstream out(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(encoded.data()), static_cast<std::streamsize>(encoded.size()));
  out.close();
  if (!out) {
    *error = std::string("cannot write the file: ") + (errno != 0 ? std::strerror(errno) : "write failed");
    return false;
  }
  return true;
}

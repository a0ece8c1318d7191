/*
 * Writes a deep part into the copy as flat samples. FlattenDeep has the reader flatten the chosen
 * channels into one float plane for each channel. FillFlattened then stores those floats row by
 * row into the chunks, in each channel's stored type. Only the rows and columns where the window
 * and the data window overlap are written, and the rest stays as WriteChunkFraming left it.
 */
#include <algorithm>
#include <cstring>

#include "convert/fillers.h"
#include "exr/float_to_half.h"
#include "reader/deep_scanline.h"
#include "reader/half_rounding.h"
#include "reader/part_pixels.h"

bool FlattenDeep(const FillJob& job, std::vector<std::vector<float>>* flat, std::string* why) {
  return exrfile::FlattenDeepPart(job.source, *job.file, job.choice->part, job.choice->channels, flat, why);
}

// Each channel in its type: a HALF one rounded to the nearest half, as the
// library stores it; a FLOAT one made a half (--half) as the plug-in makes it.
void FillFlattened(const FillJob& job, const std::vector<std::vector<float>>& flat, FileBytes& bytes) {
  const exrfile::Box& data = job.framing.data;
  const exrfile::Box& window = job.framing.window;
  const int64_t width = job.layout.width;
  // The planes are row-major over the data window: pixel (x, y) is at (y - yMin) * dataWidth + (x
  // - xMin).
  const int64_t dataWidth = int64_t{data.xMax} - data.xMin + 1;
  const int64_t x0 = std::max<int64_t>(window.xMin, data.xMin);
  const int64_t x1 = std::min<int64_t>(window.xMax, data.xMax);
  for (int64_t y = std::max<int64_t>(window.yMin, data.yMin); y <= std::min<int64_t>(window.yMax, data.yMax); ++y) {
    // Past the chunk's 8 bytes of y and length, the channels follow one another, each one full
    // window row wide.
    uint8_t* at = bytes.data() + job.layout.ChunkAt(y - window.yMin) + 8;
    for (size_t k = 0; k < flat.size(); ++k) {
      const int32_t sampleBytes = exrfile::SampleBytes(job.stored[k]);
      for (int64_t x = x0; x <= x1; ++x) {
        const float value = flat[k][static_cast<size_t>((y - data.yMin) * dataWidth + (x - data.xMin))];
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        // The stored size is checked first: a 4-byte sample keeps the float's bits unchanged,
        // whatever the source type.
        const uint32_t word = sampleBytes == 4           ? bits
                              : job.types[k] == 2 ? FloatToHalf(bits)
                                                  : exrfile::HalfNearest(value);
        StoreLittleEndian(at + sampleBytes * (x - window.xMin), word, sampleBytes);
      }
      // Moves to the next channel's row even when the overlap is narrower than the window.
      at += sampleBytes * width;
    }
  }
}

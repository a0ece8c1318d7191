// The pixels of a part's full-resolution level, channel by channel, read
// from its scanline chunks or level-0 tiles and restored from their
// compression.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/exr_file.h"
#include "reader/read_order.h"

namespace exrfile {

// Where one channel's samples go: the pixels of `window`, row r of it (its
// samples as the file stores them, 2 bytes for HALF, 4 for FLOAT and UINT)
// at origin + r * stride. The stride may be negative. Samples of the data
// window outside `window` are dropped; pixels of `window` outside the data
// window are not written. A subsampled channel's target takes the plane of
// its samples, row r of them at origin + r * stride, whatever `window` says.
struct PlaneTarget {
  int32_t channel = 0;  // index in the part's channel list
  uint8_t* origin = nullptr;
  int64_t stride = 0;
  Box window;
};

int32_t SampleBytes(int32_t pixelType);

// Whether the part's chunk table has no entry of 0, at any level; false
// with `error` saying why that matters.
bool TableIsWhole(const Part& part, std::string* error);

// Whether every chunk or tile of the part's full-resolution level lies in
// the file and its bytes can restore its pixels, so that storage for them
// may be sized. False with `error` naming the first at fault.
bool ChunksLieInTheFile(const uint8_t* bytes, const File& file, size_t part, std::string* error);

// Reads the targets' channels of part `part` of `file` (whose bytes are
// `bytes`) into their windows, decoding chunks on `threads` threads. False
// with `error` naming the first chunk or tile at fault.
bool ReadPixels(const uint8_t* bytes, const File& file, size_t part, const std::vector<PlaneTarget>& targets,
                std::string* error, int threads = 1);

}  // namespace exrfile

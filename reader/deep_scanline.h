// Deep scanline parts flattened as the OpenEXR library's scanline interface
// flattens them: each pixel's samples composited front to back in the order
// stored, "over" one another, until alpha reaches 1.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/exr_file.h"

namespace exrfile {

// Flattens the channels `wanted` (indices into the part's channel list) of
// deep scanline part `part`: one float a pixel for each, over the data
// window, line after line. False with `error` naming the first line at
// fault, or why the part cannot be flattened (it lacks a Z or an A channel).
bool FlattenDeepPart(const uint8_t* bytes, const File& file, size_t part, const std::vector<int32_t>& wanted,
                     std::vector<std::vector<float>>* planes, std::string* error);

}  // namespace exrfile

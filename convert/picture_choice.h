// Which part of a file and which of its channels make the copy's picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/refusal.h"
#include "reader/exr_file.h"

// The channels that make the picture, in the order the copy stores them.
struct PictureChoice {
  size_t part = 0;
  std::vector<int32_t> channels;
  std::vector<std::string> names;  // in the copy
  // A luminance-chroma picture: the channels Y, RY, BY and A (-1 where
  // absent), made into R, G, B (and A) halves; `channels` lists those present.
  bool lumaChroma = false;
  int32_t luminance = -1, chromaRed = -1, chromaBlue = -1, alpha = -1;
  std::string layer;  // the layer taken without --layer
};

// "N" or "N \"name\"".
std::string PartLabel(const exrfile::Part& part, size_t index);

// The part asked for (an index or a name; empty: the first holding a
// picture) and its picture: with a layer, its R, G, B (and A); otherwise
// the plain R, G, B (and A), failing those a V, or a Y standing alone, or
// a render's one colour layer.
bool ChoosePicture(const exrfile::File& file, const std::string& part, const std::string& layer,
                   PictureChoice* choice, Refusal* refusal);

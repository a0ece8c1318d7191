// The pixels of the copy, one filler for each kind of source: flat samples
// (stored as they are, or FLOAT and UINT made halves for --half), flattened
// deep samples, and luminance-chroma pictures made RGB.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/copy_layout.h"
#include "convert/picture_choice.h"
#include "convert/refusal.h"
#include "reader/exr_file.h"

// What every filler is given: the source, the picture taken, its channels'
// types in the source (`types`) and in the copy (`stored`), and where they go.
struct FillJob {
  const uint8_t* source = nullptr;
  const exrfile::File* file = nullptr;
  const PictureChoice* choice = nullptr;
  std::vector<int32_t> types;
  std::vector<int32_t> stored;
  Framing framing;
  CopyLayout layout;
  int threads = 1;  // that decode the file's chunks
};

// Samples read straight into the copy's rows; the reader's account of a
// damaged file in `why`.
bool FillFlat(const FillJob& job, FileBytes& bytes, std::string* why);

// Deep samples flattened as the OpenEXR library composites them; every line
// is checked before the copy is made, so this runs before its bytes exist.
bool FlattenDeep(const FillJob& job, std::vector<std::vector<float>>* flat, std::string* why);
void FillFlattened(const FillJob& job, const std::vector<std::vector<float>>& flat, FileBytes& bytes);

// Y, RY, BY (and A) as the library's RGBA interface makes them R, G, B (and
// A) halves, where it can: the refusal otherwise.
bool LumaChromaWeights(const exrfile::Part& part, const PictureChoice& choice, float weights[3], Refusal* refusal);
bool FillLumaChroma(const FillJob& job, const float weights[3], FileBytes& bytes, std::string* why);

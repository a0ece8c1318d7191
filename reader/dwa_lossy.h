// DWA's lossy channels: 8x8 blocks of quantised DCT coefficients, one DC
// value each and run-length coded AC values, turned back into samples as the
// OpenEXR library turns them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/dwa_transform.h"

namespace exrfile {

// One channel of a lossy set: where each of its lines starts in the output,
// its sample type (HALF or FLOAT) and whether its values go through the
// nonlinear-to-linear table.
struct LossyChannel {
  const std::vector<int64_t>* lines;
  int32_t pixelType;
  bool toLinear;
};

// The unpacked AC and DC values of a block of a DWA chunk, and how many of
// each the channels decoded so far have taken.
struct LossyValues {
  const uint16_t* ac;
  int64_t acCount;
  int64_t acTaken;
  const uint16_t* dc;
  int64_t dcCount;
  int64_t dcTaken;
};

// Decodes one channel, or three (R, G, B stored as Y'CbCr), of `width` x
// `height` samples into `out`. False with `why` when the values run out.
bool DecodeLossySet(const std::vector<LossyChannel>& channels, int64_t width, int64_t height, LossyValues& values,
                    DctOrder order, uint8_t* out, std::string* why);

}  // namespace exrfile

// How a DWA block sorts its channels: by rules on the name after its last
// dot and on the sample type, into lossy DCT, byte runs (RLE) and the rest
// (zlib); R, G and B of one prefix, lossy and alike in sampling, are stored
// together as Y'CbCr.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "reader/exr_header.h"

namespace exrfile {

enum DwaScheme { kDwaRest = 0, kDwaLossy = 1, kDwaRuns = 2 };

struct DwaRule {
  std::string suffix;
  int32_t scheme;
  int32_t pixelType;
  int32_t setIndex;  // 0, 1, 2 for R, G, B of a Y'CbCr set; -1 for none
  bool anyCase;
};

// The fixed rules of blocks before version 2, which match names in any case.
const std::vector<DwaRule>& DwaRulesOfOldBlocks();

// The rules a version 2 block holds at `rulesAt`; `dataStart` is where its
// sections begin.
bool ReadDwaRules(const uint8_t* in, int64_t inSize, int64_t rulesAt, uint64_t packedSum, int64_t* dataStart,
                  std::vector<DwaRule>* rules, std::string* why);

// Each channel's scheme (the last rule that matches it wins), and the
// Y'CbCr sets as channel indices of R, G and B, in byte order of their
// prefixes.
bool SortDwaChannels(const std::vector<ChannelEntry>& channels, const std::vector<DwaRule>& rules,
                     std::vector<int32_t>* schemes, std::vector<std::array<int32_t, 3>>* lossySets, std::string* why);

}  // namespace exrfile

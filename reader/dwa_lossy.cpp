#include "reader/dwa_lossy.h"

#include <algorithm>
#include <cstring>

#include "reader/codecs.h"
#include "reader/half_rounding.h"

namespace exrfile {

namespace {

// Where each coefficient in zig-zag order lies in the block, row by row.
constexpr uint8_t kRowOrder[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

constexpr uint16_t kEndOfBlock = 0xFF00;

bool Fail(std::string* why, const char* text) {
  *why = text;
  return false;
}

// Fills a block's AC coefficients, widened to floats, from the run-length
// coded stream of halves in zig-zag order: 0xFF00 ends the block, 0xFFnn
// skips nn zeros, anything else is a value. The block holds zeros before.
// Returns the zig-zag index of the last value (0 for DC only), or -1 when
// the stream ends first.
int TakeAc(LossyValues& values, const float* toFloat, float block[64]) {
  int last = 0;
  int index = 1;
  while (index < 64) {
    if (values.acTaken >= values.acCount) return -1;
    const uint16_t value = values.ac[values.acTaken++];
    if (value == kEndOfBlock) break;
    if ((value >> 8) == 0xFF) {
      index += value & 0xFF;
    } else {
      last = index;
      block[kRowOrder[index++]] = toFloat[value];
    }
  }
  return last;
}

// How many rows at the bottom of a block hold no value, from the zig-zag
// index of its last one: rows 1 to 7 begin at indices 2, 3, 9, 10, 20, 21, 35.
int ZeroedRows(int last) {
  static const int kFirstInRow[] = {2, 3, 9, 10, 20, 21, 35};
  for (int row = 1; row < 8; ++row) {
    if (last < kFirstInRow[row - 1]) return 8 - row;
  }
  return 0;
}

// Each half stored as it is made: a line of them gathered first and then
// copied whole would be read back before its stores have landed.
void StoreHalves(uint8_t* at, const uint16_t* halves, int64_t count, const uint16_t* toLinear) {
  if (toLinear == nullptr && kLittleEndian) {
    std::memcpy(at, halves, static_cast<size_t>(2 * count));
    return;
  }
  for (int64_t x = 0; x < count; ++x) {
    const uint16_t half = toLinear != nullptr ? toLinear[halves[x]] : halves[x];
    at[2 * x] = static_cast<uint8_t>(half);
    at[2 * x + 1] = static_cast<uint8_t>(half >> 8);
  }
}

void StoreFloats(uint8_t* at, const uint16_t* halves, int64_t count, const float* toFloat) {
  for (int64_t x = 0; x < count; ++x) {
    uint32_t bits;
    std::memcpy(&bits, &toFloat[halves[x]], 4);
    for (int b = 0; b < 4; ++b) at[4 * x + b] = static_cast<uint8_t>(bits >> (8 * b));
  }
}

}  // namespace

bool DecodeLossySet(const std::vector<LossyChannel>& channels, int64_t width, int64_t height, LossyValues& values,
                    DctOrder order, uint8_t* out, std::string* why) {
  const size_t count = channels.size();
  const int64_t blocksAcross = (width + 7) / 8;
  const int64_t blocksDown = (height + 7) / 8;
  const int64_t blocks = blocksAcross * blocksDown;
  // Each channel's DC values are consecutive, the set's one after another.
  if (values.dcCount - values.dcTaken < blocks * static_cast<int64_t>(count)) {
    return Fail(why, "its DWA block holds fewer DC values than its lossy channels have blocks");
  }
  const uint16_t* dc[3];
  for (size_t c = 0; c < count; ++c) dc[c] = values.dc + values.dcTaken + static_cast<int64_t>(c) * blocks;
  values.dcTaken += blocks * static_cast<int64_t>(count);
  const float* toFloat = HalfToFloatTable();
  const uint16_t* toLinear = DwaToLinearTable();

  // One row of blocks at a time, as nonlinear halves, 64 per block.
  std::vector<uint16_t> rowOfBlocks(static_cast<size_t>(blocksAcross * 64) * count);
  alignas(32) float block[3][64];
  for (int64_t by = 0; by < blocksDown; ++by) {
    for (int64_t bx = 0; bx < blocksAcross; ++bx) {
      bool flat = true;
      for (size_t c = 0; c < count; ++c) {
        // Coefficients without a value are zero (+0, as a zero half widens).
        std::memset(block[c], 0, sizeof block[c]);
        block[c][0] = toFloat[*dc[c]++];
        const int last = TakeAc(values, toFloat, block[c]);
        if (last < 0) return Fail(why, "its DWA block's AC values run out inside a block");
        if (last == 0) {
          InverseDctOfDc(block[c]);
        } else {
          flat = false;
          InverseDct(block[c], ZeroedRows(last), order);
        }
      }
      if (count == 3) {
        if (flat) {
          YcbcrToRgbOne(block[0][0], block[1][0], block[2][0]);
        } else {
          YcbcrToRgb(block[0], block[1], block[2]);
        }
      }
      for (size_t c = 0; c < count; ++c) {
        uint16_t* halves = rowOfBlocks.data() + (c * static_cast<size_t>(blocksAcross) + static_cast<size_t>(bx)) * 64;
        if (flat) {
          const uint16_t half = HalfNearest(block[c][0]);
          for (int i = 0; i < 64; ++i) halves[i] = half;
        } else {
          HalvesNearest(block[c], halves);
        }
      }
    }
    // The blocks' lines to the channel's lines, through the table where
    // the channel's values are nonlinear; FLOAT channels widened.
    const int64_t lines = by + 1 < blocksDown ? 8 : height - 8 * by;
    for (size_t c = 0; c < count; ++c) {
      const LossyChannel& channel = channels[c];
      const uint16_t* halves = rowOfBlocks.data() + c * static_cast<size_t>(blocksAcross) * 64;
      for (int64_t line = 0; line < lines; ++line) {
        uint8_t* row = out + (*channel.lines)[static_cast<size_t>(8 * by + line)];
        for (int64_t bx = 0; bx < blocksAcross; ++bx) {
          const uint16_t* from = halves + bx * 64 + line * 8;
          const int64_t across = std::min<int64_t>(8, width - 8 * bx);
          if (channel.pixelType == 1) {
            StoreHalves(row + 16 * bx, from, across, channel.toLinear ? toLinear : nullptr);
          } else {
            uint16_t linear[8];
            for (int64_t x = 0; x < across; ++x) linear[x] = channel.toLinear ? toLinear[from[x]] : from[x];
            StoreFloats(row + 32 * bx, linear, across, toFloat);
          }
        }
      }
    }
  }
  return true;
}

}  // namespace exrfile

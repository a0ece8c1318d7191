#include "reader/dwa_lossy.h"

#include <cstring>

#include "reader/half_rounding.h"

namespace exrfile {

namespace {

// Where each coefficient of a block, row by row, is found in zig-zag order.
constexpr uint8_t kZigZag[64] = {0,  1,  5,  6,  14, 15, 27, 28, 2,  4,  7,  13, 16, 26, 29, 42,
                                 3,  8,  12, 17, 25, 30, 41, 43, 9,  11, 18, 24, 31, 40, 44, 53,
                                 10, 19, 23, 32, 39, 45, 52, 54, 20, 22, 33, 38, 46, 51, 55, 60,
                                 21, 34, 37, 47, 50, 56, 59, 61, 35, 36, 48, 49, 57, 58, 62, 63};

constexpr uint16_t kEndOfBlock = 0xFF00;

bool Fail(std::string* why, const char* text) {
  *why = text;
  return false;
}

// Fills a block's AC values in zig-zag order from the run-length coded
// stream: 0xFF00 ends the block, 0xFFnn skips nn zeros, anything else is a
// value. Returns the zig-zag index of the last value (0 for DC only), or -1
// when the stream ends first.
int TakeAc(LossyValues& values, uint16_t zigZag[64]) {
  int last = 0;
  int index = 1;
  while (index < 64) {
    if (values.acTaken >= values.acCount) return -1;
    const uint16_t value = values.ac[values.acTaken++];
    if (value == kEndOfBlock) {
      index = 64;
    } else if ((value >> 8) == 0xFF) {
      index += value & 0xFF;
    } else {
      last = index;
      zigZag[index++] = value;
    }
  }
  return last;
}

// The rows of a block beyond its last value in zig-zag order are zero.
int ZeroedRows(int last) {
  static const int kFirstOfRow[] = {2, 3, 9, 10, 20, 21, 35};
  for (int rows = 0; rows < 7; ++rows) {
    if (last < kFirstOfRow[rows]) return 7 - rows;
  }
  return 0;
}

void StoreSample(uint8_t* at, uint16_t half, int32_t pixelType) {
  if (pixelType == 1) {
    at[0] = static_cast<uint8_t>(half);
    at[1] = static_cast<uint8_t>(half >> 8);
    return;
  }
  const float value = HalfToFloat(half);
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(bits >> (8 * b));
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

  // One row of blocks at a time, as nonlinear halves, 64 per block.
  std::vector<uint16_t> rowOfBlocks(static_cast<size_t>(blocksAcross * 64) * count);
  alignas(32) float block[3][64];
  uint16_t zigZag[64];
  for (int64_t by = 0; by < blocksDown; ++by) {
    for (int64_t bx = 0; bx < blocksAcross; ++bx) {
      bool flat = true;
      for (size_t c = 0; c < count; ++c) {
        std::memset(zigZag, 0, sizeof zigZag);
        zigZag[0] = *dc[c]++;
        const int last = TakeAc(values, zigZag);
        if (last < 0) return Fail(why, "its DWA block's AC values run out inside a block");
        if (last == 0) {
          block[c][0] = HalfToFloat(zigZag[0]);
          InverseDctOfDc(block[c]);
        } else {
          flat = false;
          for (int i = 0; i < 64; ++i) block[c][i] = HalfToFloat(zigZag[kZigZag[i]]);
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
          for (int i = 0; i < 64; ++i) halves[i] = HalfNearest(block[c][i]);
        }
      }
    }
    const int64_t lines = by + 1 < blocksDown ? 8 : height - 8 * by;
    for (size_t c = 0; c < count; ++c) {
      const LossyChannel& channel = channels[c];
      const int32_t bytes = channel.pixelType == 1 ? 2 : 4;
      const uint16_t* halves = rowOfBlocks.data() + c * static_cast<size_t>(blocksAcross) * 64;
      for (int64_t line = 0; line < lines; ++line) {
        uint8_t* row = out + (*channel.lines)[static_cast<size_t>(8 * by + line)];
        for (int64_t x = 0; x < width; ++x) {
          uint16_t half = halves[(x >> 3) * 64 + line * 8 + (x & 7)];
          if (channel.toLinear) half = DwaToLinear(half);
          StoreSample(row + x * bytes, half, channel.pixelType);
        }
      }
    }
  }
  return true;
}

}  // namespace exrfile

// Where the bytes of the copy go: the header, the chunk table, then one
// chunk a row, each its y, its length and the rows of its channels, stored
// bottom row first where the source's line order says so.
#pragma once

#include <cstdint>
#include <vector>

#include "convert/file_bytes.h"
#include "convert/framing.h"

struct CopyLayout {
  int64_t width = 0;       // of the copy's window
  int64_t height = 0;
  int64_t rowBytes = 0;    // one row of every channel
  int64_t tableStart = 0;  // the header's size
  int64_t pixelStart = 0;
  int64_t chunkBytes = 0;  // y, length, pixels
  bool bottomUp = false;
  int64_t total = 0;       // the whole file

  // Where the chunk of the window's `row` (0 at its top) starts.
  int64_t ChunkAt(int64_t row) const { return pixelStart + (bottomUp ? height - 1 - row : row) * chunkBytes; }
};

// `stored`: each channel's sample type in the copy.
CopyLayout LayoutOf(int64_t headerBytes, const Framing& framing, const std::vector<int32_t>& stored, bool bottomUp);

void StoreLittleEndian(uint8_t* at, uint64_t value, int bytes);

// The chunk table and every chunk's y and length; the pixels are zero
// where `clear` is set, for the filler to overwrite where the data window
// covers them.
void WriteChunkFraming(const CopyLayout& layout, int32_t yMin, bool clear, FileBytes& bytes);

/*
 * Computes where each byte of an uncompressed scanline copy lies and writes the parts that do not
 * depend on pixel values: the offset table and each chunk's y and length. Every offset is measured
 * from the header's size, so LayoutOf needs the finished header.
 */
#include "convert/copy_layout.h"

#include <algorithm>

#include "reader/exr_file.h"
#include "reader/part_pixels.h"

CopyLayout LayoutOf(int64_t headerBytes, const Framing& framing, const std::vector<int32_t>& stored, bool bottomUp) {
  CopyLayout layout;
  layout.width = framing.width;
  layout.height = framing.height;
  // For example, three halves and one float over 100 pixels give 2*100*3 + 4*100 = 1000 bytes a
  // row.
  for (const int32_t type : stored) layout.rowBytes += exrfile::SampleBytes(type) * framing.width;
  layout.tableStart = headerBytes;
  // The table holds 8 bytes for each row, and each chunk adds a 4-byte y and a 4-byte length to
  // its row's bytes.
  layout.pixelStart = headerBytes + 8 * framing.height;
  layout.chunkBytes = 8 + layout.rowBytes;
  layout.bottomUp = bottomUp;
  layout.total = layout.pixelStart + layout.chunkBytes * framing.height;
  return layout;
}

void StoreLittleEndian(uint8_t* at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void WriteChunkFraming(const CopyLayout& layout, int32_t yMin, bool clear, FileBytes& bytes) {
  for (int64_t row = 0; row < layout.height; ++row) {
    const int64_t at = layout.ChunkAt(row);
    // Table entries go in window order from the top, while ChunkAt reverses the file position for
    // bottom-up line order.
    StoreLittleEndian(bytes.data() + layout.tableStart + 8 * row, static_cast<uint64_t>(at), 8);
    // The y stored is the window's own, counted from yMin rather than from zero.
    StoreLittleEndian(bytes.data() + at, static_cast<uint32_t>(yMin + row), 4);
    StoreLittleEndian(bytes.data() + at + 4, static_cast<uint32_t>(layout.rowBytes), 4);
    // Pixels the data window does not cover are zero: transparent black.
    if (clear) std::fill_n(bytes.data() + at + 8, static_cast<size_t>(layout.rowBytes), uint8_t{0});
  }
}

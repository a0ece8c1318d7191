/*
 * Fills a flat part's pixels with one ReadPixels call over one target for each channel. Channels
 * whose stored type equals the source's are read straight into the copy's chunks. Channels made
 * halves are read into zeroed 4-byte planes and converted into the chunks in a second pass.
 */
#include "convert/fillers.h"

#include <cstring>

#include "exr/float_to_half.h"
#include "reader/part_pixels.h"

// Channels stored as they are go straight into place; those made halves
// are read into planes of their own first (zero where nothing covers them).
bool FillFlat(const FillJob& job, FileBytes& bytes, std::string* why) {
  const CopyLayout& layout = job.layout;
  const int64_t width = layout.width;
  std::vector<exrfile::PlaneTarget> targets;
  std::vector<std::vector<uint8_t>> wide(job.types.size());
  int64_t offset = layout.ChunkAt(0) + 8;
  // A negative step walks bottom-up files, where the window's top row is the last chunk.
  const int64_t step = layout.bottomUp ? -layout.chunkBytes : layout.chunkBytes;
  for (size_t k = 0; k < job.choice->channels.size(); ++k) {
    if (job.stored[k] == job.types[k]) {
      targets.push_back({job.choice->channels[k], bytes.data() + offset, step, job.framing.window});
    } else {
      // Zeroed so that pixels nothing covers become zero halves.
      wide[k].assign(static_cast<size_t>(4 * width * layout.height), 0);
      targets.push_back({job.choice->channels[k], wide[k].data(), 4 * width, job.framing.window});
    }
    // Each channel's slot in a row is its stored sample size times the width, as in LayoutOf.
    offset += exrfile::SampleBytes(job.stored[k]) * width;
  }
  if (!exrfile::ReadPixels(job.source, *job.file, job.choice->part, targets, why, job.threads)) return false;
  // Restarts at the first channel's slot, just past each chunk's y and length.
  offset = 8;
  for (size_t k = 0; k < job.types.size(); ++k) {
    if (!wide[k].empty()) {
      for (int64_t row = 0; row < layout.height; ++row) {
        uint8_t* at = bytes.data() + layout.ChunkAt(row) + offset;
        for (int64_t x = 0; x < width; ++x) {
          uint32_t word;
          std::memcpy(&word, wide[k].data() + 4 * (row * width + x), 4);
          // A source of type 2 is read as float bits, and any other type as a UINT word.
          StoreLittleEndian(at + 2 * x, job.types[k] == 2 ? FloatToHalf(word) : UintToHalf(word), 2);
        }
      }
    }
    offset += exrfile::SampleBytes(job.stored[k]) * width;
  }
  return true;
}

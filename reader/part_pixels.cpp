#include "reader/part_pixels.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "exr/byte_reader.h"
#include "reader/decompress.h"

namespace exrfile {

namespace {

int64_t FloorDivide(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

int64_t SamplesIn(int64_t first, int64_t last, int32_t sampling) {
  return FloorDivide(last, sampling) - FloorDivide(first - 1, sampling);
}

bool HoldsLine(int64_t y, int32_t sampling) { return FloorDivide(y, sampling) * sampling == y; }

namespace {

using Region = ChunkRegion;

int64_t PackedBytes(const Part& part, const Region& region) {
  int64_t bytes = 0;
  for (const ChannelEntry& channel : part.channels) {
    bytes += SamplesIn(region.y0, region.y1, channel.ySampling) * SamplesIn(region.x0, region.x1, channel.xSampling) *
             SampleBytes(channel.pixelType);
  }
  return bytes;
}

bool Refuse(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// Copies the chunk's lines of the wanted channels to their targets.
void Scatter(const Part& part, const Region& region, const uint8_t* data, const std::vector<int32_t>& targetOf,
             const std::vector<PlaneTarget>& targets) {
  for (int64_t y = region.y0; y <= region.y1; ++y) {
    for (size_t c = 0; c < part.channels.size(); ++c) {
      const ChannelEntry& channel = part.channels[c];
      if (!HoldsLine(y, channel.ySampling)) continue;
      const int32_t bytes = SampleBytes(channel.pixelType);
      const int64_t length = SamplesIn(region.x0, region.x1, channel.xSampling) * bytes;
      if (targetOf[c] >= 0 && (channel.xSampling != 1 || channel.ySampling != 1)) {
        // A subsampled channel fills its plane of samples whole: scanline
        // chunks span the data window, whose edges are multiples of its rates.
        const PlaneTarget& target = targets[static_cast<size_t>(targetOf[c])];
        uint8_t* row = target.origin + (y - part.dataWindow.yMin) / channel.ySampling * target.stride;
        std::memcpy(row + (region.x0 - part.dataWindow.xMin) / channel.xSampling * bytes, data, static_cast<size_t>(length));
      } else if (targetOf[c] >= 0) {
        const PlaneTarget& target = targets[static_cast<size_t>(targetOf[c])];
        const Box& window = target.window;
        const int64_t x0 = std::max<int64_t>(region.x0, window.xMin);
        const int64_t x1 = std::min<int64_t>(region.x1, window.xMax);
        if (y >= window.yMin && y <= window.yMax && x0 <= x1) {
          uint8_t* row = target.origin + (y - window.yMin) * target.stride;
          std::memcpy(row + (x0 - window.xMin) * bytes, data + (x0 - region.x0) * bytes,
                      static_cast<size_t>((x1 - x0 + 1) * bytes));
        }
      }
      data += length;
    }
  }
}


// Where chunk `index` of the part lies and what it covers. Its name is
// made only for a report: a file of a million tiles holds a million chunks.
struct Chunk {
  Region region;
  int64_t index = 0;
  const uint8_t* data = nullptr;
  int32_t dataSize = 0;
};

// How the chunks of one part are found and what they cover.
struct ChunkLayout {
  const uint8_t* bytes;
  const File* file;
  const Part* part;
  size_t partIndex;
  bool numbered;    // chunks start with their part's number
  int64_t prefix;   // bytes before the data
  int64_t lines;    // of a scanline chunk
  int64_t across;   // tiles across level 0
  int64_t chunks;   // of level 0
};

ChunkLayout LayoutOf(const uint8_t* bytes, const File& file, size_t partIndex) {
  const Part& part = file.parts[partIndex];
  ChunkLayout layout{bytes, &file, &part, partIndex, (file.version & kMultiPartFlag) != 0, 0, 0, 0, 0};
  layout.prefix = (layout.numbered ? 4 : 0) + (part.tiled ? 16 : 4) + 4;
  layout.lines = LinesPerChunk(part.compression);
  layout.across = part.tiled ? TilesAcross(part) : 1;
  layout.chunks = LevelZeroChunks(part);
  return layout;
}

// "chunk 3 (lines 96 to 127)" or "tile (2, 5)": chunk `i` in a report.
std::string ChunkName(const ChunkLayout& layout, int64_t i) {
  const Part& part = *layout.part;
  if (part.tiled) {
    return "tile (" + std::to_string(i % layout.across) + ", " + std::to_string(i / layout.across) + ")";
  }
  const int64_t y0 = part.dataWindow.yMin + i * layout.lines;
  const int64_t y1 = std::min<int64_t>(y0 + layout.lines - 1, part.dataWindow.yMax);
  return "chunk " + std::to_string(i) + " (line" +
         (y0 == y1 ? " " + std::to_string(y0) : "s " + std::to_string(y0) + " to " + std::to_string(y1)) + ")";
}

// Where chunk `i` lies and what it covers; false with `error` when its table
// entry, its header or its length do not fit the file.
bool LocateChunk(const ChunkLayout& layout, int64_t i, Chunk* chunk, std::string* error) {
  const Part& part = *layout.part;
  const Box& window = part.dataWindow;
  Region& region = chunk->region;
  region.windowWidth = window.xMax - window.xMin + 1;
  if (part.tiled) {
    region.x0 = window.xMin + (i % layout.across) * part.tileWidth;
    region.y0 = window.yMin + (i / layout.across) * part.tileHeight;
    region.x1 = std::min<int64_t>(region.x0 + part.tileWidth - 1, window.xMax);
    region.y1 = std::min<int64_t>(region.y0 + part.tileHeight - 1, window.yMax);
    region.chunkLines = part.tileHeight;
  } else {
    region.x0 = window.xMin;
    region.x1 = window.xMax;
    region.y0 = window.yMin + i * layout.lines;
    region.y1 = std::min<int64_t>(region.y0 + layout.lines - 1, window.yMax);
    region.chunkLines = layout.lines;
  }
  chunk->index = i;
  const auto name = [&] { return ChunkName(layout, i); };
  const int64_t size = layout.file->size;
  const uint64_t offset = part.offsets[static_cast<size_t>(i)];
  if (offset == 0) return Refuse(error, name() + " is missing: its table entry is 0 (the file was not written to its end)");
  if (offset < static_cast<uint64_t>(layout.file->tablesEnd) || offset > static_cast<uint64_t>(size - layout.prefix)) {
    return Refuse(error, name() + " lies outside the file: its table entry is " + std::to_string(offset));
  }
  ByteReader reader{layout.bytes, size, static_cast<int64_t>(offset)};
  int32_t fields[6] = {0, 0, 0, 0, 0, 0};
  for (int64_t f = 0; f < layout.prefix / 4; ++f) ReadInt32(reader, &fields[f]);
  const int32_t* field = fields;
  if (layout.numbered && *field++ != static_cast<int32_t>(layout.partIndex)) {
    return Refuse(error, name() + " belongs to another part");
  }
  const bool placed = part.tiled ? field[0] == i % layout.across && field[1] == i / layout.across && field[2] == 0 &&
                                       field[3] == 0
                                 : field[0] == region.y0;
  if (!placed) return Refuse(error, name() + " names another place in the picture");
  chunk->dataSize = field[part.tiled ? 4 : 1];
  if (chunk->dataSize < 0 || chunk->dataSize > BytesLeft(reader)) {
    return Refuse(error, name() + " is cut off: it declares " + std::to_string(chunk->dataSize) +
                             " bytes, the file holds " + std::to_string(BytesLeft(reader)) + " after it");
  }
  chunk->data = layout.bytes + reader.position;
  return true;
}

// The chunks in the order they are read, each where ReadOrder says.
class ChunkWalk {
 public:
  explicit ChunkWalk(const ChunkLayout& layout) : layout_(layout), order_(*layout.file, layout.partIndex) {}

  bool Next(int64_t k, Chunk* chunk, std::string* error) {
    if (!LocateChunk(layout_, order_.Index(k, layout_.chunks), chunk, error)) return false;
    const int64_t start = chunk->data - layout_.bytes - layout_.prefix;
    if (order_.Follows(k, start, start + layout_.prefix + chunk->dataSize)) return true;
    return Refuse(error, order_.Misplaced(ChunkName(layout_, chunk->index), start));
  }

 private:
  const ChunkLayout& layout_;
  ReadOrder order_;
};

// Whether the chunk's bytes can restore its pixels at all.
bool CanRestore(const ChunkLayout& layout, const Chunk& chunk, std::string* error) {
  const int64_t expected = PackedBytes(*layout.part, chunk.region);
  if (chunk.dataSize >= expected || expected <= MostRestoredBytes(layout.part->compression, chunk.dataSize)) {
    return true;
  }
  return Refuse(error, ChunkName(layout, chunk.index) + " is damaged: its " + std::to_string(chunk.dataSize) +
                           " bytes cannot restore the " + std::to_string(expected) + " bytes its pixels take");
}

}  // namespace

int32_t SampleBytes(int32_t pixelType) { return pixelType == 1 ? 2 : 4; }

bool TableIsWhole(const Part& part, std::string* error) {
  if (!part.tableHasGaps) return true;
  return Refuse(error, "the chunk table has entries of 0 (the file was not written to its end), and readers rebuild "
                       "such a table from the chunks themselves");
}

bool ChunksLieInTheFile(const uint8_t* bytes, const File& file, size_t partIndex, std::string* error) {
  const ChunkLayout layout = LayoutOf(bytes, file, partIndex);
  if (static_cast<int64_t>(file.parts[partIndex].offsets.size()) < layout.chunks) {
    return Refuse(error, "the chunk table is too short");
  }
  if (!TableIsWhole(file.parts[partIndex], error)) return false;
  Chunk chunk;
  ChunkWalk walk(layout);
  for (int64_t k = 0; k < layout.chunks; ++k) {
    if (!walk.Next(k, &chunk, error) || !CanRestore(layout, chunk, error)) return false;
  }
  return true;
}

namespace {

// Restores one located chunk and writes its samples to the targets.
bool DecodeChunk(const ChunkLayout& layout, const Chunk& chunk, const std::vector<int32_t>& targetOf,
                 const std::vector<PlaneTarget>& targets, std::vector<uint8_t>& restored, CodecScratch& scratch,
                 std::string* error) {
  const Part& part = *layout.part;
  const int64_t expected = PackedBytes(part, chunk.region);
  const uint8_t* data = chunk.data;
  // A chunk that would not pack smaller is stored as it is.
  if (chunk.dataSize != expected) {
    std::string why = "it holds " + std::to_string(chunk.dataSize) + " bytes where its pixels take " +
                      std::to_string(expected);
    if (chunk.dataSize > expected || part.compression == kNone) {
      return Refuse(error, ChunkName(layout, chunk.index) + " is damaged: " + why);
    }
    if (!CanRestore(layout, chunk, error)) return false;
    restored.resize(static_cast<size_t>(expected));
    if (!Decompress(part.compression, part.channels, chunk.region, data, chunk.dataSize, restored.data(), expected,
                    scratch, &why)) {
      return Refuse(error, ChunkName(layout, chunk.index) + " is damaged: " + why);
    }
    data = restored.data();
  }
  Scatter(part, chunk.region, data, targetOf, targets);
  return true;
}

// The first fault, by the chunks' read order, of chunks decoded at once.
struct FirstFault {
  std::mutex lock;
  int64_t chunk;
  std::string error;
  void Note(int64_t k, const std::string& text) {
    std::lock_guard<std::mutex> guard(lock);
    if (k < chunk) {
      chunk = k;
      error = text;
    }
  }
  int64_t First() {
    std::lock_guard<std::mutex> guard(lock);
    return chunk;
  }
};

}  // namespace

bool ReadPixels(const uint8_t* bytes, const File& file, size_t partIndex, const std::vector<PlaneTarget>& targets,
                std::string* error, int threads) try {
  const Part& part = file.parts[partIndex];
  if (!ReadsCompression(part.compression)) return Refuse(error, "its compression is not one read here");
  const ChunkLayout layout = LayoutOf(bytes, file, partIndex);
  if (static_cast<int64_t>(part.offsets.size()) < layout.chunks) return Refuse(error, "the chunk table is too short");
  if (!TableIsWhole(part, error)) return false;
  std::vector<int32_t> targetOf(part.channels.size(), -1);
  for (size_t t = 0; t < targets.size(); ++t) {
    const ChannelEntry& entry = part.channels[static_cast<size_t>(targets[t].channel)];
    if ((entry.xSampling != 1 || entry.ySampling != 1) && part.tiled) {
      return Refuse(error, "channel \"" + entry.name + "\" is subsampled in tiles");
    }
    targetOf[static_cast<size_t>(targets[t].channel)] = static_cast<int32_t>(t);
  }
  // Every chunk is found first, in read order, up to the first that is not
  // where it must be; they are then found again and decoded on `threads`
  // threads, each writing rows or tiles of its own (nothing is kept of a
  // chunk between the two: a file of a million tiles holds a million). The
  // fault reported is the first in read order, as one thread alone would
  // meet it.
  FirstFault fault{{}, layout.chunks, ""};
  ChunkWalk walk(layout);
  int64_t located = 0;
  for (Chunk chunk; located < layout.chunks; ++located) {
    std::string why;
    if (!walk.Next(located, &chunk, &why)) {
      fault.Note(located, why);
      break;
    }
  }
  const ReadOrder order(file, partIndex);
  std::atomic<int64_t> next{0};
  const auto decode = [&] {
    std::vector<uint8_t> restored;
    CodecScratch scratch;
    for (int64_t k = next++; k < located && k < fault.First(); k = next++) {
      std::string why;
      try {
        Chunk chunk;
        if (!LocateChunk(layout, order.Index(k, layout.chunks), &chunk, &why) ||
            !DecodeChunk(layout, chunk, targetOf, targets, restored, scratch, &why)) {
          fault.Note(k, why);
        }
      } catch (const std::bad_alloc&) {
        fault.Note(k, "there is not enough memory for its pixels");
      }
    }
  };
  // Where the system starts fewer helpers than asked, the others do more.
  const int64_t helpers = std::min<int64_t>(threads, located) - 1;
  std::vector<std::thread> pool;
  pool.reserve(static_cast<size_t>(std::max<int64_t>(helpers, 0)));
  try {
    for (int64_t h = 0; h < helpers; ++h) pool.emplace_back(decode);
  } catch (const std::system_error&) {
  }
  decode();
  for (std::thread& thread : pool) thread.join();
  if (fault.chunk < layout.chunks) return Refuse(error, fault.error);
  return true;
} catch (const std::bad_alloc&) {
  return Refuse(error, "there is not enough memory for its pixels");
}

}  // namespace exrfile

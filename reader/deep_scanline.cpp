// A deep scanline chunk holds one line: its y, the packed sizes of its
// sample-count table and of its samples and the samples' unpacked size,
// then the table (each pixel's count added to those before it on the
// line) and the samples, channel after channel, each pixel's in turn. Both
// are packed as flat chunks are (NONE, RLE or ZIPS), and stored as they are
// where packing would not make them smaller.
//
// Compositing is binary32 arithmetic in the library's order; this file is
// compiled without contraction into fused multiply-adds.
#include "reader/deep_scanline.h"

#include <cstring>
#include <new>

#include "exr/byte_reader.h"
#include "reader/decompress.h"
#include "reader/half_rounding.h"
#include "reader/part_pixels.h"

namespace exrfile {

namespace {

bool Fail(std::string* error, const std::string& text) {
  *error = text;
  return false;
}

// An unpacked size beyond what the packed bytes can hold is refused before
// it is allocated.
bool CanUnpackTo(int32_t compression, int64_t packed, int64_t unpacked) {
  return unpacked <= packed || unpacked <= MostRestoredBytes(compression, packed);
}

// Where one line's chunk lies, as its header says.
struct DeepLine {
  const uint8_t* table = nullptr;
  uint64_t tableSize = 0;
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
};

// Restores `size` bytes from a line's packed ones, or takes them as they
// are where they are not smaller.
bool Unpack(int32_t compression, const uint8_t* in, int64_t packed, int64_t size, std::vector<uint8_t>& storage,
            const uint8_t** out, CodecScratch& scratch, std::string* why) {
  if (packed == size) {
    *out = in;
    return true;
  }
  if (packed > size || compression == kNone) {
    *why = std::to_string(packed) + " packed bytes where " + std::to_string(size) + " are expected";
    return false;
  }
  if (!CanUnpackTo(compression, packed, size)) {
    *why = std::to_string(packed) + " packed bytes cannot hold " + std::to_string(size);
    return false;
  }
  storage.resize(static_cast<size_t>(size));
  *out = storage.data();
  return Decompress(compression, {}, ChunkRegion{0, 0, 0, 0}, in, packed, storage.data(), size, scratch, why);
}

float SampleValue(const uint8_t* at, int32_t pixelType) {
  if (pixelType == 1) return HalfToFloat(static_cast<uint16_t>(at[0] | at[1] << 8));
  const uint32_t word = LoadU32LE(at);
  if (pixelType == 0) return static_cast<float>(word);
  float value;
  std::memcpy(&value, &word, 4);
  return value;
}

int32_t IndexOf(const Part& part, const char* name) {
  for (size_t c = 0; c < part.channels.size(); ++c) {
    if (part.channels[c].name == name) return static_cast<int32_t>(c);
  }
  return -1;
}

}  // namespace

bool FlattenDeepPart(const uint8_t* bytes, const File& file, size_t partIndex, const std::vector<int32_t>& wanted,
                     std::vector<std::vector<float>>* planes, std::string* error) try {
  const Part& part = file.parts[partIndex];
  const int32_t depth = IndexOf(part, "Z");
  const int32_t alpha = IndexOf(part, "A");
  if (depth < 0 || alpha < 0) {
    return Fail(error, std::string("deep data without ") + (depth < 0 ? "a Z" : "an A") +
                           " channel, which the OpenEXR library does not flatten");
  }
  if (part.compression != kNone && part.compression != kRle && part.compression != kZips) {
    return Fail(error, "deep data compressed otherwise than NONE, RLE or ZIPS, as the format allows");
  }
  const int64_t width = part.width;
  if (static_cast<int64_t>(part.offsets.size()) < part.height) return Fail(error, "the chunk table is too short");
  if (!TableIsWhole(part, error)) return false;
  int64_t sampleBytes = 0;  // of one sample in every channel
  for (const ChannelEntry& channel : part.channels) sampleBytes += SampleBytes(channel.pixelType);

  // Every line's chunk is found first, and its sample-count table checked
  // to be able to hold the line's counts: the planes are sized only then.
  const bool numbered = (file.version & kMultiPartFlag) != 0;
  const int64_t prefix = (numbered ? 4 : 0) + 4 + 24;
  ReadOrder order(file, partIndex);
  std::vector<DeepLine> lines(static_cast<size_t>(part.height));
  const auto nameOf = [&](int64_t line) {
    return "chunk " + std::to_string(line) + " (line " + std::to_string(part.dataWindow.yMin + line) + ")";
  };
  for (int64_t k = 0; k < part.height; ++k) {
    const int64_t line = order.Index(k, part.height);
    const int64_t y = part.dataWindow.yMin + line;
    const uint64_t offset = part.offsets[static_cast<size_t>(line)];
    if (offset < static_cast<uint64_t>(file.tablesEnd) || offset > static_cast<uint64_t>(file.size - prefix)) {
      return Fail(error, nameOf(line) + " lies outside the file: its table entry is " + std::to_string(offset));
    }
    const uint8_t* at = bytes + offset;
    if (numbered && static_cast<int32_t>(LoadU32LE(at)) != static_cast<int32_t>(partIndex)) {
      return Fail(error, nameOf(line) + " belongs to another part");
    }
    at += numbered ? 4 : 0;
    if (static_cast<int32_t>(LoadU32LE(at)) != y) return Fail(error, nameOf(line) + " names another place in the picture");
    DeepLine& found = lines[static_cast<size_t>(line)];
    found.tableSize = LoadU64LE(at + 4);
    found.packedSize = LoadU64LE(at + 12);
    found.unpackedSize = LoadU64LE(at + 20);
    const uint64_t left = static_cast<uint64_t>(file.size) - offset - static_cast<uint64_t>(prefix);
    if (found.tableSize > left || found.packedSize > left - found.tableSize || found.unpackedSize > INT32_MAX) {
      return Fail(error, nameOf(line) + " is cut off, or declares sizes past the file");
    }
    const int64_t chunkEnd = static_cast<int64_t>(offset) + prefix + static_cast<int64_t>(found.tableSize + found.packedSize);
    if (!order.Follows(k, static_cast<int64_t>(offset), chunkEnd)) {
      return Fail(error, order.Misplaced(nameOf(line), static_cast<int64_t>(offset)));
    }
    if (!CanUnpackTo(part.compression, static_cast<int64_t>(found.tableSize), 4 * width)) {
      return Fail(error, nameOf(line) + " is damaged: its sample-count table: " + std::to_string(found.tableSize) +
                             " packed bytes cannot hold " + std::to_string(4 * width));
    }
    found.table = at + 28;
  }
  planes->assign(wanted.size(), std::vector<float>(static_cast<size_t>(width * part.height)));

  CodecScratch scratch;
  std::vector<uint8_t> tableStorage;
  std::vector<uint8_t> sampleStorage;
  std::vector<int64_t> first(static_cast<size_t>(width) + 1);  // each pixel's first sample
  std::vector<int64_t> channelStart(part.channels.size());
  std::vector<float> composite(part.channels.size());
  for (int64_t k = 0; k < part.height; ++k) {
    const int64_t line = order.Index(k, part.height);
    const DeepLine& found = lines[static_cast<size_t>(line)];
    const uint64_t tableSize = found.tableSize;
    const uint64_t packedSize = found.packedSize;
    const uint64_t unpackedSize = found.unpackedSize;
    const uint8_t* table = found.table;
    const uint8_t* packed = table + tableSize;

    // The sample counts, each checked before any sample is looked at.
    std::string why;
    const uint8_t* counts = nullptr;
    if (!Unpack(part.compression, table, static_cast<int64_t>(tableSize), 4 * width, tableStorage, &counts, scratch,
                &why)) {
      return Fail(error, nameOf(line) + " is damaged: its sample-count table: " + why);
    }
    int64_t total = 0;
    for (int64_t x = 0; x < width; ++x) {
      const int32_t sum = static_cast<int32_t>(LoadU32LE(counts + 4 * x));
      if (sum < total) return Fail(error, nameOf(line) + " is damaged: its sample-count table goes down at x = " + std::to_string(x));
      first[static_cast<size_t>(x)] = total;
      total = sum;
    }
    first[static_cast<size_t>(width)] = total;
    if (total * sampleBytes != static_cast<int64_t>(unpackedSize)) {
      return Fail(error, nameOf(line) + " is damaged: its " + std::to_string(total) + " samples take " +
                             std::to_string(total * sampleBytes) + " bytes, it declares " + std::to_string(unpackedSize));
    }
    const uint8_t* samples = nullptr;
    if (!Unpack(part.compression, packed, static_cast<int64_t>(packedSize), static_cast<int64_t>(unpackedSize),
                sampleStorage, &samples, scratch, &why)) {
      return Fail(error, nameOf(line) + " is damaged: its samples: " + why);
    }
    int64_t start = 0;
    for (size_t c = 0; c < part.channels.size(); ++c) {
      channelStart[c] = start;
      start += total * SampleBytes(part.channels[c].pixelType);
    }
    // Front to back as stored: each sample adds what the ones before it
    // leave uncovered, until they cover the pixel.
    for (int64_t x = 0; x < width; ++x) {
      std::fill(composite.begin(), composite.end(), 0.0f);
      for (int64_t s = first[static_cast<size_t>(x)]; s < first[static_cast<size_t>(x) + 1]; ++s) {
        const float covered = composite[static_cast<size_t>(alpha)];
        if (covered >= 1.0f) break;
        for (size_t c = 0; c < part.channels.size(); ++c) {
          const int32_t type = part.channels[c].pixelType;
          const float value = SampleValue(samples + channelStart[c] + s * SampleBytes(type), type);
          composite[c] = composite[c] + (1.0f - covered) * value;
        }
      }
      for (size_t w = 0; w < wanted.size(); ++w) {
        (*planes)[w][static_cast<size_t>(line * width + x)] = composite[static_cast<size_t>(wanted[w])];
      }
    }
  }
  return true;
} catch (const std::bad_alloc&) {
  return Fail(error, "there is not enough memory for its samples");
}

}  // namespace exrfile

// DWAA and DWAB chunks, read as the OpenEXR library reads them. A chunk
// starts with eleven 64-bit sizes and, from version 2, the rules that sort
// its channels into three kinds: lossy DCT, byte runs, and the rest (zlib).
// Then come four sections: the rest, the lossy channels' AC values
// (Huffman or zlib), their DC values (zlib after the ZIP predictor), and
// the byte runs (zlib, then RLE).
//
// Where the library would read memory this chunk did not fill (counts that
// do not cover the channels, lossy UINT channels), the chunk is refused.

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "exr/byte_reader.h"
#include "reader/codecs.h"
#include "reader/inflate.h"
#include "reader/dwa_lossy.h"
#include "reader/dwa_rules.h"

namespace exrfile {

namespace {

// The block header's 64-bit fields, in their order.
enum Size {
  kVersion,
  kRestSize,
  kRestPacked,
  kAcPacked,
  kDcPacked,
  kDwaRunsPacked,
  kDwaRunsSize,
  kDwaRunsRawSize,
  kAcCount,
  kDcCount,
  kAcCoding,
  kSizes
};
constexpr int64_t kHeaderBytes = kSizes * 8;

bool Fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

struct ChannelPlan {
  int32_t scheme = kDwaRest;
  int64_t width = 0;
  int64_t height = 0;
  int32_t bytes = 0;
  std::vector<int64_t> lines;  // where each of its lines starts in the output
};

// Limits are sums over channels, held below 2^62: what is larger than any
// chunk is as good as infinite.
constexpr uint64_t kSaturated = uint64_t{1} << 62;
uint64_t Saturated(uint64_t value) { return std::min(value, kSaturated); }

// zlib's compressBound, in 64 bits on every platform.
uint64_t PackedBound(uint64_t size) { return size + (size >> 12) + (size >> 14) + (size >> 25) + 13; }

// The most a zlib stream of `packed` bytes unpacks to: deflate codes 258
// bytes in 2 bits at best.
uint64_t MostUnpacked(uint64_t packed) { return 1032 * packed + 64; }

// RLE as the library undoes it, to exactly `total` bytes, of which the
// first kept.size() are stored.
bool UndoRuns(const uint8_t* in, uint64_t inSize, uint64_t total, std::vector<uint8_t>& kept, std::string* why) {
  const uint64_t keep = kept.size();
  uint64_t read = 0, written = 0;
  while (read < inSize) {
    const int32_t count = static_cast<int8_t>(in[read++]);
    const bool literal = count < 0;
    const uint64_t length = literal ? static_cast<uint64_t>(-count) : static_cast<uint64_t>(count) + 1;
    if (inSize - read < (literal ? length : 1)) return Fail(why, "its DWA block's byte runs end inside a run");
    if (length > total - written) return Fail(why, "its DWA block's byte runs run past their size");
    if (written < keep) {
      uint8_t* to = kept.data() + written;
      const size_t count = static_cast<size_t>(std::min(length, keep - written));
      if (literal) {
        std::memcpy(to, in + read, count);
      } else {
        std::memset(to, in[read], count);
      }
    }
    read += literal ? length : 1;
    written += length;
  }
  if (written != total) return Fail(why, "its DWA block's byte runs fall short of their size");
  return true;
}

bool InflateAll(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t outSize, uint64_t* length) {
  return InflateZlib(in, inSize, out, outSize, length) == Inflated::kWhole;
}

}  // namespace

bool DecodeDwa(const std::vector<ChannelEntry>& channels, const ChunkRegion& region, const uint8_t* in, int64_t inSize,
               uint8_t* out, int64_t outSize, CodecScratch& scratch, std::string* why) {
  if (inSize < kHeaderBytes) return Fail(why, "its DWA block header is cut off");
  uint64_t size[kSizes];
  for (int i = 0; i < kSizes; ++i) size[i] = LoadU64LE(in + 8 * i);
  const uint64_t packedSum = size[kRestPacked] + size[kAcPacked] + size[kDcPacked] + size[kDwaRunsPacked];
  const uint64_t available = static_cast<uint64_t>(inSize);
  if (available < kHeaderBytes + packedSum || available < size[kRestPacked] || available < size[kAcPacked] ||
      available < size[kDcPacked] || available < size[kDwaRunsPacked]) {
    return Fail(why, "its DWA block is shorter than its sizes say");
  }
  for (int i = kRestSize; i <= kDcCount; ++i) {
    if (static_cast<int64_t>(size[i]) < 0) return Fail(why, "its DWA block header holds a negative size");
  }
  std::vector<DwaRule> fileRules;
  int64_t dataStart = kHeaderBytes;
  if (size[kVersion] >= 2 && !ReadDwaRules(in, inSize, kHeaderBytes, packedSum, &dataStart, &fileRules, why)) {
    return false;
  }
  if (size[kVersion] > 2)
    return Fail(why, "its DWA block is of version " + std::to_string(size[kVersion]) + ", not 0 to 2");
  const std::vector<DwaRule>& rules = size[kVersion] < 2 ? DwaRulesOfOldBlocks() : fileRules;
  // The library sizes its buffers for a whole chunk of the data window's
  // width, counting blocks in binary32, exact to 2^24.
  if (region.windowWidth > (int64_t{1} << 24) || region.chunkLines > (int64_t{1} << 24)) {
    return Fail(why, "its DWA chunks are too large to read as the library reads them");
  }

  std::vector<int32_t> schemes;
  std::vector<std::array<int32_t, 3>> lossySets;
  if (!SortDwaChannels(channels, rules, &schemes, &lossySets, why)) return false;
  std::vector<ChannelPlan> plans(channels.size());
  for (size_t c = 0; c < channels.size(); ++c) plans[c].scheme = schemes[c];

  // What the library allows each section to unpack to.
  const uint64_t blocks =
      static_cast<uint64_t>((region.chunkLines + 7) / 8) * static_cast<uint64_t>((region.windowWidth + 7) / 8);
  const uint64_t pixels = static_cast<uint64_t>(region.chunkLines) * static_cast<uint64_t>(region.windowWidth);
  uint64_t lossyCount = 0, restLimit = 0, runsLimit = 0;
  uint64_t restNeeded = 0, runsNeeded = 0;
  int64_t position = 0;
  for (size_t c = 0; c < channels.size(); ++c) {
    ChannelPlan& plan = plans[c];
    const ChannelEntry& channel = channels[c];
    plan.width = SamplesIn(region.x0, region.x1, channel.xSampling);
    plan.height = SamplesIn(region.y0, region.y1, channel.ySampling);
    plan.bytes = channel.pixelType == 1 ? 2 : 4;
    const uint64_t samples = static_cast<uint64_t>(plan.width * plan.height) * static_cast<uint64_t>(plan.bytes);
    if (plan.scheme == kDwaLossy) {
      ++lossyCount;
      if (channel.pixelType == 0) return Fail(why, "a DWA rule makes UINT channel \"" + channel.name + "\" lossy");
    } else if (plan.scheme == kDwaRuns) {
      runsLimit = Saturated(runsLimit + pixels * static_cast<uint64_t>(plan.bytes));
      runsNeeded += samples;
    } else {
      restLimit = Saturated(restLimit + pixels * static_cast<uint64_t>(plan.bytes));
      restNeeded += samples;
    }
  }
  for (int64_t y = region.y0; y <= region.y1; ++y) {
    for (size_t c = 0; c < channels.size(); ++c) {
      if (!HoldsLine(y, channels[c].ySampling)) continue;
      plans[c].lines.push_back(position);
      position += plans[c].width * plans[c].bytes;
    }
  }
  if (position != outSize) return Fail(why, "its DWA channels do not fill the chunk");
  if (restLimit > 0) restLimit = PackedBound(restLimit);

  const uint8_t* rest = in + dataStart;
  const uint8_t* ac = rest + size[kRestPacked];
  const uint8_t* dc = ac + size[kAcPacked];
  const uint8_t* runs = dc + size[kDcPacked];

  // The rest: zlib into the channels' own layout, one after another.
  std::vector<uint8_t>& restBytes = scratch.bytes;
  uint64_t restUnpacked = 0;
  if (size[kRestPacked] > 0) {
    if (size[kRestSize] > restLimit) return Fail(why, "its DWA block's zlib channels unpack to more than they hold");
    restBytes.resize(static_cast<size_t>(std::min(size[kRestSize], MostUnpacked(size[kRestPacked]))));
    if (!InflateAll(rest, size[kRestPacked], restBytes.data(), restBytes.size(), &restUnpacked)) {
      return Fail(why, "its DWA block's zlib channels are damaged");
    }
  }
  if (restUnpacked < restNeeded) return Fail(why, "its DWA block's zlib channels unpack to fewer bytes than they need");

  // AC values: PIZ's Huffman code takes at least a bit a value, or nine for
  // a run of up to 255; zlib as MostUnpacked says.
  std::vector<uint16_t>& acValues = scratch.words;
  const uint64_t acLimit = Saturated(blocks * 63 * std::min<uint64_t>(lossyCount, kSaturated / (blocks * 63 + 1)));
  int64_t acCount = 0;
  if (size[kAcPacked] > 0) {
    if (lossyCount == 0 || size[kAcCount] > acLimit) return Fail(why, "its DWA block holds more AC values than blocks");
    if (size[kAcCount] > 256 * size[kAcPacked] + 64 && size[kAcCount] > MostUnpacked(size[kAcPacked]) / 2) {
      return Fail(why, "its DWA block counts more AC values than its data can hold");
    }
    acValues.resize(static_cast<size_t>(size[kAcCount]));
    acCount = static_cast<int64_t>(size[kAcCount]);
    if (size[kAcCoding] == 0) {
      if (!HuffmanDecode(ac, static_cast<int64_t>(size[kAcPacked]), acValues.data(), acCount, scratch, why))
        return false;
    } else if (size[kAcCoding] == 1) {
      uint64_t length = 0;
      if (!InflateAll(ac, size[kAcPacked], reinterpret_cast<uint8_t*>(acValues.data()), 2 * size[kAcCount], &length) ||
          length != 2 * size[kAcCount]) {
        return Fail(why, "its DWA block's zlib AC values are damaged");
      }
      if (!kLittleEndian) {
        for (uint16_t& value : acValues) {
          const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&value);
          value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
        }
      }
    } else {
      return Fail(why, "its DWA block's AC coding is " + std::to_string(size[kAcCoding]) + ", not 0 or 1");
    }
  }

  // DC values: zlib, then the ZIP predictor and interleave.
  std::vector<uint8_t> dcBytes;
  std::vector<uint16_t> dcValues;
  if (size[kDcPacked] > 0) {
    const uint64_t dcLimit = Saturated(blocks * std::min<uint64_t>(lossyCount, kSaturated / (blocks + 1)));
    if (size[kDcCount] > dcLimit) return Fail(why, "its DWA block holds more DC values than blocks");
    const uint64_t bytes = 2 * size[kDcCount];
    if (bytes > MostUnpacked(size[kDcPacked])) return Fail(why, "its DWA block's DC values are damaged");
    std::vector<uint8_t> split(static_cast<size_t>(bytes));
    uint64_t length = 0;
    if (!InflateAll(dc, size[kDcPacked], split.data(), bytes, &length) || length != bytes) {
      return Fail(why, "its DWA block's DC values are damaged");
    }
    if (bytes > 0) {
      UndoDifferences(split.data(), static_cast<int64_t>(bytes));
      dcBytes.resize(static_cast<size_t>(bytes));
      Interleave(split.data(), static_cast<int64_t>(bytes), dcBytes.data());
    }
    dcValues.resize(static_cast<size_t>(size[kDcCount]));
    for (size_t i = 0; i < dcValues.size(); ++i) {
      dcValues[i] = static_cast<uint16_t>(dcBytes[2 * i] | dcBytes[2 * i + 1] << 8);
    }
  } else if (size[kDcCount] != 0) {
    return Fail(why, "its DWA block counts DC values it does not hold");
  }

  // Byte runs: zlib, then RLE, into each channel's planes of bytes; only
  // the bytes the channels take are kept.
  std::vector<uint8_t> runBytes;
  if (size[kDwaRunsRawSize] > 0) {
    if (size[kDwaRunsSize] > 2 * runsLimit || size[kDwaRunsRawSize] > runsLimit) {
      return Fail(why, "its DWA block's run-length channels unpack to more than they hold");
    }
    if (size[kDwaRunsSize] > MostUnpacked(size[kDwaRunsPacked])) {
      return Fail(why, "its DWA block's run-length channels are damaged");
    }
    std::vector<uint8_t> packed(static_cast<size_t>(size[kDwaRunsSize]));
    uint64_t length = 0;
    if (!InflateAll(runs, size[kDwaRunsPacked], packed.data(), size[kDwaRunsSize], &length) ||
        length != size[kDwaRunsSize]) {
      return Fail(why, "its DWA block's run-length channels are damaged");
    }
    runBytes.resize(static_cast<size_t>(std::min(runsNeeded, size[kDwaRunsRawSize])));
    if (!UndoRuns(packed.data(), size[kDwaRunsSize], size[kDwaRunsRawSize], runBytes, why)) return false;
  }
  if (runBytes.size() < runsNeeded) return Fail(why, "its DWA block's byte runs are fewer than its channels need");

  LossyValues values{acValues.data(), acCount, 0, dcValues.data(), static_cast<int64_t>(dcValues.size()), 0};
  const DctOrder order = ProcessorDctOrder();
  std::vector<bool> done(channels.size(), false);
  for (const std::array<int32_t, 3>& set : lossySets) {
    std::vector<LossyChannel> lossy;
    for (int32_t c : set) {
      if (plans[static_cast<size_t>(c)].scheme != kDwaLossy) {
        return Fail(why, "a DWA colour set holds a channel that is not lossy");
      }
      lossy.push_back({&plans[static_cast<size_t>(c)].lines, channels[static_cast<size_t>(c)].pixelType, true});
      done[static_cast<size_t>(c)] = true;
    }
    const ChannelPlan& red = plans[static_cast<size_t>(set[0])];
    if (!DecodeLossySet(lossy, red.width, red.height, values, order, out, why)) return false;
  }
  int64_t restAt = 0, runsAt = 0;
  for (size_t c = 0; c < channels.size(); ++c) {
    const ChannelPlan& plan = plans[c];
    const int64_t samples = plan.width * plan.height;
    if (plan.scheme == kDwaLossy) {
      if (done[c]) continue;
      const std::vector<LossyChannel> lossy{{&plan.lines, channels[c].pixelType, channels[c].linear == 0}};
      if (!DecodeLossySet(lossy, plan.width, plan.height, values, order, out, why)) return false;
    } else if (plan.scheme == kDwaRuns) {
      // Byte k of every sample lies in plane k.
      const uint8_t* planes = runBytes.data() + runsAt;
      for (size_t line = 0; line < plan.lines.size(); ++line) {
        uint8_t* row = out + plan.lines[line];
        const uint8_t* from = planes + static_cast<int64_t>(line) * plan.width;
        if (plan.bytes == 2) {
          for (int64_t x = 0; x < plan.width; ++x) {
            row[2 * x] = from[x];
            row[2 * x + 1] = from[samples + x];
          }
          continue;
        }
        for (int64_t x = 0; x < plan.width; ++x) {
          for (int32_t b = 0; b < plan.bytes; ++b) *row++ = from[b * samples + x];
        }
      }
      runsAt += samples * plan.bytes;
    } else {
      const int64_t lineBytes = plan.width * plan.bytes;
      for (size_t line = 0; line < plan.lines.size(); ++line) {
        std::memcpy(out + plan.lines[line], restBytes.data() + restAt, static_cast<size_t>(lineBytes));
        restAt += lineBytes;
      }
    }
  }
  return true;
}

}  // namespace exrfile

#include "reader/exr_file.h"

#include <algorithm>

#include "exr/byte_reader.h"
#include "reader/header_rules.h"

namespace exrfile {

namespace {

const uint8_t kMagic[4] = {0x76, 0x2F, 0x31, 0x01};
constexpr int32_t kMaxParts = 10000;
// Far more than any renderer writes, and few enough that no chunk's
// channels can keep the reader busy for long.
constexpr size_t kMaxChannels = 4096;

int32_t RoundedLog2(int64_t value, bool up) {
  int32_t log = 0;
  while ((int64_t{1} << (log + 1)) <= value) ++log;
  if (up && (int64_t{1} << log) < value) ++log;
  return log;
}

int64_t TilesAlong(int64_t size, int32_t level, bool roundUp, uint32_t tile) {
  return (LevelSize(size, level, roundUp) + tile - 1) / tile;
}

// Counts of tiles saturate here, far beyond any table a file can hold.
constexpr int64_t kChunkCountBound = int64_t{1} << 48;

int64_t TilesOfLevel(int64_t across, int64_t down) {
  return across != 0 && down > kChunkCountBound / across ? kChunkCountBound : across * down;
}

int64_t SaturatingSum(int64_t a, int64_t b) { return a > kChunkCountBound - b ? kChunkCountBound : a + b; }

// Chunks in the part's table, from its layout.
int64_t ChunksOf(const Part& part) {
  if (!part.tiled) {
    const int32_t lines = LinesPerChunk(part.compression);
    return lines > 0 ? (part.height + lines - 1) / lines : -1;
  }
  const int32_t xLevels = RoundedLog2(part.width, part.roundUp) + 1;
  const int32_t yLevels = RoundedLog2(part.height, part.roundUp) + 1;
  int64_t chunks = 0;
  if (part.levelMode == kOneLevel) {
    chunks = TilesOfLevel(TilesAlong(part.width, 0, false, part.tileWidth), TilesAlong(part.height, 0, false, part.tileHeight));
  } else if (part.levelMode == kMipmap) {
    const int32_t levels = xLevels > yLevels ? xLevels : yLevels;
    for (int32_t l = 0; l < levels; ++l) {
      chunks = SaturatingSum(chunks, TilesOfLevel(TilesAlong(part.width, l, part.roundUp, part.tileWidth),
                                                  TilesAlong(part.height, l, part.roundUp, part.tileHeight)));
    }
  } else if (part.levelMode == kRipmap) {
    for (int32_t ly = 0; ly < yLevels; ++ly) {
      for (int32_t lx = 0; lx < xLevels; ++lx) {
        chunks = SaturatingSum(chunks, TilesOfLevel(TilesAlong(part.width, lx, part.roundUp, part.tileWidth),
                                                    TilesAlong(part.height, ly, part.roundUp, part.tileHeight)));
      }
    }
  } else {
    return -1;
  }
  return chunks;
}

bool Fail(std::string* error, const std::string& what) {
  *error = what;
  return false;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A channel list's entries added to the part's: a name listed before, in
// an earlier list, takes this list's entry, as the library's map does. A
// name twice in one list is refused: the chunks hold it once.
bool AddChannels(const std::vector<ChannelEntry>& listed, std::vector<ChannelEntry>* channels, std::string* error) {
  for (size_t c = 0; c < listed.size(); ++c) {
    for (size_t d = 0; d < c; ++d) {
      if (listed[d].name == listed[c].name) {
        return Fail(error, "damaged header: channel " + Quoted(listed[c].name) + " is listed twice");
      }
    }
    const auto earlier = std::find_if(channels->begin(), channels->end(),
                                      [&](const ChannelEntry& entry) { return entry.name == listed[c].name; });
    if (earlier != channels->end()) {
      *earlier = listed[c];
    } else {
      channels->push_back(listed[c]);
    }
  }
  return true;
}

// What the header's attributes say of the part's layout.
bool InterpretPart(uint32_t version, bool multiPart, Part* part, std::string* error) {
  const std::vector<Attribute>& attributes = part->attributes;
  for (const Attribute& attribute : attributes) {
    const int32_t implied = ImpliedSize(attribute.type);
    if (implied >= 0 && attribute.size != implied) {
      return Fail(error, "damaged header: " + Quoted(attribute.name) + " is a " + attribute.type + " of " +
                             std::to_string(implied) + " bytes but declares " + std::to_string(attribute.size));
    }
  }
  // Repeated names, as the OpenEXR library reads a header: a later value of
  // the same type replaces the earlier one (a channel list adds its
  // channels to the list), one of another type is refused.
  for (size_t a = 0; a < attributes.size(); ++a) {
    for (size_t b = 0; b < a; ++b) {
      if (attributes[b].name == attributes[a].name && attributes[b].type != attributes[a].type) {
        return Fail(error, "damaged header: " + Quoted(attributes[a].name) + " is repeated as a " + attributes[a].type +
                               " after a " + attributes[b].type);
      }
    }
  }
  for (const Attribute& attribute : attributes) {
    if (attribute.name != "channels" || attribute.type != "chlist") continue;
    std::vector<ChannelEntry> listed;
    int64_t listEnd = 0;
    if (!DecodeChannels(attribute.value.data(), static_cast<int64_t>(attribute.value.size()), &listed, &listEnd) ||
        listEnd != attribute.size) {
      return Fail(error, "damaged header: the channel list does not end where its size says");
    }
    if (!AddChannels(listed, &part->channels, error)) return false;
  }
  // The library's headers begin with an empty channel list, and a part
  // whose list stays empty is refused.
  if (part->channels.empty()) return Fail(error, "damaged header: no channels (a missing or empty channel list)");
  // Without them, a header has the library's defaults: ZIP and a 64 x 64
  // data window.
  const Attribute* compression = FindAttribute(attributes, "compression");
  const Attribute* dataWindow = FindAttribute(attributes, "dataWindow");
  uint8_t byte = kZip;
  if (compression != nullptr) DecodeByte(*compression, &byte);
  part->compression = byte;
  if (const Attribute* lineOrder = FindAttribute(attributes, "lineOrder")) {
    DecodeByte(*lineOrder, &byte);
    part->lineOrder = byte;
  }
  // The OpenEXR library (3.1) reads four bytes past an ID manifest's value.
  // Its own writer puts "lineOrder" next, whose name those bytes shorten:
  // the library then knows no line order and reads the chunks as stored
  // top-down. After anything else it misreads the header.
  for (size_t a = 0; a < attributes.size(); ++a) {
    if (attributes[a].type != "idmanifest") continue;
    if (attributes[a].size < 4 || a + 1 == attributes.size() || attributes[a + 1].name != "lineOrder") {
      return Fail(error, "damaged header: the ID manifest " + Quoted(attributes[a].name) +
                             " is not followed by \"lineOrder\", and the OpenEXR library misreads what follows it");
    }
    part->lineOrder = 0;
  }
  part->dataWindow = Box{0, 0, 63, 63};
  if (dataWindow != nullptr) DecodeBox(*dataWindow, &part->dataWindow);
  part->width = int64_t{part->dataWindow.xMax} - part->dataWindow.xMin + 1;
  part->height = int64_t{part->dataWindow.yMax} - part->dataWindow.yMin + 1;
  if (part->width < 1 || part->height < 1) return Fail(error, "the data window holds no pixels");
  if (const Attribute* name = FindAttribute(attributes, "name")) DecodeString(*name, &part->name);
  std::string type;
  if (const Attribute* typeAttribute = FindAttribute(attributes, "type")) DecodeString(*typeAttribute, &type);
  const bool deepFlag = (version & kDeepFlag) != 0;
  if (!multiPart && !deepFlag) {
    // A single part that is not deep takes its layout from the version
    // word, whatever its type says: the library sets the type from the word.
    part->deep = false;
    part->tiled = (version & kTiledFlag) != 0;
  } else {
    if (!type.empty() && type != "scanlineimage" && type != "tiledimage" && type != "deepscanline" &&
        type != "deeptile") {
      return Fail(error, "damaged header: the part's type " + Quoted(type) + " is none the format knows");
    }
    // A single deep part's type must be deep: readers take the type over
    // the word's deep flag, and without one read no deep data.
    const bool deepType = type == "deepscanline" || type == "deeptile";
    if (!multiPart && !deepType) {
      return Fail(error, "damaged header: the version word and the part's type " + Quoted(type) +
                             " disagree on its layout");
    }
    part->deep = deepType || (!multiPart && deepFlag);
    part->tiled = type == "tiledimage" || type == "deeptile" || (!multiPart && (version & kTiledFlag) != 0);
  }
  if (part->channels.size() > kMaxChannels) {
    return Fail(error, "more than " + std::to_string(kMaxChannels) + " channels in a part");
  }
  // Chunks hold their channels in the byte order of the names, whatever
  // order the list gives them in: that is the order readers sort them into.
  std::stable_sort(part->channels.begin(), part->channels.end(),
                   [](const ChannelEntry& a, const ChannelEntry& b) { return a.name < b.name; });
  for (const ChannelEntry& channel : part->channels) {
    if (channel.pixelType < 0 || channel.pixelType > 2) {
      return Fail(error, "damaged header: channel " + Quoted(channel.name) + " has pixel type " +
                             std::to_string(channel.pixelType) + ", not UINT, HALF or FLOAT");
    }
    if (channel.xSampling < 1 || channel.ySampling < 1) {
      return Fail(error, "damaged header: channel " + Quoted(channel.name) + " has a sampling rate below 1");
    }
  }
  if (part->tiled) {
    const Attribute* tiles = FindAttribute(attributes, "tiles");
    if (tiles == nullptr || tiles->value.size() < 9) return Fail(error, "damaged header: a tiled part without \"tiles\"");
    part->tileWidth = LoadU32LE(tiles->value.data());
    part->tileHeight = LoadU32LE(tiles->value.data() + 4);
    part->levelMode = tiles->value[8] & 0x0F;
    part->roundUp = (tiles->value[8] >> 4) != 0;
    if (part->tileWidth < 1 || part->tileHeight < 1 || part->tileWidth > (1u << 30) || part->tileHeight > (1u << 30) ||
        part->levelMode > kRipmap || (tiles->value[8] >> 4) > 1) {
      return Fail(error, "damaged header: the tile description is not one the format allows");
    }
  }
  return KeepsHeaderRules(*part, multiPart, error);
}

}  // namespace

int32_t LinesPerChunk(int32_t compression) {
  static const int32_t kLines[] = {1, 1, 1, 16, 32, 16, 32, 32, 32, 256};
  return compression >= 0 && compression < 10 ? kLines[compression] : 0;
}

int64_t LevelSize(int64_t size, int32_t level, bool roundUp) {
  const int64_t scaled = roundUp ? (size + (int64_t{1} << level) - 1) >> level : size >> level;
  return scaled < 1 ? 1 : scaled;
}

int64_t TilesAcross(const Part& part) { return TilesAlong(part.width, 0, false, part.tileWidth); }
int64_t TilesDown(const Part& part) { return TilesAlong(part.height, 0, false, part.tileHeight); }

int64_t LevelZeroChunks(const Part& part) {
  if (part.tiled) return TilesOfLevel(TilesAcross(part), TilesDown(part));
  const int32_t lines = LinesPerChunk(part.compression);
  return lines > 0 ? (part.height + lines - 1) / lines : 0;
}

bool ReadFile(const uint8_t* bytes, int64_t size, File* file, std::string* error) {
  *file = File();
  file->size = size;
  if (size < 8 || std::memcmp(bytes, kMagic, 4) != 0) return Fail(error, "not an OpenEXR file");
  file->version = LoadU32LE(bytes + 4);
  if ((file->version & 0xFF) != 2) return Fail(error, "OpenEXR version " + std::to_string(file->version & 0xFF) + ", not 2");
  // Flags the format does not define mean a layout no reader knows.
  const uint32_t known = 0xFF | kTiledFlag | kLongNamesFlag | kDeepFlag | kMultiPartFlag;
  if ((file->version & ~known) != 0) return Fail(error, "the version word has flags the format does not define");
  const bool multiPart = (file->version & kMultiPartFlag) != 0;
  int64_t position = 8;
  while (true) {
    if (multiPart && position < size && bytes[position] == 0) {
      ++position;  // the empty header that ends the list
      break;
    }
    const HeaderWalk walk = WalkHeader(bytes, size, position, WalkRule::kAsTheFormatSays);
    if (walk.end != WalkEnd::kHeaderEnd) {
      const int64_t at = walk.end == WalkEnd::kSizeRunsPast || walk.end == WalkEnd::kNegativeSize
                             ? walk.attributes.back().offset
                             : walk.endOffset;
      std::string what = walk.end == WalkEnd::kNameTooLong ? "a name longer than 255 characters"
                         : walk.end == WalkEnd::kNegativeSize ? "an attribute of negative size"
                         : walk.end == WalkEnd::kSizeRunsPast ? "attribute " + Quoted(walk.attributes.back().name) +
                                                                    " runs past the end of the file"
                                                              : "the file ends inside its header";
      return Fail(error, "damaged header: " + what + " (at byte " + std::to_string(at) + ")");
    }
    Part part;
    part.attributes = walk.attributes;
    if (!InterpretPart(file->version, multiPart, &part, error)) {
      if (multiPart) *error += " (part " + std::to_string(file->parts.size()) + ")";
      return false;
    }
    file->parts.push_back(std::move(part));
    position = walk.endOffset;
    if (!multiPart) break;
    if (file->parts.size() >= static_cast<size_t>(kMaxParts)) return Fail(error, "damaged header: too many parts");
  }
  if (file->parts.empty()) return Fail(error, "damaged header: a multi-part file without parts");
  // The library refuses a file of several parts whole where one part's
  // compression is none it knows.
  for (size_t p = 0; multiPart && p < file->parts.size(); ++p) {
    if (LinesPerChunk(file->parts[p].compression) == 0) {
      return Fail(error, "part " + std::to_string(p) + " has compression " + std::to_string(file->parts[p].compression) +
                             ", which the OpenEXR library does not know, and it refuses the whole file");
    }
  }
  if (multiPart && !PartsShareTheirFrame(file->parts, error)) return false;
  for (size_t p = 0; p < file->parts.size(); ++p) {
    Part& part = file->parts[p];
    // The table's size comes from the part's layout; "chunkCount" counts
    // only for a layout that does not give it, as the library reads it.
    int64_t chunks = ChunksOf(part);
    if (const Attribute* chunkCount = FindAttribute(part.attributes, "chunkCount")) {
      int32_t declared = -1;
      DecodeInt(*chunkCount, &declared);
      if (chunks < 0 && declared >= 0) chunks = declared;
    } else if (multiPart) {
      return Fail(error, "damaged header: part " + std::to_string(p) + " has no \"chunkCount\"");
    }
    if (chunks < 0) {
      // An unknown compression still tells nothing of its chunks; later
      // parts cannot be found, but this one is refused for its method.
      if (file->parts.size() == 1) break;
      return Fail(error, "compression " + std::to_string(part.compression) + " unknown: the chunk table cannot be read");
    }
    if (chunks > (size - position) / 8) {
      return Fail(error, "the file ends inside the chunk table" +
                             (file->parts.size() > 1 ? " of part " + std::to_string(p) : std::string()));
    }
    part.offsets.resize(static_cast<size_t>(chunks));
    for (int64_t i = 0; i < chunks; ++i) {
      part.offsets[static_cast<size_t>(i)] = LoadU64LE(bytes + position + 8 * i);
      part.tableHasGaps = part.tableHasGaps || part.offsets[static_cast<size_t>(i)] == 0;
    }
    position += 8 * chunks;
  }
  file->tablesEnd = position;
  return true;
}

}  // namespace exrfile

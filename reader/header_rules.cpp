#include "reader/header_rules.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "exr/byte_reader.h"

namespace exrfile {

namespace {

bool Fail(std::string* error, const std::string& what) {
  *error = "damaged header: " + what;
  return false;
}

// The attributes every header has, with their types: a reader starts from
// defaults for them and takes the file's values only in these types.
struct Required {
  const char* name;
  const char* type;
};
constexpr Required kRequired[] = {{"channels", "chlist"},          {"compression", "compression"},
                                  {"dataWindow", "box2i"},         {"displayWindow", "box2i"},
                                  {"lineOrder", "lineOrder"},      {"pixelAspectRatio", "float"},
                                  {"screenWindowCenter", "v2f"},   {"screenWindowWidth", "float"},
                                  // looked up by type too: of another type, readers take them as absent
                                  {"type", "string"},              {"name", "string"},
                                  {"tiles", "tiledesc"},           {"chunkCount", "int"}};

// A window's corners must lie well inside 32 bits, so that sizes and sums
// of coordinates do not overflow.
bool WindowFits(const Box& box) {
  constexpr int32_t kHalfRange = INT32_MAX / 2;
  return box.xMin <= box.xMax && box.yMin <= box.yMax && box.xMin > -kHalfRange && box.yMin > -kHalfRange &&
         box.xMax < kHalfRange && box.yMax < kHalfRange;
}

float FloatValue(const Attribute& attribute) {
  float value = 0;
  const uint32_t bits = attribute.value.size() >= 4 ? LoadU32LE(attribute.value.data()) : 0;
  std::memcpy(&value, &bits, 4);
  return value;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A preview holds its width and height, then four bytes a pixel: readers
// take that many bytes, whatever its size says, and refuse a mismatch.
bool PreviewFitsItsSize(const Attribute& attribute) {
  if (attribute.value.size() < 8) return false;
  const int32_t width = static_cast<int32_t>(LoadU32LE(attribute.value.data()));
  const int32_t height = static_cast<int32_t>(LoadU32LE(attribute.value.data() + 4));
  return width >= 0 && height >= 0 && uint64_t{4} * static_cast<uint32_t>(width) * static_cast<uint32_t>(height) + 8 ==
                                          static_cast<uint64_t>(attribute.size);
}

// A string vector is strings, each after its length, that fill its size:
// a length that is negative or runs past the size makes readers refuse it.
bool StringsFillTheirSize(const Attribute& attribute) {
  const int64_t size = static_cast<int64_t>(attribute.value.size());
  int64_t at = 0;
  while (at < size) {
    if (size - at < 4) return false;
    const int32_t length = static_cast<int32_t>(LoadU32LE(attribute.value.data() + at));
    at += 4;
    if (length < 0 || length > size - at) return false;
    at += length;
  }
  return true;
}

}  // namespace

bool KeepsHeaderRules(const Part& part, bool multiPart, std::string* error) {
  // Values that readers take by their contents, not by their declared size:
  // where the two disagree, the rest of the header is read from elsewhere.
  for (const Attribute& attribute : part.attributes) {
    int64_t end = -1;
    std::vector<ChannelEntry> entries;
    if ((attribute.type == "chlist" &&
         (!DecodeChannels(attribute.value.data(), static_cast<int64_t>(attribute.value.size()), &entries, &end) ||
          end != attribute.size)) ||
        (attribute.type == "floatvector" && attribute.size % 4 != 0)) {
      return Fail(error, Quoted(attribute.name) + " does not end where its size says");
    }
    if ((attribute.type == "preview" && !PreviewFitsItsSize(attribute)) ||
        (attribute.type == "stringvector" && !StringsFillTheirSize(attribute))) {
      return Fail(error, Quoted(attribute.name) + ", a " + attribute.type + ", does not fill its size as it should");
    }
  }
  for (const Attribute& attribute : part.attributes) {
    for (const Required& required : kRequired) {
      // A single part's name and chunk count are no reader's concern.
      const bool partsOnly = std::strcmp(required.name, "name") == 0 || std::strcmp(required.name, "chunkCount") == 0;
      if (partsOnly && !multiPart) continue;
      // Nor are the tiles of a part that is no tiled one.
      if (std::strcmp(required.name, "tiles") == 0 && !part.tiled) continue;
      if (attribute.name == required.name && attribute.type != required.type) {
        return Fail(error, Quoted(attribute.name) + " is a " + attribute.type + ", not a " + required.type);
      }
    }
  }
  Box display;
  if (const Attribute* attribute = FindAttribute(part.attributes, "displayWindow")) {
    if (DecodeBox(*attribute, &display) && !WindowFits(display)) return Fail(error, "the display window is not valid");
  }
  if (!WindowFits(part.dataWindow)) return Fail(error, "the data window is not valid");
  if (const Attribute* attribute = FindAttribute(part.attributes, "pixelAspectRatio")) {
    const float ratio = FloatValue(*attribute);
    if (!std::isnormal(ratio) || ratio < 1e-6f || ratio > 1e6f) return Fail(error, "the pixel aspect ratio is not valid");
  }
  if (const Attribute* attribute = FindAttribute(part.attributes, "screenWindowWidth")) {
    if (FloatValue(*attribute) < 0) return Fail(error, "the screen window width is below 0");
  }
  if (multiPart && (FindAttribute(part.attributes, "name") == nullptr || FindAttribute(part.attributes, "type") == nullptr)) {
    return Fail(error, "a part of a multi-part file without a \"name\" or a \"type\"");
  }
  if (part.lineOrder > (part.tiled ? 2 : 1)) return Fail(error, "line order " + std::to_string(part.lineOrder) + " is not valid here");
  for (const ChannelEntry& channel : part.channels) {
    const bool sampled = channel.xSampling != 1 || channel.ySampling != 1;
    if (sampled && (part.tiled || part.deep)) {
      return Fail(error, "channel " + Quoted(channel.name) + " is subsampled in a tiled or deep part");
    }
    if (part.dataWindow.xMin % channel.xSampling != 0 || part.dataWindow.yMin % channel.ySampling != 0 ||
        part.width % channel.xSampling != 0 || part.height % channel.ySampling != 0) {
      return Fail(error, "the data window is not a whole number of channel " + Quoted(channel.name) + "'s samples");
    }
  }
  return true;
}

bool PartsShareTheirFrame(const std::vector<Part>& parts, std::string* error) {
  const auto frame = [](const Part& part) {
    const Box box = DisplayWindowOf(part.attributes);
    return std::vector<int32_t>{box.xMin, box.yMin, box.xMax, box.yMax};
  };
  const auto ratio = [](const Part& part) {
    const Attribute* attribute = FindAttribute(part.attributes, "pixelAspectRatio");
    return attribute != nullptr ? FloatValue(*attribute) : 1.0f;
  };
  for (size_t p = 0; p < parts.size(); ++p) {
    for (size_t q = 0; q < p; ++q) {
      if (parts[q].name == parts[p].name) return Fail(error, "two parts are named " + Quoted(parts[p].name));
    }
    if (p == 0) continue;
    bool same = frame(parts[p]) == frame(parts[0]) && ratio(parts[p]) == ratio(parts[0]);
    // A time code or chromaticities in a later part must be the first part's.
    for (const char* name : {"timecode", "chromaticities"}) {
      const Attribute* later = FindAttribute(parts[p].attributes, name);
      const Attribute* first = FindAttribute(parts[0].attributes, name);
      if (later != nullptr && later->type == name && (first == nullptr || first->value != later->value)) same = false;
    }
    if (!same) {
      return Fail(error, "part " + std::to_string(p) + " has another display window, pixel aspect ratio, time code or "
                         "chromaticities than part 0, which the parts of a file share");
    }
  }
  return true;
}

}  // namespace exrfile

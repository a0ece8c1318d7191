/*
 * Turns one OpenEXR file held in memory into a single-part, uncompressed scanline copy that the
 * plug-in opens, or else into a refusal that says why. MakeCopy parses the file and picks a part
 * and its picture channels through ChoosePart and ChoosePicture. It checks compression, sampling,
 * size and width, builds the header with CopyHeader, and lays out the offset table with one chunk
 * per row. It then fills the pixels by one of three paths: luminance-chroma made into RGB halves,
 * flattened deep samples, or flat channels read straight into place. Every failure sets
 * copy.refusal, failures after the buffer is allocated also empty copy.bytes, and CopyPicture
 * turns an allocation failure into a memory refusal.
 */
#include "tools/convert_picture.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "exr/byte_reader.h"
#include "exr/float_to_half.h"
#include "exr/mondrel.h"
#include "reader/decompress.h"
#include "reader/deep_scanline.h"
#include "reader/half_rounding.h"
#include "reader/luminance_chroma.h"
#include "reader/part_pixels.h"
#include "tools/header_report.h"
#include "tools/picture_layer.h"
#include "writer/exr_writer.h"

namespace {

using exrfile::Attribute;
using exrfile::Part;

// The channels that make the picture, in the order the copy stores them.
struct Choice {
  // Indexes into part.channels; for a flat choice they pair up with names, one to one.
  std::vector<int32_t> channels;
  std::vector<std::string> names;  // in the copy
  std::string none;                // why the part holds no picture
  // A luminance-chroma picture: the channels Y, RY, BY and A (-1 where
  // absent), made into R, G, B (and A) halves; `channels` lists those present.
  bool lumaChroma = false;
  // Indexes into part.channels, kept so the luminance-chroma path can read each plane by role.
  int32_t luminance = -1, chromaRed = -1, chromaBlue = -1, alpha = -1;
  std::string layer;  // the layer taken without --layer
};

// The first channel with exactly that name, or -1; the match is case-sensitive and has no layer
// handling of its own.
int32_t IndexOf(const Part& part, const std::string& name) {
  for (size_t c = 0; c < part.channels.size(); ++c) {
    if (part.channels[c].name == name) return static_cast<int32_t>(c);
  }
  return -1;
}

// Used only in refusal messages, where a part with no channels is shown as "none".
std::string ChannelNames(const Part& part) {
  std::string names;
  for (const exrfile::ChannelEntry& channel : part.channels) names += (names.empty() ? "" : ", ") + channel.name;
  return names.empty() ? "none" : names;
}

std::vector<std::string> NamesOf(const Part& part) {
  std::vector<std::string> names;
  for (const exrfile::ChannelEntry& channel : part.channels) names.push_back(channel.name);
  return names;
}

// With a layer: its R, G, B (and A). Otherwise the plain R, G, B (and A),
// failing those a V, or a Y standing alone, which the copy calls V.
bool ChoosePicture(const Part& part, const std::string& layer, Choice* choice) {
  *choice = Choice();
  // With layer "beauty" the lookups are "beauty.R", "beauty.G" and so on; the V and Y fallbacks
  // further down apply only without a layer.
  const std::string prefix = layer.empty() ? "" : layer + ".";
  const int32_t red = IndexOf(part, prefix + "R");
  const int32_t green = IndexOf(part, prefix + "G");
  const int32_t blue = IndexOf(part, prefix + "B");
  const int32_t alpha = IndexOf(part, prefix + "A");
  // Channels are pushed as A, B, G, R, the alphabetical order in which an OpenEXR channel list
  // keeps its names, so the copy's list stays sorted.
  if (red >= 0 && green >= 0 && blue >= 0) {
    if (alpha >= 0) {
      choice->channels.push_back(alpha);
      choice->names.push_back("A");
    }
    choice->channels.insert(choice->channels.end(), {blue, green, red});
    choice->names.insert(choice->names.end(), {"B", "G", "R"});
    return true;
  }
  const int32_t chromaRed = IndexOf(part, prefix + "RY");
  const int32_t chromaBlue = IndexOf(part, prefix + "BY");
  // Either chroma channel alone is enough to choose luminance-chroma; a missing Y or A stays -1
  // and is skipped below.
  if (chromaRed >= 0 || chromaBlue >= 0) {
    // Y with RY and BY: the picture the library's RGBA interface makes of them.
    choice->lumaChroma = true;
    choice->luminance = IndexOf(part, prefix + "Y");
    choice->chromaRed = chromaRed;
    choice->chromaBlue = chromaBlue;
    choice->alpha = alpha;
    // Source channels are listed as A, BY, RY, Y, again in name order, while names holds the
    // halves the copy will store.
    for (const int32_t channel : {alpha, chromaBlue, chromaRed, choice->luminance}) {
      if (channel >= 0) choice->channels.push_back(channel);
    }
    if (alpha >= 0) choice->names.push_back("A");
    choice->names.insert(choice->names.end(), {"B", "G", "R"});
    return true;
  }
  // A named layer never falls back to V, Y or other layers: if it is absent or incomplete, the
  // result is a refusal.
  if (!layer.empty()) {
    const bool some = red >= 0 || green >= 0 || blue >= 0;
    choice->none = some ? "layer \"" + layer + "\" lacks some of " + prefix + "R, " + prefix + "G and " + prefix + "B"
                        : "no layer \"" + layer + "\" (channels: " + ChannelNames(part) + ")";
    return false;
  }
  const int32_t grey = IndexOf(part, "V");
  const int32_t luminance = IndexOf(part, "Y");
  if (grey >= 0 || luminance >= 0) {
    // V is taken over Y when both exist; either one is stored under the name V.
    choice->channels.push_back(grey >= 0 ? grey : luminance);
    choice->names.push_back("V");
    return true;
  }
  // A render's layers: the one that holds R, G and B, or its beauty pass.
  const std::vector<std::string> layers = ColourLayers(NamesOf(part));
  const std::string picked = PictureLayer(layers);
  if (!picked.empty()) {
    // This re-entry resets choice, which is why the layer is recorded only after it returns.
    ChoosePicture(part, picked, choice);
    choice->layer = picked;
    return true;
  }
  std::string listed;
  for (const std::string& layer : layers) listed += (listed.empty() ? "" : ", ") + layer;
  // The advice depends on whether any colour layers were found: without any, it says how to save
  // the picture; with some, it lists them for --layer.
  choice->none = "no picture channels: neither R, G and B, nor V, nor Y alone (channels: " + ChannelNames(part) + ")" +
                 (layers.empty() ? "; save the picture as R, G and B (and A), or as a single V or Y channel"
                                 : "; pick a layer with --layer (" + listed + ")");
  return false;
}

// Appended after a part label or a lead-in phrase, so it begins with a space.
const char* const kDeepTiles =
    " holds deep tiles, which the OpenEXR library does not flatten; flatten it in your compositor and save it again";

// Index 2 of a part named "left" gives 2 "left"; an unnamed part gives just 2.
std::string PartLabel(const Part& part, size_t index) {
  return std::to_string(index) + (part.name.empty() ? "" : " \"" + part.name + "\"");
}

// The part to take: the one asked for, or the first holding a picture.
bool ChoosePart(const exrfile::File& file, const ConvertRequest& request, size_t* index, Choice* choice,
                std::string* refusal) {
  if (!request.part.empty()) {
    // Up to five digits are read as a part number, so stoul stays in range; longer digit strings
    // and anything else are matched against part names.
    const bool number = request.part.find_first_not_of("0123456789") == std::string::npos && request.part.size() < 6;
    size_t found = file.parts.size();
    for (size_t p = 0; p < file.parts.size(); ++p) {
      // When several parts have the same name, each later match overrides the earlier one, so the
      // last one wins.
      if (number ? p == std::stoul(request.part) : file.parts[p].name == request.part) found = p;
    }
    if (found == file.parts.size()) {
      std::string names;
      for (size_t p = 0; p < file.parts.size(); ++p) names += (p ? ", " : "") + PartLabel(file.parts[p], p);
      *refusal = "no part " + request.part + " (the file has " + std::to_string(file.parts.size()) +
                 (file.parts.size() == 1 ? " part: " : " parts: ") + names + ")";
      return false;
    }
    *index = found;
    // A requested part that is deep and tiled is refused, even if it holds picture channels.
    if (file.parts[found].deep && file.parts[found].tiled) {
      *refusal = "part " + PartLabel(file.parts[found], found) + kDeepTiles;
      return false;
    }
    // The part label is put in front of the reason only when the file has more than one part.
    if (!ChoosePicture(file.parts[found], request.layer, choice)) {
      *refusal = (file.parts.size() > 1 ? "part " + PartLabel(file.parts[found], found) + ": " : "") + choice->none;
      return false;
    }
    return true;
  }
  std::string first;
  for (size_t p = 0; p < file.parts.size(); ++p) {
    // Without a requested part, deep tiled parts are passed over; first stays empty only when
    // every part is like this, which gives the deep-tiles refusal.
    if (file.parts[p].deep && file.parts[p].tiled) continue;
    if (ChoosePicture(file.parts[p], request.layer, choice)) {
      *index = p;
      return true;
    }
    // Only the reason given for the first part that was tried is kept for the refusal.
    if (first.empty()) first = (file.parts.size() > 1 ? "part " + PartLabel(file.parts[p], p) + ": " : "") + choice->none;
  }
  *refusal = first.empty() ? std::string("the file holds deep tiles only") + kDeepTiles
                           : (file.parts.size() > 1 ? "no part holds a picture; " : "") + first;
  return false;
}

// Attributes of the source's layout that a single-part scanline copy has no
// use for.
bool DescribesSourceLayout(const std::string& name) {
  // These describe the source's own part layout and would misdescribe a single-part scanline copy,
  // so they are skipped without being reported as dropped.
  static const char* const kNames[] = {"tiles", "chunkCount", "name", "type", "version"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

int64_t AttributeBytes(const std::string& name, const std::string& type, size_t valueBytes) {
  // Size in the header: name and type, each ending in a NUL byte, a 4-byte value length, then the
  // value; "compression" of type "compression" with a one-byte value takes 12 + 12 + 4 + 1 = 29
  // bytes.
  return static_cast<int64_t>(name.size() + 1 + type.size() + 1 + 4 + valueBytes);
}

exrtest::Bytes ChannelList(const Part& part, const Choice& choice, const std::vector<int32_t>& stored) {
  exrtest::Bytes value;
  for (size_t k = 0; k < choice.names.size(); ++k) {
    // Luminance-chroma output has no source channel to copy; this entry supplies only the linear
    // flag read below, while the pixel type always comes from stored.
    const exrfile::ChannelEntry half{"", 1, 0, 1, 1};
    const exrfile::ChannelEntry& channel =
        choice.lumaChroma ? half : part.channels[static_cast<size_t>(choice.channels[k])];
    value.insert(value.end(), choice.names[k].begin(), choice.names[k].end());
    value.push_back(0);
    // Each entry holds the name and a NUL byte, the stored pixel type, the linear byte and three
    // zero bytes, then x and y sampling, both 1, as the copy holds no subsampled channels.
    exrtest::AppendU32(value, static_cast<uint32_t>(stored[k]));
    value.insert(value.end(), {channel.linear, 0, 0, 0});
    exrtest::AppendU32(value, 1);
    exrtest::AppendU32(value, 1);
  }
  // A final NUL byte ends the channel list.
  value.push_back(0);
  return value;
}

struct CopiedAttribute {
  std::string name;
  std::string type;
  exrtest::Bytes value;
};

// The attributes every copy has, with the copy's own values: its layout,
// and the source's framing where the source has it as the format says.
std::vector<CopiedAttribute> RequiredAttributes(const Part& part, const Choice& choice, const PictureCopy& copy,
                                               const std::vector<int32_t>& stored) {
  // A framed copy's data window is the source's display window, because its pixels cover that
  // whole window.
  const exrfile::Box& window = copy.framed ? copy.displayWindow : part.dataWindow;
  const exrtest::Bytes dataWindow = exrtest::BoxValue(window.xMin, window.yMin, window.xMax, window.yMax);
  const exrtest::Bytes one = {0x00, 0x00, 0x80, 0x3F};
  const auto sourceOr = [&](const char* name, const char* type, const exrtest::Bytes& fallback) {
    const Attribute* attribute = exrfile::FindAttribute(part.attributes, name);
    // The source's value is kept only when its type matches the expected one; otherwise the
    // fallback is used.
    return CopiedAttribute{name, type, attribute != nullptr && attribute->type == type ? attribute->value : fallback};
  };
  // Compression 0 is NONE; a decreasing-y line order (1) is kept and any other order becomes
  // increasing-y (0), matching the chunk layout MakeCopy writes.
  return {{"channels", "chlist", ChannelList(part, choice, stored)},
          {"compression", "compression", {0}},
          {"dataWindow", "box2i", dataWindow},
          sourceOr("displayWindow", "box2i", dataWindow),
          {"lineOrder", "lineOrder", {static_cast<uint8_t>(part.lineOrder == 1 ? 1 : 0)}},
          sourceOr("pixelAspectRatio", "float", one),
          sourceOr("screenWindowCenter", "v2f", exrtest::Bytes(8, 0)),
          sourceOr("screenWindowWidth", "float", one)};
}

// The copy's header: the source's attributes in the source's order, the
// required ones with the copy's values (those the source lacks first), the
// others while the header still ends within the bytes the plug-in reads.
// The preview is left out. The OpenEXR library (3.1) reads four bytes past
// an "idmanifest" value: its own writer always puts "lineOrder" next, whose
// name those bytes then shorten harmlessly, and so does the copy.
exrtest::HeaderBuilder CopyHeader(const Part& part, const Choice& choice, const std::vector<int32_t>& stored,
                                  PictureCopy* copy) {
  std::vector<CopiedAttribute> required = RequiredAttributes(part, choice, *copy, stored);
  // What is left after the required attributes is the room for optional ones.
  int64_t budget = kPlugInHeaderBytes - 8 - 1;  // the version word before, the closing zero after
  for (const CopiedAttribute& attribute : required) {
    budget -= AttributeBytes(attribute.name, attribute.type, attribute.value.size());
  }
  std::vector<bool> written(required.size(), false);
  exrtest::HeaderBuilder header;
  bool longNames = false;
  const auto write = [&](const std::string& name, const std::string& type, const exrtest::Bytes& value) {
    header.Attribute(name, type, value);
    // A name or type longer than 31 characters needs the long-names flag in the version word.
    longNames = longNames || name.size() > 31 || type.size() > 31;
  };
  const auto writeRequired = [&](const std::string& name) {
    for (size_t r = 0; r < required.size(); ++r) {
      // written keeps a required attribute from being written twice, for example lineOrder after
      // an idmanifest and again at its own place.
      if (required[r].name != name || written[r]) continue;
      write(required[r].name, required[r].type, required[r].value);
      written[r] = true;
    }
  };
  // Required attributes the source lacks go first, in the order RequiredAttributes gives.
  for (size_t r = 0; r < required.size(); ++r) {
    if (exrfile::FindAttribute(part.attributes, required[r].name) == nullptr) writeRequired(required[r].name);
  }
  for (const Attribute& attribute : part.attributes) {
    // Required attributes the source has are written at the source's position, but with the copy's
    // values.
    if (std::any_of(required.begin(), required.end(),
                    [&](const CopiedAttribute& r) { return r.name == attribute.name; })) {
      writeRequired(attribute.name);
      continue;
    }
    if (DescribesSourceLayout(attribute.name)) continue;
    const int64_t bytes = AttributeBytes(attribute.name, attribute.type, attribute.value.size());
    // Dropping is greedy in source order: a later, smaller attribute can still fit after a larger
    // one was dropped.
    if (attribute.name == "preview" || bytes > budget) {
      copy->droppedAttributes.push_back(attribute.name);
      continue;
    }
    budget -= bytes;
    write(attribute.name, attribute.type, attribute.value);
    // The lineOrder attribute is placed right after the idmanifest value, so the four extra bytes
    // the library reads fall in its name.
    if (attribute.type == "idmanifest") writeRequired("lineOrder");
  }
  // Format version 2, with the long-names flag only when a written name or type needs it.
  header.Version(2 | (longNames ? exrfile::kLongNamesFlag : 0));
  header.End();
  return header;
}

void StoreLittleEndian(uint8_t* at, uint64_t value, int bytes) {
  // Writes the lowest `bytes` bytes of value, least significant byte first.
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

std::string NoMemoryFor(int32_t width, int32_t height) {
  // Width and height stay zero until MakeCopy sets them, so a failure before that gets this
  // general message.
  if (width <= 0 || height <= 0) return "there is not enough memory to convert it";
  // Bytes at 8 per pixel, rounded up to whole MiB: 20000 x 20000 gives 3,200,000,000 bytes, which
  // is 3,052 MiB after rounding up.
  const int64_t mebibytes = (int64_t{width} * height * 8 + (int64_t{1} << 20) - 1) >> 20;
  std::string digits = std::to_string(mebibytes);
  // A comma goes in after every three digits from the right: "3052" becomes "3,052", and "1234567"
  // becomes "1,234,567".
  for (int64_t at = static_cast<int64_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return "not enough memory for its " + digits + " MiB frame";
}

namespace {

// What the library's RGBA interface needs to turn Y, RY and BY into RGB:
// chroma stored every second pixel and line, Y and A on every pixel, in a
// scanline part, and primaries that give luminance weights.
bool LumaChromaReadable(const Part& part, const Choice& choice, float weights[3], std::string* refusal) {
  const std::string what = "a luminance-chroma image (Y with RY, BY)";
  // Tiled luminance-chroma parts are refused before any sampling check.
  if (part.tiled) {
    *refusal = what + " in tiles, which the OpenEXR library's RGBA reading does not turn into RGB; save it again as "
                      "an RGB image";
    return false;
  }
  for (const int32_t channel : {choice.luminance, choice.alpha, choice.chromaRed, choice.chromaBlue}) {
    if (channel < 0) continue;
    const exrfile::ChannelEntry& entry = part.channels[static_cast<size_t>(channel)];
    // RY and BY must be sampled at 2 in both directions, Y and A at 1; any other sampling is
    // refused.
    const int32_t rate = channel == choice.chromaRed || channel == choice.chromaBlue ? 2 : 1;
    if (entry.xSampling != rate || entry.ySampling != rate) {
      *refusal = what + " whose channel \"" + entry.name + "\" is not stored " +
                 (rate == 2 ? "on every second pixel and line" : "on every pixel") +
                 ", as the OpenEXR library's RGBA reading requires; save it again as an RGB image";
      return false;
    }
  }
  float primaries[8];
  // Rec. 709 primaries are used unless the part has a chromaticities attribute of that type
  // holding at least eight little-endian floats.
  std::copy(exrfile::kRec709Chromaticities, exrfile::kRec709Chromaticities + 8, primaries);
  const Attribute* chromaticities = exrfile::FindAttribute(part.attributes, "chromaticities");
  if (chromaticities != nullptr && chromaticities->type == "chromaticities" && chromaticities->value.size() >= 32) {
    for (int i = 0; i < 8; ++i) {
      const uint32_t bits = LoadU32LE(chromaticities->value.data() + 4 * i);
      std::memcpy(&primaries[i], &bits, 4);
    }
  }
  // The weights come out through the weights parameter for ReadLumaChroma to use.
  if (!exrfile::LuminanceWeights(primaries, weights)) {
    *refusal = what + " whose chromaticities give no luminance: the primaries are degenerate or the white point's y is 0";
    return false;
  }
  return true;
}

// The samples of one channel as halves, as the library reads them into a
// HALF buffer.
std::vector<uint16_t> AsHalves(const std::vector<uint8_t>& samples, int32_t pixelType) {
  // Sample width comes from the pixel type; integer division ignores any trailing partial sample.
  const size_t bytes = static_cast<size_t>(exrfile::SampleBytes(pixelType));
  std::vector<uint16_t> halves(samples.size() / bytes);
  for (size_t i = 0; i < halves.size(); ++i) {
    const uint8_t* at = samples.data() + bytes * i;
    const uint32_t word = bytes == 2 ? static_cast<uint32_t>(at[0] | at[1] << 8) : LoadU32LE(at);
    // Type 1 (HALF) is copied unchanged, 2 (FLOAT) is rounded to a half, and any other type is
    // converted as UINT.
    if (pixelType == 1) {
      halves[i] = static_cast<uint16_t>(word);
    } else if (pixelType == 2) {
      float value;
      std::memcpy(&value, &word, 4);
      halves[i] = exrfile::HalfFromFloatSample(value);
    } else {
      halves[i] = exrfile::HalfFromUintSample(word);
    }
  }
  return halves;
}

bool ReadLumaChroma(const uint8_t* source, const exrfile::File& file, size_t index, const Choice& choice,
                    const float weights[3], int threads, std::vector<uint16_t>* rgba, std::string* refusal) {
  const Part& part = file.parts[index];
  exrfile::LuminanceChroma picture;
  picture.width = part.width;
  picture.height = part.height;
  const int32_t channels[4] = {choice.luminance, choice.chromaRed, choice.chromaBlue, choice.alpha};
  std::vector<uint8_t> samples[4];
  std::vector<exrfile::PlaneTarget> targets;
  for (int k = 0; k < 4; ++k) {
    if (channels[k] < 0) continue;
    const exrfile::ChannelEntry& entry = part.channels[static_cast<size_t>(channels[k])];
    // Each plane is sized by its channel's sampling: a 1920 x 1080 part gives chroma planes of 960
    // x 540 samples.
    const int64_t across = part.width / entry.xSampling;
    const int64_t stride = across * exrfile::SampleBytes(entry.pixelType);
    samples[k].resize(static_cast<size_t>(stride * (part.height / entry.ySampling)));
    // Each plane is packed tightly, one row of across samples after another, over the part's data
    // window.
    targets.push_back({channels[k], samples[k].data(), stride, part.dataWindow});
  }
  if (!exrfile::ReadPixels(source, file, index, targets, refusal, threads)) return false;
  std::vector<uint16_t>* planes[4] = {&picture.luminance, &picture.red, &picture.blue, &picture.alpha};
  for (int k = 0; k < 4; ++k) {
    // Only the planes of channels that exist are filled; the others stay empty in picture.
    if (channels[k] >= 0) *planes[k] = AsHalves(samples[k], part.channels[static_cast<size_t>(channels[k])].pixelType);
  }
  *rgba = exrfile::RgbaFromLuminanceChroma(picture, weights);
  return true;
}

// Flattened deep samples into the copy's rows, each channel in its type: a
// HALF one rounded to the nearest half, as the library stores it.
template <typename RowStart>
void WriteFlattened(const std::vector<std::vector<float>>& flat, const std::vector<int32_t>& types,
                    const std::vector<int32_t>& stored, const exrfile::Box& data, const exrfile::Box& window,
                    int64_t width, RowStart rowStart, PictureCopy& copy) {
  // flat holds, for each channel, one value per data-window pixel, row after row.
  const int64_t dataWidth = int64_t{data.xMax} - data.xMin + 1;
  const int64_t x0 = std::max<int64_t>(window.xMin, data.xMin);
  const int64_t x1 = std::min<int64_t>(window.xMax, data.xMax);
  // Only the rows and columns where the copy's window meets the data window are written; the rest
  // keep their zeros.
  for (int64_t y = std::max<int64_t>(window.yMin, data.yMin); y <= std::min<int64_t>(window.yMax, data.yMax); ++y) {
    uint8_t* at = copy.bytes.data() + rowStart(y - window.yMin);
    for (size_t k = 0; k < flat.size(); ++k) {
      const int32_t bytes = exrfile::SampleBytes(stored[k]);
      for (int64_t x = x0; x <= x1; ++x) {
        const float value = flat[k][static_cast<size_t>((y - data.yMin) * dataWidth + (x - data.xMin))];
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        // A FLOAT channel made a half (--half) as the plug-in makes it.
        const uint32_t word = bytes == 4 ? bits : types[k] == 2 ? FloatToHalf(bits) : exrfile::HalfNearest(value);
        StoreLittleEndian(at + bytes * (x - window.xMin), word, bytes);
      }
      // A row's channels lie one after another inside the chunk, each one width samples long.
      at += bytes * width;
    }
  }
}

void MakeCopy(const uint8_t* source, int64_t size, const ConvertRequest& request, PictureCopy& copy) {
  exrfile::File file;
  // A parse failure leaves its message in copy.refusal, and the copy stays empty.
  if (!exrfile::ReadFile(source, size, &file, &copy.refusal)) return;
  size_t index = 0;
  Choice choice;
  if (!ChoosePart(file, request, &index, &choice, &copy.refusal)) return;
  const Part& part = file.parts[index];
  if (file.parts.size() > 1) copy.part = PartLabel(part, index);
  // Every source channel is listed as taken or dropped; for a flat copy, copiedAs gives the name
  // each taken channel has in the copy.
  for (size_t c = 0; c < part.channels.size(); ++c) {
    const auto taken = std::find(choice.channels.begin(), choice.channels.end(), static_cast<int32_t>(c));
    if (taken == choice.channels.end()) {
      copy.droppedChannels.push_back(part.channels[c].name);
      continue;
    }
    copy.channels.push_back(part.channels[c].name);
    if (!choice.lumaChroma) copy.copiedAs.push_back(choice.names[static_cast<size_t>(taken - choice.channels.begin())]);
  }
  copy.lumaChroma = choice.lumaChroma;
  copy.layer = choice.layer;
  // The compression check comes after the channel lists so a refusal still reports what would have
  // been taken.
  if (!exrfile::ReadsCompression(part.compression)) {
    copy.refusal = std::string("compressed with ") + CompressionName(part.compression) +
                   ", which convert does not read; save it again as ZIP, PIZ or without compression (NONE)";
    return;
  }
  std::vector<int32_t> types;
  float weights[3] = {0, 0, 0};
  if (choice.lumaChroma) {
    if (!LumaChromaReadable(part, choice, weights, &copy.refusal)) return;
    // Luminance-chroma output is all halves, one per output name.
    types.assign(choice.names.size(), 1);
  }
  // Flat choices check the sampling of each taken channel here; luminance-chroma sampling was
  // checked above.
  for (const int32_t channel : choice.lumaChroma ? std::vector<int32_t>() : choice.channels) {
    const exrfile::ChannelEntry& entry = part.channels[static_cast<size_t>(channel)];
    if (entry.xSampling != 1 || entry.ySampling != 1) {
      copy.refusal = "channel \"" + entry.name + "\" is subsampled, which the plug-in cannot show";
      return;
    }
    types.push_back(entry.pixelType);
  }
  // Framed on the display window, the copy holds the pixels of that window:
  // the source's where the windows meet, zero elsewhere.
  copy.dataWindow = part.dataWindow;
  // Without a displayWindow attribute the display window equals the data window, so the copy is
  // not framed.
  copy.displayWindow = part.dataWindow;
  const Attribute* display = exrfile::FindAttribute(part.attributes, "displayWindow");
  if (display != nullptr) exrfile::DecodeBox(*display, &copy.displayWindow);
  const exrfile::Box& data = copy.dataWindow;
  const exrfile::Box& frame = copy.displayWindow;
  // --keep-data-window style requests (keepDataWindow) keep the data window even when the two
  // windows differ.
  copy.framed = !request.keepDataWindow && (frame.xMin != data.xMin || frame.yMin != data.yMin ||
                                            frame.xMax != data.xMax || frame.yMax != data.yMax);
  const exrfile::Box window = copy.framed ? frame : data;
  const int64_t width = int64_t{window.xMax} - window.xMin + 1;
  const int64_t height = int64_t{window.yMax} - window.yMin + 1;
  if (copy.framed) {
    // The overlap of the two windows: data 0..1919 across with display 0..1279 gives 1280 columns,
    // so 640 are dropped; a negative overlap counts as none.
    const int64_t columns = std::min<int64_t>(data.xMax, frame.xMax) - std::max<int64_t>(data.xMin, frame.xMin) + 1;
    const int64_t rows = std::min<int64_t>(data.yMax, frame.yMax) - std::max<int64_t>(data.yMin, frame.yMin) + 1;
    copy.droppedColumns = part.width - std::max<int64_t>(columns, 0);
    copy.droppedRows = part.height - std::max<int64_t>(rows, 0);
  }
  const std::string what = copy.framed ? "the display window" : "the picture";
  // A negative FrameByteCount marks a frame too large for the plug-in to size.
  if (width > INT32_MAX || height > INT32_MAX ||
      FrameByteCount(static_cast<int32_t>(width), static_cast<int32_t>(height)) < 0) {
    copy.refusal = what + " is too large: " + std::to_string(width) + " x " + std::to_string(height) +
                   " needs 2 GiB or more per frame in the plug-in";
    return;
  }
  copy.width = static_cast<int32_t>(width);
  copy.height = static_cast<int32_t>(height);
  // --half stores FLOAT and UINT samples as the halves the plug-in makes of them.
  std::vector<int32_t> stored = types;
  if (request.half) std::fill(stored.begin(), stored.end(), 1);
  const int32_t count = static_cast<int32_t>(types.size());
  // The widest width for the channels as stored and for the same channels all as halves, to tell
  // whether --half would make the picture fit.
  const int32_t widest = WidestDecodableWidth(stored, count);
  const int32_t widestAsHalves = WidestDecodableWidth(std::vector<int32_t>(types.size(), 1), count);
  if (copy.width > widest) {
    copy.refusal = copy.width <= widestAsHalves
                       ? what + " is too wide for the plug-in with FLOAT or UINT samples: at most " +
                             std::to_string(widest) + " pixels; --half stores them as halves, which fit (at most " +
                             std::to_string(widestAsHalves) + ")"
                       : what + " is too wide for the plug-in: at most " + std::to_string(widestAsHalves) +
                             " pixels for its channels, even as halves";
    return;
  }

  // Deep samples are flattened first: every line is checked before the copy is made.
  std::vector<std::vector<float>> flat;
  if (part.deep) {
    for (size_t k = 0; k < types.size(); ++k) {
      // Type 0 is UINT, which flattening does not accept.
      if (types[k] == 0) {
        copy.refusal = "deep data whose channel \"" + part.channels[static_cast<size_t>(choice.channels[k])].name +
                       "\" holds UINT samples, which the OpenEXR library does not flatten";
        return;
      }
    }
    // Flat parts have their chunk positions checked against the file before the copy is allocated.
    if (!exrfile::FlattenDeepPart(source, file, index, choice.channels, &flat, &copy.refusal)) return;
  } else if (!exrfile::ChunksLieInTheFile(source, file, index, &copy.refusal)) {
    return;
  }
  // The header is built before the layout because the size of its bytes fixes where the offset
  // table starts.
  const exrtest::HeaderBuilder header = CopyHeader(part, choice, stored, &copy);
  // The copy: header, table, then one chunk a row, each its y, its length
  // and the rows of its channels; stored bottom row first when the header
  // says so. The reader writes each channel's rows straight into place.
  int64_t rowBytes = 0;
  // Width 4 with three HALF channels gives rowBytes 24 and chunks of 32 bytes.
  for (const int32_t type : stored) rowBytes += exrfile::SampleBytes(type) * width;
  const int64_t tableStart = static_cast<int64_t>(header.bytes.size());
  const int64_t pixelStart = tableStart + 8 * height;
  const int64_t chunkBytes = 8 + rowBytes;
  copy.bytes.resize(static_cast<size_t>(pixelStart + chunkBytes * height));
  std::copy(header.bytes.begin(), header.bytes.end(), copy.bytes.begin());
  const bool bottomUp = part.lineOrder == 1;
  // Row 0 is the top row of the window; a bottom-up file stores it in the last chunk.
  const auto chunkOf = [&](int64_t row) { return pixelStart + (bottomUp ? height - 1 - row : row) * chunkBytes; };
  for (int64_t row = 0; row < height; ++row) {
    const int64_t at = chunkOf(row);
    // The offset table lists rows from top to bottom, each pointing at its chunk wherever the line
    // order puts it.
    StoreLittleEndian(copy.bytes.data() + tableStart + 8 * row, static_cast<uint64_t>(at), 8);
    // Each chunk starts with its y and its pixel byte count, 4 bytes each.
    StoreLittleEndian(copy.bytes.data() + at, static_cast<uint32_t>(window.yMin + row), 4);
    StoreLittleEndian(copy.bytes.data() + at + 4, static_cast<uint32_t>(rowBytes), 4);
    // Pixels the data window does not cover are zero: transparent black.
    if (copy.framed) std::fill_n(copy.bytes.data() + at + 8, static_cast<size_t>(rowBytes), uint8_t{0});
  }
  if (choice.lumaChroma) {
    std::vector<uint16_t> rgba;
    if (!ReadLumaChroma(source, file, index, choice, weights, request.chunkThreads, &rgba, &copy.refusal)) {
      // A failed read empties the buffer, so no partial copy is returned.
      copy.bytes = FileBytes();
      return;
    }
    // Rows of A (where the source has it), B, G, R halves, framed.
    const exrfile::Box& data = part.dataWindow;
    const int32_t components[4] = {3, 2, 1, 0};
    // Without alpha, k starts at 1, so only B, G and R rows are written and no A row is laid out.
    const int32_t first = choice.alpha >= 0 ? 0 : 1;
    for (int64_t y = std::max<int64_t>(window.yMin, data.yMin); y <= std::min<int64_t>(window.yMax, data.yMax); ++y) {
      uint8_t* row = copy.bytes.data() + chunkOf(y - window.yMin) + 8;
      const int64_t x0 = std::max<int64_t>(window.xMin, data.xMin);
      const int64_t x1 = std::min<int64_t>(window.xMax, data.xMax);
      for (int32_t k = first; k < 4; ++k) {
        // Each output channel takes 2 * width bytes of the row, in the order A, B, G, R.
        uint8_t* at = row + 2 * width * (k - first);
        for (int64_t x = x0; x <= x1; ++x) {
          const uint16_t value = rgba[static_cast<size_t>(((y - data.yMin) * part.width + (x - data.xMin)) * 4 +
                                                          components[k])];
          StoreLittleEndian(at + 2 * (x - window.xMin), value, 2);
        }
      }
    }
    return;
  }
  if (part.deep) {
    // The lambda gives the start of a row's pixel bytes, past the chunk's y and length.
    WriteFlattened(flat, types, stored, part.dataWindow, window, width, [&](int64_t row) { return chunkOf(row) + 8; },
                   copy);
    return;
  }
  // Channels stored as they are go straight into place; those made halves
  // are read into planes of their own first (zero where nothing covers them).
  std::vector<exrfile::PlaneTarget> targets;
  // Only channels made into halves get a plane here; the rest stay empty and are written straight
  // into the copy.
  std::vector<std::vector<uint8_t>> wide(types.size());
  int64_t offset = chunkOf(0) + 8;
  for (size_t k = 0; k < choice.channels.size(); ++k) {
    if (stored[k] == types[k]) {
      // For bottom-up files a negative stride steps from chunkOf(0) to the next row's chunk, which
      // lies one chunk earlier.
      targets.push_back({choice.channels[k], copy.bytes.data() + offset, bottomUp ? -chunkBytes : chunkBytes, window});
    } else {
      // Four bytes a sample, since only FLOAT and UINT channels are ever stored as halves.
      wide[k].assign(static_cast<size_t>(4 * width * height), 0);
      targets.push_back({choice.channels[k], wide[k].data(), 4 * width, window});
    }
    offset += exrfile::SampleBytes(stored[k]) * width;
  }
  if (!exrfile::ReadPixels(source, file, index, targets, &copy.refusal, request.chunkThreads)) {
    copy.bytes = FileBytes();
    return;
  }
  // Restarts at the first channel's offset, now counted from each chunk's start.
  offset = 8;
  for (size_t k = 0; k < types.size(); ++k) {
    if (!wide[k].empty()) {
      for (int64_t row = 0; row < height; ++row) {
        uint8_t* at = copy.bytes.data() + chunkOf(row) + offset;
        for (int64_t x = 0; x < width; ++x) {
          uint32_t word;
          std::memcpy(&word, wide[k].data() + 4 * (row * width + x), 4);
          // Each 4-byte sample becomes a half, as a float for FLOAT channels and as an integer for
          // UINT.
          StoreLittleEndian(at + 2 * x, types[k] == 2 ? FloatToHalf(word) : UintToHalf(word), 2);
        }
      }
    }
    offset += exrfile::SampleBytes(stored[k]) * width;
  }
}

}  // namespace

// The request's part, layer, --half and thread settings all reach MakeCopy unchanged.
PictureCopy CopyPicture(const uint8_t* source, int64_t size, const ConvertRequest& request) {
  PictureCopy copy;
  try {
    MakeCopy(source, size, request, copy);
  } catch (const std::bad_alloc&) {
    // Any partly built copy is emptied; the refusal uses whatever size was known when memory ran
    // out.
    copy.bytes = FileBytes();
    copy.refusal = NoMemoryFor(copy.width, copy.height);
  }
  return copy;
}

#include "convert/copy_header.h"

#include <algorithm>

namespace {

using exrfile::Attribute;
using exrfile::Part;
using exrwriter::Bytes;

// Attributes of the source's layout that a single-part scanline copy has no
// use for.
bool DescribesSourceLayout(const std::string& name) {
  static const char* const kNames[] = {"tiles", "chunkCount", "name", "type", "version"};
  for (const char* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

int64_t AttributeBytes(const std::string& name, const std::string& type, size_t valueBytes) {
  return static_cast<int64_t>(name.size() + 1 + type.size() + 1 + 4 + valueBytes);
}

Bytes ChannelList(const Part& part, const PictureChoice& choice, const std::vector<int32_t>& stored) {
  Bytes value;
  for (size_t k = 0; k < choice.names.size(); ++k) {
    const exrfile::ChannelEntry half{"", 1, 0, 1, 1};
    const exrfile::ChannelEntry& channel =
        choice.lumaChroma ? half : part.channels[static_cast<size_t>(choice.channels[k])];
    value.insert(value.end(), choice.names[k].begin(), choice.names[k].end());
    value.push_back(0);
    exrwriter::AppendU32(value, static_cast<uint32_t>(stored[k]));
    value.insert(value.end(), {channel.linear, 0, 0, 0});
    exrwriter::AppendU32(value, 1);
    exrwriter::AppendU32(value, 1);
  }
  value.push_back(0);
  return value;
}

struct CopiedAttribute {
  std::string name;
  std::string type;
  Bytes value;
};

// The attributes every copy has, with the copy's own values: its layout,
// and the source's framing where the source has it as the format says.
std::vector<CopiedAttribute> RequiredAttributes(const Part& part, const PictureChoice& choice, const Framing& framing,
                                               const std::vector<int32_t>& stored) {
  const exrfile::Box& window = framing.window;
  const Bytes dataWindow = exrwriter::BoxValue(window.xMin, window.yMin, window.xMax, window.yMax);
  const Bytes one = {0x00, 0x00, 0x80, 0x3F};
  const auto sourceOr = [&](const char* name, const char* type, const Bytes& fallback) {
    const Attribute* attribute = exrfile::FindAttribute(part.attributes, name);
    return CopiedAttribute{name, type, attribute != nullptr && attribute->type == type ? attribute->value : fallback};
  };
  return {{"channels", "chlist", ChannelList(part, choice, stored)},
          {"compression", "compression", {0}},
          {"dataWindow", "box2i", dataWindow},
          {"displayWindow", "box2i",
           exrwriter::BoxValue(framing.display.xMin, framing.display.yMin, framing.display.xMax, framing.display.yMax)},
          {"lineOrder", "lineOrder", {static_cast<uint8_t>(part.lineOrder == 1 ? 1 : 0)}},
          sourceOr("pixelAspectRatio", "float", one),
          sourceOr("screenWindowCenter", "v2f", Bytes(8, 0)),
          sourceOr("screenWindowWidth", "float", one)};
}

}  // namespace

// The source's attributes in the source's order, the required ones with the
// copy's values (those the source lacks first), the others while the header
// still ends within the bytes the plug-in reads. The preview is left out.
// The OpenEXR library (3.1) reads four bytes past an "idmanifest" value: its
// own writer always puts "lineOrder" next, whose name those bytes then
// shorten harmlessly, and so does the copy.
Bytes CopyHeader(const Part& part, const PictureChoice& choice, const Framing& framing,
                 const std::vector<int32_t>& stored, std::vector<std::string>* dropped) {
  std::vector<CopiedAttribute> required = RequiredAttributes(part, choice, framing, stored);
  int64_t budget = kPlugInHeaderBytes - 8 - 1;  // the version word before, the closing zero after
  for (const CopiedAttribute& attribute : required) {
    budget -= AttributeBytes(attribute.name, attribute.type, attribute.value.size());
  }
  std::vector<bool> written(required.size(), false);
  exrwriter::HeaderBuilder header;
  bool longNames = false;
  const auto write = [&](const std::string& name, const std::string& type, const Bytes& value) {
    header.Attribute(name, type, value);
    longNames = longNames || name.size() > 31 || type.size() > 31;
  };
  const auto writeRequired = [&](const std::string& name) {
    for (size_t r = 0; r < required.size(); ++r) {
      if (required[r].name != name || written[r]) continue;
      write(required[r].name, required[r].type, required[r].value);
      written[r] = true;
    }
  };
  for (size_t r = 0; r < required.size(); ++r) {
    if (exrfile::FindAttribute(part.attributes, required[r].name) == nullptr) writeRequired(required[r].name);
  }
  for (size_t a = 0; a < part.attributes.size(); ++a) {
    const Attribute& attribute = part.attributes[a];
    // A repeated name's last value is the one readers take.
    if (std::any_of(part.attributes.begin() + static_cast<std::ptrdiff_t>(a) + 1, part.attributes.end(),
                    [&](const Attribute& later) { return later.name == attribute.name; })) {
      continue;
    }
    if (std::any_of(required.begin(), required.end(),
                    [&](const CopiedAttribute& r) { return r.name == attribute.name; })) {
      writeRequired(attribute.name);
      continue;
    }
    if (DescribesSourceLayout(attribute.name)) continue;
    const int64_t bytes = AttributeBytes(attribute.name, attribute.type, attribute.value.size());
    if (attribute.name == "preview" || bytes > budget) {
      dropped->push_back(attribute.name);
      continue;
    }
    budget -= bytes;
    write(attribute.name, attribute.type, attribute.value);
    if (attribute.type == "idmanifest") writeRequired("lineOrder");
  }
  header.Version(2 | (longNames ? exrfile::kLongNamesFlag : 0));
  header.End();
  return header.bytes;
}

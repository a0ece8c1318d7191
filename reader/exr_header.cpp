/*
 * Walks the attribute list of an OpenEXR header over a byte buffer and reports how and where the
 * walk stopped. Each attribute keeps its name, type, declared size and offset, and as many value
 * bytes as are present. Under the plug-in rule, a channel list is parsed in place and the walk
 * resumes after its closing empty name. Under the format rule, every value is skipped by its
 * declared size and a chlist is decoded afterwards from its copied bytes. The decoders below read
 * only those copied bytes, so they see only what the walk captured.
 */
#include "reader/exr_header.h"

#include "exr/byte_reader.h"

namespace exrfile {

namespace {

std::string Text(const uint8_t* bytes, int32_t length) { return std::string(reinterpret_cast<const char*>(bytes), length); }

// The parser takes its windows, compression and line order from their first
// bytes, whatever the size says, and stops where those are not all there.
bool PlugInStoresValue(const Attribute& attribute) {
  // Name and type must both match: a "dataWindow" typed "box2f", for example, is not a stored
  // value, so the walk does not require 16 bytes of it.
  return (attribute.name == "compression" && attribute.type == "compression") ||
         (attribute.name == "lineOrder" && attribute.type == "lineOrder") ||
         ((attribute.name == "dataWindow" || attribute.name == "displayWindow") && attribute.type == "box2i");
}

enum class ListEnd { kEnded, kCutOff, kNameTooLong };

// Channel entries up to the empty name; `fault` is where a bad entry starts.
ListEnd ReadChannelList(ByteReader& reader, std::vector<ChannelEntry>* channels, int64_t* fault) {
  // The entry's start is recorded before anything is read, so a failure reports where the bad
  // entry begins rather than where reading stopped.
  while (true) {
    *fault = reader.position;
    const uint8_t* name = nullptr;
    int32_t length = 0;
    const NameResult result = ReadName(reader, &name, &length);
    if (result == NameResult::kTooLong) return ListEnd::kNameTooLong;
    if (result == NameResult::kCutOff) return ListEnd::kCutOff;
    // An empty name closes the list and leaves the reader just past its zero byte, which
    // DecodeChannels reports as the list's end.
    if (length == 0) return ListEnd::kEnded;
    ChannelEntry entry;
    entry.name = Text(name, length);
    // The 12 bytes are the linear byte with three reserved bytes, then x and y sampling at 4 bytes
    // each; checking all of them at once is why the two reads below go unchecked.
    if (!ReadInt32(reader, &entry.pixelType) || BytesLeft(reader) < 12) return ListEnd::kCutOff;
    entry.linear = reader.bytes[reader.position];
    reader.position += 4;  // the linear flag and three reserved bytes
    ReadInt32(reader, &entry.xSampling);
    ReadInt32(reader, &entry.ySampling);
    channels->push_back(entry);
  }
}

}  // namespace

HeaderWalk WalkHeader(const uint8_t* bytes, int64_t count, int64_t start, WalkRule rule) {
  HeaderWalk walk;
  ByteReader reader{bytes, count, start};
  // Every return goes through this, so the attributes read so far, a partly read last one
  // included, stay in the result.
  const auto end = [&](WalkEnd how, int64_t offset) {
    walk.end = how;
    walk.endOffset = offset;
    return walk;
  };
  while (true) {
    const int64_t attributeStart = reader.position;
    if (BytesLeft(reader) == 0) return end(WalkEnd::kBytesEnded, attributeStart);
    const uint8_t* name = nullptr;
    const uint8_t* type = nullptr;
    int32_t nameLength = 0;
    int32_t typeLength = 0;
    NameResult result = ReadName(reader, &name, &nameLength);
    if (result != NameResult::kRead) {
      return end(result == NameResult::kTooLong ? WalkEnd::kNameTooLong : WalkEnd::kCutOff, attributeStart);
    }
    // For the closing empty name, endOffset lies past its zero byte, where whatever follows the
    // header begins.
    if (nameLength == 0) return end(WalkEnd::kHeaderEnd, reader.position);
    const int64_t typeStart = reader.position;
    result = ReadName(reader, &type, &typeLength);
    if (result != NameResult::kRead) {
      return end(result == NameResult::kTooLong ? WalkEnd::kNameTooLong : WalkEnd::kCutOff, typeStart);
    }
    // The attribute is appended before its size is read, so a walk cut off in the size or value
    // still lists it last.
    walk.attributes.emplace_back();
    Attribute& attribute = walk.attributes.back();
    attribute.name = Text(name, nameLength);
    attribute.type = Text(type, typeLength);
    attribute.offset = attributeStart;
    if (!ReadInt32(reader, &attribute.size)) return end(WalkEnd::kCutOff, reader.position);
    const int64_t valueStart = reader.position;
    // Copies the smaller of the declared size and the bytes left: size 16 with 10 bytes left
    // stores 10. A negative size copies nothing.
    const int64_t available = BytesLeft(reader) < attribute.size ? BytesLeft(reader) : attribute.size;
    if (available > 0) attribute.value.assign(bytes + valueStart, bytes + valueStart + available);

    if (rule == WalkRule::kAsThePlugInReads) {
      if (attribute.name == "channels" && attribute.type == "chlist") {
        int64_t fault = 0;
        const ListEnd list = ReadChannelList(reader, &attribute.channels, &fault);
        if (list == ListEnd::kNameTooLong) return end(WalkEnd::kNameTooLongInList, fault);
        if (list == ListEnd::kCutOff) return end(WalkEnd::kCutOffInList, fault);
        // The declared size is ignored here: a size that disagrees with the list's real length
        // moves where the next attribute is read from.
        continue;  // on after the list's own end, whatever the size says
      }
      // The full implied size must remain, for example 16 bytes for a box2i, even when the
      // declared size is smaller.
      if (PlugInStoresValue(attribute) && BytesLeft(reader) < ImpliedSize(attribute.type)) {
        return end(WalkEnd::kCutOff, reader.position);
      }
    }
    // This check comes after the plug-in branches, so under that rule a chlist with a negative
    // size is still read.
    if (attribute.size < 0) return end(WalkEnd::kNegativeSize, attributeStart);
    if (!Skip(reader, attribute.size)) return end(WalkEnd::kSizeRunsPast, attributeStart);
    // A chlist that does not decode keeps no entries, but the walk goes on, since its value was
    // already skipped by its size.
    if (rule == WalkRule::kAsTheFormatSays && attribute.type == "chlist") {
      int64_t listEnd = 0;
      if (!DecodeChannels(attribute.value.data(), static_cast<int64_t>(attribute.value.size()), &attribute.channels,
                          &listEnd)) {
        attribute.channels.clear();
      }
    }
  }
}

// An unlisted type such as "string" or "chlist" gives -1.
int32_t ImpliedSize(const std::string& type) {
  struct Known {
    const char* type;
    int32_t size;
  };
  static const Known kKnown[] = {{"box2i", 16}, {"box2f", 16}, {"compression", 1}, {"lineOrder", 1}, {"float", 4},
                                 {"int", 4},    {"double", 8}, {"v2f", 8},          {"v2i", 8},       {"v3f", 12},
                                 {"v3i", 12},   {"m33f", 36},  {"m44f", 64},        {"chromaticities", 32},
                                 {"timecode", 8}, {"rational", 8}, {"keycode", 28}, {"tiledesc", 9}, {"envmap", 1},
                                 {"v2d", 16},   {"v3d", 24},   {"box2d", 32},       {"m33d", 72},     {"m44d", 128},
                                 {"deepImageState", 1}};
  for (const Known& known : kKnown) {
    if (type == known.type) return known.size;
  }
  return -1;
}

// Reads four little-endian 32-bit values as xMin, yMin, xMax, yMax; any bytes past 16 are ignored.
bool DecodeBox(const Attribute& attribute, Box* box) {
  if (attribute.value.size() < 16) return false;
  const uint8_t* v = attribute.value.data();
  box->xMin = static_cast<int32_t>(LoadU32LE(v));
  box->yMin = static_cast<int32_t>(LoadU32LE(v + 4));
  box->xMax = static_cast<int32_t>(LoadU32LE(v + 8));
  box->yMax = static_cast<int32_t>(LoadU32LE(v + 12));
  return true;
}

Box DisplayWindowOf(const std::vector<Attribute>& attributes) {
  // Kept when the attribute is absent, has another type, or holds fewer than 16 bytes.
  Box display{0, 0, 63, 63};
  const Attribute* attribute = FindAttribute(attributes, "displayWindow");
  if (attribute != nullptr && attribute->type == "box2i") DecodeBox(*attribute, &display);
  return display;
}

// Takes the first byte, whatever the declared size.
bool DecodeByte(const Attribute& attribute, uint8_t* value) {
  if (attribute.value.empty()) return false;
  *value = attribute.value[0];
  return true;
}

bool DecodeInt(const Attribute& attribute, int32_t* value) {
  if (attribute.value.size() < 4) return false;
  *value = static_cast<int32_t>(LoadU32LE(attribute.value.data()));
  return true;
}

// Never fails: a value cut short by the end of the bytes yields a shorter string.
bool DecodeString(const Attribute& attribute, std::string* value) {
  value->assign(attribute.value.begin(), attribute.value.end());
  return true;
}

// The reader starts at 0, so `end` is relative to `bytes`; it is left unset on failure, when
// `channels` may still hold the entries before the bad one.
bool DecodeChannels(const uint8_t* bytes, int64_t count, std::vector<ChannelEntry>* channels, int64_t* end) {
  ByteReader reader{bytes, count, 0};
  int64_t fault = 0;
  channels->clear();
  if (ReadChannelList(reader, channels, &fault) != ListEnd::kEnded) return false;
  *end = reader.position;
  return true;
}

// Every attribute is scanned and the last match kept, so a duplicated name resolves to its later
// occurrence.
const Attribute* FindAttribute(const std::vector<Attribute>& attributes, const std::string& name) {
  const Attribute* found = nullptr;
  for (const Attribute& attribute : attributes) {
    if (attribute.name == name) found = &attribute;
  }
  return found;
}

}  // namespace exrfile

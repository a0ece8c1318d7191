/*
 * Feeds headers assembled by HeaderBuilder to ParseBytes and checks the returned status together
 * with the fields it leaves in a Mondrel. Each case appends attributes in order, closes them with
 * End and parses into a fresh Mondrel, so nothing carries over from one case to the next. A
 * positive status is the stored channel count, and the kParse constants mark refusals. Several
 * tests pin down behaviour on odd input: wrapping window arithmetic, overwritten attributes,
 * over-long headers and truncated buffers.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "exr/mondrel.h"
#include "writer/exr_writer.h"
#include "support/parse_helpers.h"

using namespace exrtest;

namespace {

// Returns a header with the channels given, compression 0, line order 0 and a data window of
// 0..1919 by 0..1079, which comes to 1920 by 1080 because the bounds are inclusive. End is left to
// the caller so that more attributes can still be appended.
HeaderBuilder ValidHeader(const std::vector<Channel>& channels) {
  HeaderBuilder header;
  header.Channels(channels).Compression(0).DataWindow(0, 0, 1919, 1079).LineOrder(0);
  return header;
}

// Keeps the names in the order given, because channelSlot is indexed by a channel's place in this
// list.
std::vector<Channel> Named(const std::vector<std::string>& names) {
  std::vector<Channel> channels;
  for (const std::string& name : names) channels.push_back({name, kHalf});
  return channels;
}

// With B, G, R listed, the slots read 2, 1, 0: each listed channel is mapped to its place in R, G,
// B, A order, and the unused fourth slot stays -1. headerEnd equal to the byte count shows that
// the end marker appended by End was the last byte read.
TEST(ParseHeader, MinimalBgrFile) {
  HeaderBuilder header = ValidHeader(Named({"B", "G", "R"}));
  header.End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), 3);
  EXPECT_EQ(image.width, 1920);
  EXPECT_EQ(image.height, 1080);
  EXPECT_EQ(image.channelCount, 3);
  EXPECT_EQ(image.channelSlot[0], 2);
  EXPECT_EQ(image.channelSlot[1], 1);
  EXPECT_EQ(image.channelSlot[2], 0);
  EXPECT_EQ(image.channelSlot[3], -1);
  EXPECT_EQ(image.pixelType[0], kHalf);
  EXPECT_EQ(image.headerEnd, static_cast<int32_t>(header.bytes.size()));
  EXPECT_EQ(image.version, 2);
  EXPECT_EQ(image.lineOrder, 0);
  EXPECT_EQ(image.compression, 0);
}

// The slots are compared only when status is positive, and then only as many entries as the vector
// holds.
struct LayoutCase {
  std::vector<std::string> names;
  int32_t status;
  std::vector<int32_t> slots;  // expected channelSlot entries when status > 0
};

// In these cases R and G must both be present, with B and A optional; a repeated name, V after
// another channel, any other spelling and a fifth channel are refused. A leading V yields status 1
// even when R and G follow it.
TEST(ParseHeader, ChannelLayouts) {
  const LayoutCase cases[] = {
      {{"A", "B", "G", "R"}, 4, {3, 2, 1, 0}},
      {{"B", "G", "R"}, 3, {2, 1, 0, -1}},
      {{"R", "G", "B"}, 3, {0, 1, 2, -1}},
      {{"G", "R", "A", "B"}, 4, {1, 0, 3, 2}},
      {{"A", "B", "G"}, kParseTooFewChannels, {}},  // no R
      {{"A", "B", "R"}, kParseTooFewChannels, {}},  // no G
      {{"R", "R", "G"}, kParseTooFewChannels, {}},
      {{"R", "G", "B", "B"}, kParseTooFewChannels, {}},
      {{"A", "A", "G", "R"}, kParseTooFewChannels, {}},
      {{"V"}, 1, {0, -1, -1, -1}},
      {{"V", "R", "G"}, 1, {0, 0, 1, -1}},
      {{"R", "G"}, kParseTooFewChannels, {}},
      {{"A"}, kParseTooFewChannels, {}},
      {{}, kParseTooFewChannels, {}},
      {{"A", "V"}, kParseVNotFirst, {}},
      {{"R", "G", "V"}, kParseVNotFirst, {}},
      {{"R", "G", "B", "V"}, kParseVNotFirst, {}},
      {{"X", "G", "B"}, kParseUnknownChannel, {}},
      {{"R", "g", "B"}, kParseUnknownChannel, {}},
      {{"diffuse.R", "diffuse.G", "diffuse.B"}, kParseUnknownChannel, {}},
      {{"Y"}, kParseUnknownChannel, {}},
      {{"RR", "G", "B"}, kParseUnknownChannel, {}},
      {{"A", "B", "G", "R", "R"}, kParseTooManyChannels, {}},
  };
  for (const LayoutCase& c : cases) {
    std::string label;
    // Joins the names into a label such as "B,G,R," so that a failing case can be told apart. An
    // empty list gives an empty label.
    for (const std::string& name : c.names) label += name + ",";
    SCOPED_TRACE(label);
    HeaderBuilder header = ValidHeader(Named(c.names));
    header.End();
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, header.bytes), c.status);
    // A refused case must leave channelCount and width at 0, while an accepted one has its status
    // as its count.
    if (c.status > 0) {
      EXPECT_EQ(image.channelCount, c.status);
      for (size_t k = 0; k < c.slots.size(); ++k) EXPECT_EQ(image.channelSlot[k], c.slots[k]) << k;
    } else {
      EXPECT_EQ(image.channelCount, 0);
      EXPECT_EQ(image.width, 0);
    }
  }
}

// A missing channels attribute counts as zero channels, so it gets the same status as an empty
// list.
TEST(ParseHeader, NoChannelsAttributeIsTooFew) {
  HeaderBuilder header;
  header.Compression(0).DataWindow(0, 0, 9, 9).End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), kParseTooFewChannels);
}

// The compressed status comes only after the whole header was read: the compression byte, the
// three channels and the 640 by 480 size are all stored.
TEST(ParseHeader, CompressedFileKeepsItsSize) {
  HeaderBuilder header;
  header.Channels(Named({"B", "G", "R"})).Compression(3).DataWindow(0, 0, 639, 479).End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), kParseCompressed);
  EXPECT_EQ(image.compression, 3);
  EXPECT_EQ(image.channelCount, 3);
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
}

// Attribute, type and channel names may each be up to 255 bytes, and 256 gives that field's own
// too-long status. A 255-byte channel name passes the length check but is unknown, and a 256-byte
// one reports its length rather than being unknown, so length is checked before the name is
// matched.
TEST(ParseHeader, NameLengthBounds) {
  struct Case {
    std::string what;
    // Each case holds its own copy of the builder, so the builders made in the scoped blocks below
    // can go out of scope.
    HeaderBuilder header;
    int32_t status;
  };
  const std::string n255(255, 'n');
  const std::string n256(256, 'n');
  std::vector<Case> cases;
  {
    HeaderBuilder h = ValidHeader(Named({"B", "G", "R"}));
    h.Attribute(n255, "string", Bytes{'x'}).End();
    cases.push_back({"attribute name of 255", h, 3});
  }
  {
    HeaderBuilder h = ValidHeader(Named({"B", "G", "R"}));
    h.Attribute(n256, "string", Bytes{'x'}).End();
    cases.push_back({"attribute name of 256", h, kParseNameTooLong});
  }
  {
    HeaderBuilder h = ValidHeader(Named({"B", "G", "R"}));
    h.Attribute("comment", n255, Bytes{'x'}).End();
    cases.push_back({"type name of 255", h, 3});
  }
  {
    HeaderBuilder h = ValidHeader(Named({"B", "G", "R"}));
    h.Attribute("comment", n256, Bytes{'x'}).End();
    cases.push_back({"type name of 256", h, kParseTypeNameTooLong});
  }
  {
    HeaderBuilder h = ValidHeader(Named({"B", "G", n255}));
    h.End();
    cases.push_back({"channel name of 255", h, kParseUnknownChannel});
  }
  {
    HeaderBuilder h = ValidHeader(Named({"B", "G", n256}));
    h.End();
    cases.push_back({"channel name of 256", h, kParseChannelNameTooLong});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, c.header.bytes), c.status);
  }
}

// An attribute the parser recognises must carry exactly its expected type name; a prefix, a longer
// name, a related type or an empty type is refused. Names it does not recognise, including a
// different capitalisation, are skipped whatever their type or value length.
TEST(ParseHeader, RecognisedAttributesNeedTheirExactType) {
  struct Case {
    std::string name;
    std::string type;
    Bytes value;
    int32_t status;
  };
  const Case cases[] = {
      {"compression", "compressio", Bytes{0}, kParseWrongAttributeType},
      {"compression", "compressionX", Bytes{0}, kParseWrongAttributeType},
      {"dataWindow", "box2f", BoxValue(0, 0, 1, 1), kParseWrongAttributeType},
      {"displayWindow", "box2", BoxValue(0, 0, 1, 1), kParseWrongAttributeType},
      {"lineOrder", "int", Bytes{0, 0, 0, 0}, kParseWrongAttributeType},
      {"pixelAspectRatio", "double", Bytes(8, 0), kParseWrongAttributeType},
      {"screenWindowCenter", "v2i", Bytes(8, 0), kParseWrongAttributeType},
      {"screenWindowWidth", "", Bytes(4, 0), kParseWrongAttributeType},
      {"pixelAspectRatio", "float", Bytes(4, 0), 3},
      {"screenWindowCenter", "v2f", Bytes(8, 0), 3},
      {"Compression", "int", Bytes(4, 0), 3},   // names are case-sensitive: unknown, skipped
      {"owner", "", Bytes{'a', 'b'}, 3},        // unknown with an empty type name
      {"comments", "string", Bytes(300, 'c'), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + "/" + c.type);
    HeaderBuilder header = ValidHeader(Named({"B", "G", "R"}));
    header.Attribute(c.name, c.type, c.value).End();
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, header.bytes), c.status);
  }
  // A channels attribute with the wrong type is refused even after a correct one, so each
  // occurrence is checked on its own.
  HeaderBuilder header;
  header.Channels(Named({"B", "G", "R"})).Attribute("channels", "chlst", ChannelListValue(Named({"V"}))).End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), kParseWrongAttributeType);
}

// The data window -20..79 by -10..39 gives 100 by 50, and its minimum corner is stored as given.
// The display window is stored too but plays no part in width or height.
TEST(ParseHeader, StoresWindowsAndLineOrder) {
  HeaderBuilder header;
  header.Channels(Named({"V"}))
      .DataWindow(-20, -10, 79, 39)
      .Attribute("displayWindow", "box2i", BoxValue(1, 2, 3, 4))
      .LineOrder(1)
      .End();
  Mondrel image;
  ASSERT_EQ(ParseBytes(image, header.bytes), 1);
  EXPECT_EQ(image.dataWindow.xMin, -20);
  EXPECT_EQ(image.dataWindow.yMin, -10);
  EXPECT_EQ(image.width, 100);
  EXPECT_EQ(image.height, 50);
  EXPECT_EQ(image.displayWindow.xMin, 1);
  EXPECT_EQ(image.displayWindow.yMax, 4);
  EXPECT_EQ(image.lineOrder, 1);
}

// dataWindow is not required: without it the status is still the channel count, and the size comes
// out as 1 by 1.
TEST(ParseHeader, WithoutDataWindowThePictureIsOnePixel) {
  HeaderBuilder header;
  header.Channels(Named({"B", "G", "R"})).End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), 3);
  EXPECT_EQ(image.width, 1);
  EXPECT_EQ(image.height, 1);
}

// Width is xMax - xMin + 1 in 32-bit arithmetic, so INT32_MAX - INT32_MIN + 1 wraps to 0, and the
// height is 0 - 10 + 1 = -9. Neither value causes a refusal.
TEST(ParseHeader, WindowArithmeticWrapsWithoutChecks) {
  HeaderBuilder header;
  header.Channels(Named({"B", "G", "R"})).DataWindow(INT32_MIN, 10, INT32_MAX, 0).End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), 3);
  EXPECT_EQ(image.width, 0);    // 2^32 wraps to 0
  EXPECT_EQ(image.height, -9);  // inverted
}

// The channel list is read up to its terminator whatever size is declared. The following
// dataWindow is still found (0..7 gives width 8), and the header end still lands on the last byte.
TEST(ParseHeader, ChannelListEndsAtItsTerminatorWhateverItsSize) {
  for (int32_t declared : {0, 1, 5, 1000, 100000}) {
    SCOPED_TRACE(declared);
    HeaderBuilder header;
    header.AttributeWithSize("channels", "chlist", declared, ChannelListValue(Named({"B", "G", "R"})))
        .DataWindow(0, 0, 7, 3)
        .End();
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, header.bytes), 3);
    EXPECT_EQ(image.width, 8);
    EXPECT_EQ(image.headerEnd, static_cast<int32_t>(header.bytes.size()));
  }
}

// Only the first byte of the compression value, 0, is taken, so the file counts as uncompressed.
// The trailing 9s are passed over by the declared size.
TEST(ParseHeader, ValuesAreReadFromTheirFirstBytesWhateverTheSize) {
  HeaderBuilder header;
  header.Channels(Named({"B", "G", "R"}))
      .AttributeWithSize("dataWindow", "box2i", 16, BoxValue(0, 0, 3, 3))
      .AttributeWithSize("compression", "compression", 4, Bytes{0, 9, 9, 9})
      .End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), 3);
  EXPECT_EQ(image.width, 4);
}

// The later dataWindow replaces the first one entirely: 0..19 by 0..4 gives 20 by 5. The status
// stays 4 although the last channel list has three entries.
TEST(ParseHeader, RepeatedAttributesOverwrite) {
  HeaderBuilder header;
  header.Channels(Named({"R", "G", "B", "A"}))
      .DataWindow(0, 0, 9, 9)
      .Channels(Named({"B", "G", "R"}))
      .DataWindow(0, 0, 19, 4)
      .End();
  Mondrel image;
  // The second list writes entries 0 to 2 again; entry 3 keeps the first list's A.
  EXPECT_EQ(ParseBytes(image, header.bytes), 4);
  EXPECT_EQ(image.channelSlot[0], 2);
  EXPECT_EQ(image.channelSlot[1], 1);
  EXPECT_EQ(image.channelSlot[2], 0);
  EXPECT_EQ(image.channelSlot[3], 3);
  EXPECT_EQ(image.width, 20);
  EXPECT_EQ(image.height, 5);
}

// A negative size is refused even when it is the last field read. A size that runs past the bytes
// still returns the channel count but leaves no header end. A size of 0 finds the end unless the
// final byte was cut off.
TEST(ParseHeader, AttributeSizes) {
  struct Case {
    int32_t size;
    int32_t status;
    bool headerEnds;
    bool sizeIsTheLastByteRead;  // the header's end is cut off
  };
  const Case cases[] = {
      {-1, kParseNegativeAttributeSize, false, false},
      {INT32_MIN, kParseNegativeAttributeSize, false, false},
      {-1, kParseNegativeAttributeSize, false, true},
      {INT32_MAX, 3, false, false},  // runs past the bytes: the loop ends there
      {20000, 3, false, false},
      {0, 3, true, false},
      {0, 3, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.sizeIsTheLastByteRead ? ", size last" : ""));
    HeaderBuilder header = ValidHeader(Named({"B", "G", "R"}));
    header.AttributeWithSize("comment", "string", c.size, Bytes{}).End();
    // Dropping the last byte removes the end marker that End appended.
    if (c.sizeIsTheLastByteRead) header.bytes.pop_back();
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, header.bytes), c.status);
    EXPECT_EQ(image.headerEnd >= 0, c.headerEnds);
  }
}

// Inputs shorter than the magic, or whose first bytes do not match it, give kParseBadMagic, and
// version then stays -1.
TEST(ParseHeader, ShortAndForeignFiles) {
  Mondrel a;
  EXPECT_EQ(ParseBytes(a, Bytes{}), kParseBadMagic);
  Mondrel b;
  EXPECT_EQ(ParseBytes(b, Bytes{0x76, 0x2F, 0x31}), kParseBadMagic);
  Mondrel c;
  EXPECT_EQ(ParseBytes(c, Bytes{'P', 'N', 'G', 0, 2, 0, 0, 0, 0}), kParseBadMagic);
  EXPECT_EQ(c.version, -1);
  // A fresh builder's bytes begin with the magic and the version, so these lengths keep the magic,
  // cut into the version and leave no attribute at all.
  for (size_t length = 4; length <= 8; ++length) {
    SCOPED_TRACE(length);
    HeaderBuilder header;
    header.bytes.resize(length);
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, header.bytes), kParseTooFewChannels);
  }
}

// Layouts whose chunks are no full scanlines of the picture, refused after
// the compression check with the windows and channels stored as for a
// compressed file: tiled, deep and multi-part files by the version word
// (no other bit of it matters), and a subsampled channel (G here).
TEST(ParseHeader, VersionFlags) {
  // Each case sets the version word, the compression byte and G's sampling rates. The statuses
  // show the order of checks: compression takes precedence over both the layout bits and
  // subsampling, and the layout bits take precedence over subsampling.
  const struct {
    uint32_t version;
    uint8_t compression;
    int32_t status;
    int32_t xSampling;
    int32_t ySampling;
  } cases[] = {
      {2u, 0, 3, 1, 1},
      {0x402u /* long names */, 0, 3, 1, 1},
      {0xFFFFE1FFu /* every other bit */, 0, 3, 1, 1},
      {0x202u /* tiled */, 0, kParseNotFlatScanline, 1, 1},
      {0x802u /* deep */, 0, kParseNotFlatScanline, 1, 1},
      {0x1002u /* multi-part */, 0, kParseNotFlatScanline, 1, 1},
      {0xFFFFFFFFu, 0, kParseNotFlatScanline, 1, 1},
      {0x202u, 3 /* ZIP */, kParseCompressed, 1, 1},
      {2u, 0, kParseSubsampled, 2, 1},
      {2u, 0, kParseSubsampled, 1, 2},
      {2u, 0, 3, 0, -1},  // rates no writer makes: not examined further
      {2u, 3 /* ZIP */, kParseCompressed, 2, 2},
      {0x202u, 0, kParseNotFlatScanline, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.version) + " sampling " + std::to_string(c.xSampling) + "x" +
                 std::to_string(c.ySampling));
    Bytes channels = ChannelListValue(Named({"B", "G", "R"}));
    // G's entry starts after B's 18 bytes. Within it, the writes at offsets 10 and 14 set the two
    // sampling rates that these statuses depend on.
    const size_t green = 18;  // each entry: a name of one letter, its zero, 16 bytes
    PutU32(channels, green + 10, static_cast<uint32_t>(c.xSampling));
    PutU32(channels, green + 14, static_cast<uint32_t>(c.ySampling));
    HeaderBuilder header;
    header.Attribute("channels", "chlist", channels).DataWindow(0, 0, 1919, 1079).LineOrder(0);
    header.Compression(c.compression).Version(c.version).End();
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, header.bytes), c.status);
    // Even when the file is refused, the version is stored as read, along with the channel count
    // and a positive width.
    EXPECT_EQ(static_cast<uint32_t>(image.version), c.version);
    EXPECT_EQ(image.channelCount, 3);
    EXPECT_GT(image.width, 0);
  }
}

// Only the first 16,384 bytes are examined: a header whose end lies within
// them has its end found, one that ends a byte later still parses but has
// no end, and so no table.
TEST(ParseHeader, HeaderLongerThanTheBufferStillParses) {
  // before is measured without End, so the end byte is counted in overhead: 7 * 2 + 2 + 4 + 1 =
  // 21. The preview value is then sized so the whole header comes to exactly headerBytes, for
  // example 16384 - before - 21 bytes of value.
  const size_t before = ValidHeader(Named({"A", "B", "G", "R"})).bytes.size();
  const size_t overhead = std::string("preview").size() * 2 + 2 + 4 + 1;  // names, size, end of header
  struct Case {
    size_t headerBytes;
    int32_t headerEnd;
  };
  const Case cases[] = {
      {16383, 16383},
      {16384, 16384},
      {16385, -1},
      {before + overhead + 20000, -1},
  };
  // The status stays 4 in every case because the channels come before the preview; only headerEnd
  // reflects the 16,384-byte limit.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.headerBytes);
    HeaderBuilder header = ValidHeader(Named({"A", "B", "G", "R"}));
    header.Attribute("preview", "preview", Bytes(c.headerBytes - before - overhead, 0x55)).End();
    ASSERT_EQ(header.bytes.size(), c.headerBytes);
    Mondrel image;
    EXPECT_EQ(ParseBytes(image, header.bytes), 4);
    EXPECT_EQ(image.headerEnd, c.headerEnd);
  }
}

// Six channels exceed the four slots. The refusal comes before any fifth entry is stored, so slot
// 3 still holds R's mapping, 0, from the fourth entry.
TEST(ParseHeader, FifthChannelIsNeverStored) {
  HeaderBuilder header = ValidHeader(Named({"A", "B", "G", "R", "V", "V"}));
  header.End();
  Mondrel image;
  EXPECT_EQ(ParseBytes(image, header.bytes), kParseTooManyChannels);
  EXPECT_EQ(image.channelSlot[3], 0);
}

// Every truncation of a valid header: the parser sees only the bytes given,
// so whatever lies beyond them in the buffer cannot change the outcome.
TEST(ParseHeader, EveryTruncationReadsOnlyTheBytesGiven) {
  HeaderBuilder header = ValidHeader(Named({"A", "B", "G", "R"}));
  // The trailing comment puts a skipped attribute after the recognised ones, so the cuts also fall
  // inside a skipped attribute and just before the end marker.
  header.Attribute("comment", "string", Bytes{'h', 'i'}).End();
  // Magic and version, "channels", "chlist", the size, then entries of a
  // name, its zero and 16 bytes each.
  const size_t kFourthEntryEnd = 8 + 9 + 7 + 4 + 4 * 18;
  ASSERT_EQ(header.bytes[8 + 9 + 7 + 4 + 3 * 18], 'R');
  for (size_t length = 0; length <= header.bytes.size(); ++length) {
    SCOPED_TRACE(length);
    const Bytes cut(header.bytes.begin(), header.bytes.begin() + static_cast<std::ptrdiff_t>(length));
    Mondrel zeroFilled;
    Mondrel oneFilled;
    // The same cut is parsed with two different fill bytes. Any field that differs between the two
    // results would show a read past length.
    const int32_t first = ParseBytes(zeroFilled, cut, 0x00);
    const int32_t second = ParseBytes(oneFilled, cut, 0xFF);
    EXPECT_EQ(first, second);
    EXPECT_EQ(zeroFilled.headerEnd, oneFilled.headerEnd);
    EXPECT_EQ(zeroFilled.width, oneFilled.width);
    EXPECT_EQ(zeroFilled.compression, oneFilled.compression);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(zeroFilled.channelSlot[k], oneFilled.channelSlot[k]);
    // A channel entry counts only once all its 18 bytes were read, so the
    // status turns from -9 to 4 where the fourth entry ends.
    const int32_t expected = length < 4 ? kParseBadMagic : length < kFourthEntryEnd ? kParseTooFewChannels : 4;
    EXPECT_EQ(first, expected);
    // Only the complete header reaches its end marker, so every shorter cut, even one missing just
    // the last byte, leaves headerEnd at -1.
    if (length < header.bytes.size()) {
      EXPECT_EQ(zeroFilled.headerEnd, -1);
    }
  }
}

}  // namespace

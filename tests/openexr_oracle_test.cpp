// Files from the OpenEXR library's own writer, parsed and decoded by the
// plug-in and compared with what the library itself reads back.
#include <gtest/gtest.h>

#include <functional>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfMultiPartInputFile.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPreviewImage.h>
#include <Imath/half.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "exr/float_to_half.h"
#include "exr/mondrel.h"
#include "plugin/plugin_table.h"
#include "support/decode_helpers.h"
#include "writer/exr_writer.h"
#include "support/parse_helpers.h"
#include "support/openexr_files.h"
#include "support/test_files.h"
#include "reader/exr_file.h"
#include "convert/copy_picture.h"

using namespace exrtest;
namespace OpenExr = OPENEXR_IMF_NAMESPACE;

namespace {

// Size of one uncompressed scanline chunk: 8 bytes for the chunk's y and data size, then one line
// of each channel. For the 33-pixel RGBA HALF file, 8 + 4 * 2 * 33 = 272.
size_t ChunkBytes(const OracleFile& layout) {
  size_t bytes = 8;
  for (const Channel& c : layout.channels) bytes += (c.pixelType == kHalf ? 2 : 4) * static_cast<size_t>(layout.width);
  return bytes;
}

class LibraryFiles : public ::testing::Test {
 protected:
  TempDir dir;
};

// The library's default layout in these tests is 33 x 21, as the checks below show.
TEST_F(LibraryFiles, HeadersParse) {
  OracleFile rgba;
  rgba.channels = {{"R", kHalf}, {"G", kHalf}, {"B", kHalf}, {"A", kHalf}};
  WriteWithLibrary(dir / "rgba.exr", rgba);
  const Bytes bytes = ReadBytes(dir / "rgba.exr");
  Mondrel image;
  // A readable uncompressed file parses to a positive status, 4 for this file.
  ASSERT_EQ(ParseBytes(image, bytes), 4);
  // The library writes channels in name order, A, B, G, R, so R, asked for first, is found in
  // stored slot 3 and A in slot 0.
  EXPECT_EQ(image.channelSlot[0], 3) << "the library stores A, B, G, R";
  EXPECT_EQ(image.channelSlot[1], 2);
  EXPECT_EQ(image.channelSlot[2], 1);
  EXPECT_EQ(image.channelSlot[3], 0);
  EXPECT_EQ(image.width, 33);
  EXPECT_EQ(image.height, 21);
  const size_t pixelBytes = ChunkBytes(rgba) * 21;
  // The header ends where the offset table starts: the file size less 21 chunks and 21 eight-byte
  // offsets.
  EXPECT_EQ(static_cast<size_t>(image.headerEnd), bytes.size() - pixelBytes - 8 * 21);

  // Compressed files parse to kParseCompressed and not to a failure, and still fill the size,
  // channel count and compression, which equals the library's own enum value.
  for (OpenExr::Compression compression : {OpenExr::ZIP_COMPRESSION, OpenExr::PIZ_COMPRESSION, OpenExr::RLE_COMPRESSION}) {
    SCOPED_TRACE(compression);
    OracleFile packed = rgba;
    packed.compression = compression;
    WriteWithLibrary(dir / "packed.exr", packed);
    Mondrel record;
    EXPECT_EQ(ParseBytes(record, ReadBytes(dir / "packed.exr")), kParseCompressed);
    EXPECT_EQ(record.compression, static_cast<int32_t>(compression));
    EXPECT_EQ(record.width, 33);
    EXPECT_EQ(record.height, 21);
    EXPECT_EQ(record.channelCount, 4);
  }

  // Tiles, deep samples, a second part and subsampled channels: refused at
  // open, never read as full scanlines into a wrong picture.
  struct Refused {
    const char* what;
    int tileSide;
    OpenExr::LevelMode levels;
    bool deep;
    bool twoParts;
    int ySampling;  // of the last channel, A; bottom-up, so that every chunk read succeeds
    int32_t status;
  };
  const Refused refused[] = {
      {"16-pixel tiles", 16, OpenExr::ONE_LEVEL, false, false, 1, kParseNotFlatScanline},
      {"32-pixel tiles", 32, OpenExr::ONE_LEVEL, false, false, 1, kParseNotFlatScanline},
      {"mipmapped tiles", 16, OpenExr::MIPMAP_LEVELS, false, false, 1, kParseNotFlatScanline},
      {"deep scanlines", 0, OpenExr::ONE_LEVEL, true, false, 1, kParseNotFlatScanline},
      {"two parts", 0, OpenExr::ONE_LEVEL, false, true, 1, kParseNotFlatScanline},
      {"A on every second line", 0, OpenExr::ONE_LEVEL, false, false, 2, kParseSubsampled},
  };
  // Each refused layout must also fail through the plug-in's open entry, not only in ParseBytes.
  const PluginTable* table = GetInputPluginTable();
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    OracleFile layout = rgba;
    layout.tileSide = r.tileSide;
    layout.levels = r.levels;
    layout.deep = r.deep;
    layout.twoParts = r.twoParts;
    layout.lastChannelYSampling = r.ySampling;
    // With A on every second line the height becomes 8 * 2 = 16, a whole number of sampled lines,
    // and the lines are written bottom-up as the field comment asks.
    if (r.ySampling > 1) {
      layout.height = 8 * r.ySampling;
      layout.lineOrder = OpenExr::DECREASING_Y;
    }
    WriteWithLibrary(dir / "layout.exr", layout);
    Mondrel record;
    EXPECT_EQ(ParseBytes(record, ReadBytes(dir / "layout.exr")), r.status);
    EXPECT_EQ(table->open(WidePath(dir / "layout.exr").c_str()), nullptr);
  }

  OracleFile preview = rgba;
  preview.previewSide = 100;  // 40,000 bytes of preview in the header
  WriteWithLibrary(dir / "preview.exr", preview);
  const Bytes previewBytes = ReadBytes(dir / "preview.exr");
  // The header alone (file size less chunks and offset table) must pass 16 KiB, or this case tests
  // nothing.
  ASSERT_GT(previewBytes.size() - ChunkBytes(preview) * 21 - 8 * 21, 16384u) << "the header passes 16 KiB";
  Mondrel withPreview;
  EXPECT_EQ(ParseBytes(withPreview, previewBytes), 4);
  // Parsing still succeeds, but headerEnd stays -1 when the header runs past 16 KiB.
  EXPECT_EQ(withPreview.headerEnd, -1);
}

TEST_F(LibraryFiles, FramesMatchWhatTheLibraryReads) {
  struct Case {
    const char* what;
    OracleFile layout;
  };
  // Builds a layout at the library helper's default size with the given channels, origin and line
  // order.
  auto make = [](std::vector<Channel> channels, int32_t xMin = 0, int32_t yMin = 0,
                 OpenExr::LineOrder order = OpenExr::INCREASING_Y) {
    OracleFile layout;
    layout.channels = std::move(channels);
    layout.xMin = xMin;
    layout.yMin = yMin;
    layout.lineOrder = order;
    return layout;
  };
  const std::vector<Channel> rgbaHalf = {{"R", kHalf}, {"G", kHalf}, {"B", kHalf}, {"A", kHalf}};
  const std::vector<Channel> rgbHalf = {{"R", kHalf}, {"G", kHalf}, {"B", kHalf}};
  const std::vector<Channel> rgbFloat = {{"R", kFloat}, {"G", kFloat}, {"B", kFloat}};
  const Case cases[] = {
      {"RGBA HALF", make(rgbaHalf)},
      {"RGB HALF", make(rgbHalf)},
      {"RGB FLOAT", make(rgbFloat)},
      {"RGBA FLOAT", make({{"R", kFloat}, {"G", kFloat}, {"B", kFloat}, {"A", kFloat}})},
      {"V HALF", make({{"V", kHalf}})},
      {"V FLOAT", make({{"V", kFloat}})},
      {"UINT channel 0", make({{"B", kUint}, {"G", kFloat}, {"R", kFloat}})},
      {"UINT between HALF", make({{"R", kHalf}, {"G", kUint}, {"B", kHalf}, {"A", kUint}})},
      // Channels of different sample types, as renderers write them.
      {"R FLOAT, G B A HALF", make({{"R", kFloat}, {"G", kHalf}, {"B", kHalf}, {"A", kHalf}})},
      {"B HALF, G R FLOAT", make({{"B", kHalf}, {"G", kFloat}, {"R", kFloat}})},
      {"A FLOAT, R G B HALF", make({{"R", kHalf}, {"G", kHalf}, {"B", kHalf}, {"A", kFloat}})},
      {"R G B FLOAT, A HALF DECREASING", make({{"R", kFloat}, {"G", kFloat}, {"B", kFloat}, {"A", kHalf}}, -20,
                                             -10, OpenExr::DECREASING_Y)},
      {"DECREASING", make(rgbaHalf, 0, 0, OpenExr::DECREASING_Y)},
      {"DECREASING FLOAT", make(rgbFloat, 0, 0, OpenExr::DECREASING_Y)},
      {"origin 100,50", make(rgbaHalf, 100, 50)},
      {"origin -20,-10", make(rgbFloat, -20, -10)},
      {"origin -20,-10 DECREASING", make(rgbHalf, -20, -10, OpenExr::DECREASING_Y)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteWithLibrary(dir / "oracle.exr", c.layout);
    // The library's read, one plane per channel name, each sample held as a 32-bit word.
    const auto planes = ReadWithLibrary(dir / "oracle.exr");
    // The guarded frame has room for 8 bytes per pixel, four 16-bit components.
    GuardedFrame frame(static_cast<size_t>(c.layout.width) * c.layout.height * 8);
    const DecodeRun run = DecodeFile(dir / "oracle.exr", frame);
    // The test stops here if parsing or decoding fails, or if anything is written past the frame.
    ASSERT_GT(run.parseStatus, 0);
    ASSERT_EQ(run.decodeResult, static_cast<int32_t>(frame.size));
    ASSERT_TRUE(frame.GuardIntact());
    const Bytes result = frame.Frame();
    std::map<std::string, int32_t> types;
    for (const Channel& channel : c.layout.channels) types[channel.name] = channel.pixelType;
    // A file whose first channel is V is grey: R, G and B all come from V, and A is 1.0.
    const bool grey = c.layout.channels[0].name == "V";
    // A channel the file lacks is 0, or 0x3C00 (half 1.0) for A. HALF samples are the word's low
    // 16 bits, UINT goes through UintToHalf and FLOAT through FloatToHalf of its bits.
    auto expectedComponent = [&](const std::string& name, size_t index) -> uint16_t {
      const auto found = planes.find(name);
      if (found == planes.end()) return name == "A" ? 0x3C00 : 0;
      const uint32_t word = found->second[index];
      return types[name] == kHalf ? static_cast<uint16_t>(word) : types[name] == kUint ? UintToHalf(word) : FloatToHalf(word);
    };
    for (size_t index = 0; index < result.size() / 8; ++index) {
      const char* names[4] = {"R", "G", "B", "A"};
      for (int k = 0; k < 4; ++k) {
        // Component k of pixel index is a little-endian half at byte 8 * index + 2 * k, in the
        // order R, G, B, A.
        const uint16_t got = static_cast<uint16_t>(result[8 * index + 2 * k] | result[8 * index + 2 * k + 1] << 8);
        const uint16_t want = grey ? (k == 3 ? 0x3C00 : expectedComponent("V", index)) : expectedComponent(names[k], index);
        ASSERT_EQ(got, want) << "pixel " << index << " component " << k;
      }
    }
  }
}

}  // namespace

namespace {

// The OpenEXR library writes each layout and compression the converter
// reads; the copy decodes through the plug-in exactly as the library reads
// the source (the lossy PXR24 and B44 included), and the library reads the
// copy back with the same samples.
// A file written by our writer with its header's attributes edited: the
// chunk table shifted by what the header gained or lost.
Bytes WithAttributes(const Bytes& file,
                     const std::function<void(std::vector<exrfile::Attribute>&)>& edit, uint32_t version = 2) {
  exrfile::File layout;
  std::string error;
  EXPECT_TRUE(exrfile::ReadFile(file.data(), static_cast<int64_t>(file.size()), &layout, &error)) << error;
  std::vector<exrfile::Attribute> attributes = layout.parts[0].attributes;
  edit(attributes);
  HeaderBuilder header;
  header.Version(version);
  for (const exrfile::Attribute& attribute : attributes) header.Attribute(attribute.name, attribute.type, attribute.value);
  header.End();
  // Only the single part's table is assumed: it ends at tablesEnd and holds 8 bytes per chunk.
  const size_t tableStart = static_cast<size_t>(layout.tablesEnd) - 8 * layout.parts[0].offsets.size();
  const int64_t shift = static_cast<int64_t>(header.bytes.size()) - static_cast<int64_t>(tableStart);
  Bytes edited = header.bytes;
  for (const uint64_t offset : layout.parts[0].offsets) AppendU64(edited, static_cast<uint64_t>(static_cast<int64_t>(offset) + shift));
  edited.insert(edited.end(), file.begin() + layout.tablesEnd, file.end());
  return edited;
}

// Builds an attribute whose declared size is its value's length, so a value that does not fill its
// size comes only from the bytes passed in.
exrfile::Attribute Named(const std::string& name, const std::string& type, const Bytes& value) {
  exrfile::Attribute attribute;
  attribute.name = name;
  attribute.type = type;
  attribute.value = value;
  attribute.size = static_cast<int32_t>(value.size());
  return attribute;
}

// Erases every attribute with that name, not only the first.
void Remove(std::vector<exrfile::Attribute>& attributes, const std::string& name) {
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                  [&](const exrfile::Attribute& a) { return a.name == name; }),
                   attributes.end());
}

// Headers as the OpenEXR library reads them: a repeated channel list adds
// its channels, a repeated attribute's later value counts, a repeated name
// of another type is refused, a missing display window is (0, 0) - (63,
// 63), and a single part that is not deep takes its layout from the version
// word whatever its type says; a preview or string vector that does not
// fill its size is refused. Each copy equals the library's read of the
// source, framed on the library's own windows.
TEST_F(LibraryFiles, HeadersReadAsTheLibraryReadsThem) {
  // A 9 x 5 picture at origin (2, 3) with one channel of each sample type, seed 7.
  const Bytes rgba = WriteExr(MakeImage(9, 5, {{"A", kHalf}, {"B", kFloat}, {"G", kHalf}, {"R", kUint}}, 7, 2, 3)).bytes;
  const auto channels = [](const std::vector<Channel>& list) { return Named("channels", "chlist", ChannelListValue(list)); };
  const struct {
    const char* what;
    Bytes file;
    bool libraryRefuses;
  } rows[] = {
      {"A in one channel list, B, G and R in a second", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         Remove(a, "channels");
         a.insert(a.begin(), channels({{"A", kHalf}}));
         a.push_back(channels({{"B", kFloat}, {"G", kHalf}, {"R", kUint}}));
       }), false},
      {"a second list that lists G again", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         Remove(a, "channels");
         a.insert(a.begin(), channels({{"A", kHalf}, {"G", kHalf}}));
         a.push_back(channels({{"B", kFloat}, {"G", kHalf}, {"R", kUint}}));
       }), false},
      {"a display window given twice: the later counts", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // Added after the original display window, so this later value must win.
         a.push_back(Named("displayWindow", "box2i", BoxValue(-2, 0, 12, 9)));
       }), false},
      {"a note given twice, the later of another type", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // The second note has the same name but another type, which the library refuses.
         a.push_back(Named("note", "int", Bytes{1, 0, 0, 0}));
         a.push_back(Named("note", "float", Bytes{0, 0, 0x80, 0x3F}));
       }), true},
      {"no display window", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) { Remove(a, "displayWindow"); }),
       false},
      {"a scanline part typed tiledimage", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         a.push_back(Named("type", "string", Bytes{'t', 'i', 'l', 'e', 'd', 'i', 'm', 'a', 'g', 'e'}));
       }), false},
      {"a scanline part typed deepscanline", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         a.push_back(Named("type", "string", Bytes{'d', 'e', 'e', 'p', 's', 'c', 'a', 'n', 'l', 'i', 'n', 'e'}));
       }), false},
      {"a scanline part of a type no format knows", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         a.push_back(Named("type", "string", Bytes{'p', 'o', 's', 't', 'c', 'a', 'r', 'd'}));
       }), false},
      // Values read by their contents: a preview's pixels, a string vector's strings.
      {"a preview of 1 x 1", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // Width 1 and height 1, then four pixel bytes for the one pixel.
         a.push_back(Named("preview", "preview", Bytes{1, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9}));
       }), false},
      {"a preview of 1 x 1 with a pixel too many", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // Twelve pixel bytes where width 1 by height 1 holds four.
         a.push_back(Named("preview", "preview", Bytes{1, 0, 0, 0, 1, 0, 0, 0, 9, 9, 9, 9, 9, 9, 9, 9}));
       }), true},
      {"a preview of negative width", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // Width bytes FF FF FF FF read as -1 for a signed 32-bit value.
         a.push_back(Named("preview", "preview", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}));
       }), true},
      {"strings \"ab\" and \"\"", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // Each string is a 4-byte length and its bytes: "ab" with length 2, then length 0, ten
         // bytes in all.
         a.push_back(Named("names", "stringvector", Bytes{2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}));
       }), false},
      {"a string longer than its vector", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // Length 3 with only two bytes after it.
         a.push_back(Named("names", "stringvector", Bytes{3, 0, 0, 0, 'a', 'b'}));
       }), true},
      {"a string vector with two bytes after its strings", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         // Two bytes are left after "ab", too few for another 4-byte length.
         a.push_back(Named("names", "stringvector", Bytes{2, 0, 0, 0, 'a', 'b', 0, 0}));
       }), true},
      {"a string of negative length", WithAttributes(rgba, [&](std::vector<exrfile::Attribute>& a) {
         a.push_back(Named("names", "stringvector", Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
       }), true},
  };
  std::vector<std::pair<std::string, Bytes>> files;
  for (const auto& row : rows) files.push_back({row.what, row.file});
  // Library test files whose declared type disagrees with their layout. None of them is in rows,
  // so each must be read and copied.
  for (const char* name : {"scanline_with_deepscanline_type.exr", "scanline_with_deeptiled_type.exr",
                           "scanline_with_tiledimage_type.exr", "tiled_with_deepscanline_type.exr",
                           "tiled_with_deeptile_type.exr", "tiled_with_scanlineimage_type.exr"}) {
    files.push_back({name, ReadBytes(fs::path(MONDREL_TEST_DATA) / "openexr" / name)});
  }
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].first);
    const Bytes& source = files[i].second;
    WriteBytes(dir / "source.exr", source);
    // Only rows can be marked as refused, so files past the end of rows always take the comparing
    // path.
    const bool refuses = i < std::size(rows) && rows[i].libraryRefuses;
    const PictureCopy copy = CopyPicture(source.data(), static_cast<int64_t>(source.size()), ConvertRequest());
    if (refuses) {
      // The library throws when opening the source, and the copy must be refused as unreadable.
      EXPECT_THROW(OpenExr::MultiPartInputFile parts((dir / "source.exr").string().c_str()), std::exception);
      EXPECT_EQ(copy.refusal.code, Reason::kUnreadable);
      continue;
    }
    ASSERT_EQ(copy.refusal.code, Reason::kNone) << copy.refusal.detail;
    OpenExr::MultiPartInputFile parts((dir / "source.exr").string().c_str());
    // The expectation is framed on the library's own data and display windows, so the converter's
    // handling of a missing or repeated display window is judged by what the library read.
    const Imath::Box2i data = parts.header(0).dataWindow();
    const Imath::Box2i display = parts.header(0).displayWindow();
    const auto want = Framed(ReadWithLibrary(dir / "source.exr"),
                             {data.min.x, data.min.y, data.max.x - data.min.x + 1, data.max.y - data.min.y + 1},
                             {display.min.x, display.min.y, display.max.x - display.min.x + 1,
                              display.max.y - display.min.y + 1});
    WriteBytes(dir / "copy.exr", Bytes(copy.bytes.begin(), copy.bytes.end()));
    const auto got = ReadWithLibrary(dir / "copy.exr");
    // The copy must hold exactly the planes of the framed read, no more and no fewer.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& plane : want) EXPECT_TRUE(got.at(plane.first) == plane.second) << plane.first;
  }
}

TEST_F(LibraryFiles, ConvertedCopiesMatchTheLibrary) {
  struct Case {
    const char* what;
    OracleFile layout;
    std::string layer;
    Reason refusal;  // for the files it must refuse
    std::string part = "";
    bool keepDataWindow = false;
  };
  // Defaults to 33 x 21 with smooth samples; later lines change fields by index.
  auto make = [](std::vector<Channel> channels, int32_t width = 33, int32_t height = 21) {
    OracleFile layout;
    layout.channels = std::move(channels);
    layout.width = width;
    layout.height = height;
    layout.smooth = true;
    return layout;
  };
  const std::vector<Channel> rgba = {{"R", kHalf}, {"G", kHalf}, {"B", kHalf}, {"A", kHalf}};
  std::vector<Case> cases = {
      {"RGBA HALF", make(rgba), "", Reason::kNone},
      {"RGBA HALF, every class of sample", make(rgba), "", Reason::kNone},
      {"RGB FLOAT 64x48", make({{"R", kFloat}, {"G", kFloat}, {"B", kFloat}}, 64, 48), "", Reason::kNone},
      {"RGBA UINT", make({{"R", kUint}, {"G", kUint}, {"B", kUint}, {"A", kUint}}), "", Reason::kNone},
      {"mixed types", make({{"R", kFloat}, {"G", kHalf}, {"B", kUint}, {"A", kHalf}}), "", Reason::kNone},
      {"V HALF", make({{"V", kHalf}}), "", Reason::kNone},
      {"Y FLOAT alone", make({{"Y", kFloat}}), "", Reason::kNone},
      {"extra channels dropped", make({{"R", kHalf}, {"G", kHalf}, {"B", kHalf}, {"Z", kFloat}, {"N.x", kHalf}}), "", Reason::kNone},
      {"a layer", make({{"diffuse.R", kHalf}, {"diffuse.G", kHalf}, {"diffuse.B", kFloat}, {"diffuse.A", kHalf},
                        {"Z", kFloat}}), "diffuse", Reason::kNone},
      {"RGBA HALF, DWAB in every row", make(rgba), "", Reason::kNone},
      {"deep", make(rgba), "", Reason::kUnreadable},
      {"luminance-chroma", make({{"Y", kHalf}, {"RY", kHalf}, {"BY", kHalf}}), "", Reason::kLumaChromaSampling},
  };
  // These fix up cases by position in the list above. Inserting or reordering cases there shifts
  // indexes 1, 9 and 10.
  cases[1].layout.smooth = false;
  cases[10].layout.deep = true;
  // A compression set here stays for every pass of the compression loop, since only NO_COMPRESSION
  // is replaced there.
  cases[9].layout.compression = OpenExr::DWAB_COMPRESSION;
  cases.push_back({"RGBA HALF 40x64, whole blocks and chunks", make(rgba, 40, 64), "", Reason::kNone});
  cases.push_back({"RGB HALF perceptually linear", make({{"R", kHalf}, {"G", kHalf}, {"B", kHalf}}, 19, 13), "", Reason::kNone});
  cases.back().layout.perceptuallyLinear = true;
  // Copies the perceptually linear layout just added, then turns off smooth samples on the copy.
  cases.push_back({"RGB HALF perceptually linear, every class", cases.back().layout, "", Reason::kNone});
  cases.back().layout.smooth = false;
  // The number picks the change: 0 bottom-up, 1 negative origin, 2 to 4 tiles, 3 mipmaps, 4
  // ripmaps rounded up, 5 a second part.
  for (const auto& variant : {std::make_pair("decreasing", 0), std::make_pair("origin -20,-10", 1),
                              std::make_pair("16-pixel tiles", 2), std::make_pair("mipmapped 32-pixel tiles", 3),
                              std::make_pair("ripmapped, rounded up", 4), std::make_pair("two parts", 5)}) {
    Case c{variant.first, make({{"R", kHalf}, {"G", kFloat}, {"B", kHalf}, {"A", kUint}}, 37, 35), "", Reason::kNone};
    if (variant.second == 0) c.layout.lineOrder = OpenExr::DECREASING_Y;
    if (variant.second == 1) c.layout.xMin = -20, c.layout.yMin = -10;
    // Case 2 gets 16-pixel tiles; 3 and 4 get 32-pixel tiles.
    if (variant.second >= 2 && variant.second <= 4) c.layout.tileSide = variant.second == 2 ? 16 : 32;
    if (variant.second == 3) c.layout.levels = OpenExr::MIPMAP_LEVELS;
    if (variant.second == 4) c.layout.levels = OpenExr::RIPMAP_LEVELS, c.layout.roundUp = true;
    if (variant.second == 5) c.layout.twoParts = true;
    cases.push_back(c);
  }
  // The second part, whose samples are the first's upside down, by number and by name.
  for (const char* part : {"1", "extra"}) {
    // Each copy repeats the last case pushed, the two-part layout, and names its second part.
    cases.push_back(cases.back());
    cases.back().part = part;
    cases.back().what = part[0] == '1' ? "two parts, --part 1" : "two parts, --part extra";
  }
  // Picture channels stored on every second column or line alone.
  for (const bool across : {true, false}) {
    // The 34 x 22 size is even both ways, so a channel on every second column or line covers whole
    // pixels. Both copies must be refused as subsampled.
    cases.push_back({across ? "A every second column" : "A every second line", make(rgba, 34, 22), "",
                     Reason::kSubsampled});
    (across ? cases.back().layout.lastChannelXSampling : cases.back().layout.lastChannelYSampling) = 2;
  }
  // PIZ's wavelet in its 16-bit form, which wraps around.
  cases.push_back({"RGBA HALF, every 16-bit value", make(rgba, 512, 32), "", Reason::kNone});
  cases.back().layout.everyWord = true;
  // Data windows inside the display window, across its edges and wholly
  // outside it, scanline and tiled: the copy is the display window.
  for (const int tileSide : {0, 16}) {
    const struct {
      const char* what;
      int32_t xMin, yMin, x, y, width, height;
    } windows[] = {{"inside its display window", 10, 5, 0, 0, 64, 40},
                   {"across its display window's edges", -5, -3, 0, 0, 20, 16},
                   {"wholly outside its display window", 100, 100, 0, 0, 16, 10}};
    for (const auto& w : windows) {
      Case c{w.what, make({{"R", kHalf}, {"G", kFloat}, {"B", kHalf}, {"A", kUint}}), "", Reason::kNone};
      c.layout.xMin = w.xMin, c.layout.yMin = w.yMin, c.layout.tileSide = tileSide;
      c.layout.displayXMin = w.x, c.layout.displayYMin = w.y, c.layout.displayWidth = w.width;
      c.layout.displayHeight = w.height;
      cases.push_back(c);
    }
  }
  // Repeats the last window case, wholly outside on tiles, but keeps the data window instead of
  // the display window.
  cases.push_back(cases.back());
  cases.back().what = "wholly outside, --window data";
  cases.back().keepDataWindow = true;
  const PluginTable* table = GetInputPluginTable();
  // Every case runs under each of the ten compressions.
  for (const OpenExr::Compression compression :
       {OpenExr::NO_COMPRESSION, OpenExr::RLE_COMPRESSION, OpenExr::ZIPS_COMPRESSION, OpenExr::ZIP_COMPRESSION,
        OpenExr::PIZ_COMPRESSION, OpenExr::PXR24_COMPRESSION, OpenExr::B44_COMPRESSION, OpenExr::B44A_COMPRESSION,
        OpenExr::DWAA_COMPRESSION, OpenExr::DWAB_COMPRESSION}) {
    int row = 0;
    for (Case c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", compression " + std::to_string(compression));
      // The row counter cycles the thread count 1, 2, 3, 1, ... so each compression sees chunks
      // decoded on one, two and three threads.
      const int chunkThreads = 1 + row++ % 3;  // one thread, and chunks decoded on two or three
      if (c.layout.compression == OpenExr::NO_COMPRESSION) c.layout.compression = compression;
      WriteWithLibrary(dir / "source.exr", c.layout);
      const Bytes source = ReadBytes(dir / "source.exr");
      ConvertRequest request;
      request.layer = c.layer;
      request.part = c.part;
      request.keepDataWindow = c.keepDataWindow;
      request.chunkThreads = chunkThreads;
      const PictureCopy copy = CopyPicture(source.data(), static_cast<int64_t>(source.size()), request);
      if (c.refusal != Reason::kNone) {
        EXPECT_EQ(copy.refusal.code, c.refusal) << copy.refusal.detail;
        EXPECT_TRUE(copy.bytes.empty());
        continue;
      }
      ASSERT_EQ(copy.refusal.code, Reason::kNone) << copy.refusal.detail;
      WriteBytes(dir / "copy.exr", Bytes(copy.bytes.begin(), copy.bytes.end()));

      // The library's read, in a buffer of the display window's size filled with zero.
      const std::array<int32_t, 4> data = {c.layout.xMin, c.layout.yMin, c.layout.width, c.layout.height};
      // The expected frame is the data window when no display window was set (width 0) or when the
      // data window is kept. Otherwise it is the display window.
      const std::array<int32_t, 4> shown =
          c.layout.displayWidth == 0 || c.keepDataWindow
              ? data
              : std::array<int32_t, 4>{c.layout.displayXMin, c.layout.displayYMin, c.layout.displayWidth,
                                       c.layout.displayHeight};
      // Reads part 1 when a part is named, by "1" or "extra", since both name the second part.
      // Otherwise it reads part 0.
      const auto planes = Framed(ReadWithLibrary(dir / "source.exr", c.part.empty() ? 0 : 1), data, shown);
      EXPECT_EQ(copy.width, shown[2]);
      EXPECT_EQ(copy.height, shown[3]);
      const std::string prefix = c.layer.empty() ? "" : c.layer + ".";
      std::map<std::string, int32_t> types;
      for (const Channel& channel : c.layout.channels) types[channel.name] = channel.pixelType;
      // Grey means no R plane and no layer. Its source is V if present, else Y.
      const bool grey = planes.count("R") == 0 && c.layer.empty();
      const std::string greyName = planes.count("V") ? "V" : "Y";
      auto sourceOf = [&](const std::string& component) { return grey ? greyName : prefix + component; };
      const auto copyPlanes = ReadWithLibrary(dir / "copy.exr");
      // A grey copy holds one plane; any other copy holds R, G, B and A only if the source has A.
      // The case with Z and N.x keeps 3 planes.
      EXPECT_EQ(copyPlanes.size(), grey ? 1u : planes.count(prefix + "A") + 3) << "only the picture is kept";
      for (const auto& plane : copyPlanes) {
        // Each of the copy's planes is looked up under its source name, with the layer prefix
        // added or the grey channel used.
        EXPECT_TRUE(plane.second == planes.at(sourceOf(plane.first))) << "the library's read of " << plane.first;
      }

      GuardedFrame frame(static_cast<size_t>(shown[2]) * shown[3] * 8);
      const DecodeRun run = DecodeFile(dir / "copy.exr", frame);
      ASSERT_EQ(run.decodeResult, static_cast<int32_t>(frame.size));
      const Bytes result = frame.Frame();
      const char* names[4] = {"R", "G", "B", "A"};
      for (size_t index = 0; index < result.size() / 8; ++index) {
        for (int k = 0; k < 4; ++k) {
          const std::string name = sourceOf(names[k]);
          // A missing channel gives 0, and A gives 1.0. For grey files A stays 1.0 even when the
          // source has an A plane.
          uint16_t want = k == 3 ? 0x3C00 : 0;
          if ((!grey || k < 3) && planes.count(name)) {
            const uint32_t word = planes.at(name)[index];
            want = types[name] == kHalf ? static_cast<uint16_t>(word) : types[name] == kUint ? UintToHalf(word)
                                                                                           : FloatToHalf(word);
          }
          const uint16_t got = static_cast<uint16_t>(result[8 * index + 2 * k] | result[8 * index + 2 * k + 1] << 8);
          ASSERT_EQ(got, want) << "pixel " << index << " component " << k;
        }
      }
      // The plug-in must also be able to open every copy the converter writes.
      void* handle = table->open(WidePath(dir / "copy.exr").c_str());
      EXPECT_NE(handle, nullptr) << "the plug-in opens the copy";
      table->close(handle);
    }
  }

  // Files of our own writer: the library's read of each copy is its read
  // of the source.
  struct Made {
    const char* what;
    Bytes source;
  };
  std::vector<Made> made;
  // Every value a perceptually linear B44 block can hold, as the library
  // maps it back, in flat blocks marked as writers mark them and as
  // readers take them.
  for (const uint8_t mark : {0xFC, 0xF0, 52}) made.push_back({"every flat B44 value", EveryFlatB44Value(mark)});
  // Chunks hold their channels in name order, whatever the list's order.
  made.push_back({"channels listed R, G, B", WriteExr(MakeImage(9, 5, {{"R", kHalf}, {"G", kFloat}, {"B", kUint}}, 5)).bytes});
  // An ID manifest before the line order, where the library's writer puts
  // it: the library reads four bytes past its value.
  {
    Bytes file = WriteExr(MakeImage(9, 5, {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}}, 6)).bytes;
    exrfile::File layout;
    std::string error;
    ASSERT_TRUE(exrfile::ReadFile(file.data(), static_cast<int64_t>(file.size()), &layout, &error)) << error;
    // The table position is taken before the insert. The header grows by manifest.size() bytes, so
    // both the table and every chunk offset move by that amount.
    const size_t table = static_cast<size_t>(layout.tablesEnd) - 8 * layout.parts[0].offsets.size();
    // The attribute's name and type, each ending in a null, then a 4-byte size of 12 and 12 bytes
    // of value.
    Bytes manifest = {'i', 'd', 'M', 'a', 'n', 'i', 'f', 'e', 's', 't', 0, 'i', 'd', 'm', 'a', 'n', 'i', 'f', 'e', 's', 't', 0};
    AppendU32(manifest, 12);
    manifest.insert(manifest.end(), {40, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4});
    const char lineOrder[] = "lineOrder";
    // sizeof includes the terminating null, so the search matches the whole attribute name and not
    // a longer name that starts with lineOrder.
    const auto at = std::search(file.begin(), file.end(), lineOrder, lineOrder + sizeof lineOrder);
    file.insert(at, manifest.begin(), manifest.end());
    for (size_t i = 0; i < layout.parts[0].offsets.size(); ++i) {
      PutU64(file, table + manifest.size() + 8 * i, layout.parts[0].offsets[i] + manifest.size());
    }
    made.push_back({"an ID manifest before the line order", file});
  }
  // The library's own DWA files, with blocks of version 1 and 2.
  for (const char* name : {"comp_dwaa_v1.exr", "comp_dwaa_v2.exr", "comp_dwab_v1.exr", "comp_dwab_v2.exr"}) {
    made.push_back({name, ReadBytes(fs::path(MONDREL_TEST_DATA) / "openexr" / name)});
  }
  // Luminance-chroma files become the R, G, B (and A) the library's RGBA
  // interface reads.
  const float primaries[8] = {0.708f, 0.292f, 0.170f, 0.797f, 0.131f, 0.046f, 0.3127f, 0.3290f};
  const struct {
    const char* what;
    int32_t xMin, yMin, width, height;
    bool alpha;
    OpenExr::Compression compression;
    const float* chromaticities;
    bool bottomUp = false;
  } lumaChroma[] = {
      {"Y RY BY, NONE", 0, 0, 40, 30, false, OpenExr::NO_COMPRESSION, nullptr},
      {"Y RY BY A, PIZ, origin -6,4", -6, 4, 314, 246, true, OpenExr::PIZ_COMPRESSION, nullptr},
      {"Y RY BY A, B44, wide primaries", 2, -2, 58, 6, true, OpenExr::B44_COMPRESSION, primaries},
      {"Y RY BY, ZIP, 2 x 2", 0, 0, 2, 2, false, OpenExr::ZIP_COMPRESSION, nullptr},
      {"Y RY BY A, RLE, bottom-up", 0, 0, 30, 20, true, OpenExr::RLE_COMPRESSION, nullptr, true},
      {"Y RY BY A, DWAA", 4, 2, 46, 38, true, OpenExr::DWAA_COMPRESSION, nullptr},
  };
  for (const auto& l : lumaChroma) {
    SCOPED_TRACE(l.what);
    WriteLumaChromaWithLibrary(dir / "yca.exr", l.xMin, l.yMin, l.width, l.height, l.alpha, l.compression,
                               l.chromaticities, l.bottomUp);
    const Bytes source = ReadBytes(dir / "yca.exr");
    const PictureCopy copy = CopyPicture(source.data(), static_cast<int64_t>(source.size()), ConvertRequest());
    ASSERT_EQ(copy.refusal.code, Reason::kNone) << copy.refusal.detail;
    WriteBytes(dir / "copy.exr", Bytes(copy.bytes.begin(), copy.bytes.end()));
    auto want = ReadRgbaWithLibrary(dir / "yca.exr");
    // The RGBA read gives an A plane even for a file without alpha. That plane is dropped when the
    // source has none, since the copy then has no A.
    if (!l.alpha) want.erase("A");
    const auto got = ReadWithLibrary(dir / "copy.exr");
    ASSERT_EQ(got.size(), want.size());
    for (const auto& plane : want) {
      const std::vector<uint32_t>& mine = got.at(plane.first);
      size_t differ = 0;
      // Counts the differing samples, so a failure reports how many differ instead of stopping at
      // the first.
      for (size_t i = 0; i < mine.size(); ++i) differ += mine[i] != plane.second[i];
      EXPECT_EQ(differ, 0u) << plane.first << " of " << mine.size() << " samples";
    }
  }
  // --half: FLOAT and UINT samples stored as the plug-in's halves of them,
  // so that every frame the host reads is the same as from a FLOAT copy.
  for (const std::vector<Channel>& channels :
       {std::vector<Channel>{{"B", kFloat}, {"G", kFloat}, {"R", kFloat}},
        std::vector<Channel>{{"A", kUint}, {"B", kHalf}, {"G", kUint}, {"R", kFloat}}}) {
    OracleFile layout;
    layout.channels = channels;
    layout.compression = OpenExr::ZIP_COMPRESSION;
    WriteWithLibrary(dir / "wide.exr", layout);
    const Bytes source = ReadBytes(dir / "wide.exr");
    ConvertRequest request;
    const PictureCopy asStored = CopyPicture(source.data(), static_cast<int64_t>(source.size()), request);
    request.half = true;
    const PictureCopy asHalves = CopyPicture(source.data(), static_cast<int64_t>(source.size()), request);
    ASSERT_EQ(asStored.refusal.code, Reason::kNone);
    ASSERT_EQ(asHalves.refusal.code, Reason::kNone);
    // The half copy must be smaller than the copy that keeps its FLOAT and UINT samples.
    EXPECT_LT(asHalves.bytes.size(), asStored.bytes.size());
    Bytes frames[2];
    const PictureCopy* copies[2] = {&asStored, &asHalves};
    for (int k = 0; k < 2; ++k) {
      WriteBytes(dir / "copy.exr", Bytes(copies[k]->bytes.begin(), copies[k]->bytes.end()));
      EXPECT_EQ(ReadWithLibrary(dir / "copy.exr").size(), channels.size()) << "the library reads both";
      GuardedFrame frame(static_cast<size_t>(layout.width) * layout.height * 8);
      ASSERT_EQ(DecodeFile(dir / "copy.exr", frame).decodeResult, static_cast<int32_t>(frame.size));
      frames[k] = frame.Frame();
    }
    EXPECT_TRUE(frames[0] == frames[1]) << "the host reads the same frame from both copies";
  }
  // Chunks decoded on several threads: the refusal names the first damaged
  // chunk in read order, as one thread alone meets it.
  {
    OracleFile layout;
    layout.channels = {{"R", kHalf}, {"G", kHalf}, {"B", kHalf}};
    layout.width = 64;
    layout.height = 160;
    layout.smooth = true;
    layout.compression = OpenExr::ZIP_COMPRESSION;
    WriteWithLibrary(dir / "ten.exr", layout);
    Bytes file = ReadBytes(dir / "ten.exr");
    exrfile::File parsed;
    std::string error;
    ASSERT_TRUE(exrfile::ReadFile(file.data(), static_cast<int64_t>(file.size()), &parsed, &error)) << error;
    // Byte 8 of a chunk is its first data byte after the 8-byte y and size. Chunks 7, 3 and 9 are
    // damaged there, listed out of order so the first damaged chunk in file order is 3.
    for (const size_t chunk : {7, 3, 9}) file[parsed.parts[0].offsets[chunk] + 8] ^= 0xFF;  // each zlib header
    for (const int threads : {1, 2, 4}) {
      ConvertRequest request;
      request.chunkThreads = threads;
      const Refusal refusal = CopyPicture(file.data(), static_cast<int64_t>(file.size()), request).refusal;
      EXPECT_EQ(refusal.code, Reason::kUnreadable) << threads << " threads";
      // rfind at position 0 tests for a prefix: the detail must start with "chunk 3 " for every
      // thread count.
      EXPECT_EQ(refusal.detail.rfind("chunk 3 ", 0), 0u) << threads << " threads: " << refusal.detail;
    }
  }
  // A FLOAT picture wider than the plug-in reads FLOAT (10,924 pixels of R, G, B), but not halves.
  {
    // 10925 pixels is one more than the 10924 the refusal gives as its limit.
    const Bytes wide = WriteExr(MakeImage(10925, 1, {{"B", kFloat}, {"G", kFloat}, {"R", kFloat}}, 4)).bytes;
    ConvertRequest request;
    const PictureCopy refused = CopyPicture(wide.data(), static_cast<int64_t>(wide.size()), request);
    EXPECT_EQ(refused.refusal.code, Reason::kTooWide);
    EXPECT_EQ(refused.refusal.first, 10924);
    request.half = true;
    // With half set the same picture is no longer refused.
    EXPECT_EQ(CopyPicture(wide.data(), static_cast<int64_t>(wide.size()), request).refusal.code, Reason::kNone);
  }
  // Deep scanline files become the flat picture the library composites.
  const struct {
    const char* what;
    int32_t xMin, yMin, width, height;
    OpenExr::Compression compression;
  } deep[] = {{"deep, NONE", 0, 0, 13, 7, OpenExr::NO_COMPRESSION},
              {"deep, RLE", -3, 2, 40, 9, OpenExr::RLE_COMPRESSION},
              {"deep, ZIPS", 5, -4, 64, 16, OpenExr::ZIPS_COMPRESSION}};
  for (const auto& d : deep) {
    SCOPED_TRACE(d.what);
    WriteDeepWithLibrary(dir / "deep.exr", d.xMin, d.yMin, d.width, d.height, d.compression);
    const Bytes source = ReadBytes(dir / "deep.exr");
    const PictureCopy copy = CopyPicture(source.data(), static_cast<int64_t>(source.size()), ConvertRequest());
    ASSERT_EQ(copy.refusal.code, Reason::kNone) << copy.refusal.detail;
    WriteBytes(dir / "copy.exr", Bytes(copy.bytes.begin(), copy.bytes.end()));
    const auto want = ReadWithLibrary(dir / "deep.exr");
    const auto got = ReadWithLibrary(dir / "copy.exr");
    // A deep source becomes a flat copy of four planes, each equal to the library's composited
    // read of the same name.
    ASSERT_EQ(got.size(), 4u);
    for (const auto& plane : got) EXPECT_TRUE(plane.second == want.at(plane.first)) << plane.first;
  }
  // The library's read of each copy must equal its read of the source, plane for plane.
  for (const Made& m : made) {
    SCOPED_TRACE(m.what);
    WriteBytes(dir / "made.exr", m.source);
    const PictureCopy copy = CopyPicture(m.source.data(), static_cast<int64_t>(m.source.size()), ConvertRequest());
    ASSERT_EQ(copy.refusal.code, Reason::kNone) << copy.refusal.detail;
    WriteBytes(dir / "copy.exr", Bytes(copy.bytes.begin(), copy.bytes.end()));
    const auto want = ReadWithLibrary(dir / "made.exr");
    const auto got = ReadWithLibrary(dir / "copy.exr");
    ASSERT_EQ(got.size(), want.size());
    for (const auto& plane : want) EXPECT_TRUE(got.at(plane.first) == plane.second) << plane.first;
  }
}

}  // namespace

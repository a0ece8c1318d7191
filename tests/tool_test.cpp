// The `mondrel` tool: its refusal reasons, the PNGs it writes (read back
// with stb_image), and the command line's exit codes and JSON.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include <stb_image.h>

#include "writer/exr_writer.h"
#include "platform/utf16.h"
#include "support/test_files.h"
#include "plugin/plugin_table.h"
#include "inspect/clip.h"
#include "inspect/header_report.h"
#include "tools/picture_commands.h"
#include "tools/png_preview.h"
#include "tools/text_output.h"

using namespace exrtest;

namespace {

// Listed in name order (B, G, R); an R, G, B order draws the out-of-order warning tested below.
const std::vector<Channel> kRgb = {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}};

// The whole byte buffer is handed to the header inspector, so a truncated buffer shows how the
// inspector handles a cut file.
std::string Explain(const Bytes& bytes) {
  return ExplainRefusal(InspectHeader(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// Joins every warning, each ending in a newline, so a single find() can look for a phrase in any
// of them.
std::string AllWarnings(const Bytes& bytes) {
  std::string joined;
  for (const std::string& w : Warnings(InspectHeader(bytes.data(), static_cast<int32_t>(bytes.size())))) joined += w + "\n";
  return joined;
}

// End() is called after the callback, so each header made here is complete; cases that need an
// unfinished header use a HeaderBuilder directly.
Bytes Header(const std::function<void(HeaderBuilder&)>& build) {
  HeaderBuilder h;
  build(h);
  h.End();
  return h.bytes;
}

// File names reach the file system and the tool's output as UTF-8; units
// that are no character (lone or reversed surrogates) become U+FFFD.
TEST(ToolText, Utf16BecomesUtf8) {
  struct Case {
    std::u16string units;
    std::string utf8;
  };
  const Case cases[] = {
      {u"shot_0001.exr", "shot_0001.exr"},
      {u"\u00e9t\u00e9 \u30b7\u30e7\u30c3\u30c8", "\xc3\xa9t\xc3\xa9 \xe3\x82\xb7\xe3\x83\xa7\xe3\x83\x83\xe3\x83\x88"},
      {u"\U0001F3AC", "\xf0\x9f\x8e\xac"},
      {std::u16string{u'a', char16_t(0xD83C), u'b'}, "a\xef\xbf\xbd" "b"},                     // lone high
      {std::u16string{u'a', char16_t(0xDFAC)}, "a\xef\xbf\xbd"},                              // lone low
      {std::u16string{char16_t(0xDFAC), char16_t(0xD83C)}, "\xef\xbf\xbd\xef\xbf\xbd"},      // reversed
      {std::u16string{char16_t(0xD83C)}, "\xef\xbf\xbd"},                                     // high at the end
  };
  for (const Case& c : cases) {
    std::string out;
    // The UTF-16 units go straight to AppendUtf8 together with their count, so no terminator is
    // needed and the lone surrogates at the ends of the buffers are tested too.
    AppendUtf8(out, reinterpret_cast<const WideChar*>(c.units.data()), c.units.size());
    EXPECT_EQ(out, c.utf8);
  }
}

TEST(ToolReasons, RefusalsInWords) {
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::string> mentions;
  };
  const Case cases[] = {
      {"compressed", Header([](HeaderBuilder& h) { h.Channels(kRgb).Compression(3).DataWindow(0, 0, 9, 9); }),
       {"ZIP", "mondrel convert makes an uncompressed copy", "without compression"}},
      {"compressed PIZ", Header([](HeaderBuilder& h) { h.Channels(kRgb).Compression(4).DataWindow(0, 0, 9, 9); }),
       {"PIZ"}},
      {"layer channel",
       Header([](HeaderBuilder& h) { h.Channels({{"diffuse.B", kHalf}, {"diffuse.G", kHalf}}); }),
       {"\"diffuse.B\"", "R, G, B, A or V"}},
      {"two channels", Header([](HeaderBuilder& h) { h.Channels({{"G", kHalf}, {"R", kHalf}}); }),
       {"fewer than three", "G, R"}},
      {"no R", Header([](HeaderBuilder& h) { h.Channels({{"A", kHalf}, {"B", kHalf}, {"G", kHalf}}); }),
       {"A, B, G", "R missing"}},
      {"R twice", Header([](HeaderBuilder& h) { h.Channels({{"R", kHalf}, {"R", kHalf}, {"G", kHalf}, {"B", kHalf}}); }),
       {"A missing", "R repeated"}},
      {"V not first", Header([](HeaderBuilder& h) { h.Channels({{"A", kHalf}, {"V", kHalf}}); }), {"V channel"}},
      // A second list writes its entries from the first slot again.
      {"two channel lists",
       Header([](HeaderBuilder& h) { h.Channels({{"A", kHalf}, {"B", kHalf}, {"G", kHalf}, {"R", kHalf}}).Channels({{"G", kHalf}, {"R", kHalf}}); }),
       {"(G, R, G, R)", "R, G repeated"}},
      {"channel name of 256", Header([](HeaderBuilder& h) { h.Channels({{std::string(256, 'c'), kHalf}}); }),
       {"the channel name at byte 28 is longer than 255 characters"}},
      {"not EXR", Bytes{'G', 'I', 'F', '8', '9', 'a'}, {"not an OpenEXR file"}},
      {"tiled", Header([](HeaderBuilder& h) { h.Version(0x202).Channels(kRgb); }),
       {"is tiled", "mondrel convert makes a scanline copy"}},
      {"deep", Header([](HeaderBuilder& h) { h.Version(0x802).Channels(kRgb); }),
       {"holds deep data", "mondrel convert makes a flat copy"}},
      {"deep tiles", Header([](HeaderBuilder& h) { h.Version(0xA02).Channels(kRgb); }),
       {"holds deep data", "flatten it in your compositor"}},
      {"luminance-chroma", Header([](HeaderBuilder& h) { h.Channels({{"BY", kHalf}, {"RY", kHalf}, {"Y", kHalf}}); }),
       {"mondrel convert turns Y, RY and BY into R, G and B"}},
      {"extra channel", Header([](HeaderBuilder& h) { h.Channels({{"B", kHalf}, {"G", kHalf}, {"R", kHalf}, {"Z", kFloat}}); }),
       {"\"Z\"", "mondrel convert copies R, G, B alone"}},
      {"a layer", Header([](HeaderBuilder& h) { h.Channels({{"d.B", kHalf}, {"d.G", kHalf}, {"d.R", kHalf}}); }),
       {"mondrel convert copies layer d's R, G, B (layers: d)"}},
      {"two layers", Header([](HeaderBuilder& h) {
         h.Channels({{"d.B", kHalf}, {"d.G", kHalf}, {"d.R", kHalf}, {"s.B", kHalf}, {"s.G", kHalf}, {"s.R", kHalf}});
       }),
       {"mondrel convert --layer d copies that layer (layers: d, s)"}},
      {"multi-part, tiled", Header([](HeaderBuilder& h) { h.Version(0x1202).Channels(kRgb); }),
       {"is tiled and has several parts"}},
      {"subsampled", Header([](HeaderBuilder& h) {
         Bytes list = ChannelListValue(kRgb);
         // A chlist ends with a single null byte, and each entry ends with its x and y sampling as
         // 4-byte integers, so the last entry's y sampling starts 5 bytes from the end.
         PutU32(list, list.size() - 5, 2);  // the last entry's y sampling
         // The list is written as a raw attribute so that its altered bytes are kept as they are.
         h.Attribute("channels", "chlist", list);
       }),
       {"channel \"R\" is subsampled (1 x 2)", "full resolution"}},
      {"no pixels", Header([](HeaderBuilder& h) { h.Channels(kRgb).DataWindow(0, 5, 9, 0); }), {"no pixels"}},
      {"too large", Header([](HeaderBuilder& h) { h.Channels(kRgb).DataWindow(0, 0, 16383, 16383); }),
       {"too large", "2 GiB"}},
      {"five channels",
       Header([](HeaderBuilder& h) {
         // R is repeated, but the count of five is what this case expects the reason to name.
         h.Channels({{"A", kHalf}, {"B", kHalf}, {"G", kHalf}, {"R", kHalf}, {"R", kHalf}});
       }),
       {"more than four"}},
      // A size that runs past the bytes hides the channels behind it: the
      // size is the reason, not the channels.
      {"size past the end",
       Header([](HeaderBuilder& h) { h.AttributeWithSize("comment", "string", 5000, Bytes{'x'}).Channels(kRgb); }),
       {"damaged header", "\"comment\"", "5000 bytes", "more than the file holds"}},
      {"long preview before the channels",
       [] {
         HeaderBuilder h;
         h.Attribute("preview", "preview", Bytes(17000, 1)).Channels(kRgb).End();
         // Cutting at 16384 bytes leaves the file ending inside the 17000-byte preview, before the
         // channel list.
         return Bytes(h.bytes.begin(), h.bytes.begin() + 16384);
       }(),
       {"longer than the 16 KiB", "\"preview\"", "channel list comes after it", "copy without the preview"}},
      {"wrong size, then garbage",
       Header([](HeaderBuilder& h) {
         // Only 2 of the box's 16 bytes are declared; the 300-byte pad keeps the file long enough
         // that the wrong size, not an early end, is what the reason names.
         h.AttributeWithSize("dataWindow", "box2i", 2, BoxValue(0, 0, 9, 9)).Attribute("pad", "", Bytes(300, 'x')).Channels(kRgb);
       }),
       {"\"dataWindow\" is a box2i of 16 bytes but declares 2"}},
      {"timecode of 4 bytes",
       Header([](HeaderBuilder& h) {
         h.AttributeWithSize("timeCode", "timecode", 4, Bytes(8, 0)).Attribute("pad", "", Bytes(300, 'x')).Channels(kRgb);
       }),
       {"\"timeCode\" is a timecode of 8 bytes but declares 4"}},
      {"envmap of 4 bytes",
       Header([](HeaderBuilder& h) {
         h.AttributeWithSize("envmap", "envmap", 4, Bytes{0}).Attribute("pad", "", Bytes(300, 'x')).Channels(kRgb);
       }),
       {"\"envmap\" is a envmap of 1 bytes but declares 4"}},
      {"cut inside the channel list", [] {
         const Bytes whole = Header([](HeaderBuilder& h) { h.Channels(kRgb); });
         // The channel list value starts at byte 28, so a 40-byte cut ends 12 bytes into it.
         return Bytes(whole.begin(), whole.begin() + 40);
       }(), {"ends inside its header"}},
      // No channel list was reached, so no count of channels is the reason.
      {"cut before the first attribute", HeaderBuilder().bytes, {"ends inside its header (after 8 bytes)"}},
      {"16 KiB of attributes before the channels", [] {
         HeaderBuilder h;
         // "pad", "string" and the size take 15 bytes: the 16 KiB end between attributes.
         h.Attribute("pad", "string", Bytes(16384 - h.bytes.size() - 15, 'x'));
         // The 16 KiB are used up exactly where the channel list would begin.
         return h.bytes;
       }(), {"longer than the 16 KiB"}},
  };
  // Each mention must appear somewhere in the reason; a file that draws no reason fails every one
  // of its mentions.
  for (const Case& c : cases) {
    const std::string reason = Explain(c.file);
    for (const std::string& word : c.mentions) EXPECT_NE(reason.find(word), std::string::npos) << c.what << ": " << reason;
  }
  // An uncompressed half R, G, B file with a 10 x 10 window must give an empty reason, so the
  // cases above are refused only for what they change.
  EXPECT_EQ(Explain(Header([](HeaderBuilder& h) { h.Channels(kRgb).DataWindow(0, 0, 9, 9); })), "");
}

TEST(ToolReasons, WarningsForFilesThatOpenButDoNotDecode) {
  struct Case {
    const char* what;
    Bytes file;
    std::string mention;
  };
  const Case cases[] = {
      {"long header", [] {
         HeaderBuilder h;
         h.Channels(kRgb).Attribute("preview", "preview", Bytes(17000, 1)).End();
         return h.bytes;
       }(), "16 KiB"},
      {"too wide", Header([](HeaderBuilder& h) { h.Channels(kRgb).DataWindow(0, 0, 21849, 0); }), "at most 21849"},
      {"too wide as FLOAT", Header([](HeaderBuilder& h) {
         // With FLOAT channels the limit is 10924 pixels, and an xMax of 10924 is one pixel over
         // it.
         h.Channels({{"B", kFloat}, {"G", kFloat}, {"R", kFloat}}).DataWindow(0, 0, 10924, 0);
       }), "at most 10924 pixels for B FLOAT, G FLOAT, R FLOAT; mondrel convert --half"},
      {"too wide even as halves", Header([](HeaderBuilder& h) {
         h.Channels({{"B", kFloat}, {"G", kFloat}, {"R", kFloat}}).DataWindow(0, 0, 21849, 0);
       }), "too wide for the plug-in even as halves (at most 21849 pixels)"},
      {"too wide, mixed", Header([](HeaderBuilder& h) {
         h.Channels({{"A", kHalf}, {"B", kHalf}, {"G", kHalf}, {"R", kFloat}}).DataWindow(0, 0, 13109, 0);
       }), "at most 13109"},
      // The parser reads a window's 16 bytes whatever its size says.
      {"cut inside a window that declares 2 bytes",
       HeaderBuilder().Channels(kRgb).AttributeWithSize("dataWindow", "box2i", 2, Bytes{0, 0}).bytes,
       "ends inside its header"},
      {"cut between two attributes", HeaderBuilder().Channels(kRgb).bytes, "ends inside its header"},
      {"channels listed R, G, B", Header([](HeaderBuilder& h) { h.Channels({{"R", kHalf}, {"G", kHalf}, {"B", kHalf}}); }),
       "listed as R, G, B, out of name order: the plug-in reads them as listed, programs built on the OpenEXR library "
       "in name order (B, G, R)"},
  };
  // Unlike the refusals, each case names a single phrase, looked for in all the warnings joined.
  for (const Case& c : cases) {
    const std::string warnings = AllWarnings(c.file);
    EXPECT_NE(warnings.find(c.mention), std::string::npos) << c.what << ": " << warnings;
  }
  // An xMax of 21848 makes exactly 21849 pixels, the stated most for half RGB, and must draw no
  // warning.
  EXPECT_EQ(AllWarnings(Header([](HeaderBuilder& h) { h.Channels(kRgb).DataWindow(0, 0, 21848, 0); })), "");
}

// A plug-in that opens a file and then gives no information about it (an
// installed DLL of another build, say) is a refusal, and its handle is closed.
TEST(ToolReasons, PlugInThatGivesNoInformation) {
  TempDir dir;
  WriteBytes(dir / "good.exr", WriteExr(MakeImage(8, 4, kRgb, 1)).bytes);
  // The lambdas below cannot capture and still convert to the table's plain function pointers, so
  // the close count lives in a static.
  static int closes = 0;
  // A copy of the real table: it opens the file as usual but refuses at getInformation, and each
  // close is counted before the real close runs.
  PluginTable refusing = *GetInputPluginTable();
  refusing.getInformation = [](void*, InputInfo*) { return false; };
  refusing.close = [](void* handle) {
    ++closes;
    return GetInputPluginTable()->close(handle);
  };
  Clip clip;
  std::string error;
  EXPECT_FALSE(OpenClip(&refusing, (dir / "good.exr").string(), &clip, &error));
  EXPECT_EQ(error, "the plug-in opened it but gave no information about it");
  // Exactly one close shows the handle opened before the refusal was released once, not leaked and
  // not closed twice.
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(clip.handle, nullptr);
}

// Converts through the float's bit pattern, since the reference converter takes bits, not a float;
// the result fits the image's 32-bit sample slots.
uint32_t HalfOf(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  return static_cast<uint32_t>(ReferenceFloatToHalf(bits));
}

// Whatever a file name or a header holds, text output carries no control
// byte and JSON stays valid UTF-8.
TEST(ToolText, UntrustedTextIsMadeSafe) {
  struct Case {
    std::string raw;
    std::string printable;
    std::string json;
    // Empty means the Windows style prints the same text as the POSIX style.
    std::string onWindows = "";  // where it prints otherwise there
  };
  const Case cases[] = {
      {"plain.exr", "plain.exr", "\"plain.exr\""},
      {"a\x1b[31mred", "a\\x1B[31mred", "\"a\\u001b[31mred\"", "a<x1B>[31mred"},
      {"tab\tnew\nline", "tab\\x09new\\x0Aline", "\"tab\\u0009new\\u000aline\"", "tab<x09>new<x0A>line"},
      {"quote\"back\\", "quote\"back\\", "\"quote\\\"back\\\\\""},
      {"bad\xff\xc3", "bad\xef\xbf\xbd\xef\xbf\xbd", "\"bad\xef\xbf\xbd\xef\xbf\xbd\""},
      {"overlong\xc0\xaf", "overlong\xef\xbf\xbd\xef\xbf\xbd", "\"overlong\xef\xbf\xbd\xef\xbf\xbd\""},
      {"surrogate\xed\xa0\x80", "surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd", "\"surrogate\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
      {"c1\xc2\x85", "c1\\x85", "\"c1\xc2\x85\"", "c1<x85>"},
      {"del\x7f", "del\\x7F", "\"del\\u007f\"", "del<x7F>"},
      {"c1 end\xc2\x9f, nbsp\xc2\xa0", "c1 end\\x9F, nbsp\xc2\xa0", "\"c1 end\xc2\x9f, nbsp\xc2\xa0\"",
       "c1 end<x9F>, nbsp\xc2\xa0"},
      {"astral\xf0\x9d\x92\x9c", "astral\xf0\x9d\x92\x9c", "\"astral\xf0\x9d\x92\x9c\""},
      {"cut\xe3\x82", "cut\xef\xbf\xbd\xef\xbf\xbd", "\"cut\xef\xbf\xbd\xef\xbf\xbd\""},
      {"lead\xe3" "AB", "lead\xef\xbf\xbd" "AB", "\"lead\xef\xbf\xbd" "AB\""},  // no continuation bytes
      // A literal backslash before x or u would pass for an escape.
      {"lit\\x1B", "lit\\x5Cx1B", "\"lit\\\\x1B\"", "lit\\x1B"},
      {"D:\\shots\\a.exr", "D:\\shots\\a.exr", "\"D:\\\\shots\\\\a.exr\""},
      {"wout\\unsorted_rgb.exr", "wout\\x5Cunsorted_rgb.exr", "\"wout\\\\unsorted_rgb.exr\"", "wout\\unsorted_rgb.exr"},
      // Bidirectional overrides and isolates would reorder what follows.
      {"rlo\xe2\x80\xae" "exe.rts", "rlo\\u202Eexe.rts", "\"rlo\xe2\x80\xae" "exe.rts\"", "rlo<u202E>exe.rts"},
      {"isolate\xe2\x81\xa6", "isolate\\u2066", "\"isolate\xe2\x81\xa6\"", "isolate<u2066>"},
      {"\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\x83\xe3\x83\x88", "\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\x83\xe3\x83\x88",
       "\"\xe3\x82\xb7\xe3\x83\xa7\xe3\x83\x83\xe3\x83\x88\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Printable(c.raw, PathStyle::kPosix), c.printable);
    // Backslashes are path separators on Windows and print unescaped there, while the POSIX style
    // escapes one before x or u as \x5C; control characters print as <xNN> on Windows and as \xNN
    // on POSIX.
    EXPECT_EQ(Printable(c.raw, PathStyle::kWindows), c.onWindows.empty() ? c.printable : c.onWindows) << c.raw;
    EXPECT_EQ(Json(c.raw), c.json);
  }
}

TEST(ToolPictures, PngPreviewsReadBackToTheExpectedPixels) {
  TempDir dir;
  // Channels are listed in name order, so samples index 0 to 3 hold A, B, G and R.
  Image image = MakeImage(4, 2, {{"A", kHalf}, {"B", kHalf}, {"G", kHalf}, {"R", kHalf}}, 1);
  // One red value per pixel of the 4 x 2 image, row by row, with values out of range on both sides
  // to test clamping.
  const float red[8] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, 0.0031308f, 0.18f, 0.75f};
  for (size_t i = 0; i < 8; ++i) {
    image.samples[3][i] = HalfOf(red[i]);        // R
    image.samples[2][i] = HalfOf(0.25f);         // G
    image.samples[1][i] = HalfOf(1.0f);          // B
    // The top row is opaque and the bottom row has alpha 0.25.
    image.samples[0][i] = HalfOf(i < 4 ? 1.0f : 0.25f);  // A
  }
  WriteBytes(dir / "still.exr", WriteExr(image).bytes);
  std::fflush(stdout);
  // The default FrameRange makes one PNG per frame in `out`, named after the source file.
  ASSERT_EQ(RunFrames(GetInputPluginTable(), (dir / "still.exr").u8string(), (dir / "out").u8string(), FrameRange{}), 0);
  int width = 0, height = 0, channels = 0;
  // Asking stb_image for 4 components returns RGBA, so pixel i's red value sits at byte 4 * i.
  unsigned char* pixels = stbi_load((dir / "out" / "still.png").string().c_str(), &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  EXPECT_EQ(width, 4);
  EXPECT_EQ(height, 2);
  // Expected sRGB values: 0.5 gives 188, 0.0031308 gives about 10 (12.92 x 0.0031308 x 255), 0.18
  // gives 118, while 2.0 clamps to 255 and -1 to 0.
  const int expectedRed[8] = {0, 188, 255, 255, 0, 10, 118, 225};
  for (int i = 0; i < 8; ++i) {
    EXPECT_NEAR(pixels[4 * i], expectedRed[i], 1) << i;
    // Beyond the table's tolerance of 1, the byte must equal ToSrgb8 applied to the stored half
    // value exactly.
    EXPECT_EQ(pixels[4 * i], ToSrgb8(HalfToFloat(static_cast<uint16_t>(image.samples[3][i])))) << i;
    EXPECT_EQ(pixels[4 * i + 1], 137) << "0.25 in sRGB";
    EXPECT_EQ(pixels[4 * i + 2], 255);
    // Alpha is not converted to sRGB: 0.25 x 255 = 63.75, which rounds to 64.
    EXPECT_EQ(pixels[4 * i + 3], i < 4 ? 255 : 64) << "alpha kept, linear";
  }
  stbi_image_free(pixels);
}

TEST(ToolPictures, ContactSheetOfASequence) {
  TempDir dir;
  // Five numbered frames, clip_1 to clip_5, each of 40 x 20 pixels; the last argument to MakeImage
  // differs for each frame.
  for (int i = 1; i <= 5; ++i) {
    WriteBytes(dir / ("clip_" + std::to_string(i) + ".exr"), WriteExr(MakeImage(40, 20, kRgb, i)).bytes);
  }
  const std::string sheet = (dir / "sheet.png").u8string();
  std::fflush(stdout);
  ASSERT_EQ(RunSheet(GetInputPluginTable(), (dir / "clip_1.exr").u8string(), sheet, 2, 2), 0);
  int width = 0, height = 0, channels = 0;
  unsigned char* pixels = stbi_load(sheet.c_str(), &width, &height, &channels, 4);
  ASSERT_NE(pixels, nullptr);
  // Frames 1, 3 and 5 in two columns: two rows of 40 x 20 thumbnails.
  EXPECT_EQ(width, 6 + 2 * (40 + 6));
  // 6 + 2 x (20 + 16 + 6) = 90 pixels high; each row adds 16 pixels beyond the thumbnail's 20 and
  // its 6-pixel gap.
  EXPECT_EQ(height, 6 + 2 * (20 + 16 + 6));
  stbi_image_free(pixels);
}

}  // namespace

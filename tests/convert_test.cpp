// The copy engine of `mondrel convert`: each refusal as its reason code
// and figures, a run's files as outcomes, the copies held in memory at
// once; and each reason's wording, checked once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/copy_picture.h"
#include "convert/framing.h"
#include "convert/run.h"
#include "plugin/plugin_table.h"
#include "support/test_files.h"
#include "tools/convert_wording.h"

using namespace exrtest;

namespace {

// Three HALF channels, B, G and R, the plainest picture the engine accepts, as the first row of
// the refusal table shows.
const std::vector<Channel> kRgb = {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}};

// Writes a picture `width` pixels wide and two lines high with these channels, uncompressed unless
// `compression` says otherwise, and returns the file's bytes.
Bytes File(int32_t width, const std::vector<Channel>& channels, uint8_t compression = 0) {
  WriteOptions options;
  options.compression = compression;
  return WriteExr(MakeImage(width, 2, channels, 5), options).bytes;
}

// Each row gives a file, the --layer and --part asked for and the refusal expected: its code,
// subject, two figures and the names it lists; kNone marks a picture that is copied.
TEST(ConvertEngine, PicturesRefusedByReason) {
  struct Row {
    const char* what;
    Bytes file;
    std::string layer;
    std::string part;
    Reason code;
    std::string subject;
    int64_t first;
    int64_t second;
    std::vector<std::string> names;
  };
  // Dropping the last 5 bytes leaves the final chunk short of the bytes its table entry promises.
  Bytes cut = File(8, kRgb);
  cut.resize(cut.size() - 5);
  // The width rows sit one pixel past each limit: 10925 FLOAT pixels exceed 10924 yet fit as
  // halves (21849), and 21850 HALF pixels exceed 21849 outright. The luma-chroma row names RY,
  // with 2 as the sampling it must have.
  const Row rows[] = {
      {"RGB HALF", File(8, kRgb), "", "", Reason::kNone, "", 0, 0, {}},
      {"a chunk cut off", cut, "", "", Reason::kUnreadable, "", 0, 0, {}},
      {"HTJ2K's number", File(8, kRgb, 10), "", "", Reason::kCompression, "", 10, 0, {}},
      {"no picture channels", File(8, {{"Z", kFloat}}), "", "", Reason::kNoPictureChannels, "", 0, 0, {"Z"}},
      {"two layers, neither a beauty pass",
       File(8, {{"a.B", kHalf}, {"a.G", kHalf}, {"a.R", kHalf}, {"b.B", kHalf}, {"b.G", kHalf}, {"b.R", kHalf}}), "", "",
       Reason::kNoPictureChannels, "", 0, 0, {"a.B", "a.G", "a.R", "b.B", "b.G", "b.R"}},
      {"--layer that is not there", File(8, kRgb), "x", "", Reason::kNoSuchLayer, "x", 0, 0, {"B", "G", "R"}},
      {"--layer without B", File(8, {{"x.G", kHalf}, {"x.R", kHalf}}), "x", "", Reason::kLayerIncomplete, "x", 0, 0, {}},
      {"--part past the parts", File(8, kRgb), "", "3", Reason::kNoSuchPart, "3", 0, 0, {"0"}},
      {"FLOAT too wide but as halves", File(10925, {{"B", kFloat}, {"G", kFloat}, {"R", kFloat}}), "", "",
       Reason::kTooWide, "", 10924, 21849, {}},
      {"too wide even as halves", File(21850, kRgb), "", "", Reason::kTooWideEvenAsHalves, "", 0, 21849, {}},
      {"Y, RY and BY all at full resolution", File(8, {{"BY", kHalf}, {"RY", kHalf}, {"Y", kHalf}}), "", "",
       Reason::kLumaChromaSampling, "RY", 2, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ConvertRequest request;
    request.layer = row.layer;
    request.part = row.part;
    const PictureCopy copy = CopyPicture(row.file.data(), static_cast<int64_t>(row.file.size()), request);
    EXPECT_EQ(copy.refusal.code, row.code) << copy.refusal.detail;
    EXPECT_EQ(copy.refusal.subject, row.subject);
    // An unreadable file's wording is its detail alone, so the detail must say something.
    if (row.code == Reason::kUnreadable) {
      EXPECT_FALSE(copy.refusal.detail.empty());
    }
    // A refusal even as halves is checked by its halves limit in `second` only; its `first` is
    // left unchecked.
    if (row.code != Reason::kTooWideEvenAsHalves) {
      EXPECT_EQ(copy.refusal.first, row.first);
    }
    EXPECT_EQ(copy.refusal.second, row.second);
    EXPECT_EQ(copy.refusal.names, row.names);
    // A copy's bytes come only with an acceptance; every refusal leaves them empty.
    EXPECT_EQ(copy.bytes.empty(), row.code != Reason::kNone);
  }
}

// A few hundred bytes whose data window is 2^28 pixels wide, shown through a
// 64 x 64 display window: the one chunk's bytes cannot restore its pixels.
Bytes Bomb(uint8_t compression, const std::vector<Channel>& channels) {
  HeaderBuilder header;
  // One line of 2^28 pixels, x from 0 to 2^28 - 1, while the display window is 64 x 64 from the
  // origin.
  header.Channels(channels).Compression(compression).DataWindow(0, 0, (1 << 28) - 1, 0).ShownIn(0, 0, 63, 63).End();
  Bytes file = header.bytes;
  // The chunk table's single entry points just past itself: the header's size plus its own 8
  // bytes.
  AppendU64(file, file.size() + 8);
  AppendU32(file, 0);
  AppendU32(file, 200);
  for (int i = 0; i < 100; ++i) file.insert(file.end(), {0x7F, 0x00});
  return file;
}

// Storage is never sized past what a file's bytes can restore: each codec's
// bomb is refused as damaged before its pixels are allocated.
TEST(ConvertEngine, BombsOfEveryCodecRefusedBeforeStorage) {
  // Every compression number from 1 to 9, each with three channel sets: RGB halves, a luma-chroma
  // set at full resolution and five FLOAT channels.
  for (uint8_t compression = 1; compression <= 9; ++compression) {
    for (const std::vector<Channel>& channels :
         {kRgb, std::vector<Channel>{{"BY", kHalf}, {"RY", kHalf}, {"Y", kHalf}},
          std::vector<Channel>{{"B", kFloat}, {"G", kFloat}, {"R", kFloat}, {"Z", kFloat}, {"N", kFloat}}}) {
      SCOPED_TRACE("compression " + std::to_string(compression) + ", " + std::to_string(channels.size()) + " channels");
      const Bytes bomb = Bomb(compression, channels);
      // Both with and without --half, on two chunk threads, so the refusal hinges neither on the
      // sample type nor on a single decoding thread.
      for (const bool half : {false, true}) {
        ConvertRequest request;
        request.half = half;
        request.chunkThreads = 2;
        const PictureCopy copy = CopyPicture(bomb.data(), static_cast<int64_t>(bomb.size()), request);
        if (channels[0].name == "BY") {
          EXPECT_EQ(copy.refusal.code, Reason::kLumaChromaSampling);  // full-resolution chroma, refused first
          continue;
        }
        EXPECT_EQ(copy.refusal.code, Reason::kUnreadable);
        // The detail must name the chunk's stated 200 bytes as unable to restore its pixels.
        EXPECT_NE(copy.refusal.detail.find("its 200 bytes cannot restore the "), std::string::npos) << copy.refusal.detail;
        // Planned from the headers: the 64 x 64 copy, however wide the data window.
        const int64_t planned = CopyBytesOf(bomb.data(), static_cast<int64_t>(bomb.size()), request);
        // Three HALF channels over 64 x 64 take 24,576 bytes and five FLOAT ones 81,920; the plan
        // lies above the first and below the second plus 4096, far under the 1.5 GiB that three
        // HALF channels of the 2^28-pixel line would take.
        EXPECT_GT(planned, 64 * 64 * 3 * 2);
        EXPECT_LT(planned, 64 * 64 * 5 * 4 + 4096);
      }
    }
  }
}

// A run reports every file in the order given, whatever order its stages
// finish them in; nothing is left behind but the copies.
TEST(ConvertEngine, RunReportsEachFileInOrder) {
  // Twelve plain sources of widths 16 to 27, two sources named same.exr in separate folders, one
  // compressed with 11, one whose copy already exists in out, and missing.exr, which is never
  // written.
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  fs::create_directories(dir / "out");
  for (int i = 0; i < 12; ++i) WriteBytes(dir / ("f" + std::to_string(i) + ".exr"), File(16 + i, kRgb));
  WriteBytes(dir / "a" / "same.exr", File(8, kRgb));
  WriteBytes(dir / "b" / "same.exr", File(8, kRgb));
  WriteBytes(dir / "htj2k.exr", File(8, kRgb, 11));
  WriteBytes(dir / "out" / "there.exr", File(8, kRgb));
  WriteBytes(dir / "there.exr", File(8, kRgb));
  struct Expected {
    std::string path;
    Outcome outcome;
    Reason code;
  };
  std::vector<Expected> expected;
  // The expected outcomes, in the order the paths are given; the second same.exr is refused
  // because the first already claims out/same.exr.
  for (int i = 0; i < 12; ++i) expected.push_back({(dir / ("f" + std::to_string(i) + ".exr")).string(), Outcome::kConverted, Reason::kNone});
  expected.push_back({(dir / "a" / "same.exr").string(), Outcome::kConverted, Reason::kNone});
  expected.push_back({(dir / "b" / "same.exr").string(), Outcome::kRefused, Reason::kSameName});
  expected.push_back({(dir / "missing.exr").string(), Outcome::kRefused, Reason::kCannotRead});
  expected.push_back({(dir / "htj2k.exr").string(), Outcome::kRefused, Reason::kCompression});
  // out/there.exr already exists, so that source is kept rather than overwritten.
  expected.push_back({(dir / "there.exr").string(), Outcome::kKept, Reason::kExists});
  std::vector<std::string> paths;
  for (const Expected& e : expected) paths.push_back(e.path);
  // The plan is made once and run with one, two and three threads.
  const Plan plan = PlanCopies(paths, (dir / "out").string());
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // Removing the previous round's copies lets each round convert them again; out/there.exr
    // stays, so it is kept every time.
    for (int i = 0; i < 12; ++i) fs::remove(dir / "out" / ("f" + std::to_string(i) + ".exr"));
    fs::remove(dir / "out" / "same.exr");
    RunOptions options;
    options.threads = threads;
    size_t next = 0;
    RunCopies(GetInputPluginTable(), plan, options, [&](size_t index, const FileResult& result) {
      // Results must arrive in index order even when later files finish first; one out of order
      // fails the test.
      ASSERT_EQ(index, next++);
      EXPECT_EQ(result.source, expected[index].path);
      EXPECT_EQ(result.outcome, expected[index].outcome) << result.source;
      EXPECT_EQ(result.refusal.code, expected[index].code) << result.source << ": " << RefusalText(result.refusal);
      // Bytes are written only for a converted file.
      EXPECT_EQ(result.bytesOut > 0, result.outcome == Outcome::kConverted);
    });
    EXPECT_EQ(next, expected.size());
    size_t files = 0;
    // Any name not ending in .exr would be a temporary file left by the run.
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
      EXPECT_EQ(entry.path().extension(), ".exr") << "a temporary file is left: " << entry.path();
      ++files;
    }
    // Fourteen: the twelve copies, same.exr and the there.exr placed before the run.
    EXPECT_EQ(files, 14u);
  }
}

// A copy is placed in its display window where any edge of the two windows
// differs, and keeps the data window where none does or --window data says.
TEST(ConvertEngine, FramedWhereAnyEdgeDiffers) {
  // Shrinking an edge drops data: yMin 4 drops row 3 and xMax 8 drops column 9, while growing one
  // frames without dropping. keepDataWindow keeps the data window even where xMin differs, and a
  // display window from (20, 30) to (29, 39) misses the data entirely, dropping all 8 columns and
  // 4 rows.
  const struct {
    exrfile::Box display;
    bool keepDataWindow;
    bool framed;
    int64_t droppedColumns, droppedRows;
  } rows[] = {
      {{2, 3, 9, 6}, false, false, 0, 0},  {{1, 3, 9, 6}, false, true, 0, 0},   {{2, 4, 9, 6}, false, true, 0, 1},
      {{2, 3, 8, 6}, false, true, 1, 0},   {{2, 3, 9, 7}, false, true, 0, 0},   {{1, 3, 9, 6}, true, false, 0, 0},
      {{20, 30, 29, 39}, false, true, 8, 4},
  };
  for (const auto& row : rows) {
    exrfile::Part part;
    // The data window runs from (2, 3) to (9, 6), 8 x 4 pixels, the size the width and height
    // repeat.
    part.dataWindow = {2, 3, 9, 6};
    part.width = 8;
    part.height = 4;
    exrfile::Attribute display;
    display.name = "displayWindow";
    display.type = "box2i";
    display.value = BoxValue(row.display.xMin, row.display.yMin, row.display.xMax, row.display.yMax);
    // A box2i value is four 4-byte integers, 16 bytes, in the order xMin, yMin, xMax, yMax that
    // BoxValue takes.
    display.size = 16;
    part.attributes.push_back(display);
    const Framing framing = FrameOf(part, row.keepDataWindow);
    SCOPED_TRACE(std::to_string(row.display.xMin) + "," + std::to_string(row.display.yMin) + " - " +
                 std::to_string(row.display.xMax) + "," + std::to_string(row.display.yMax));
    EXPECT_EQ(framing.framed, row.framed);
    // A framed copy takes the display window; an unframed one keeps the data window.
    EXPECT_TRUE(exrfile::SameBox(framing.window, row.framed ? row.display : part.dataWindow));
    EXPECT_EQ(framing.droppedColumns, row.droppedColumns);
    EXPECT_EQ(framing.droppedRows, row.droppedRows);
  }
}

// Copies held at once: twice the workers where memory allows, never fewer
// than one more than the decoders, whatever the frames' size.
TEST(ConvertEngine, CopiesInFlightBoundedByFrameAndCores) {
  // With 256 MiB frames, 16 workers are held to 17 copies rather than 32, which would hold 8 GiB;
  // with 4 GiB frames, 2 workers get 3. Frames of 0 bytes or 16 MiB leave the full twice the
  // workers.
  const struct {
    int workers;
    int64_t frameBytes;
    int copies;
  } rows[] = {
      {1, 0, 2}, {2, 0, 4}, {2, 16 << 20, 4}, {16, 16 << 20, 32}, {16, 256 << 20, 17}, {2, int64_t{4} << 30, 3},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(CopiesInFlight(row.workers, row.frameBytes), row.copies) << row.workers << " workers, " << row.frameBytes;
  }
}

// A refusal built as the engine builds it, with the two figures set afterwards, since only some
// reasons use them.
Refusal Made(Reason code, std::string subject = "", std::string detail = "", int64_t first = 0, int64_t second = 0) {
  Refusal refusal = RefusalOf(code, std::move(subject), std::move(detail));
  refusal.first = first;
  refusal.second = second;
  return refusal;
}

// Every reason's sentence, once: the engine's codes are all a user sees.
TEST(ConvertWording, EachReasonInWords) {
  // The subject names the part asked for; the names are the parts there are, which the sentence
  // counts and lists.
  Refusal noPart = Made(Reason::kNoSuchPart, "beauty");
  noPart.names = {"0 \"depth\"", "1 \"normals\""};
  Refusal layers = Made(Reason::kNoPictureChannels);
  layers.names = {"a.R", "b.R"};
  layers.layers = {"a", "b"};
  layers.part = "1 \"x\"";
  layers.noPartHoldsPicture = true;
  // Being framed makes the sentence speak of the display window rather than of the picture.
  Refusal wideFramed = Made(Reason::kTooWide, "", "", 10924, 21849);
  wideFramed.framed = true;
  // The figure in `first` chooses a compression's sentence: 4 one that convert does not read, 10
  // and 11 the HTJ2K ones, 200 an unknown method. kDeepTiles with a subject names that part and
  // without one speaks of the whole file; kNoMemory with figures states the frame's size and
  // without them speaks in general.
  const struct {
    Refusal refusal;
    const char* words;
  } rows[] = {
      {Made(Reason::kUnreadable, "", "chunk 3 (lines 96 to 127) is cut off"), "chunk 3 (lines 96 to 127) is cut off"},
      {noPart, "no part beauty (the file has 2 parts: 0 \"depth\", 1 \"normals\")"},
      {Made(Reason::kDeepTiles, "2"),
       "part 2 holds deep tiles, which the OpenEXR library does not flatten; flatten it in your compositor and save it "
       "again"},
      {Made(Reason::kDeepTiles), "the file holds deep tiles only, which the OpenEXR library does not flatten; flatten it "
                                 "in your compositor and save it again"},
      {Made(Reason::kNoSuchLayer, "x"), "no layer \"x\" (channels: none)"},
      {Made(Reason::kLayerIncomplete, "x"), "layer \"x\" lacks some of x.R, x.G and x.B"},
      {layers, "no part holds a picture; part 1 \"x\": no picture channels: neither R, G and B, nor V, nor Y alone "
               "(channels: a.R, b.R); pick a layer with --layer (a, b)"},
      {Made(Reason::kCompression, "", "", 4),
       "compressed with PIZ, which convert does not read; save it again as ZIP, PIZ or without compression (NONE)"},
      {Made(Reason::kCompression, "", "", 10),
       "compressed with HTJ2K256, a compression of OpenEXR 3.4 and later that convert does not read yet; save it again "
       "as ZIP, PIZ or DWAA"},
      {Made(Reason::kCompression, "", "", 11),
       "compressed with HTJ2K32, a compression of OpenEXR 3.4 and later that convert does not read yet; save it again "
       "as ZIP, PIZ or DWAA"},
      {Made(Reason::kCompression, "", "", 200),
       "compressed with an unknown method, which no version of the format defines; save it again as ZIP, PIZ, DWAA or "
       "without compression (NONE)"},
      {Made(Reason::kLumaChromaSampling, "RY", "", 2),
       "a luminance-chroma image (Y with RY, BY) whose channel \"RY\" is not stored on every second pixel and line, as "
       "the OpenEXR library's RGBA reading requires; save it again as an RGB image"},
      {Made(Reason::kSubsampled, "A"), "channel \"A\" is subsampled, which the plug-in cannot show"},
      {Made(Reason::kDeepUint, "id"),
       "deep data whose channel \"id\" holds UINT samples, which the OpenEXR library does not flatten"},
      {Made(Reason::kTooLarge, "", "", 70000, 40000),
       "the picture is too large: 70000 x 40000 needs 2 GiB or more per frame in the plug-in"},
      {wideFramed, "the display window is too wide for the plug-in with FLOAT or UINT samples: at most 10924 pixels; "
                   "--half stores them as halves, which fit (at most 21849)"},
      {Made(Reason::kTooWideEvenAsHalves, "", "", 0, 21849),
       "the picture is too wide for the plug-in: at most 21849 pixels for its channels, even as halves"},
      {Made(Reason::kNoMemory, "", "", 65536, 2000), "not enough memory for its 1,000 MiB frame"},
      {Made(Reason::kNoMemory), "there is not enough memory to convert it"},
      {Made(Reason::kExists, "out/a.exr"), "out/a.exr exists; --force replaces it"},
      {Made(Reason::kSameName, "x/a.exr", "out/a.exr"), "another source of the same name, x/a.exr, is copied to out/a.exr"},
      {Made(Reason::kCannotRead, "", "Permission denied"), "cannot read the file: Permission denied"},
      {Made(Reason::kCannotWrite, "out/.a.exr.1-0.mondrel-tmp", "No space left on device"),
       "cannot write out/.a.exr.1-0.mondrel-tmp: No space left on device"},
      {Made(Reason::kCopyRefused), "the plug-in refuses the copy"},
      {Made(Reason::kCopyNotDecoded), "the plug-in opens the copy but does not decode its frame"},
      {Made(Reason::kUnexpected, "", "vector"), "an unexpected fault: vector"},
  };
  // Each sentence must match whole, word for word.
  for (const auto& row : rows) EXPECT_EQ(RefusalText(row.refusal), row.words);
}

}  // namespace

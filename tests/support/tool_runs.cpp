// The `mondrel` tool run as a user runs it, and the files its command
// rows work on.
#include "support/tool_runs.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include <zlib.h>

namespace exrtest {

namespace {

const std::vector<Channel> kRgb = {{"B", kHalf}, {"G", kHalf}, {"R", kHalf}};

Bytes Header(const std::function<void(HeaderBuilder&)>& build) {
  HeaderBuilder h;
  build(h);
  h.End();
  return h.bytes;
}

// The header, its one-entry table and one chunk (line 0) of `pixels`
// packed by zlib.
Bytes WithOneZlibChunk(const Bytes& header, const Bytes& pixels) {
  Bytes file = header;
  Bytes packed(compressBound(pixels.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, pixels.data(), pixels.size());
  AppendU64(file, file.size() + 8);
  AppendU32(file, 0);
  AppendU32(file, static_cast<uint32_t>(packedSize));
  file.insert(file.end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packedSize));
  return file;
}

}  // namespace

ToolRun RunTool(const std::string& arguments, const std::string& shellBefore) {
  // The arguments say where standard error goes.
  const std::string command = shellBefore + std::string(MONDREL_TOOL_PATH) + " " + arguments;
  ToolRun run{-1, ""};
  std::FILE* pipe = popen(command.c_str(), "r");
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, got);
  const int raw = pclose(pipe);
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return run;
}

const std::string kHostile = std::string("evil\x1b[2J\xff") + "\n.exr";

// The files every command row works on, made once for the suite.
void MakeToolFiles(const TempDir& dir) {
  WriteBytes(dir / "good.exr", WriteExr(MakeImage(8, 4, kRgb, 1)).bytes);
  WriteBytes(dir / "-dash.exr", WriteExr(MakeImage(8, 4, kRgb, 1)).bytes);
  WriteBytes(dir / "zip.exr", Header([](HeaderBuilder& h) { h.Channels(kRgb).Compression(3).DataWindow(0, 0, 9, 9); }));
  WriteBytes(dir / "cut.exr", HeaderBuilder().Channels(kRgb).bytes);  // opens, but its header never ends
  ASSERT_EQ(mkfifo((dir / "pipe_1.exr").c_str(), 0600), 0);  // opening it for reading waits for a writer
  // A sequence whose last frame is cropped, then a gap, then three more files.
  for (int i : {1, 2, 3, 5, 6, 7}) {
    WriteBytes(dir / ("seq_" + std::to_string(i) + ".exr"), WriteExr(MakeImage(i == 3 ? 16 : 8, 4, kRgb, i)).bytes);
  }
  // 12 FLOAT channels 2^28 pixels wide in one ZIP chunk of a few hundred
  // bytes, shown through a 64 x 64 display window.
  {
    std::vector<Channel> twelve;
    for (const char* name : {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "R"}) twelve.push_back({name, kFloat});
    HeaderBuilder header;
    header.Channels(twelve).Compression(3).DataWindow(0, 0, (1 << 28) - 1, 0);
    header.Attribute("displayWindow", "box2i", BoxValue(0, 0, 63, 63)).End();
    const Bytes file = WithOneZlibChunk(header.bytes, Bytes(100000, 0));
    WriteBytes(dir / "bomb.exr", file);
  }
  // A run of FLOAT frames whose copies take twice what they take as halves.
  for (int i = 1; i <= 3; ++i) {
    WriteBytes(dir / ("float_" + std::to_string(i) + ".exr"),
               WriteExr(MakeImage(512, 512, {{"B", kFloat}, {"G", kFloat}, {"R", kFloat}}, i)).bytes);
  }
  fs::create_directories(dir / "run40");
  for (int i = 1; i <= 40; ++i) {
    WriteBytes(dir / "run40" / ("r_" + std::to_string(1000 + i) + ".exr"), WriteExr(MakeImage(64, 64, kRgb, 1)).bytes);
  }
  fs::create_directories(dir / "many");
  for (int i = 1; i <= 600; ++i) {
    WriteBytes(dir / "many" / ("m_" + std::to_string(1000 + i) + ".exr"), WriteExr(MakeImage(8, 8, kRgb, 1)).bytes);
  }
  // Sequences for check: a frame of another height only, two failing
  // frames, a frame of another layout, and numbered files at the edge of
  // the window looked through after a gap.
  for (int i : {1, 2, 3}) WriteBytes(dir / ("tall_" + std::to_string(i) + ".exr"), WriteExr(MakeImage(8, i == 2 ? 5 : 4, kRgb, i)).bytes);
  for (int i : {1, 2, 3, 4, 5}) {
    WriteBytes(dir / ("two_" + std::to_string(i) + ".exr"), WriteExr(MakeImage(i == 2 || i == 4 ? 9 : 8, 4, kRgb, i)).bytes);
  }
  WriteBytes(dir / "layout_1.exr", WriteExr(MakeImage(8, 4, kRgb, 1)).bytes);
  WriteBytes(dir / "layout_2.exr",
             WriteExr(MakeImage(8, 4, {{"A", kHalf}, {"B", kHalf}, {"G", kHalf}, {"R", kHalf}}, 2)).bytes);
  WriteBytes(dir / "mixed.exr", WriteExr(MakeImage(8, 4, {{"B", kUint}, {"G", kFloat}, {"R", kHalf}}, 3)).bytes);
  fs::create_directories(dir / "gap");
  for (int i : {1, 2, 10003, 10004}) {
    WriteBytes(dir / "gap" / ("g_" + std::to_string(i) + ".exr"), WriteExr(MakeImage(2, 2, kRgb, 1)).bytes);
  }
  // A run longer than the plug-in's 10,000 frames.
  fs::create_directories(dir / "long");
  WriteBytes(dir / "long" / "l_00000.exr", WriteExr(MakeImage(2, 2, kRgb, 1)).bytes);
  for (int i = 1; i <= 10001; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "l_%05d.exr", i);
    fs::create_hard_link(dir / "long" / "l_00000.exr", dir / "long" / name);
  }
  // Files to convert: ZIPS chunks of 64 grey HALF samples (128 bytes) whose
  // zlib streams hold fewer or more bytes than that, and a ZIP file cut off.
  const auto zips = [](size_t restoredBytes) {
    HeaderBuilder header;
    header.Channels({{"V", kHalf}}).Compression(2).DataWindow(0, 0, 63, 0).End();
    return WithOneZlibChunk(header.bytes, Bytes(restoredBytes, 0x80));
  };
  WriteBytes(dir / "short.exr", zips(100));
  WriteBytes(dir / "long.exr", zips(200));
  WriteBytes(dir / "whole.exr", zips(128));
  Bytes cut = zips(128);
  cut.resize(cut.size() - 3);
  WriteBytes(dir / "cutzip.exr", cut);
  // A numbered run of two files whose chunks are cut off: neither converts.
  for (int i : {1, 2}) WriteBytes(dir / ("zipped_" + std::to_string(i) + ".exr"), cut);
  // A 65,536 x 2,000 grey ZIP picture in 260 KB: its frame takes 1,000 MiB.
  {
    HeaderBuilder header;
    header.Channels({{"V", kHalf}}).Compression(3).DataWindow(0, 0, 65535, 1999);
    header.Attribute("displayWindow", "box2i", BoxValue(0, 0, 65535, 1999)).End();
    Bytes file = header.bytes;
    const Bytes chunk(65536 * 2 * 16, 0);
    Bytes packed(compressBound(chunk.size()));
    uLongf packedSize = packed.size();
    compress(packed.data(), &packedSize, chunk.data(), chunk.size());
    packed.resize(packedSize);
    const size_t table = file.size();
    file.resize(table + 8 * 125);
    for (uint32_t c = 0; c < 125; ++c) {
      PutU64(file, table + 8 * c, file.size());
      AppendU32(file, 16 * c);
      AppendU32(file, static_cast<uint32_t>(packed.size()));
      file.insert(file.end(), packed.begin(), packed.end());
    }
    WriteBytes(dir / "huge.exr", file);
  }
  // A run whose data windows move inside one 16 x 10 display window, the
  // last across its corner.
  const int32_t moving[3][4] = {{2, 3, 8, 4}, {9, 1, 6, 5}, {12, 8, 5, 3}};
  for (int i = 0; i < 3; ++i) {
    Bytes file = WriteExr(MakeImage(moving[i][2], moving[i][3], kRgb, i, moving[i][0], moving[i][1])).bytes;
    const char name[] = "displayWindow\0box2i";
    const auto at = std::search(file.begin(), file.end(), name, name + sizeof name);
    const Bytes frame = BoxValue(0, 0, 15, 9);
    std::copy(frame.begin(), frame.end(), at + sizeof name + 4);
    WriteBytes(dir / ("moving_" + std::to_string(i + 1) + ".exr"), file);
  }
  // Renders whose picture is a layer: one layer alone, a multilayer render
  // with its beauty pass, and two layers neither of which is one.
  const auto layered = [](std::vector<std::string> names) {
    std::vector<Channel> channels;
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) channels.push_back({name, kHalf});
    return WriteExr(MakeImage(4, 2, channels, 3)).bytes;
  };
  WriteBytes(dir / "diffuse.exr", layered({"diffuse.R", "diffuse.G", "diffuse.B"}));
  WriteBytes(dir / "render.exr", layered({"ViewLayer.Combined.R", "ViewLayer.Combined.G", "ViewLayer.Combined.B",
                                          "ViewLayer.Combined.A", "ViewLayer.DiffCol.R", "ViewLayer.DiffCol.G",
                                          "ViewLayer.DiffCol.B", "ViewLayer.Depth.Z"}));
  WriteBytes(dir / "passes.exr", layered({"a.R", "a.G", "a.B", "b.R", "b.G", "b.B"}));
  // Files and folders given with no command, as when dropped on the tool.
  fs::create_directories(dir / "drop");
  fs::create_directories(dir / "dropped" / "deeper");
  WriteBytes(dir / "drop" / "single.exr", zips(128));
  for (int i : {1, 2}) WriteBytes(dir / "drop" / ("r_" + std::to_string(i) + ".exr"), zips(128));
  for (int i : {1, 2}) WriteBytes(dir / "dropped" / ("d_" + std::to_string(i) + ".exr"), zips(128));
  WriteBytes(dir / "dropped" / "deeper" / "not_this.exr", zips(128));
  WriteBytes(dir / kHostile, WriteExr(MakeImage(8, 4, kRgb, 1)).bytes);
}

}  // namespace exrtest

// Files written by the OpenEXR library itself (tests and tools only), and
// what the library reads back from them.
#pragma once

#include <ImfCompression.h>
#include <ImfLineOrder.h>
#include <ImfTileDescription.h>

#include <array>
#include <map>
#include <string>
#include <vector>

#include "writer/exr_writer.h"
#include "test_files.h"

// The fixtures name the writer's records as their own.
namespace exrtest {
using namespace exrwriter;
}  // namespace exrtest

namespace exrtest {

struct OracleFile {
  std::vector<Channel> channels;
  int32_t xMin = 0;
  int32_t yMin = 0;
  int32_t width = 33;
  int32_t height = 21;
  OPENEXR_IMF_NAMESPACE::LineOrder lineOrder = OPENEXR_IMF_NAMESPACE::INCREASING_Y;
  OPENEXR_IMF_NAMESPACE::Compression compression = OPENEXR_IMF_NAMESPACE::NO_COMPRESSION;
  int previewSide = 0;  // a preview attribute of side x side pixels
  bool smooth = false;  // ramps that the compressions pack, not every class of sample
  bool perceptuallyLinear = false;  // every channel's pLinear flag, which B44 packs differently
  // Layouts the plug-in refuses: tiles of tileSide pixels (0: scanlines),
  // with every level of a mipmap or ripmap; deep scanlines of one sample a
  // pixel; and a second part, "extra", after the picture's own, with samples
// of its own.
  int tileSide = 0;
  OPENEXR_IMF_NAMESPACE::LevelMode levels = OPENEXR_IMF_NAMESPACE::ONE_LEVEL;
  bool roundUp = false;
  bool deep = false;
  bool twoParts = false;
  int lastChannelYSampling = 1;  // the last channel's y sampling (every other rate is 1)
  int lastChannelXSampling = 1;
  bool everyWord = false;  // HALF samples that take every 16-bit value in turn, shuffled
  // The display window, where it is not the data window (width 0).
  int32_t displayXMin = 0;
  int32_t displayYMin = 0;
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
};

// A luminance-chroma file from the library's RGBA interface (Y, RY and BY
// at every second pixel and line, A where asked), its colours from a seeded
// generator, saturated ones among them; custom primaries where given.
void WriteLumaChromaWithLibrary(const fs::path& path, int32_t xMin, int32_t yMin, int32_t width, int32_t height,
                                bool alpha, OPENEXR_IMF_NAMESPACE::Compression compression,
                                const float* chromaticities = nullptr, bool bottomUp = false);

// A deep scanline file from the library: channels A, B (FLOAT), G, R and Z,
// 0 to 3 samples a pixel front to back, some more than opaque (A 1.5), others not.
void WriteDeepWithLibrary(const fs::path& path, int32_t xMin, int32_t yMin, int32_t width, int32_t height,
                          OPENEXR_IMF_NAMESPACE::Compression compression);

// What the library's RGBA interface reads: planes "R", "G", "B", "A" of halves.
std::map<std::string, std::vector<uint32_t>> ReadRgbaWithLibrary(const fs::path& path);

// Planes read over the data window `data` ({xMin, yMin, width, height}),
// placed in the window `frame`: zero where the data window does not reach.
std::map<std::string, std::vector<uint32_t>> Framed(const std::map<std::string, std::vector<uint32_t>>& planes,
                                                    const std::array<int32_t, 4>& data,
                                                    const std::array<int32_t, 4>& frame);

// Writes the file with the library; the samples come from our generator.
Image WriteWithLibrary(const fs::path& path, const OracleFile& layout);

// What the library reads back: per channel, the 32-bit words of each sample
// (HALF in the low 16 bits), keyed by channel name.
std::map<std::string, std::vector<uint32_t>> ReadWithLibrary(const fs::path& path, int part = 0);

// A 1024 x 1024 B44A file of one perceptually linear HALF channel V whose
// 65,536 flat blocks hold every stored 16-bit value in turn.
// Flat blocks are marked by their third byte, `mark`, which readers take
// as one at 52 or more.
Bytes EveryFlatB44Value(uint8_t mark = 0xFC);

}  // namespace exrtest

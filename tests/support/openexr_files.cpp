/*
 * Builds reference EXR files with the OpenEXR library and reads them back as raw 32-bit planes to
 * compare with the plug-in. WriteWithLibrary fills an Image, optionally reshapes its samples,
 * packs each channel into a byte plane and writes it as a deep, tiled, two-part or plain scanline
 * file. ReadWithLibrary and ReadRgbaWithLibrary return name-keyed planes, and Framed moves such
 * planes from one window into another. The remaining writers make luma/chroma and multi-sample
 * deep files from a fixed pseudo-random sequence. EveryFlatB44Value assembles its file by hand
 * with HeaderBuilder.
 */
#include "openexr_files.h"

#include <ImfChannelList.h>
#include <ImfDeepFrameBuffer.h>
#include <ImfDeepScanLineOutputFile.h>
#include <ImfMultiPartOutputFile.h>
#include <ImfOutputPart.h>
#include <ImfPartType.h>
#include <ImfTiledOutputFile.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfOutputFile.h>
#include <ImfPreviewImage.h>
#include <ImfRgbaFile.h>
#include <ImfStandardAttributes.h>
#include <Imath/half.h>

#include <cstring>

namespace exrtest {

namespace OpenExr = OPENEXR_IMF_NAMESPACE;

namespace {

OpenExr::PixelType ToImf(int32_t type) {
  // Any type that is neither kHalf nor kFloat becomes UINT.
  return type == kHalf ? OpenExr::HALF : type == kFloat ? OpenExr::FLOAT : OpenExr::UINT;
}

// One sample a pixel, taken from the flat planes.
void WriteDeep(const fs::path& path, OpenExr::Header header, const OracleFile& layout,
               const OpenExr::FrameBuffer& flat) {
  // The header arrives by value, so changing its type and codec leaves the caller's header alone.
  header.setType(OpenExr::DEEPSCANLINE);
  if (header.compression() != OpenExr::NO_COMPRESSION && header.compression() != OpenExr::RLE_COMPRESSION &&
      header.compression() != OpenExr::ZIPS_COMPRESSION) {
    header.compression() = OpenExr::ZIPS_COMPRESSION;  // deep files take only one-line codecs
  }
  const size_t pixels = static_cast<size_t>(layout.width) * layout.height;
  // OpenEXR addresses a slice at base + x*xStride + y*yStride with absolute coordinates. Shifting
  // each base back by the data-window origin makes pixel (xMin, yMin) land on element 0. Example:
  // xMin 2, yMin 1, width 10 gives 12.
  const ptrdiff_t origin = static_cast<ptrdiff_t>(layout.yMin) * layout.width + layout.xMin;
  std::vector<unsigned int> counts(pixels, 1);
  std::vector<std::vector<char*>> pointers;
  OpenExr::DeepFrameBuffer buffer;
  buffer.insertSampleCountSlice(OpenExr::Slice(OpenExr::UINT, reinterpret_cast<char*>(counts.data() - origin),
                                               sizeof(unsigned int), sizeof(unsigned int) * layout.width));
  for (auto it = flat.begin(); it != flat.end(); ++it) {
    const size_t bytes = it.slice().type == OpenExr::HALF ? 2 : 4;
    std::vector<char*> perPixel(pixels);
    // The flat slice's base was already shifted back by origin elements, so adding origin*bytes
    // returns the plane's first sample.
    char* first = it.slice().base + origin * static_cast<ptrdiff_t>(bytes);
    for (size_t i = 0; i < pixels; ++i) perPixel[i] = first + i * bytes;
    // Moving the inner vector keeps its heap buffer, so the address taken below stays valid while
    // the outer vector grows.
    pointers.push_back(std::move(perPixel));
    buffer.insert(it.name(), OpenExr::DeepSlice(it.slice().type, reinterpret_cast<char*>(pointers.back().data() - origin),
                                                sizeof(char*), sizeof(char*) * layout.width, bytes));
  }
  OpenExr::DeepScanLineOutputFile file(path.string().c_str(), header);
  file.setFrameBuffer(buffer);
  file.writePixels(layout.height);
}

// Ramps across and down each channel with a little grain, in its own type.
void SmoothSamples(Image& image) {
  for (size_t c = 0; c < image.channels.size(); ++c) {
    for (size_t i = 0; i < image.samples[c].size(); ++i) {
      const int32_t x = static_cast<int32_t>(i % image.width);
      const int32_t y = static_cast<int32_t>(i / image.width);
      // Example: x 5, y 2, channel 1 gives 0.1 + 0.02 + 0.1 = 0.22, with no grain because (35 + 6)
      // % 5 is 1.
      const float value = 0.02f * x + 0.01f * y + 0.1f * c + ((x * 7 + y * 3) % 5 == 0 ? 0.003f : 0.0f);
      uint32_t& sample = image.samples[c][i];
      if (image.channels[c].pixelType == kHalf) {
        sample = static_cast<uint16_t>(Imath::half(value).bits());
      } else if (image.channels[c].pixelType == kFloat) {
        std::memcpy(&sample, &value, 4);
      } else {
        // Example: x 5, y 2, channel 1 gives 1 + 6 + 1000 = 1007.
        sample = static_cast<uint32_t>(x / 4 + y * 3 + 1000 * c);
      }
    }
  }
}

// Every 16-bit value once in each 65,536 HALF samples, in a shuffled
// order (an odd factor permutes them): PIZ's wavelet then works on values
// that span all 16 bits.
void EveryWord(Image& image) {
  uint32_t next = 0;
  for (std::vector<uint32_t>& samples : image.samples) {
    // next keeps counting across channels. Each run of 65,536 samples, whatever its type, covers
    // 0..65535 once, because multiplying by an odd number permutes values mod 2^16.
    for (uint32_t& sample : samples) sample = (next++ * 40503u) & 0xFFFF;
  }
}

}  // namespace

Image WriteWithLibrary(const fs::path& path, const OracleFile& layout) {
  Image image = MakeImage(layout.width, layout.height, layout.channels, 77, layout.xMin, layout.yMin);
  if (layout.smooth) SmoothSamples(image);
  if (layout.everyWord) EveryWord(image);
  const Imath::Box2i dataWindow(Imath::V2i(layout.xMin, layout.yMin),
                                Imath::V2i(layout.xMin + layout.width - 1, layout.yMin + layout.height - 1));
  // With no display width the display window is the data window.
  const Imath::Box2i displayWindow =
      layout.displayWidth > 0 ? Imath::Box2i(Imath::V2i(layout.displayXMin, layout.displayYMin),
                                             Imath::V2i(layout.displayXMin + layout.displayWidth - 1,
                                                        layout.displayYMin + layout.displayHeight - 1))
                              : dataWindow;
  OpenExr::Header header(displayWindow, dataWindow);
  header.lineOrder() = layout.lineOrder;
  header.compression() = layout.compression;
  if (layout.previewSide > 0) {
    OpenExr::PreviewImage preview(layout.previewSide, layout.previewSide);
    header.setPreviewImage(preview);
  }
  OpenExr::FrameBuffer buffer;
  std::vector<std::vector<uint8_t>> storage;
  for (size_t c = 0; c < layout.channels.size(); ++c) {
    const int32_t type = layout.channels[c].pixelType;
    // Only the last channel takes the layout's sampling factors; every other channel is sampled 1
    // by 1.
    const int ySampling = c + 1 == layout.channels.size() ? layout.lastChannelYSampling : 1;
    const int xSampling = c + 1 == layout.channels.size() ? layout.lastChannelXSampling : 1;
    header.channels().insert(layout.channels[c].name,
                             OpenExr::Channel(ToImf(type), xSampling, ySampling, layout.perceptuallyLinear));
    const size_t bytes = type == kHalf ? 2 : 4;
    std::vector<uint8_t> plane(bytes * image.samples[c].size());
    // Copies each 32-bit sample's leading bytes in memory order, so a HALF plane holds two bytes a
    // sample.
    for (size_t i = 0; i < image.samples[c].size(); ++i) std::memcpy(&plane[bytes * i], &image.samples[c][i], bytes);
    // storage keeps every plane alive until the write below finishes, because the slices point
    // into it.
    storage.push_back(std::move(plane));
    char* origin = reinterpret_cast<char*>(storage.back().data()) -
                   (static_cast<ptrdiff_t>(layout.yMin) * layout.width + layout.xMin) * static_cast<ptrdiff_t>(bytes);
    // A subsampled channel takes its samples from the plane's top part.
    buffer.insert(layout.channels[c].name, OpenExr::Slice(ToImf(type), origin, bytes,
                                                          bytes * static_cast<size_t>(layout.width), xSampling,
                                                          ySampling));
  }
  if (layout.deep) {
    WriteDeep(path, header, layout, buffer);
  } else if (layout.tileSide > 0) {
    header.setTileDescription(OpenExr::TileDescription(layout.tileSide, layout.tileSide, layout.levels,
                                                       layout.roundUp ? OpenExr::ROUND_UP : OpenExr::ROUND_DOWN));
    OpenExr::TiledOutputFile file(path.string().c_str(), header);
    file.setFrameBuffer(buffer);  // every level fits in level 0 and starts at its corner
    const bool ripmap = layout.levels == OpenExr::RIPMAP_LEVELS;
    // For ripmaps every (lx, ly) pair is written. Otherwise the outer loop runs once and y equals
    // lx, so only the diagonal levels 0..numLevels-1 are written.
    for (int ly = 0; ly < (ripmap ? file.numYLevels() : 1); ++ly) {
      for (int lx = 0; lx < (ripmap ? file.numXLevels() : file.numLevels()); ++lx) {
        const int y = ripmap ? ly : lx;
        // Each call writes every tile of level (lx, y) from the level-0 frame buffer.
        file.writeTiles(0, file.numXTiles(lx) - 1, 0, file.numYTiles(y) - 1, lx, y);
      }
    }
  } else if (layout.twoParts) {
    header.setName("picture");
    // A multi-part file needs each part's name and type, and extra copies both before its own
    // rename.
    header.setType(OpenExr::SCANLINEIMAGE);
    OpenExr::Header extra = header;
    extra.setName("extra");
    const OpenExr::Header headers[2] = {header, extra};
    OpenExr::MultiPartOutputFile file(path.string().c_str(), headers, 2);
    OpenExr::OutputPart(file, 0).setFrameBuffer(buffer);
    OpenExr::OutputPart(file, 0).writePixels(layout.height);
    // The second part's samples are the first's upside down, so that a
    // copy of the wrong part shows.
    std::vector<std::vector<uint8_t>> flippedStorage;
    OpenExr::FrameBuffer flipped;
    for (size_t c = 0; c < layout.channels.size(); ++c) {
      // Row length in bytes, taken from the plane's size: a 10-wide HALF plane gives 20.
      const size_t row = storage[c].size() / static_cast<size_t>(layout.height);
      std::vector<uint8_t> plane(storage[c].size());
      for (int32_t y = 0; y < layout.height; ++y) {
        std::memcpy(&plane[row * static_cast<size_t>(y)], &storage[c][row * static_cast<size_t>(layout.height - 1 - y)], row);
      }
      flippedStorage.push_back(std::move(plane));
      OpenExr::Slice slice = buffer[layout.channels[c].name];
      // Keeps the new base the same distance before its plane as the old base was before
      // storage[c], so the window-origin shift carries over.
      slice.base = reinterpret_cast<char*>(flippedStorage.back().data()) - (storage[c].data() - reinterpret_cast<uint8_t*>(slice.base));
      flipped.insert(layout.channels[c].name, slice);
    }
    OpenExr::OutputPart(file, 1).setFrameBuffer(flipped);
    OpenExr::OutputPart(file, 1).writePixels(layout.height);
  } else {
    OpenExr::OutputFile file(path.string().c_str(), header);
    file.setFrameBuffer(buffer);
    file.writePixels(layout.height);
  }
  return image;
}

std::map<std::string, std::vector<uint32_t>> ReadWithLibrary(const fs::path& path, int partIndex) {
  OpenExr::MultiPartInputFile parts(path.string().c_str());
  OpenExr::InputPart file(parts, partIndex);
  const Imath::Box2i window = file.header().dataWindow();
  const int width = window.max.x - window.min.x + 1;
  const int height = window.max.y - window.min.y + 1;
  std::map<std::string, std::vector<uint32_t>> planes;
  OpenExr::FrameBuffer buffer;
  for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
    std::vector<uint32_t>& plane = planes[it.name()];
    // Each channel gets four bytes a pixel, zero-filled. A HALF channel is read in its own type,
    // so it fills only the slot's first two bytes and the rest stay zero.
    plane.assign(static_cast<size_t>(width) * height, 0);
    char* origin = reinterpret_cast<char*>(plane.data()) -
                   (static_cast<ptrdiff_t>(window.min.y) * width + window.min.x) * 4;
    buffer.insert(it.name(), OpenExr::Slice(it.channel().type, origin, 4, 4 * static_cast<size_t>(width)));
  }
  file.setFrameBuffer(buffer);
  file.readPixels(window.min.y, window.max.y);
  return planes;
}

// Both arrays are read as {x origin, y origin, width, height}.
std::map<std::string, std::vector<uint32_t>> Framed(const std::map<std::string, std::vector<uint32_t>>& planes,
                                                    const std::array<int32_t, 4>& data,
                                                    const std::array<int32_t, 4>& frame) {
  std::map<std::string, std::vector<uint32_t>> framed;
  for (const auto& plane : planes) {
    std::vector<uint32_t>& out = framed[plane.first];
    out.assign(static_cast<size_t>(frame[2]) * frame[3], 0);
    for (int32_t y = 0; y < frame[3]; ++y) {
      for (int32_t x = 0; x < frame[2]; ++x) {
        const int32_t dx = frame[0] + x - data[0];
        const int32_t dy = frame[1] + y - data[1];
        // Frame pixels outside the data window stay 0. Example: data {0,0,4,4}, frame {-1,0,6,4}:
        // frame column 0 maps to dx -1 and stays 0, and column 1 takes data column 0.
        if (dx < 0 || dy < 0 || dx >= data[2] || dy >= data[3]) continue;
        out[static_cast<size_t>(y) * frame[2] + x] = plane.second[static_cast<size_t>(dy) * data[2] + dx];
      }
    }
  }
  return framed;
}

void WriteLumaChromaWithLibrary(const fs::path& path, int32_t xMin, int32_t yMin, int32_t width, int32_t height,
                                bool alpha, OpenExr::Compression compression, const float* chromaticities,
                                bool bottomUp) {
  const Imath::Box2i window(Imath::V2i(xMin, yMin), Imath::V2i(xMin + width - 1, yMin + height - 1));
  OpenExr::Header header(window, window);
  header.compression() = compression;
  if (bottomUp) header.lineOrder() = OpenExr::DECREASING_Y;
  if (chromaticities != nullptr) {
    const float* c = chromaticities;
    // The eight floats are read as red, green, blue and white x/y pairs, in that order.
    OpenExr::addChromaticities(header, OpenExr::Chromaticities(Imath::V2f(c[0], c[1]), Imath::V2f(c[2], c[3]),
                                                               Imath::V2f(c[4], c[5]), Imath::V2f(c[6], c[7])));
  }
  std::vector<OpenExr::Rgba> pixels(static_cast<size_t>(width) * height);
  uint32_t state = 99;
  const auto next = [&] {
    // A linear congruential step. The top 24 bits over 2^24 give a value in [0, 1), and the same
    // sequence comes on every run from seed 99.
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0f;
  };
  for (size_t i = 0; i < pixels.size(); ++i) {
    const int32_t x = static_cast<int32_t>(i % width);
    const int32_t y = static_cast<int32_t>(i / width);
    // Smooth colours, with patches of pure hues and noise that fixSaturation pulls back.
    const bool patch = (x / 5 + y / 3) % 4 == 0;
    pixels[i].r = patch ? 4.0f * next() : 0.1f + 0.02f * x;
    pixels[i].g = patch ? 0.0f : 0.3f + 0.01f * y;
    pixels[i].b = patch ? 0.01f * next() : 0.2f + 0.5f * next();
    // Alpha is generated for every pixel, but the file keeps it only when alpha is set.
    pixels[i].a = next();
  }
  OpenExr::RgbaOutputFile file(path.string().c_str(), header, alpha ? OpenExr::WRITE_YCA : OpenExr::WRITE_YC);
  // The Rgba buffer is shifted back by the window origin, in pixel units with a stride of 1 across
  // and width down.
  file.setFrameBuffer(pixels.data() - (static_cast<ptrdiff_t>(yMin) * width + xMin), 1, static_cast<size_t>(width));
  file.writePixels(height);
}

void WriteDeepWithLibrary(const fs::path& path, int32_t xMin, int32_t yMin, int32_t width, int32_t height,
                          OpenExr::Compression compression) {
  const Imath::Box2i window(Imath::V2i(xMin, yMin), Imath::V2i(xMin + width - 1, yMin + height - 1));
  OpenExr::Header header(window, window);
  header.compression() = compression;
  header.setType(OpenExr::DEEPSCANLINE);
  const char* const names[5] = {"A", "B", "G", "R", "Z"};
  for (const char* name : names) {
    // Channel names go in sorted order. B and Z are FLOAT; A, G and R are HALF.
    header.channels().insert(name, OpenExr::Channel(name[0] == 'B' || name[0] == 'Z' ? OpenExr::FLOAT : OpenExr::HALF));
  }
  const size_t pixels = static_cast<size_t>(width) * height;
  std::vector<unsigned int> counts(pixels);
  std::vector<std::vector<float>> floats(5);   // per channel, 3 samples a pixel
  std::vector<std::vector<Imath::half>> halves(5);
  uint32_t state = 7;
  const auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) / 16777216.0f;
  };
  for (int c = 0; c < 5; ++c) {
    floats[c].resize(3 * pixels);
    halves[c].resize(3 * pixels);
  }
  for (size_t i = 0; i < pixels; ++i) {
    // Counts run 0 to 3, but only three sample slots are reserved a pixel, so the largest count
    // just fits. Example: width 10, i 1 gives 7 % 4 = 3.
    counts[i] = static_cast<unsigned int>((i * 7 + i / width * 3) % 4);
    for (int s = 0; s < 3; ++s) {
      // All three samples are drawn whatever the count, so the sequence does not depend on counts.
      // Z is 1+s plus [0, 1), so it rises strictly from sample to sample. A's middle sample is
      // exactly 1.5 on every fifth pixel.
      const float values[5] = {s == 1 && i % 5 == 0 ? 1.5f : next(), 2.0f * next(), next(), 0.5f * next(),
                               1.0f + s + next()};
      for (int c = 0; c < 5; ++c) {
        floats[c][3 * i + s] = values[c];
        // Each value is kept in both float and half form; each channel's slice uses only the one
        // matching its type.
        halves[c][3 * i + s] = Imath::half(values[c]);
      }
    }
  }
  const ptrdiff_t origin = static_cast<ptrdiff_t>(yMin) * width + xMin;
  OpenExr::DeepFrameBuffer buffer;
  buffer.insertSampleCountSlice(OpenExr::Slice(OpenExr::UINT, reinterpret_cast<char*>(counts.data() - origin),
                                               sizeof(unsigned int), sizeof(unsigned int) * width));
  std::vector<std::vector<char*>> pointers(5, std::vector<char*>(pixels));
  for (int c = 0; c < 5; ++c) {
    const bool isFloat = names[c][0] == 'B' || names[c][0] == 'Z';
    for (size_t i = 0; i < pixels; ++i) {
      // Each pointer marks the start of that pixel's three-sample run; the sample stride below
      // steps through it.
      pointers[c][i] = isFloat ? reinterpret_cast<char*>(&floats[c][3 * i]) : reinterpret_cast<char*>(&halves[c][3 * i]);
    }
    buffer.insert(names[c], OpenExr::DeepSlice(isFloat ? OpenExr::FLOAT : OpenExr::HALF,
                                               reinterpret_cast<char*>(pointers[c].data() - origin), sizeof(char*),
                                               sizeof(char*) * width, isFloat ? 4 : 2));
  }
  OpenExr::DeepScanLineOutputFile file(path.string().c_str(), header);
  file.setFrameBuffer(buffer);
  file.writePixels(height);
}

std::map<std::string, std::vector<uint32_t>> ReadRgbaWithLibrary(const fs::path& path) {
  // The library converts the file to half RGBA, so luma/chroma files come back as R, G, B and A
  // planes of half bits.
  OpenExr::RgbaInputFile file(path.string().c_str());
  const Imath::Box2i window = file.dataWindow();
  const int width = window.max.x - window.min.x + 1;
  const int height = window.max.y - window.min.y + 1;
  std::vector<OpenExr::Rgba> pixels(static_cast<size_t>(width) * height);
  file.setFrameBuffer(pixels.data() - (static_cast<ptrdiff_t>(window.min.y) * width + window.min.x), 1,
                      static_cast<size_t>(width));
  file.readPixels(window.min.y, window.max.y);
  std::map<std::string, std::vector<uint32_t>> planes;
  for (const OpenExr::Rgba& pixel : pixels) {
    planes["R"].push_back(pixel.r.bits());
    planes["G"].push_back(pixel.g.bits());
    planes["B"].push_back(pixel.b.bits());
    planes["A"].push_back(pixel.a.bits());
  }
  return planes;
}

Bytes EveryFlatB44Value(uint8_t mark) {
  const int side = 1024;
  Bytes channel = {'V', 0};
  AppendU32(channel, kHalf);
  // These four bytes follow the channel's type; the existing note marks the first as the
  // perceptually linear flag.
  channel.insert(channel.end(), {1, 0, 0, 0});  // perceptually linear
  AppendU32(channel, 1);
  AppendU32(channel, 1);
  // A NUL after the last channel ends the list.
  channel.push_back(0);
  HeaderBuilder header;
  header.Attribute("channels", "chlist", channel)
      .Compression(7)
      .DataWindow(0, 0, side - 1, side - 1)
      .ShownIn(0, 0, side - 1, side - 1)
      .End();
  Bytes file = header.bytes;
  // The chunk offset table begins where the header ends, with 32 eight-byte entries filled in as
  // each chunk is appended.
  const size_t table = file.size();
  file.resize(table + 8 * 32);
  uint32_t value = 0;
  for (int chunk = 0; chunk < 32; ++chunk) {  // 32 lines a chunk: 8 rows of 256 blocks
    PutU64(file, table + 8 * static_cast<size_t>(chunk), file.size());
    // Each chunk starts with its first line, chunk*32, and a data size of 2048 three-byte blocks.
    AppendU32(file, static_cast<uint32_t>(chunk * 32));
    AppendU32(file, 256 * 8 * 3);
    for (int block = 0; block < 256 * 8; ++block, ++value) {
      // The high byte goes first. Across 32 chunks of 2048 blocks, value runs 0 to 65535 once, and
      // every block ends with mark.
      file.insert(file.end(), {static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value), mark});
    }
  }
  return file;
}

}  // namespace exrtest

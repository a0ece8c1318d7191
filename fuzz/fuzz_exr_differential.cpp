// Fuzz target: `mondrel convert` against the OpenEXR library, which is the
// reference for what a file's picture is. For every part of an input, the
// copy convert makes must hold, sample for sample, what the library reads of
// the source's picture channels, framed on the library's own display window;
// the library must read the copy as it reads the source; a part whose chunks
// the library refuses as damaged must not convert; a header the library
// refuses must be refused; and a header the library reads and convert
// refuses must be one of the refusals docs/decisions.md names. The input's
// bytes choose --half, --window data and the chunk threads.
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIO.h>
#include <ImfInputPart.h>
#include <ImfMultiPartInputFile.h>
#include <ImfPartType.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <Iex.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exr/float_to_half.h"
#include "fuzz/fuzz_support.h"
#include "reader/exr_file.h"
#include "convert/copy_picture.h"

namespace {

namespace OpenExr = OPENEXR_IMF_NAMESPACE;

// Pictures larger than this are not compared, so that runs stay fast.
constexpr int64_t kLargestPixels = int64_t{1} << 16;

class MemoryStream : public OpenExr::IStream {
 public:
  MemoryStream(const uint8_t* data, size_t size) : IStream("memory"), data_(data), size_(size) {}
  bool read(char c[], int n) override {
    if (n < 0 || position_ > size_ || static_cast<uint64_t>(n) > size_ - position_) {
      throw IEX_NAMESPACE::InputExc("Early end of file");
    }
    std::memcpy(c, data_ + position_, static_cast<size_t>(n));
    position_ += static_cast<uint64_t>(n);
    return position_ < size_;
  }
  uint64_t tellg() override { return position_; }
  void seekg(uint64_t position) override { position_ = position; }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

using Planes = std::map<std::string, std::vector<uint32_t>>;

enum class LibraryRead { kHeaderRefused, kNotCompared, kChunksRefused, kRead };

// The library's read of the named channels of part `index`, each sample in
// its own type in the low bits of a 32-bit word.
LibraryRead ReadWithLibrary(OpenExr::MultiPartInputFile& file, int index, const std::vector<std::string>& names,
                            Planes* planes) {
  const OpenExr::Header& header = file.header(index);
  if (header.hasType() && header.type() == OpenExr::DEEPTILE) return LibraryRead::kNotCompared;
  const Imath::Box2i window = header.dataWindow();
  const int64_t width = int64_t{window.max.x} - window.min.x + 1;
  const int64_t height = int64_t{window.max.y} - window.min.y + 1;
  if (width < 1 || height < 1 || width > kLargestPixels / height) return LibraryRead::kNotCompared;
  OpenExr::FrameBuffer buffer;
  for (const std::string& name : names) {
    const OpenExr::Channel* channel = header.channels().findChannel(name);
    if (channel == nullptr) return LibraryRead::kNotCompared;
    std::vector<uint32_t>& plane = (*planes)[name];
    plane.assign(static_cast<size_t>(width * height), 0);
    char* origin = reinterpret_cast<char*>(plane.data()) - (int64_t{window.min.y} * width + window.min.x) * 4;
    buffer.insert(name, OpenExr::Slice(channel->type, origin, 4, static_cast<size_t>(4 * width)));
  }
  std::unique_ptr<OpenExr::InputPart> part;
  try {
    part.reset(new OpenExr::InputPart(file, index));
    part->setFrameBuffer(buffer);
  } catch (...) {
    return LibraryRead::kHeaderRefused;
  }
  try {
    part->readPixels(window.min.y, window.max.y);
  } catch (...) {
    return LibraryRead::kChunksRefused;
  }
  return LibraryRead::kRead;
}

// The library's RGBA reading of a single-part file, which turns Y, RY and
// BY into R, G and B: planes "R", "G", "B" and "A" of halves.
LibraryRead ReadRgbaWithLibrary(const uint8_t* data, size_t size, Planes* planes) {
  MemoryStream stream(data, size);
  std::unique_ptr<OpenExr::RgbaInputFile> file;
  try {
    file.reset(new OpenExr::RgbaInputFile(stream, 0));
  } catch (...) {
    return LibraryRead::kHeaderRefused;
  }
  const Imath::Box2i window = file->dataWindow();
  const int64_t width = int64_t{window.max.x} - window.min.x + 1;
  const int64_t height = int64_t{window.max.y} - window.min.y + 1;
  if (width < 1 || height < 1 || width > kLargestPixels / height) return LibraryRead::kNotCompared;
  std::vector<OpenExr::Rgba> pixels(static_cast<size_t>(width * height));
  try {
    file->setFrameBuffer(pixels.data() - (int64_t{window.min.y} * width + window.min.x), 1, static_cast<size_t>(width));
  } catch (...) {
    return LibraryRead::kHeaderRefused;
  }
  try {
    file->readPixels(window.min.y, window.max.y);
  } catch (...) {
    return LibraryRead::kChunksRefused;
  }
  for (const OpenExr::Rgba& pixel : pixels) {
    (*planes)["R"].push_back(pixel.r.bits());
    (*planes)["G"].push_back(pixel.g.bits());
    (*planes)["B"].push_back(pixel.b.bits());
    (*planes)["A"].push_back(pixel.a.bits());
  }
  return LibraryRead::kRead;
}

// The planes of `from` placed in the window `to`: zero where `from` does not
// reach, as the copy frames a picture on its display window.
void Frame(Planes& planes, const exrfile::Box& from, const exrfile::Box& to) {
  const int64_t fromWidth = int64_t{from.xMax} - from.xMin + 1;
  const int64_t width = int64_t{to.xMax} - to.xMin + 1;
  const int64_t height = int64_t{to.yMax} - to.yMin + 1;
  for (auto& plane : planes) {
    std::vector<uint32_t> framed(static_cast<size_t>(width * height), 0);
    for (int64_t y = std::max<int64_t>(from.yMin, to.yMin); y <= std::min<int64_t>(from.yMax, to.yMax); ++y) {
      for (int64_t x = std::max<int64_t>(from.xMin, to.xMin); x <= std::min<int64_t>(from.xMax, to.xMax); ++x) {
        framed[static_cast<size_t>((y - to.yMin) * width + x - to.xMin)] =
            plane.second[static_cast<size_t>((y - from.yMin) * fromWidth + x - from.xMin)];
      }
    }
    plane.second.swap(framed);
  }
}

[[noreturn]] void Finding(const char* what, int part) {
  std::fprintf(stderr, "differential: part %d: %s\n", part, what);
  std::abort();
}

// Headers the library reads and the reader refuses on purpose, each a row
// of docs/decisions.md with its test.
bool DocumentedHeaderRefusal(const std::string& error) {
  static const char* const kDecisions[] = {
      "is listed twice",                         // a channel twice in one list
      "does not end where its size says",        // a value read by its contents (channel list, float vector)
      "but declares",                            // a fixed-size value of another size
      "runs past the end of the file",           // the same, a size past the file's end
      "an attribute of negative size",           // the same, a negative size
      "is not followed by \"lineOrder\"",        // an ID manifest
      "disagree on its layout",                  // a deep flag with a type that is not deep
      "channels in a part",                      // more than 4,096 channels
      "is none the format knows",                // a part of a multi-part file of an unknown type
  };
  for (const char* decision : kDecisions) {
    if (error.find(decision) != std::string::npos) return true;
  }
  return false;
}

// Whether a value of a fixed-size type declares another size, or a channel
// list or float vector ends before its size, before the walk of the first
// header ends: the library reads such a value by its type and the rest of
// the header from elsewhere, so the two readers part ways there, whatever
// the reader then meets (a documented refusal).
bool FixedSizeMisdeclared(const exrfile::HeaderWalk& walk) {
  for (const exrfile::Attribute& attribute : walk.attributes) {
    const int32_t implied = exrfile::ImpliedSize(attribute.type);
    if (implied >= 0 && attribute.size != implied) return true;
    // A float vector of a size that is no multiple of 4: the library reads
    // whole floats and takes the bytes left over for the next name.
    if (attribute.type == "floatvector" && attribute.size % 4 != 0) return true;
    // A channel list, read by its contents, that ends before its size.
    std::vector<exrfile::ChannelEntry> entries;
    int64_t end = -1;
    if (attribute.type == "chlist" &&
        (!exrfile::DecodeChannels(attribute.value.data(), static_cast<int64_t>(attribute.value.size()), &entries,
                                  &end) ||
         end != attribute.size)) {
      return true;
    }
  }
  return false;
}

// A single part's header, as the library reads it alone, whose data window
// is small enough to compare: the library's reading of a whole file sizes
// its chunk table by that window before anything else.
bool SmallForTheLibrary(const uint8_t* data, size_t size, const exrfile::HeaderWalk& walk) {
  if (size < 8 || (data[5] & 0x10) != 0) return false;  // multi-part files are compared where the reader reads them
  // A value whose size runs past the file: the library sizes its buffer by
  // that before it finds the bytes missing, which under the sanitizer costs
  // more than all the rest of a run.
  if (walk.end == exrfile::WalkEnd::kSizeRunsPast) return false;
  MemoryStream stream(data, size);
  try {
    char magic[8];
    stream.read(magic, 8);
    int version = static_cast<int>(data[4] | data[5] << 8 | data[6] << 16 | static_cast<uint32_t>(data[7]) << 24);
    OpenExr::Header header;
    header.readFrom(stream, version);
    const Imath::Box2i window = header.dataWindow();
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    return width >= 1 && height >= 1 && width <= kLargestPixels / height;
  } catch (...) {
    return false;
  }
}

// --half, --window data and the chunk threads, chosen by the input's bytes.
ConvertRequest RequestFor(const uint8_t* data, size_t size) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
  ConvertRequest request;
  request.half = (hash & 1) != 0;
  request.keepDataWindow = (hash & 2) != 0;
  request.chunkThreads = 1 + static_cast<int>((hash >> 2) % 3);
  return request;
}

// What the library's samples become in a --half copy: the plug-in's halves
// of FLOAT and UINT samples.
void AsStoredHalves(Planes& planes, const exrfile::Part& part) {
  for (auto& plane : planes) {
    for (const exrfile::ChannelEntry& channel : part.channels) {
      if (channel.name != plane.first || channel.pixelType == 1) continue;
      for (uint32_t& sample : plane.second) sample = channel.pixelType == 2 ? FloatToHalf(sample) : UintToHalf(sample);
    }
  }
}

// The library refuses the header: convert must copy no part of it.
void ConvertRefusesToo(const uint8_t* data, size_t size, const exrfile::File& file, const ConvertRequest& base) {
  for (size_t p = 0; p < file.parts.size(); ++p) {
    ConvertRequest request = base;
    request.part = std::to_string(p);
    if (!Refused(CopyPicture(data, static_cast<int64_t>(size), request).refusal)) {
      Finding("convert copies a part of a header the library refuses", static_cast<int>(p));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool single = [] {
    OpenExr::setGlobalThreadCount(0);
    return true;
  }();
  (void)single;
  LastFuzzOutcome = "refused";
  const ConvertRequest base = RequestFor(data, size);
  exrfile::File file;
  std::string error;
  const bool ours = exrfile::ReadFile(data, static_cast<int64_t>(size), &file, &error);
  for (const exrfile::Part& part : file.parts) {
    if (part.width > kLargestPixels / part.height) return 0;
    // Copies are framed on the display window: it must be small too.
    const exrfile::Box display = exrfile::DisplayWindowOf(part.attributes);
    const int64_t width = int64_t{display.xMax} - display.xMin + 1;
    const int64_t height = int64_t{display.yMax} - display.yMin + 1;
    if (width > 0 && height > 0 && width > kLargestPixels / height) return 0;
  }
  if (!ours) {
    if (DocumentedHeaderRefusal(error)) return 0;
    const exrfile::HeaderWalk walk =
        exrfile::WalkHeader(data, static_cast<int64_t>(size), 8, exrfile::WalkRule::kAsTheFormatSays);
    if (FixedSizeMisdeclared(walk) || !SmallForTheLibrary(data, size, walk)) return 0;
  }
  MemoryStream sourceStream(data, size);
  std::unique_ptr<OpenExr::MultiPartInputFile> source;
  try {
    source.reset(new OpenExr::MultiPartInputFile(sourceStream, 0));
  } catch (...) {
  }
  if (!ours) {
    // A header the library reads, and whose first part's pixels it reads,
    // is refused only as docs/decisions.md says.
    if (!source || source->parts() < 1) return 0;
    const OpenExr::Header& header = source->header(0);
    const Imath::Box2i window = header.dataWindow();
    const int64_t width = int64_t{window.max.x} - window.min.x + 1;
    const int64_t height = int64_t{window.max.y} - window.min.y + 1;
    if (width < 1 || height < 1 || width > kLargestPixels / height || header.channels().begin() == header.channels().end()) {
      return 0;
    }
    std::vector<std::string> names;
    for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
      names.push_back(channel.name());
    }
    Planes planes;
    if (ReadWithLibrary(*source, 0, names, &planes) == LibraryRead::kRead) {
      std::fprintf(stderr, "differential: convert refuses: %s\n", error.c_str());
      Finding("the library reads a header convert refuses, which no decision names", 0);
    }
    return 0;
  }
  if (!source) {
    ConvertRefusesToo(data, size, file, base);
    return 0;
  }
  for (size_t p = 0; p < file.parts.size(); ++p) {
    ConvertRequest request = base;
    request.part = std::to_string(p);
    const PictureCopy copy = CopyPicture(data, static_cast<int64_t>(size), request);
    if (Refused(copy.refusal)) continue;
    LastFuzzOutcome = "converted";
    if (static_cast<int>(p) >= source->parts()) continue;
    Planes expected;
    // Each channel's name in the copy: R, G, B and A without their layer,
    // a grey picture's V or Y as V.
    std::vector<std::string> names;
    for (const std::string& channel : copy.channels) {
      const std::string last = channel.substr(channel.rfind('.') == std::string::npos ? 0 : channel.rfind('.') + 1);
      names.push_back(last == "Y" ? "V" : last);
    }
    LibraryRead read;
    if (copy.lumaChroma) {
      if (file.parts.size() != 1) continue;  // the RGBA interface reads the first part alone
      read = ReadRgbaWithLibrary(data, size, &expected);
      names = {"R", "G", "B"};
      if (copy.channels.size() > 0 && std::find(copy.channels.begin(), copy.channels.end(), "A") != copy.channels.end()) {
        names.push_back("A");
      } else {
        expected.erase("A");
      }
    } else {
      read = ReadWithLibrary(*source, static_cast<int>(p), copy.channels, &expected);
    }
    if (read == LibraryRead::kChunksRefused) Finding("the library refuses its chunks, convert made a copy", int(p));
    if (read != LibraryRead::kRead) continue;
    // Framed on the library's own header: its data and display windows.
    const Imath::Box2i libraryData = source->header(static_cast<int>(p)).dataWindow();
    const Imath::Box2i libraryDisplay = source->header(static_cast<int>(p)).displayWindow();
    const exrfile::Box data{libraryData.min.x, libraryData.min.y, libraryData.max.x, libraryData.max.y};
    const exrfile::Box display{libraryDisplay.min.x, libraryDisplay.min.y, libraryDisplay.max.x, libraryDisplay.max.y};
    if (!exrfile::SameBox(data, copy.framing.data)) Finding("another data window than the library's", int(p));
    if (!exrfile::SameBox(display, copy.framing.display)) Finding("another display window than the library's", int(p));
    if (!base.keepDataWindow && !exrfile::SameBox(data, display)) {
      if (!copy.framing.framed) Finding("not framed on the library's display window", int(p));
      Frame(expected, data, display);
    }
    if (base.half && !copy.lumaChroma) AsStoredHalves(expected, file.parts[p]);
    MemoryStream copyStream(copy.bytes.data(), copy.bytes.size());
    Planes got;
    try {
      OpenExr::MultiPartInputFile again(copyStream, 0);
      if (ReadWithLibrary(again, 0, names, &got) != LibraryRead::kRead) Finding("the copy is not read", int(p));
    } catch (...) {
      Finding("the library does not open the copy", int(p));
    }
    for (size_t c = 0; c < names.size(); ++c) {
      const std::string& from = copy.lumaChroma ? names[c] : copy.channels[c];
      if (got.at(names[c]) != expected.at(from)) {
        std::fprintf(stderr, "differential: channel %s\n", from.c_str());
        Finding("a sample of the copy differs from the library's read", int(p));
      }
    }
  }
  return 0;
}

// Fuzz target: `mondrel convert` against the OpenEXR library, which is the
// reference for what a file's picture is. For every part of an input, the
// copy convert makes must hold, sample for sample, what the library reads of
// the source's picture channels; the library must read the copy as it reads
// the source; and a part whose chunks the library refuses as damaged must
// not convert. Headers the library does not open are outside the check.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool single = [] {
    OpenExr::setGlobalThreadCount(0);
    return true;
  }();
  (void)single;
  LastFuzzOutcome = "refused";
  exrfile::File file;
  std::string error;
  if (!exrfile::ReadFile(data, static_cast<int64_t>(size), &file, &error)) return 0;
  for (const exrfile::Part& part : file.parts) {
    if (part.width > kLargestPixels / part.height) return 0;
    // Copies are framed on the display window: it must be small too.
    exrfile::Box display;
    const exrfile::Attribute* attribute = exrfile::FindAttribute(part.attributes, "displayWindow");
    if (attribute != nullptr && exrfile::DecodeBox(*attribute, &display)) {
      const int64_t width = int64_t{display.xMax} - display.xMin + 1;
      const int64_t height = int64_t{display.yMax} - display.yMin + 1;
      if (width > 0 && height > 0 && width > kLargestPixels / height) return 0;
    }
  }
  MemoryStream sourceStream(data, size);
  std::unique_ptr<OpenExr::MultiPartInputFile> source;
  try {
    source.reset(new OpenExr::MultiPartInputFile(sourceStream, 0));
  } catch (...) {
  }
  for (size_t p = 0; p < file.parts.size(); ++p) {
    ConvertRequest request;
    request.part = std::to_string(p);
    const PictureCopy copy = CopyPicture(data, static_cast<int64_t>(size), request);
    if (Refused(copy.refusal)) continue;
    LastFuzzOutcome = "converted";
    if (!source || static_cast<int>(p) >= source->parts()) continue;  // a header the library does not read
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
    if (copy.framing.framed) {
      const exrfile::Box& data = copy.framing.data;
      const int64_t pixels = (int64_t{data.xMax} - data.xMin + 1) * (int64_t{data.yMax} - data.yMin + 1);
      if (expected.begin()->second.size() != static_cast<size_t>(pixels)) Finding("another data window", int(p));
      Frame(expected, copy.framing.data, copy.framing.display);
    }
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

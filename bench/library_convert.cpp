/*
 * Converts an OpenEXR file with the library alone, and writes raw bytes, both ending in the same
 * publish step. LibraryConvert reads every channel as HALF into an interleaved buffer spanning the
 * display window, writes it uncompressed under a hidden temporary name, then hands it to Publish.
 * WriteFlushRename reaches Publish after a plain write loop. Publish fsyncs the temporary, renames
 * it, then fsyncs the folder, so both the contents and the new name reach the disk.
 */
#include "bench/library_convert.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <Imath/half.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace OpenExr = OPENEXR_IMF_NAMESPACE;

namespace {

// Opens the path only to fsync it; a failed open or fsync throws instead of returning.
void Flush(const fs::path& path, int flags) {
  const int descriptor = open(path.c_str(), flags | O_CLOEXEC);
  if (descriptor < 0 || fsync(descriptor) != 0) throw std::runtime_error("cannot flush " + path.string());
  close(descriptor);
}

// Renamed once on the disk, and the new name flushed with its folder.
void Publish(const fs::path& temporary, const fs::path& path) {
  // Contents are flushed before the rename, so the final name is only given to bytes already on
  // the disk.
  Flush(temporary, O_RDONLY);
  fs::rename(temporary, path);
  // The folder is flushed so the rename itself is recorded; a bare file name has an empty parent,
  // hence ".".
  Flush(path.parent_path().empty() ? fs::path(".") : path.parent_path(), O_RDONLY | O_DIRECTORY);
}

fs::path TemporaryFor(const fs::path& path) {
  return path.parent_path() / ("." + path.filename().string() + ".tmp");
}

}  // namespace

void LibraryConvert(const fs::path& source, const fs::path& folder) {
  OpenExr::InputFile in(source.string().c_str());
  const Imath::Box2i data = in.header().dataWindow();
  const Imath::Box2i display = in.header().displayWindow();
  // The picture in its display window: the data window's rows and columns
  // that fall inside it, read straight into place; zero elsewhere.
  const Imath::Box2i meet(Imath::V2i(std::max(data.min.x, display.min.x), std::max(data.min.y, display.min.y)),
                          Imath::V2i(std::min(data.max.x, display.max.x), std::min(data.max.y, display.max.y)));
  // The output spans the whole display window: a display of 0..1919 by 0..1079 gives 1920x1080
  // pixels even when the data window is smaller.
  const size_t width = static_cast<size_t>(display.max.x - display.min.x + 1);
  const size_t height = static_cast<size_t>(display.max.y - display.min.y + 1);
  std::vector<std::string> names;
  for (auto channel = in.header().channels().begin(); channel != in.header().channels().end(); ++channel) {
    names.push_back(channel.name());
  }
  const size_t pixelBytes = 2 * names.size();
  std::vector<Imath::half> pixels(width * height * names.size(), Imath::half(0.0f));
  OpenExr::FrameBuffer buffer;
  for (size_t c = 0; c < names.size(); ++c) {
    // Origin is shifted back so pixel (display.min.x, display.min.y) lands on pixels[c]; with 4
    // channels pixelBytes is 8, so a display minimum of (10,5) and width 1920 moves it back
    // (5*1920+10)*8 = 76880 bytes.
    char* origin = reinterpret_cast<char*>(pixels.data() + c) -
                   (static_cast<ptrdiff_t>(display.min.y) * static_cast<ptrdiff_t>(width) + display.min.x) *
                       static_cast<ptrdiff_t>(pixelBytes);
    buffer.insert(names[c], OpenExr::Slice(OpenExr::HALF, origin, pixelBytes, pixelBytes * width));
  }
  // An empty intersection skips the read, leaving an all-zero picture to write.
  if (meet.min.x <= meet.max.x && meet.min.y <= meet.max.y) {
    // Columns outside the display window would land outside the buffer.
    if (meet.min.x != data.min.x || meet.max.x != data.max.x) throw std::runtime_error("data window wider than shown");
    in.setFrameBuffer(buffer);
    // Only rows inside the display window are read; data rows above or below it are dropped.
    in.readPixels(meet.min.y, meet.max.y);
  }
  // Copying the input header keeps its other attributes; the data window becomes the display
  // window to match the buffer.
  OpenExr::Header header = in.header();
  header.dataWindow() = display;
  header.compression() = OpenExr::NO_COMPRESSION;
  for (auto channel = header.channels().begin(); channel != header.channels().end(); ++channel) {
    channel.channel().type = OpenExr::HALF;
  }
  const fs::path path = folder / source.filename();
  const fs::path temporary = TemporaryFor(path);
  {
    // The enclosing scope closes the output file before Publish flushes and renames it.
    OpenExr::OutputFile out(temporary.string().c_str(), header);
    out.setFrameBuffer(buffer);
    out.writePixels(static_cast<int>(height));
  }
  Publish(temporary, path);
}

void WriteFlushRename(const fs::path& path, const char* bytes, size_t size) {
  const fs::path temporary = TemporaryFor(path);
  const int descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (descriptor < 0) throw std::runtime_error("cannot write " + temporary.string());
  // write may store fewer bytes than asked, so this loops until all are written; a return of zero
  // or an error throws.
  for (size_t done = 0; done < size;) {
    const ssize_t count = write(descriptor, bytes + done, size - done);
    if (count <= 0) throw std::runtime_error("cannot write " + temporary.string());
    done += static_cast<size_t>(count);
  }
  close(descriptor);
  Publish(temporary, path);
}

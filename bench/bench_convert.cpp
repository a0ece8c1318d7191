// Converting compressed files, each run a whole process as a user starts
// it: `mondrel convert` (read, decode, write the copy under a temporary
// name, flush it, read it back through the plug-in, rename) against
// library_convert, the OpenEXR library doing the same job (read with
// InputFile, place in the display window, write uncompressed, flush,
// rename), and against the disk writing and flushing the same bytes.
#include "bench/bench_convert.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfOutputFile.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>
#include <Imath/half.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "bench/bench_report.h"
#include "bench/bench_timer.h"
#include "bench/library_convert.h"
#include "reader/exr_file.h"
#include "reader/part_pixels.h"

extern char** environ;

namespace fs = std::filesystem;
namespace OpenExr = OPENEXR_IMF_NAMESPACE;

namespace {

const char* const kChannels[] = {"R", "G", "B", "A"};

const std::pair<const char*, OpenExr::Compression> kMethods[] = {
    {"NONE", OpenExr::NO_COMPRESSION},  {"RLE", OpenExr::RLE_COMPRESSION},   {"ZIPS", OpenExr::ZIPS_COMPRESSION},
    {"ZIP", OpenExr::ZIP_COMPRESSION},  {"PIZ", OpenExr::PIZ_COMPRESSION},   {"PXR24", OpenExr::PXR24_COMPRESSION},
    {"B44", OpenExr::B44_COMPRESSION},  {"B44A", OpenExr::B44A_COMPRESSION}, {"DWAA", OpenExr::DWAA_COMPRESSION},
    {"DWAB", OpenExr::DWAB_COMPRESSION}};


// A rendered picture's kind of values: ramps with grain, which the
// compressions pack about as they pack real renders.
void WriteFile(const fs::path& path, int width, int height, int frame,
               OpenExr::Compression compression = OpenExr::ZIP_COMPRESSION) {
  std::vector<std::vector<Imath::half>> planes(4, std::vector<Imath::half>(static_cast<size_t>(width) * height));
  uint32_t grain = 12345u + static_cast<uint32_t>(frame);
  for (size_t i = 0; i < planes[0].size(); ++i) {
    const float x = static_cast<float>(i % width) / width;
    const float y = static_cast<float>(i / width) / height;
    grain = grain * 1664525u + 1013904223u;
    const float noise = static_cast<float>(grain >> 24) / 25600.0f;
    planes[0][i] = Imath::half(x + noise);
    planes[1][i] = Imath::half(y * 0.8f + noise);
    planes[2][i] = Imath::half(0.5f + 0.4f * std::sin(6.28f * (x + y + frame * 0.01f)));
    planes[3][i] = Imath::half(1.0f);
  }
  OpenExr::Header header(width, height);
  header.compression() = compression;
  OpenExr::FrameBuffer buffer;
  for (int c = 0; c < 4; ++c) {
    header.channels().insert(kChannels[c], OpenExr::Channel(OpenExr::HALF));
    buffer.insert(kChannels[c], OpenExr::Slice(OpenExr::HALF, reinterpret_cast<char*>(planes[c].data()), 2,
                                               2 * static_cast<size_t>(width)));
  }
  OpenExr::OutputFile file(path.string().c_str(), header);
  file.setFrameBuffer(buffer);
  file.writePixels(height);
}

// The reader's decoding of every chunk of a file on one thread, as convert
// does it, from the file's bytes already in memory.
void DecodeAllChunks(const fs::path& path) {
  static std::vector<uint8_t> bytes;
  static fs::path loaded;
  if (loaded != path) {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    loaded = path;
  }
  exrfile::File file;
  std::string error;
  if (!exrfile::ReadFile(bytes.data(), static_cast<int64_t>(bytes.size()), &file, &error)) return;
  const exrfile::Part& part = file.parts[0];
  const int64_t width = part.dataWindow.xMax - part.dataWindow.xMin + 1;
  const int64_t height = part.dataWindow.yMax - part.dataWindow.yMin + 1;
  // Reused from call to call, as the library's read reuses its buffer.
  static std::vector<std::vector<uint8_t>> planes;
  planes.resize(part.channels.size());
  std::vector<exrfile::PlaneTarget> targets(part.channels.size());
  for (size_t c = 0; c < part.channels.size(); ++c) {
    const int64_t stride = width * exrfile::SampleBytes(part.channels[c].pixelType);
    planes[c].resize(static_cast<size_t>(stride * height));
    targets[c] = exrfile::PlaneTarget{static_cast<int32_t>(c), planes[c].data(), stride, part.dataWindow};
  }
  if (!exrfile::ReadPixels(bytes.data(), file, 0, targets, &error, 1)) {
    std::fprintf(stderr, "bench: %s does not decode: %s\n", path.string().c_str(), error.c_str());
  }
}

// The library's read alone of every chunk, into planes of halves.
void LibraryDecodes(const fs::path& path) {
  OpenExr::InputFile in(path.string().c_str());
  const Imath::Box2i window = in.header().dataWindow();
  const size_t width = static_cast<size_t>(window.max.x - window.min.x + 1);
  const size_t height = static_cast<size_t>(window.max.y - window.min.y + 1);
  static std::vector<Imath::half> pixels;
  pixels.resize(width * height * 4);
  OpenExr::FrameBuffer buffer;
  for (int c = 0; c < 4; ++c) {
    char* origin = reinterpret_cast<char*>(pixels.data() + c) - (window.min.y * width + window.min.x) * 8;
    buffer.insert(kChannels[c], OpenExr::Slice(OpenExr::HALF, origin, 8, 8 * width));
  }
  in.setFrameBuffer(buffer);
  in.readPixels(window.min.y, window.max.y);
}

// The disk's own time for the copies: each file's bytes written, flushed
// and renamed, on `writers` threads at once.
void DiskWrites(const fs::path& folder, int files, size_t bytes, int writers) {
  static std::vector<char> copy;
  copy.assign(bytes, 1);
  std::vector<std::thread> threads;
  for (int w = 0; w < writers; ++w) {
    threads.emplace_back([&, w] {
      for (int f = w; f < files; f += writers) WriteFlushRename(folder / ("disk_" + std::to_string(f)), copy.data(), bytes);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

// 24 numbered 1920x1080 ZIP frames.
std::vector<fs::path> WriteRun(const fs::path& run) {
  fs::create_directories(run);
  std::vector<fs::path> frames;
  for (int frame = 1; frame <= 24; ++frame) {
    char name[32];
    std::snprintf(name, sizeof name, "shot_%04d.exr", frame);
    frames.push_back(run / name);
    WriteFile(frames.back(), 1920, 1080, frame);
  }
  return frames;
}

// A program run to its end as a user runs it, its output to /dev/null.
void RunProgram(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  int status = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) waitpid(child, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  if (status != 0) std::fprintf(stderr, "bench: %s %s failed\n", arguments[0].c_str(), arguments.back().c_str());
}

// `mondrel convert` and its library peer, each a whole process.
void WeConvert(const fs::path& source, const fs::path& folder, int threads) {
  RunProgram({MONDREL_TOOL_PATH, "convert", "--force", "--threads", std::to_string(threads), "-o", folder.string(),
              source.string()});
}

void LibraryConverts(const std::vector<fs::path>& sources, const fs::path& folder, int threads) {
  std::vector<std::string> arguments = {MONDREL_LIBRARY_CONVERT_PATH, "-o", folder.string(), "--threads",
                                        std::to_string(threads)};
  for (const fs::path& source : sources) arguments.push_back(source.string());
  RunProgram(arguments);
}

}  // namespace

// Runs the rows whose name holds `only` (all of them when it is empty).
void ConvertCases(const fs::path& folder, const std::string& only) {
  const auto wanted = [&](const std::string& row) { return row.find(only) != std::string::npos; };
  const fs::path sources = folder / "convert";
  const fs::path out = sources / "out";
  const fs::path libraryOut = sources / "library";
  fs::create_directories(out);
  fs::create_directories(libraryOut);
  OpenExr::setGlobalThreadCount(0);
  // Our copy of the NONE file is our copy with its decoding free: the
  // library's time over it is the most any decoder of ours could reach.
  const fs::path uncompressed = sources / "1080p NONE.exr";
  WriteFile(uncompressed, 1920, 1080, 0, OpenExr::NO_COMPRESSION);
  for (const auto& method : kMethods) {
    const std::string row = std::string("convert 1920x1080 RGBA HALF ") + method.first + ", one thread";
    if (!wanted(row)) continue;
    const fs::path source = sources / (std::string("1080p ") + method.first + ".exr");
    WriteFile(source, 1920, 1080, 0, method.second);
    const auto library = [&] { LibraryConverts({source}, libraryOut, 0); };
    const OursAndLimit one = MeasureAlternately(9, [&] { WeConvert(source, out, 1); }, library);
    const OursAndLimit free = MeasureAlternately(9, [&] { WeConvert(uncompressed, out, 1); }, library);
    Report(row, "ours %s; OpenEXR %s (%.2fx ours); ceiling, were our decoding free: %.2fx (ours on NONE %s)",
           Spread(one.ours).c_str(), Spread(one.limit).c_str(), one.limit.median / one.ours.median,
           free.limit.median / free.ours.median, Spread(free.ours).c_str());
  }
  // DWA's decoding alone, the file's bytes in memory for ours and in the
  // page cache for the library.
  for (const auto& method : {kMethods[8], kMethods[9]}) {
    const std::string row = std::string("decode 1920x1080 RGBA HALF ") + method.first + ", one thread";
    if (!wanted(row)) continue;
    const fs::path source = sources / (std::string("1080p ") + method.first + ".exr");
    WriteFile(source, 1920, 1080, 0, method.second);
    const OursAndLimit both = MeasureAlternately(15, [&] { DecodeAllChunks(source); }, [&] { LibraryDecodes(source); });
    Report(row, "ours %s; OpenEXR %s (%.2fx ours)", Spread(both.ours).c_str(), Spread(both.limit).c_str(),
           both.limit.median / both.ours.median);
  }

  // One large file: its chunks decoded on two threads against one.
  const char* const largeRow = "convert one 3840x2160 RGBA HALF PIZ, two threads";
  if (wanted(largeRow)) {
    const fs::path large = sources / "2160p PIZ.exr";
    WriteFile(large, 3840, 2160, 0, OpenExr::PIZ_COMPRESSION);
    const OursAndLimit two = MeasureAlternately(6, [&] { WeConvert(large, out, 2); }, [&] { WeConvert(large, out, 1); });
    Report(largeRow, "two threads %s; one thread %s (%.2fx faster on two)", Spread(two.ours).c_str(),
           Spread(two.limit).c_str(), two.limit.median / two.ours.median);
  }

  // A run of frames on two threads: ours, the library with two threads of
  // its own, and the disk writing the same bytes with two writers.
  const char* const runRow = "convert 24 frames of 1920x1080 RGBA HALF ZIP, two threads";
  if (!wanted(runRow)) return;
  const std::vector<fs::path> frames = WriteRun(sources / "run");
  // Each copy: its pixels, a chunk's y and length a row, its offset table.
  const size_t copyBytes = size_t{1920} * 1080 * 8 + 1080 * 16 + 400;
  const OursAndLimit both = MeasureAlternately(
      6, [&] { WeConvert(frames.front(), out, 2); }, [&] { LibraryConverts(frames, libraryOut, 2); });
  const Timing disk = MeasureSeconds(6, [&] { DiskWrites(out, 24, copyBytes, 2); });
  Report(runRow, "ours %s; OpenEXR %s (%.2fx ours); the disk %s (ours %.2f times the disk)",
         Spread(both.ours).c_str(), Spread(both.limit).c_str(), both.limit.median / both.ours.median,
         Spread(disk).c_str(), both.ours.median / disk.median);
}

void WriteConvertSources(const fs::path& folder) {
  fs::create_directories(folder);
  for (const auto& method : kMethods) {
    WriteFile(folder / (std::string("1080p ") + method.first + ".exr"), 1920, 1080, 0, method.second);
  }
  WriteRun(folder / "run");
}

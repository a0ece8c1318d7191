/*
 * Decodes a range of one clip's frames through the plug-in table into PNG previews in a folder,
 * one file per frame named after that frame's source file. After opening the clip it settles the
 * range, then reads, previews and writes each frame in turn. Each output goes to standard output
 * and each failure to standard error, and later frames still run after a failure. Once the open
 * succeeds the clip is closed on both return paths.
 */
#include <cstdio>
#include <filesystem>
#include <vector>

#include "inspect/clip.h"
#include "tools/picture_commands.h"
#include "tools/png_preview.h"
#include "tools/progress.h"
#include "tools/text_output.h"

namespace fs = std::filesystem;

int RunFrames(const PluginTable* table, const std::string& path, const std::string& folder, FrameRange range) {
  Clip clip;
  std::string error;
  if (!OpenClip(table, path, &clip, &error)) {
    Out(Printable(path) + (clip.readable ? ": refused: " : ": ") + Printable(error) + "\n");
    return 1;
  }
  if (!range.given) {
    // A single image shows the same picture in every frame: one is enough.
    range.first = 0;
    // Without --range, a 10-frame sequence gives 0 to 9 and a single image gives only frame 0.
    range.last = clip.sequence ? clip.frameCount - 1 : 0;
  } else if (range.last >= clip.frameCount) {
    // The host never asks past the clip's end; a read there would only
    // blame a frame file that is not part of the clip.
    Out(Printable(path) + Format(": --range %d:%d goes past the clip's end: it has %d frames, 0 to %d\n", range.first,
                                 range.last, clip.frameCount, clip.frameCount - 1));
    CloseClip(clip);
    return 1;
  }
  std::error_code ignored;
  // Errors are ignored here; a folder that cannot be made shows up as each PNG failing to write.
  fs::create_directories(fs::u8path(folder), ignored);
  const int total = range.last - range.first + 1;
  ProgressBar bar = StartProgress("frames", total);
  std::vector<uint8_t> frame;
  int status = 0;
  for (int32_t n = range.first; n <= range.last; ++n) {
    // A single image has one source file, so every frame takes its name from frame 0's source.
    const std::string source = FrameSourceName(path, clip.sequence ? n : 0);
    std::string stem = fs::u8path(source).stem().u8string();
    // A range over a single image would repeat one stem, so the frame number is added: frame 7 of
    // shot.exr becomes shot_0007.png.
    if (!clip.sequence && total > 1) {
      char suffix[16];
      std::snprintf(suffix, sizeof suffix, "_%04d", n);
      stem += suffix;
    }
    const std::string output = (fs::u8path(folder) / fs::u8path(stem + ".png")).u8string();
    if (!ReadClipFrame(clip, n, frame)) {
      Err(Printable(source) + Format(": frame %d does not decode\n", n));
      status = 1;
    } else if (!WritePng(output, PreviewOf(frame.data(), clip.width, clip.height), &error)) {
      Err(Printable(output) + ": " + Printable(error) + "\n");
      status = 1;
    } else {
      Out(Printable(output) + "\n");
    }
    // Counts frames done, so the first pass reports 1 of total.
    AdvanceProgress(bar, n - range.first + 1);
  }
  FinishProgress(bar);
  CloseClip(clip);
  return status;
}

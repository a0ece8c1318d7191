/*
 * Checks, after a conversion, whether the copies of one numbered source run open from the output
 * folder as a single clip through the plug-in table, and reports that as text or JSON.
 * CheckCopiedClip first looks past the end of the source run for more numbered files. It then
 * opens the copy of frame 0 as the host would and compares each later frame's size with frame 0's,
 * adding one failure string per problem. Plays, ClipText and ClipJson only read the resulting
 * CopiedClip, and a clip plays when it has neither failures nor a gap note.
 */
#include "tools/convert_clips.h"

#include <filesystem>

#include "tools/clip.h"
#include "tools/clip_survey.h"
#include "tools/text_output.h"

namespace fs = std::filesystem;

namespace {

// Passed to FindFilesAfterGap with the source run; the message for a next file that exists speaks
// of the same 10,000-frame limit.
constexpr int32_t kGapWindow = 10000;

std::string CopyOf(const std::string& folder, const std::string& source) {
  // Only the source's file name is kept, placed inside folder, with both taken as UTF-8: source
  // "shots/a.0001.exr" and folder "out" give "out/a.0001.exr".
  return (fs::u8path(folder) / fs::u8path(source).filename()).u8string();
}

bool SameBox(const exrfile::Box& a, const exrfile::Box& b) {
  return a.xMin == b.xMin && a.yMin == b.yMin && a.xMax == b.xMax && a.yMax == b.yMax;
}

// A copy placed in its display window has the two windows alike.
bool Framed(const std::string& copy) {
  HeaderReport header;
  std::string ignored;
  exrfile::Box data;
  exrfile::Box display;
  // Failing to read the header or its windows counts as not framed, so a later size mismatch is
  // then reported as a plain size difference.
  return InspectFile(copy, &header, &ignored) && HeaderWindows(header, &data, &display) && SameBox(data, display);
}

}  // namespace

CopiedClip CheckCopiedClip(const PluginTable* table, const std::string& path, const std::string& folder) {
  CopiedClip result;
  result.path = path;
  // A path that is not part of a numbered run, or whose run length comes back as 0 or less, is
  // checked as a one-frame run.
  const int32_t run = NumberedRunLength(path) > 0 ? NumberedRunLength(path) : 1;
  Clip source;
  source.path = path;
  source.frameCount = run;
  source.sequence = true;
  // The source run is described as a sequence of run frames starting at path, so the search starts
  // past its last frame.
  const FilesAfterGap after = FindFilesAfterGap(source, kGapWindow);
  if (after.nextExists) {
    // The file one past the run's last frame exists, so the run was cut short at the limit rather
    // than ended by a missing file.
    result.gap = "the run stops at the plug-in's limit of 10,000 frames; " + FrameSourceName(path, run) +
                 " exists but is not part of it";
  } else if (after.count > 0) {
    // Otherwise numbered files lie beyond a missing frame: with a run of 3, frame 3's name is
    // named as missing and after.count files follow it, from after.first.
    result.gap = "the run ends before " + FrameSourceName(path, run) + Format(", which is missing; %d more numbered ", after.count) +
                 (after.count == 1 ? "file follows" : "files follow") + " the gap, from " + after.first;
  }
  result.firstCopy = CopyOf(folder, FrameSourceName(path, 0));
  Clip clip;
  std::string error;
  // The copy of frame 0 is what the host opens; if it fails to open, no per-frame check can be
  // made, and any gap note already set is kept.
  if (!OpenClip(table, result.firstCopy, &clip, &error)) {
    result.failures.push_back("the copies do not open as a clip: " + result.firstCopy + ": " + error);
    return result;
  }
  // A clip that is not a sequence counts as one frame, so every later frame of the run is then
  // reported as not playing.
  result.frames = clip.sequence ? clip.frameCount : 1;
  result.width = clip.width;
  result.height = clip.height;
  // Computed once here because each size mismatch below needs it.
  const bool firstFramed = Framed(result.firstCopy);
  for (int32_t n = 1; n < run; ++n) {
    const std::string copy = CopyOf(folder, FrameSourceName(path, n));
    // Once n reaches the clip's own frame count, frames n to run-1 cannot play and are reported in
    // one failure: a run of 10 with a 7-frame clip gives "frames 7 to 9", and the loop stops.
    if (n >= result.frames) {
      result.failures.push_back(Format(run - n == 1 ? "frame %d will not play: " : "frames %d to %d will not play: ", n,
                                       run - 1) +
                                "the clip of copies ends before " + copy + ", which is missing (its source was not converted)");
      break;
    }
    int32_t width = 0;
    int32_t height = 0;
    if (!FrameSize(clip, n, &width, &height)) {
      result.failures.push_back(Format("frame %d will not play: ", n) + copy + ": the plug-in refuses it");
    } else if (width != clip.width || height != clip.height) {
      // A mismatch is put down to display windows only when frame 0 and this copy both have equal
      // data and display windows, which is how framed copies are written.
      const bool windows = firstFramed && Framed(copy);
      result.failures.push_back(Format("frame %d will not play: ", n) + copy + ": " +
                                (windows ? "its display window differs from frame 0's: "
                                         : "another size than frame 0: ") +
                                Format("%d \xC3\x97 %d, not %d \xC3\x97 %d", width, height, clip.width, clip.height));
    }
  }
  // Reached only after a successful OpenClip; the early return above has nothing to close.
  CloseClip(clip);
  return result;
}

// A gap note alone, with no failures, is enough to make the run not play.
bool Plays(const CopiedClip& clip) { return clip.failures.empty() && clip.gap.empty(); }

std::string ClipText(const CopiedClip& clip) {
  std::string out = Printable(clip.path) + ": the copies ";
  out += Plays(clip) ? Format("play as one clip of %d frames, %d \xC3\x97 %d", clip.frames, clip.width, clip.height) +
                           " (" + Printable(clip.firstCopy) + ")\n"
                     : "do not play as one clip\n";
  for (const std::string& failure : clip.failures) out += "  " + Printable(failure) + "\n";
  if (!clip.gap.empty()) out += "  " + Printable(clip.gap) + "\n";
  return out;
}

std::string ClipJson(const CopiedClip& clip) {
  std::string out = "{\"path\":" + Json(clip.path) + ",\"firstCopy\":" + Json(clip.firstCopy) +
                    ",\"plays\":" + (Plays(clip) ? "true" : "false") +
                    Format(",\"frames\":%d,\"width\":%d,\"height\":%d,\"failures\":[", clip.frames, clip.width,
                           clip.height);
  // Failures keep their order from CheckCopiedClip, comma-separated.
  for (size_t i = 0; i < clip.failures.size(); ++i) out += (i ? "," : "") + Json(clip.failures[i]);
  out += "]";
  // The gap key is written only when there is a gap note, so a reader must treat it as optional.
  if (!clip.gap.empty()) out += ",\"gap\":" + Json(clip.gap);
  return out + "}";
}

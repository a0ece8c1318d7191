/*
 * Checks, after a conversion, that the copies of one numbered run open as a single clip through
 * the plug-in table. It first looks for numbered files past the run's end, then opens the copy of
 * the first frame and compares the size of each later frame with it. Each problem becomes a
 * ClipFailure carrying its fault, its frame and the copy's path. Plays asks for no failures and
 * for no numbered file after the run.
 */
#include "convert/clip_check.h"

#include "convert/plan.h"
#include "inspect/clip.h"
#include "inspect/clip_survey.h"

namespace {

// The window FindFilesAfterGap is given when it looks for numbered files after the run.
constexpr int32_t kGapWindow = 10000;

// A copy placed in its display window has the two windows alike.
bool Framed(const std::string& copy) {
  // Failing to inspect the copy, or to read its windows, counts as not framed.
  HeaderReport header;
  std::string ignored;
  exrfile::Box data;
  exrfile::Box display;
  return InspectFile(copy, &header, &ignored) && HeaderWindows(header, &data, &display) &&
         exrfile::SameBox(data, display);
}

// A failure of one frame: lastFrame equals frame unless the caller widens it, as kCopiesEnd does.
ClipFailure FailureOf(ClipFault fault, int32_t frame, const std::string& copy) {
  ClipFailure failure;
  failure.fault = fault;
  failure.frame = frame;
  failure.lastFrame = frame;
  failure.copy = copy;
  return failure;
}

}  // namespace

CopiedClip CheckCopiedClip(const PluginTable* table, const std::string& path, const std::string& folder) {
  CopiedClip result;
  result.path = path;
  // A path that is not a numbered run, or whose run length is zero, is checked as a run of one
  // frame.
  const int32_t run = NumberedRunLength(path) > 0 ? NumberedRunLength(path) : 1;
  Clip source;
  source.path = path;
  source.frameCount = run;
  source.sequence = true;
  const FilesAfterGap after = FindFilesAfterGap(source, kGapWindow);
  result.next = FrameSourceName(path, run);
  // A file right after the run means the run stopped at the limit, and files further on mean a
  // gap. In either case end no longer stays kWhole.
  if (after.nextExists) {
    result.end = RunEnd::kAtLimit;
  } else if (after.count > 0) {
    result.end = RunEnd::kGap;
    result.filesAfter = after.count;
    result.firstAfter = after.first;
  }
  result.firstCopy = OutputFor(folder, FrameSourceName(path, 0));
  Clip clip;
  std::string error;
  // The host opens the clip from its first copy. When that copy does not open, no frame can be
  // checked, so this is the only failure returned.
  if (!OpenClip(table, result.firstCopy, &clip, &error)) {
    ClipFailure failure = FailureOf(ClipFault::kDoesNotOpen, 0, result.firstCopy);
    failure.detail = error;
    result.failures.push_back(failure);
    return result;
  }
  // A copy opened as a single picture counts as a one-frame clip.
  result.frames = clip.sequence ? clip.frameCount : 1;
  result.width = clip.width;
  result.height = clip.height;
  // A size mismatch is reported as another display window only when both this copy and the
  // mismatching one are framed.
  const bool firstFramed = Framed(result.firstCopy);
  for (int32_t n = 1; n < run; ++n) {
    const std::string copy = OutputFor(folder, FrameSourceName(path, n));
    // Every copy from n on lies outside the clip, so one failure covers the rest and the loop
    // stops. For example, with run 10 and 6 frames it covers frames 6 to 9.
    if (n >= result.frames) {
      ClipFailure failure = FailureOf(ClipFault::kCopiesEnd, n, copy);
      failure.lastFrame = run - 1;
      result.failures.push_back(failure);
      break;
    }
    int32_t width = 0;
    int32_t height = 0;
    if (!FrameSize(clip, n, &width, &height)) {
      result.failures.push_back(FailureOf(ClipFault::kCopyRefused, n, copy));
    } else if (width != clip.width || height != clip.height) {
      ClipFailure failure =
          FailureOf(firstFramed && Framed(copy) ? ClipFault::kOtherDisplayWindow : ClipFault::kOtherSize, n, copy);
      failure.width = width;
      failure.height = height;
      result.failures.push_back(failure);
    }
  }
  // Reached only after OpenClip succeeded, since the early return comes before it.
  CloseClip(clip);
  return result;
}

// A gap or the frame limit keeps a clip from playing even with no failures.
bool Plays(const CopiedClip& clip) { return clip.failures.empty() && clip.end == RunEnd::kWhole; }

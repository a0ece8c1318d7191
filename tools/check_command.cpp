/*
 * Checks each clip named on the command line by opening it through the plug-in table, decoding
 * every frame and explaining each frame that fails. Check fills one CheckResult per path: the
 * refusal or the failures, frames whose channel layout differs from frame 0, numbered files beyond
 * a gap, the decode rate, and a note when frames differ in size only because their data windows
 * move inside one display window. The clip is closed before the result is returned. RunCheck
 * prints each result as text at once, or gathers one JSON document printed at the end, and returns
 * 1 if any path was refused or had a failing frame.
 */
#include "tools/check_command.h"

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "platform/platform.h"
#include "inspect/clip.h"
#include "inspect/clip_survey.h"
#include "tools/progress.h"
#include "tools/text_output.h"
#include "platform/tool_platform.h"

namespace {

// Numbered files after the gap are looked for this far.
constexpr int32_t kGapWindow = 10000;

// One frame worth reporting; `what` holds the failure reason in `failures` and the layout text in
// `otherLayouts`, and JsonNotes writes it under the key its caller names.
struct FrameNote {
  int32_t frame = 0;
  std::string file;
  std::string what;
  bool otherSize = false;  // the frame fails for its size alone
};

// Everything one path's check produced; when `refusal` is set, the counts and lists stay at their
// defaults because Check returns right after OpenClip fails.
struct CheckResult {
  std::string path;
  std::string refusal;
  Clip clip;
  int32_t framesRead = 0;
  int32_t framesDecoded = 0;
  std::vector<FrameNote> failures;
  std::vector<FrameNote> otherLayouts;  // decode or not, their layout is not frame 0's
  FilesAfterGap afterGap;
  double framesPerSecond = 0;
  std::string movingWindows;  // frames of other sizes share one display window: what convert makes of them
};

// Where frames fail for their size while every frame has the same display
// window, the data windows move inside it: convert frames them on it.
std::string MovingWindows(const CheckResult& result, const std::string& path) {
  // Runs only after Check has collected the failures, since it reads their `otherSize` flags.
  const Clip& clip = result.clip;
  const bool otherSizes = std::any_of(result.failures.begin(), result.failures.end(), [](const FrameNote& note) {
    return note.otherSize;
  });
  // Any other kind of failure, or a single image, gets no note: an empty string means nothing is
  // printed.
  if (!clip.sequence || !otherSizes) return "";
  exrfile::Box first;
  for (int32_t n = 0; n < clip.frameCount; ++n) {
    HeaderReport header;
    std::string ignored;
    exrfile::Box data;
    exrfile::Box display;
    // A frame whose header cannot be read, or has no windows, drops the note altogether rather
    // than judging from the frames seen so far.
    if (!InspectFile(FrameSourceName(path, n), &header, &ignored) || !HeaderWindows(header, &data, &display)) return "";
    if (n == 0) first = display;
    if (!exrfile::SameBox(display, first)) return "";
  }
  // Box bounds are inclusive and widened to 64 bits before subtracting, so xMin 0 and xMax 1919
  // give 1920, and extreme bounds cannot overflow.
  return "the data windows move inside one display window, " + std::to_string(int64_t{first.xMax} - first.xMin + 1) +
         " \xC3\x97 " + std::to_string(int64_t{first.yMax} - first.yMin + 1) +
         ": mondrel convert places every picture in it, and the copies play as one clip";
}

// Each channel's name and type name, comma separated, with the compression name added only when
// compression is not 0; two frames count as the same layout only when this whole text matches,
// order included.
std::string Layout(const HeaderReport& header) {
  std::string layout;
  for (size_t i = 0; i < header.channelNames.size(); ++i) {
    layout += (i ? ", " : "") + header.channelNames[i] + " " + PixelTypeName(header.channelTypes[i]);
  }
  if (header.compression != 0) layout += std::string(", ") + CompressionName(header.compression);
  return layout;
}

// Why frame `n`, read from `file`, did not decode.
std::string WhyFrameFails(const Clip& clip, const std::string& file, bool* otherSize) {
  const WideString wide = ToWide(file);
  if (!platform::PathExists(wide.c_str())) return "the file is missing (removed after the clip was opened?)";
  HeaderReport header;
  std::string error;
  // A header that cannot be parsed is reported with the parser's own error text.
  if (!InspectFile(file, &header, &error)) return "cannot read the file: " + error;
  const std::string refusal = ExplainRefusal(header);
  if (!refusal.empty()) return refusal;
  if (header.width != clip.width || header.height != clip.height) {
    *otherSize = true;
    return Format("another size than frame 0: %d x %d, not %d x %d", header.width, header.height, clip.width,
                  clip.height);
  }
  const std::vector<std::string> warnings = Warnings(header);
  if (!warnings.empty()) return warnings.front();
  // Reached when the header passes every check, so only the pixel data remains to blame.
  return "damaged pixel data (a chunk is cut short, or names a row outside the picture)";
}

CheckResult Check(const PluginTable* table, const std::string& path) {
  CheckResult result;
  result.path = path;
  if (!OpenClip(table, path, &result.clip, &result.refusal)) return result;
  const Clip& clip = result.clip;
  // Frame 0's layout is what every later frame of a sequence is compared against.
  const std::string firstLayout = Layout(clip.header);
  ProgressBar bar = StartProgress("check", clip.frameCount);
  std::vector<uint8_t> frame;
  const auto start = std::chrono::steady_clock::now();
  for (int32_t n = 0; n < clip.frameCount; ++n) {
    // A single image reads the same file whatever the frame number, so it is always named as frame
    // 0's file.
    const std::string file = FrameSourceName(path, clip.sequence ? n : 0);
    const bool decoded = ReadClipFrame(clip, n, frame);
    // Every frame is counted, whether or not it decodes, so framesRead equals frameCount once the
    // loop ends.
    ++result.framesRead;
    if (decoded) ++result.framesDecoded;
    // A single image reads the same file for every frame: one note says it.
    if (!decoded && (clip.sequence || result.failures.empty())) {
      bool otherSize = false;
      const std::string why = WhyFrameFails(clip, file, &otherSize);
      // The otherSize flag is kept so that MovingWindows can later tell size failures from other
      // failures.
      result.failures.push_back({n, file, why + (clip.sequence ? "" : " (every frame)"), otherSize});
    }
    // Frame 0 sets the reference layout, so only later frames of a sequence are compared; a header
    // that cannot be inspected adds no layout note here.
    if (clip.sequence && n > 0) {
      HeaderReport header;
      std::string ignored;
      if (InspectFile(file, &header, &ignored) && header.status > 0 && Layout(header) != firstLayout) {
        result.otherLayouts.push_back({n, file, Layout(header), false});
      }
    }
    AdvanceProgress(bar, n + 1);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  FinishProgress(bar);
  // Guards against dividing by zero when the clock shows no time passed.
  result.framesPerSecond = seconds > 0 ? result.framesRead / seconds : 0;
  result.afterGap = FindFilesAfterGap(clip, kGapWindow);
  result.movingWindows = MovingWindows(result, path);
  CloseClip(result.clip);
  return result;
}

// Only a refusal or a failing frame fails a path; other layouts, gaps and moving windows are
// reported but do not change the result or the exit code.
bool Passed(const CheckResult& result) { return result.refusal.empty() && result.failures.empty(); }

std::string Summary(const CheckResult& result) {
  const Clip& clip = result.clip;
  std::string summary = Format("%d of %d frames decode", result.framesDecoded, result.framesRead);
  if (result.framesDecoded < result.framesRead) summary += Format(", %d fail", result.framesRead - result.framesDecoded);
  // A single image decodes the same file for every frame, so the counts repeat one result.
  if (!clip.sequence) summary += " (a single image: every frame reads the same file)";
  return summary + Format("; %.1f frames per second", result.framesPerSecond);
}

void PrintText(const CheckResult& result) {
  const std::string path = Printable(result.path);
  if (!result.refusal.empty()) {
    // A clip that was readable but refused is labelled "refused:"; otherwise the reason follows
    // the path directly.
    Out(path + (result.clip.readable ? ": refused: " : ": ") + Printable(result.refusal) + "\n");
    return;
  }
  const Clip& clip = result.clip;
  std::string out = path + "\n";
  out += clip.sequence ? Format("  sequence of %d frames, %d x %d\n", clip.frameCount, clip.width, clip.height)
                       : Format("  single image, %d x %d\n", clip.width, clip.height);
  for (const FrameNote& failure : result.failures) {
    out += Format("  frame %d fails: ", failure.frame) + Printable(failure.file) + ": " + Printable(failure.what) + "\n";
  }
  for (const FrameNote& other : result.otherLayouts) {
    out += Format("  frame %d has another layout: ", other.frame) + Printable(other.file) + ": " +
           Printable(other.what) + "\n";
  }
  // `nextExists` means a numbered file exists right after the last frame, so the clip was cut at
  // the frame limit rather than at a gap.
  if (HasFrameNumber(result.path) && result.afterGap.nextExists) {
    out += "  the clip stops at the plug-in's limit of 10,000 frames; " +
           Printable(FrameSourceName(result.path, clip.frameCount)) + " exists but is not part of it\n";
  } else if (HasFrameNumber(result.path)) {
    // For a single image the first missing name is frame 1's, since the clip holds frame 0 alone.
    out += "  the clip ends before " + Printable(FrameSourceName(result.path, clip.sequence ? clip.frameCount : 1));
    out += result.afterGap.count > 0
               ? Format(result.afterGap.count == 1 ? ", which is missing; %d more numbered file follows the gap, from "
                                                   : ", which is missing; %d more numbered files follow the gap, from ",
                        result.afterGap.count) +
                     Printable(result.afterGap.first) + "\n"
               : ", which is missing; no numbered file follows\n";
  }
  if (!result.movingWindows.empty()) out += "  " + result.movingWindows + "\n";
  out += "  " + Summary(result) + "\n";
  Out(out);
}

// Writes a JSON array of {frame, file, key} objects; an empty list gives "[]".
std::string JsonNotes(const std::vector<FrameNote>& notes, const char* key) {
  std::string out = "[";
  for (size_t i = 0; i < notes.size(); ++i) {
    out += (i ? "," : "") + Format("{\"frame\":%d,\"file\":", notes[i].frame) + Json(notes[i].file) + ",\"" + key +
           "\":" + Json(notes[i].what) + "}";
  }
  return out + "]";
}

// A refused path gets a short object with just path, passed and reason.
std::string JsonObject(const CheckResult& result) {
  std::string out = "{\"path\":" + Json(result.path) + ",\"passed\":" + (Passed(result) ? "true" : "false");
  if (!result.refusal.empty()) return out + ",\"reason\":" + Json(result.refusal) + "}";
  const Clip& clip = result.clip;
  out += ",\"kind\":" + Json(clip.sequence ? "sequence" : "single image");
  out += Format(",\"width\":%d,\"height\":%d,\"framesRead\":%d,\"framesDecoded\":%d,\"framesPerSecond\":%.1f",
                clip.width, clip.height, result.framesRead, result.framesDecoded, result.framesPerSecond);
  out += ",\"failures\":" + JsonNotes(result.failures, "reason");
  out += ",\"otherLayouts\":" + JsonNotes(result.otherLayouts, "layout");
  // The gap fields appear only for numbered paths, matching the text output, which prints the gap
  // lines only in that case.
  if (HasFrameNumber(result.path)) {
    out += ",\"endsBefore\":" + Json(FrameSourceName(result.path, clip.sequence ? clip.frameCount : 1));
    out += Format(",\"filesAfterGap\":%d,\"nextExists\":%s", result.afterGap.count,
                  result.afterGap.nextExists ? "true" : "false");
    if (result.afterGap.count > 0) out += ",\"firstAfterGap\":" + Json(result.afterGap.first);
  }
  if (!result.movingWindows.empty()) out += ",\"movingWindows\":" + Json(result.movingWindows);
  return out + ",\"summary\":" + Json(Summary(result)) + "}";
}

}  // namespace

// Each path is checked and reported in turn; `status` becomes 1 for the first path that does not
// pass and stays 1.
int RunCheck(const PluginTable* table, const std::vector<std::string>& paths, bool json) {
  int status = 0;
  std::string document = "{\"command\":\"check\",\"files\":[";
  for (size_t i = 0; i < paths.size(); ++i) {
    const CheckResult result = Check(table, paths[i]);
    if (json) {
      document += (i ? "," : "") + JsonObject(result);
    } else {
      PrintText(result);
    }
    if (!Passed(result)) status = 1;
  }
  // The JSON document is printed once after all paths, so its array is closed only after every
  // file has been checked.
  if (json) Out(document + "]}\n");
  return status;
}

// Lines and JSON objects of `mondrel convert`'s report.
#include "tools/convert_wording.h"
#include "tools/text_output.h"

namespace {

// Both sides are widened to 64 bits before subtracting, so a box that spans the whole int32 range
// cannot overflow. The bounds are inclusive: xMin 0 and xMax 1919 give 1920.
std::string Size(const exrfile::Box& box) {
  return Format("%lld \xC3\x97 %lld", static_cast<long long>(int64_t{box.xMax} - box.xMin + 1),
                static_cast<long long>(int64_t{box.yMax} - box.yMin + 1));
}

// How the copy was framed, for a copy placed in its display window.
std::string FramingText(const Framing& framing) {
  const exrfile::Box& data = framing.data;
  // The data window's position is shown next to both sizes, because the same size can sit anywhere
  // inside the display window.
  std::string text = "placed in its display window " + Size(framing.display) + " (data window " + Size(data) +
                     Format(" at %d, %d)", data.xMin, data.yMin);
  const int64_t width = int64_t{data.xMax} - data.xMin + 1;
  const int64_t height = int64_t{data.yMax} - data.yMin + 1;
  // Dropping every column or every row leaves nothing to show. For example, a data window 100 wide
  // with 100 columns dropped returns early with the empty-frame sentence and gives no counts.
  if (framing.droppedColumns == width || framing.droppedRows == height) {
    return text + "; its data window lies wholly outside it: an empty frame";
  }
  // Counts appear only when something was dropped, and each word is pluralised on its own: "1
  // column and 3 rows".
  if (framing.droppedColumns > 0 || framing.droppedRows > 0) {
    text += Format("; %lld column%s and %lld row%s outside it dropped", static_cast<long long>(framing.droppedColumns),
                   framing.droppedColumns == 1 ? "" : "s", static_cast<long long>(framing.droppedRows),
                   framing.droppedRows == 1 ? "" : "s");
  }
  return text;
}

// Each name is escaped by Json and the names are separated by commas. An empty list gives "[]", so
// the key is always present in the object.
std::string JsonList(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) out += (i ? "," : "") + Json(names[i]);
  return out + "]";
}

}  // namespace

// Refused and kept files end after their reason. A converted line always names its channels, and
// adds part, layer, framing and dropped names only when they are non-empty or set. Each value
// taken from the file passes through Printable.
std::string FileLine(const FileResult& result) {
  const std::string source = Printable(result.source);
  if (result.outcome == Outcome::kRefused) return source + ": refused: " + Printable(RefusalText(result.refusal)) + "\n";
  if (result.outcome == Outcome::kKept) return source + ": kept: " + Printable(RefusalText(result.refusal)) + "\n";
  const PictureCopy& copy = result.copy;
  std::string line = source + " -> " + Printable(result.output) + ": converted";
  if (!copy.part.empty()) line += "; part " + Printable(copy.part);
  if (!copy.layer.empty()) line += "; layer " + Printable(copy.layer);
  line += "; channels " + Printable(Joined(copy.channels));
  if (copy.framing.framed) line += "; " + FramingText(copy.framing);
  if (!copy.droppedChannels.empty()) line += "; dropped " + Printable(Joined(copy.droppedChannels));
  if (!copy.droppedAttributes.empty()) line += "; attributes dropped " + Printable(Joined(copy.droppedAttributes));
  return line + "\n";
}

std::string FileJson(const FileResult& result) {
  // Indexed by the integer value of Outcome, so this order must follow the enum's order.
  static const char* const kOutcomes[] = {"converted", "refused", "kept"};
  std::string out = "{\"path\":" + Json(result.source) + ",\"output\":" + Json(result.output) +
                    ",\"outcome\":" + Json(kOutcomes[static_cast<int>(result.outcome)]);
  // Refused and kept objects stop after the reason and carry no windows, drops or byte counts.
  if (result.outcome != Outcome::kConverted) return out + ",\"reason\":" + Json(RefusalText(result.refusal)) + "}";
  const PictureCopy& copy = result.copy;
  if (!copy.part.empty()) out += ",\"part\":" + Json(copy.part);
  if (!copy.layer.empty()) out += ",\"layer\":" + Json(copy.layer);
  out += ",\"channels\":" + JsonList(copy.channels);
  const exrfile::Box& data = copy.framing.data;
  const exrfile::Box& display = copy.framing.display;
  // Each window is written as [xMin, yMin, xMax, yMax] with inclusive bounds, as stored in the
  // source.
  out += Format(",\"dataWindow\":[%d,%d,%d,%d],\"displayWindow\":[%d,%d,%d,%d]", data.xMin, data.yMin, data.xMax,
                data.yMax, display.xMin, display.yMin, display.xMax, display.yMax);
  // "display window": placed in it; "data window": kept as stored (--window data); "same": nothing to place.
  out += std::string(",\"framing\":") + (copy.framing.framed             ? "\"display window\""
                                         : exrfile::SameBox(data, display) ? "\"same\""
                                                                           : "\"data window\"");
  // Written even when zero, so every converted object has the same keys.
  out += Format(",\"droppedColumns\":%lld,\"droppedRows\":%lld", static_cast<long long>(copy.framing.droppedColumns),
                static_cast<long long>(copy.framing.droppedRows));
  out += ",\"droppedChannels\":" + JsonList(copy.droppedChannels);
  out += ",\"droppedAttributes\":" + JsonList(copy.droppedAttributes);
  // The byte counts close the object; they come from the result, not from the copy.
  return out + Format(",\"bytesIn\":%lld,\"bytesOut\":%lld}", static_cast<long long>(result.bytesIn),
                      static_cast<long long>(result.bytesOut));
}

// Builds one sentence for each kind of fault. A missing copy that covers several frames, for
// example frames 5 to 7, is named as a range rather than a single frame.
std::string ClipFailureText(const CopiedClip& clip, const ClipFailure& f) {
  const std::string frame = Format("frame %d will not play: ", f.frame);
  switch (f.fault) {
    case ClipFault::kDoesNotOpen: return "the copies do not open as a clip: " + f.copy + ": " + f.detail;
    case ClipFault::kCopiesEnd:
      return (f.lastFrame == f.frame ? frame : Format("frames %d to %d will not play: ", f.frame, f.lastFrame)) +
             "the clip of copies ends before " + f.copy + ", which is missing (its source was not converted)";
    case ClipFault::kCopyRefused: return frame + f.copy + ": the plug-in refuses it";
    case ClipFault::kOtherDisplayWindow:
    case ClipFault::kOtherSize:
      return frame + f.copy + ": " +
             (f.fault == ClipFault::kOtherDisplayWindow ? "its display window differs from frame 0's: "
                                                        : "another size than frame 0: ") +
             Format("%d \xC3\x97 %d, not %d \xC3\x97 %d", f.width, f.height, clip.width, clip.height);
  }
  // Reached only for a fault value the switch does not list.
  return "";
}

// Only a run stopped at the frame limit and a run broken by a gap have sentences. Any other end
// gives an empty string.
std::string ClipEndText(const CopiedClip& clip) {
  if (clip.end == RunEnd::kAtLimit) {
    return "the run stops at the plug-in's limit of 10,000 frames; " + clip.next + " exists but is not part of it";
  }
  if (clip.end == RunEnd::kGap) {
    return "the run ends before " + clip.next + Format(", which is missing; %d more numbered ", clip.filesAfter) +
           (clip.filesAfter == 1 ? "file follows" : "files follow") + " the gap, from " + clip.firstAfter;
  }
  return "";
}

// Gives a summary line, then one indented line for each failure, then the reason the run ended
// when it did not end with the files.
std::string ClipText(const CopiedClip& clip) {
  std::string out = Printable(clip.path) + ": the copies ";
  out += Plays(clip) ? Format("play as one clip of %d frames, %d \xC3\x97 %d", clip.frames, clip.width, clip.height) +
                           " (" + Printable(clip.firstCopy) + ")\n"
                     : "do not play as one clip\n";
  for (const ClipFailure& failure : clip.failures) out += "  " + Printable(ClipFailureText(clip, failure)) + "\n";
  if (clip.end != RunEnd::kWhole) out += "  " + Printable(ClipEndText(clip)) + "\n";
  return out;
}

// Carries the same content as ClipText: failures become an array of sentences, and "gap" is
// present only when the run did not end with the files.
std::string ClipJson(const CopiedClip& clip) {
  std::string out = "{\"path\":" + Json(clip.path) + ",\"firstCopy\":" + Json(clip.firstCopy) +
                    ",\"plays\":" + (Plays(clip) ? "true" : "false") +
                    Format(",\"frames\":%d,\"width\":%d,\"height\":%d,\"failures\":[", clip.frames, clip.width,
                           clip.height);
  for (size_t i = 0; i < clip.failures.size(); ++i) out += (i ? "," : "") + Json(ClipFailureText(clip, clip.failures[i]));
  out += "]";
  if (clip.end != RunEnd::kWhole) out += ",\"gap\":" + Json(ClipEndText(clip));
  return out + "}";
}

/*
 * Implements the info command. Inspect opens each path through the plug-in table and gathers into
 * a FileInfo what the host would be told: frame names, warnings, a check hint and a window note.
 * It closes the clip before returning, so the printers only read gathered values. The results
 * print either as indented text or as one JSON object per file, all collected into a single
 * document. A refused file or a first frame that doesn't decode makes the status 1, but later
 * paths are still inspected.
 */
#include "tools/info_command.h"

#include <new>

#include "inspect/clip.h"
#include "inspect/clip_survey.h"
#include "tools/text_output.h"

namespace {

// Captured while the clip is open; the printers read clip's fields after CloseClip has run.
struct FileInfo {
  std::string path;
  std::string refusal;  // empty when the plug-in opened it
  Clip clip;
  std::string firstFrame;
  std::string lastFrame;
  bool firstFrameDecodes = false;
  std::vector<std::string> warnings;
  std::string hint;
  std::string window;  // what of the display window the plug-in shows, where it is not the data window
};

FileInfo Inspect(const PluginTable* table, const std::string& path) {
  FileInfo info;
  info.path = path;
  // On refusal only path, refusal and what OpenClip left in clip are set; the printers use
  // clip.readable to word the message.
  if (!OpenClip(table, path, &info.clip, &info.refusal)) return info;
  const Clip& clip = info.clip;
  info.warnings = Warnings(clip.header);
  // Names only for sequences: a 48-frame sequence names frames 0 and 47.
  if (clip.sequence) {
    info.firstFrame = FrameSourceName(path, 0);
    info.lastFrame = FrameSourceName(path, clip.frameCount - 1);
  }
  std::vector<uint8_t> frame;
  // Only frame 0 is decoded, as a quick test of the pixel data.
  info.firstFrameDecodes = ReadClipFrame(clip, 0, frame);
  // Each header warning already says why no frame decodes; the guess is
  // for the rest.
  if (!info.firstFrameDecodes && info.warnings.empty()) {
    info.warnings.push_back("the first frame does not decode (damaged pixel data?)");
  }
  info.hint = CheckHint(clip);
  info.window = WindowNote(clip.header);
  CloseClip(info.clip);
  return info;
}

// One "name type" pair per channel, joined by ", "; channelTypes is read at each index of
// channelNames.
std::string ChannelList(const HeaderReport& header) {
  std::string channels;
  for (size_t i = 0; i < header.channelNames.size(); ++i) {
    channels += (i ? ", " : "") + header.channelNames[i] + " " + PixelTypeName(header.channelTypes[i]);
  }
  return channels;
}

void PrintText(const FileInfo& info) {
  const std::string path = Printable(info.path);
  if (!info.refusal.empty()) {
    // A readable file that the plug-in declined reads "refused"; otherwise the reason stands
    // alone.
    Out(path + (info.clip.readable ? ": refused: " : ": ") + Printable(info.refusal) + "\n");
    return;
  }
  const Clip& clip = info.clip;
  std::string out = path + "\n";
  if (clip.sequence) {
    out += Format("  kind:         sequence of %d frames\n", clip.frameCount);
    out += "  first frame:  " + Printable(info.firstFrame) + "\n";
    out += "  last frame:   " + Printable(info.lastFrame) + "\n";
  } else {
    out += Format("  kind:         single image (the host sees %d identical frames)\n", clip.frameCount);
  }
  out += Format("  size:         %d x %d\n", clip.width, clip.height);
  out += Format("  frame rate:   %d/%d\n", clip.rate, clip.scale);
  out += Format("  frame count:  %d\n", clip.frameCount);
  // The format description is fixed text; only the code comes from the clip.
  out += "  pixel format: " + Printable(clip.formatCode) + " (half-float RGBA, 64 bits per pixel)\n";
  out += "  channels:     " + Printable(ChannelList(clip.header)) + "\n";
  if (!info.window.empty()) out += "  window:       " + info.window + "\n";
  if (!info.hint.empty()) out += "  see also:     mondrel check: " + Printable(info.hint) + "\n";
  Out(out);
  // Warnings go to standard error after the block on standard output, so they stay out of the
  // summary text.
  for (const std::string& warning : info.warnings) Err(path + ": warning: " + Printable(warning) + "\n");
}

std::string JsonObject(const FileInfo& info) {
  std::string out = "{\"path\":" + Json(info.path);
  out += ",\"accepted\":" + std::string(info.refusal.empty() ? "true" : "false");
  // A refused file's object holds only path, accepted and reason.
  if (!info.refusal.empty()) return out + ",\"reason\":" + Json(info.refusal) + "}";
  const Clip& clip = info.clip;
  out += ",\"kind\":" + Json(clip.sequence ? "sequence" : "single image");
  out += Format(",\"width\":%d,\"height\":%d,\"rate\":%d,\"scale\":%d,\"frameCount\":%d", clip.width, clip.height,
                clip.rate, clip.scale, clip.frameCount);
  out += ",\"pixelFormat\":" + Json(clip.formatCode);
  if (clip.sequence) out += ",\"firstFrame\":" + Json(info.firstFrame) + ",\"lastFrame\":" + Json(info.lastFrame);
  out += ",\"firstFrameDecodes\":" + std::string(info.firstFrameDecodes ? "true" : "false");
  out += ",\"channels\":[";
  for (size_t i = 0; i < clip.header.channelNames.size(); ++i) {
    out += (i ? "," : "") + std::string("{\"name\":") + Json(clip.header.channelNames[i]) +
           ",\"type\":" + Json(PixelTypeName(clip.header.channelTypes[i])) + "}";
  }
  out += "],\"warnings\":[";
  for (size_t i = 0; i < info.warnings.size(); ++i) out += (i ? "," : "") + Json(info.warnings[i]);
  out += "]";
  if (!info.hint.empty()) out += ",\"checkHint\":" + Json(info.hint);
  exrfile::Box data;
  exrfile::Box display;
  // Both windows appear only when HeaderWindows reports them.
  if (HeaderWindows(clip.header, &data, &display)) {
    out += Format(",\"dataWindow\":[%d,%d,%d,%d],\"displayWindow\":[%d,%d,%d,%d]", data.xMin, data.yMin, data.xMax,
                  data.yMax, display.xMin, display.yMin, display.xMax, display.yMax);
  }
  if (!info.window.empty()) out += ",\"window\":" + Json(info.window);
  return out + "}";
}

}  // namespace

int RunInfo(const PluginTable* table, const std::vector<std::string>& paths, bool json) {
  int status = 0;
  // Built in both modes but printed only for JSON, once every path has been inspected.
  std::string document = "{\"command\":\"info\",\"files\":[";
  for (size_t i = 0; i < paths.size(); ++i) {
    const FileInfo info = Inspect(table, paths[i]);
    if (json) {
      document += (i ? "," : "") + JsonObject(info);
    } else {
      PrintText(info);
    }
    // Decided for each file, so one bad file fails the run while the rest still print.
    if (!info.refusal.empty() || !info.firstFrameDecodes) status = 1;
  }
  if (json) Out(document + "]}\n");
  return status;
}

/*
 * Builds a contact-sheet PNG from a clip: every n-th frame is decoded, shrunk to a thumbnail and
 * placed in a grid with its frame number underneath. RunSheet picks the frames and a thumbnail
 * size that keeps the sheet within bounds, then paints the background. It then draws each
 * thumbnail with DrawThumbnail, or a red box when the frame does not decode, and labels it with
 * DrawLabel. A frame that fails makes the result 1, but the sheet is still written.
 */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "inspect/clip.h"
#include "tools/digit_font.h"
#include "tools/picture_commands.h"
#include "tools/png_preview.h"
#include "tools/progress.h"
#include "tools/text_output.h"

namespace {

constexpr int kThumbnailWidth = 160;  // thumbnails fit a square of this side
constexpr int kSmallestThumbnail = 16;
constexpr int64_t kLargestSheetSide = 16384;
constexpr int kGap = 6;
constexpr int kLabelScale = 2;
// The label band holds five glyph rows at scale 2 plus 6 rows of space, 16 rows in all.
constexpr int kLabelHeight = 5 * kLabelScale + 6;
constexpr float kBackground = 0.02f;  // linear grey behind transparent pixels

// Paints an opaque rectangle, clipped at the sheet's right and bottom edges.
void Fill(Rgba8& sheet, int left, int top, int width, int height, uint8_t r, uint8_t g, uint8_t b) {
  for (int y = top; y < top + height && y < sheet.height; ++y) {
    for (int x = left; x < left + width && x < sheet.width; ++x) {
      uint8_t* pixel = &sheet.pixels[(static_cast<size_t>(y) * sheet.width + x) * 4];
      pixel[0] = r;
      pixel[1] = g;
      pixel[2] = b;
      pixel[3] = 255;
    }
  }
}

// Box-filters the frame down to the thumbnail in linear light, over the
// background where it is transparent.
void DrawThumbnail(Rgba8& sheet, int left, int top, int width, int height, const std::vector<uint8_t>& frame,
                   int frameWidth, int frameHeight) {
  for (int ty = 0; ty < height; ++ty) {
    // Each thumbnail pixel averages the source rectangle [x0, x1) x [y0, y1): for a 1920-wide
    // frame in a 160-wide thumbnail, tx 0 covers x 0 to 11. The max keeps at least one source
    // pixel.
    const int y0 = static_cast<int>(static_cast<int64_t>(ty) * frameHeight / height);
    const int y1 = std::max(y0 + 1, static_cast<int>(static_cast<int64_t>(ty + 1) * frameHeight / height));
    for (int tx = 0; tx < width; ++tx) {
      const int x0 = static_cast<int>(static_cast<int64_t>(tx) * frameWidth / width);
      const int x1 = std::max(x0 + 1, static_cast<int>(static_cast<int64_t>(tx + 1) * frameWidth / width));
      float sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          // Source pixels are 8 bytes: half R, G, B and A, each low byte first.
          const uint8_t* pixel = &frame[(static_cast<size_t>(y) * frameWidth + x) * 8];
          float alpha = HalfToFloat(static_cast<uint16_t>(pixel[6] | pixel[7] << 8));
          // A NaN compares false here, so it clamps to 0 like any negative value.
          alpha = alpha > 0 ? std::min(alpha, 1.0f) : 0.0f;
          for (int k = 0; k < 3; ++k) {
            float value = HalfToFloat(static_cast<uint16_t>(pixel[2 * k] | pixel[2 * k + 1] << 8));
            value = value > 0 ? std::min(value, 1.0f) : 0.0f;
            // Each sample is composited over kBackground in linear light before averaging, so
            // transparent areas come out as that dark grey.
            sum[k] += value * alpha + kBackground * (1 - alpha);
          }
        }
      }
      const float count = static_cast<float>((y1 - y0) * (x1 - x0));
      uint8_t* out = &sheet.pixels[(static_cast<size_t>(top + ty) * sheet.width + left + tx) * 4];
      for (int k = 0; k < 3; ++k) out[k] = ToSrgb8(sum[k] / count);
      out[3] = 255;
    }
  }
}

void DrawLabel(Rgba8& sheet, int left, int top, const std::string& text) {
  for (int y = 0; y < 5 * kLabelScale; ++y) {
    for (int x = 0; x < DigitTextWidth(text, kLabelScale); ++x) {
      if (DigitTextCovers(text, x, y, kLabelScale)) Fill(sheet, left + x, top + y, 1, 1, 235, 235, 235);
    }
  }
}

}  // namespace

int RunSheet(const PluginTable* table, const std::string& path, const std::string& output, int columns, int every) {
  Clip clip;
  std::string error;
  if (!OpenClip(table, path, &clip, &error)) {
    Out(Printable(path) + (clip.readable ? ": refused: " : ": ") + Printable(error) + "\n");
    return 1;
  }
  std::vector<int32_t> frames;
  const int32_t count = clip.sequence ? clip.frameCount : 1;
  // Frames 0, every, 2 * every and so on below count are shown: 100 frames with every 10 give ten
  // thumbnails.
  for (int32_t n = 0; n < count; n += every) frames.push_back(n);
  const int shown = static_cast<int>(frames.size());
  // Columns are kept between 1 and the number shown, so a short clip leaves no empty columns.
  columns = std::max(1, std::min(columns, shown));
  // Rows round up: 25 frames in 8 columns take 4 rows.
  const int64_t rows = (shown + columns - 1) / columns;
  // Thumbnails shrink until the sheet fits its bound; past the smallest,
  // the sheet is refused rather than made huge.
  int64_t thumbWidth = 0;
  int64_t thumbHeight = 0;
  int64_t sheetWidth = 0;
  int64_t sheetHeight = 0;
  // Tries sides 160, 80, 40 and 20, and refuses when 20 still does not fit, since 10 is under
  // kSmallestThumbnail.
  for (int64_t side = kThumbnailWidth;; side /= 2) {
    const int64_t longer = std::max(clip.width, clip.height);
    // The longer side fits `side` and a frame is never enlarged: a 1920 x 1080 clip at side 160
    // gives 160 x 90, and 8 columns by 4 rows give a 1334 x 454 sheet.
    thumbWidth = std::max<int64_t>(1, std::min<int64_t>(clip.width, side * clip.width / longer));
    // The min with side matters when the width was raised to 1: a 1 x 100000 frame gets a 1 x 160
    // thumbnail.
    thumbHeight = std::max<int64_t>(1, std::min<int64_t>(side, clip.height * thumbWidth / clip.width));
    sheetWidth = kGap + columns * (thumbWidth + kGap);
    sheetHeight = kGap + rows * (thumbHeight + kLabelHeight + kGap);
    if (sheetWidth <= kLargestSheetSide && sheetHeight <= kLargestSheetSide) break;
    if (side / 2 < kSmallestThumbnail) {
      CloseClip(clip);
      Out(Printable(path) + Format(": a sheet of %d frames in %d columns would be larger than %lld pixels a side; "
                                   "show fewer frames with --every, or choose other --columns\n",
                                   shown, columns, static_cast<long long>(kLargestSheetSide)));
      return 1;
    }
  }
  Rgba8 sheet;
  sheet.width = static_cast<int>(sheetWidth);
  sheet.height = static_cast<int>(sheetHeight);
  sheet.pixels.assign(static_cast<size_t>(sheet.width) * static_cast<size_t>(sheet.height) * 4, 0);
  // Dark grey fills the gaps and the label bands, and the thumbnails are drawn over it.
  Fill(sheet, 0, 0, sheet.width, sheet.height, 24, 24, 24);

  ProgressBar bar = StartProgress("sheet", shown);
  std::vector<uint8_t> frame;
  int status = 0;
  for (int i = 0; i < shown; ++i) {
    // Thumbnail i goes to column i % columns and row i / columns.
    const int left = static_cast<int>(kGap + (i % columns) * (thumbWidth + kGap));
    const int top = static_cast<int>(kGap + (i / columns) * (thumbHeight + kLabelHeight + kGap));
    const int32_t n = frames[i];
    if (ReadClipFrame(clip, n, frame)) {
      DrawThumbnail(sheet, left, top, static_cast<int>(thumbWidth), static_cast<int>(thumbHeight), frame, clip.width,
                    clip.height);
    } else {
      // A frame that does not decode becomes a red box with a message on standard error, and the
      // remaining frames are still drawn.
      Fill(sheet, left, top, static_cast<int>(thumbWidth), static_cast<int>(thumbHeight), 120, 20, 20);
      Err(Printable(FrameSourceName(path, clip.sequence ? n : 0)) + Format(": frame %d does not decode\n", n));
      status = 1;
    }
    // The label sits 4 rows under the thumbnail, inside the label band, and shows the number
    // FrameSourceNumber gives for that frame.
    DrawLabel(sheet, left, top + static_cast<int>(thumbHeight) + 4, std::to_string(FrameSourceNumber(path, clip.sequence ? n : 0)));
    AdvanceProgress(bar, i + 1);
  }
  FinishProgress(bar);
  // The clip is closed before the PNG is written, on this path as on the refusal above.
  CloseClip(clip);
  if (!WritePng(output, sheet, &error)) {
    Err(Printable(output) + ": " + Printable(error) + "\n");
    return 1;
  }
  Out(Printable(output) + "\n");
  // This is 0 only when every shown frame decoded.
  return status;
}

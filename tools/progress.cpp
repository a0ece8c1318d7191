/*
 * Draws a one-line text progress bar on standard error. StartProgress records the label, the total
 * and the start time. AdvanceProgress redraws at most every 100 ms, and FinishProgress draws the
 * full bar and ends the line. Nothing is drawn when ErrorIsTerminal() reports false.
 */
#include "tools/progress.h"

#include <cstdio>

#include "platform/tool_platform.h"

namespace {

void Draw(const ProgressBar& bar, int done) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - bar.start).count();
  const int width = 30;
  // Cells scale with progress: 5 of 20 done fills 5 * 30 / 20 = 7 of the 30 cells, and a total of
  // 0 shows a full bar.
  const int filled = bar.total > 0 ? done * width / bar.total : width;
  std::string cells(static_cast<size_t>(filled), '#');
  cells.append(static_cast<size_t>(width - filled), '.');
  std::fprintf(stderr, "\r%s [%s] %d/%d  %.1f frames/s", bar.label.c_str(), cells.c_str(), done, bar.total,
               seconds > 0 ? done / seconds : 0.0);
  std::fflush(stderr);
}

}  // namespace

ProgressBar StartProgress(const std::string& label, int total) {
  ProgressBar bar;
  bar.label = label;
  bar.total = total;
  bar.visible = ErrorIsTerminal();
  bar.start = bar.lastDrawn = std::chrono::steady_clock::now();
  return bar;
}

void AdvanceProgress(ProgressBar& bar, int done) {
  if (!bar.visible) return;
  const auto now = std::chrono::steady_clock::now();
  // The final count is drawn however soon it follows the previous draw.
  if (done < bar.total && now - bar.lastDrawn < std::chrono::milliseconds(100)) return;
  bar.lastDrawn = now;
  Draw(bar, done);
}

void FinishProgress(ProgressBar& bar) {
  if (!bar.visible) return;
  Draw(bar, bar.total);
  std::fprintf(stderr, "\n");
}

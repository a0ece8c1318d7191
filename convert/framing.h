// Where the copy's picture lies: placed in the source's display window
// (the source's pixels where the windows meet, zero elsewhere), or as the
// data window stores it.
#pragma once

#include <cstdint>

#include "reader/exr_file.h"

struct Framing {
  exrfile::Box data;     // the source's windows
  exrfile::Box display;
  exrfile::Box window;   // the copy's data window
  bool framed = false;   // placed in a display window other than its data window
  int64_t width = 0;     // of `window`
  int64_t height = 0;
  int64_t droppedColumns = 0;  // of the data window, outside the display window
  int64_t droppedRows = 0;
};

Framing FrameOf(const exrfile::Part& part, bool keepDataWindow);

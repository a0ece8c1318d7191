/*
 * Works out where the copy's picture lies. The display window is used unless keepDataWindow is set
 * or the two windows are the same box. When framed, it also counts the data-window columns and
 * rows that fall outside the display window.
 */
#include "convert/framing.h"

#include <algorithm>

Framing FrameOf(const exrfile::Part& part, bool keepDataWindow) {
  Framing framing;
  framing.data = part.dataWindow;
  framing.display = exrfile::DisplayWindowOf(part.attributes);
  const exrfile::Box& data = framing.data;
  const exrfile::Box& frame = framing.display;
  framing.framed = !keepDataWindow && !exrfile::SameBox(frame, data);
  framing.window = framing.framed ? frame : data;
  framing.width = int64_t{framing.window.xMax} - framing.window.xMin + 1;
  framing.height = int64_t{framing.window.yMax} - framing.window.yMin + 1;
  if (framing.framed) {
    // The overlap can come out negative when the windows do not meet; it is clamped to 0 so that
    // all of them count as dropped. For example, data x 0..99 with display x 50..149 overlap 50,
    // dropping 50.
    const int64_t columns = std::min<int64_t>(data.xMax, frame.xMax) - std::max<int64_t>(data.xMin, frame.xMin) + 1;
    const int64_t rows = std::min<int64_t>(data.yMax, frame.yMax) - std::max<int64_t>(data.yMin, frame.yMin) + 1;
    framing.droppedColumns = part.width - std::max<int64_t>(columns, 0);
    framing.droppedRows = part.height - std::max<int64_t>(rows, 0);
  }
  return framing;
}

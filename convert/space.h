// Whether a run's copies fit on the destination's volume, decided before
// the first byte is written: each copy's size comes from its source's
// headers, and the sum, with a margin left for everything else on the
// volume, is held against the space free there.
#pragma once

#include <cstdint>

#include "convert/plan.h"
#include "convert/run.h"

struct SpaceCheck {
  int64_t needed = 0;          // bytes of every copy the run will write
  int64_t neededAsHalves = 0;  // the same with --half
  int64_t available = -1;      // free on the volume; -1 where the system does not say
  int64_t margin = 0;          // left free beside the copies
};

SpaceCheck CheckSpace(const Plan& plan, const RunOptions& options);

inline bool Fits(const SpaceCheck& check, int64_t needed) {
  return check.available < 0 || needed + check.margin <= check.available;
}

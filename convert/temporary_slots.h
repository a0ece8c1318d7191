// The temporary files in flight, kept where an interrupt handler may read
// them without allocating or locking; each platform's handler removes them.
#pragma once

#include <atomic>

#include "convert/output_file.h"
#include "platform/platform.h"
#include "sequence/sequence_name.h"

struct TemporarySlot {
  std::atomic<bool> used{false};
  WideChar widePath[kWideStoreUnits];
  char path[4096];
};
extern TemporarySlot gTemporaries[kTemporarySlots];

// Installed on the first temporary file noted.
void InstallInterruptHandler();

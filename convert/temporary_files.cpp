#include <atomic>
#include <cstdio>

#include "convert/temporary_slots.h"
#include "platform/tool_platform.h"
#include "sequence/sequence_name.h"

TemporarySlot gTemporaries[kTemporarySlots];

namespace {

std::atomic<bool> gHandlerInstalled{false};

}  // namespace

void NoteTemporaryFile(int slot, const std::string& path) {
  if (!gHandlerInstalled.exchange(true)) InstallInterruptHandler();
  TemporarySlot& entry = gTemporaries[slot];
  const WideString wide = ToWide(path);
  CopyWideBounded(entry.widePath, kWideStoreUnits, wide.c_str());
  std::snprintf(entry.path, sizeof entry.path, "%s", path.c_str());
  entry.used.store(true);
}

void ForgetTemporaryFile(int slot) { gTemporaries[slot].used.store(false); }

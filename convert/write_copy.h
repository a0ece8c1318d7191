// The last stage of one copy: written under a temporary name in its folder,
// flushed, read back through the plug-in as a host will, and only then put
// in place under its own name.
#pragma once

#include <atomic>
#include <mutex>

#include "convert/run.h"

struct WriteContext {
  const PluginTable* table = nullptr;
  bool force = false;
  std::mutex* plugIn = nullptr;  // opens and frame reads of the plug-in run one at a time
  // Set once a write finds the disk full: no copy starts after it.
  std::atomic<bool>* diskFull = nullptr;
};

// Fills in the outcome of `result`, whose copy holds the bytes, and
// releases them. `slot` is the writer's own temporary-file slot. After the
// disk was found full, the copy is not written: Reason::kRunStopped.
void WriteCopy(const WriteContext& context, FileResult& result, int slot);

// A copy already there is kept unless --force replaces it.
bool KeptForExisting(const std::string& output, bool force, FileResult& result);

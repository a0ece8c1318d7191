// The last stage of one copy: written under a temporary name in its folder,
// flushed, read back through the plug-in as a host will, and only then put
// in place under its own name.
#pragma once

#include <mutex>

#include "convert/run.h"

struct WriteContext {
  const PluginTable* table = nullptr;
  bool force = false;
  std::mutex* plugIn = nullptr;  // opens and frame reads of the plug-in run one at a time
};

// Fills in the outcome of `result`, whose copy holds the bytes, and
// releases them. `slot` is the writer's own temporary-file slot.
void WriteCopy(const WriteContext& context, FileResult& result, int slot);

// A copy already there is kept unless --force replaces it.
bool KeptForExisting(const std::string& output, bool force, FileResult& result);

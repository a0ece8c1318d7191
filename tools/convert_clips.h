// After `mondrel convert`: whether the copies of each numbered run play as
// one clip when the host opens them, and where they would not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/plugin_table.h"

struct CopiedClip {
  std::string path;                   // the numbered PATH given
  std::string firstCopy;              // the copy the host would open
  int32_t frames = 0;                 // of the clip the copies make
  int32_t width = 0;
  int32_t height = 0;
  std::vector<std::string> failures;  // each frame that will not play, with why
  std::string gap;                    // where the source run ends, where numbered files follow
};

// Opens the copies of the run that `path` stands for, as the host will,
// from the copy of its first frame in `folder`.
CopiedClip CheckCopiedClip(const PluginTable* table, const std::string& path, const std::string& folder);

bool Plays(const CopiedClip& clip);
std::string ClipText(const CopiedClip& clip);
std::string ClipJson(const CopiedClip& clip);

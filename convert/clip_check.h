// After a run is converted: whether the copies of each numbered run play as
// one clip when the host opens them, and where they would not.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "plugin/plugin_table.h"

enum class ClipFault : uint8_t {
  kDoesNotOpen,         // the first copy: `detail` says why
  kCopiesEnd,           // frames `frame` to `lastFrame`: the clip of copies ends before `copy`
  kCopyRefused,         // the plug-in refuses `copy`
  kOtherDisplayWindow,  // `copy` is width x height: both placed in display windows that differ
  kOtherSize,           // `copy` is width x height, not the first frame's size
};

struct ClipFailure {
  ClipFault fault = ClipFault::kDoesNotOpen;
  int32_t frame = 0;
  int32_t lastFrame = 0;
  std::string copy;
  std::string detail;
  int32_t width = 0;
  int32_t height = 0;
};

enum class RunEnd : uint8_t {
  kWhole,    // no numbered file follows the run
  kAtLimit,  // the run stops at the plug-in's 10,000 frames and `next` exists
  kGap,      // `next` is missing and `filesAfter` numbered files follow, from `firstAfter`
};

struct CopiedClip {
  std::string path;       // the numbered PATH given
  std::string firstCopy;  // the copy the host would open
  int32_t frames = 0;     // of the clip the copies make
  int32_t width = 0;
  int32_t height = 0;
  std::vector<ClipFailure> failures;
  RunEnd end = RunEnd::kWhole;
  std::string next;
  int32_t filesAfter = 0;
  std::string firstAfter;
};

// Opens the copies of the run that `path` stands for, as the host will,
// from the copy of its first frame in `folder`.
CopiedClip CheckCopiedClip(const PluginTable* table, const std::string& path, const std::string& folder);

bool Plays(const CopiedClip& clip);

// What a run of `mondrel convert` will do, before it does any of it: every
// source the paths stand for, the copy each becomes, and the sources that
// cannot be copied for their name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/refusal.h"

// The copy of `source` in `folder`: its file name there.
std::string OutputFor(const std::string& folder, const std::string& source);

struct PlannedCopy {
  std::string source;
  std::string output;
  Refusal refusal;  // kSameName where another source takes the same copy
};

// A numbered run, once however many of its files were named.
struct PlannedRun {
  std::string path;            // the path that named it
  std::vector<size_t> copies;  // its files, as indexes of the plan's copies
};

struct Plan {
  std::string folder;               // where the copies go
  std::vector<PlannedCopy> copies;  // in the order of the paths, each source once
  std::vector<PlannedRun> runs;
  std::string heldSource;           // a source the folder holds under its own name: nothing may run
};

// A numbered file stands for its run, any other file for itself.
Plan PlanCopies(const std::vector<std::string>& paths, const std::string& folder);

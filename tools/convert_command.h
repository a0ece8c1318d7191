#pragma once

#include <string>
#include <vector>

#include "convert/run.h"
#include "plugin/plugin_table.h"

struct ConvertOptions {
  RunOptions run;
  std::string folder;  // -o DIR
  bool json = false;
};

// `mondrel convert`: every file of every PATH (a numbered file standing for
// its run) copied into the folder as a file the plug-in opens, each read
// back through `table` before it counts. Exit status: 0 when every file was
// converted or its copy kept and every run's copies play, 1 when a file was
// refused or a run's copies do not play, 2 when the folder would hold a
// source.
struct ConvertTotals {
  int converted = 0;
  int refused = 0;
  int kept = 0;
};
int RunConvert(const PluginTable* table, const std::vector<std::string>& paths, const ConvertOptions& options,
               ConvertTotals* totals = nullptr);

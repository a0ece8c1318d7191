// `mondrel PATH...` with no command, as Explorer starts the tool with the
// files and folders dropped on it: each converted with the defaults of
// `convert` into a folder named "mondrel" beside it.
#pragma once

#include <string>
#include <vector>

#include "plugin/plugin_table.h"

// Whether these operands are all files or folders, so that no command was meant.
bool AllPathsExist(const std::vector<std::string>& paths);

// Converts them; on Windows, when the console is the tool's alone, waits
// for Enter after the summary so that its window stays open.
int RunDropped(const PluginTable* table, const std::vector<std::string>& paths);

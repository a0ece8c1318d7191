/*
 * Converts paths given with no command: operands are grouped by the folder named "mondrel" that
 * their copies go to, the convert command runs once per group with default options, and the
 * per-group totals are added into one summary line. A folder operand stands for its own EXR files
 * in name order, a file operand for itself. AllPathsExist decides beforehand whether the operands
 * are paths at all.
 */
#include "tools/drop_command.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>

#include "tools/convert_command.h"
#include "tools/text_output.h"
#include "platform/tool_platform.h"

namespace fs = std::filesystem;

namespace {

// Lowers each byte as unsigned char, so ".EXR" and ".Exr" match too and bytes above 127 don't
// reach tolower as negative values.
bool IsExrFile(const fs::path& path) {
  std::string extension = path.extension().u8string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension == ".exr";
}

// The sources each operand stands for, by the folder their copies go to: a
// folder's own EXR files (not its subfolders'), or the file itself.
std::map<std::string, std::vector<std::string>> SourcesByFolder(const std::vector<std::string>& paths) {
  std::map<std::string, std::vector<std::string>> groups;
  for (const std::string& path : paths) {
    std::error_code error;
    const fs::path source = fs::u8path(path);
    if (fs::is_directory(source, error)) {
      std::vector<std::string> files;
      // An error from opening or stepping the iterator ends the listing early, so an unreadable
      // folder gives an empty group.
      for (fs::directory_iterator it(source, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error) && IsExrFile(it->path())) files.push_back(it->path().u8string());
      }
      // directory_iterator gives no set order, so names are sorted to convert frames in name
      // order.
      std::sort(files.begin(), files.end());
      // operator[] creates the group even when no files were found; RunDropped skips such empty
      // groups.
      std::vector<std::string>& group = groups[(source / "mondrel").u8string()];
      group.insert(group.end(), files.begin(), files.end());
    } else {
      // Anything that isn't a folder, including a path whose check failed, goes beside itself:
      // shots/a.exr goes to shots/mondrel, and a bare a.exr has an empty parent, giving "mondrel"
      // in the working folder.
      groups[(source.parent_path() / "mondrel").u8string()].push_back(path);
    }
  }
  return groups;
}

}  // namespace

bool AllPathsExist(const std::vector<std::string>& paths) {
  std::error_code error;
  // An empty list is false, so a bare "mondrel" stays a usage error; a path whose check fails
  // counts as missing.
  return !paths.empty() && std::all_of(paths.begin(), paths.end(), [&](const std::string& path) {
    return fs::exists(fs::u8path(path), error);
  });
}

int RunDropped(const PluginTable* table, const std::vector<std::string>& paths) {
  int status = 0;
  ConvertTotals all;
  std::vector<std::string> folders;
  // std::map visits keys in sorted order, so groups convert and are named in folder-name order.
  for (const auto& group : SourcesByFolder(paths)) {
    if (group.second.empty()) continue;
    ConvertOptions options;
    options.folder = group.first;
    ConvertTotals totals;
    // One failing group sets status 1, but the later groups still run.
    if (RunConvert(table, group.second, options, &totals) != 0) status = 1;
    all.converted += totals.converted;
    all.refused += totals.refused;
    all.kept += totals.kept;
    folders.push_back(group.first);
  }
  std::string where;
  for (const std::string& folder : folders) where += (where.empty() ? "" : ", ") + Printable(folder);
  Out(folders.empty() ? std::string("mondrel: no EXR files in what was given\n")
                      : Format("mondrel: %d converted, %d refused, %d kept, into ", all.converted, all.refused,
                               all.kept) +
                            where + "\n");
  // Nothing to convert is a failure even though no conversion failed.
  if (folders.empty()) status = 1;
  if (ConsoleIsOursAlone()) {
    Out("Press Enter to close this window.");
    std::fflush(stdout);
    std::getchar();
  }
  return status;
}

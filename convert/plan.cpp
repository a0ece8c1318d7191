#include "convert/plan.h"

#include <filesystem>
#include <map>
#include <set>

#include "inspect/clip.h"

namespace fs = std::filesystem;

std::string OutputFor(const std::string& folder, const std::string& source) {
  return (fs::u8path(folder) / fs::u8path(source).filename()).u8string();
}

namespace {

// Every file each PATH stands for, as the host takes it; each file once.
std::vector<std::string> SourceFiles(const std::vector<std::string>& paths) {
  std::vector<std::string> files;
  std::set<std::string> seen;
  for (const std::string& path : paths) {
    const int32_t run = NumberedRunLength(path);
    for (int32_t n = 0; n < (run > 1 ? run : 1); ++n) {
      const std::string file = run > 1 ? FrameSourceName(path, n) : path;
      if (seen.insert(file).second) files.push_back(file);
    }
  }
  return files;
}

// Each numbered run once, however many of its files were named, with the
// copies of its files.
std::vector<PlannedRun> NumberedRuns(const std::vector<std::string>& paths, const std::vector<std::string>& sources) {
  std::map<std::string, size_t> indexOf;
  for (size_t i = 0; i < sources.size(); ++i) indexOf.emplace(sources[i], i);
  std::vector<PlannedRun> runs;
  std::set<std::string> covered;
  for (const std::string& path : paths) {
    if (!HasFrameNumber(path) || covered.count(path) != 0) continue;
    PlannedRun run{path, {}};
    const int32_t length = NumberedRunLength(path);
    for (int32_t n = 0; n < length; ++n) {
      const std::string file = FrameSourceName(path, n);
      covered.insert(file);
      const auto found = indexOf.find(file);
      if (found != indexOf.end()) run.copies.push_back(found->second);
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

// A folder that holds one of the sources under its own name would have the
// copy replace it.
std::string SourceInFolder(const std::vector<std::string>& sources, const std::string& folder) {
  for (const std::string& source : sources) {
    std::error_code error;
    const fs::path output = fs::u8path(OutputFor(folder, source));
    if (fs::exists(output, error) && fs::equivalent(output, fs::u8path(source), error)) return source;
  }
  return "";
}

}  // namespace

Plan PlanCopies(const std::vector<std::string>& paths, const std::string& folder) {
  Plan plan;
  plan.folder = folder;
  const std::vector<std::string> sources = SourceFiles(paths);
  plan.heldSource = SourceInFolder(sources, folder);
  plan.runs = NumberedRuns(paths, sources);
  // Two sources of one name would both be written to the same copy.
  std::map<std::string, size_t> outputs;
  for (size_t i = 0; i < sources.size(); ++i) {
    PlannedCopy copy;
    copy.source = sources[i];
    copy.output = OutputFor(folder, sources[i]);
    const auto taken = outputs.emplace(copy.output, i);
    if (!taken.second) copy.refusal = RefusalOf(Reason::kSameName, sources[taken.first->second], copy.output);
    plan.copies.push_back(std::move(copy));
  }
  return plan;
}

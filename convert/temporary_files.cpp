/*
 * Keeps one process-wide registry, behind a single mutex, of the temporary path each writer slot
 * holds and of whether the run is stopping. Writers take LockTemporaries, check RunIsStopping, and
 * note or forget their slot's path while holding it. StopRunAndRemoveTemporaries sets the flag and
 * removes every noted file under the same lock, so nothing is noted after its sweep.
 * ParseTemporaryName reads back the names TemporaryName builds, recovering the process number.
 */
#include "convert/temporary_files.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "convert/output_file.h"

namespace fs = std::filesystem;

namespace {

struct Registry {
  std::mutex lock;
  bool stopping = false;
  // One path per writer slot; an empty string means the slot holds nothing.
  std::string paths[kCopySlots];
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

const char kSuffix[] = ".mondrel-tmp";

}  // namespace

std::unique_lock<std::mutex> LockTemporaries() { return std::unique_lock<std::mutex>(TheRegistry().lock); }

bool RunIsStopping() { return TheRegistry().stopping; }

// There is no bounds check: `slot` must be below kCopySlots, and the caller holds the lock.
void NoteTemporary(int slot, const std::string& path) { TheRegistry().paths[slot] = path; }

void ForgetTemporary(int slot) { TheRegistry().paths[slot].clear(); }

void StopRunAndRemoveTemporaries() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> guard(registry.lock);
  registry.stopping = true;
  for (std::string& path : registry.paths) {
    if (!path.empty()) RemoveFilePatiently(path);
    path.clear();
  }
}

std::string TemporaryName(const std::string& target, uint32_t process, int slot) {
  const fs::path path = fs::u8path(target);
  const std::string name =
      "." + path.filename().u8string() + "." + std::to_string(process) + "-" + std::to_string(slot) + kSuffix;
  return (path.parent_path() / fs::u8path(name)).u8string();
}

// ".NAME.PID-SLOT.mondrel-tmp"
bool ParseTemporaryName(const std::string& name, uint32_t* process) {
  const size_t suffix = sizeof kSuffix - 1;
  // Beyond the suffix, at least five characters must remain for the dots, digits and dash.
  if (name.size() <= suffix + 4 || name[0] != '.' || name.compare(name.size() - suffix, suffix, kSuffix) != 0) {
    return false;
  }
  const std::string stem = name.substr(0, name.size() - suffix);
  const size_t dash = stem.rfind('-');
  // The dot taken is the last one before the dash, so a name with dots of its own still parses:
  // ".a.b.exr.42-3" gives process "42" and slot "3".
  const size_t dot = stem.rfind('.', dash == std::string::npos ? std::string::npos : dash);
  if (dash == std::string::npos || dot == std::string::npos || dot + 1 >= dash || dash + 1 >= stem.size()) return false;
  const std::string digits = stem.substr(dot + 1, dash - dot - 1);
  const std::string slot = stem.substr(dash + 1);
  // Ten digits at most keeps stoull from overflowing; zero and values above UINT32_MAX are refused
  // below.
  if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos ||
      slot.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const uint64_t value = std::stoull(digits);
  if (value == 0 || value > UINT32_MAX) return false;
  *process = static_cast<uint32_t>(value);
  return true;
}

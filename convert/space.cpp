#include "convert/space.h"

#include <algorithm>
#include <filesystem>

#include "convert/output_file.h"

namespace fs = std::filesystem;

namespace {

// Headers and chunk tables sit at a file's start; a larger table is read
// whole.
constexpr int64_t kHeaderRead = int64_t{1} << 20;

// The copy's size as asked and as halves; 0 for a file refused before its
// pixels are read, which writes nothing.
void CopySizes(const std::string& source, const ConvertRequest& request, int64_t* asAsked, int64_t* asHalves) {
  *asAsked = *asHalves = 0;
  FileBytes bytes;
  int64_t size = 0;
  std::string why;
  if (!ReadFileStart(source, kHeaderRead, &bytes, &size, &why)) return;
  ConvertRequest halves = request;
  halves.half = true;
  int64_t asked = CopyBytesOf(bytes.data(), static_cast<int64_t>(bytes.size()), request);
  if (asked < 0 && size > static_cast<int64_t>(bytes.size())) {
    if (!ReadFileStart(source, size, &bytes, &size, &why)) return;
    asked = CopyBytesOf(bytes.data(), static_cast<int64_t>(bytes.size()), request);
  }
  if (asked < 0) return;
  *asAsked = asked;
  *asHalves = std::max<int64_t>(CopyBytesOf(bytes.data(), static_cast<int64_t>(bytes.size()), halves), 0);
}

}  // namespace

SpaceCheck CheckSpace(const Plan& plan, const RunOptions& options) {
  SpaceCheck check;
  for (const PlannedCopy& copy : plan.copies) {
    if (Refused(copy.refusal)) continue;
    std::error_code code;
    if (!options.force && fs::exists(fs::u8path(copy.output), code)) continue;  // kept: nothing written
    int64_t asked = 0, halves = 0;
    CopySizes(copy.source, options.request, &asked, &halves);
    check.needed += asked;
    check.neededAsHalves += options.request.half ? asked : halves;
  }
  check.available = FreeBytesFor(plan.folder);
  // Room for the rest of the volume's users: 2% of the copies, at least 32 MiB.
  check.margin = std::max<int64_t>(int64_t{32} << 20, check.needed / 50);
  return check;
}

/*
 * Checks that a part's chunks lie back to back as they are read: only a single-part scanline part
 * is checked, taken from its last chunk down when its line order is not 0, each chunk after the
 * first starting where the one before it ended.
 */
#include "reader/read_order.h"

namespace exrfile {

ReadOrder::ReadOrder(const File& file, size_t part)
    : sequential_((file.version & kMultiPartFlag) == 0 && !file.parts[part].tiled),
      upwards_(file.parts[part].lineOrder == 0) {}

int64_t ReadOrder::Index(int64_t k, int64_t chunks) const { return sequential_ && !upwards_ ? chunks - 1 - k : k; }

bool ReadOrder::Follows(int64_t k, int64_t start, int64_t end) {
  // A refusal leaves end_ as it was, so Misplaced names where the chunk before ended.
  if (sequential_ && k > 0 && start != end_) return false;
  end_ = end;
  return true;
}

std::string ReadOrder::Misplaced(const std::string& name, int64_t start) const {
  return name + " is not stored where the chunk read before it ends (byte " + std::to_string(end_) +
         "), as its table entry, " + std::to_string(start) + ", says";
}

bool ReadOrder::Follows(int64_t k, int64_t start, int64_t end, const std::string& name, std::string* error) {
  if (Follows(k, start, end)) return true;
  *error = Misplaced(name, start);
  return false;
}

}  // namespace exrfile

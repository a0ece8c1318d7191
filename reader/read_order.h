// Where each chunk of a part must lie, in the order readers take them.
#pragma once

#include <cstdint>
#include <string>

#include "reader/exr_file.h"

namespace exrfile {

// The order in which a part's chunks are read. A single-part scanline file
// is read as the OpenEXR library reads it: in its line order, from the
// first chunk's table entry on, each chunk where the one before it ends.
// Where its table says otherwise the picture depends on the reader, and the
// file is refused.
class ReadOrder {
 public:
  ReadOrder(const File& file, size_t part);
  // The index of the k-th chunk read of `chunks`.
  int64_t Index(int64_t k, int64_t chunks) const;
  // Whether the k-th chunk read, at bytes start to end, lies where it must;
  // false with `error` naming it.
  bool Follows(int64_t k, int64_t start, int64_t end, const std::string& name, std::string* error);
  bool Follows(int64_t k, int64_t start, int64_t end);
  // Why the chunk called `name`, at `start`, is not where it must be.
  std::string Misplaced(const std::string& name, int64_t start) const;

 private:
  bool sequential_;
  bool upwards_;
  int64_t end_ = 0;
};

}  // namespace exrfile

/*
 * Reads a file, whole or only its first bytes, into a FileBytes buffer through the platform's file
 * calls, after widening the path. Both return false, with a reason in `error`, when the file
 * cannot be opened, its size is unknown, fewer bytes arrive than wanted, or memory runs out.
 */
#include <algorithm>
#include <new>

#include "convert/output_file.h"
#include "platform/platform.h"
#include "platform/tool_platform.h"

bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* error) try {
  const WideString wide = ToWide(path);
  const platform::FileHandle file = platform::OpenFileForReading(wide.c_str());
  if (file == platform::kInvalidFile) {
    *error = SystemReason(path);
    return false;
  }
  const int64_t size = platform::FileSize(file);
  bool complete = size >= 0;
  if (complete) bytes->resize(static_cast<size_t>(size));
  for (int64_t done = 0; complete && done < size;) {
    // Pieces are at most 2^30 bytes so each count fits the uint32_t the read takes: a file of 3 x
    // 2^30 bytes takes three reads.
    const int64_t piece = size - done < (int64_t{1} << 30) ? size - done : (int64_t{1} << 30);
    uint32_t read = 0;
    // A read that yields no bytes ends the loop as incomplete, so a file that shrank after its
    // size was taken cannot spin forever.
    complete = platform::ReadFromFile(file, bytes->data() + done, static_cast<uint32_t>(piece), &read) && read > 0;
    done += read;
  }
  platform::CloseFile(file);
  if (!complete) *error = "cannot read the whole file";
  return complete;
} catch (const std::bad_alloc&) {
  *error = "not enough memory to read it";
  return false;
}


bool ReadFileStart(const std::string& path, int64_t limit, FileBytes* bytes, int64_t* fileSize,
                   std::string* error) try {
  const WideString wide = ToWide(path);
  const platform::FileHandle file = platform::OpenFileForReading(wide.c_str());
  if (file == platform::kInvalidFile) {
    *error = SystemReason(path);
    return false;
  }
  *fileSize = platform::FileSize(file);
  // A negative size reads nothing and fails below; otherwise at most `limit` bytes arrive in one
  // read, and `fileSize` tells the caller whether more lie past them.
  const int64_t want = *fileSize < 0 ? 0 : std::min(*fileSize, limit);
  bytes->resize(static_cast<size_t>(want));
  uint32_t read = 0;
  const bool complete = *fileSize >= 0 && (want == 0 || (platform::ReadFromFile(file, bytes->data(),
                                                                                static_cast<uint32_t>(want), &read) &&
                                                         read == want));
  platform::CloseFile(file);
  if (!complete) *error = "cannot read the file";
  return complete;
} catch (const std::bad_alloc&) {
  *error = "not enough memory to read it";
  return false;
}

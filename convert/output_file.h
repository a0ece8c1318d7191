// Whole files in and out for `mondrel convert`: sources read at once through
// the plug-in's own way of opening files, and copies that appear under
// their names whole and flushed, or not at all, whatever stops the run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/file_bytes.h"

// Reads the file at `path` whole. False with the system's reason.
bool ReadWholeFile(const std::string& path, FileBytes* bytes, std::string* error);

// Workers that may hold a copy on its way at once.
constexpr int kCopySlots = 16;

// A copy written and flushed but not yet under its name. On Linux it is
// an unnamed file (O_TMPFILE) where the file system allows it, read through
// /proc/self/fd; elsewhere it has a temporary name in the copy's folder,
// ".NAME.PID-SLOT.mondrel-tmp", which an interrupt removes and a later run
// removes once no running process holds it.
struct PendingCopy {
  std::string target;     // its name once published
  std::string readPath;   // where it can be opened meanwhile
  std::string temporary;  // its temporary name; empty while it has none
  int descriptor = -1;    // the unnamed file's, kept open until published
  int slot = 0;
  bool diskFull = false;  // the write failed for lack of space
};

// Writes `size` bytes as the copy that will become `target` and flushes
// them to the disk. False with the system's reason, or because the run is
// stopping, and nothing left behind.
bool WriteCopyFile(const std::string& target, int slot, const uint8_t* bytes, size_t size, PendingCopy* copy,
                   std::string* error);

// Gives the copy its name, and returns once the name is on the disk. A
// name that is taken fails unless `replace` is set. False with the
// system's reason; the copy is then still pending.
bool PublishCopy(PendingCopy& copy, bool replace, std::string* error);

// Removes what is left of a copy that is not published.
void DiscardCopy(PendingCopy& copy);

// Makes `folder` and the folders above it that are missing, each flushed
// to the disk with the folder that holds it.
bool MakeFolders(const std::string& folder, std::string* error);

// Removes the temporary files in `folder` of convert runs whose process no
// longer runs; returns how many.
int RemoveStaleTemporaries(const std::string& folder);

// Starts, once, the one place that takes an interrupt (Ctrl-C, a closed
// terminal, a termination request): it stops the run, removes the copies
// in flight and ends the tool as the signal would. Signals ignored when
// the tool started stay ignored (nohup, a background job). On POSIX the
// calling thread and the workers it starts after this never take them.
void WatchForInterrupts();

// Reads at most `limit` bytes from the start of the file at `path`, and
// its whole size. False with the system's reason.
bool ReadFileStart(const std::string& path, int64_t limit, FileBytes* bytes, int64_t* fileSize, std::string* error);

// Bytes free to this user on the volume that holds `folder` (or would hold
// it: the nearest folder above that exists); -1 where the system does not
// say.
int64_t FreeBytesFor(const std::string& folder);

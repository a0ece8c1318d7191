/*
 * Finishes one decoded copy: writes it under a temporary name, has the plug-in open it and decode
 * a frame, and only then publishes it under its own name, discarding the temporary on any failure.
 * Each failing step leaves its own Refusal, and a write that finds the disk full sets the shared
 * flag, so every later WriteCopy refuses with kRunStopped. Plug-in reads run one at a time under
 * the context's mutex. The copy's bytes are released whatever the outcome.
 */
#include "convert/write_copy.h"

#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>

#include "convert/output_file.h"
#include "exr/mondrel.h"
#include "platform/tool_platform.h"

namespace fs = std::filesystem;

namespace {

// The plug-in opens the copy and decodes a frame of it, as a host will.
// The frame lands in the copy's own bytes, already written out: a frame's
// worth of fresh pages costs more than the decode.
bool PlugInReadsBack(const PluginTable* table, const std::string& path, PictureCopy& copy, Refusal* refusal) {
  const WideString wide = ToWide(path);
  void* handle = table->open(wide.c_str());
  if (handle == nullptr) {
    *refusal = RefusalOf(Reason::kCopyRefused);
    return false;
  }
  InputInfo info;
  std::memset(&info, 0, sizeof info);
  const int64_t frameBytes = FrameByteCount(copy.width, copy.height);
  // readFrame writes width x height x 8 bytes, so a smaller buffer is grown first; a bad_alloc
  // here is caught in WriteCopy.
  if (static_cast<int64_t>(copy.bytes.size()) < frameBytes) copy.bytes.resize(static_cast<size_t>(frameBytes));
  const bool read = table->getInformation(handle, &info) &&
                    table->readFrame(handle, 0, copy.bytes.data()) == static_cast<int32_t>(frameBytes);
  table->close(handle);
  if (!read) *refusal = RefusalOf(Reason::kCopyNotDecoded);
  return read;
}

}  // namespace

bool KeptForExisting(const std::string& output, bool force, FileResult& result) {
  std::error_code error;
  // A failed existence check counts as no file there.
  if (force || !fs::exists(fs::u8path(output), error)) return false;
  result.outcome = Outcome::kKept;
  result.refusal = RefusalOf(Reason::kExists, output);
  return true;
}

void WriteCopy(const WriteContext& context, FileResult& result, int slot) {
  // Taken before the bytes are released below, so bytesOut can still report them.
  const int64_t written = static_cast<int64_t>(result.copy.bytes.size());
  PendingCopy pending;
  std::string why;
  Refusal refusal;
  bool done = false;
  if (context.diskFull->load()) {
    refusal = RefusalOf(Reason::kRunStopped);
  } else if (!WriteCopyFile(result.output, slot, result.copy.bytes.data(), result.copy.bytes.size(), &pending, &why)) {
    // Only a full disk sets the shared flag; any other write failure refuses just this copy.
    if (pending.diskFull) context.diskFull->store(true);
    refusal = RefusalOf(pending.diskFull ? Reason::kDiskFull : Reason::kCannotWrite, result.output, why);
  } else {
    done = true;
    try {
      std::lock_guard<std::mutex> lock(*context.plugIn);
      done = PlugInReadsBack(context.table, pending.readPath, result.copy, &refusal);
    } catch (const std::bad_alloc&) {
      done = false;
      refusal = RefusalOf(Reason::kNoMemory);
      refusal.first = result.copy.width;
      refusal.second = result.copy.height;
    }
    if (done && !PublishCopy(pending, context.force, &why)) {
      done = false;
      refusal = RefusalOf(Reason::kCannotPublish, "", why);
    }
    if (!done) DiscardCopy(pending);
  }
  result.bytesOut = done ? written : 0;
  FileBytes().swap(result.copy.bytes);
  // Without --force, a failure yields to a file now standing at the output: the result becomes
  // kept with kExists instead of this refusal.
  if (!done && KeptForExisting(result.output, context.force, result)) return;  // it appeared while we worked
  result.outcome = done ? Outcome::kConverted : Outcome::kRefused;
  result.refusal = refusal;
}

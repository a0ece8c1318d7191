#include "convert/write_copy.h"

#include <cstring>
#include <filesystem>
#include <new>

#include "convert/output_file.h"
#include "exr/mondrel.h"
#include "platform/tool_platform.h"

#ifdef _WIN32
#include <process.h>
#define MONDREL_PROCESS_ID _getpid()
#else
#include <unistd.h>
#define MONDREL_PROCESS_ID getpid()
#endif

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
  if (static_cast<int64_t>(copy.bytes.size()) < frameBytes) copy.bytes.resize(static_cast<size_t>(frameBytes));
  const bool read = table->getInformation(handle, &info) &&
                    table->readFrame(handle, 0, copy.bytes.data()) == static_cast<int32_t>(frameBytes);
  table->close(handle);
  if (!read) *refusal = RefusalOf(Reason::kCopyNotDecoded);
  return read;
}

std::string TemporaryNameFor(const std::string& output, int slot) {
  const fs::path target = fs::u8path(output);
  const std::string name = "." + target.filename().u8string() + "." + std::to_string(MONDREL_PROCESS_ID) + "-" +
                           std::to_string(slot) + ".mondrel-tmp";
  return (target.parent_path() / fs::u8path(name)).u8string();
}

}  // namespace

bool KeptForExisting(const std::string& output, bool force, FileResult& result) {
  std::error_code error;
  if (force || !fs::exists(fs::u8path(output), error)) return false;
  result.outcome = Outcome::kKept;
  result.refusal = RefusalOf(Reason::kExists, output);
  return true;
}

void WriteCopy(const WriteContext& context, FileResult& result, int slot) {
  const std::string temporary = TemporaryNameFor(result.output, slot);
  NoteTemporaryFile(slot, temporary);
  const int64_t written = static_cast<int64_t>(result.copy.bytes.size());
  std::string why;
  Refusal refusal;
  bool done = WriteNewFile(temporary, result.copy.bytes.data(), result.copy.bytes.size(), &why);
  if (!done) {
    refusal = RefusalOf(Reason::kCannotWrite, temporary, why);
  } else {
    try {
      std::lock_guard<std::mutex> lock(*context.plugIn);
      done = PlugInReadsBack(context.table, temporary, result.copy, &refusal);
    } catch (const std::bad_alloc&) {
      done = false;
      refusal = RefusalOf(Reason::kNoMemory);
      refusal.first = result.copy.width;
      refusal.second = result.copy.height;
    }
    if (done && !MoveIntoPlace(temporary, result.output, context.force, &why)) {
      done = false;
      refusal = RefusalOf(Reason::kCannotPublish, "", why);
    }
    if (!done) RemoveFile(temporary);
  }
  ForgetTemporaryFile(slot);
  result.bytesOut = done ? written : 0;
  FileBytes().swap(result.copy.bytes);
  if (!done && KeptForExisting(result.output, context.force, result)) return;  // it appeared while we worked
  result.outcome = done ? Outcome::kConverted : Outcome::kRefused;
  result.refusal = refusal;
}

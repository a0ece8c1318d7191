/*
 * Windows implementation of the output_file.h interface. A copy is created under a temporary name
 * and noted while holding the temporaries lock, flushed, then moved onto its name with MoveFileExW
 * under the same lock. Because both steps check RunIsStopping under that lock, a stop either comes
 * first and refuses them or finds the temporary noted and removes it. Interrupts reach
 * StopRunAndRemoveTemporaries through a console control handler. Renames and removals that meet a
 * file held by another program are retried.
 */
#include <windows.h>

#include <filesystem>
#include <mutex>

#include "convert/output_file.h"
#include "convert/temporary_files.h"
#include "platform/tool_platform.h"

namespace fs = std::filesystem;

namespace {

// Antivirus and indexing software open new files for a moment: a rename or
// a removal that meets one is tried again for about a second.
bool HeldByAnother(DWORD code) {
  return code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED || code == ERROR_LOCK_VIOLATION;
}

template <typename Step>
bool Patiently(Step step) {
  // Up to 51 attempts with 50 pauses of 20 ms, about a second in all.
  for (int attempt = 0;; ++attempt) {
    if (step()) return true;
    // GetLastError is read right after the failed step, before Sleep can change it.
    if (attempt >= 50 || !HeldByAnother(GetLastError())) return false;
    Sleep(20);
  }
}

bool Fail(std::string* error) {
  *error = SystemErrorText(GetLastError());
  return false;
}

bool WriteAndFlush(HANDLE file, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    // Pieces are capped at 2^30 bytes because WriteFile takes a DWORD length; a short write counts
    // as failure.
    const size_t piece = size - done < (size_t{1} << 30) ? size - done : (size_t{1} << 30);
    DWORD count = 0;
    if (!WriteFile(file, bytes + done, static_cast<DWORD>(piece), &count, nullptr) || count != piece) return false;
    done += count;
  }
  // On the disk before it is renamed into place: a copy reported as
  // converted must survive a power cut.
  return FlushFileBuffers(file) != 0;
}

BOOL WINAPI StopOnInterrupt(DWORD) {
  StopRunAndRemoveTemporaries();
  // Returning FALSE lets the next handler in the chain act on the event after the temporaries are
  // gone.
  return FALSE;  // and on to the default handler, which ends the tool
}

}  // namespace

bool WriteCopyFile(const std::string& target, int slot, const uint8_t* bytes, size_t size, PendingCopy* copy,
                   std::string* error) {
  *copy = PendingCopy();
  copy->target = target;
  copy->slot = slot;
  const std::string temporary = TemporaryName(target, GetCurrentProcessId(), slot);
  const WideString wide = ToWide(temporary);
  HANDLE file;
  {
    // Stop check, creation and noting happen under one lock, so no temporary can appear unseen by
    // a stop.
    auto lock = LockTemporaries();
    if (RunIsStopping()) {
      *error = "the run was interrupted";
      return false;
    }
    // Shared for deletion, so that an interrupt can remove it while it is open.
    file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    // CREATE_NEW fails when the name already exists; nothing is noted then.
    if (file == INVALID_HANDLE_VALUE) return Fail(error);
    NoteTemporary(slot, temporary);
  }
  copy->temporary = copy->readPath = temporary;
  bool written = WriteAndFlush(file, bytes, size);
  if (!written) {
    // diskFull is read before Fail, which also reads GetLastError for the message.
    copy->diskFull = GetLastError() == ERROR_DISK_FULL || GetLastError() == ERROR_HANDLE_DISK_FULL;
    Fail(error);
  }
  // A close that fails after a good write still fails the copy; Fail returns false into `written`.
  if (!CloseHandle(file) && written) written = Fail(error);
  if (!written) DiscardCopy(*copy);
  return written;
}

bool PublishCopy(PendingCopy& copy, bool replace, std::string* error) {
  auto lock = LockTemporaries();
  if (RunIsStopping()) {
    *error = "the run was interrupted";
    return false;
  }
  const WideString from = ToWide(copy.temporary);
  const WideString to = ToWide(copy.target);
  const DWORD flags = MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0);
  // MOVEFILE_WRITE_THROUGH returns only once the move is on the disk. Without `replace`, a taken
  // name fails and the temporary stays pending.
  if (!Patiently([&] { return MoveFileExW(from.c_str(), to.c_str(), flags) != 0; })) return Fail(error);
  ForgetTemporary(copy.slot);
  copy.temporary.clear();
  return true;
}

void DiscardCopy(PendingCopy& copy) {
  // A published or already discarded copy has no temporary, so this is a no-op for it.
  if (copy.temporary.empty()) return;
  auto lock = LockTemporaries();
  RemoveFilePatiently(copy.temporary);
  ForgetTemporary(copy.slot);
  copy.temporary.clear();
}

void RemoveFilePatiently(const std::string& path) {
  const WideString wide = ToWide(path);
  Patiently([&] { return DeleteFileW(wide.c_str()) != 0; });
}

bool MakeFolders(const std::string& folder, std::string* error) {
  std::error_code code;
  // Unlike the POSIX version, the new folders are not flushed to the disk here.
  fs::create_directories(fs::u8path(folder), code);
  if (fs::is_directory(fs::u8path(folder), code)) return true;
  *error = "cannot make the folder " + folder;
  return false;
}

int RemoveStaleTemporaries(const std::string& folder) {
  int removed = 0;
  std::error_code code;
  // Listing stops at the first error; what was removed so far is still counted.
  for (fs::directory_iterator entry(fs::u8path(folder), code), end; !code && entry != end; entry.increment(code)) {
    uint32_t process = 0;
    if (!ParseTemporaryName(entry->path().filename().u8string(), &process) || process == GetCurrentProcessId()) {
      continue;
    }
    // A process that runs still holds its own; one that cannot be asked is
    // taken to run.
    HANDLE handle = OpenProcess(SYNCHRONIZE, FALSE, process);
    // ERROR_INVALID_PARAMETER means no process has that id. Any other failure to open it is taken
    // as a running process.
    if (handle == nullptr && GetLastError() != ERROR_INVALID_PARAMETER) continue;
    // A zero timeout tells a running process (not yet signalled) from one that has exited.
    const bool running = handle != nullptr && WaitForSingleObject(handle, 0) == WAIT_TIMEOUT;
    if (handle != nullptr) CloseHandle(handle);
    if (running) continue;
    const WideString wide = ToWide(entry->path().u8string());
    // Removed with one attempt, without the retries used for copies.
    if (DeleteFileW(wide.c_str())) ++removed;
  }
  return removed;
}

void WatchForInterrupts() {
  static std::once_flag once;
  // Registered once however many times this is called.
  std::call_once(once, [] { SetConsoleCtrlHandler(StopOnInterrupt, TRUE); });
}

int64_t FreeBytesFor(const std::string& folder) {
  std::error_code code;
  fs::path at = fs::absolute(fs::u8path(folder), code);
  while (!at.empty() && !fs::exists(at, code) && at != at.parent_path()) at = at.parent_path();
  ULARGE_INTEGER available;
  const WideString wide = ToWide(at.u8string());
  if (!GetDiskFreeSpaceExW(wide.c_str(), &available, nullptr, nullptr)) return -1;
  // QuadPart is the space free to the calling user, in bytes.
  return static_cast<int64_t>(available.QuadPart);
}

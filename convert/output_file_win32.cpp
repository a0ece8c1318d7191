#include <windows.h>

#include "convert/output_file.h"
#include "convert/temporary_slots.h"
#include "platform/tool_platform.h"

namespace {

BOOL WINAPI RemoveTemporariesOnInterrupt(DWORD) {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.used.load()) DeleteFileW(slot.widePath);
  }
  return FALSE;  // and on to the default handler, which ends the tool
}
}  // namespace

void InstallInterruptHandler() { SetConsoleCtrlHandler(RemoveTemporariesOnInterrupt, TRUE); }

bool WriteNewFile(const std::string& path, const uint8_t* bytes, size_t size, std::string* error) {
  const WideString wide = ToWide(path);
  // Shared for deletion, so that an interrupt can remove it while it is open.
  HANDLE file = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    *error = SystemErrorText(GetLastError());
    return false;
  }
  size_t done = 0;
  bool written = true;
  while (written && done < size) {
    const size_t piece = size - done < (size_t{1} << 30) ? size - done : (size_t{1} << 30);
    DWORD count = 0;
    written = WriteFile(file, bytes + done, static_cast<DWORD>(piece), &count, nullptr) && count == piece;
    done += count;
  }
  // On the disk before it is renamed into place: a copy reported as
  // converted must survive a power cut.
  if (written && !FlushFileBuffers(file)) written = false;
  if (!written) *error = SystemErrorText(GetLastError());
  if (!CloseHandle(file) && written) {
    *error = SystemErrorText(GetLastError());
    written = false;
  }
  if (!written) DeleteFileW(wide.c_str());
  return written;
}

bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string* error) {
  if (MoveFileExW(ToWide(from).c_str(), ToWide(to).c_str(), MOVEFILE_WRITE_THROUGH | (replace ? MOVEFILE_REPLACE_EXISTING : 0))) return true;
  *error = SystemErrorText(GetLastError());
  return false;
}

void RemoveFile(const std::string& path) { DeleteFileW(ToWide(path).c_str()); }


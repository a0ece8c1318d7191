#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "convert/output_file.h"
#include "convert/temporary_slots.h"

namespace {

void RemoveTemporariesOnSignal(int signal) {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.used.load()) unlink(slot.path);
  }
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void InstallInterruptHandler() {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, RemoveTemporariesOnSignal);
}

bool WriteNewFile(const std::string& path, const uint8_t* bytes, size_t size, std::string* error) {
  const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (descriptor < 0) {
    *error = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  bool written = true;
  while (written && done < size) {
    const ssize_t count = write(descriptor, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    written = count > 0;
    if (written) done += static_cast<size_t>(count);
  }
  // On the disk before it is renamed into place: a copy reported as
  // converted must survive a power cut.
  if (written && fsync(descriptor) != 0) written = false;
  if (!written) *error = std::strerror(errno);
  if (close(descriptor) != 0 && written) {
    *error = std::strerror(errno);
    written = false;
  }
  if (!written) unlink(path.c_str());
  return written;
}

namespace {

// A new name lasts only once its folder is on the disk too.
bool SyncFolderOf(const std::string& path, std::string* error) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = descriptor >= 0 && (fsync(descriptor) == 0 || errno == EINVAL);
  if (!synced) *error = "cannot flush the folder " + folder + " to the disk: " + std::strerror(errno);
  if (descriptor >= 0) close(descriptor);
  return synced;
}

bool MovedIntoPlace(const std::string& from, const std::string& to, bool replace, std::string* error) {
  if (replace) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    *error = std::strerror(errno);
    return false;
  }
  // A link fails where the name is taken, which a rename would replace.
  if (link(from.c_str(), to.c_str()) == 0) {
    unlink(from.c_str());
    return true;
  }
  // File systems without links: a rename after making sure, which leaves
  // only a moment in which another program could create the name.
  if (errno != EEXIST && access(to.c_str(), F_OK) != 0 && rename(from.c_str(), to.c_str()) == 0) return true;
  *error = std::strerror(errno);
  return false;
}

}  // namespace

bool MoveIntoPlace(const std::string& from, const std::string& to, bool replace, std::string* error) {
  return MovedIntoPlace(from, to, replace, error) && SyncFolderOf(to, error);
}

void RemoveFile(const std::string& path) { unlink(path.c_str()); }


#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "convert/output_file.h"
#include "convert/temporary_files.h"

namespace fs = std::filesystem;

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// A new name lasts only once its folder is on the disk too.
bool SyncFolder(const std::string& folder, std::string* error) {
  const int descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = descriptor >= 0 && (fsync(descriptor) == 0 || errno == EINVAL);
  if (!synced && error != nullptr) *error = "cannot flush the folder " + folder + " to the disk: " + std::strerror(errno);
  if (descriptor >= 0) close(descriptor);
  return synced;
}

bool WriteAll(int descriptor, const uint8_t* bytes, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t count = write(descriptor, bytes + done, size - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (count == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(count);
  }
  return true;
}

// The copy's bytes, flushed: a copy reported as converted must survive a
// power cut. False with errno set.
bool WriteAndFlush(int descriptor, const uint8_t* bytes, size_t size) {
  return WriteAll(descriptor, bytes, size) && fsync(descriptor) == 0;
}

// A file with no name in the copy's folder, where the file system has them.
int OpenUnnamed(const std::string& folder) {
#ifdef O_TMPFILE
  return open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

bool Fail(std::string* error, int code) {
  *error = std::strerror(code);
  return false;
}

bool NoSpace(int code) { return code == ENOSPC || code == EDQUOT; }

}  // namespace

bool WriteCopyFile(const std::string& target, int slot, const uint8_t* bytes, size_t size, PendingCopy* copy,
                   std::string* error) {
  *copy = PendingCopy();
  copy->target = target;
  copy->slot = slot;
  const int unnamed = OpenUnnamed(FolderOf(target));
  if (unnamed >= 0) {
    if (!WriteAndFlush(unnamed, bytes, size)) {
      const int code = errno;
      close(unnamed);
      copy->diskFull = NoSpace(code);
      return Fail(error, code);
    }
    copy->descriptor = unnamed;
    copy->readPath = "/proc/self/fd/" + std::to_string(unnamed);
    return true;
  }
  // A named temporary file, created and noted under the lock that stopping
  // the run takes: none appears once the run is stopping.
  const std::string temporary = TemporaryName(target, static_cast<uint32_t>(getpid()), slot);
  int descriptor;
  {
    auto lock = LockTemporaries();
    if (RunIsStopping()) {
      *error = "the run was interrupted";
      return false;
    }
    descriptor = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0) {
      copy->diskFull = NoSpace(errno);
      return Fail(error, errno);
    }
    NoteTemporary(slot, temporary);
  }
  copy->temporary = copy->readPath = temporary;
  const bool written = WriteAndFlush(descriptor, bytes, size);
  const int code = errno;
  if (close(descriptor) != 0 && written) {
    const int closing = errno;
    DiscardCopy(*copy);
    copy->diskFull = NoSpace(closing);
    return Fail(error, closing);
  }
  if (!written) {
    DiscardCopy(*copy);
    copy->diskFull = NoSpace(code);
    return Fail(error, code);
  }
  return true;
}

bool PublishCopy(PendingCopy& copy, bool replace, std::string* error) {
  {
    auto lock = LockTemporaries();
    if (RunIsStopping()) {
      *error = "the run was interrupted";
      return false;
    }
    if (copy.descriptor >= 0) {
      // A link fails where the name is taken, as a copy that is kept must.
      if (linkat(AT_FDCWD, copy.readPath.c_str(), AT_FDCWD, copy.target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        close(copy.descriptor);
        copy.descriptor = -1;
        lock.unlock();
        return SyncFolder(FolderOf(copy.target), error);
      }
      if (errno != EEXIST || !replace) return Fail(error, errno);
      // --force: a name of its own first, then a rename over the old copy.
      const std::string temporary = TemporaryName(copy.target, static_cast<uint32_t>(getpid()), copy.slot);
      if (linkat(AT_FDCWD, copy.readPath.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return Fail(error, errno);
      }
      NoteTemporary(copy.slot, temporary);
      copy.temporary = temporary;
      close(copy.descriptor);
      copy.descriptor = -1;
    }
    if (replace) {
      if (rename(copy.temporary.c_str(), copy.target.c_str()) != 0) return Fail(error, errno);
    } else if (link(copy.temporary.c_str(), copy.target.c_str()) == 0) {
      unlink(copy.temporary.c_str());
    } else if (errno == EEXIST || access(copy.target.c_str(), F_OK) == 0 ||
               rename(copy.temporary.c_str(), copy.target.c_str()) != 0) {
      // File systems without links: a rename after making sure, which
      // leaves only a moment in which another program could take the name.
      return Fail(error, errno == 0 ? EEXIST : errno);
    }
    ForgetTemporary(copy.slot);
    copy.temporary.clear();
  }
  return SyncFolder(FolderOf(copy.target), error);
}

void DiscardCopy(PendingCopy& copy) {
  if (copy.descriptor >= 0) close(copy.descriptor);  // an unnamed file goes with its last descriptor
  copy.descriptor = -1;
  if (copy.temporary.empty()) return;
  auto lock = LockTemporaries();
  unlink(copy.temporary.c_str());
  ForgetTemporary(copy.slot);
  copy.temporary.clear();
}

void RemoveFilePatiently(const std::string& path) { unlink(path.c_str()); }

bool MakeFolders(const std::string& folder, std::string* error) {
  std::error_code code;
  const fs::path path = fs::absolute(fs::u8path(folder), code);
  fs::path missing;
  for (fs::path at = path; !at.empty() && !fs::exists(at, code); at = at.parent_path()) {
    missing = at;
    if (at == at.parent_path()) break;
  }
  fs::create_directories(fs::u8path(folder), code);
  if (!fs::is_directory(fs::u8path(folder), code)) {
    *error = "cannot make the folder " + folder;
    return false;
  }
  // Each new folder's name is on the disk once the folder above it is.
  for (fs::path made = path; !missing.empty(); made = made.parent_path()) {
    SyncFolder(made.parent_path().u8string(), nullptr);
    if (made == missing) break;
  }
  return true;
}

int RemoveStaleTemporaries(const std::string& folder) {
  int removed = 0;
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return 0;
  while (const dirent* entry = readdir(listing)) {
    uint32_t process = 0;
    if (!ParseTemporaryName(entry->d_name, &process)) continue;
    // A process that runs (or that we may not signal) still holds its own.
    if (process == static_cast<uint32_t>(getpid()) || kill(static_cast<pid_t>(process), 0) == 0 || errno != ESRCH) {
      continue;
    }
    if (unlinkat(dirfd(listing), entry->d_name, 0) == 0) ++removed;
  }
  closedir(listing);
  return removed;
}

namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current;
    // One ignored when the tool started (nohup, a job started with &) stays so.
    if (sigaction(signal, nullptr, &current) == 0 && current.sa_handler != SIG_IGN) sigaddset(&set, signal);
  }
  return set;
}

// Takes the watched signals for the whole tool: stops the run, removes the
// copies in flight, then ends the tool as the signal would have.
void Watch(sigset_t set) {
  int signal = 0;
  while (sigwait(&set, &signal) != 0) {
  }
  StopRunAndRemoveTemporaries();
  struct sigaction fallback;
  std::memset(&fallback, 0, sizeof fallback);
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(signal, &fallback, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  kill(getpid(), signal);
  // The signal is pending and unblocked in this thread only if others
  // block it; it ends the process here.
  raise(signal);
}

}  // namespace

void WatchForInterrupts() {
  static std::once_flag once;
  std::call_once(once, [] {
    const sigset_t set = WatchedSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread(Watch, set).detach();
  });
}

int64_t FreeBytesFor(const std::string& folder) {
  std::error_code code;
  fs::path at = fs::absolute(fs::u8path(folder), code);
  while (!at.empty() && !fs::exists(at, code) && at != at.parent_path()) at = at.parent_path();
  struct statvfs volume;
  if (statvfs(at.c_str(), &volume) != 0) return -1;
  return static_cast<int64_t>(volume.f_bavail) * static_cast<int64_t>(volume.f_frsize);
}

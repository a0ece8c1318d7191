// The temporary files of copies in flight, and whether the run is
// stopping. Creating, naming and removing a temporary file, and stopping
// the run, each take one lock: once the run stops, no worker creates or
// publishes a file, and every one noted is removed.
#pragma once

#include <mutex>
#include <string>

std::unique_lock<std::mutex> LockTemporaries();
// With the lock held:
bool RunIsStopping();
void NoteTemporary(int slot, const std::string& path);
void ForgetTemporary(int slot);

// Stops the run and removes every temporary file noted (takes the lock).
void StopRunAndRemoveTemporaries();

// Removes a file, on Windows retrying for about a second while another
// program (antivirus, an indexer, a reader) holds it.
void RemoveFilePatiently(const std::string& path);

// Whether `name` is a convert run's temporary file, and the process that
// made it.
bool ParseTemporaryName(const std::string& name, uint32_t* process);
std::string TemporaryName(const std::string& target, uint32_t process, int slot);

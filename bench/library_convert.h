// The peer of `mondrel convert`: the same job done with the OpenEXR library
// as a user of it would write it. Each file is read with InputFile, its
// picture placed in its display window (zero where the data window does not
// cover it), written uncompressed under a temporary name, flushed to the
// disk and renamed into place in the folder.
#pragma once

#include <filesystem>

void LibraryConvert(const std::filesystem::path& source, const std::filesystem::path& folder);

// Writes `size` bytes as a new file, flushes it and renames it into place:
// what the disk alone takes of a copy.
void WriteFlushRename(const std::filesystem::path& path, const char* bytes, size_t size);

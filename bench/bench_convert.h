// `mondrel convert` against the OpenEXR library doing the same work.
#pragma once

#include <filesystem>
#include <string>

// Rows for one 1920x1080 RGBA HALF file in each compression, DWA's decoding
// alone, one 3840x2160 PIZ file on two threads against one, and a run of 24
// 1920x1080 ZIP frames on two threads against the library and the disk.
void ConvertCases(const std::filesystem::path& folder, const std::string& only);

// Writes the sources of those rows into `folder`: "1080p METHOD.exr" for
// each compression and run/shot_0001.exr to shot_0024.exr (ZIP).
void WriteConvertSources(const std::filesystem::path& folder);

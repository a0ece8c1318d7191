// The rules a part's header must keep for the OpenEXR library to read it at
// all. The reader refuses what the library refuses here, so that no copy is
// made of a picture that programs built on the library do not show.
#pragma once

#include <string>
#include <vector>

#include "reader/exr_file.h"

namespace exrfile {

// False with `error` naming the first rule the part breaks. `part` has its
// layout read already; `multiPart` says whether the file has several.
bool KeepsHeaderRules(const Part& part, bool multiPart, std::string* error);

// The parts of a multi-part file: names of their own, and one display
// window, pixel aspect ratio, time code and chromaticities among them.
bool PartsShareTheirFrame(const std::vector<Part>& parts, std::string* error);

}  // namespace exrfile

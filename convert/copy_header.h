// The copy's header: a single uncompressed scanline part, with the source's
// attributes where they fit in the bytes the plug-in reads of a header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/framing.h"
#include "convert/picture_choice.h"
#include "writer/exr_writer.h"

// The output's header must end within the bytes the plug-in reads of it.
constexpr int64_t kPlugInHeaderBytes = 16384;

// `stored`: each copied channel's sample type in the copy. The names of
// attributes left out are added to `dropped`.
exrwriter::Bytes CopyHeader(const exrfile::Part& part, const PictureChoice& choice, const Framing& framing,
                            const std::vector<int32_t>& stored, std::vector<std::string>* dropped);

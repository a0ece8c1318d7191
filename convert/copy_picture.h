// One file of `mondrel convert`: the picture found in an OpenEXR file of
// any layout the reader takes, written again as an uncompressed single-part
// scanline file that the plug-in opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "convert/file_bytes.h"
#include "convert/framing.h"
#include "convert/refusal.h"

struct ConvertRequest {
  std::string layer;  // empty: the plain R, G, B (A), else V or Y
  std::string part;   // empty: the first part holding a picture; else an index or a name
  bool keepDataWindow = false;  // --window data: no framing on the display window
  bool half = false;            // --half: FLOAT and UINT samples stored as the plug-in's halves of them
  int chunkThreads = 1;         // threads that decode the chunks of this one file
};

// What was made of one file, for the report.
struct PictureCopy {
  Refusal refusal;      // Reason::kNone when `bytes` holds the copy
  std::string part;     // which part was taken, when the file has several
  std::vector<std::string> channels;  // taken, by their names in the source
  bool lumaChroma = false;            // Y, RY, BY made into R, G, B halves
  std::string layer;                  // the layer taken without --layer (a render's picture)
  std::vector<std::string> droppedChannels;  // of the part taken
  std::vector<std::string> droppedAttributes;
  int32_t width = 0;  // of the copy
  int32_t height = 0;
  Framing framing;
  FileBytes bytes;  // the whole output file
};

// Makes the copy of the file whose bytes are `source`. Never throws: a
// failed allocation is a refusal.
PictureCopy CopyPicture(const uint8_t* source, int64_t size, const ConvertRequest& request);

// The bytes the copy of the file will take, from its headers and chunk
// tables alone (`headers` may end there); -1 when the file is refused
// before its pixels are read.
int64_t CopyBytesOf(const uint8_t* headers, int64_t size, const ConvertRequest& request);

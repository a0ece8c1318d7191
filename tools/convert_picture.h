// One file of `mondrel convert`: the picture found in an OpenEXR file of
// any layout the reader takes, written again as an uncompressed single-part
// scanline file that the plug-in opens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/exr_file.h"
#include "tools/file_bytes.h"


struct ConvertRequest {
  std::string layer;  // empty: the plain R, G, B (A), else V or Y
  std::string part;   // empty: the first part holding a picture; else an index or a name
  bool keepDataWindow = false;  // --window data: no framing on the display window
  bool half = false;            // --half: FLOAT and UINT samples stored as the plug-in's halves of them
  int chunkThreads = 1;         // threads that decode the chunks of this one file
};

// What was made of one file, for the report.
struct PictureCopy {
  std::string refusal;  // empty when `bytes` holds the copy
  std::string part;     // which part was taken, when the file has several
  std::vector<std::string> channels;          // taken, by their names in the source
  std::vector<std::string> copiedAs;          // each one's name in the copy (empty for luminance-chroma)
  bool lumaChroma = false;                    // Y, RY, BY made into R, G, B halves
  std::string layer;                          // the layer taken without --layer (a render's picture)
  std::vector<std::string> droppedChannels;   // of the part taken
  std::vector<std::string> droppedAttributes;
  int32_t width = 0;
  int32_t height = 0;
  // The source's windows; the copy's window is the display window where it
  // was framed on it, else the data window.
  exrfile::Box dataWindow;
  exrfile::Box displayWindow;
  bool framed = false;         // placed in a display window other than its data window
  int64_t droppedColumns = 0;  // of the data window, outside the display window
  int64_t droppedRows = 0;
  FileBytes bytes;  // the whole output file
};

// Makes the copy of the file whose bytes are `source`. Never throws: a
// failed allocation is a refusal.
PictureCopy CopyPicture(const uint8_t* source, int64_t size, const ConvertRequest& request);

// The refusal for a picture of this size that memory does not hold.
std::string NoMemoryFor(int32_t width, int32_t height);

// The output's header must end within the bytes the plug-in reads of it.
constexpr int64_t kPlugInHeaderBytes = 16384;

// Why a file was not copied, as a code with its figures. The engine never
// words a reason: the commands do, and tests and `check` decide on codes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class Reason : uint8_t {
  kNone,
  // The reader refused the file: `detail` is its own account, naming the
  // attribute, chunk or tile at fault.
  kUnreadable,
  // The picture to take.
  kNoSuchPart,          // subject: the part asked for; names: the file's parts
  kDeepTiles,           // subject: the part's label, empty when every part is deep tiles
  kNoSuchLayer,         // subject: the layer; names: the part's channels
  kLayerIncomplete,     // subject: the layer
  kNoPictureChannels,   // names: the part's channels; layers: its colour layers
  kCompression,         // first: the compression's number
  kLumaChromaTiled,
  kLumaChromaSampling,  // subject: the channel; first: the rate it needs (1 or 2)
  kLumaChromaNoLuminance,
  kSubsampled,          // subject: the channel
  kDeepUint,            // subject: the channel
  // The copy's size.
  kTooLarge,            // first, second: width and height; framed: of the display window
  kTooWide,             // first: widest as stored, second: widest as halves; framed
  kTooWideEvenAsHalves, // second: widest as halves; framed
  kNoMemory,            // first, second: the frame's width and height, 0 when not known yet
  // The file as a whole.
  kExists,              // subject: the copy that is there (kept, not refused)
  kSameName,            // subject: the other source; detail: the copy both would be
  kCannotRead,          // detail: the system's reason
  kCannotWrite,         // subject: the copy; detail: the system's reason
  kDiskFull,            // subject: the copy; detail: the system's reason. The run stops.
  kRunStopped,          // not converted: the run stopped when the disk filled up
  kCopyRefused,         // the plug-in refuses the copy
  kCopyNotDecoded,      // the plug-in opens the copy but does not decode its frame
  kCannotPublish,       // detail: the system's reason for the failed rename
  kUnexpected,          // detail: what went wrong
};

struct Refusal {
  Reason code = Reason::kNone;
  std::string part;            // "N" or "N \"name\"": the part it concerns in a file of several
  bool noPartHoldsPicture = false;  // no part of several holds one; the first one's reason follows
  std::string subject;
  std::string detail;
  std::vector<std::string> names;
  std::vector<std::string> layers;
  int64_t first = 0;
  int64_t second = 0;
  bool framed = false;
};

inline bool Refused(const Refusal& refusal) { return refusal.code != Reason::kNone; }

inline Refusal RefusalOf(Reason code, std::string subject = "", std::string detail = "") {
  Refusal refusal;
  refusal.code = code;
  refusal.subject = std::move(subject);
  refusal.detail = std::move(detail);
  return refusal;
}

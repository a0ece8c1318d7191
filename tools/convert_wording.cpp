/*
 * Turns the convert engine's refusal records and the disk-space check into sentences and JSON.
 * RefusalText chooses a sentence by reason code, using NoPictureText for missing picture channels,
 * SizeText for size limits and NoMemoryText for memory. SpaceText and SpaceJson report a run that
 * does not fit on its volume, giving sizes in decimal megabytes through Megabytes.
 */
#include "tools/convert_wording.h"

#include "inspect/header_report.h"
#include "tools/text_output.h"

namespace {

// The estimate is 8 bytes per pixel, rounded up to whole MiB. For example, 1920 × 1080 × 8 =
// 16,588,800 bytes, and (16,588,800 + 1,048,575) >> 20 = 16. Sizes of zero or below get the
// general sentence.
std::string NoMemoryText(int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) return "there is not enough memory to convert it";
  const int64_t mebibytes = (width * height * 8 + (int64_t{1} << 20) - 1) >> 20;
  std::string digits = std::to_string(mebibytes);
  // Commas are inserted from the right every three digits. "1234567" becomes "1234,567" at
  // position 4, then "1,234,567" at position 1.
  for (int64_t at = static_cast<int64_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(static_cast<size_t>(at), ",");
  return "not enough memory for its " + digits + " MiB frame";
}

const char* const kNotFlattened =
    ", which the OpenEXR library does not flatten; flatten it in your compositor and save it again";
const char* const kLumaChroma = "a luminance-chroma image (Y with RY, BY)";

// Why a part holds no picture to take.
std::string NoPictureText(const Refusal& r) {
  // An empty channel list prints as "none" rather than as nothing.
  const std::string channels = r.names.empty() ? "none" : Joined(r.names);
  if (r.code == Reason::kLayerIncomplete) {
    const std::string prefix = r.subject + ".";
    // The three names carry the layer prefix; layer "diffuse" names diffuse.R, diffuse.G and
    // diffuse.B.
    return "layer \"" + r.subject + "\" lacks some of " + prefix + "R, " + prefix + "G and " + prefix + "B";
  }
  if (r.code == Reason::kNoSuchLayer) return "no layer \"" + r.subject + "\" (channels: " + channels + ")";
  // The advice depends on the file: if it has layers, it lists them for --layer; if it has none,
  // it suggests saving as RGB, V or Y.
  return "no picture channels: neither R, G and B, nor V, nor Y alone (channels: " + channels + ")" +
         (r.layers.empty() ? "; save the picture as R, G and B (and A), or as a single V or Y channel"
                           : "; pick a layer with --layer (" + Joined(r.layers) + ")");
}

// The subject is the display window when the picture was framed. For kTooLarge, first and second
// are the width and height. For kTooWide, first is the widest picture with FLOAT or UINT samples
// and second the widest as halves. The other code uses only second.
std::string SizeText(const Refusal& r) {
  const std::string what = r.framed ? "the display window" : "the picture";
  switch (r.code) {
    case Reason::kTooLarge:
      return what + " is too large: " + std::to_string(r.first) + " x " + std::to_string(r.second) +
             " needs 2 GiB or more per frame in the plug-in";
    case Reason::kTooWide:
      return what + " is too wide for the plug-in with FLOAT or UINT samples: at most " + std::to_string(r.first) +
             " pixels; --half stores them as halves, which fit (at most " + std::to_string(r.second) + ")";
    default:
      return what + " is too wide for the plug-in: at most " + std::to_string(r.second) +
             " pixels for its channels, even as halves";
  }
}

}  // namespace

std::string RefusalText(const Refusal& r) {
  switch (r.code) {
    case Reason::kNone: return "";
    case Reason::kUnreadable: return r.detail;
    case Reason::kNoSuchPart:
      // The part count is taken from the list of names, so the wording agrees with the names it
      // prints.
      return "no part " + r.subject + " (the file has " + std::to_string(r.names.size()) +
             (r.names.size() == 1 ? " part: " : " parts: ") + Joined(r.names) + ")";
    case Reason::kDeepTiles:
      return (r.subject.empty() ? std::string("the file holds deep tiles only") : "part " + r.subject + " holds deep tiles") +
             kNotFlattened;
    case Reason::kNoSuchLayer:
    case Reason::kLayerIncomplete:
    case Reason::kNoPictureChannels:
      return (r.noPartHoldsPicture ? "no part holds a picture; " : "") +
             (r.part.empty() ? "" : "part " + r.part + ": ") + NoPictureText(r);
    case Reason::kCompression:
      // HTJ2K codes are matched first. After that, codes below 0 or above 11 get the
      // unknown-method sentence, and the rest are named by CompressionName.
      if (IsHtj2k(static_cast<int32_t>(r.first))) return Htj2kRefusal(static_cast<int32_t>(r.first));
      if (r.first < 0 || r.first > 11) {
        return "compressed with an unknown method, which no version of the format defines; save it again as ZIP, PIZ, "
               "DWAA or without compression (NONE)";
      }
      return std::string("compressed with ") + CompressionName(static_cast<int32_t>(r.first)) +
             ", which convert does not read; save it again as ZIP, PIZ or without compression (NONE)";
    case Reason::kLumaChromaTiled:
      return std::string(kLumaChroma) +
             " in tiles, which the OpenEXR library's RGBA reading does not turn into RGB; save it again as an RGB image";
    case Reason::kLumaChromaSampling:
      return std::string(kLumaChroma) + " whose channel \"" + r.subject + "\" is not stored " +
             (r.first == 2 ? "on every second pixel and line" : "on every pixel") +
             ", as the OpenEXR library's RGBA reading requires; save it again as an RGB image";
    case Reason::kLumaChromaNoLuminance:
      return std::string(kLumaChroma) +
             " whose chromaticities give no luminance: the primaries are degenerate or the white point's y is 0";
    case Reason::kSubsampled: return "channel \"" + r.subject + "\" is subsampled, which the plug-in cannot show";
    case Reason::kDeepUint:
      return "deep data whose channel \"" + r.subject + "\" holds UINT samples, which the OpenEXR library does not flatten";
    case Reason::kTooLarge:
    case Reason::kTooWide:
    case Reason::kTooWideEvenAsHalves: return SizeText(r);
    case Reason::kNoMemory: return NoMemoryText(r.first, r.second);
    case Reason::kExists: return r.subject + " exists; --force replaces it";
    case Reason::kSameName: return "another source of the same name, " + r.subject + ", is copied to " + r.detail;
    case Reason::kCannotRead: return "cannot read the file: " + r.detail;
    case Reason::kCannotWrite: return "cannot write " + r.subject + ": " + r.detail;
    case Reason::kDiskFull:
      // Only a full disk ends the whole run, and the copies already written are kept.
      return "cannot write " + r.subject + ": " + r.detail + "; the run stops, and the copies made so far stay";
    case Reason::kRunStopped: return "not converted: the run stopped when the disk filled up";
    case Reason::kCopyRefused: return "the plug-in refuses the copy";
    case Reason::kCopyNotDecoded: return "the plug-in opens the copy but does not decode its frame";
    case Reason::kCannotPublish: return r.detail;
    case Reason::kUnexpected: return "an unexpected fault: " + r.detail;
  }
  // Reached only for a code the switch does not list.
  return "";
}

namespace {

// Uses decimal megabytes (10^6 bytes): whole numbers from 10 MB up and one decimal place below. So
// 2,500,000 bytes gives "2.5 MB" and 25,000,000 gives "25 MB".
std::string Megabytes(int64_t bytes) {
  const double megabytes = static_cast<double>(bytes) / 1e6;
  return Format(megabytes >= 10 ? "%.0f MB" : "%.1f MB", megabytes);
}

}  // namespace

std::string SpaceText(const SpaceCheck& check, const std::string& folder, bool half) {
  std::string text = "the copies need " + Megabytes(check.needed) + "; " + folder + " has " +
                     Megabytes(check.available) + " free";
  // The --half hint appears only when --half is not already in use, halves would need less space,
  // and that smaller amount fits according to Fits.
  if (!half && check.neededAsHalves < check.needed && Fits(check, check.neededAsHalves)) {
    text += "; with --half, which stores FLOAT and UINT samples as halves, they need " +
            Megabytes(check.neededAsHalves);
  }
  return text + "; nothing was written";
}

std::string SpaceJson(const SpaceCheck& check) {
  // "fits" is judged on the full amount needed. Every count is in raw bytes, unlike the rounded
  // megabytes in SpaceText.
  return Format("{\"fits\":%s,\"needed\":%lld,\"neededWithHalf\":%lld,\"available\":%lld,\"margin\":%lld}",
                Fits(check, check.needed) ? "true" : "false", static_cast<long long>(check.needed),
                static_cast<long long>(check.neededAsHalves), static_cast<long long>(check.available),
                static_cast<long long>(check.margin));
}

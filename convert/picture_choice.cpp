/*
 * Chooses which part of a file, and which of its channels, give the copy's picture. ChoosePicture
 * resolves the part by index or name, or tries each part that is not deep and tiled until one
 * yields a picture. ChooseChannels tries, in order, R, G and B; then RY or BY as luminance-chroma;
 * then, without a layer, a bare V or Y; then a colour layer picked from the channel names, which
 * it chooses within. Channel lists put A first, then B, G, R.
 */
#include "convert/picture_choice.h"

#include "inspect/picture_layer.h"

namespace {

using exrfile::Part;

// The index of the first channel with that exact name, or -1.
int32_t IndexOf(const Part& part, const std::string& name) {
  for (size_t c = 0; c < part.channels.size(); ++c) {
    if (part.channels[c].name == name) return static_cast<int32_t>(c);
  }
  return -1;
}

std::vector<std::string> NamesOf(const Part& part) {
  std::vector<std::string> names;
  for (const exrfile::ChannelEntry& channel : part.channels) names.push_back(channel.name);
  return names;
}

bool ChooseChannels(const Part& part, const std::string& layer, PictureChoice* choice, Refusal* refusal) {
  // The part index is kept and everything else reset, since an earlier part's attempt may have
  // filled the choice.
  const size_t index = choice->part;
  *choice = PictureChoice();
  choice->part = index;
  // With layer "diffuse" the names sought are "diffuse.R", "diffuse.G" and so on; without one, the
  // bare names.
  const std::string prefix = layer.empty() ? "" : layer + ".";
  const int32_t red = IndexOf(part, prefix + "R");
  const int32_t green = IndexOf(part, prefix + "G");
  const int32_t blue = IndexOf(part, prefix + "B");
  const int32_t alpha = IndexOf(part, prefix + "A");
  // All three of R, G and B are needed; A is added when it exists.
  if (red >= 0 && green >= 0 && blue >= 0) {
    if (alpha >= 0) {
      choice->channels.push_back(alpha);
      choice->names.push_back("A");
    }
    choice->channels.insert(choice->channels.end(), {blue, green, red});
    choice->names.insert(choice->names.end(), {"B", "G", "R"});
    return true;
  }
  const int32_t chromaRed = IndexOf(part, prefix + "RY");
  const int32_t chromaBlue = IndexOf(part, prefix + "BY");
  // Either chroma channel is enough; Y is looked up but may be -1.
  if (chromaRed >= 0 || chromaBlue >= 0) {
    // Y with RY and BY: the picture the library's RGBA interface makes of them.
    choice->lumaChroma = true;
    choice->luminance = IndexOf(part, prefix + "Y");
    choice->chromaRed = chromaRed;
    choice->chromaBlue = chromaBlue;
    choice->alpha = alpha;
    for (const int32_t channel : {alpha, chromaBlue, chromaRed, choice->luminance}) {
      if (channel >= 0) choice->channels.push_back(channel);
    }
    if (alpha >= 0) choice->names.push_back("A");
    choice->names.insert(choice->names.end(), {"B", "G", "R"});
    return true;
  }
  *refusal = Refusal();
  // With a layer there are no further fallbacks. Finding some of R, G, B reports an incomplete
  // layer; finding none reports a missing layer and lists every channel name.
  if (!layer.empty()) {
    const bool some = red >= 0 || green >= 0 || blue >= 0;
    refusal->code = some ? Reason::kLayerIncomplete : Reason::kNoSuchLayer;
    refusal->subject = layer;
    if (!some) refusal->names = NamesOf(part);
    return false;
  }
  // V is preferred over Y; both are sought only by their bare names and are named "V" in the copy.
  const int32_t grey = IndexOf(part, "V");
  const int32_t luminance = IndexOf(part, "Y");
  if (grey >= 0 || luminance >= 0) {
    choice->channels.push_back(grey >= 0 ? grey : luminance);
    choice->names.push_back("V");
    return true;
  }
  // A render's layers: the one that holds R, G and B, or its beauty pass.
  const std::vector<std::string> layers = ColourLayers(NamesOf(part));
  const std::string picked = PictureLayer(layers);
  if (!picked.empty()) {
    // Chooses the channels within the picked layer, and records that layer in the choice.
    ChooseChannels(part, picked, choice, refusal);
    choice->layer = picked;
    return true;
  }
  refusal->code = Reason::kNoPictureChannels;
  refusal->names = NamesOf(part);
  refusal->layers = layers;
  return false;
}

bool DeepTiles(const Part& part) { return part.deep && part.tiled; }

}  // namespace

std::string PartLabel(const Part& part, size_t index) {
  // Index 2 named "beauty" gives 2 "beauty"; an unnamed part gives only 2.
  return std::to_string(index) + (part.name.empty() ? "" : " \"" + part.name + "\"");
}

bool ChoosePicture(const exrfile::File& file, const std::string& part, const std::string& layer,
                   PictureChoice* choice, Refusal* refusal) {
  const bool several = file.parts.size() > 1;
  if (!part.empty()) {
    // Digits only and at most five characters are read as an index, so stoul cannot overflow. Any
    // other text is matched as a part name.
    const bool number = part.find_first_not_of("0123456789") == std::string::npos && part.size() < 6;
    size_t found = file.parts.size();
    for (size_t p = 0; p < file.parts.size(); ++p) {
      // When several parts match, the last one wins.
      if (number ? p == std::stoul(part) : file.parts[p].name == part) found = p;
    }
    if (found == file.parts.size()) {
      *refusal = RefusalOf(Reason::kNoSuchPart, part);
      for (size_t p = 0; p < file.parts.size(); ++p) refusal->names.push_back(PartLabel(file.parts[p], p));
      return false;
    }
    if (DeepTiles(file.parts[found])) {
      *refusal = RefusalOf(Reason::kDeepTiles, PartLabel(file.parts[found], found));
      return false;
    }
    choice->part = found;
    if (!ChooseChannels(file.parts[found], layer, choice, refusal)) {
      // The part is named in the refusal only when the file has more than one.
      if (several) refusal->part = PartLabel(file.parts[found], found);
      return false;
    }
    return true;
  }
  // Only the refusal from the first part tried is kept for the report.
  Refusal first;
  for (size_t p = 0; p < file.parts.size(); ++p) {
    if (DeepTiles(file.parts[p])) continue;
    choice->part = p;
    Refusal why;
    if (ChooseChannels(file.parts[p], layer, choice, &why)) return true;
    if (!Refused(first)) {
      first = why;
      if (several) first.part = PartLabel(file.parts[p], p);
    }
  }
  // With no refusal recorded, every part was deep and tiled, or the file has no parts.
  if (!Refused(first)) {
    *refusal = RefusalOf(Reason::kDeepTiles);
    return false;
  }
  *refusal = first;
  refusal->noPartHoldsPicture = several;
  return false;
}

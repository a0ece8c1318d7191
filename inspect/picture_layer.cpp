/*
 * Finds the layers that hold a full colour picture and picks one of them. ColourLayers collects
 * each prefix whose ".R", ".G" and ".B" channels all exist. PictureLayer takes the only such
 * layer, or the single one named Combined.
 */
#include "inspect/picture_layer.h"

#include <algorithm>

std::vector<std::string> ColourLayers(const std::vector<std::string>& channels) {
  const auto has = [&](const std::string& name) { return std::find(channels.begin(), channels.end(), name) != channels.end(); };
  std::vector<std::string> layers;
  for (const std::string& channel : channels) {
    const size_t dot = channel.rfind('.');
    // Only a name ending in ".R" after its last dot starts a candidate, so a bare "R" is skipped.
    // For example, "diffuse.R" yields "diffuse" when "diffuse.G" and "diffuse.B" are also present.
    if (dot == std::string::npos || channel.compare(dot, std::string::npos, ".R") != 0) continue;
    const std::string layer = channel.substr(0, dot);
    if (has(layer + ".G") && has(layer + ".B")) layers.push_back(layer);
  }
  return layers;
}

std::string PictureLayer(const std::vector<std::string>& layers) {
  if (layers.size() == 1) return layers.front();
  std::string combined;
  for (const std::string& layer : layers) {
    const size_t dot = layer.rfind('.');
    // "view.Combined" matches on the text after its last dot, and a dotless layer matches on its
    // whole name.
    if (layer.compare(dot == std::string::npos ? 0 : dot + 1, std::string::npos, "Combined") != 0) continue;
    if (!combined.empty()) return "";  // more than one beauty pass: the user picks
    combined = layer;
  }
  return combined;
}

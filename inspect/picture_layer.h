// Which layer holds a render's picture, where a part has no plain R, G, B:
// the one layer whose R, G and B are all there, or among several the one
// whose last name is "Combined" (a render's beauty pass).
#pragma once

#include <string>
#include <vector>

// The layers whose R, G and B are all among `channels`, in their order.
std::vector<std::string> ColourLayers(const std::vector<std::string>& channels);

// The layer to take from those, or empty where none or several qualify.
std::string PictureLayer(const std::vector<std::string>& layers);

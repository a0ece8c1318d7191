/*
 * Gives each channel of a DWA block a scheme from a list of rules: either the fixed list for older
 * blocks, or one unpacked from a version 2 block. ReadDwaRules walks the packed rule table, first
 * checking that the block holds the declared table plus the summed section sizes. SortDwaChannels
 * splits each name at its last dot and tests the suffix and sample type against every rule. It
 * then gathers R, G and B channel indices for each prefix. Only sets with all three members, alike
 * in sampling, are returned as Y'CbCr sets.
 */
#include "reader/dwa_rules.h"

#include <algorithm>
#include <map>

namespace exrfile {

namespace {

bool Fail(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// A rule matching names in any case holds its suffix as written; only the
// channel's name is lowered (in ASCII) before they are compared.
bool Matches(const DwaRule& rule, const std::string& suffix, int32_t pixelType) {
  // The sample type must match exactly before any name is compared.
  if (rule.pixelType != pixelType) return false;
  if (!rule.anyCase) return suffix == rule.suffix;
  std::string lowered = suffix;
  for (char& c : lowered) {
    // Only A to Z are lowered; every other byte compares unchanged.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lowered == rule.suffix;
}

}  // namespace

const std::vector<DwaRule>& DwaRulesOfOldBlocks() {
  // Built once, on the first call, by a function-local static.
  static const std::vector<DwaRule> rules = [] {
    std::vector<DwaRule> list;
    const auto lossy = [&list](const char* suffix, int32_t set) {
      // Every lossy suffix gets two rules, for sample types 1 and 2 (HALF and FLOAT).
      list.push_back({suffix, kDwaLossy, 1, set, true});
      list.push_back({suffix, kDwaLossy, 2, set, true});
    };
    for (const char* red : {"r", "red"}) lossy(red, 0);
    for (const char* green : {"g", "grn", "green"}) lossy(green, 1);
    for (const char* blue : {"b", "blu", "blue"}) lossy(blue, 2);
    // These names are lossy but belong to no colour set.
    for (const char* luma : {"y", "by", "ry"}) lossy(luma, -1);
    for (int32_t type : {0, 1, 2}) list.push_back({"a", kDwaRuns, type, -1, true});
    return list;
  }();
  return rules;
}

// Version 2 rules: a 16-bit size that counts itself, then per rule a name
// ending in 0, a byte of set index + 1 (high nibble), scheme (bits 2-3) and
// any-case (bit 0), and a byte of sample type. A name is read up to 256
// bytes; one that long without its 0 advances a byte less than its rule
// counts, and the next rule is read from there, as the library does.
bool ReadDwaRules(const uint8_t* in, int64_t inSize, int64_t rulesAt, uint64_t packedSum, int64_t* dataStart,
                  std::vector<DwaRule>* rules, std::string* why) {
  if (inSize < rulesAt + 2) return Fail(why, "its DWA block ends inside its channel rules");
  // The size is little-endian and includes its own two bytes.
  const int32_t declared = in[rulesAt] | in[rulesAt + 1] << 8;
  if (declared < 2) return Fail(why, "its DWA channel rules have a size below 2");
  if (static_cast<uint64_t>(inSize) < static_cast<uint64_t>(rulesAt + declared) + packedSum) {
    return Fail(why, "its DWA block is shorter than its sizes say");
  }
  int64_t position = rulesAt + 2;
  // This counts the bytes of rules still to read after the size field.
  int32_t left = declared - 2;
  while (left > 0) {
    const int32_t longest = std::min(left, 255);
    std::string suffix;
    // The loop reads at most longest + 1 bytes, so the terminator fits. A rule "R" takes 'R', 0,
    // packed, type: 4 bytes, which is 1 + 3.
    for (int32_t n = 0; n <= longest; ++n) {
      if (position >= inSize) return Fail(why, "its DWA channel rules run past the block");
      const char c = static_cast<char>(in[position++]);
      if (c == 0) break;
      suffix.push_back(c);
    }
    const int64_t ruleBytes = static_cast<int64_t>(suffix.size()) + 3;
    if (left < ruleBytes) return Fail(why, "a DWA channel rule is cut off");
    if (inSize - position < 2) return Fail(why, "its DWA channel rules run past the block");
    const int8_t packed = static_cast<int8_t>(in[position]);
    const int8_t pixelType = static_cast<int8_t>(in[position + 1]);
    position += 2;
    // packed is signed, so a high nibble of 8 or more shifts negative. For example, 0xF0 gives -2
    // and is refused, 0x00 gives -1 (no set), and 0x25 gives G with the lossy scheme and any case.
    const int32_t setIndex = (packed >> 4) - 1;
    const int32_t scheme = (packed >> 2) & 3;
    if (setIndex < -1 || setIndex >= 3 || scheme >= 3 || pixelType < 0 || pixelType >= 3) {
      return Fail(why, "a DWA channel rule is not one the format knows");
    }
    rules->push_back({suffix, scheme, pixelType, setIndex, (packed & 1) != 0});
    left -= static_cast<int32_t>(ruleBytes);
  }
  *dataStart = position;
  return true;
}

bool SortDwaChannels(const std::vector<ChannelEntry>& channels, const std::vector<DwaRule>& rules,
                     std::vector<int32_t>* schemes, std::vector<std::array<int32_t, 3>>* lossySets, std::string* why) {
  // A channel that no rule matches stays kDwaRest.
  schemes->assign(channels.size(), kDwaRest);
  std::map<std::string, std::array<int32_t, 3>> sets;
  for (size_t c = 0; c < channels.size(); ++c) {
    const ChannelEntry& channel = channels[c];
    const size_t dot = channel.name.find_last_of('.');
    // A name without a dot has an empty prefix and is its own suffix.
    const std::string prefix = dot == std::string::npos ? "" : channel.name.substr(0, dot);
    const std::string suffix = dot == std::string::npos ? channel.name : channel.name.substr(dot + 1);
    // emplace keeps an existing entry, so every channel of one prefix fills the same array.
    auto found = sets.emplace(prefix, std::array<int32_t, 3>{-1, -1, -1}).first;
    // All rules are scanned, so a later match overwrites both the scheme and the set slot.
    for (const DwaRule& rule : rules) {
      if (!Matches(rule, suffix, channel.pixelType)) continue;
      (*schemes)[c] = rule.scheme;
      if (rule.setIndex >= 0) found->second[rule.setIndex] = static_cast<int32_t>(c);
    }
  }
  // std::map visits prefixes in byte order.
  for (const auto& entry : sets) {
    const std::array<int32_t, 3>& set = entry.second;
    // Incomplete sets are left out of lossySets without an error.
    if (set[0] < 0 || set[1] < 0 || set[2] < 0) continue;
    const ChannelEntry& r = channels[static_cast<size_t>(set[0])];
    const ChannelEntry& g = channels[static_cast<size_t>(set[1])];
    const ChannelEntry& b = channels[static_cast<size_t>(set[2])];
    // A set whose sampling differs is also dropped silently rather than refused.
    if (r.xSampling != g.xSampling || r.xSampling != b.xSampling || r.ySampling != g.ySampling ||
        r.ySampling != b.ySampling) {
      continue;
    }
    // This happens when rules for two set indices both match one channel.
    if (set[0] == set[1] || set[0] == set[2] || set[1] == set[2]) {
      return Fail(why, "a DWA rule puts one channel in two places of a colour set");
    }
    lossySets->push_back(set);
  }
  return true;
}

}  // namespace exrfile

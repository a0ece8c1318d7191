/*
 * Reads a luminance-chroma picture (Y, RY, BY and optional A) from a scanline part, turns each
 * channel's samples into halves and has RgbaFromLuminanceChroma make them interleaved RGBA halves,
 * which are then written into the copy's rows. LumaChromaWeights must be called first: it refuses
 * parts the conversion cannot take and derives the luminance weights from the part's
 * chromaticities. FillLumaChroma passes those weights on through ReadLumaChroma. It then copies
 * each row's overlap of the data and copy windows into per-channel planes, stored A (when
 * present), B, G, R.
 */
#include <algorithm>
#include <cstring>

#include "convert/fillers.h"
#include "exr/byte_reader.h"
#include "reader/half_rounding.h"
#include "reader/luminance_chroma.h"
#include "reader/part_pixels.h"

namespace {

// The samples of one channel as halves, as the library reads them into a
// HALF buffer.
std::vector<uint16_t> AsHalves(const std::vector<uint8_t>& samples, int32_t pixelType) {
  // The count of halves is the buffer's size divided by the bytes per sample, so each sample gives
  // exactly one half.
  const size_t bytes = static_cast<size_t>(exrfile::SampleBytes(pixelType));
  std::vector<uint16_t> halves(samples.size() / bytes);
  for (size_t i = 0; i < halves.size(); ++i) {
    const uint8_t* at = samples.data() + bytes * i;
    // Two-byte samples are assembled little-endian by hand and four-byte ones are loaded with
    // LoadU32LE.
    const uint32_t word = bytes == 2 ? static_cast<uint32_t>(at[0] | at[1] << 8) : LoadU32LE(at);
    // Type 1 keeps its bits as they are. Type 2's bits are copied into a float and rounded with
    // HalfFromFloatSample. Any other type goes through HalfFromUintSample.
    if (pixelType == 1) {
      halves[i] = static_cast<uint16_t>(word);
    } else if (pixelType == 2) {
      float value;
      std::memcpy(&value, &word, 4);
      halves[i] = exrfile::HalfFromFloatSample(value);
    } else {
      halves[i] = exrfile::HalfFromUintSample(word);
    }
  }
  return halves;
}

// On failure `why` holds the reader's account and `rgba` is left untouched.
bool ReadLumaChroma(const FillJob& job, const float weights[3], std::vector<uint16_t>* rgba, std::string* why) {
  const exrfile::Part& part = job.file->parts[job.choice->part];
  const PictureChoice& choice = *job.choice;
  exrfile::LuminanceChroma picture;
  picture.width = part.width;
  picture.height = part.height;
  const int32_t channels[4] = {choice.luminance, choice.chromaRed, choice.chromaBlue, choice.alpha};
  std::vector<uint8_t> samples[4];
  std::vector<exrfile::PlaneTarget> targets;
  // Each present channel gets a buffer sized for its subsampled plane. For example, width 1920
  // with xSampling 2 and 2-byte samples gives 960 samples across and a stride of 1920 bytes.
  for (int k = 0; k < 4; ++k) {
    // An absent channel (-1) gets no buffer and no target, so its plane in `picture` stays empty.
    if (channels[k] < 0) continue;
    const exrfile::ChannelEntry& entry = part.channels[static_cast<size_t>(channels[k])];
    const int64_t across = part.width / entry.xSampling;
    const int64_t stride = across * exrfile::SampleBytes(entry.pixelType);
    samples[k].resize(static_cast<size_t>(stride * (part.height / entry.ySampling)));
    targets.push_back({channels[k], samples[k].data(), stride, part.dataWindow});
  }
  // All targets are filled by one ReadPixels call over the part's data window, using the job's
  // threads.
  if (!exrfile::ReadPixels(job.source, *job.file, choice.part, targets, why, job.threads)) return false;
  std::vector<uint16_t>* planes[4] = {&picture.luminance, &picture.red, &picture.blue, &picture.alpha};
  for (int k = 0; k < 4; ++k) {
    if (channels[k] >= 0) *planes[k] = AsHalves(samples[k], part.channels[static_cast<size_t>(channels[k])].pixelType);
  }
  *rgba = exrfile::RgbaFromLuminanceChroma(picture, weights);
  return true;
}

}  // namespace

// What the library's RGBA interface needs to turn Y, RY and BY into RGB:
// chroma stored every second pixel and line, Y and A on every pixel, in a
// scanline part, and primaries that give luminance weights.
bool LumaChromaWeights(const exrfile::Part& part, const PictureChoice& choice, float weights[3], Refusal* refusal) {
  // The RGBA path is only taken for scanline parts.
  if (part.tiled) {
    *refusal = RefusalOf(Reason::kLumaChromaTiled);
    return false;
  }
  for (const int32_t channel : {choice.luminance, choice.alpha, choice.chromaRed, choice.chromaBlue}) {
    if (channel < 0) continue;
    const exrfile::ChannelEntry& entry = part.channels[static_cast<size_t>(channel)];
    // RY and BY must be sampled every second pixel and line, and Y and A every pixel. The refusal
    // carries the expected rate in `first`.
    const int32_t rate = channel == choice.chromaRed || channel == choice.chromaBlue ? 2 : 1;
    if (entry.xSampling != rate || entry.ySampling != rate) {
      *refusal = RefusalOf(Reason::kLumaChromaSampling, entry.name);
      refusal->first = rate;
      return false;
    }
  }
  float primaries[8];
  // Rec. 709 primaries are the default. They are replaced only by a "chromaticities" attribute of
  // that type holding at least 32 bytes, read as eight little-endian floats.
  std::copy(exrfile::kRec709Chromaticities, exrfile::kRec709Chromaticities + 8, primaries);
  const exrfile::Attribute* chromaticities = exrfile::FindAttribute(part.attributes, "chromaticities");
  if (chromaticities != nullptr && chromaticities->type == "chromaticities" && chromaticities->value.size() >= 32) {
    for (int i = 0; i < 8; ++i) {
      const uint32_t bits = LoadU32LE(chromaticities->value.data() + 4 * i);
      std::memcpy(&primaries[i], &bits, 4);
    }
  }
  // When no weights can be derived from the primaries, the part is refused rather than converted.
  if (!exrfile::LuminanceWeights(primaries, weights)) {
    *refusal = RefusalOf(Reason::kLumaChromaNoLuminance);
    return false;
  }
  return true;
}

// Rows of A (where the source has it), B, G, R halves, framed.
bool FillLumaChroma(const FillJob& job, const float weights[3], FileBytes& bytes, std::string* why) {
  std::vector<uint16_t> rgba;
  if (!ReadLumaChroma(job, weights, &rgba, why)) return false;
  const exrfile::Part& part = job.file->parts[job.choice->part];
  const exrfile::Box& data = job.framing.data;
  const exrfile::Box& window = job.framing.window;
  const int64_t width = job.layout.width;
  // Indexed by k over A, B, G, R; each entry gives that channel's offset within an RGBA pixel.
  const int32_t components[4] = {3, 2, 1, 0};
  // Without alpha, k starts at B, so B's plane moves to the start of the row.
  const int32_t first = job.choice->alpha >= 0 ? 0 : 1;
  // Only the columns and rows where the copy's window meets the data window are written; other
  // bytes are not touched here.
  const int64_t x0 = std::max<int64_t>(window.xMin, data.xMin);
  const int64_t x1 = std::min<int64_t>(window.xMax, data.xMax);
  for (int64_t y = std::max<int64_t>(window.yMin, data.yMin); y <= std::min<int64_t>(window.yMax, data.yMax); ++y) {
    // The first 8 bytes of each row's chunk are skipped; the planes follow them.
    uint8_t* row = bytes.data() + job.layout.ChunkAt(y - window.yMin) + 8;
    for (int32_t k = first; k < 4; ++k) {
      // Each plane is `width` halves long. With alpha and width 100, G (k = 2) starts 400 bytes
      // into the row.
      uint8_t* at = row + 2 * width * (k - first);
      for (int64_t x = x0; x <= x1; ++x) {
        const uint16_t value =
            rgba[static_cast<size_t>(((y - data.yMin) * part.width + (x - data.xMin)) * 4 + components[k])];
        // Stored little-endian at the pixel's column within the copy's window.
        StoreLittleEndian(at + 2 * (x - window.xMin), value, 2);
      }
    }
  }
  return true;
}

/*
 * Turns one source file's bytes into a copy. Prepare reads the headers, chooses the part and
 * channels, refuses what the plug-in cannot take, and builds the header and the layout. MakeCopy
 * then flattens or checks the pixels, sizes the output, writes the header and the chunk framing,
 * and runs the filler suited to the picture. FillJob points into the Prepared that holds the
 * parsed file and choice, so the job is valid only while that Prepared lives. CopyPicture turns a
 * failed allocation into a refusal, and CopyBytesOf runs Prepare alone to learn the output's size.
 */
#include "convert/copy_picture.h"

#include <algorithm>
#include <new>

#include "convert/copy_header.h"
#include "convert/fillers.h"
#include "exr/mondrel.h"
#include "inspect/header_report.h"
#include "reader/decompress.h"
#include "reader/part_pixels.h"

namespace {

using exrfile::Part;

// A refusal with no channel name, carrying the reader's reason.
Refusal Unreadable(const std::string& why) { return RefusalOf(Reason::kUnreadable, "", why); }

// The picture's size against what the plug-in takes of a frame.
bool FitsThePlugIn(const Framing& framing, const std::vector<int32_t>& types, const std::vector<int32_t>& stored,
                   PictureCopy& copy) {
  // A size beyond int32, or one for which FrameByteCount gives a negative count, is too large. In
  // that case first and second hold the width and the height.
  if (framing.width > INT32_MAX || framing.height > INT32_MAX ||
      FrameByteCount(static_cast<int32_t>(framing.width), static_cast<int32_t>(framing.height)) < 0) {
    copy.refusal = RefusalOf(Reason::kTooLarge);
    copy.refusal.first = framing.width;
    copy.refusal.second = framing.height;
    copy.refusal.framed = framing.framed;
    return false;
  }
  copy.width = static_cast<int32_t>(framing.width);
  copy.height = static_cast<int32_t>(framing.height);
  const int32_t count = static_cast<int32_t>(types.size());
  // The widest width the plug-in decodes with the stored types, against the widest with as many
  // channels all stored as halves. A width between the two is kTooWide, and a width beyond both is
  // kTooWideEvenAsHalves.
  const int32_t widest = WidestDecodableWidth(stored, count);
  const int32_t widestAsHalves = WidestDecodableWidth(std::vector<int32_t>(types.size(), 1), count);
  if (copy.width <= widest) return true;
  copy.refusal = RefusalOf(copy.width <= widestAsHalves ? Reason::kTooWide : Reason::kTooWideEvenAsHalves);
  copy.refusal.first = widest;
  copy.refusal.second = widestAsHalves;
  copy.refusal.framed = framing.framed;
  return false;
}

// Each sample type as the source stores it; a refusal for what the plug-in
// cannot show.
bool SourceTypes(const Part& part, const PictureChoice& choice, std::vector<int32_t>* types, Refusal* refusal) {
  // A luma-chroma copy is stored as halves, one for each output name, whatever the source holds.
  if (choice.lumaChroma) {
    types->assign(choice.names.size(), 1);
    return true;
  }
  for (const int32_t channel : choice.channels) {
    const exrfile::ChannelEntry& entry = part.channels[static_cast<size_t>(channel)];
    // The first subsampled channel found is named in the refusal.
    if (entry.xSampling != 1 || entry.ySampling != 1) {
      *refusal = RefusalOf(Reason::kSubsampled, entry.name);
      return false;
    }
    types->push_back(entry.pixelType);
  }
  return true;
}

// What the copy will be, from the file's headers alone: the part and
// channels taken, their types, the framing and the copy's header and
// layout. False with the refusal.
struct Prepared {
  exrfile::File file;
  PictureChoice choice;
  FillJob job;
  // Set by LumaChromaWeights, and only for luma-chroma pictures.
  float weights[3] = {0, 0, 0};
  exrwriter::Bytes header;
};

bool Prepare(const uint8_t* source, int64_t size, const ConvertRequest& request, Prepared& p, PictureCopy& copy) {
  std::string why;
  if (!exrfile::ReadFile(source, size, &p.file, &why)) {
    copy.refusal = Unreadable(why);
    return false;
  }
  // ChoosePicture fills the refusal itself when it fails.
  if (!ChoosePicture(p.file, request.part, request.layer, &p.choice, &copy.refusal)) return false;
  const PictureChoice& choice = p.choice;
  const Part& part = p.file.parts[choice.part];
  if (p.file.parts.size() > 1) copy.part = PartLabel(part, choice.part);
  // Each channel of the part goes to either the taken list or the dropped list, in the part's
  // order.
  for (size_t c = 0; c < part.channels.size(); ++c) {
    const bool taken = std::find(choice.channels.begin(), choice.channels.end(), static_cast<int32_t>(c)) !=
                       choice.channels.end();
    (taken ? copy.channels : copy.droppedChannels).push_back(part.channels[c].name);
  }
  copy.lumaChroma = choice.lumaChroma;
  copy.layer = choice.layer;
  // Compression is checked after the channel lists are filled, so a refusal still reports what
  // would have been taken.
  if (!exrfile::ReadsCompression(part.compression)) {
    copy.refusal = RefusalOf(Reason::kCompression);
    copy.refusal.first = part.compression;
    return false;
  }
  FillJob& job = p.job;
  // The job holds pointers into p, so p must outlive every use of the job.
  job.source = source;
  job.file = &p.file;
  job.choice = &p.choice;
  job.threads = request.chunkThreads;
  if (choice.lumaChroma && !LumaChromaWeights(part, choice, p.weights, &copy.refusal)) return false;
  if (!SourceTypes(part, choice, &job.types, &copy.refusal)) return false;
  // The framing is both reported in the copy and used by the fillers.
  job.framing = copy.framing = FrameOf(part, request.keepDataWindow);
  // --half stores FLOAT and UINT samples as the halves the plug-in makes of them.
  job.stored = job.types;
  if (request.half) std::fill(job.stored.begin(), job.stored.end(), 1);
  // The width is checked against the stored types, so --half can let a wider picture through.
  if (!FitsThePlugIn(job.framing, job.types, job.stored, copy)) return false;
  // A deep part with a UINT (type 0) channel is refused, naming the first such channel.
  for (size_t k = 0; part.deep && k < job.types.size(); ++k) {
    if (job.types[k] == 0) {
      copy.refusal = RefusalOf(Reason::kDeepUint, part.channels[static_cast<size_t>(choice.channels[k])].name);
      return false;
    }
  }
  copy.droppedAttributes.clear();
  p.header = CopyHeader(part, choice, job.framing, job.stored, &copy.droppedAttributes);
  // The pixels follow the header, so the header is built first. Line order 1 puts the bottom row's
  // chunk first.
  job.layout = LayoutOf(static_cast<int64_t>(p.header.size()), job.framing, job.stored, part.lineOrder == 1);
  return true;
}

void MakeCopy(const uint8_t* source, int64_t size, const ConvertRequest& request, PictureCopy& copy) {
  Prepared p;
  if (!Prepare(source, size, request, p, copy)) return;
  const FillJob& job = p.job;
  const Part& part = p.file.parts[p.choice.part];
  std::string why;
  std::vector<std::vector<float>> flat;
  // A deep part is first flattened into float planes, while a flat part only has its chunks
  // checked against the file's bounds before filling.
  if (part.deep ? !FlattenDeep(job, &flat, &why) : !exrfile::ChunksLieInTheFile(source, p.file, p.choice.part, &why)) {
    copy.refusal = Unreadable(why);
    return;
  }
  // The buffer is not zeroed, so the header, the framing and the filler must write every byte
  // between them. When framed, the framing zeroes the pixels the data window may not cover.
  copy.bytes.resize(static_cast<size_t>(job.layout.total));
  std::copy(p.header.begin(), p.header.end(), copy.bytes.begin());
  WriteChunkFraming(job.layout, job.framing.window.yMin, job.framing.framed, copy.bytes);
  bool filled = true;
  if (p.choice.lumaChroma) {
    filled = FillLumaChroma(job, p.weights, copy.bytes, &why);
  } else if (part.deep) {
    FillFlattened(job, flat, copy.bytes);
  } else {
    filled = FillFlat(job, copy.bytes, &why);
  }
  // A failed fill releases the bytes, so a refusal never comes with output.
  if (!filled) {
    copy.bytes = FileBytes();
    copy.refusal = Unreadable(why);
  }
}

}  // namespace

// The width and height in a no-memory refusal are those FitsThePlugIn stored, or zero if memory
// ran out before that.
PictureCopy CopyPicture(const uint8_t* source, int64_t size, const ConvertRequest& request) {
  PictureCopy copy;
  try {
    MakeCopy(source, size, request, copy);
  } catch (const std::bad_alloc&) {
    copy.bytes = FileBytes();
    copy.refusal = RefusalOf(Reason::kNoMemory);
    copy.refusal.first = copy.width;
    copy.refusal.second = copy.height;
  }
  return copy;
}

// Prepare reads only headers and chunk tables, so a file cut short after them still gives the
// size. A refusal or a failed allocation gives -1.
int64_t CopyBytesOf(const uint8_t* headers, int64_t size, const ConvertRequest& request) try {
  Prepared p;
  PictureCopy copy;
  return Prepare(headers, size, request, p, copy) ? p.job.layout.total : -1;
} catch (const std::bad_alloc&) {
  return -1;
}

// The compressions of OpenEXR chunks that the tool reads back to the bytes
// of the file's uncompressed layout: RLE, ZIP for one line (ZIPS) or
// sixteen, PIZ, PXR24, B44, B44A, DWAA and DWAB: all of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/codecs.h"

namespace exrfile {

// Whether the tool reads chunks of this compression.
bool ReadsCompression(int32_t compression);

// The most bytes that `packed` bytes of a chunk in `compression` can
// restore to: each codec's largest expansion (zlib about 1,032 to 1, RLE 64,
// PIZ's Huffman runs about 453, B44A's flat blocks about 11, DWA's DC values
// zlib's times a block of 64 FLOAT samples), with room for its headers. A
// chunk whose pixels take more is damaged, whatever it holds: storage is
// never sized past what a file's bytes can fill.
int64_t MostRestoredBytes(int32_t compression, int64_t packed);

// Restores `outSize` bytes from the `inSize` packed bytes of a chunk that
// covers `region` of a part with these channels, working in `scratch`.
// False with `why` when the chunk does not restore to exactly that many
// bytes.
bool Decompress(int32_t compression, const std::vector<ChannelEntry>& channels, const ChunkRegion& region,
                const uint8_t* in, int64_t inSize, uint8_t* out, int64_t outSize, CodecScratch& scratch,
                std::string* why);

}  // namespace exrfile

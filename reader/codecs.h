// The decoders of the lossless and lossy OpenEXR compressions that work on
// the channels of a chunk: PIZ, PXR24, B44 and B44A. Each restores the
// chunk's bytes as the file's uncompressed layout holds them (line by line,
// channel by channel, little-endian), exactly `outSize` of them, or fails
// with `why`. None reads or writes outside the buffers it is given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/exr_header.h"

namespace exrfile {

// Whether this machine stores words as the file does, low byte first.
extern const bool kLittleEndian;

// The part of the data window one chunk covers, inclusive.
struct ChunkRegion {
  int64_t x0, x1, y0, y1;
  // DWA sizes its buffers by these: the data window's width, and the lines
  // of a whole chunk (or a tile's height).
  int64_t windowWidth = 0;
  int64_t chunkLines = 0;
};

// How many of the coordinates first..last a channel of this sampling holds.
int64_t SamplesIn(int64_t first, int64_t last, int32_t sampling);
bool HoldsLine(int64_t y, int32_t sampling);

constexpr int kHuffmanLongestCode = 58;
constexpr int kHuffmanTableBits = 12;

// PIZ's Huffman codes of one chunk: the symbols that have codes, in order,
// with their lengths and then their canonical codes.
struct HuffmanCodes {
  std::vector<int32_t> symbols;
  std::vector<int32_t> lengths;
  std::vector<uint64_t> codes;
  uint64_t perLength[kHuffmanLongestCode + 1];
};

// Codes of each length are consecutive numbers. Short codes fill every
// entry of a 12-bit table that they begin; longer ones are found by their
// length's range of numbers, shortest length first.
struct HuffmanTable {
  // (symbol + 1) << 6 | length, with the top bit set where no short code
  // begins or the run-length code does
  std::vector<uint32_t> entries = std::vector<uint32_t>(1 << kHuffmanTableBits);
  uint64_t firstCode[kHuffmanLongestCode + 1] = {};
  uint64_t codeCount[kHuffmanLongestCode + 1] = {};
  int64_t firstIndex[kHuffmanLongestCode + 1] = {};  // into bySymbol
  std::vector<int32_t> bySymbol;                    // each length's symbols in the order of their codes
};

// The decoders' working storage, which the reader of a part keeps from
// chunk to chunk; every thread that reads needs its own. Not thread_local:
// destroying such objects as a MinGW-built worker thread ends has freed a
// corrupted pointer under Wine.
struct CodecScratch {
  std::vector<uint8_t> bytes;    // RLE and ZIP before the halves are rejoined; PXR24's byte planes
  std::vector<uint16_t> words;   // PIZ's and B44's planes of words
  std::vector<uint8_t> bitmap;   // PIZ: which 16-bit values occur
  std::vector<uint16_t> values;  // PIZ: those values in order
  HuffmanCodes codes;
  HuffmanTable table;
};

bool DecodePiz(const std::vector<ChannelEntry>& channels, const ChunkRegion& region, const uint8_t* in,
               int64_t inSize, uint8_t* out, int64_t outSize, CodecScratch& scratch, std::string* why);
bool DecodePxr24(const std::vector<ChannelEntry>& channels, const ChunkRegion& region, const uint8_t* in,
                 int64_t inSize, uint8_t* out, int64_t outSize, CodecScratch& scratch, std::string* why);
// B44 and B44A alike: a block whose third byte is 52 or more is a flat one
// of three bytes.
bool DecodeB44(const std::vector<ChannelEntry>& channels, const ChunkRegion& region, const uint8_t* in,
               int64_t inSize, uint8_t* out, int64_t outSize, CodecScratch& scratch, std::string* why);

// DWAA and DWAB alike; they differ in the lines of a chunk.
bool DecodeDwa(const std::vector<ChannelEntry>& channels, const ChunkRegion& region, const uint8_t* in,
               int64_t inSize, uint8_t* out, int64_t outSize, CodecScratch& scratch, std::string* why);

// ZIP's and RLE's predictor and byte split: undoes the differences of
// successive bytes in place, then joins the halves of even and odd bytes.
void UndoDifferences(uint8_t* bytes, int64_t size);
void Interleave(const uint8_t* split, int64_t size, uint8_t* out);

// PIZ and B44 hold a chunk as planes of 16-bit words, channel after channel,
// each its lines of nx samples of 1 word (HALF) or 2 (FLOAT, UINT).
struct WordPlane {
  int64_t nx;
  int64_t ny;
  int32_t ySampling;
  int32_t wordsPerSample;
  bool linear;     // the channel's perceptually-linear flag
  int64_t start;   // the plane's first word
};

// The planes of a chunk's channels; returns the words of all of them.
int64_t PlanWordPlanes(const std::vector<ChannelEntry>& channels, const ChunkRegion& region,
                       std::vector<WordPlane>* planes);

// Writes the planes' words as the file's layout holds them: line by line,
// each channel's words of that line, little-endian.
void WriteWordLines(const std::vector<WordPlane>& planes, const ChunkRegion& region, const uint16_t* words,
                    uint8_t* out);

// Huffman-coded 16-bit values as PIZ stores them: exactly `count` values.
bool HuffmanDecode(const uint8_t* in, int64_t inSize, uint16_t* out, int64_t count, CodecScratch& scratch,
                   std::string* why);

}  // namespace exrfile

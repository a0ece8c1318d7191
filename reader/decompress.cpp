/*
 * Restores one chunk's pixel bytes from their stored form. Decompress hands PIZ, PXR24, B44 and
 * DWA to their channel-aware decoders. It decodes RLE and ZIP itself into the scratch buffer, then
 * undoes the byte differences and rejoins the even and odd halves into the output.
 * MostRestoredBytes bounds how much a packed chunk can restore for each compression, and
 * ReadsCompression gives the range of compressions that are read.
 */
#include "reader/decompress.h"

#include <cstring>
#include <vector>


#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

#include "reader/exr_file.h"
#include "reader/inflate.h"

namespace exrfile {

namespace {

bool Refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

// RLE: a signed count byte; below zero, that many literal bytes follow,
// else one byte repeated count + 1 times.
bool RunLengthDecode(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t outSize, std::string* why) {
  int64_t read = 0;
  int64_t written = 0;
  while (read < inSize) {
    // For example, 0xFD is -3, so three literal bytes follow, while 0x02 repeats the next byte
    // three times. Each run is checked against both the input left and the output left before
    // copying, and the total must fill the chunk exactly.
    const int32_t count = static_cast<int8_t>(in[read++]);
    if (count < 0) {
      const int64_t literal = -static_cast<int64_t>(count);
      if (literal > inSize - read) return Refuse(why, "RLE data ends inside a literal run");
      if (literal > outSize - written) return Refuse(why, "RLE runs past the chunk's pixels");
      std::memcpy(out + written, in + read, static_cast<size_t>(literal));
      read += literal;
      written += literal;
    } else {
      if (read >= inSize) return Refuse(why, "RLE data ends inside a run");
      if (count + 1 > outSize - written) return Refuse(why, "RLE runs past the chunk's pixels");
      std::memset(out + written, in[read++], static_cast<size_t>(count) + 1);
      written += count + 1;
    }
  }
  if (written != outSize) {
    return Refuse(why, "RLE restores " + std::to_string(written) + " bytes, not " + std::to_string(outSize));
  }
  return true;
}

}  // namespace

// Both RLE and ZIP store differences of successive bytes (plus 128), after
// splitting the bytes into the even-numbered and the odd-numbered half.
// Undoing the differences is a running sum: within 16 bytes by doubling
// shifts, carried from one block to the next.
void UndoDifferences(uint8_t* bytes, int64_t size) {
  // The loops below subtract 128 from every byte, so adding it here leaves the first byte as it
  // was. For example, [10, 133] becomes [138, 133], then [10, 15].
  bytes[0] = static_cast<uint8_t>(bytes[0] + 128);  // the first byte is no difference
  uint8_t carry = 0;
  int64_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i bias = _mm_set1_epi8(static_cast<char>(128));
  for (; i + 16 <= size; i += 16) {
    __m128i block = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)), bias);
    // Four shifted adds give each lane the sum of itself and every lane before it in the block;
    // the carry then adds the last byte of the previous block.
    block = _mm_add_epi8(block, _mm_slli_si128(block, 1));
    block = _mm_add_epi8(block, _mm_slli_si128(block, 2));
    block = _mm_add_epi8(block, _mm_slli_si128(block, 4));
    block = _mm_add_epi8(block, _mm_slli_si128(block, 8));
    block = _mm_add_epi8(block, _mm_set1_epi8(static_cast<char>(carry)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), block);
    carry = bytes[i + 15];
  }
#endif
  for (; i < size; ++i) {
    carry = static_cast<uint8_t>(carry + bytes[i] - 128);
    bytes[i] = carry;
  }
}

// The even-numbered bytes come first, then the odd-numbered ones.
void Interleave(const uint8_t* split, int64_t size, uint8_t* out) {
  const uint8_t* even = split;
  // The even half holds the extra byte when the size is odd: for size 5, "a c e b d" becomes "a b
  // c d e".
  const uint8_t* odd = split + (size + 1) / 2;
  const int64_t pairs = size / 2;
  int64_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  for (; i + 16 <= pairs; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(even + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(odd + i));
    // Each step turns sixteen pairs into 32 output bytes, and the scalar loop finishes the rest.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(a, b));
  }
#endif
  for (; i < pairs; ++i) {
    out[2 * i] = even[i];
    out[2 * i + 1] = odd[i];
  }
  if (size % 2 != 0) out[size - 1] = even[pairs];
}

namespace {

bool Inflate(const uint8_t* in, int64_t inSize, uint8_t* out, int64_t outSize, std::string* why) {
  uint64_t length = 0;
  const Inflated result =
      InflateZlib(in, static_cast<uint64_t>(inSize), out, static_cast<uint64_t>(outSize), &length);
  // kTooLong means the stream held more than outSize bytes; a shorter stream is caught by the
  // length check below.
  if (result == Inflated::kTooLong) {
    return Refuse(why, "the chunk inflates to more than its " + std::to_string(outSize) + " bytes of pixels");
  }
  if (result != Inflated::kWhole) return Refuse(why, "the chunk's zlib stream is damaged");
  if (static_cast<int64_t>(length) != outSize) {
    return Refuse(why, "the chunk inflates to " + std::to_string(length) + " bytes, not " + std::to_string(outSize));
  }
  return true;
}

}  // namespace

bool ReadsCompression(int32_t compression) { return compression >= kNone && compression <= kDwab; }

// Gives an upper bound on the bytes a chunk of `packed` stored bytes can restore: packed * ratio +
// headers. A 1000-byte ZIP chunk may restore at most 1,033,024 bytes. Compressions outside the
// switch get ratio 0 and headers 0, so their bound is 0.
int64_t MostRestoredBytes(int32_t compression, int64_t packed) {
  int64_t ratio = 1;
  int64_t headers = 0;
  switch (compression) {
    case kNone: break;
    case kRle: ratio = 128, headers = 128; break;
    case kZips:
    case kZip: ratio = 1032, headers = 1024; break;
    case kPxr24: ratio = 1376, headers = 1024; break;
    case kPiz: ratio = 512, headers = 65536; break;
    case kB44:
    case kB44a: ratio = 11, headers = 1024; break;
    case kDwaa:
    case kDwab: ratio = 1032 * 128, headers = 65536; break;
    default: ratio = 0; break;
  }
  // Saturates far below overflow: no chunk is larger than 2^62 bytes.
  constexpr int64_t kLimit = int64_t{1} << 62;
  if (packed < 0) return 0;
  // The check comes before the multiplication so the product cannot overflow.
  if (ratio > 0 && packed > (kLimit - headers) / ratio) return kLimit;
  return packed * ratio + headers;
}

bool Decompress(int32_t compression, const std::vector<ChannelEntry>& channels, const ChunkRegion& region,
                const uint8_t* in, int64_t inSize, uint8_t* out, int64_t outSize, CodecScratch& scratch,
                std::string* why) {
  // An empty chunk succeeds without reading its input.
  if (outSize == 0) return true;
  if (compression == kPiz) return DecodePiz(channels, region, in, inSize, out, outSize, scratch, why);
  if (compression == kPxr24) return DecodePxr24(channels, region, in, inSize, out, outSize, scratch, why);
  if (compression == kB44 || compression == kB44a) {
    return DecodeB44(channels, region, in, inSize, out, outSize, scratch, why);
  }
  if (compression == kDwaa || compression == kDwab) {
    return DecodeDwa(channels, region, in, inSize, out, outSize, scratch, why);
  }
  // RLE and ZIP restore into the reused scratch buffer rather than into out, because Interleave
  // reads the split bytes while it writes out.
  std::vector<uint8_t>& split = scratch.bytes;
  split.resize(static_cast<size_t>(outSize));
  if (compression == kRle) {
    if (!RunLengthDecode(in, inSize, split.data(), outSize, why)) return false;
  } else if (compression == kZips || compression == kZip) {
    if (!Inflate(in, inSize, split.data(), outSize, why)) return false;
  } else {
    return Refuse(why, "compression " + std::to_string(compression) + " is not read here");
  }
  UndoDifferences(split.data(), outSize);
  Interleave(split.data(), outSize, out);
  return true;
}

}  // namespace exrfile

// zlib streams of a file's chunks, inflated with libdeflate. A stream is
// read as zlib's uncompress() reads it: its header, its deflate blocks and
// its Adler-32 check must all be whole; bytes after its end are ignored.
#pragma once

#include <cstdint>

namespace exrfile {

enum class Inflated {
  kWhole,    // the stream ended within `capacity` bytes
  kDamaged,  // not a whole zlib stream
  kTooLong,  // it unpacks to more than `capacity` bytes
};

// Inflates `in` into `out`, at most `capacity` bytes; `*length` gets the
// count written when the stream is whole.
Inflated InflateZlib(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t capacity, uint64_t* length);

}  // namespace exrfile

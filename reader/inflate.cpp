#include "reader/inflate.h"

#include <libdeflate.h>

#include <cstddef>
#include <memory>
#include <new>

namespace exrfile {

namespace {

struct DecompressorFree {
  void operator()(libdeflate_decompressor* decompressor) const { libdeflate_free_decompressor(decompressor); }
};

// One decompressor a thread (a failed allocation is a lack of memory, as
// anywhere else in the reader): it holds tables of
// about 32 KiB, which each stream fills anew.
libdeflate_decompressor* ThreadDecompressor() {
  thread_local std::unique_ptr<libdeflate_decompressor, DecompressorFree> decompressor(
      libdeflate_alloc_decompressor());
  return decompressor.get();
}

}  // namespace

Inflated InflateZlib(const uint8_t* in, uint64_t inSize, uint8_t* out, uint64_t capacity, uint64_t* length) {
  *length = 0;
  libdeflate_decompressor* decompressor = ThreadDecompressor();
  if (decompressor == nullptr) throw std::bad_alloc();
  if (inSize > SIZE_MAX || capacity > SIZE_MAX) return Inflated::kDamaged;
  size_t read = 0;
  size_t written = 0;
  const libdeflate_result result =
      libdeflate_zlib_decompress_ex(decompressor, in, static_cast<size_t>(inSize), out, static_cast<size_t>(capacity),
                                    &read, &written);
  if (result == LIBDEFLATE_INSUFFICIENT_SPACE) return Inflated::kTooLong;
  if (result != LIBDEFLATE_SUCCESS) return Inflated::kDamaged;
  *length = written;
  return Inflated::kWhole;
}

}  // namespace exrfile

// A run of `mondrel convert` as stages: each file is read and decoded on
// one of the decoding workers, then written, flushed, read back through the
// plug-in and put in place by a writing worker, so that no core waits for
// the disk while another file waits to be decoded.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "convert/copy_picture.h"
#include "convert/plan.h"
#include "convert/refusal.h"
#include "plugin/plugin_table.h"

enum class Outcome : uint8_t { kConverted, kRefused, kKept };

struct FileResult {
  std::string source;
  std::string output;
  Outcome outcome = Outcome::kRefused;
  Refusal refusal;   // refused or kept: why
  PictureCopy copy;  // what was taken and dropped (its bytes released)
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
};

struct RunOptions {
  ConvertRequest request;
  bool force = false;  // replace copies that exist
  int threads = 0;     // decoding workers; 0: one per core
};

// Copies every planned file into place. `report` is called on the calling
// thread for each file in the plan's order, as soon as it and those before
// it are done.
void RunCopies(const PluginTable* table, const Plan& plan, const RunOptions& options,
               const std::function<void(size_t, const FileResult&)>& report);

// How many copies may be held in memory at once, decoded or being written:
// enough to keep every core and writer busy, no more than the memory budget
// allows for copies of `frameBytes`.
int CopiesInFlight(int workers, int64_t frameBytes);

#include "convert/run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "convert/output_file.h"
#include "convert/write_copy.h"

namespace {

// Copies held at once stay within this, but for the one a worker needs to
// make progress.
constexpr int64_t kMemoryBudget = int64_t{1} << 30;

struct Stages {
  const Plan* plan = nullptr;
  const RunOptions* options = nullptr;
  WriteContext write;
  std::vector<size_t> work;  // indexes of the plan's copies to make
  int chunkThreads = 1;
  int workers = 1;

  std::mutex lock;
  std::condition_variable changed;
  size_t next = 0;             // of `work`, the next to decode
  int decoding = 0;
  int held = 0;                // copies decoded or being decoded, not yet written
  int64_t heldBytes = 0;
  int64_t largestCopy = 0;
  std::deque<size_t> toWrite;  // plan indexes whose copies wait for a writer
  bool decodersDone = false;
  std::atomic<bool> diskFull{false};  // a write found the disk full: nothing more is written
  std::vector<FileResult> results;
  std::vector<bool> ready;
};

FileResult Faulted(const PlannedCopy& planned, Reason code, const std::string& detail) {
  FileResult result;
  result.source = planned.source;
  result.output = planned.output;
  result.refusal = RefusalOf(code, "", detail);
  return result;
}

// Reads and decodes one file; true when its copy waits to be written.
bool Decode(Stages& stages, size_t index, FileResult& result) {
  const PlannedCopy& planned = stages.plan->copies[index];
  result.source = planned.source;
  result.output = planned.output;
  if (KeptForExisting(planned.output, stages.options->force, result)) return false;
  FileBytes bytes;
  std::string why;
  if (!ReadWholeFile(planned.source, &bytes, &why)) {
    result.refusal = RefusalOf(Reason::kCannotRead, "", why);
    return false;
  }
  result.bytesIn = static_cast<int64_t>(bytes.size());
  ConvertRequest request = stages.options->request;
  request.chunkThreads = stages.chunkThreads;
  result.copy = CopyPicture(bytes.data(), static_cast<int64_t>(bytes.size()), request);
  if (Refused(result.copy.refusal)) {
    result.refusal = result.copy.refusal;
    return false;
  }
  return true;
}

void DecodingWorker(Stages& stages) {
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> guard(stages.lock);
      // A new decode starts only while the copies held leave room for one
      // more of the largest size seen.
      stages.changed.wait(guard, [&] {
        return stages.next >= stages.work.size() || stages.held == 0 ||
               (stages.held < CopiesInFlight(stages.workers, stages.largestCopy) &&
                stages.heldBytes + stages.largestCopy <= kMemoryBudget);
      });
      if (stages.next >= stages.work.size()) break;
      index = stages.work[stages.next++];
      if (stages.diskFull.load()) {
        stages.results[index] = Faulted(stages.plan->copies[index], Reason::kRunStopped, "");
        stages.ready[index] = true;
        stages.changed.notify_all();
        continue;
      }
      ++stages.held;
      ++stages.decoding;
    }
    FileResult result;
    bool decoded = false;
    try {
      decoded = Decode(stages, index, result);
    } catch (const std::bad_alloc&) {
      result = Faulted(stages.plan->copies[index], Reason::kNoMemory, "");
    } catch (const std::exception& fault) {
      // Whatever went wrong refuses this file; the run goes on.
      result = Faulted(stages.plan->copies[index], Reason::kUnexpected, fault.what());
    }
    std::lock_guard<std::mutex> guard(stages.lock);
    --stages.decoding;
    if (decoded) {
      const int64_t bytes = static_cast<int64_t>(result.copy.bytes.size());
      stages.heldBytes += bytes;
      stages.largestCopy = std::max(stages.largestCopy, bytes);
      stages.results[index] = std::move(result);
      stages.toWrite.push_back(index);
    } else {
      --stages.held;
      stages.results[index] = std::move(result);
      stages.ready[index] = true;
    }
    stages.changed.notify_all();
  }
  std::lock_guard<std::mutex> guard(stages.lock);
  if (stages.decoding == 0 && stages.next >= stages.work.size()) stages.decodersDone = true;
  stages.changed.notify_all();
}

void WritingWorker(Stages& stages, int slot) {
  for (;;) {
    size_t index;
    FileResult result;
    {
      std::unique_lock<std::mutex> guard(stages.lock);
      stages.changed.wait(guard, [&] { return !stages.toWrite.empty() || stages.decodersDone; });
      if (stages.toWrite.empty()) break;
      index = stages.toWrite.front();
      stages.toWrite.pop_front();
      result = std::move(stages.results[index]);
    }
    const int64_t bytes = static_cast<int64_t>(result.copy.bytes.size());
    try {
      WriteCopy(stages.write, result, slot);
    } catch (const std::exception& fault) {
      result = Faulted(stages.plan->copies[index], Reason::kUnexpected, fault.what());
    }
    std::lock_guard<std::mutex> guard(stages.lock);
    --stages.held;
    stages.heldBytes -= bytes;
    stages.results[index] = std::move(result);
    stages.ready[index] = true;
    stages.changed.notify_all();
  }
}

}  // namespace

int CopiesInFlight(int workers, int64_t frameBytes) {
  // Each decoder holds one copy and each writer one: twice the workers keeps
  // both stages busy; within the budget, at least one more than the decoders.
  const int64_t fit = frameBytes > 0 ? kMemoryBudget / frameBytes : 2 * workers;
  return static_cast<int>(std::max<int64_t>(workers + 1, std::min<int64_t>(2 * workers, fit)));
}

void RunCopies(const PluginTable* table, const Plan& plan, const RunOptions& options,
               const std::function<void(size_t, const FileResult&)>& report) {
  WatchForInterrupts();
  RemoveStaleTemporaries(plan.folder);
  std::mutex plugIn;
  Stages stages;
  stages.plan = &plan;
  stages.options = &options;
  stages.write = WriteContext{table, options.force, &plugIn, &stages.diskFull};
  stages.results.resize(plan.copies.size());
  stages.ready.assign(plan.copies.size(), false);
  for (size_t i = 0; i < plan.copies.size(); ++i) {
    if (Refused(plan.copies[i].refusal)) {
      stages.results[i].source = plan.copies[i].source;
      stages.results[i].output = plan.copies[i].output;
      stages.results[i].refusal = plan.copies[i].refusal;
      stages.ready[i] = true;
    } else {
      stages.work.push_back(i);
    }
  }
  const unsigned cores = std::thread::hardware_concurrency();
  const size_t wanted = options.threads > 0 ? static_cast<size_t>(options.threads) : (cores > 0 ? cores : 1);
  const size_t workers = std::min({wanted, stages.work.size(), static_cast<size_t>(kCopySlots)});
  stages.workers = static_cast<int>(std::max<size_t>(workers, 1));
  // Fewer files than threads: each file's chunks are decoded on several.
  stages.chunkThreads = static_cast<int>(workers > 0 ? std::max<size_t>(wanted / workers, 1) : 1);
  if (workers == 0) stages.decodersDone = true;
  std::vector<std::thread> threads;
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(DecodingWorker, std::ref(stages));
  for (size_t w = 0; w < workers; ++w) threads.emplace_back(WritingWorker, std::ref(stages), static_cast<int>(w));
  for (size_t i = 0; i < plan.copies.size(); ++i) {
    {
      std::unique_lock<std::mutex> guard(stages.lock);
      stages.changed.wait(guard, [&] { return static_cast<bool>(stages.ready[i]); });
    }
    report(i, stages.results[i]);
  }
  for (std::thread& thread : threads) thread.join();
}

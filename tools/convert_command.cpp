/*
 * Runs the convert command: it plans a copy for each input file and refuses up front when a copy
 * would replace a source or the folder lacks the space. It then converts the files through
 * RunCopies, reporting each one, and finally checks that each numbered run's copies play as one
 * clip. Per-file results arrive in a callback that updates the counts, the per-file outcome list
 * and the JSON document; the document is printed only at the end, while text lines are printed as
 * they come. The outcome list decides which runs get a clip check, so that check has to follow
 * RunCopies.
 */
#include "tools/convert_command.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "convert/clip_check.h"
#include "convert/output_file.h"
#include "convert/plan.h"
#include "convert/space.h"
#include "tools/convert_wording.h"
#include "tools/progress.h"
#include "tools/text_output.h"


int RunConvert(const PluginTable* table, const std::vector<std::string>& paths, const ConvertOptions& options,
               ConvertTotals* totals) {
  // The plan maps every file of every path to its copy in the folder and groups numbered files
  // into runs.
  const Plan plan = PlanCopies(paths, options.folder);
  if (!plan.heldSource.empty()) {
    Err("mondrel: " + Printable(options.folder) + " holds " + Printable(plan.heldSource) +
        ", which its copy would replace; convert never writes over a source: choose another folder\n");
    // Exit status 2 is used for this case alone, and nothing has been written yet.
    return 2;
  }
  // A run that cannot fit is refused before anything is written.
  const SpaceCheck space = CheckSpace(plan, options.run);
  // Fits compares the needed space with what the check found; the run options include --half,
  // which changes the size of the copies.
  if (!Fits(space, space.needed)) {
    const std::string reason = SpaceText(space, options.folder, options.run.request.half);
    if (options.json) {
      // Even a refusal keeps the full JSON shape, with empty lists and zero totals, so readers
      // find the same keys as after a run.
      Out("{\"command\":\"convert\",\"space\":" + SpaceJson(space) + ",\"reason\":" + Json(reason) +
          ",\"files\":[],\"clips\":[],\"converted\":0,\"refused\":0,\"kept\":0,\"bytesIn\":0,\"bytesOut\":0}\n");
    } else {
      Out("mondrel convert: refused: " + Printable(reason) + "\n");
    }
    return 1;
  }
  std::string why;
  // Folders are made only after the plan and space checks have passed.
  if (!MakeFolders(options.folder, &why)) {
    Err("mondrel: cannot make the folder " + Printable(options.folder) + "\n");
    return 1;
  }

  ProgressBar bar = StartProgress("convert", static_cast<int>(plan.copies.size()));
  // Indexed by the outcome's value and printed, stored and returned in the order converted,
  // refused, kept.
  int counts[3] = {0, 0, 0};
  // Every file starts as refused, so a file the callback never reports counts as having no copy in
  // the clip check below.
  std::vector<Outcome> outcomes(plan.copies.size(), Outcome::kRefused);
  int64_t bytesIn = 0;
  int64_t bytesOut = 0;
  std::string document = "{\"command\":\"convert\",\"files\":[";
  const auto start = std::chrono::steady_clock::now();
  // i is the file's index in plan.copies; it also indexes outcomes and drives the progress bar.
  RunCopies(table, plan, options.run, [&](size_t i, const FileResult& result) {
    ++counts[static_cast<int>(result.outcome)];
    outcomes[i] = result.outcome;
    bytesIn += result.bytesIn;
    bytesOut += result.bytesOut;
    if (options.json) {
      document += (i ? "," : "") + FileJson(result);
    } else {
      Out(FileLine(result));
      std::fflush(stdout);  // each file's line stands even if the run is interrupted
    }
    AdvanceProgress(bar, static_cast<int>(i + 1));
  });
  FinishProgress(bar);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Only converted files count toward the rate; an elapsed time of zero gives 0 rather than a
  // division by zero.
  const double perSecond = seconds > 0 ? counts[0] / seconds : 0;
  // Do the copies of each numbered run play as one clip? A run none of
  // whose files has a copy says so by its refusals alone.
  std::vector<CopiedClip> clips;
  for (const PlannedRun& run : plan.runs) {
    // A run gets a clip check if at least one of its files was converted or kept; a run whose
    // every file was refused is reported only through those refusals.
    const bool copied = std::any_of(run.copies.begin(), run.copies.end(),
                                    [&](size_t i) { return outcomes[i] != Outcome::kRefused; });
    if (copied) clips.push_back(CheckCopiedClip(table, run.path, options.folder));
  }
  // With no runs checked, all_of is true, so a conversion of plain files never fails here.
  const bool allPlay = std::all_of(clips.begin(), clips.end(), Plays);
  // Totals are filled in both output modes, before anything more is printed.
  if (totals != nullptr) *totals = ConvertTotals{counts[0], counts[1], counts[2]};
  if (options.json) {
    document += "],\"clips\":[";
    for (size_t i = 0; i < clips.size(); ++i) document += (i ? "," : "") + ClipJson(clips[i]);
    // The space report is included in the final document as well, next to the totals and the rate.
    Out(document + "],\"space\":" + SpaceJson(space) + Format(",\"converted\":%d,\"refused\":%d,\"kept\":%d,\"bytesIn\":%lld,\"bytesOut\":%lld,"
                          "\"framesPerSecond\":%.1f}\n",
                          counts[0], counts[1], counts[2], static_cast<long long>(bytesIn),
                          static_cast<long long>(bytesOut), perSecond));
  } else {
    for (const CopiedClip& clip : clips) Out(ClipText(clip));
    Out(Format("%d converted, %d refused, %d kept; %.1f MB in, %.1f MB out; %.1f frames per second\n", counts[0],
               counts[1], counts[2], bytesIn / 1e6, bytesOut / 1e6, perSecond));
  }
  // Kept copies are as good as converted ones: only refusals and runs
  // that do not play fail the run.
  return counts[static_cast<int>(Outcome::kRefused)] == 0 && allPlay ? 0 : 1;
}

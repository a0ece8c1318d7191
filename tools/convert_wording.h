// The words of `mondrel convert`: the only place where the engine's reason
// codes and records become sentences, lines of text and JSON.
#pragma once

#include <string>

#include "convert/clip_check.h"
#include "convert/refusal.h"
#include "convert/run.h"
#include "convert/space.h"

std::string RefusalText(const Refusal& refusal);

// One file's line, and its object in --json.
std::string FileLine(const FileResult& result);
std::string FileJson(const FileResult& result);

std::string ClipFailureText(const CopiedClip& clip, const ClipFailure& failure);
std::string ClipEndText(const CopiedClip& clip);  // empty for a run that ends where the files do
std::string ClipText(const CopiedClip& clip);
std::string ClipJson(const CopiedClip& clip);

// A run that does not fit on its volume: what it needs, what is free, and
// what --half would need where it would fit.
std::string SpaceText(const SpaceCheck& check, const std::string& folder, bool half);
std::string SpaceJson(const SpaceCheck& check);

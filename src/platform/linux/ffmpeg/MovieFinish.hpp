#pragma once
// Finishes a fragmented movie in place as a regular one: a complete movie header that
// points at the samples where the fragments put them is appended, then everything before
// it from the fragmented header on (fragment headers, their media, the fragment index)
// becomes one free box, which readers skip while the new header addresses the samples
// inside it. No media is copied, so it takes the same short time for any length. Any
// thread; blocking file work.
#include <functional>
#include <string>

#include "platform/Error.hpp"

namespace quillory::lnx {

// The points between the writes of a finish. At each of them the file plays: first as the
// fragmented movie it was (readers use the first movie header they meet), then as the
// regular movie (the appended header is the only one left).
enum class FinishStep {
  regularHeaderAppended,  // written at the end, not yet on disk for certain
  regularHeaderSynced,
  fragmentsFreed,  // the movie is the regular one: finished
};

// Finishes the fragmented movie at `path`. `after` (tests) hears of each step as it is
// done. On failure the file is left as it was: a fragmented movie that plays.
Result<void> finishInPlace(const std::string& path, const std::function<void(FinishStep)>& after = {});

}  // namespace quillory::lnx

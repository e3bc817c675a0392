#pragma once
// Rewrites a fragmented movie as a regular one (sample tables in the movie header, no
// fragments), keeping every timestamp, metadata and track. Any thread; blocking file work
// that copies the whole movie: the writer finishes in place (MovieFinish.hpp) and rewrites
// only a movie whose fragments that cannot follow.
#include <string>

#include "platform/Error.hpp"

namespace quillory::lnx {

// Replaces the fragmented movie at `path` with its regular form. The new file is written
// next to it and renamed over it only when complete; on failure `path` is left as it was.
Result<void> rewriteAsRegularMovie(const std::string& path);

}  // namespace quillory::lnx

#pragma once
// Reads where the samples of a fragmented QuickTime movie sit (its fragments' track runs)
// and builds the movie header of the same movie as a regular one: sample tables that point
// at those samples where they are, so finishing a recording copies no media. Pure byte
// work over a file descriptor; any thread, one caller per descriptor.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.hpp"

namespace quillory::lnx {

struct FragmentedMovie {
  struct Box {
    std::array<char, 4> type{};
    uint64_t offset = 0;
    uint64_t size = 0;
  };
  // A track's samples as the sample tables hold them: an hour of recording has half a
  // million samples, and all but their sizes come in runs.
  struct Track {
    uint32_t id = 0;
    uint32_t timescale = 0;
    uint64_t start = 0;           // decode time of the first sample
    uint64_t end = 0;             // decode time after the last sample
    int64_t presentationEnd = 0;  // the latest end of a sample's presentation
    int32_t firstCompositionOffset = 0;
    std::vector<uint32_t> sizes;  // one per sample
    // (count, delta) runs of decode-time deltas: a sample lasts until the next one begins,
    // also where a fragment begins later than the one before ended.
    std::vector<std::pair<uint32_t, uint32_t>> durations;
    std::vector<std::pair<uint32_t, int32_t>> compositionOffsets;  // (count, offset) runs
    std::vector<uint32_t> syncSamples;  // numbers (from 1) of the samples that decode alone
    struct Chunk {
      uint64_t offset = 0;
      uint64_t bytes = 0;
      uint32_t samples = 0;
    };
    // Samples that follow each other in the file, a reader's unit of reading.
    std::vector<Chunk> chunks;

    size_t count() const { return sizes.size(); }
  };

  Box header;                        // the movie header ("moov") written at the start
  std::vector<uint8_t> headerBytes;  // that box, whole
  std::vector<Track> tracks;         // in the order of the movie header's tracks
  // Where the last whole box ends: what lies beyond (a fragment a killed writer left half
  // written) is not part of the movie, and the regular header goes here.
  uint64_t end = 0;
};

// Reads the movie at `fd`. A fragment cut short at the end of the file (a recording that
// was killed while writing it) ends the movie before that fragment. Fails, touching
// nothing, on anything that is not a fragmented movie this reader understands.
Result<FragmentedMovie> readFragmentedMovie(int fd);

// The movie header ("moov") of `movie` as a regular movie: the original header's boxes,
// without the fragment declarations, with each track's sample tables, durations and edit
// list. Chunk offsets are 64-bit when any sample lies beyond 4 GB.
std::vector<uint8_t> regularMovieHeader(const FragmentedMovie& movie);

}  // namespace quillory::lnx

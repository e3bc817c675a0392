#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Error.hpp"
#include "platform/MediaSamples.hpp"

namespace quillory {

enum class MediaType { video, audio };
enum class MovieFileType { quickTimeMovie };

// Output settings of a video track: H.264 at this pixel size, nothing else (the encoder's
// rate control, preset and key-frame interval are the backend's choice).
struct VideoOutputSettings {
  int width = 0;
  int height = 0;
  // Recorded in the movie's metadata as its nominal frame rate (MediaProbe reads it back);
  // frame times stay variable.
  double nominalFrameRate = 60;
};

// Output settings of an AAC audio track.
struct AudioOutputSettings {
  int sampleRate = 48000;
  int channels = 2;
  int bitRate = 192000;  // bits per second
};

// One track of a movie being written.
//
// Threads: every method is thread-safe. The capture engine calls append and
// markAsFinished on its writer queue only, so appends to one writer arrive one at a time.
class MovieWriterInput {
 public:
  virtual ~MovieWriterInput() = default;
  virtual MediaType mediaType() const = 0;

  // Before the input is added. Real-time inputs never make the caller wait: readiness
  // reflects the room left in the encoder's bounded queue.
  virtual void setExpectsMediaDataInRealTime(bool realTime) = 0;

  // Whether append would take a sample now (the encoder's queue has room). Cheap.
  virtual bool isReadyForMoreMediaData() const = 0;

  // Hands a sample to the encoder without waiting for it to be encoded: the frame's pixels
  // (or the audio samples) are held by reference until converted, so the caller must not
  // reuse them (the pool hands out fresh buffers). Returns false, and drops the sample,
  // when the input is not ready, the sample is of the other media type, the writer is not
  // writing or its session has not started, or the writer has failed (see
  // MovieWriter::error). Samples before the session's start time are dropped.
  virtual bool append(const VideoFrame& frame) = 0;
  virtual bool append(const AudioBuffer& buffer) = 0;

  // No more samples for this track. Idempotent.
  virtual void markAsFinished() = 0;
};

// Writes one movie file. Status values match the platform's writer status numbers.
enum class WriterStatus { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };

// A QuickTime movie written as it is recorded: a fragmented movie on disk while
// recording (a killed recording plays up to its last fragment), made a regular
// self-indexed movie in place when finished.
//
// Threads: every method is thread-safe; the capture engine calls them from its writer
// queue (and the set-up ones before any sample flows).
class MovieWriter {
 public:
  virtual ~MovieWriter() = default;

  // Before startWriting. Fragments close at about this interval, also while no sample
  // arrives, and each is flushed to disk.
  virtual void setMovieFragmentInterval(std::chrono::nanoseconds interval) = 0;

  // New inputs, not yet part of the movie (see canAddInput/addInput).
  virtual std::shared_ptr<MovieWriterInput> makeVideoInput(const VideoOutputSettings& settings) = 0;
  virtual std::shared_ptr<MovieWriterInput> makeAudioInput(const AudioOutputSettings& settings) = 0;

  // Before startWriting. Whether the movie can take this input (false e.g. for an input of
  // another writer, one already added, or settings the encoder cannot honour).
  virtual bool canAddInput(const std::shared_ptr<MovieWriterInput>& input) const = 0;
  virtual void addInput(std::shared_ptr<MovieWriterInput> input) = 0;

  // Opens the file (exclusively: an existing file is never overwritten) and the encoders.
  // Returns false and sets error() when that fails; status() is then `failed`.
  virtual bool startWriting() = 0;

  // Once, at the first sample: the movie's timeline begins at this time (a sample's
  // presentation time on the monotonic clock).
  virtual void startSession(MonoTime sourceTime) = 0;

  // Optional, before finishWriting: the movie ends at this time (the last video frame
  // lasts until then). Without it the movie ends with its last sample.
  virtual void endSession(MonoTime sourceTime) = 0;

  // Marks every input finished, encodes what is queued, closes the file and rewrites it as
  // a regular movie in place. Returns at once; the completion runs once, on a writer
  // thread (never the caller's queue), when status() is `completed` or `failed`. If only
  // the rewrite fails the status is still `completed` and the file is the fragmented movie.
  virtual void finishWriting(std::function<void()> completion) = 0;

  // `failed` also when writing fails while recording (a full disk): the file then holds
  // the movie up to its last complete fragment, and nothing more is written to it.
  virtual WriterStatus status() const = 0;
  // The reason of a failure, when there is one.
  virtual std::optional<Error> error() const = 0;
};

// Makes writers.
class MovieWriterFactory {
 public:
  virtual ~MovieWriterFactory() = default;

  // Thread-safe. A writer for a movie at `path`; nothing is written before startWriting.
  // Fails (with a text naming the file) when `path` already exists or its folder is
  // missing: a writer never replaces a file.
  virtual Result<std::shared_ptr<MovieWriter>> makeWriter(const std::filesystem::path& path,
                                                          MovieFileType fileType) = 0;
};

}  // namespace quillory

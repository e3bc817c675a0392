/*
 * Reads a movie's length and the size and frame rate of its video tracks through libavformat. Each
 * public method opens the file afresh with open, which also reads the stream info. A video track's
 * frame rate comes from this recorder's metadata entry when present, and otherwise from the
 * stream's own rates.
 */
#include "platform/linux/ffmpeg/FfmpegMediaProbe.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>

#include "platform/linux/ffmpeg/FfmpegSupport.hpp"
#include "platform/linux/ffmpeg/MovieEncoder.hpp"

namespace quillory::lnx {
namespace {

constexpr double kMaxFrameRate = 60;

Result<InputFormatPtr> open(const std::filesystem::path& movie) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, movie.c_str(), nullptr, nullptr);
  if (rc < 0) return fail("Could not open the movie " + movie.string() + ": " + avErrorText(rc));
  // The context is wrapped only after a successful open, so a failed open leaves nothing to free.
  InputFormatPtr in(raw);
  rc = avformat_find_stream_info(in.get(), nullptr);
  if (rc < 0) return fail("Could not read the movie " + movie.string() + ": " + avErrorText(rc));
  return in;
}

// The nominal rate this recorder stores in the movie's metadata, when it is there.
std::optional<double> storedFrameRate(const AVFormatContext& in) {
  const AVDictionaryEntry* e = av_dict_get(in.metadata, kNominalFrameRateKey, nullptr, 0);
  if (!e || !e->value) return std::nullopt;
  double rate = 0;
  auto [end, ec] = std::from_chars(e->value, e->value + std::strlen(e->value), rate);
  // !(rate > 0) also rejects NaN, and a rate above 1000 counts as absent.
  if (ec != std::errc() || !(rate > 0) || rate > 1000) return std::nullopt;
  return rate;
}

double realFrameRate(const AVStream& s) {
  // avg_frame_rate comes before r_frame_rate, capped at 60: 0/0 then 120/1 gives 60, and neither
  // valid gives 0.
  for (AVRational r : {s.avg_frame_rate, s.r_frame_rate})
    if (r.num > 0 && r.den > 0) return std::min(av_q2d(r), kMaxFrameRate);
  return 0;
}

}  // namespace

Result<double> FfmpegMediaProbe::loadDuration(const std::filesystem::path& movie) {
  auto in = open(movie);
  if (!in) return std::unexpected(in.error());
  // The container duration is in AV_TIME_BASE units, so 5000000 becomes 5.0 seconds.
  if ((*in)->duration != AV_NOPTS_VALUE && (*in)->duration > 0)
    return static_cast<double>((*in)->duration) / AV_TIME_BASE;
  // Otherwise the longest stream duration in seconds, or 0 when no stream knows its own.
  double longest = 0;
  for (unsigned i = 0; i < (*in)->nb_streams; ++i) {
    const AVStream* s = (*in)->streams[i];
    if (s->duration != AV_NOPTS_VALUE) longest = std::max(longest, s->duration * av_q2d(s->time_base));
  }
  return longest;
}

Result<std::vector<VideoTrackInfo>> FfmpegMediaProbe::loadVideoTracks(const std::filesystem::path& movie) {
  auto in = open(movie);
  if (!in) return std::unexpected(in.error());
  auto stored = storedFrameRate(**in);
  std::vector<VideoTrackInfo> tracks;
  for (unsigned i = 0; i < (*in)->nb_streams; ++i) {
    const AVStream* s = (*in)->streams[i];
    // Attached pictures are video streams but are not counted as tracks.
    if (s->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (s->disposition & AV_DISPOSITION_ATTACHED_PIC))
      continue;
    VideoTrackInfo t;
    t.naturalWidth = s->codecpar->width;
    t.naturalHeight = s->codecpar->height;
    // A stored rate, when present, applies to every video track.
    t.nominalFrameRate = static_cast<float>(stored ? *stored : realFrameRate(*s));
    tracks.push_back(t);
  }
  return tracks;
}

}  // namespace quillory::lnx

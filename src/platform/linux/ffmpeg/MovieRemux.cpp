/*
 * Copies every packet of a movie into a new QuickTime file through libavformat, then puts that
 * file in the source's place. remux opens the input and builds one output stream per input stream,
 * copying codec parameters, time base and metadata. It writes through the I/O of an
 * ExclusiveOutputFile and holds each stream's newest packet back one step, so the last packet's
 * duration can be trimmed to the stream's end. rewriteAsRegularMovie runs remux into a sibling
 * path and renames the result over the original only after remux succeeded and the file was
 * released.
 */
#include "platform/linux/ffmpeg/MovieRemux.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/linux/ffmpeg/FfmpegSupport.hpp"

namespace quillory::lnx {
namespace {

// Deleter for the output context: it frees the context but leaves its I/O to the
// ExclusiveOutputFile that lent it.
struct OutputFormatFree {
  void operator()(AVFormatContext* f) const {
    f->pb = nullptr;  // owned by the ExclusiveOutputFile
    avformat_free_context(f);
  }
};

// Any early return frees in and out through their deleters and leaves the partly written file for
// the caller to remove. Success ends in file.close(), so a failed close is reported as the remux's
// failure.
Result<void> remux(const std::string& from, const std::string& to, ExclusiveOutputFile& file) {
  AVFormatContext* raw = nullptr;
  int rc = avformat_open_input(&raw, from.c_str(), nullptr, nullptr);
  if (rc < 0) return fail("Could not read the movie: " + avErrorText(rc));
  InputFormatPtr in(raw);
  // Fills in codec parameters that the container header alone may leave unset, before they are
  // copied to the output streams.
  rc = avformat_find_stream_info(in.get(), nullptr);
  if (rc < 0) return fail("Could not read the movie: " + avErrorText(rc));

  AVFormatContext* outRaw = nullptr;
  // The muxer is chosen by name, so the output is a QuickTime movie whatever the temporary path
  // ends in.
  rc = avformat_alloc_output_context2(&outRaw, nullptr, "mov", to.c_str());
  if (rc < 0) return fail("The movie muxer is unavailable: " + avErrorText(rc));
  std::unique_ptr<AVFormatContext, OutputFormatFree> out(outRaw);
  // The movie's own tags; the file-type fields the demuxer reports as tags are the muxer's.
  const AVDictionaryEntry* tag = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so the loop walks the whole
  // dictionary, one entry after another.
  while ((tag = av_dict_get(in->metadata, "", tag, AV_DICT_IGNORE_SUFFIX))) {
    std::string key = tag->key;
    if (key != "major_brand" && key != "minor_version" && key != "compatible_brands" && key != "encoder")
      av_dict_set(&out->metadata, tag->key, tag->value, 0);
  }
  for (unsigned i = 0; i < in->nb_streams; ++i) {
    AVStream* s = avformat_new_stream(out.get(), nullptr);
    if (!s) return fail("Out of memory.");
    avcodec_parameters_copy(s->codecpar, in->streams[i]->codecpar);
    // A codec_tag of 0 lets the mov muxer pick the tag for the codec rather than carry over the
    // input's.
    s->codecpar->codec_tag = 0;
    s->time_base = in->streams[i]->time_base;
    av_dict_copy(&s->metadata, in->streams[i]->metadata, 0);
  }
  // Must be set before write_header, which already writes through it.
  out->pb = file.io();
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "write_colr+use_metadata_tags", 0);
  // Timestamps are copied as they are; nothing is shifted.
  out->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
  rc = avformat_write_header(out.get(), &options);
  // write_header takes the options it used out of the dictionary; whatever is left is freed here
  // in either case.
  av_dict_free(&options);
  if (rc < 0) return fail("Could not write the movie: " + avErrorText(rc));

  // Each stream's newest packet waits for the next one: the demuxer guesses the duration of
  // a track's last sample from the one before, while the fragments hold the exact end.
  std::vector<PacketPtr> held(in->nb_streams);
  // Rescales to the time base the muxer settled on in write_header, which may differ from the one
  // set above. A pos of -1 drops the input's byte position, which means nothing in the new file.
  auto write = [&](PacketPtr& p) -> Result<void> {
    AVStream* src = in->streams[p->stream_index];
    av_packet_rescale_ts(p.get(), src->time_base, out->streams[p->stream_index]->time_base);
    p->pos = -1;
    int w = av_interleaved_write_frame(out.get(), p.get());
    if (w < 0) return fail("Could not write the movie: " + avErrorText(w));
    return {};
  };
  PacketPtr pkt(av_packet_alloc());
  while ((rc = av_read_frame(in.get(), pkt.get())) >= 0) {
    auto& h = held[pkt->stream_index];
    if (h)
      if (auto r = write(h); !r) return r;
    // The held packet has just been written, so the newer one takes its slot and a fresh packet is
    // allocated for the next read.
    h = std::move(pkt);
    pkt.reset(av_packet_alloc());
  }
  // av_read_frame ends with AVERROR_EOF; any other negative code is a read error and abandons the
  // output.
  if (rc != AVERROR_EOF) return fail("Could not read the movie: " + avErrorText(rc));
  for (auto& h : held) {
    if (!h) continue;
    AVStream* src = in->streams[h->stream_index];
    if (src->duration > 0) {
      // For example, with start_time 0, duration 90000 and a last pts of 89000 with a guessed
      // duration of 1500, end - pts is 1000, so the packet ends at 90000. The trim can only
      // shorten a packet, and it is skipped when the packet begins at or after the end.
      int64_t end = (src->start_time == AV_NOPTS_VALUE ? 0 : src->start_time) + src->duration;
      if (h->pts != AV_NOPTS_VALUE && end > h->pts) h->duration = std::min(h->duration, end - h->pts);
    }
    if (auto r = write(h); !r) return r;
  }
  rc = av_write_trailer(out.get());
  if (rc < 0) return fail("Could not write the movie: " + avErrorText(rc));
  return file.close();
}

}  // namespace

Result<void> rewriteAsRegularMovie(const std::string& path) {
  // Keeping the temporary file beside path keeps the rename within one file system, where it
  // replaces path in one step.
  std::string temporary = path + ".rewrite";
  auto file = ExclusiveOutputFile::create(temporary);
  if (!file) return std::unexpected(file.error());
  auto done = remux(path, temporary, **file);
  // Releases the file before it is removed or renamed, whatever remux returned.
  file->reset();
  if (!done) {
    std::remove(temporary.c_str());
    return done;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    return fail("Could not replace " + path + " with its regular form.");
  }
  return {};
}

}  // namespace quillory::lnx

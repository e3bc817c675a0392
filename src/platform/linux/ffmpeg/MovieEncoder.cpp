#include "platform/linux/ffmpeg/MovieEncoder.hpp"

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace quillory::lnx {
namespace {

// 90 kHz: the usual clock for variable-rate video; a 60 fps frame is 1500 ticks.
constexpr AVRational kVideoTimeBase{1, 90000};
constexpr AVRational kAudioTimeBase{1, kAudioSampleRate};
// Audio that starts within 10 ms of where the track stands counts as contiguous: sample
// counts and the video clock are the same clock, so only re-anchoring after a lost buffer
// moves a buffer further than that.
constexpr int64_t kAudioSlack = kAudioSampleRate / 100;
constexpr int64_t kNanosPerSecond = 1000000000;
// x264's constant quantiser for screen pictures: about where CRF 23 puts them (see X264Encoder).
constexpr int kScreenQuantiser = 24;
// Audio is stamped when it is captured and arrives tens of milliseconds later; a track
// that is this far behind the video gets no more samples for that time.
constexpr std::chrono::seconds kSilenceLag{3};

int64_t toTicks(std::chrono::nanoseconds t, AVRational tb) {
  return av_rescale_q(t.count(), AVRational{1, static_cast<int>(kNanosPerSecond)}, tb);
}

}  // namespace

struct MovieEncoder::AudioTrack {
  CodecContextPtr ctx;
  AVStream* stream = nullptr;
  int channels = 0;
  FramePtr frame;
  std::vector<std::vector<float>> pending;  // per channel, not yet handed to the encoder
  int64_t placed = 0;                       // samples on the timeline (encoded + pending)
  int64_t encoded = 0;                      // samples handed to the encoder
};

MovieEncoder::~MovieEncoder() {
  if (fmt_) {
    fmt_->pb = nullptr;  // owned by file_
    avformat_free_context(fmt_);
  }
  sws_freeContext(sws_);
}

Result<std::unique_ptr<MovieEncoder>> MovieEncoder::create(const std::string& path,
                                                           const MovieEncoderSettings& s) {
  if (s.width <= 0 || s.height <= 0 || s.width % 2 || s.height % 2)
    return fail("The movie size " + std::to_string(s.width) + "x" + std::to_string(s.height) +
                " is not a positive even size.");
  std::unique_ptr<MovieEncoder> m(new MovieEncoder);
  int rc = avformat_alloc_output_context2(&m->fmt_, nullptr, "mov", path.c_str());
  if (rc < 0 || !m->fmt_) return avFail("The movie muxer is unavailable", rc);
  m->pkt_.reset(av_packet_alloc());
  m->held_.reset(av_packet_alloc());
  if (auto r = m->openVideo(s); !r) return std::unexpected(r.error());
  for (const auto& a : s.audioTracks)
    if (auto r = m->openAudio(a); !r) return std::unexpected(r.error());

  auto file = ExclusiveOutputFile::create(path);
  if (!file) return std::unexpected(file.error());
  m->file_ = std::move(*file);
  m->fmt_->pb = m->file_->io();
  av_dict_set(&m->fmt_->metadata, kNominalFrameRateKey, std::to_string(s.nominalFrameRate).c_str(), 0);

  // An empty movie header first, then self-contained fragments that we cut ourselves
  // (frag_custom): a file cut short by a crash still plays up to its last fragment.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "empty_moov+frag_custom+default_base_moof+write_colr+use_metadata_tags",
              0);
  rc = avformat_write_header(m->fmt_, &options);
  av_dict_free(&options);
  Result<void> started = rc < 0 ? avFail("Could not start the movie", rc) : m->file_->markIntact();
  if (!started) {
    std::remove(path.c_str());  // ours: created above, never someone else's
    return std::unexpected(started.error());
  }
  return m;
}

Result<void> MovieEncoder::openVideo(const MovieEncoderSettings& s) {
  X264Settings x;
  x.width = s.width;
  x.height = s.height;
  x.preset = s.preset;
  x.threads = s.encoderThreads;
  x.quantiser = kScreenQuantiser;
  x.timeBase = kVideoTimeBase.den;
  x.frameRate = s.nominalFrameRate;
  auto encoder = X264Encoder::open(x);
  if (!encoder) return std::unexpected(encoder.error());
  x264_ = std::move(*encoder);
  width_ = s.width;
  height_ = s.height;
  frameRate_ = std::max(1, s.nominalFrameRate);

  videoStream_ = avformat_new_stream(fmt_, nullptr);
  if (!videoStream_) return fail("Out of memory.");
  AVCodecParameters* par = videoStream_->codecpar;
  par->codec_type = AVMEDIA_TYPE_VIDEO;
  par->codec_id = AV_CODEC_ID_H264;
  par->width = s.width;
  par->height = s.height;
  par->format = AV_PIX_FMT_YUV420P;
  par->sample_aspect_ratio = AVRational{1, 1};
  par->color_primaries = AVCOL_PRI_BT709;
  par->color_trc = AVCOL_TRC_BT709;
  par->color_space = AVCOL_SPC_BT709;
  par->color_range = AVCOL_RANGE_MPEG;
  const auto& headers = x264_->headers();
  par->extradata = static_cast<uint8_t*>(av_mallocz(headers.size() + AV_INPUT_BUFFER_PADDING_SIZE));
  if (!par->extradata) return fail("Out of memory.");
  std::copy(headers.begin(), headers.end(), par->extradata);
  par->extradata_size = static_cast<int>(headers.size());
  videoStream_->time_base = kVideoTimeBase;
  videoStream_->avg_frame_rate = AVRational{frameRate_, 1};
  keyIntervalTicks_ = toTicks(s.keyFrameInterval, kVideoTimeBase);
  frameTicks_ = std::max<int64_t>(1, kVideoTimeBase.den / frameRate_);

  yuv_.reset(av_frame_alloc());
  yuv_->format = AV_PIX_FMT_YUV420P;
  yuv_->width = s.width;
  yuv_->height = s.height;
  yuv_->color_primaries = AVCOL_PRI_BT709;
  yuv_->color_trc = AVCOL_TRC_BT709;
  yuv_->colorspace = AVCOL_SPC_BT709;
  yuv_->color_range = AVCOL_RANGE_MPEG;
  int rc = av_frame_get_buffer(yuv_.get(), 0);
  if (rc < 0) return avFail("Out of memory for a video frame", rc);
  return {};
}

Result<void> MovieEncoder::openAudio(const AudioTrackSettings& a) {
  const AVCodec* codec = avcodec_find_encoder_by_name("aac");
  if (!codec) return fail("The AAC encoder is unavailable.");
  auto track = std::make_unique<AudioTrack>();
  track->channels = a.channels;
  track->ctx.reset(avcodec_alloc_context3(codec));
  auto* c = track->ctx.get();
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = kAudioSampleRate;
  av_channel_layout_default(&c->ch_layout, a.channels);
  c->bit_rate = a.bitRate;
  c->time_base = kAudioTimeBase;
  if (fmt_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The fast coder: the default two-loop search costs about half as much again for a
  // difference nobody hears at these bit rates, and a recording encodes audio all along.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "aac_coder", "fast", 0);
  int rc = avcodec_open2(c, codec, &options);
  av_dict_free(&options);
  if (rc < 0) return avFail("Could not open the AAC encoder", rc);

  track->stream = avformat_new_stream(fmt_, nullptr);
  if (!track->stream) return fail("Out of memory.");
  avcodec_parameters_from_context(track->stream->codecpar, c);
  // The priming packet is left out (see writeAudioPackets), so nothing needs trimming.
  track->stream->codecpar->initial_padding = 0;
  track->stream->time_base = kAudioTimeBase;

  track->frame.reset(av_frame_alloc());
  track->frame->format = c->sample_fmt;
  track->frame->sample_rate = c->sample_rate;
  track->frame->nb_samples = c->frame_size;
  av_channel_layout_copy(&track->frame->ch_layout, &c->ch_layout);
  rc = av_frame_get_buffer(track->frame.get(), 0);
  if (rc < 0) return avFail("Out of memory for an audio frame", rc);
  track->pending.resize(a.channels);
  audio_.push_back(std::move(track));
  return {};
}

I420Planes MovieEncoder::planes() const {
  return {yuv_->data[0],     yuv_->linesize[0], yuv_->data[1],
          yuv_->linesize[1], yuv_->data[2],     yuv_->linesize[2]};
}

Result<void> MovieEncoder::convert(const uint8_t* bgra, int width, int height, int stride) {
  if (width == width_ && height == height_) {
    bgraToI420(bgra, stride, width, height, 0, height, planes());
    return {};
  }
  if (!sws_ || width != swsWidth_ || height != swsHeight_) {
    if (auto r = openScaler(width, height); !r) return r;
  }
  // The source wrapped without a copy: the pixels outlive this call.
  FramePtr src(av_frame_alloc());
  src->format = AV_PIX_FMT_BGRA;
  src->width = width;
  src->height = height;
  src->data[0] = const_cast<uint8_t*>(bgra);
  src->linesize[0] = stride;
  src->buf[0] = av_buffer_create(
      src->data[0], size_t(stride) * height, [](void*, uint8_t*) {}, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!src->buf[0]) return fail("Out of memory for a video frame.");
  int rc = sws_scale_frame(sws_, yuv_.get(), src.get());
  if (rc < 0) return avFail("Could not convert the screen's pixels", rc);
  return {};
}

Result<bool> MovieEncoder::convertRows(const uint8_t* bgra, int width, int height, int stride, int top,
                                       int bottom) {
  if (width != width_ || height != height_) return false;
  // What the rows held before, so that the macroblocks they leave as they were are known.
  unchanged_.keep(planes(), width, height, top, bottom);
  bgraToI420(bgra, stride, width, height, top, bottom, planes());
  constantBlocks_ = unchanged_.compare(planes());
  return true;
}

int64_t MovieEncoder::onGrid(int64_t ticks) const {
  return (ticks + frameTicks_ / 2) / frameTicks_ * frameTicks_;
}

Result<void> MovieEncoder::appendVideo(const uint8_t* bgra, int width, int height, int stride, Nanos t,
                                       uint64_t contentId,
                                       const std::optional<VideoFrame::ChangedRows>& changed,
                                       const std::function<void()>& converted) {
  // Whatever happens below, the caller learns when the pixels are no longer read.
  struct Release {
    const std::function<void()>& f;
    void now() {
      if (f && !done) f();
      done = true;
    }
    ~Release() { now(); }
    bool done = false;
  } release{converted};
  if (finished_) return {};
  if (t < Nanos(0) || width <= 0 || height <= 0) return {};
  int64_t ticks = onGrid(toTicks(t, kVideoTimeBase));
  if (ticks <= lastVideoTicks_) {
    // Two frames nearest the same instant of the grid (one of them captured late): the
    // later one takes the next instant rather than being lost, unless it came before the
    // instant the earlier one took: frames faster than the grid are dropped, so that no
    // frame lands more than an interval after its time.
    if (toTicks(t, kVideoTimeBase) <= lastVideoTicks_) return {};
    ticks = lastVideoTicks_ + frameTicks_;
  }

  // A frame is shown for at least one nominal frame interval.
  newest_ = std::max(newest_, t + Nanos(kNanosPerSecond / frameRate_));
  // The very pixels encoded last (the once-a-second frame of a still screen): nothing to
  // encode. The frame before lasts until the next change, or until a fragment's cut writes
  // it out; the change after a cut is then the next fragment's key frame.
  const bool unchanged = contentId != 0 && contentId == convertedId_ && encodedId_ == contentId;
  if (!unchanged) {
    // Making the picture writable keeps its pixels (a copy if the encoder still holds
    // them), so a reused picture stays what the earlier frame made of the same content.
    int rc = av_frame_make_writable(yuv_.get());
    if (rc < 0) return avFail("Out of memory for a video frame", rc);
    if (contentId == 0 || contentId != convertedId_) {
      // Only the changed rows, when the kept picture is the one they changed. Until the
      // picture is whole again it names no content.
      const bool onTopOfKept = changed && changed->since != 0 && changed->since == convertedId_;
      // Rows converted on top of the picture encoded last tell which macroblocks stayed;
      // anything else is a new picture as far as the encoder knows.
      const bool keptWasEncoded = encodedId_ != 0 && encodedId_ == convertedId_;
      constantBlocks_.clear();
      convertedId_ = 0;
      bool done = false;
      if (onTopOfKept) {
        auto rows = convertRows(bgra, width, height, stride, changed->top, changed->bottom);
        if (!rows) return std::unexpected(rows.error());
        done = *rows;
      }
      if (!done || !keptWasEncoded) constantBlocks_.clear();
      if (!done)
        if (auto r = convert(bgra, width, height, stride); !r) return r;
      convertedId_ = contentId;
    } else {
      constantBlocks_.clear();
    }
    release.now();
    bool key = false;
    if (forceKeyFrame_ || ticks >= nextKeyTicks_) {
      forceKeyFrame_ = false;
      key = true;
      nextKeyTicks_ = ticks + keyIntervalTicks_;
    }
    lastVideoTicks_ = ticks;
    encodedId_ = 0;
    if (auto r = encodeVideo(ticks, key, constantBlocks_); !r) return r;
    encodedId_ = contentId;
  }
  // A track that stays silent (a microphone without a device) is filled with silence as
  // the video goes on, well behind any audio still on its way, so that finishing never
  // has minutes of silence to encode at once.
  int64_t behind = toTicks(t - kSilenceLag, kAudioTimeBase);
  for (auto& a : audio_)
    if (a->placed < behind)
      if (auto r = placeSilence(*a, behind - a->placed); !r) return r;
  return {};
}

Result<void> MovieEncoder::openScaler(int width, int height) {
  sws_freeContext(sws_);
  sws_ = sws_alloc_context();
  if (!sws_) return fail("Out of memory.");
  av_opt_set_int(sws_, "srcw", width, 0);
  av_opt_set_int(sws_, "srch", height, 0);
  av_opt_set_int(sws_, "src_format", AV_PIX_FMT_BGRA, 0);
  av_opt_set_int(sws_, "dstw", width_, 0);
  av_opt_set_int(sws_, "dsth", height_, 0);
  av_opt_set_int(sws_, "dst_format", AV_PIX_FMT_YUV420P, 0);
  av_opt_set_int(sws_, "sws_flags", SWS_BILINEAR, 0);
  int rc = sws_init_context(sws_, nullptr, nullptr);
  if (rc < 0) {
    sws_freeContext(sws_);
    sws_ = nullptr;
    return avFail("Could not convert the screen's pixels", rc);
  }
  // Full-range RGB in, BT.709 limited-range YUV out: what the stream is tagged with.
  sws_setColorspaceDetails(sws_, sws_getCoefficients(SWS_CS_ITU709), 1, sws_getCoefficients(SWS_CS_ITU709), 0,
                           0, 1 << 16, 1 << 16);
  swsWidth_ = width;
  swsHeight_ = height;
  return {};
}

Result<void> MovieEncoder::encodeVideo(int64_t ticks, bool keyFrame, const std::vector<uint8_t>& constant) {
  return x264_->encode(planes(), ticks, keyFrame, constant,
                       [this](AVPacket* pkt) { return writeVideoPacket(pkt); });
}

Result<void> MovieEncoder::flushVideo() {
  return x264_->flush([this](AVPacket* pkt) { return writeVideoPacket(pkt); });
}

Result<void> MovieEncoder::writeVideoPacket(AVPacket* pkt) {
  // A frame lasts until the next one: only the next packet tells how long that is.
  if (holding_) {
    held_->duration = std::max<int64_t>(1, pkt->pts - held_->pts);
    if (auto r = writePacket(held_.get(), videoStream_, kVideoTimeBase); !r) return r;
  }
  av_packet_unref(held_.get());
  av_packet_move_ref(held_.get(), pkt);
  holding_ = true;
  return {};
}

Result<void> MovieEncoder::appendAudio(size_t index, const float* samples, int frames, Nanos t) {
  if (finished_ || index >= audio_.size() || frames <= 0) return {};
  auto& a = *audio_[index];
  int64_t at = toTicks(t, kAudioTimeBase);
  int skip = 0;
  if (at > a.placed + kAudioSlack) {
    // A hole (a lost buffer, or the track's first samples after the movie's start): silence.
    if (auto r = placeSilence(a, at - a.placed); !r) return r;
  } else if (at < a.placed - kAudioSlack) {
    skip = static_cast<int>(std::min<int64_t>(frames, a.placed - at));
  }
  for (int c = 0; c < a.channels; ++c) {
    auto& ch = a.pending[c];
    for (int i = skip; i < frames; ++i) ch.push_back(samples[i * a.channels + c]);
  }
  a.placed += frames - skip;
  newest_ = std::max(newest_, t + Nanos(int64_t(frames) * kNanosPerSecond / kAudioSampleRate));
  return encodeAudioFrames(a, false);
}

Result<void> MovieEncoder::placeSilence(AudioTrack& a, int64_t samples) {
  // In slices, so that minutes of silence never sit in memory at once.
  while (samples > 0) {
    int64_t n = std::min<int64_t>(samples, 16 * a.ctx->frame_size);
    for (auto& ch : a.pending) ch.insert(ch.end(), n, 0.0f);
    a.placed += n;
    samples -= n;
    if (auto r = encodeAudioFrames(a, false); !r) return r;
  }
  return {};
}

Result<void> MovieEncoder::encodeAudioFrames(AudioTrack& a, bool flush) {
  auto* c = a.ctx.get();
  auto drain = [&]() -> Result<void> {
    int rc;
    while ((rc = avcodec_receive_packet(c, pkt_.get())) >= 0) {
      // The encoder's first packet (negative time) only primes the decoder. Leaving it out
      // lets the track begin with the video at zero, without an edit list, which
      // fragmented movies handle poorly; the first 21 ms decode with a soft fade-in.
      if (pkt_->pts < 0) {
        av_packet_unref(pkt_.get());
        continue;
      }
      // The last packet carries fewer samples than a full frame; the encoder says 1024.
      if (pkt_->pts + pkt_->duration > a.encoded)
        pkt_->duration = std::max<int64_t>(1, a.encoded - pkt_->pts);
      if (auto r = writePacket(pkt_.get(), a.stream, kAudioTimeBase); !r) return r;
    }
    if (rc != AVERROR(EAGAIN) && rc != AVERROR_EOF) return avFail("Encoding audio failed", rc);
    return {};
  };
  size_t frameSize = c->frame_size;
  while (a.pending[0].size() >= frameSize || (flush && !a.pending[0].empty())) {
    size_t n = std::min(frameSize, a.pending[0].size());
    int rc = av_frame_make_writable(a.frame.get());
    if (rc < 0) return avFail("Out of memory for an audio frame", rc);
    a.frame->nb_samples = static_cast<int>(n);
    for (int ch = 0; ch < a.channels; ++ch) {
      auto& p = a.pending[ch];
      std::copy(p.begin(), p.begin() + n, reinterpret_cast<float*>(a.frame->data[ch]));
      p.erase(p.begin(), p.begin() + n);
    }
    a.frame->pts = a.encoded;
    a.encoded += n;
    rc = avcodec_send_frame(c, a.frame.get());
    if (rc < 0) return avFail("Encoding audio failed", rc);
    if (auto r = drain(); !r) return r;
  }
  if (flush) {
    int rc = avcodec_send_frame(c, nullptr);
    if (rc < 0 && rc != AVERROR_EOF) return avFail("Encoding audio failed", rc);
    return drain();
  }
  return {};
}

Result<void> MovieEncoder::writePacket(AVPacket* pkt, AVStream* st, AVRational from) {
  av_packet_rescale_ts(pkt, from, st->time_base);
  pkt->stream_index = st->index;
  // Straight to the muxer: a fragmented movie groups samples per track anyway, and
  // interleaving would wait for tracks that may get no samples at all.
  int rc = av_write_frame(fmt_, pkt);
  av_packet_unref(pkt);
  if (rc < 0) return avFail("Writing the movie failed", rc);
  dirty_ = true;
  return {};
}

Result<void> MovieEncoder::cutFragment(std::optional<Nanos> heldUntil) {
  bool guessedDuration = false;
  if (heldUntil && holding_) {
    // Down to the grid: the next frame, at or after `heldUntil`, can begin there.
    int64_t until = toTicks(*heldUntil, kVideoTimeBase) / frameTicks_ * frameTicks_;
    if (until > held_->pts) {
      // The next frame, when it comes, starts after `until`; players hold this one meanwhile.
      held_->duration = until - held_->pts;
      if (auto r = writePacket(held_.get(), videoStream_, kVideoTimeBase); !r) return r;
      holding_ = false;
      guessedDuration = true;
    }
  }
  // The next fragment begins with a key frame, so each one decodes on its own.
  forceKeyFrame_ = true;
  if (!dirty_) return {};
  int rc = av_write_frame(fmt_, nullptr);
  if (rc < 0) return avFail("Writing a movie fragment failed", rc);
  // The muxer starts a fragment where the previous one ended unless told that the next
  // one may begin later: the frame after a guessed duration keeps its own time.
  if (guessedDuration) av_opt_set(fmt_->priv_data, "movflags", "+frag_discont", 0);
  if (auto intact = file_->markIntact(); !intact) return intact;
  dirty_ = false;
  ++fragments_;
  return {};
}

Result<void> MovieEncoder::finish(Nanos end) {
  if (finished_) return {};
  finished_ = true;
  int64_t endTicks = onGrid(toTicks(end, kVideoTimeBase));
  if (hasVideo()) {
    // The movie ends when the user stopped: the last frame is shown once more so that
    // the final frame interval closes at `end`.
    endTicks = std::max(endTicks, lastVideoTicks_ + frameTicks_);
    if (endTicks - frameTicks_ > lastVideoTicks_) {
      lastVideoTicks_ = endTicks - frameTicks_;
      // The same picture again, every macroblock as it was, unless it never was encoded.
      std::vector<uint8_t> same;
      if (encodedId_ != 0 && encodedId_ == convertedId_)
        same.assign(size_t(x264_->mbWidth()) * x264_->mbHeight(), 1);
      if (auto r = encodeVideo(lastVideoTicks_, false, same); !r) return r;
    }
    if (auto r = flushVideo(); !r) return r;
    if (holding_) {
      held_->duration = std::max<int64_t>(1, endTicks - held_->pts);
      if (auto r = writePacket(held_.get(), videoStream_, kVideoTimeBase); !r) return r;
      holding_ = false;
    }
  }
  int64_t endSample = toTicks(end, kAudioTimeBase);
  for (auto& a : audio_) {
    if (a->placed > endSample) {
      // Audio past the stop is cut; what the encoder already has stays (under 21 ms).
      int64_t cut = std::min<int64_t>(a->placed - endSample, a->pending[0].size());
      for (auto& ch : a->pending) ch.resize(ch.size() - cut);
      a->placed -= cut;
    } else if (a->placed < endSample) {
      // Every track lasts as long as the movie: a quiet or absent source is silence.
      if (auto r = placeSilence(*a, endSample - a->placed); !r) return r;
    }
    if (auto r = encodeAudioFrames(*a, true); !r) return r;
  }
  if (auto r = cutFragment(); !r) return r;
  int rc = av_write_trailer(fmt_);
  if (rc < 0) return avFail("Could not finish the movie", rc);
  return file_->close();
}

}  // namespace quillory::lnx

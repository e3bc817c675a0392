#include "platform/linux/ffmpeg/X264Encoder.hpp"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <x264.h>
}

namespace quillory::lnx {

struct X264Encoder::Handle {
  x264_t* encoder = nullptr;
  ~Handle() {
    if (encoder) x264_encoder_close(encoder);
  }
};

X264Encoder::~X264Encoder() = default;

Result<std::unique_ptr<X264Encoder>> X264Encoder::open(const X264Settings& s) {
  x264_param_t p;
  // No B-frames and no look-ahead: with variable frame rate, reordering shifts the video
  // against the audio, and a frame should leave the encoder as soon as it went in.
  if (x264_param_default_preset(&p, s.preset.c_str(), "zerolatency") < 0)
    return fail("The H.264 encoder does not know the preset " + s.preset + ".");
  p.i_log_level = X264_LOG_NONE;
  p.i_width = s.width;
  p.i_height = s.height;
  p.i_csp = X264_CSP_I420;
  p.i_threads = s.threads;
  // Time stamps pass through untouched either way; taken as variable, x264 would hold
  // each frame back until the next one told its duration.
  p.b_vfr_input = 0;
  p.i_timebase_num = 1;
  p.i_timebase_den = static_cast<uint32_t>(s.timeBase);
  p.i_fps_num = static_cast<uint32_t>(s.frameRate);
  p.i_fps_den = 1;
  // Key frames come from the clock (every fragment begins with one), not from a frame
  // count or a scene cut: an idle screen delivers a frame a second, a busy one sixty.
  p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
  p.i_scenecut_threshold = 0;
  p.i_bframe = 0;
  // Fades, which weighted prediction serves, are rare on screens.
  p.analyse.i_weighted_pred = X264_WEIGHTP_NONE;
  // A constant quantiser: CRF would estimate every frame's cost on a low-resolution copy
  // of all of it, by motion search, also where nothing moved. The quantiser is about
  // where CRF 23 puts screen frames, for files of about the same size.
  p.rc.i_rc_method = X264_RC_CQP;
  p.rc.i_qp_constant = s.quantiser;
  p.analyse.b_mb_info = 1;
  p.b_repeat_headers = 0;  // kept in the movie's header instead
  p.b_annexb = 1;
  p.vui.i_sar_width = 1;
  p.vui.i_sar_height = 1;
  p.vui.b_fullrange = 0;
  p.vui.i_colorprim = 1;  // BT.709
  p.vui.i_transfer = 1;
  p.vui.i_colmatrix = 1;

  std::unique_ptr<X264Encoder> e(new X264Encoder);
  e->handle_ = std::make_unique<Handle>();
  e->handle_->encoder = x264_encoder_open(&p);
  if (!e->handle_->encoder) return fail("Could not open the H.264 encoder (libx264).");
  e->mbWidth_ = (s.width + 15) / 16;
  e->mbHeight_ = (s.height + 15) / 16;
  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x264_encoder_headers(e->handle_->encoder, &nals, &count) < 0)
    return fail("The H.264 encoder gave no stream headers.");
  for (int i = 0; i < count; ++i)
    if (nals[i].i_type == NAL_SPS || nals[i].i_type == NAL_PPS)
      e->headers_.insert(e->headers_.end(), nals[i].p_payload, nals[i].p_payload + nals[i].i_payload);
  return e;
}

Result<void> X264Encoder::encode(const I420Planes& picture, std::int64_t pts, bool keyFrame,
                                 const std::vector<std::uint8_t>& constant, const PacketSink& out) {
  x264_picture_t in;
  x264_picture_init(&in);
  in.img.i_csp = X264_CSP_I420;
  in.img.i_plane = 3;
  in.img.plane[0] = picture.y;
  in.img.i_stride[0] = picture.yStride;
  in.img.plane[1] = picture.u;
  in.img.i_stride[1] = picture.uStride;
  in.img.plane[2] = picture.v;
  in.img.i_stride[2] = picture.vStride;
  in.i_pts = pts;
  in.i_type = keyFrame ? X264_TYPE_IDR : X264_TYPE_AUTO;
  if (!constant.empty() && constant.size() == size_t(mbWidth_) * mbHeight_) {
    // x264 keeps the flags until it is done with the picture, and then frees them.
    auto* info = static_cast<std::uint8_t*>(std::malloc(constant.size()));
    if (!info) return fail("Out of memory.");
    for (size_t i = 0; i < constant.size(); ++i) info[i] = constant[i] ? X264_MBINFO_CONSTANT : 0;
    in.prop.mb_info = info;
    in.prop.mb_info_free = std::free;
  }
  x264_picture_t coded;
  x264_nal_t* nals = nullptr;
  int count = 0;
  int size = x264_encoder_encode(handle_->encoder, &nals, &count, &in, &coded);
  if (size < 0) return fail("Encoding a video frame failed.");
  return deliver(nals, count, size, &coded, out);
}

Result<void> X264Encoder::flush(const PacketSink& out) {
  while (x264_encoder_delayed_frames(handle_->encoder) > 0) {
    x264_picture_t coded;
    x264_nal_t* nals = nullptr;
    int count = 0;
    int size = x264_encoder_encode(handle_->encoder, &nals, &count, nullptr, &coded);
    if (size < 0) return fail("Encoding a video frame failed.");
    if (auto r = deliver(nals, count, size, &coded, out); !r) return r;
  }
  return {};
}

Result<void> X264Encoder::deliver(void* nalsIn, int count, int size, const void* pictureIn,
                                  const PacketSink& out) {
  if (size <= 0 || count <= 0) return {};
  auto* nals = static_cast<x264_nal_t*>(nalsIn);
  const auto* coded = static_cast<const x264_picture_t*>(pictureIn);
  AVPacket* pkt = av_packet_alloc();
  if (!pkt || av_new_packet(pkt, size) < 0) {
    av_packet_free(&pkt);
    return fail("Out of memory for a video packet.");
  }
  // x264 lays a frame's units out one after the other in its own memory.
  std::memcpy(pkt->data, nals[0].p_payload, static_cast<size_t>(size));
  // No B-frames: frames leave in the order they came, each decoded when it is shown.
  pkt->pts = coded->i_pts;
  pkt->dts = coded->i_pts;
  if (coded->b_keyframe) pkt->flags |= AV_PKT_FLAG_KEY;
  auto r = out(pkt);
  av_packet_free(&pkt);
  return r;
}

}  // namespace quillory::lnx

// The video codecs on libavcodec 5.1: libx264/libx265 (or VA-API, where a
// render node opens) to encode, the software h264/hevc decoders to decode.
// The options below are the ones that make our streams decodable by the
// Windows peers' hardware decoders: Annex-B with the parameter sets in
// band before every key frame, no B pictures, IDR on request.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>
#include <mutex>

#include "video_codec.h"

namespace platform {

namespace {

CodecError av_error(int err, const char* what) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, buf, sizeof buf);
  return CodecError{static_cast<std::uint32_t>(err), std::string(what) + ": " + buf};
}

// libav writes its complaints about broken streams to stderr; a peer's
// garbled frame is reported through our error values instead.
void quiet_libav() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

AVCodecID codec_id(VideoCodecId c) { return c == VideoCodecId::Hevc ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264; }

struct CtxFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferUnref {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
using CtxPtr = std::unique_ptr<AVCodecContext, CtxFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferUnref>;

bool is_vaapi(const std::string& name) { return name.size() > 6 && name.ends_with("_vaapi"); }

// ---------------------------------------------------------------- encoder

class AvEncoder final : public VideoEncoder {
 public:
  AvEncoder(std::string name, CtxPtr ctx, BufferPtr hw_device, EncoderConfig cfg)
      : name_(std::move(name)), ctx_(std::move(ctx)), hw_device_(std::move(hw_device)), cfg_(cfg) {}

  tl::expected<std::vector<EncodedPacket>, CodecError> encode(std::span<const std::uint8_t> nv12, bool force_key) override {
    const std::size_t luma = std::size_t(cfg_.width) * cfg_.height;
    if (nv12.size() != luma + luma / 2) return tl::unexpected(CodecError{kCodecInvalidArg, "кадр не того размера"});
    auto frame = make_frame(nv12);
    if (!frame) return tl::unexpected(frame.error());
    (*frame)->pts = next_pts_++;
    (*frame)->pict_type = force_key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (int err = avcodec_send_frame(ctx_.get(), frame->get()); err < 0) return tl::unexpected(av_error(err, "avcodec_send_frame"));
    return receive();
  }

  tl::expected<std::vector<EncodedPacket>, CodecError> drain() override {
    if (int err = avcodec_send_frame(ctx_.get(), nullptr); err < 0 && err != AVERROR_EOF)
      return tl::unexpected(av_error(err, "avcodec_send_frame"));
    return receive();
  }

  bool set_bitrate(std::uint32_t bps) override {
    // libx264 re-reads these three before every picture and reconfigures
    // itself; it follows a new mean rate only with the VBV limits set.
    // libx265 and the VA-API encoders take no new rate while running.
    if (name_ != "libx264" || bps == 0) return false;
    ctx_->bit_rate = bps;
    ctx_->rc_max_rate = bps;
    ctx_->rc_buffer_size = static_cast<int>(bps);
    return true;
  }

  const std::string& name() const override { return name_; }

 private:
  tl::expected<FramePtr, CodecError> make_frame(std::span<const std::uint8_t> nv12) {
    FramePtr f(av_frame_alloc());
    if (!f) return tl::unexpected(CodecError{kCodecFail, "av_frame_alloc"});
    const AVPixelFormat sw = ctx_->pix_fmt == AV_PIX_FMT_VAAPI ? AV_PIX_FMT_NV12 : ctx_->pix_fmt;
    f->format = sw;
    f->width = static_cast<int>(cfg_.width);
    f->height = static_cast<int>(cfg_.height);
    f->color_range = AVCOL_RANGE_MPEG;
    f->colorspace = AVCOL_SPC_BT709;
    if (int err = av_frame_get_buffer(f.get(), 0); err < 0) return tl::unexpected(av_error(err, "av_frame_get_buffer"));
    const std::uint32_t w = cfg_.width, h = cfg_.height;
    const std::uint8_t* y = nv12.data();
    const std::uint8_t* uv = nv12.data() + std::size_t(w) * h;
    for (std::uint32_t r = 0; r < h; ++r) std::memcpy(f->data[0] + r * f->linesize[0], y + std::size_t(r) * w, w);
    if (sw == AV_PIX_FMT_NV12) {
      for (std::uint32_t r = 0; r < h / 2; ++r) std::memcpy(f->data[1] + r * f->linesize[1], uv + std::size_t(r) * w, w);
    } else {
      // libx265 takes no NV12: deinterleave the chroma into yuv420p.
      for (std::uint32_t r = 0; r < h / 2; ++r) {
        const std::uint8_t* src = uv + std::size_t(r) * w;
        std::uint8_t* u = f->data[1] + r * f->linesize[1];
        std::uint8_t* v = f->data[2] + r * f->linesize[2];
        for (std::uint32_t c = 0; c < w / 2; ++c) {
          u[c] = src[2 * c];
          v[c] = src[2 * c + 1];
        }
      }
    }
    if (ctx_->pix_fmt != AV_PIX_FMT_VAAPI) return f;
    FramePtr hw(av_frame_alloc());
    if (!hw) return tl::unexpected(CodecError{kCodecFail, "av_frame_alloc"});
    if (int err = av_hwframe_get_buffer(ctx_->hw_frames_ctx, hw.get(), 0); err < 0) return tl::unexpected(av_error(err, "av_hwframe_get_buffer"));
    if (int err = av_hwframe_transfer_data(hw.get(), f.get(), 0); err < 0) return tl::unexpected(av_error(err, "av_hwframe_transfer_data"));
    return hw;
  }

  tl::expected<std::vector<EncodedPacket>, CodecError> receive() {
    std::vector<EncodedPacket> out;
    PacketPtr pkt(av_packet_alloc());
    if (!pkt) return tl::unexpected(CodecError{kCodecFail, "av_packet_alloc"});
    for (;;) {
      int err = avcodec_receive_packet(ctx_.get(), pkt.get());
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return out;
      if (err < 0) return tl::unexpected(av_error(err, "avcodec_receive_packet"));
      if (pkt->size > 0)
        out.push_back(EncodedPacket{std::vector<std::uint8_t>(pkt->data, pkt->data + pkt->size), (pkt->flags & AV_PKT_FLAG_KEY) != 0});
      av_packet_unref(pkt.get());
    }
  }

  std::string name_;
  CtxPtr ctx_;
  BufferPtr hw_device_;
  EncoderConfig cfg_;
  std::int64_t next_pts_ = 0;
};

BufferPtr open_vaapi_device() {
  AVBufferRef* dev = nullptr;
  if (av_hwdevice_ctx_create(&dev, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0) < 0) return nullptr;
  return BufferPtr(dev);
}

// ---------------------------------------------------------------- decoder

class AvDecoder final : public VideoDecoder {
 public:
  AvDecoder(std::string name, CtxPtr ctx) : name_(std::move(name)), ctx_(std::move(ctx)) {}
  ~AvDecoder() override {
    if (sws_) sws_freeContext(sws_);
    keep_spare_buffer(std::move(spare_));
  }

  tl::expected<SendStatus, CodecError> send(std::span<const std::uint8_t> bytes) override {
    int err = 0;
    if (bytes.empty()) {
      err = avcodec_send_packet(ctx_.get(), nullptr);
      if (err == AVERROR_EOF) return SendStatus::Accepted;
    } else {
      PacketPtr pkt(av_packet_alloc());
      if (!pkt || av_new_packet(pkt.get(), static_cast<int>(bytes.size())) < 0)
        return tl::unexpected(CodecError{kCodecFail, "av_new_packet"});
      std::memcpy(pkt->data, bytes.data(), bytes.size());
      err = avcodec_send_packet(ctx_.get(), pkt.get());
    }
    if (err == AVERROR(EAGAIN)) return SendStatus::Full;
    if (err < 0) return tl::unexpected(av_error(err, "avcodec_send_packet"));
    return SendStatus::Accepted;
  }

  tl::expected<std::optional<DecodedPicture>, CodecError> receive() override {
    if (!frame_) frame_.reset(av_frame_alloc());
    if (!frame_) return tl::unexpected(CodecError{kCodecFail, "av_frame_alloc"});
    int err = avcodec_receive_frame(ctx_.get(), frame_.get());
    if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return std::nullopt;
    if (err < 0) return tl::unexpected(av_error(err, "avcodec_receive_frame"));
    auto pic = picture_of(frame_);
    av_frame_unref(frame_.get());
    if (!pic) return tl::unexpected(pic.error());
    return std::optional<DecodedPicture>(std::move(*pic));
  }

  const std::string& name() const override { return name_; }

  void recycle(std::vector<std::uint8_t> buffer) override { spare_ = std::move(buffer); }

  void reset() override {
    // Also clears the end-of-stream state a send of nothing left behind.
    avcodec_flush_buffers(ctx_.get());
    if (frame_) av_frame_unref(frame_.get());
  }

 private:
  // The picture of the frame in `frame`: the frame itself, its reference
  // moved into the picture, where the display takes its layout (8-bit
  // 4:2:0, planar or NV12); a hardware surface after its one transfer to
  // memory; anything else converted to tight NV12. `frame` is left empty
  // or for the caller to unref.
  tl::expected<DecodedPicture, CodecError> picture_of(FramePtr& frame) {
    if (frame->format == AV_PIX_FMT_VAAPI) {
      FramePtr sw(av_frame_alloc());
      if (!sw) return tl::unexpected(CodecError{kCodecFail, "av_frame_alloc"});
      if (int err = av_hwframe_transfer_data(sw.get(), frame.get(), 0); err < 0)
        return tl::unexpected(av_error(err, "av_hwframe_transfer_data"));
      av_frame_unref(frame.get());
      if (auto held = hold(sw)) return std::move(*held);
      return to_nv12(*sw);
    }
    if (auto held = hold(frame)) return std::move(*held);
    return to_nv12(*frame);
  }

  // The frame's reference moved into a picture, when the frame is the
  // decoder's reference-counted 8-bit 4:2:0 and its planes are laid out
  // as the display reads them; nullopt (frame untouched) otherwise.
  static std::optional<DecodedPicture> hold(FramePtr& frame) {
    const AVFrame& f = *frame;
    if (f.width <= 0 || f.height <= 0 || f.width > int(kMaxPictureSide) || f.height > int(kMaxPictureSide) || !f.buf[0])
      return std::nullopt;
    PlaneLayout layout = PlaneLayout::Nv12;
    switch (f.format) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P:
        layout = PlaneLayout::I420;
        break;
      case AV_PIX_FMT_NV12:
        break;
      default:
        return std::nullopt;
    }
    const int planes = layout == PlaneLayout::I420 ? 3 : 2;
    const int chroma_bytes = layout == PlaneLayout::I420 ? (f.width + 1) / 2 : 2 * ((f.width + 1) / 2);
    for (int i = 0; i < planes; ++i)
      if (!f.data[i] || f.linesize[i] < (i == 0 ? f.width : chroma_bytes)) return std::nullopt;
    FramePtr own(av_frame_alloc());
    if (!own) return std::nullopt;
    av_frame_move_ref(own.get(), frame.get());
    DecodedPicture p;
    p.width = static_cast<std::uint32_t>(own->width);
    p.height = static_cast<std::uint32_t>(own->height);
    p.held.layout = layout;
    for (int i = 0; i < planes; ++i) {
      p.held.plane[i] = own->data[i];
      p.held.stride[i] = own->linesize[i];
    }
    p.held.owner = std::shared_ptr<const void>(own.release(), [](AVFrame* held) { av_frame_free(&held); });
    return p;
  }

  tl::expected<DecodedPicture, CodecError> to_nv12(const AVFrame& f) {
    if (f.width <= 0 || f.height <= 0) return tl::unexpected(CodecError{kCodecFail, "размер кадра вне 1–8192"});
    const auto w = static_cast<std::uint32_t>(f.width), h = static_cast<std::uint32_t>(f.height);
    const std::uint32_t chroma_rows = (h + 1) / 2;
    switch (f.format) {
      case AV_PIX_FMT_YUV420P:
      case AV_PIX_FMT_YUVJ420P:
        return copy_out_nv12(w, h, PlaneView{f.data[0], f.linesize[0], h}, PlaneView{f.data[1], f.linesize[1], chroma_rows},
                             PlaneView{f.data[2], f.linesize[2], chroma_rows}, std::move(spare_));
      case AV_PIX_FMT_NV12:
        return copy_out_nv12(w, h, PlaneView{f.data[0], f.linesize[0], h}, PlaneView{f.data[1], f.linesize[1], chroma_rows},
                             std::move(spare_));
      default:
        break;
    }
    // Other layouts (10-bit HEVC, 4:2:2, 4:4:4): swscale to 8-bit NV12.
    auto pic = blank_nv12(w, h, std::move(spare_));
    if (!pic) return pic;
    sws_ = sws_getCachedContext(sws_, f.width, f.height, static_cast<AVPixelFormat>(f.format), f.width, f.height, AV_PIX_FMT_NV12,
                                SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws_) return tl::unexpected(CodecError{kCodecFail, "sws_getCachedContext: формат кадра не переводится в NV12"});
    std::uint8_t* dst[4] = {pic->data.data(), pic->data.data() + std::size_t(w) * h, nullptr, nullptr};
    int dst_lines[4] = {f.width, f.width, 0, 0};
    // swscale writes whole chroma rows: the tight buffer holds h / 2 of
    // them, so an odd height converts one luma row less.
    sws_scale(sws_, f.data, f.linesize, 0, static_cast<int>(h & ~1u), dst, dst_lines);
    return pic;
  }

  std::string name_;
  CtxPtr ctx_;
  FramePtr frame_;
  SwsContext* sws_ = nullptr;
  std::vector<std::uint8_t> spare_;  // a handed-back picture buffer, used by the next copy-out
};

}  // namespace

bool vaapi_available() {
  static const bool available = [] {
    quiet_libav();
    return open_vaapi_device() != nullptr;
  }();
  return available;
}

std::vector<std::string> encoder_candidates(VideoCodecId codec) {
  std::vector<std::string> out;
  const char* hw = codec == VideoCodecId::Hevc ? "hevc_vaapi" : "h264_vaapi";
  const char* sw = codec == VideoCodecId::Hevc ? "libx265" : "libx264";
  if (vaapi_available() && avcodec_find_encoder_by_name(hw)) out.emplace_back(hw);
  if (avcodec_find_encoder_by_name(sw)) out.emplace_back(sw);
  return out;
}

std::vector<std::string> software_decoders(VideoCodecId codec) {
  std::vector<std::string> out;
  if (const AVCodec* c = avcodec_find_decoder(codec_id(codec))) out.emplace_back(c->name);
  return out;
}

std::vector<std::string> hardware_decoders(VideoCodecId codec) {
  std::vector<std::string> out;
  if (!vaapi_available()) return out;
  const AVCodec* c = avcodec_find_decoder(codec_id(codec));
  if (!c) return out;
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* cfg = avcodec_get_hw_config(c, i);
    if (!cfg) break;
    if (cfg->device_type == AV_HWDEVICE_TYPE_VAAPI) {
      out.push_back(std::string(c->name) + " (VA-API)");
      break;
    }
  }
  return out;
}

tl::expected<std::unique_ptr<VideoEncoder>, CodecError> make_video_encoder(const std::string& name, const EncoderConfig& cfg) {
  quiet_libav();
  if (cfg.width == 0 || cfg.height == 0 || cfg.width > kMaxPictureSide || cfg.height > kMaxPictureSide || cfg.width % 2 || cfg.height % 2)
    return tl::unexpected(CodecError{kCodecInvalidArg, "размер кадра вне 2–8192 или нечётный"});
  const AVCodec* codec = avcodec_find_encoder_by_name(name.c_str());
  if (!codec) return tl::unexpected(CodecError{kCodecFail, "нет энкодера " + name});
  CtxPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return tl::unexpected(CodecError{kCodecFail, "avcodec_alloc_context3"});
  const int fps = static_cast<int>(std::max<std::uint32_t>(cfg.fps, 1));
  ctx->width = static_cast<int>(cfg.width);
  ctx->height = static_cast<int>(cfg.height);
  ctx->time_base = AVRational{1, fps};
  ctx->framerate = AVRational{fps, 1};
  ctx->bit_rate = cfg.bitrate;
  ctx->gop_size = 2 * fps;
  ctx->max_b_frames = 0;
  ctx->color_range = AVCOL_RANGE_MPEG;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_primaries = AVCOL_PRI_BT709;
  ctx->color_trc = AVCOL_TRC_BT709;
  BufferPtr device;
  if (is_vaapi(name)) {
    device = open_vaapi_device();
    if (!device) return tl::unexpected(CodecError{kCodecFail, "VA-API: render-узел не открылся"});
    BufferPtr frames(av_hwframe_ctx_alloc(device.get()));
    if (!frames) return tl::unexpected(CodecError{kCodecFail, "av_hwframe_ctx_alloc"});
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = ctx->width;
    fc->height = ctx->height;
    fc->initial_pool_size = 8;
    if (int err = av_hwframe_ctx_init(frames.get()); err < 0) return tl::unexpected(av_error(err, "av_hwframe_ctx_init"));
    ctx->pix_fmt = AV_PIX_FMT_VAAPI;
    ctx->hw_frames_ctx = av_buffer_ref(frames.get());
  } else if (name == "libx265") {
    ctx->pix_fmt = AV_PIX_FMT_YUV420P;
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
    // In-band VPS/SPS/PPS on every key frame; a forced key frame is an
    // IDR rather than a CRA; one frame thread (auto lags 3 frames).
    av_opt_set(ctx->priv_data, "x265-params", "repeat-headers=1:open-gop=0:frame-threads=1:log-level=error", 0);
  } else {
    ctx->pix_fmt = AV_PIX_FMT_NV12;
    // Under VBV libx264 follows a new rate while running (set_bitrate).
    ctx->rc_max_rate = cfg.bitrate;
    ctx->rc_buffer_size = static_cast<int>(cfg.bitrate);
    av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
    av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
    av_opt_set(ctx->priv_data, "profile", "baseline", 0);
    av_opt_set_int(ctx->priv_data, "forced-idr", 1, 0);
  }
  if (int err = avcodec_open2(ctx.get(), codec, nullptr); err < 0) return tl::unexpected(av_error(err, "avcodec_open2"));
  return std::make_unique<AvEncoder>(name, std::move(ctx), std::move(device), cfg);
}

tl::expected<std::unique_ptr<VideoDecoder>, CodecError> make_video_decoder(VideoCodecId id, int threads, std::uint64_t max_pixels) {
  quiet_libav();
  const AVCodec* codec = avcodec_find_decoder(codec_id(id));
  if (!codec) return tl::unexpected(CodecError{kCodecFail, "нет декодера"});
  CtxPtr ctx(avcodec_alloc_context3(codec));
  if (!ctx) return tl::unexpected(CodecError{kCodecFail, "avcodec_alloc_context3"});
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  // Slice threads keep one picture out per frame in; frame threads would
  // hold pictures back by their thread count.
  ctx->thread_type = FF_THREAD_SLICE;
  ctx->thread_count = threads;
  // A peer's SPS may claim any size: libavcodec refuses more than this
  // before it allocates.
  ctx->max_pixels = static_cast<std::int64_t>(max_pixels);
  if (int err = avcodec_open2(ctx.get(), codec, nullptr); err < 0) return tl::unexpected(av_error(err, "avcodec_open2"));
  return std::make_unique<AvDecoder>(codec->name, std::move(ctx));
}

}  // namespace platform

// libx265 keeps a few small blocks of every encoder it opened until the
// process ends (its frame filters); they are the library's, not ours, so the
// leak checker of the sanitizer build leaves them out.
extern "C" const char* __lsan_default_suppressions() { return "leak:libx265.so\n"; }

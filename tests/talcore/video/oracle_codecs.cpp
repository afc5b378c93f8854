// OpenH264, libde265 and the x265 command line behind the oracle helpers.

#include "oracle_codecs.h"

#include <wels/codec_api.h>
#include <libde265/de265.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace oracle {

namespace {

// Packs three separate planes into tight NV12. Both chroma planes share the stride cs, and their
// height is rounded up so an odd h keeps its last chroma row. A refused copy gives an empty
// Picture instead of an error.
Picture from_planes(int w, int h, const std::uint8_t* y, int ys, const std::uint8_t* u, const std::uint8_t* v, int cs) {
  auto p = platform::copy_out_nv12(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h),
                                   platform::PlaneView{y, ys, static_cast<std::uint32_t>(h)},
                                   platform::PlaneView{u, cs, static_cast<std::uint32_t>((h + 1) / 2)},
                                   platform::PlaneView{v, cs, static_cast<std::uint32_t>((h + 1) / 2)});
  return p ? *p : Picture{};
}

}  // namespace

std::vector<std::uint8_t> test_picture(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  std::vector<std::uint8_t> p(std::size_t(w) * h * 3 / 2);
  // The seed depends on n alone, so the same w, h and n give the same bytes on each run.
  std::uint32_t seed = 12345 + n * 7919;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      seed = seed * 1103515245u + 12345u;
      // A checkerboard of 8-pixel squares that shifts 3 pixels sideways and 1 pixel up or down per
      // picture, which gives the encoders motion to follow. With the texture of 0 to 15 on top,
      // samples lie in 60–75 or 170–185.
      const std::uint32_t wave = ((x + 3 * n) / 8 + (y + n) / 8) % 2 ? 170 : 60;
      p[std::size_t(y) * w + x] = static_cast<std::uint8_t>(wave + ((seed >> 16) & 15));
    }
  // A flat 32×32 block whose level names the picture (read back by
  // picture_number), so pictures can be told apart after decoding.
  for (std::uint32_t y = 0; y < std::min<std::uint32_t>(32, h); ++y)
    for (std::uint32_t x = 0; x < std::min<std::uint32_t>(32, w); ++x) p[std::size_t(y) * w + x] = static_cast<std::uint8_t>(20 + 4 * (n % 58));
  // Chroma stays within 112 to 143, close to the neutral 128.
  for (std::size_t i = std::size_t(w) * h; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(112 + (i / 7 + n) % 32);
  return p;
}

int picture_number(const Picture& p) {
  // test_picture clips its block on smaller pictures, so they are not read. Only the size and the
  // plane are checked: a larger picture without the block still yields some number.
  if (p.width < 32 || p.height < 32) return -1;
  const auto planes = platform::picture_planes(p.data, p.held, p.width, p.height);
  if (!planes.plane[0]) return -1;
  // The middle of the block, as far as possible from the edges, where lossy coding mixes in the
  // surrounding pattern.
  const int level = planes.plane[0][16 * planes.stride[0] + 16];
  // Undoes level = 20 + 4 × (n % 58), with + 2 to absorb coding error: n = 5 is drawn as 40, and
  // decoded levels 38 to 41 all give 5. Numbers repeat after 58 pictures, so 58 reads as 0.
  return (level - 20 + 2) / 4;
}

std::vector<std::vector<std::uint8_t>> openh264_encode(std::uint32_t w, std::uint32_t h, std::uint32_t frames, std::uint32_t bitrate) {
  std::vector<std::vector<std::uint8_t>> out;
  ISVCEncoder* enc = nullptr;
  // Failure to create or initialise the encoder shows up only as an empty result.
  if (WelsCreateSVCEncoder(&enc) != 0 || !enc) return out;
  SEncParamBase param{};
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.fMaxFrameRate = 30;
  param.iPicWidth = static_cast<int>(w);
  param.iPicHeight = static_cast<int>(h);
  param.iTargetBitrate = static_cast<int>(bitrate);
  param.iRCMode = RC_BITRATE_MODE;
  if (enc->Initialize(&param) == 0) {
    int fmt = videoFormatI420;
    enc->SetOption(ENCODER_OPTION_DATAFORMAT, &fmt);
    for (std::uint32_t n = 0; n < frames; ++n) {
      auto nv12 = test_picture(w, h, n);
      std::vector<std::uint8_t> i420(nv12.size());
      const std::size_t luma = std::size_t(w) * h;
      std::memcpy(i420.data(), nv12.data(), luma);
      // The pictures are NV12, with U and V interleaved, while I420 wants all U and then all V. At
      // 320x240 luma is 76,800, so U starts at 76,800 and V at 96,000. Width and height must be
      // even for luma / 4 to match the real chroma size.
      for (std::size_t k = 0; k < luma / 4; ++k) {
        i420[luma + k] = nv12[luma + 2 * k];
        i420[luma + luma / 4 + k] = nv12[luma + 2 * k + 1];
      }
      SSourcePicture pic{};
      pic.iPicWidth = static_cast<int>(w);
      pic.iPicHeight = static_cast<int>(h);
      pic.iColorFormat = videoFormatI420;
      pic.iStride[0] = static_cast<int>(w);
      pic.iStride[1] = pic.iStride[2] = static_cast<int>(w / 2);
      pic.pData[0] = i420.data();
      pic.pData[1] = i420.data() + luma;
      pic.pData[2] = i420.data() + luma + luma / 4;
      // Milliseconds, about 30 pictures a second to match fMaxFrameRate.
      pic.uiTimeStamp = n * 33;
      SFrameBSInfo info{};
      // A skipped or failed picture leaves no entry, so an index in out may be lower than the
      // picture's n; picture_number tells which one it was.
      if (enc->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip) continue;
      std::vector<std::uint8_t> au;
      // An access unit is all layers of one picture in order. Each layer's NAL units lie back to
      // back in pBsBuf, so the sum of their lengths is the number of bytes to copy.
      for (int l = 0; l < info.iLayerNum; ++l) {
        const SLayerBSInfo& layer = info.sLayerInfo[l];
        int size = 0;
        for (int k = 0; k < layer.iNalCount; ++k) size += layer.pNalLengthInByte[k];
        au.insert(au.end(), layer.pBsBuf, layer.pBsBuf + size);
      }
      if (!au.empty()) out.push_back(std::move(au));
    }
    enc->Uninitialize();
  }
  WelsDestroySVCEncoder(enc);
  return out;
}

OpenH264Decoder::OpenH264Decoder() {
  ISVCDecoder* d = nullptr;
  // The constructor reports no failure: dec_ stays null, and each decode then counts an error.
  // dec_ is set only after Initialize succeeds, so the destructor can rely on a non-null one being
  // ready for Uninitialize.
  if (WelsCreateDecoder(&d) != 0 || !d) return;
  SDecodingParam p{};
  p.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (d->Initialize(&p) != 0) {
    WelsDestroyDecoder(d);
    return;
  }
  dec_ = d;
}

OpenH264Decoder::~OpenH264Decoder() {
  if (!dec_) return;
  auto* d = static_cast<ISVCDecoder*>(dec_);
  d->Uninitialize();
  WelsDestroyDecoder(d);
}

std::optional<Picture> OpenH264Decoder::decode(std::span<const std::uint8_t> au) {
  if (!dec_) {
    ++errors;
    return std::nullopt;
  }
  auto* d = static_cast<ISVCDecoder*>(dec_);
  unsigned char* dst[3] = {};
  SBufferInfo info{};
  const DECODING_STATE st = d->DecodeFrameNoDelay(au.data(), static_cast<int>(au.size()), dst, &info);
  // A bad state is counted but does not end the call, because the decoder may still hand out a
  // picture.
  if (st != dsErrorFree) ++errors;
  if (info.iBufferStatus != 1) return std::nullopt;
  const auto& b = info.UsrData.sSystemBuffer;
  // dst points into the decoder's own memory, which a later decode reuses, so the planes are
  // copied out before returning.
  return from_planes(b.iWidth, b.iHeight, dst[0], b.iStride[0], dst[1], dst[2], b.iStride[1]);
}

De265Decoder::De265Decoder() { ctx_ = de265_new_decoder(); }
De265Decoder::~De265Decoder() {
  if (ctx_) de265_free_decoder(static_cast<de265_decoder_context*>(ctx_));
}

std::vector<Picture> De265Decoder::run() {
  auto* ctx = static_cast<de265_decoder_context*>(ctx_);
  std::vector<Picture> out;
  // Shared by decode and flush. The limit ends the loop even if the decoder went on reporting more
  // work.
  for (int guard = 0; guard < 10000; ++guard) {
    int more = 0;
    const de265_error err = de265_decode(ctx, &more);
    // Running out of input is the normal end of a round, not an error to count.
    if (err == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
    if (!de265_isOK(err)) ++errors;
    // One decoding step can release several pictures in output order. Each is copied at once,
    // since the image belongs to the decoder and lasts only until the next one is fetched.
    while (const de265_image* img = de265_get_next_picture(ctx)) {
      int ys = 0, cs = 0, cs2 = 0;
      const std::uint8_t* y = de265_get_image_plane(img, 0, &ys);
      const std::uint8_t* u = de265_get_image_plane(img, 1, &cs);
      const std::uint8_t* v = de265_get_image_plane(img, 2, &cs2);
      out.push_back(from_planes(de265_get_image_width(img, 0), de265_get_image_height(img, 0), y, ys, u, v, cs));
    }
    if (!more) break;
  }
  return out;
}

std::vector<Picture> De265Decoder::decode(std::span<const std::uint8_t> au) {
  auto* ctx = static_cast<de265_decoder_context*>(ctx_);
  if (!de265_isOK(de265_push_data(ctx, au.data(), static_cast<int>(au.size()), 0, nullptr))) ++errors;
  // Tells the decoder that the access unit is complete; otherwise it would wait for the next start
  // code before finishing the last NAL unit.
  de265_push_end_of_frame(ctx);
  return run();
}

std::vector<Picture> De265Decoder::flush() {
  // Marks the end of the stream, so pictures held back for reordering come out in the run that
  // follows.
  de265_flush_data(static_cast<de265_decoder_context*>(ctx_));
  return run();
}

std::vector<std::vector<std::uint8_t>> split_hevc_access_units(std::span<const std::uint8_t> s) {
  // NAL starts (after 00 00 01); an access unit opens at a parameter set,
  // AUD or prefix SEI after a picture, or at a slice with
  // first_slice_segment_in_pic_flag set.
  std::vector<std::size_t> starts;  // of the start codes
  for (std::size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      // A four-byte start code keeps its leading zero with the NAL unit it opens, not with the end
      // of the previous one.
      starts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      i += 2;
    }
  std::vector<std::vector<std::uint8_t>> aus;
  std::vector<std::uint8_t> cur;
  bool cur_has_picture = false;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t b = starts[k], e = k + 1 < starts.size() ? starts[k + 1] : s.size();
    std::size_t h = b;
    while (s[h] == 0) ++h;
    ++h;  // past the 01
    // A NAL unit needs its two header bytes and one more, the byte read as s[h + 2]; shorter ones
    // are left out of the result.
    if (h + 2 >= e) continue;
    // The type is the six bits after the top one: 0x40 gives 32, a parameter set, and 0x26 gives
    // 19, a slice. Types below 32 carry picture data.
    const int type = (s[h] >> 1) & 0x3f;
    const bool vcl = type < 32;
    const bool first_slice = vcl && (s[h + 2] & 0x80);
    // Asking for cur_has_picture keeps the headers together: VPS, SPS, PPS, slice, slice with both
    // slices opening a picture becomes two units, the three parameter sets staying with the first
    // slice.
    const bool opens = (!vcl && (type <= 35 || type == 39) && cur_has_picture) || (first_slice && cur_has_picture);
    if (opens) {
      aus.push_back(std::move(cur));
      // A moved-from vector has no guaranteed content, so it is cleared before reuse.
      cur.clear();
      cur_has_picture = false;
    }
    cur.insert(cur.end(), s.begin() + b, s.begin() + e);
    cur_has_picture |= vcl;
  }
  if (!cur.empty()) aus.push_back(std::move(cur));
  return aus;
}

std::vector<std::vector<std::uint8_t>> x265_encode(const std::filesystem::path& dir, std::uint32_t w, std::uint32_t h, std::uint32_t frames) {
  const auto yuv = dir / "in.yuv", out = dir / "out.hevc";
  {
    // The inner scope closes the file, and so writes out its buffer, before x265 reads it.
    std::ofstream f(yuv, std::ios::binary);
    for (std::uint32_t n = 0; n < frames; ++n) {
      auto nv12 = test_picture(w, h, n);
      const std::size_t luma = std::size_t(w) * h;
      f.write(reinterpret_cast<const char*>(nv12.data()), static_cast<std::streamsize>(luma));
      std::vector<char> u(luma / 4), v(luma / 4);
      // The raw input is planar, so the interleaved chroma is split into U and V, written in that
      // order after the luma.
      for (std::size_t k = 0; k < luma / 4; ++k) {
        u[k] = static_cast<char>(nv12[luma + 2 * k]);
        v[k] = static_cast<char>(nv12[luma + 2 * k + 1]);
      }
      f.write(u.data(), static_cast<std::streamsize>(u.size()));
      f.write(v.data(), static_cast<std::streamsize>(v.size()));
    }
  }
  // Arguments are our own numbers and a path we made: no outside text.
  const std::string cmd = "x265 --log-level error --preset fast --input '" + yuv.string() + "' --input-res " + std::to_string(w) + "x" +
                          std::to_string(h) + " --fps 30 --frames " + std::to_string(frames) + " --keyint 15 -o '" + out.string() +
                          "' >/dev/null 2>&1";
  // A missing x265 ends here too: the shell then returns a non-zero status.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(out, std::ios::binary);
  // The extra parentheses around the first argument keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return split_hevc_access_units(stream);
}

}  // namespace oracle

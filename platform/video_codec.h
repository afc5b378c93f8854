#pragma once
// Video codecs, in place of Media Foundation's encoder and decoder
// transforms: an encoder (tight NV12 pictures in, Annex-B packets out) and
// a decoder (one compressed frame in, pictures out: the decoder's own frame,
// held, where its layout is 8-bit 4:2:0, else tight NV12). The Linux
// backend is libavcodec (linux/av_video_codec.cpp); a scripted fake sits in
// fake/fake_video_codec.h. No libav type appears here.
//
// Thread contract: an encoder or decoder is used by the thread that made
// it. The listing functions and copy_out_nv12 may be called from any thread,
// and a picture's HeldFrame may be kept and released on any thread.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

enum class VideoCodecId : std::uint8_t { H264 = 1, Hevc = 2 };

// The error of a codec call: a 32-bit code (a libav error as its two's
// complement, or one of the numbers below) and a readable text. Log lines
// print the code as "0x{:08X}".
struct CodecError {
  std::uint32_t code = 0;
  std::string text;

  friend bool operator==(const CodecError&, const CodecError&) = default;
};

// The numbers callers test for; they keep the values the system's Windows
// build reports for the same situations, so log lines read alike.
inline constexpr std::uint32_t kCodecFail = 0x80004005;         // E_FAIL: nothing fits, bad size
inline constexpr std::uint32_t kCodecNotAccepting = 0xC00D36B5;  // MF_E_NOTACCEPTING: input refused 16 times
inline constexpr std::uint32_t kCodecInvalidArg = 0x80070057;    // E_INVALIDARG: a picture of the wrong size

// Pictures are at most this many pixels on a side (and at least 1).
inline constexpr std::uint32_t kMaxPictureSide = 8192;

struct EncoderConfig {
  std::uint32_t width = 0;   // multiple of 2
  std::uint32_t height = 0;  // multiple of 2
  std::uint32_t fps = 30;    // 0 counts as 1
  std::uint32_t bitrate = 0;  // bits per second
  VideoCodecId codec = VideoCodecId::H264;
};

struct EncodedPacket {
  std::vector<std::uint8_t> data;  // Annex-B, parameter sets before every key frame
  bool key = false;

  friend bool operator==(const EncodedPacket&, const EncodedPacket&) = default;
};

class VideoEncoder {
 public:
  virtual ~VideoEncoder() = default;
  // One NV12 picture of exactly width × height × 3 / 2 bytes; force_key
  // makes it an IDR picture. Returns the packets ready now (output may lag).
  virtual tl::expected<std::vector<EncodedPacket>, CodecError> encode(std::span<const std::uint8_t> nv12,
                                                                      bool force_key) = 0;
  // Ends the stream and returns what is still inside.
  virtual tl::expected<std::vector<EncodedPacket>, CodecError> drain() = 0;
  // A new mean bit rate on the running encoder; false when this encoder
  // does not follow one (the caller then re-creates it if it must).
  virtual bool set_bitrate(std::uint32_t bits_per_second) = 0;
  virtual const std::string& name() const = 0;
};

// How a held frame's chroma is stored: interleaved CbCr (NV12) or two
// planes (I420, what the software H.264/HEVC decoders write).
enum class PlaneLayout : std::uint8_t { Nv12, I420 };

// A decoder's own picture, shared rather than copied: `owner` keeps the
// decoder's frame (its buffers are reference-counted) until the last holder
// lets go, whichever thread that is. Planes 0 (Y) and 1 (CbCr, or Cb) are
// set, plane 2 (Cr) for I420; strides are positive and at least the row.
struct HeldFrame {
  std::shared_ptr<const void> owner;
  PlaneLayout layout = PlaneLayout::Nv12;
  const std::uint8_t* plane[3] = {nullptr, nullptr, nullptr};
  std::ptrdiff_t stride[3] = {0, 0, 0};

  explicit operator bool() const { return owner != nullptr; }
};

// The planes of a picture of width × height: `held` when it is set, else
// views into the tight NV12 `data` (owner left empty). Plane pointers are
// null when `data` is too short for the size.
HeldFrame picture_planes(std::span<const std::uint8_t> data, const HeldFrame& held, std::uint32_t width, std::uint32_t height);
// The picture as tight NV12 bytes: `data` itself when it holds no frame,
// else the frame's planes copied out (for writers and checks that keep
// bytes; the display path reads the planes).
std::vector<std::uint8_t> tight_nv12(std::span<const std::uint8_t> data, const HeldFrame& held, std::uint32_t width, std::uint32_t height);

// Two pictures of width × height show the same: with neither holding a
// frame, their bytes are equal; else their Y samples and their w / 2 ×
// h / 2 CbCr pairs are, whatever the layouts and strides.
bool same_pixels(std::span<const std::uint8_t> a_data, const HeldFrame& a_held, std::span<const std::uint8_t> b_data,
                 const HeldFrame& b_held, std::uint32_t width, std::uint32_t height);

struct DecodedPicture {
  std::vector<std::uint8_t> data;  // tight NV12: Y (w × h), then CbCr (w × h / 2); empty when `held` is set
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  HeldFrame held;  // the decoder's frame itself, in place of `data`

  // Equal when of one size and showing the same (same_pixels).
  friend bool operator==(const DecodedPicture& a, const DecodedPicture& b) {
    return a.width == b.width && a.height == b.height && same_pixels(a.data, a.held, b.data, b.held, a.width, a.height);
  }
};

inline std::vector<std::uint8_t> tight_nv12(const DecodedPicture& p) { return tight_nv12(p.data, p.held, p.width, p.height); }

// The decoder is a send/receive pair, like libavcodec's: the caller
// (hevc::decode_sample) decides how often to retry a full decoder.
enum class SendStatus : std::uint8_t { Accepted, Full };

class VideoDecoder {
 public:
  virtual ~VideoDecoder() = default;
  // One compressed frame (Annex-B); an empty span ends the stream. Full:
  // take pictures out with receive() first, then send the frame again.
  virtual tl::expected<SendStatus, CodecError> send(std::span<const std::uint8_t> frame) = 0;
  // The next ready picture; nullopt when the decoder needs more input (or,
  // after the end of the stream, has nothing left).
  virtual tl::expected<std::optional<DecodedPicture>, CodecError> receive() = 0;
  virtual const std::string& name() const = 0;
  // A picture's buffer the caller is done with: a later picture that must
  // be converted (a layout the display cannot take as it is) may be written
  // into it rather than into a new one. Ignored by decoders that keep none.
  virtual void recycle(std::vector<std::uint8_t> buffer) { (void)buffer; }
  // Starts a new stream on the open decoder: the frames and pictures inside
  // are dropped and send() is taken again after an ended stream, so one
  // decoder can serve stream after stream without being reopened. Not a
  // fresh decoder: libavcodec keeps the parameter sets (SPS, PPS, VPS) it
  // has read, so a later stream may decode slices whose parameter sets
  // only an earlier one carried.
  virtual void reset() = 0;
};

// Encoder names in the order they are tried: VA-API ("h264_vaapi",
// "hevc_vaapi") only when a render node opens, then the software ones
// ("libx264", "libx265") when this libavcodec has them.
std::vector<std::string> encoder_candidates(VideoCodecId codec);
// Names of the software (CPU) decoders for the codec ("h264", "hevc").
std::vector<std::string> software_decoders(VideoCodecId codec);
// Names of the hardware decoders for the codec: VA-API ones, when a render
// node opens (none here without /dev/dri).
std::vector<std::string> hardware_decoders(VideoCodecId codec);
// True when a VA-API device can be opened on a render node.
bool vaapi_available();

tl::expected<std::unique_ptr<VideoEncoder>, CodecError> make_video_encoder(const std::string& name,
                                                                          const EncoderConfig& config);
// `threads`: libavcodec's slice threads, 0 for one per CPU (the program's
// choice). A decoder opened and closed per input (the fuzz target) takes 1:
// starting and joining a thread per CPU for each input cost more than the
// decoding of most inputs. `max_pixels`: a stream whose pictures have more
// pixels is refused before libavcodec allocates them. The program keeps
// the default, its side limit squared; the decode_sample fuzzer asks for
// fewer, since a mutated SPS announcing millions of pixels otherwise makes
// a few inputs cost a thousand times the rest.
tl::expected<std::unique_ptr<VideoDecoder>, CodecError> make_video_decoder(
    VideoCodecId codec, int threads = 0, std::uint64_t max_pixels = std::uint64_t(kMaxPictureSide) * kMaxPictureSide);

// One plane of a decoded picture as a decoder left it: `rows` rows of at
// least `width` bytes each, `linesize` bytes apart.
struct PlaneView {
  const std::uint8_t* data = nullptr;
  std::ptrdiff_t linesize = 0;
  std::uint32_t rows = 0;  // rows the buffer really holds
};

// Planar 4:2:0 (Y, Cb, Cr) → tight NV12 of width × height, each row one
// memcpy (chroma interleaved a word at a time). Rows a plane does not hold
// are 0. A side of 0 or above kMaxPictureSide is refused with kCodecFail
// before anything is allocated. `buffer`, when given, becomes the picture's
// data whatever it held (resized; its old bytes are overwritten or cleared);
// one too small for the picture is swapped for a kept spare that fits, when
// there is one.
tl::expected<DecodedPicture, CodecError> copy_out_nv12(std::uint32_t width, std::uint32_t height, PlaneView y,
                                                       PlaneView cb, PlaneView cr, std::vector<std::uint8_t> buffer = {});
// The same from a semi-planar (NV12) source whose chroma plane is
// interleaved already.
tl::expected<DecodedPicture, CodecError> copy_out_nv12(std::uint32_t width, std::uint32_t height, PlaneView y,
                                                       PlaneView cbcr, std::vector<std::uint8_t> buffer = {});
// Buffers of decoders that went away, for the first picture of a later one
// (a restarted stream, the next sender): kept by the decoder backends on
// their destruction, at most two and 24 MiB in all, the oldest dropped.
void keep_spare_buffer(std::vector<std::uint8_t> buffer);
// The smallest kept buffer of at least `bytes` capacity, taken out of the
// store; empty when none is that big.
std::vector<std::uint8_t> take_spare_buffer(std::size_t bytes);
std::size_t spare_buffers_kept();

// An all-zero picture of width × height (in `buffer` when given), for
// writers that fill it themselves; the same size rule.
tl::expected<DecodedPicture, CodecError> blank_nv12(std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t> buffer = {});

}  // namespace platform

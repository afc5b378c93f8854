#pragma once
// Cameras, in place of the Windows camera library: open camera index 0
// near a wanted size in a preferred format, read what was negotiated,
// start the stream, read one frame with a timeout (so a stalled device
// never holds its reader longer than that), stop; and decoding a frame to
// packed RGB24. The Linux backend is V4L2 (linux/v4l2_camera.cpp), a
// scripted fake sits in fake/fake_camera.h.
//
// Thread contract: a Camera is used by one thread at a time (the grab
// thread). decode_to_rgb may be called from any thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace platform {

enum class CameraFormat : std::uint8_t { Mjpeg, Yuyv, Nv12, Gray, RawRgb, RawBgr };

// "MJPEG", "YUYV", "NV12", "GRAY", "RAWRGB", "RAWBGR".
std::string_view camera_format_name(CameraFormat f);

// Every format decode_to_rgb handles, in the order of preference.
std::vector<CameraFormat> decodable_camera_formats();

struct CameraRequest {
  std::uint32_t width = 1920;
  std::uint32_t height = 1080;
  std::uint32_t fps = 30;
  CameraFormat preferred = CameraFormat::Mjpeg;
  // The formats the caller can decode; others are never negotiated.
  std::vector<CameraFormat> accepted = decodable_camera_formats();
};

// What the device agreed to.
struct CameraMode {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  CameraFormat format = CameraFormat::Mjpeg;
};

// One raw frame as the device delivered it.
struct CameraFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  CameraFormat format = CameraFormat::Mjpeg;
  std::vector<std::uint8_t> data;
};

class Camera {
 public:
  virtual ~Camera() = default;
  virtual CameraMode mode() const = 0;
  // Opens the stream; a Russian error text on failure.
  virtual tl::expected<void, std::string> start() = 0;
  // One frame; nullopt when none came within the timeout; an error text
  // when the device failed (the stream is then of no further use).
  virtual tl::expected<std::optional<CameraFrame>, std::string> read_frame(std::chrono::milliseconds timeout) = 0;
  // Stops the stream (harmless when not started).
  virtual void stop() = 0;
};

using CameraOpener =
    std::function<tl::expected<std::unique_ptr<Camera>, std::string>(std::uint32_t index, const CameraRequest& request)>;

// The system's camera `index` (V4L2 here), or a Russian error text.
tl::expected<std::unique_ptr<Camera>, std::string> open_camera(std::uint32_t index, const CameraRequest& request);

// Packed RGB24 of width × height × 3 bytes, or nothing when the frame does
// not decode (a warning of the JPEG decoder counts as failure, so a
// truncated frame is dropped rather than shown half grey).
std::optional<std::vector<std::uint8_t>> decode_to_rgb(const CameraFrame& frame);

// The BT.601 limited-range conversion of one pixel (exposed for tests).
inline std::uint8_t clamp_u8(int v) { return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); }
inline void yuv601_to_rgb(int y, int u, int v, std::uint8_t* rgb) {
  const int c = 298 * (y - 16), d = u - 128, e = v - 128;
  rgb[0] = clamp_u8((c + 409 * e + 128) >> 8);
  rgb[1] = clamp_u8((c - 100 * d - 208 * e + 128) >> 8);
  rgb[2] = clamp_u8((c + 516 * d + 128) >> 8);
}

}  // namespace platform

#pragma once
// The codec probes: once per process, which codecs this machine decodes
// and which it can send with a hardware-class encoder. Computed by the
// first reader (the warm-up thread, the GUI thread or the decode thread);
// readers arriving meanwhile wait; never recomputed. Any thread.

#include <functional>
#include <mutex>
#include <optional>

namespace video::vcodec {

struct CodecSupport {
  bool h264 = false;
  bool hevc = false;

  friend bool operator==(const CodecSupport&, const CodecSupport&) = default;
};

// A value computed once by its first reader; later readers pay only the
// once-flag check.
template <class T>
class OnceCell {
 public:
  template <class F>
  const T& get(F&& compute) {
    std::call_once(once_, [&] { value_.emplace(compute()); });
    return *value_;
  }

 private:
  std::once_flag once_;
  std::optional<T> value_;
};

// Decoders: libavcodec's h264/hevc decoders are there. Logs
// "[vcodec] декодеры: H.264={} HEVC={}" once.
CodecSupport probe_decoders();
// Encoders fit to send live: H.264 = VA-API or libx264; HEVC = VA-API only
// (libx265 makes about 30 fps at 1080p on eight threads, too slow to send).
// Logs "[vcodec] аппаратные энкодеры: H.264={} HEVC={}" once.
CodecSupport probe_hw_encoders();

// Body of the short warm-up thread the application object starts.
void warm_up();

}  // namespace video::vcodec

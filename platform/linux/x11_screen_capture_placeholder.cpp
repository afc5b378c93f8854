// Stands in for the X11 capture backend (linux/x11_screen_capture.cpp,
// written beside this branch) so the capture thread links on its own: no
// fast path, no plain path, no display. Drop this file from platform_screen
// when the backend is in the tree.

#include "screen_capture.h"

namespace platform {

namespace {

class NoScreenCapture final : public ScreenCapture {
 public:
  tl::expected<std::unique_ptr<ScreenDuplication>, CaptureError> create_device(std::optional<ScreenPoint>) override {
    return tl::unexpected(CaptureError{0, "захват экрана X11 не собран"});
  }
  std::optional<RgbImage> capture_plain(const CaptureArea&, std::uint32_t) override { return std::nullopt; }
  std::optional<ScreenRegion> primary_screen() override { return std::nullopt; }
};

}  // namespace

std::shared_ptr<ScreenCapture> x11_screen_capture(ScreenLogSink) { return std::make_shared<NoScreenCapture>(); }

}  // namespace platform

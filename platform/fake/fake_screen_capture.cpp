/*
 * Answers screen grabs and plain captures from a shared script. Each call logs its arguments,
 * takes the next scripted step under the mutex and builds a solid picture if the step asks for
 * one. It then reports the call's cost to the advance hook after the lock is released. The fast
 * path is a duplication object made by create_device(), while plain captures go straight through
 * the capture object.
 */
#include "fake/fake_screen_capture.h"

#include <algorithm>

namespace platform::fake {

namespace {

// The caller must hold the script's mutex, as the picture counter is changed here.
RgbImage picture_for(ScreenScript& s, std::uint32_t w, std::uint32_t h, std::uint32_t max_side, std::uint8_t fill) {
  ++s.pictures;
  // A fill of 0 asks for a varying one, kept within 1 to 255: picture 1 gets 2, picture 254 gets
  // 255 and picture 255 gets 1.
  if (fill == 0) fill = static_cast<std::uint8_t>(s.pictures % 255 + 1);
  const auto [ow, oh] = capture_size(w, h, max_side);
  return solid_rgb(ow, oh, fill);
}

// The same picture as B, G, R, X (every colour byte `fill`), read at its
// sent size (no scaling to do).
ScreenPicture bgrx_for(ScreenScript& s, std::uint32_t w, std::uint32_t h, std::uint32_t max_side, std::uint8_t fill) {
  ++s.pictures;
  if (fill == 0) fill = static_cast<std::uint8_t>(s.pictures % 255 + 1);
  const auto [ow, oh] = capture_size(w, h, max_side);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::size_t(ow) * oh * 4, fill);
  ScreenPicture p;
  p.view = ScreenView{bytes->data(), std::size_t(ow) * 4, ow, oh, ow, oh};
  // Moving the pointer does not move the vector, so the address in view stays valid while owner
  // lives.
  p.owner = std::move(bytes);
  return p;
}

// Queued steps are used up before the rule is asked. Runs under the caller's lock, so a rule that
// locked the script's mutex again would deadlock.
ScreenStep next_step(std::deque<ScreenStep>& queue, const std::function<ScreenStep(const CaptureArea&, std::uint32_t)>& rule,
                     const CaptureArea& area, std::uint32_t max_side) {
  if (!queue.empty()) {
    ScreenStep s = queue.front();
    queue.pop_front();
    return s;
  }
  return rule ? rule(area, max_side) : screen_picture();
}

class FakeDuplication final : public ScreenDuplication {
 public:
  explicit FakeDuplication(std::shared_ptr<ScreenScript> s) : s_(std::move(s)) {}
  ~FakeDuplication() override {
    std::lock_guard lock(s_->mutex);
    --s_->live;
  }
  ViewResult grab_view(const CaptureArea& area, std::uint32_t max_side) override {
    ViewResult r;
    std::chrono::nanoseconds cost{};
    {
      std::lock_guard lock(s_->mutex);
      s_->grab_calls.push_back({area, max_side});
      const ScreenStep step = next_step(s_->grabs, s_->grab_rule, area, max_side);
      switch (step.what) {
        case ScreenStep::What::Picture: {
          // Sides below 1 are raised to 1, which also keeps a negative width from turning into a
          // huge unsigned one.
          const auto w = area ? std::max(area->width, 1) : s_->output.width;
          const auto h = area ? std::max(area->height, 1) : s_->output.height;
          // Held here until the next grab, as the real segment is.
          pixels_ = bgrx_for(*s_, std::uint32_t(w), std::uint32_t(h), max_side, step.fill);
          // The view points into pixels_, so it dies with this object or at the next Picture step;
          // NoImage and Lost steps leave it intact.
          r.view = pixels_.view;
          cost = s_->grab_cost;
          break;
        }
        case ScreenStep::What::NoImage: cost = s_->no_image_cost; break;
        case ScreenStep::What::Lost:
          r.lost = true;
          cost = s_->grab_cost;
          break;
      }
    }
    if (s_->advance) s_->advance(cost);
    return r;
  }
  ScreenRegion output_rect() const override {
    std::lock_guard lock(s_->mutex);
    return s_->output;
  }

 private:
  std::shared_ptr<ScreenScript> s_;
  ScreenPicture pixels_;
};

class FakeScreenCapture final : public ScreenCapture {
 public:
  explicit FakeScreenCapture(std::shared_ptr<ScreenScript> s) : s_(std::move(s)) {}
  tl::expected<std::unique_ptr<ScreenDuplication>, CaptureError> create_device(std::optional<ScreenPoint> start) override {
    std::lock_guard lock(s_->mutex);
    s_->create_starts.push_back(start);
    std::optional<CaptureError> err = s_->create_fallback;
    if (!s_->creates.empty()) {
      // A queued nullopt means success and overrides the fallback. With an error and then nullopt
      // queued, the first call fails, the second opens and the third follows the fallback.
      err = s_->creates.front();
      s_->creates.pop_front();
    }
    if (err) return tl::unexpected(*err);
    // Counted here because the mutex is already held; the duplication's destructor takes it back.
    ++s_->live;
    return std::make_unique<FakeDuplication>(s_);
  }
  std::optional<RgbImage> capture_plain(const CaptureArea& area, std::uint32_t max_side) override {
    std::optional<RgbImage> r;
    std::chrono::nanoseconds cost{};
    {
      std::lock_guard lock(s_->mutex);
      s_->plain_calls.push_back({area, max_side});
      cost = s_->plain_cost;
      const ScreenStep step = next_step(s_->plains, s_->plain_rule, area, max_side);
      const std::optional<ScreenRegion> src = area ? area : s_->primary;
      // Without a source of positive size the result stays empty, yet the step is used up and the
      // cost still charged.
      if (step.what == ScreenStep::What::Picture && src && src->width > 0 && src->height > 0)
        r = picture_for(*s_, std::uint32_t(src->width), std::uint32_t(src->height), max_side, step.fill);
    }
    if (s_->advance) s_->advance(cost);
    return r;
  }
  std::optional<ScreenRegion> primary_screen() override {
    std::lock_guard lock(s_->mutex);
    return s_->primary;
  }
  std::vector<ScreenRegion> monitors() override {
    std::lock_guard lock(s_->mutex);
    if (!s_->monitors.empty()) return s_->monitors;
    if (s_->primary) return {*s_->primary};
    return {};
  }

 private:
  std::shared_ptr<ScreenScript> s_;
};

}  // namespace

RgbImage solid_rgb(std::uint32_t w, std::uint32_t h, std::uint8_t fill) {
  RgbImage img;
  img.width = w;
  img.height = h;
  // Widened before multiplying, so large sizes do not overflow 32 bits.
  img.rgb.assign(std::size_t(w) * h * 3, fill);
  return img;
}

std::shared_ptr<ScreenCapture> fake_screen_capture(std::shared_ptr<ScreenScript> script) {
  return std::make_shared<FakeScreenCapture>(std::move(script));
}

}  // namespace platform::fake

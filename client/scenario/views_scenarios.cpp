// "views_photo", "views_video" and "views_feedback": the photo viewer zoomed
// and panned over a window, the full-screen video with its red statistics
// line and sound controls, and the feedback dialog with a bug report, a
// typed text and an attached screenshot.

#include <cmath>
#include <memory>
#include <thread>

#include "files/png_codec.h"
#include "imgui.h"
#include "scenario/demo_scenarios.h"
#include "app/file_picks.h"
#include "scenario/scenario.h"
#include "theme/theme.h"
#include "ui/feedback/feedback.h"
#include "ui/views/views.h"

namespace scenario {

namespace {

// A picture with something to see: a sky, a sun and hills.
files::Image landscape(std::uint32_t w, std::uint32_t h) {
  files::Image img;
  img.width = w;
  img.height = h;
  img.layout = files::PixelLayout::Rgba8;
  img.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      // Coordinates run from 0 to just below 1, so the scene keeps its layout at any size.
      const float fx = static_cast<float>(x) / w, fy = static_cast<float>(y) / h;
      // The two waves add at most 0.13 either way, which keeps the skyline between 0.49 and 0.75
      // of the height.
      const float hill = 0.62f + 0.08f * std::sin(fx * 9.0f) + 0.05f * std::sin(fx * 23.0f + 1.0f);
      // The vertical distance is scaled by h / w to make the sun round in pixels. At 800 × 500 its
      // radius of 0.07 is 56 pixels in both directions.
      const float sun = std::hypot(fx - 0.72f, (fy - 0.25f) * h / w);
      if (fy > hill) {
        p[0] = 40, p[1] = static_cast<std::uint8_t>(120 + 60 * fy), p[2] = 60;
      } else if (sun < 0.07f) {
        p[0] = 255, p[1] = 214, p[2] = 90;
      } else {
        // fy stays below 1, so red stays under 170 and green under 210, and neither cast can
        // overflow.
        p[0] = static_cast<std::uint8_t>(90 + 80 * fy), p[1] = static_cast<std::uint8_t>(150 + 60 * fy), p[2] = 235;
      }
      p[3] = 255;
    }
  return img;
}

// Colour bars, as a camera test picture.
files::Image bars(std::uint32_t w, std::uint32_t h) {
  static constexpr std::uint8_t kBars[7][3] = {{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
                                               {235, 16, 235},  {235, 16, 16},  {16, 16, 235}};
  files::Image img;
  img.width = w;
  img.height = h;
  img.layout = files::PixelLayout::Rgba8;
  img.pixels.resize(static_cast<std::size_t>(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.pixels[(static_cast<std::size_t>(y) * w + x) * 4];
      // x is below w, so the index stays within 0 to 6. At a width of 640, x = 91 gives 637 / 640
      // = 0 and x = 92 starts the second bar.
      const auto& c = kBars[x * 7 / w];
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
    }
  return img;
}

// Something behind the full-window views, so the backdrop shows.
void background() {
  // Callers submit this window ahead of their own view, so the view lies over it.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("Главное окно", nullptr, ImGuiWindowFlags_NoDecoration);
  for (int i = 0; i < 30; ++i) ImGui::Text("Сообщение %d: встречаемся у моста в восемь", i);
  ImGui::End();
}

// What the viewer needs from one frame to the next: the decoded texture with its id, the ids that
// failed and the running job, beside the encoded bytes to decode from.
struct PhotoDemo {
  float zoom = 1.0f;
  float pan[2] = {0, 0};
  uictx::TextureHandle texture;
  std::optional<std::uint64_t> texture_id;
  std::set<std::uint64_t> failed;
  std::shared_ptr<ui::PhotoJob> job;
  std::vector<std::uint8_t> bytes;
};

// Loading takes more than one frame: the viewer is given the encoded bytes, answers with a decode
// request, and the job started for it is waited for at the top of the next frame, before that
// frame is drawn.
void draw_photo(uictx::Context& ctx, PhotoDemo& d) {
  if (d.bytes.empty()) d.bytes = files::encode_png(landscape(800, 500)).value();
  background();
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  std::optional<std::vector<std::uint8_t>> give;
  // The bytes are copied, not moved, so d.bytes stays filled and the landscape is encoded only
  // once. The id 21 has to be the same here and in the draw call below.
  if (ui::photo_viewer_needs_bytes(21, d.texture, d.texture_id, d.failed, d.job)) give = d.bytes;
  // The worker's picture is awaited here, so the picture holds whatever the frame count.
  if (d.job) d.job->picture.wait();
  auto out = ui::draw_photo_viewer(ctx, {0, 0, size.x, size.y}, {d.zoom, d.pan, d.texture, d.texture_id, d.failed, d.job}, give, 21);
  if (out.decode) d.job = app::start_photo_job(out.decode->photo_id, std::move(out.decode->bytes), {});  // as App does
  // Set after drawing, so the first frame shows the photo unzoomed and later ones at 1.1. Writing
  // the values every frame also undoes whatever the viewer did to them.
  d.zoom = 1.1f;  // zoomed in by the wheel
  d.pan[0] = 120;
  d.pan[1] = -60;  // and dragged up and to the right
}

struct VideoDemo {
  uictx::TextureHandle texture;
};

void draw_video(uictx::Context& ctx, VideoDemo& d) {
  // Uploaded once and kept. With no texture store the handle stays empty and the view is drawn
  // without a picture.
  if (!d.texture && ctx.shared().textures) {
    const files::Image p = bars(640, 360);
    d.texture = ctx.shared().textures->upload("video_demo", p.pixels, 640, 360);
  }
  background();
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  // 640 × 360 has to match the uploaded bars; the 1280 × 720 in the statistics is a separate
  // figure and does not describe this texture.
  const auto view = ui::decide_lightbox(d.texture, 640, 360, 4, 1, ui::StreamStats{1280, 720, 24, 12}, {}, {});
  ui::draw_lightbox(ctx, {0, 0, size.x, size.y}, view);
}

struct FeedbackDemo {
  ui::FeedbackState st;
};

void draw_feedback(uictx::Context& ctx, FeedbackDemo& d, int frame) {
  // Filled once, so whatever the dialog changes in its state lasts through the following frames.
  if (frame == 0) {
    d.st.feedback_is_bug = true;
    d.st.feedback_text = "После переподключения пропадает звук трансляции, пока не перезайдёшь в канал.";
    // 40,000 bytes of value 1, not an encoded image: an attachment with a size but no picture in
    // it.
    d.st.feedback_screenshot = std::vector<std::uint8_t>(40'000, 1);
  }
  background();
  ImGui::SetNextWindowPos(ImVec2(40, 30), ImGuiCond_Always);
  // A height of 0 lets ImGui fit the window to its contents, while the width stays at 400.
  ImGui::SetNextWindowSize(ImVec2(400, 0), ImGuiCond_Always);
  ImGui::Begin("\xee\x85\xae ОБРАТНАЯ СВЯЗЬ", nullptr, ImGuiWindowFlags_NoCollapse);
  ui::FeedbackInputs in;
  // A fixed time, so the picture does not depend on the clock.
  in.now = 100;
  in.log_path = "/home/user/.config/TALVORIN/client.log";
  ui::draw_feedback_dialog(ctx, d.st, in);
  ImGui::End();
}

}  // namespace

void register_video_scenarios();  // video_scenarios.cpp

// Registers the video grid scenarios as well, so a caller needs only this function for both
// groups.
void register_views_scenarios() {
  register_video_scenarios();
  // Each demo's state is owned by its draw function, and copies of that function share it, so it
  // lasts as long as the scenario stays registered.
  auto photo = std::make_shared<PhotoDemo>();
  register_scenario(Scenario{"views_photo", [photo](uictx::Context& ctx, int) { draw_photo(ctx, *photo); }, std::nullopt, {}, {}});
  auto video = std::make_shared<VideoDemo>();
  register_scenario(Scenario{"views_video", [video](uictx::Context& ctx, int) { draw_video(ctx, *video); }, std::nullopt, {}, {}});
  auto feedback = std::make_shared<FeedbackDemo>();
  // The only one of the three that passes the frame number on, because its state is filled at
  // frame 0; the others test what they already hold.
  register_scenario(Scenario{"views_feedback", [feedback](uictx::Context& ctx, int f) { draw_feedback(ctx, *feedback, f); },
                             std::nullopt, {}, {}});
}

}  // namespace scenario

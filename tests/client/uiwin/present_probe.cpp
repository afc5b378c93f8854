// A child for present_test: one real window under the test's Xvfb, driven
// frame by frame through steps that each print "<step> rendered=<n>
// skipped=<m>" (the main window's counts so far), plus a few facts about the
// font atlas and the picture ("atlas_pixels=", "light=").

#include <X11/Xlib.h>

#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "imgui.h"
#include "uictx/texture.h"
#include "uiwin/window_host.h"

namespace {

constexpr uictx::Rgba32f kClear{0.05f, 0.05f, 0.06f, 1.0f};

struct Probe {
  uiwin::WindowHost& host;
  std::string text = "Привет, мир";
  ImTextureID image = nullptr;
  float square_x = -1;  // a 12 x 12 square at (square_x, 240) when >= 0

  void frame() {
    auto& w = host.main();
    host.wait_poll_events();
    w.begin_frame(host.input_time());
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##probe", nullptr, ImGuiWindowFlags_NoDecoration);
    for (int i = 0; i < 8; ++i) ImGui::TextUnformatted(text.c_str());
    if (image) ImGui::Image(image, ImVec2(32, 32));
    if (square_x >= 0)
      ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(square_x, 240), ImVec2(square_x + 12, 252), IM_COL32(230, 40, 40, 255));
    ImGui::End();
    w.end_frame(kClear);
  }
  void report(const char* step) {
    std::printf("%s rendered=%llu skipped=%llu\n", step, static_cast<unsigned long long>(host.main().frames_rendered()),
                static_cast<unsigned long long>(host.main().frames_skipped()));
    std::fflush(stdout);
  }
  // Light pixels of one rendered frame (text drawn from the font texture).
  long light_pixels() {
    long light = 0;
    host.main().set_after_render([&](uiwin::OsWindow& w) {
      int width = 0, height = 0;
      const auto px = w.read_pixels(width, height);
      for (std::size_t i = 0; i + 3 < px.size(); i += 4) light += px[i] > 180 && px[i + 1] > 180 && px[i + 2] > 180;
    });
    frame();
    host.main().set_after_render({});
    return light;
  }
};

}  // namespace

// --keys: quick taps that come and go while no frame is drawn (the parent
// sends them through XTEST when the probe says "keys_ready", then "go"):
// each press is still seen by a frame. Prints "enter=<n> backspace=<m>
// text=<typed>" after the frames.
int keys_probe(uiwin::WindowHost& host) {
  auto& w = host.main();
  char buf[64] = "";
  int enter = 0, backspace = 0;
  auto frame = [&] {
    w.begin_frame(host.input_time());
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##keys", nullptr, ImGuiWindowFlags_NoDecoration);
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::InputText("##field", buf, sizeof buf);
    enter += ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter), false);
    backspace += ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Backspace), false);
    ImGui::End();
    w.end_frame(kClear);
  };
  for (int i = 0; i < 3; ++i) {
    host.wait_poll_events();
    frame();
  }
  std::snprintf(buf, sizeof buf, "%s", "");
  enter = backspace = 0;
  Display* dpy = XOpenDisplay(nullptr);
  XRaiseWindow(dpy, w.x11_window());
  XSetInputFocus(dpy, w.x11_window(), RevertToParent, CurrentTime);
  XSync(dpy, False);
  std::printf("keys_ready\n");
  std::fflush(stdout);
  char line[16];
  if (!std::fgets(line, sizeof line, stdin)) return 6;
  // Every event is taken before the next frame, as in a frame that was
  // slow: none of them has had a frame of its own.
  for (int i = 0; i < 10; ++i) {
    XSync(dpy, False);
    host.sleep_briefly();
    host.wait_poll_events();
  }
  for (int i = 0; i < 20; ++i) {
    host.wait_poll_events();
    frame();
  }
  XCloseDisplay(dpy);
  std::printf("enter=%d backspace=%d text=%s\n", enter, backspace, buf);
  std::fflush(stdout);
  return 0;
}

// --quiet-run: the window loop over a window that asks for no frame after
// its first, with a deadline 0.3 s ahead and a stop condition that never
// says stop: the loop still ends, by the deadline and not before it. Prints
// "quiet_run frames=<n> elapsed_ms=<m>".
int quiet_run_probe(uiwin::WindowHost& host) {
  auto draw = [](uiwin::OsWindow&) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("##quiet", nullptr, ImGuiWindowFlags_NoDecoration);
    ImGui::TextUnformatted("Тишина");
    ImGui::End();
  };
  const double t0 = host.input_time();
  host.run(draw, kClear, [] { return true; }, t0 + 0.3);
  const double elapsed = host.input_time() - t0;
  std::printf("quiet_run frames=%llu elapsed_ms=%ld\n", static_cast<unsigned long long>(host.frames_drawn()),
              static_cast<long>(elapsed * 1000));
  std::fflush(stdout);
  return 0;
}

int main(int argc, char** argv) {
  uiwin::WindowDesc desc;
  desc.title = "present-probe";
  desc.width = 400;
  desc.height = 300;
  auto host = uiwin::WindowHost::create(desc);
  if (!host) {
    std::fprintf(stderr, "probe: %s\n", host.error().text.c_str());
    return 3;
  }
  if (argc > 1 && std::string(argv[1]) == "--keys") return keys_probe(**host);
  if (argc > 1 && std::string(argv[1]) == "--quiet-run") return quiet_run_probe(**host);
  Probe p{**host};
  const auto& fonts = (*host)->shared().fonts;
  std::printf("atlas %dx%d\n", fonts->TexWidth, fonts->TexHeight);
  std::printf("atlas_pixels=%d\n", fonts->TexPixelsRGBA32 != nullptr || fonts->TexPixelsAlpha8 != nullptr);

  for (int i = 0; i < 3; ++i) p.frame();
  p.report("same");
  p.text = "Привет, мир!";
  p.frame();
  p.report("changed");
  p.frame();
  p.report("again");

  // A texture replaced by another of the same GL name: the draw data are
  // equal, the pixels are not.
  auto& textures = *(*host)->shared().textures;
  std::vector<std::uint8_t> red(16 * 16 * 4, 0), green(16 * 16 * 4, 0);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = red[i + 3] = green[i + 1] = green[i + 3] = 255;
  auto a = textures.upload("a", red, 16, 16);
  p.image = a->imgui_id();
  p.frame();
  p.frame();
  p.report("image");
  const auto a_id = a->id;
  a.reset();
  textures.release_deferred();
  auto b = textures.upload("b", green, 16, 16);
  std::printf("same_name=%d\n", b->id == a_id);
  p.image = b->imgui_id();
  p.frame();
  p.report("replaced");
  p.frame();
  textures.note_changed();  // as a texture written in place
  p.frame();
  p.report("changed_in_place");

  // A preview written in place frame after frame (the own camera's): each
  // new picture reaches the renderer by the frame gate alone (the count),
  // and the window then shows it (a read-back frame, which always renders).
  auto shown_colour = [&] {
    long reds = 0, greens = 0;
    (*host)->main().set_after_render([&](uiwin::OsWindow& w) {
      int width = 0, height = 0;
      const auto shot = w.read_pixels(width, height);
      for (std::size_t i = 0; i + 3 < shot.size(); i += 4) {
        reds += shot[i] > 200 && shot[i + 1] < 40 && shot[i + 2] < 40;
        greens += shot[i] < 40 && shot[i + 1] > 200 && shot[i + 2] < 40;
      }
    });
    p.frame();
    (*host)->main().set_after_render({});
    return std::make_pair(reds, greens);
  };
  const bool red_ok = textures.update_same_size(b, red, 16, 16);
  p.frame();
  p.report("preview_red");
  const auto [red_reds, red_greens] = shown_colour();
  const bool green_ok = textures.update_same_size(b, green, 16, 16);
  p.frame();
  p.report("preview_green");
  const auto [green_reds, green_greens] = shown_colour();
  std::printf("preview_red_seen=%d\n", red_ok && red_reds > 500 && red_greens == 0);
  std::printf("preview_green_seen=%d\n", green_ok && green_greens > 500 && green_reds == 0);

  // An expose: the X server asks for the picture again.
  Display* dpy = XOpenDisplay(nullptr);
  XClearArea(dpy, (*host)->main().x11_window(), 0, 0, 0, 0, True);
  XFlush(dpy);
  XSync(dpy, False);
  const auto before = (*host)->main().frames_rendered();
  for (int i = 0; i < 40 && (*host)->main().frames_rendered() == before; ++i) {
    (*host)->sleep_briefly();  // takes the Expose, if it is there
    p.frame();
  }
  p.report("exposed");
  p.frame();
  p.report("after_expose");
  XCloseDisplay(dpy);

  // A square moving over an unchanged window: each frame is redrawn and
  // presented only around it, and the window then shows exactly what a
  // whole redraw of the same frame gives.
  {
    p.square_x = 20;
    p.frame();
    p.frame();
    const auto partial_before = (*host)->main().frames_partial();
    for (int i = 1; i <= 5; ++i) {
      p.square_x = 20.0f + 17.0f * static_cast<float>(i);
      p.frame();
    }
    std::printf("partial=%llu\n", static_cast<unsigned long long>((*host)->main().frames_partial() - partial_before));
    Display* d2 = XOpenDisplay(nullptr);
    XWindowAttributes wa{};
    XGetWindowAttributes(d2, (*host)->main().x11_window(), &wa);
    XImage* shown = XGetImage(d2, (*host)->main().x11_window(), 0, 0, static_cast<unsigned>(wa.width),
                              static_cast<unsigned>(wa.height), AllPlanes, ZPixmap);
    std::vector<std::uint8_t> whole;
    int ww = 0, wh = 0;
    (*host)->main().invalidate_picture();
    (*host)->main().set_after_render([&](uiwin::OsWindow& w) { whole = w.read_pixels(ww, wh); });
    p.frame();
    (*host)->main().set_after_render({});
    long mismatch = -1, red = 0;
    if (shown && ww == wa.width && wh == wa.height) {
      mismatch = 0;
      for (int y = 0; y < wh; ++y)
        for (int x = 0; x < ww; ++x) {
          const unsigned long v = XGetPixel(shown, x, y);
          const int r = static_cast<int>((v >> 16) & 0xff), g = static_cast<int>((v >> 8) & 0xff), b = static_cast<int>(v & 0xff);
          const std::uint8_t* q = whole.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(ww) + static_cast<std::size_t>(x)) * 4;
          if (std::abs(r - q[0]) > 1 || std::abs(g - q[1]) > 1 || std::abs(b - q[2]) > 1) ++mismatch;
          if (r > 200 && g < 80 && b < 80) ++red;
        }
    }
    if (shown) XDestroyImage(shown);
    XCloseDisplay(d2);
    std::printf("partial_mismatch=%ld\n", mismatch);
    std::printf("square_red=%ld\n", red);
    p.square_x = -1;
    p.frame();
  }

  // A secondary window comes and goes: the main window keeps drawing text
  // from the shared font texture.
  const ImTextureID font_tex = fonts->TexID;
  uiwin::WindowDesc second_desc;
  second_desc.title = "probe-second";
  second_desc.width = 200;
  second_desc.height = 150;
  if (!(*host)->open_secondary(7, second_desc)) return 4;
  auto& second = *(*host)->secondary(7);
  second.begin_frame((*host)->input_time());
  ImGui::TextUnformatted("второе окно");
  second.end_frame(kClear);
  (*host)->close_secondary(7);
  std::printf("font_texture_kept=%d\n", fonts->TexID == font_tex && font_tex != nullptr);
  std::printf("light=%ld\n", p.light_pixels());

  // The fonts rebuilt (another scale): uploaded again, pixels freed again.
  uictx::FontOptions bigger;
  bigger.scale = 1.5f;
  if (!(*host)->reload_fonts(bigger)) return 5;
  std::printf("reloaded_atlas_pixels=%d\n", fonts->TexPixelsRGBA32 != nullptr || fonts->TexPixelsAlpha8 != nullptr);
  p.frame();
  p.report("reloaded");
  std::printf("light_reloaded=%ld\n", p.light_pixels());
  return 0;
}

#include "uiwin/window_host.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <GL/gl.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>

#include <vector>

#include "imgui.h"
#include "imgui_impl_opengl3.h"
#include "uictx/fonts.h"
#include "uiwin/font_textures.h"
#include "uictx/texture.h"

namespace uiwin {

namespace {

// Textures live in the main window's GL context; the secondaries share its
// objects, so one manager serves all windows.
class GlTextures final : public uictx::GpuTextures {
 public:
  explicit GlTextures(GLFWwindow* owner) : owner_(owner) {}
  // The main window is made after the manager (its context copies the
  // shared handles when it is built), so its owner comes in afterwards.
  void set_owner(GLFWwindow* owner) { owner_ = owner; }
  std::uint32_t create(std::span<const std::uint8_t> rgba, int w, int h) override {
    return create_filtered(rgba, w, h, uictx::TextureFilter::Linear);
  }
  std::uint32_t create_filtered(std::span<const std::uint8_t> rgba, int w, int h, uictx::TextureFilter f) override {
    const GLint filter = f == uictx::TextureFilter::Nearest ? GL_NEAREST : GL_LINEAR;
    GLuint id = 0;
    glGenTextures(1, &id);
    glBindTexture(GL_TEXTURE_2D, id);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Clamped, so the edge of a picture (or of a sprite-sheet frame) never
    // samples the opposite edge; no mipmaps are made.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return id;
  }
  bool update(std::uint32_t id, std::span<const std::uint8_t> rgba, int w, int h) override {
    glBindTexture(GL_TEXTURE_2D, id);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    return true;
  }
  void destroy(std::uint32_t id) override {
    GLFWwindow* was = glfwGetCurrentContext();
    if (was != owner_) glfwMakeContextCurrent(owner_);
    const GLuint gl = id;
    glDeleteTextures(1, &gl);
    if (was && was != owner_) glfwMakeContextCurrent(was);
  }

 private:
  GLFWwindow* owner_;
};

}  // namespace

// The deferred viewports shown by the main frame, by id.
class WindowHost::Deferred final : public uictx::ViewportHost {
 public:
  struct Entry {
    uictx::ViewportDesc desc;
    uictx::ViewportBody body;
    bool shown = true;  // by the current main frame
    bool open_failed = false;
  };
  void show_deferred(uictx::ViewportId id, const uictx::ViewportDesc& desc, uictx::ViewportBody body) override {
    auto& e = entries[id];
    e.desc = desc;
    e.body = std::move(body);
    e.shown = true;
  }
  std::map<uictx::ViewportId, Entry> entries;
};

namespace {
WindowDesc window_desc(const uictx::ViewportDesc& v) {
  WindowDesc w;
  w.title = v.title;
  w.width = static_cast<int>(v.inner_size.x);
  w.height = static_cast<int>(v.inner_size.y);
  w.min_width = static_cast<int>(v.min_inner_size.x);
  w.min_height = static_cast<int>(v.min_inner_size.y);
  w.decorated = v.decorated;
  w.always_on_top = v.always_on_top;
  w.skip_taskbar = v.skip_taskbar;
  w.resizable = v.resizable;
  w.focus_on_show = v.takes_focus;
  if (v.outer_position) {
    w.x = static_cast<int>(std::lround(v.outer_position->x));
    w.y = static_cast<int>(std::lround(v.outer_position->y));
  }
  return w;
}
}  // namespace

tl::expected<std::unique_ptr<WindowHost>, WindowError> WindowHost::create(const WindowDesc& main_desc,
                                                                          const uictx::FontOptions& fonts) {
  if (!glfwInit()) {
    const char* why = nullptr;
    glfwGetError(&why);
    return tl::unexpected(WindowError{std::string("cannot start GLFW: ") + (why ? why : "no display")});
  }
  std::unique_ptr<WindowHost> h(new WindowHost());
  h->glfw_up_ = true;
  h->shared_.memory = std::make_shared<uictx::UiMemory>();
  h->shared_.repaint = std::make_shared<uictx::RepaintScheduler>([] { glfwPostEmptyEvent(); }, [] { return glfwGetTime(); });
  h->shared_.fonts = std::make_shared<ImFontAtlas>();
  h->deferred_ = std::make_shared<Deferred>();
  h->shared_.viewports = h->deferred_;
  h->shared_.emoji = std::make_shared<uictx::EmojiSheet>();
  // The built-in face serves when none is installed.
  if (auto r = uictx::load_fonts(*h->shared_.fonts, fonts)) *h->shared_.emoji = std::move(r->emoji);
  // The texture manager exists before the main window, whose context keeps
  // a copy of the shared handles: made afterwards, the main window's screens
  // would see no texture manager at all.
  auto gl = std::make_unique<GlTextures>(nullptr);
  GlTextures* gl_textures = gl.get();
  h->shared_.textures = std::make_shared<uictx::TextureManager>(std::move(gl));
  auto main = OsWindow::create(h->shared_, uictx::kMainViewport, main_desc, nullptr);
  if (!main) return tl::unexpected(main.error());
  h->main_ = std::move(*main);
  gl_textures->set_owner(h->main_->glfw());
  // The atlas build's passing blocks (its pixels, FreeType's work areas:
  // tens of MiB) are free now; freed inside the heap they would stay
  // resident, so the free pages go back to the system.
  malloc_trim(0);
  h->shared_.repaint->request_repaint(uictx::kMainViewport);  // the first frame
  return h;
}

WindowHost::~WindowHost() {
  shared_.viewports.reset();
  if (deferred_) deferred_->entries.clear();
  secondaries_.clear();
  if (main_) {
    glfwMakeContextCurrent(main_->glfw());
    if (shared_.fonts) delete_font_textures(*shared_.fonts, shared_.emoji.get());
    shared_.textures.reset();
    main_.reset();
  }
  if (glfw_up_) glfwTerminate();
}

tl::expected<OsWindow*, WindowError> WindowHost::open_secondary(uictx::ViewportId id, const WindowDesc& desc) {
  if (auto* w = secondary(id)) return w;
  // The window draws with the main window's font texture (shared GL
  // objects); it uploads no atlas of its own.
  auto w = OsWindow::create(shared_, id, desc, main_.get());
  if (!w) return tl::unexpected(w.error());
  OsWindow* raw = w->get();
  secondaries_.emplace(id, std::move(*w));
  shared_.repaint->request_repaint(id);
  return raw;
}

OsWindow* WindowHost::secondary(uictx::ViewportId id) {
  auto it = secondaries_.find(id);
  return it == secondaries_.end() ? nullptr : it->second.get();
}

void WindowHost::close_secondary(uictx::ViewportId id) {
  auto it = secondaries_.find(id);
  if (it == secondaries_.end()) return;
  // The font texture is the main window's: it stays.
  secondaries_.erase(it);
  shared_.repaint->forget(id);
}

tl::expected<uictx::FontReport, uictx::FontError> WindowHost::reload_fonts(const uictx::FontOptions& options) {
  glfwMakeContextCurrent(main_->glfw());
  main_->ctx().make_current();
  delete_font_textures(*shared_.fonts, shared_.emoji.get());
  auto report = uictx::load_fonts(*shared_.fonts, options);
  if (report) {
    *shared_.emoji = std::move(report->emoji);
    report->emoji = {};
  } else {
    *shared_.emoji = {};
  }
  // The old atlas's fonts are gone: every window falls back to the atlas's
  // first font (body text) until its default is chosen again.
  auto forget_default = [](OsWindow& w) {
    w.ctx().make_current();
    ImGui::GetIO().FontDefault = nullptr;
    w.invalidate_picture();
    w.ctx().repaint().request_repaint(w.viewport());
  };
  for (auto& [id, w] : secondaries_) forget_default(*w);
  forget_default(*main_);
  // The main renderer uploads the new pixels, which then go (see OsWindow).
  upload_font_textures(*shared_.fonts, shared_.emoji.get());
  if (shared_.textures) shared_.textures->note_changed();
  return report;
}

void WindowHost::wait(std::optional<double> until) {
  std::optional<double> t = shared_.repaint->wait_timeout();
  auto cap = [&](double at) {
    const double left = std::max(0.0, at - input_time());
    t = t ? std::min(*t, left) : left;
  };
  if (tick_) cap(tick_at_);
  if (until) cap(*until);
  if (t)
    glfwWaitEventsTimeout(*t);
  else
    glfwWaitEvents();
}

void WindowHost::run(const DrawFrame& draw, uictx::Rgba32f clear, const std::function<bool()>& keep_running,
                     std::optional<double> until) {
  auto one = [&](OsWindow& w) {
    w.begin_frame(input_time());
    draw(w);
    w.end_frame(clear);
    ++frames_drawn_;
  };
  auto going = [&] {
    return !main_->should_close() && (!keep_running || keep_running()) && (!until || input_time() < *until);
  };
  while (going()) {
    wait(until);
    // Woken by the deadline: nothing more to draw in this run.
    if (until && input_time() >= *until) break;
    if (shared_.textures) {
      glfwMakeContextCurrent(main_->glfw());
      shared_.textures->upload_posted();
    }
    // Before the frames, so a frame the tick asks for is drawn in this turn.
    if (tick_) {
      const double now = input_time();
      if (now >= tick_at_) tick_at_ = tick_(*main_, now);
    }
    const std::uint64_t before = frames_drawn_;
    if (shared_.repaint->take_due(uictx::kMainViewport)) {
      one(*main_);
      end_main_frame();
    }
    for (auto& [id, w] : secondaries_)
      if (!draw_deferred(id, clear, false) && shared_.repaint->take_due(id)) one(*w);
    if (after_pass_ && frames_drawn_ != before) after_pass_();
    if (shared_.textures) shared_.textures->release_deferred();
  }
}

void WindowHost::end_main_frame() {
  std::vector<uictx::ViewportId> gone;
  for (auto& [id, e] : deferred_->entries) {
    if (!e.shown) {
      gone.push_back(id);
      continue;
    }
    e.shown = false;
    if (!secondary(id) && !e.open_failed) {
      // A window that cannot be opened is not retried every frame.
      if (!open_secondary(id, window_desc(e.desc))) e.open_failed = true;
    }
  }
  for (auto id : gone) {
    deferred_->entries.erase(id);  // releases the body
    close_secondary(id);
  }
}

bool WindowHost::draw_deferred(uictx::ViewportId id, uictx::Rgba32f clear, bool force) {
  auto it = deferred_->entries.find(id);
  if (it == deferred_->entries.end()) return false;
  OsWindow* w = secondary(id);
  if (!w || !(shared_.repaint->take_due(id) || force)) return true;
  const uictx::ViewportBody body = it->second.body;  // held for the call
  w->begin_frame(input_time());
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
  ImGui::Begin("##deferred", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  (*body)(w->ctx());
  ImGui::End();
  w->end_frame(clear);
  ++frames_drawn_;
  return true;
}

void WindowHost::draw_all_deferred(uictx::Rgba32f clear) {
  std::vector<uictx::ViewportId> ids;
  for (auto& [id, e] : deferred_->entries) ids.push_back(id);
  for (auto id : ids) draw_deferred(id, clear, true);
}

std::string WindowHost::items_text() const {
  std::string out = main_->ctx().items().to_text();
  for (const auto& [id, w] : secondaries_) {
    const std::string lines = w->ctx().items().to_text();
    for (std::size_t at = 0; at < lines.size();) {
      const std::size_t end = lines.find('\n', at);
      out += w->title();
      out += '\t';
      out.append(lines, at, end == std::string::npos ? std::string::npos : end + 1 - at);
      at = end == std::string::npos ? lines.size() : end + 1;
    }
  }
  return out;
}

std::size_t WindowHost::deferred_count() const { return deferred_->entries.size(); }

void WindowHost::wait_poll_events() { glfwPollEvents(); }

void WindowHost::sleep_briefly() { glfwWaitEventsTimeout(0.05); }

double WindowHost::input_time() const { return glfwGetTime(); }

namespace {
// Another context's IO is read with it made current for the read alone: the
// frame being built keeps its own context.
bool wants_text_input(const uictx::Context& c) {
  ImGuiContext* const was = ImGui::GetCurrentContext();
  ImGui::SetCurrentContext(c.imgui());
  const bool want = ImGui::GetIO().WantTextInput;
  ImGui::SetCurrentContext(was);
  return want;
}
}  // namespace

bool WindowHost::main_text_input() const { return main_ && wants_text_input(main_->ctx()); }

bool WindowHost::secondary_text_input() const {
  for (const auto& [id, w] : secondaries_)
    if (glfwGetWindowAttrib(w->glfw(), GLFW_FOCUSED) != 0 && wants_text_input(w->ctx())) return true;
  return false;
}

}  // namespace uiwin

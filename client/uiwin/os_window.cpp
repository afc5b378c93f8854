#include "uiwin/os_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>
#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <span>

#include "imgui.h"
#include "imgui_impl_glfw.h"
#include "imgui_impl_opengl3.h"
#include "uictx/queries.h"
#include "uictx/texture.h"
#include "uictx/emoji_draws.h"
#include "uictx/fonts.h"
#include "uiwin/font_textures.h"
#include "uiwin/x11_props.h"

namespace uiwin {

namespace {

uictx::Key key_of(int k) {
  switch (k) {
    case GLFW_KEY_ESCAPE: return uictx::Key::Escape;
    case GLFW_KEY_ENTER: return uictx::Key::Enter;
    case GLFW_KEY_KP_ENTER: return uictx::Key::KeypadEnter;
    case GLFW_KEY_TAB: return uictx::Key::Tab;
    case GLFW_KEY_BACKSPACE: return uictx::Key::Backspace;
    case GLFW_KEY_A: return uictx::Key::A;
    case GLFW_KEY_C: return uictx::Key::C;
    case GLFW_KEY_V: return uictx::Key::V;
    case GLFW_KEY_X: return uictx::Key::X;
    case GLFW_KEY_SPACE: return uictx::Key::Space;
    default: return uictx::Key::Other;
  }
}

// The key's name from uictx::kKeyNames; empty for a key not among them.
std::string key_name_of(int k) {
  if (k >= GLFW_KEY_A && k <= GLFW_KEY_Z) return std::string(1, static_cast<char>('A' + (k - GLFW_KEY_A)));
  if (k >= GLFW_KEY_0 && k <= GLFW_KEY_9) return "Num" + std::to_string(k - GLFW_KEY_0);
  if (k >= GLFW_KEY_KP_0 && k <= GLFW_KEY_KP_9) return "Num" + std::to_string(k - GLFW_KEY_KP_0);
  if (k >= GLFW_KEY_F1 && k <= GLFW_KEY_F25) return "F" + std::to_string(k - GLFW_KEY_F1 + 1);
  switch (k) {
    case GLFW_KEY_DOWN: return "ArrowDown";
    case GLFW_KEY_LEFT: return "ArrowLeft";
    case GLFW_KEY_RIGHT: return "ArrowRight";
    case GLFW_KEY_UP: return "ArrowUp";
    case GLFW_KEY_ESCAPE: return "Escape";
    case GLFW_KEY_TAB: return "Tab";
    case GLFW_KEY_BACKSPACE: return "Backspace";
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return "Enter";
    case GLFW_KEY_SPACE: return "Space";
    case GLFW_KEY_INSERT: return "Insert";
    case GLFW_KEY_DELETE: return "Delete";
    case GLFW_KEY_HOME: return "Home";
    case GLFW_KEY_END: return "End";
    case GLFW_KEY_PAGE_UP: return "PageUp";
    case GLFW_KEY_PAGE_DOWN: return "PageDown";
    case GLFW_KEY_COMMA: return "Comma";
    case GLFW_KEY_BACKSLASH: return "Backslash";
    case GLFW_KEY_SLASH: return "Slash";
    case GLFW_KEY_LEFT_BRACKET: return "OpenBracket";
    case GLFW_KEY_RIGHT_BRACKET: return "CloseBracket";
    case GLFW_KEY_GRAVE_ACCENT: return "Backtick";
    case GLFW_KEY_MINUS:
    case GLFW_KEY_KP_SUBTRACT: return "Minus";
    case GLFW_KEY_PERIOD:
    case GLFW_KEY_KP_DECIMAL: return "Period";
    case GLFW_KEY_KP_ADD: return "Plus";
    case GLFW_KEY_EQUAL:
    case GLFW_KEY_KP_EQUAL: return "Equals";
    case GLFW_KEY_SEMICOLON: return "Semicolon";
    case GLFW_KEY_APOSTROPHE: return "Quote";
    case GLFW_KEY_LEFT_SHIFT: return "ShiftLeft";
    case GLFW_KEY_RIGHT_SHIFT: return "ShiftRight";
    case GLFW_KEY_LEFT_CONTROL: return "ControlLeft";
    case GLFW_KEY_RIGHT_CONTROL: return "ControlRight";
    case GLFW_KEY_LEFT_ALT: return "AltLeft";
    case GLFW_KEY_RIGHT_ALT: return "AltRight";
    case GLFW_KEY_LEFT_SUPER: return "SuperLeft";
    case GLFW_KEY_RIGHT_SUPER: return "SuperRight";
    case GLFW_KEY_WORLD_1: return "IntlBackslash";
    default: return {};
  }
}

uictx::Modifiers mods_of(int m) {
  uictx::Modifiers out;
  out.alt = (m & GLFW_MOD_ALT) != 0;
  out.ctrl = (m & GLFW_MOD_CONTROL) != 0;
  out.shift = (m & GLFW_MOD_SHIFT) != 0;
  return out;
}

std::optional<uictx::PointerButton> button_of(int b) {
  switch (b) {
    case GLFW_MOUSE_BUTTON_LEFT: return uictx::PointerButton::Primary;
    case GLFW_MOUSE_BUTTON_RIGHT: return uictx::PointerButton::Secondary;
    case GLFW_MOUSE_BUTTON_MIDDLE: return uictx::PointerButton::Middle;
    default: return std::nullopt;
  }
}

}  // namespace

OsWindow* OsWindow::self(GLFWwindow* w) { return static_cast<OsWindow*>(glfwGetWindowUserPointer(w)); }

void OsWindow::activate() const { ctx_->make_current(); }

tl::expected<std::unique_ptr<OsWindow>, WindowError> OsWindow::create(const uictx::SharedUi& shared, uictx::ViewportId id,
                                                                      const WindowDesc& desc, OsWindow* share) {
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_DECORATED, desc.decorated ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_FLOATING, desc.always_on_top ? GLFW_TRUE : GLFW_FALSE);
  glfwWindowHint(GLFW_RESIZABLE, desc.resizable ? GLFW_TRUE : GLFW_FALSE);
  // Hidden until the window-manager properties are on it.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, desc.focus_on_show ? GLFW_TRUE : GLFW_FALSE);
  if (!desc.app_name.empty()) {
    glfwWindowHintString(GLFW_X11_CLASS_NAME, desc.app_name.c_str());
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, desc.app_name.c_str());
  }
  GLFWwindow* w = glfwCreateWindow(desc.width, desc.height, desc.title.c_str(), nullptr, share ? share->window_ : nullptr);
  if (!w) {
    const char* why = nullptr;
    glfwGetError(&why);
    return tl::unexpected(WindowError{std::string("cannot create the window: ") + (why ? why : "unknown GLFW error")});
  }
  std::unique_ptr<OsWindow> out(new OsWindow());
  out->window_ = w;
  out->title_ = desc.title;
  out->ctx_ = std::make_unique<uictx::Context>(shared, id);
  glfwSetWindowUserPointer(w, out.get());
  if (desc.min_width > 0 || desc.min_height > 0)
    glfwSetWindowSizeLimits(w, desc.min_width > 0 ? desc.min_width : GLFW_DONT_CARE,
                            desc.min_height > 0 ? desc.min_height : GLFW_DONT_CARE, GLFW_DONT_CARE, GLFW_DONT_CARE);

  if (!desc.icon_rgba.empty() && desc.icon_width > 0 && desc.icon_height > 0 &&
      desc.icon_rgba.size() == static_cast<std::size_t>(desc.icon_width) * static_cast<std::size_t>(desc.icon_height) * 4) {
    GLFWimage icon{desc.icon_width, desc.icon_height, const_cast<unsigned char*>(desc.icon_rgba.data())};
    glfwSetWindowIcon(w, 1, &icon);
  }

  glfwSetKeyCallback(w, &OsWindow::on_key);
  glfwSetCharCallback(w, &OsWindow::on_char);
  glfwSetMouseButtonCallback(w, &OsWindow::on_mouse_button);
  glfwSetScrollCallback(w, &OsWindow::on_scroll);
  glfwSetCursorPosCallback(w, &OsWindow::on_cursor_pos);
  glfwSetCursorEnterCallback(w, &OsWindow::on_cursor_enter);
  glfwSetWindowFocusCallback(w, &OsWindow::on_focus);
  glfwSetWindowCloseCallback(w, &OsWindow::on_close);
  glfwSetWindowPosCallback(w, &OsWindow::on_pos);
  glfwSetDropCallback(w, &OsWindow::on_drop);
  glfwSetWindowRefreshCallback(w, &OsWindow::on_refresh);
  glfwSetFramebufferSizeCallback(w, &OsWindow::on_framebuffer_size);

  glfwMakeContextCurrent(w);
  glfwSwapInterval(0);  // the repaint scheduler paces frames, not vsync
  // The GL's drawable starts at the window's size: only a later change needs a swap.
  glfwGetFramebufferSize(w, &out->presented_width_, &out->presented_height_);
  if (glfwExtensionSupported("GLX_MESA_copy_sub_buffer") && glfwGetGLXWindow(w))
    out->copy_sub_buffer_ = reinterpret_cast<void (*)(void*, unsigned long, int, int, int, int)>(
        glfwGetProcAddress("glXCopySubBufferMESA"));
  out->activate();
  ImGui::StyleColorsDark();
  ImGui_ImplGlfw_InitForOpenGL(w, /*install_callbacks=*/false);
  ImGui_ImplOpenGL3_Init("#version 330 core");
  out->backends_ready_ = true;
  {
    // The renderer builds its shaders and buffers over a stand-in atlas of
    // one pixel and keeps no font texture of its own: the main window
    // uploads the shared atlas (one channel) and the emoji sheet itself
    // (uiwin/font_textures.h), and a secondary window shares those GL
    // objects (so closing it leaves them alone).
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* const fonts = io.Fonts;
    ImFontAtlas stand_in;
    stand_in.TexWidth = stand_in.TexHeight = 1;
    stand_in.TexPixelsRGBA32 = static_cast<unsigned int*>(IM_ALLOC(4));
    *stand_in.TexPixelsRGBA32 = 0;
    io.Fonts = &stand_in;
    ImGui_ImplOpenGL3_CreateDeviceObjects();
    ImGui_ImplOpenGL3_DestroyFontsTexture();
    io.Fonts = fonts;
    // The atlas's own pixels (tens of MiB) go once uploaded.
    if (!share) upload_font_textures(*fonts, shared.emoji.get());
  }

  if (!desc.decorated || desc.always_on_top || desc.skip_taskbar)
    apply_x11_props(glfwGetX11Display(), glfwGetX11Window(w),
                    X11WindowProps{desc.always_on_top, desc.skip_taskbar, !desc.decorated});
  // Placed while unmapped, so the window manager maps it there.
  if (desc.x && desc.y) glfwSetWindowPos(w, *desc.x, *desc.y);
  glfwShowWindow(w);

  // What the window system knows already.
  int x = 0, y = 0;
  glfwGetWindowPos(w, &x, &y);
  float sx = 1, sy = 1;
  glfwGetWindowContentScale(w, &sx, &sy);
  std::optional<uictx::Vec2> monitor;
  if (GLFWmonitor* m = glfwGetPrimaryMonitor())
    if (const GLFWvidmode* mode = glfwGetVideoMode(m))
      monitor = uictx::Vec2{static_cast<float>(mode->width), static_cast<float>(mode->height)};
  out->ctx_->report([&](uictx::ViewportInfo& v) {
    v.outer_position = uictx::Vec2{static_cast<float>(x), static_cast<float>(y)};
    v.pixels_per_point = std::max(sx, sy);
    v.monitor_size = monitor;
  });
  return out;
}

OsWindow::~OsWindow() {
  if (!window_) return;
  glfwMakeContextCurrent(window_);
  if (backends_ready_) {
    activate();
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
  }
  ctx_.reset();
  glfwDestroyWindow(window_);
}

unsigned long OsWindow::x11_window() const { return window_ ? glfwGetX11Window(window_) : 0; }

// A close request waits for the next frame, which may cancel it.
bool OsWindow::should_close() const { return glfwWindowShouldClose(window_) != 0 && !close_pending_; }

void OsWindow::set_visible(bool on) {
  if (on)
    glfwShowWindow(window_);
  else
    glfwHideWindow(window_);
}

// ---------------------------------------------------------------- frame

void OsWindow::begin_frame(double input_time) {
  glfwMakeContextCurrent(window_);
  activate();
  // The pointer's events since the last frame are already in the list (new
  // ones go to the next). The keys and characters this frame may see, in ImGui and in the
  // frame's own event list alike; a tap that came and went since the last
  // frame is seen pressed now and released in the next.
  const bool more = input_.drain([&](const RawInput& e) {
    if (const RawKey* k = std::get_if<RawKey>(&e)) {
      ctx_->push_event(uictx::KeyEvent{key_of(k->key), k->down, k->repeat, mods_of(k->mods), key_name_of(k->key)});
      ImGui_ImplGlfw_KeyCallback(window_, k->key, k->scancode, k->repeat ? GLFW_REPEAT : k->down ? GLFW_PRESS : GLFW_RELEASE,
                                 k->mods);
    } else {
      ImGui_ImplGlfw_CharCallback(window_, std::get<RawChar>(e).code_point);
    }
  });
  // The modifiers as this frame's keys left them (not as the keyboard
  // holds them now, which may be ahead of the queue).
  const ImGuiIO& io = ImGui::GetIO();
  auto down = [&](int a, int b) { return io.KeysDown[a] || io.KeysDown[b]; };
  uictx::Modifiers held;
  held.shift = down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
  held.ctrl = down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
  held.alt = down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
  ctx_->set_held(held);
  ctx_->set_any_key_held(std::any_of(std::begin(io.KeysDown), std::end(io.KeysDown), [](bool d) { return d; }));
  ctx_->items().begin_frame();
  ctx_->report([&](uictx::ViewportInfo& v) { v.close_requested = close_pending_; });
  close_pending_ = false;
  ctx_->modify([&](uictx::FrameInput& in, uictx::ViewportInfo&) { in.time = input_time; });
  ctx_->repaint().set_current(viewport());
  if (more) ctx_->repaint().request_repaint(viewport());
  ImGui_ImplOpenGL3_NewFrame();
  ImGui_ImplGlfw_NewFrame();
  uictx::apply_zoom_to_frame(*ctx_);
  ImGui::NewFrame();
}

void OsWindow::end_frame(uictx::Rgba32f clear) {
  ImGui::Render();
  int fw = 0, fh = 0;
  glfwGetFramebufferSize(window_, &fw, &fh);
  // What the picture depends on beside the draw data.
  struct {
    std::uint64_t textures;
    std::int32_t width, height;
    float clear[4];
  } extra{ctx_->shared().textures ? ctx_->shared().textures->generation() : 0, fw, fh, {clear.r, clear.g, clear.b, clear.a}};
  static_assert(sizeof extra == 32, "no padding in the hashed bytes");
  const ImDrawData* data = ImGui::GetDrawData();
  const std::optional<std::uint64_t> hash =
      data ? uictx::draw_data_hash(*data, std::span(reinterpret_cast<const std::uint8_t*>(&extra), sizeof extra)) : std::nullopt;
  // The GL learns of a new window size only at a swap: a copy of a box
  // sized for the new framebuffer out of the old-sized back buffer is an X
  // error that ends the program, and a copy within the old one leaves the
  // rest of the window stale. So a frame of a size other than the last one
  // presented is drawn whole and swapped.
  bool resized = fw != presented_width_ || fh != presented_height_;
  if (resized) invalidate_picture();
  // A hook reads the back buffer, so its frame is always rendered.
  if (gate_.admit(after_render_ ? std::nullopt : hash)) {
    // The partial redraw compares each texture's own version instead of the
    // generation of all of them: a preview written in place damages only
    // the box it is drawn in, not the window. Changes made without naming
    // a texture still damage everything (untracked).
    const uictx::TextureManager* textures = ctx_->shared().textures.get();
    auto damage_extra = extra;
    damage_extra.textures = textures ? textures->untracked() : 0;
    const auto extra_bytes = std::span(reinterpret_cast<const std::uint8_t*>(&damage_extra), sizeof damage_extra);
    uictx::TextureVersions versions;
    if (textures) versions = [textures](ImTextureID id) { return textures->version(id); };
    uictx::Damage damage;  // Full
    if (copy_sub_buffer_ && data && hash && !after_render_ && !resized)
      damage = damage_.compare(*data, extra_bytes, versions);
    if (copy_sub_buffer_ && data) damage_.keep(*data, extra_bytes, versions);
    // The damaged box in GL's pixels (origin bottom left).
    int px = 0, py = 0, pw = fw, ph = fh;
    if (damage.kind == uictx::Damage::Kind::Part) {
      const float sx = data->FramebufferScale.x, sy = data->FramebufferScale.y;
      px = std::clamp(static_cast<int>(std::floor((damage.box.x0 - data->DisplayPos.x) * sx)), 0, fw);
      const int top = std::clamp(static_cast<int>(std::floor((damage.box.y0 - data->DisplayPos.y) * sy)), 0, fh);
      pw = std::clamp(static_cast<int>(std::ceil((damage.box.x1 - data->DisplayPos.x) * sx)), 0, fw) - px;
      ph = std::clamp(static_cast<int>(std::ceil((damage.box.y1 - data->DisplayPos.y) * sy)), 0, fh) - top;
      py = fh - top - ph;
    }
    glViewport(0, 0, fw, fh);
    glClearColor(clear.r, clear.g, clear.b, clear.a);
    if (damage.kind == uictx::Damage::Kind::Part) {
      glEnable(GL_SCISSOR_TEST);
      glScissor(px, py, pw, ph);
    }
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The emoji quads to the emoji sheet's texture (after the hash: the
    // split depends on nothing but the data hashed).
    if (const auto& e = ctx_->shared().emoji; e && e->texture && ImGui::GetDrawData())
      uictx::route_emoji_draws(*ImGui::GetDrawData(), ImGui::GetIO().Fonts->TexID,
                               reinterpret_cast<ImTextureID>(e->texture));
    if (damage.kind == uictx::Damage::Kind::Part) uictx::clip_draw_data(*ImGui::GetDrawData(), damage.box);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    if (after_render_) after_render_(*this);
    // The window manager may have resized the window while this frame was
    // drawn: a box of the size read at the frame's start no longer fits it
    // (an X error when it shrank), so such a frame is swapped whole too.
    if (copy_sub_buffer_ && !resized) {
      int now_w = 0, now_h = 0;
      glfwGetFramebufferSize(window_, &now_w, &now_h);
      if (now_w != fw || now_h != fh) {
        resized = true;
        invalidate_picture();
      }
    }
    if (copy_sub_buffer_ && !resized) {
      if (damage.kind == uictx::Damage::Kind::Part) ++partial_;
      if (pw > 0 && ph > 0) copy_sub_buffer_(glfwGetX11Display(), glfwGetGLXWindow(window_), px, py, pw, ph);
    } else {
      glfwSwapBuffers(window_);
    }
    if (resized) {
      presented_width_ = fw;
      presented_height_ = fh;
      if (copy_sub_buffer_) {
        // This frame was drawn before the GL saw the new size; the next one,
        // drawn whole at that size, is the first a box may be copied from.
        invalidate_picture();
        ctx_->repaint().request_repaint(viewport());
      }
    }
  }
  {
    std::string items = ctx_->items().to_text();
    const bool input = uictx::had_input(*ctx_);
    const double now = uictx::input_time(*ctx_);
    if (input) last_input_at_ = now;
    if (last_input_at_ && now - *last_input_at_ < kAfterInputS)
      ctx_->repaint().request_repaint_after(viewport(), kAfterInputStepS);
    const bool moved = input || items != settle_items_;
    if (!moved) {
      settle_run_ = 0;
    } else if (settle_run_ < kSettleFrames) {
      ++settle_run_;
      ctx_->repaint().request_repaint(viewport());
    }
    settle_items_ = std::move(items);
  }
  ctx_->repaint().set_current(uictx::kMainViewport);
  apply_commands();
  // The next frame's input starts empty; callbacks fill it until then.
  ctx_->begin_input(0);
}

std::vector<std::uint8_t> OsWindow::read_pixels(int& width, int& height) const {
  glfwGetFramebufferSize(window_, &width, &height);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadBuffer(GL_BACK);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  // GL's first row is the bottom one.
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height / 2; ++y)
    std::swap_ranges(px.begin() + static_cast<std::ptrdiff_t>(y * row), px.begin() + static_cast<std::ptrdiff_t>((y + 1) * row),
                     px.begin() + static_cast<std::ptrdiff_t>((height - 1 - y) * row));
  return px;
}

void OsWindow::apply_commands() {
  for (auto& c : ctx_->take_viewport_commands()) {
    if (std::holds_alternative<uictx::viewport_cmd::CancelClose>(c)) {
      glfwSetWindowShouldClose(window_, GLFW_FALSE);
    } else if (auto* v = std::get_if<uictx::viewport_cmd::Visible>(&c)) {
      set_visible(v->on);
    } else if (auto* s = std::get_if<uictx::viewport_cmd::InnerSize>(&c)) {
      glfwSetWindowSize(window_, static_cast<int>(s->size.x), static_cast<int>(s->size.y));
    } else if (auto* p = std::get_if<uictx::viewport_cmd::OuterPosition>(&c)) {
      glfwSetWindowPos(window_, static_cast<int>(p->pos.x), static_cast<int>(p->pos.y));
    } else if (std::holds_alternative<uictx::viewport_cmd::Focus>(c)) {
      // Into view and to the front: shown, restored from iconified, focused.
      glfwShowWindow(window_);
      glfwRestoreWindow(window_);
      glfwFocusWindow(window_);
    } else if (std::holds_alternative<uictx::viewport_cmd::StartMove>(c)) {
      // The window manager takes the pointer and moves the window; the
      // release it swallows comes as an event of our own, so the drag
      // ends in the GUI (uiwin/x11_props.h).
      start_os_move(glfwGetX11Display(), glfwGetX11Window(window_));
    } else if (std::holds_alternative<uictx::viewport_cmd::Close>(c)) {
      // As the close button: the next frame sees the request and may cancel it.
      glfwSetWindowShouldClose(window_, GLFW_TRUE);
      close_pending_ = true;
      ctx_->repaint().request_repaint(viewport());
    }
  }
}

// ---------------------------------------------------------------- callbacks

void OsWindow::on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
  OsWindow* me = self(w);
  me->activate();
  // A key GLFW does not know (a layout's extra letters, a remapped code)
  // brings only its character.
  const bool plain = !(mods & (GLFW_MOD_CONTROL | GLFW_MOD_ALT | GLFW_MOD_SUPER));
  const KeyKind kind = key >= GLFW_KEY_LEFT_SHIFT && key <= GLFW_KEY_RIGHT_SUPER ? KeyKind::Modifier
                       : plain && (key == GLFW_KEY_UNKNOWN || (key >= GLFW_KEY_SPACE && key <= GLFW_KEY_WORLD_2))
                           ? KeyKind::Text
                           : KeyKind::Command;
  me->input_.push(RawKey{key, scancode, action != GLFW_RELEASE, action == GLFW_REPEAT, mods, kind});
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_char(GLFWwindow* w, unsigned int c) {
  OsWindow* me = self(w);
  me->activate();
  me->input_.push(RawChar{c});
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_mouse_button(GLFWwindow* w, int button, int action, int mods) {
  OsWindow* me = self(w);
  me->activate();
  if (auto b = button_of(button)) {
    double x = 0, y = 0;
    glfwGetCursorPos(w, &x, &y);
    const uictx::Vec2 p{static_cast<float>(x), static_cast<float>(y)};
    me->ctx_->push_event(action == GLFW_PRESS ? me->clicks_.press(*b, glfwGetTime(), p) : me->clicks_.release(*b, p));
  }
  ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_scroll(GLFWwindow* w, double dx, double dy) {
  OsWindow* me = self(w);
  me->activate();
  me->ctx_->add_wheel(static_cast<float>(dy) * uictx::kWheelPointsPerNotch);
  ImGui_ImplGlfw_ScrollCallback(w, dx, dy);
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_cursor_pos(GLFWwindow* w, double x, double y) {
  OsWindow* me = self(w);
  // In points, as ImGui's pointer (pixels / zoom).
  const float z = uictx::zoom_factor(*me->ctx_);
  if (me->have_cursor_)
    me->ctx_->add_pointer_delta(
        uictx::Vec2{static_cast<float>(x - me->last_x_) / z, static_cast<float>(y - me->last_y_) / z});
  me->last_x_ = x;
  me->last_y_ = y;
  me->have_cursor_ = true;
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_cursor_enter(GLFWwindow* w, int entered) {
  OsWindow* me = self(w);
  me->activate();
  if (!entered) me->have_cursor_ = false;
  ImGui_ImplGlfw_CursorEnterCallback(w, entered);
}

void OsWindow::on_focus(GLFWwindow* w, int focused) {
  OsWindow* me = self(w);
  me->activate();
  me->ctx_->report([&](uictx::ViewportInfo& v) { v.focused = focused != 0; });
  ImGui_ImplGlfw_WindowFocusCallback(w, focused);
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_close(GLFWwindow* w) {
  OsWindow* me = self(w);
  // Reported to the next frame, which may cancel it (hide to tray).
  me->close_pending_ = true;
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_pos(GLFWwindow* w, int x, int y) {
  OsWindow* me = self(w);
  me->ctx_->report([&](uictx::ViewportInfo& v) { v.outer_position = uictx::Vec2{static_cast<float>(x), static_cast<float>(y)}; });
  // A window that follows its place (an overlay tile after an OS move) sees the report.
  me->ctx_->repaint().request_repaint(me->viewport());
}

// Exposed (or resized): the window system may have dropped the picture.
void OsWindow::on_refresh(GLFWwindow* w) {
  OsWindow* me = self(w);
  me->invalidate_picture();
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_framebuffer_size(GLFWwindow* w, int, int) {
  OsWindow* me = self(w);
  me->invalidate_picture();
  me->ctx_->repaint().request_repaint(me->viewport());
}

void OsWindow::on_drop(GLFWwindow* w, int count, const char** paths) {
  OsWindow* me = self(w);
  me->ctx_->report([&](uictx::ViewportInfo& v) {
    for (int i = 0; i < count; ++i)
      v.dropped_files.push_back(paths[i] ? std::optional<std::string>(paths[i]) : std::nullopt);
  });
  me->ctx_->repaint().request_repaint(me->viewport());
}

}  // namespace uiwin

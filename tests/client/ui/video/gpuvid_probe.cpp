// A GL child for gpuvid_test: a hidden GLFW window's 3.3 core context under
// the test's Xvfb, the renderer on the path named by the first argument
// ("shader" or "software"), and the facts read back from the output
// textures with glReadPixels, one "key=value" line each. The NV12 pictures
// come from libswscale (RGB to NV12, BT.709 limited range), not from our
// own converter.

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ui/video/gpuvid.h"
#include "colour_bars.h"

namespace {

using gpuvid_test::kBars;

video::Nv12Frame bars_nv12(int w, int h) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) rgb[(static_cast<std::size_t>(y) * w + x) * 3 + c] = kBars[x * 8 / w][c];
  video::Nv12Frame f;
  f.width = w;
  f.height = h;
  f.data.resize(static_cast<std::size_t>(w) * h * 3 / 2);
  SwsContext* s = sws_getContext(w, h, AV_PIX_FMT_RGB24, w, h, AV_PIX_FMT_NV12, SWS_POINT, nullptr, nullptr, nullptr);
  const int* c709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(s, c709, 1, c709, 0, 0, 1 << 16, 1 << 16);
  const std::uint8_t* src[4] = {rgb.data(), nullptr, nullptr, nullptr};
  const int ss[4] = {w * 3, 0, 0, 0};
  std::uint8_t* dst[4] = {f.data.data(), f.data.data() + static_cast<std::size_t>(w) * h, nullptr, nullptr};
  const int ds[4] = {w, w, 0, 0};
  sws_scale(s, src, ss, 0, h, dst, ds);
  sws_freeContext(s);
  return f;
}

// The same picture as a decoder's own frame would hold it: rows `pad`
// bytes longer than the picture, the padding 0xFF (bright magenta or green
// where a stride is misread). I420 (three planes) or NV12 (two).
video::Nv12Frame held_like_a_decoder(const video::Nv12Frame& tight, bool i420, int pad) {
  const int w = static_cast<int>(tight.width), h = static_cast<int>(tight.height);
  const std::ptrdiff_t ys = w + pad, cs = (i420 ? w / 2 : w) + pad;
  const std::size_t chroma = static_cast<std::size_t>(cs) * (h / 2);
  auto buf = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(ys) * h + chroma * (i420 ? 2 : 1), 0xFF);
  std::uint8_t* y = buf->data();
  std::uint8_t* c = y + ys * h;
  for (int r = 0; r < h; ++r) std::memcpy(y + r * ys, tight.data.data() + static_cast<std::size_t>(r) * w, w);
  const std::uint8_t* uv = tight.data.data() + static_cast<std::size_t>(w) * h;
  for (int r = 0; r < h / 2; ++r)
    for (int k = 0; k < w / 2; ++k) {
      if (i420) {
        c[r * cs + k] = uv[r * w + 2 * k];
        c[chroma + r * cs + k] = uv[r * w + 2 * k + 1];
      } else {
        c[r * cs + 2 * k] = uv[r * w + 2 * k];
        c[r * cs + 2 * k + 1] = uv[r * w + 2 * k + 1];
      }
    }
  video::Nv12Frame f;
  f.width = tight.width;
  f.height = tight.height;
  f.held.owner = buf;
  f.held.layout = i420 ? platform::PlaneLayout::I420 : platform::PlaneLayout::Nv12;
  f.held.plane[0] = y;
  f.held.plane[1] = c;
  f.held.plane[2] = i420 ? c + chroma : nullptr;
  f.held.stride[0] = ys;
  f.held.stride[1] = f.held.stride[2] = cs;
  return f;
}

video::Nv12Frame flat(int w, int h, std::uint8_t y) {
  video::Nv12Frame f;
  f.width = w;
  f.height = h;
  f.data.assign(static_cast<std::size_t>(w) * h, y);
  f.data.resize(static_cast<std::size_t>(w) * h * 3 / 2, 128);
  return f;
}

// The texture's pixels, row 0 first, as the tiles see them.
std::vector<std::uint8_t> read_texture(GLuint tex, int& w, int& h) {
  glBindTexture(GL_TEXTURE_2D, tex);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glBindTexture(GL_TEXTURE_2D, 0);
  return px;
}

// Where the input pixel (x, y) of a w × h picture lands after `rot`
// clockwise quarter turns.
void turned(int x, int y, int w, int h, int rot, int& ox, int& oy) {
  ox = x, oy = y;
  if (rot == 1) ox = h - 1 - y, oy = x;
  if (rot == 2) ox = w - 1 - x, oy = h - 1 - y;
  if (rot == 3) ox = y, oy = w - 1 - x;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string path = argc > 1 ? argv[1] : "shader";
  if (!glfwInit()) {
    std::puts("error=glfw");
    return 2;
  }
  glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
  glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
  glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
  glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  GLFWwindow* win = glfwCreateWindow(64, 64, "gpuvid", nullptr, nullptr);
  if (!win) {
    std::puts("error=window");
    return 2;
  }
  glfwMakeContextCurrent(win);
  std::printf("gl_renderer=%s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  GLint max = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  std::printf("max_texture=%d\n", max);

  std::vector<std::string> logged;
  {
    gpuvid::GlOptions o;
    o.path = path == "software" ? gpuvid::Path::Software : gpuvid::Path::Shader;
    o.log = [&](std::string_view l) { logged.emplace_back(l); };
    auto r = gpuvid::make_gl_renderer(o);
    if (!r) {
      std::puts("error=renderer");
      return 2;
    }
    const std::size_t logged_at_start = logged.size();

    // The colour bars at every rotation: each bar's centre on the middle row.
    const int w = 640, h = 360;
    video::Nv12Frame bars = bars_nv12(w, h);
    for (int rot = 0; rot < 4; ++rot) {
      bars.rotation = static_cast<std::uint8_t>(rot);
      auto p = r->paint(7, bars);
      if (!p) {
        std::printf("bars_%d=none\n", rot);
        continue;
      }
      int tw = 0, th = 0;
      auto px = read_texture(p->texture, tw, th);
      std::printf("bars_%d_size=%dx%d painted=%dx%d texture=%u\n", rot, tw, th, p->width, p->height, p->texture);
      std::string line = "bars_" + std::to_string(rot) + "=";
      for (int b = 0; b < 8; ++b) {
        int ox = 0, oy = 0;
        turned(b * w / 8 + w / 16, h / 2, w, h, rot, ox, oy);
        const std::uint8_t* q = px.data() + (static_cast<std::size_t>(oy) * tw + ox) * 4;
        line += std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]) + (b < 7 ? " " : "");
      }
      std::puts(line.c_str());
    }

    // The bars as a decoder's held frame, I420 and NV12 with padded rows,
    // at two turns; then the plain bars on the same stream again (the slot
    // rebuilt for the other layout each time).
    auto bar_line = [&](const std::string& key, const video::Nv12Frame& f) {
      auto p = r->paint(11, f);
      if (!p) {
        std::printf("%s=none\n", key.c_str());
        return;
      }
      int tw = 0, th = 0;
      auto px = read_texture(p->texture, tw, th);
      std::string line = key + "=";
      for (int b = 0; b < 8; ++b) {
        int ox = 0, oy = 0;
        turned(b * w / 8 + w / 16, h / 2, w, h, f.rotation & 3, ox, oy);
        const std::uint8_t* q = px.data() + (static_cast<std::size_t>(oy) * tw + ox) * 4;
        line += std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]) + (b < 7 ? " " : "");
      }
      std::puts(line.c_str());
    };
    for (int rot : {0, 1}) {
      bars.rotation = static_cast<std::uint8_t>(rot);
      video::Nv12Frame i420 = held_like_a_decoder(bars, true, 40), nv12 = held_like_a_decoder(bars, false, 24);
      i420.rotation = nv12.rotation = static_cast<std::uint8_t>(rot);
      bar_line("held_i420_" + std::to_string(rot), i420);
      bar_line("held_nv12_" + std::to_string(rot), nv12);
      bar_line("after_held_" + std::to_string(rot), bars);
    }

    // Rotation 6 is rotation 2; the stream's texture name stays through the rebuilds.
    bars.rotation = 6;
    if (auto p = r->paint(7, bars)) {
      int tw = 0, th = 0;
      auto px = read_texture(p->texture, tw, th);
      // Input (0, 0) is white's first bar; after a half turn it is at the
      // bottom-right corner; the top-left shows black.
      const std::uint8_t* tl = px.data();
      const std::uint8_t* br = px.data() + (static_cast<std::size_t>(th - 1) * tw + (tw - 1)) * 4;
      std::printf("rot6_size=%dx%d texture=%u top_left=%d bottom_right=%d\n", p->width, p->height, p->texture, tl[0], br[0]);
    }
    // Another size rebuilds the slot under the same name.
    video::Nv12Frame small = bars_nv12(320, 180);
    if (auto p = r->paint(7, small)) std::printf("resized=%dx%d texture=%u\n", p->width, p->height, p->texture);

    // Black and white.
    for (int y : {16, 235}) {
      auto p = r->paint(8, flat(64, 32, static_cast<std::uint8_t>(y)));
      if (!p) continue;
      int tw = 0, th = 0;
      auto px = read_texture(p->texture, tw, th);
      int lo = 255, hi = 0;
      for (std::size_t i = 0; i < px.size(); i += 4)
        for (int c = 0; c < 3; ++c) lo = std::min<int>(lo, px[i + c]), hi = std::max<int>(hi, px[i + c]);
      std::printf("flat_%d=%d,%d\n", y, lo, hi);
    }

    // One byte short: nothing, nothing logged. An empty picture: nothing.
    video::Nv12Frame shorter = flat(64, 32, 100);
    shorter.data.pop_back();
    std::printf("short=%s\n", r->paint(9, shorter) ? "painted" : "none");
    std::printf("empty=%s\n", r->paint(9, video::Nv12Frame{}) ? "painted" : "none");
    std::printf("logged_after_short=%zu\n", logged.size() - logged_at_start);

    // The GL state the window's renderer relies on is as it was.
    GLuint mine = 0;
    glGenTextures(1, &mine);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, mine);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, mine);
    glViewport(3, 4, 50, 60);
    glEnable(GL_BLEND);
    glEnable(GL_SCISSOR_TEST);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    bars.rotation = 1;
    (void)r->paint(10, bars);
    GLint vp[4] = {}, tex0 = 0, tex1 = 0, align = 0, fbo = -1, prog = -1, active = 0;
    glGetIntegerv(GL_VIEWPORT, vp);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex0);
    glActiveTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex1);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &fbo);
    glGetIntegerv(GL_CURRENT_PROGRAM, &prog);
    const bool kept = vp[0] == 3 && vp[1] == 4 && vp[2] == 50 && vp[3] == 60 && active == GL_TEXTURE0 &&
                      tex0 == static_cast<GLint>(mine) && tex1 == static_cast<GLint>(mine) && align == 4 && fbo == 0 &&
                      prog == 0 && glIsEnabled(GL_BLEND) && glIsEnabled(GL_SCISSOR_TEST);
    std::printf("state_kept=%d\n", kept ? 1 : 0);
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDeleteTextures(1, &mine);

    // Removing a stream deletes its texture; clear deletes the rest.
    GLuint seven = 0;
    if (auto p = r->paint(7, bars)) seven = p->texture;
    r->remove(7);
    std::printf("removed_is_texture=%d\n", glIsTexture(seven) ? 1 : 0);
    std::printf("gl_error=%d\n", static_cast<int>(glGetError()));
  }

  // Larger than the limit: dropped, logged once.
  {
    gpuvid::GlOptions o;
    o.path = path == "software" ? gpuvid::Path::Software : gpuvid::Path::Shader;
    o.max_texture_size = 4096;
    std::vector<std::string> lines;
    o.log = [&](std::string_view l) { lines.emplace_back(l); };
    auto r = gpuvid::make_gl_renderer(o);
    const std::size_t at_start = lines.size();
    video::Nv12Frame big;
    big.width = big.height = 8192;
    big.data.assign(static_cast<std::size_t>(8192) * 8192 * 3 / 2, 128);
    const bool a = r->paint(1, big).has_value(), b = r->paint(1, big).has_value();
    std::printf("big=%d,%d logged=%zu\n", a, b, lines.size() - at_start);
    for (std::size_t i = at_start; i < lines.size(); ++i) std::printf("big_line=%s\n", lines[i].c_str());
  }
  for (const auto& l : logged) std::printf("log=%s\n", l.c_str());
  std::puts("done=1");
  std::fflush(stdout);
  glfwDestroyWindow(win);
  glfwTerminate();
  return 0;
}

/*
 * Turns video frames in NV12 or I420 into RGBA OpenGL textures, keeping one reusable set of GL
 * objects for each stream id. make_gl_renderer chooses between a shader and libswscale, and paint
 * then checks the frame, builds or rebuilds the stream's slot, fills its output texture and
 * returns that texture with the displayed size. The GL bindings and switches saved at the start of
 * a paint are put back when it ends, because ImGui draws in the same context. The texture stays
 * the renderer's own and lives until remove, clear or the destructor. Every call, destruction
 * included, needs that GL context current on the calling thread.
 */
#include "ui/video/gpuvid.h"

// Must precede the GL headers: glext.h declares functions such as glCreateShader only when this is
// defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <fmt/format.h>

#include <cstring>
#include <map>
#include <vector>

#include "clientlog/client_log.h"

#include "clientlog/tags.h"

namespace gpuvid {

namespace {

// A full-screen triangle from the vertex id; (u, v) with v = 0 at the first
// row in memory, which is the row ImGui draws at the top.
constexpr const char* kVertex = R"(#version 330 core
out vec2 uv;
void main() {
  vec2 p = vec2(gl_VertexID == 1 ? 3.0 : -1.0, gl_VertexID == 2 ? 3.0 : -1.0);
  uv = p * 0.5 + 0.5;
  gl_Position = vec4(p, 0.0, 1.0);
}
)";

// The sample point turned against the picture's rotation, so the picture
// turns clockwise by rot quarter turns; BT.709 limited range to RGB. The
// chroma is one CbCr texture (NV12) or, with `planar`, Cb in tex_uv and Cr
// in tex_v (the decoder's own I420 frame, uploaded as it lies).
constexpr const char* kFragment = R"(#version 330 core
in vec2 uv;
out vec4 colour;
uniform sampler2D tex_y;
uniform sampler2D tex_uv;
uniform sampler2D tex_v;
uniform int rot;
uniform int planar;
void main() {
  vec2 c = uv;
  if (rot == 1) c = vec2(uv.y, 1.0 - uv.x);
  else if (rot == 2) c = vec2(1.0 - uv.x, 1.0 - uv.y);
  else if (rot == 3) c = vec2(1.0 - uv.y, uv.x);
  float y = texture(tex_y, c).r;
  vec2 cbcr = (planar != 0 ? vec2(texture(tex_uv, c).r, texture(tex_v, c).r) : texture(tex_uv, c).rg) - 0.5;
  float yp = (y - 0.0625) * 1.164;
  vec3 rgb = vec3(yp + 1.793 * cbcr.y, yp - 0.213 * cbcr.x - 0.533 * cbcr.y, yp + 2.112 * cbcr.x);
  colour = vec4(clamp(rgb, 0.0, 1.0), 1.0);
}
)";

// Returns 0 on failure, which is never a shader's name, so callers can test the result directly.
// The failed shader is already deleted by then.
GLuint compile(GLenum kind, const char* source) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &source, nullptr);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

// Compiles and links the two shaders. Whichever step fails, the objects made so far are deleted
// and the result is 0.
GLuint build_program() {
  const GLuint vs = compile(GL_VERTEX_SHADER, kVertex), fs = compile(GL_FRAGMENT_SHADER, kFragment);
  if (!vs || !fs) {
    // Both were compiled before the test, so one may have succeeded and still needs deleting.
    if (vs) glDeleteShader(vs);
    if (fs) glDeleteShader(fs);
    return 0;
  }
  const GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  glLinkProgram(p);
  // An attached shader is only marked for deletion here; it goes when the program is deleted, so
  // the program's name is all that must be kept.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

// Works on the texture bound to the active unit, so bind first. Linear filtering interpolates the
// half-size chroma, clamping keeps the opposite edge from bleeding in at the borders, and level 0
// is the only one given storage.
void texture_params() {
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
}

// The GL state a paint changes, put back as it was when it ends: the frame
// that follows draws with ImGui's own renderer, which sets much but not all.
class SavedState {
 public:
  // Must run before the paint's first GL change, or it would record the paint's own state.
  SavedState() {
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo_);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo_);
    glGetIntegerv(GL_VIEWPORT, viewport_);
    glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vao_);
    // Read before the loop below, which moves the active unit. Texture and sampler bindings belong
    // to a unit, and the shader uses units 0 to 2.
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active_);
    for (int i = 0; i < 3; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glGetIntegerv(GL_TEXTURE_BINDING_2D, &tex_[i]);
      glGetIntegerv(GL_SAMPLER_BINDING, &sampler_[i]);
    }
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &align_);
    glGetIntegerv(GL_UNPACK_ROW_LENGTH, &row_length_);
    glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpack_buffer_);
    blend_ = glIsEnabled(GL_BLEND);
    scissor_ = glIsEnabled(GL_SCISSOR_TEST);
    depth_ = glIsEnabled(GL_DEPTH_TEST);
    cull_ = glIsEnabled(GL_CULL_FACE);
    stencil_ = glIsEnabled(GL_STENCIL_TEST);
  }
  ~SavedState() {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo_));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo_));
    glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    glUseProgram(static_cast<GLuint>(program_));
    glBindVertexArray(static_cast<GLuint>(vao_));
    for (int i = 0; i < 3; ++i) {
      glActiveTexture(GL_TEXTURE0 + i);
      glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(tex_[i]));
      glBindSampler(i, static_cast<GLuint>(sampler_[i]));
    }
    // Comes after the loop, which leaves unit 2 active.
    glActiveTexture(static_cast<GLenum>(active_));
    glPixelStorei(GL_UNPACK_ALIGNMENT, align_);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, row_length_);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpack_buffer_));
    set(GL_BLEND, blend_);
    set(GL_SCISSOR_TEST, scissor_);
    set(GL_DEPTH_TEST, depth_);
    set(GL_CULL_FACE, cull_);
    set(GL_STENCIL_TEST, stencil_);
  }
  // A copy would restore the state a second time, at some later moment.
  SavedState(const SavedState&) = delete;
  SavedState& operator=(const SavedState&) = delete;

 private:
  static void set(GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); }
  // Signed because glGetIntegerv writes GLint; object names are cast back to GLuint on restore.
  GLint draw_fbo_ = 0, read_fbo_ = 0, viewport_[4] = {}, program_ = 0, vao_ = 0, active_ = GL_TEXTURE0;
  GLint tex_[3] = {}, sampler_[3] = {}, align_ = 4, row_length_ = 0, unpack_buffer_ = 0;
  GLboolean blend_ = GL_FALSE, scissor_ = GL_FALSE, depth_ = GL_FALSE, cull_ = GL_FALSE, stencil_ = GL_FALSE;
};

// The GPU objects of one stream; the output texture's name is the stream's
// handle for as long as it has a slot.
struct Slot {
  // Zero means not created. The software path fills only output; cr appears with the first I420
  // frame.
  GLuint luma = 0, chroma = 0, cr = 0, output = 0, fbo = 0;  // cr: I420's second chroma plane
  // The frame's size before rotation. Together with rot and planar, this is what paint compares to
  // decide on a rebuild.
  std::uint32_t width = 0, height = 0;
  std::uint8_t rot = 0;
  bool planar = false;
  bool built = false;
};

// Quarter turns of an RGBA picture, clockwise; `out` gets the displayed size.
void rotate_rgba(const std::uint8_t* in, std::uint32_t w, std::uint32_t h, std::uint8_t rot, std::vector<std::uint8_t>& out) {
  out.resize(static_cast<std::size_t>(w) * h * 4);
  // An odd number of quarter turns swaps the sides, so an output row is h pixels long.
  const std::uint32_t ow = (rot & 1) ? h : w;
  // Pixels move as whole 32-bit values, so the order of the channels does not matter.
  auto* dst = reinterpret_cast<std::uint32_t*>(out.data());
  const auto* src = reinterpret_cast<const std::uint32_t*>(in);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint32_t ox = x, oy = y;
      // In a 4 × 2 picture turned once, (0, 0) goes to (1, 0), the top right of the 2 × 4 result,
      // and (3, 1) goes to (0, 3), the bottom left.
      if (rot == 1) ox = h - 1 - y, oy = x;
      else if (rot == 2) ox = w - 1 - x, oy = h - 1 - y;
      else if (rot == 3) ox = y, oy = w - 1 - x;
      // Pixels are written out of order, so the input and output must be different buffers.
      dst[static_cast<std::size_t>(oy) * ow + ox] = src[static_cast<std::size_t>(y) * w + x];
    }
}

// Owns the program it is given, which is 0 on the software path. The program, vertex array and
// swscale context are shared by all streams; only the slots belong to one stream.
class GlRenderer final : public Renderer {
 public:
  GlRenderer(GLuint program, bool software, int limit, std::function<void(std::string_view)> log)
      : program_(program), software_(software), limit_(limit), log_(std::move(log)) {
    if (program_) {
      // A core profile refuses to draw without a vertex array bound, even though this one stays
      // empty.
      glGenVertexArrays(1, &vao_);
      loc_rot_ = glGetUniformLocation(program_, "rot");
      loc_planar_ = glGetUniformLocation(program_, "planar");
      // Sampler uniforms are stored in the program, so setting them once is enough. The units must
      // match those convert_on_gpu binds; the program in use before is put back.
      GLint was = 0;
      glGetIntegerv(GL_CURRENT_PROGRAM, &was);
      glUseProgram(program_);
      glUniform1i(glGetUniformLocation(program_, "tex_y"), 0);
      glUniform1i(glGetUniformLocation(program_, "tex_uv"), 1);
      glUniform1i(glGetUniformLocation(program_, "tex_v"), 2);
      glUseProgram(static_cast<GLuint>(was));
    }
  }
  ~GlRenderer() override {
    clear();
    if (vao_) glDeleteVertexArrays(1, &vao_);
    if (program_) glDeleteProgram(program_);
    if (sws_) sws_freeContext(sws_);
  }

  // Returns nothing for an empty frame, one over the size limit or a failed conversion. All checks
  // come before SavedState, so a refused frame touches no GL state.
  std::optional<Painted> paint(std::uint64_t stream, const video::Nv12Frame& f) override {
    const platform::HeldFrame planes = f.planes();
    if (f.width == 0 || f.height == 0 || !planes.plane[0]) return std::nullopt;
    if (f.width > static_cast<std::uint32_t>(limit_) || f.height > static_cast<std::uint32_t>(limit_)) {
      // Logged once per renderer, not for every frame of an oversized stream.
      if (!limit_logged_) {
        limit_logged_ = true;
        log(size_limit_line(f.width, f.height, limit_));
      }
      return std::nullopt;
    }
    // Keeps the turns within 0 to 3, so 5 counts as 1.
    const std::uint8_t rot = f.rotation & 3;
    // The displayed size: 1920 × 1080 with one turn becomes 1080 × 1920.
    const std::uint32_t ow = (rot & 1) ? f.height : f.width, oh = (rot & 1) ? f.width : f.height;
    SavedState saved;
    // With an unpack buffer bound, GL would take the plane pointers for offsets into that buffer.
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    // Rows may start at any byte; the default alignment of 4 would skew a tightly packed plane
    // whose width is not a multiple of 4.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // build and upload bind on the active unit, so it must be one whose binding SavedState
    // restores.
    glActiveTexture(GL_TEXTURE0);
    // Creates an empty slot on the stream's first frame; built is false there, which forces the
    // build.
    Slot& s = slots_[stream];
    const bool planar = planes.layout == platform::PlaneLayout::I420;
    const bool rebuild = !s.built || s.width != f.width || s.height != f.height || s.rot != rot || s.planar != planar;
    if (rebuild) build(s, f.width, f.height, rot, ow, oh, planar);
    // On failure the slot stays, and the next frame of the stream tries again.
    if (software_ ? !convert_in_software(s, f, planes, rot, ow, oh) : !convert_on_gpu(s, f, planes)) return std::nullopt;
    return Painted{s.output, static_cast<int>(ow), static_cast<int>(oh)};
  }

  // The stream's output texture is deleted here, so a name returned by paint must no longer be
  // drawn. An unknown id does nothing.
  void remove(std::uint64_t stream) override {
    auto it = slots_.find(stream);
    if (it == slots_.end()) return;
    drop(it->second);
    slots_.erase(it);
  }

  void clear() override {
    for (auto& [id, s] : slots_) drop(s);
    slots_.clear();
  }

 private:
  void log(const std::string& line) {
    if (log_) log_(line);
    else clientlog::append_line(line);
  }

  static void drop(Slot& s) {
    const GLuint textures[] = {s.luma, s.chroma, s.cr, s.output};
    for (GLuint t : textures)
      if (t) glDeleteTextures(1, &t);
    if (s.fbo) glDeleteFramebuffers(1, &s.fbo);
    // The reset forgets the deleted names, so they cannot be deleted twice, and a later build
    // starts from nothing.
    s = Slot{};
  }

  // Names are kept: a new size or rotation re-specifies the same textures.
  void build(Slot& s, std::uint32_t w, std::uint32_t h, std::uint8_t rot, std::uint32_t ow, std::uint32_t oh, bool planar) {
    if (!s.output) glGenTextures(1, &s.output);
    glBindTexture(GL_TEXTURE_2D, s.output);
    texture_params();
    // Allocates storage without content; the conversion in the same paint fills it.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(ow), static_cast<GLsizei>(oh), 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, nullptr);
    // The software path uploads finished RGBA, so it needs neither the plane textures nor a
    // framebuffer.
    if (!software_) {
      if (!s.luma) glGenTextures(1, &s.luma);
      glBindTexture(GL_TEXTURE_2D, s.luma);
      texture_params();
      glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(w), static_cast<GLsizei>(h), 0, GL_RED,
                   GL_UNSIGNED_BYTE, nullptr);
      if (!s.chroma) glGenTextures(1, &s.chroma);
      glBindTexture(GL_TEXTURE_2D, s.chroma);
      texture_params();
      // Chroma has half the size each way, 960 × 540 for 1920 × 1080. convert_on_gpu uploads with
      // the same w / 2 and h / 2, so the two must change together.
      if (planar) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(w / 2), static_cast<GLsizei>(h / 2), 0, GL_RED,
                     GL_UNSIGNED_BYTE, nullptr);
        if (!s.cr) glGenTextures(1, &s.cr);
        glBindTexture(GL_TEXTURE_2D, s.cr);
        texture_params();
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, static_cast<GLsizei>(w / 2), static_cast<GLsizei>(h / 2), 0, GL_RED,
                     GL_UNSIGNED_BYTE, nullptr);
      } else {
        // NV12 interleaves Cb and Cr, which land in red and green. The same texture is
        // single-channel for I420, which is why a change of layout needs a rebuild.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, static_cast<GLsizei>(w / 2), static_cast<GLsizei>(h / 2), 0, GL_RG,
                     GL_UNSIGNED_BYTE, nullptr);
      }
      if (!s.fbo) glGenFramebuffers(1, &s.fbo);
      glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
      glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s.output, 0);
    }
    s.width = w;
    s.height = h;
    s.rot = rot;
    s.planar = planar;
    s.built = true;
  }

  // One plane into its texture, rows `stride` bytes apart (a decoder's
  // padded frame is read where it lies).
  static void upload(GLuint texture, std::uint32_t w, std::uint32_t h, GLenum format, int texel_bytes, const std::uint8_t* data,
                     std::ptrdiff_t stride) {
    glBindTexture(GL_TEXTURE_2D, texture);
    // GL counts the row length in texels, not bytes: an NV12 chroma stride of 2048 at 2 bytes a
    // texel gives 1024. The stride must be a positive multiple of texel_bytes.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(stride / texel_bytes));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(w), static_cast<GLsizei>(h), format, GL_UNSIGNED_BYTE, data);
    // Back to tightly packed rows, as the other uploads expect.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  }

  // Uploads the planes, then draws one triangle through the shader into the output texture. Relies
  // on build having sized all the textures for this frame.
  bool convert_on_gpu(Slot& s, const video::Nv12Frame& f, const platform::HeldFrame& p) {
    upload(s.luma, f.width, f.height, GL_RED, 1, p.plane[0], p.stride[0]);
    if (s.planar) {
      upload(s.chroma, f.width / 2, f.height / 2, GL_RED, 1, p.plane[1], p.stride[1]);
      upload(s.cr, f.width / 2, f.height / 2, GL_RED, 1, p.plane[2], p.stride[2]);
    } else {
      upload(s.chroma, f.width / 2, f.height / 2, GL_RG, 2, p.plane[1], p.stride[1]);
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, s.fbo);
    if (glCheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) return false;
    const bool flipped = (s.rot & 1) != 0;
    // The viewport covers the output texture, whose sides are swapped for odd turns.
    glViewport(0, 0, static_cast<GLsizei>(flipped ? f.height : f.width), static_cast<GLsizei>(flipped ? f.width : f.height));
    // Any of these left on by earlier drawing could blend, cut or discard the picture; SavedState
    // turns them back on as needed.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_STENCIL_TEST);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    glUseProgram(program_);
    glUniform1i(loc_rot_, s.rot);
    glUniform1i(loc_planar_, s.planar ? 1 : 0);
    glBindVertexArray(vao_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.luma);
    // A sampler object bound to the unit would override the filtering and clamping set by
    // texture_params.
    glBindSampler(0, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, s.chroma);
    glBindSampler(1, 0);
    glActiveTexture(GL_TEXTURE2);
    // For NV12 the shader never reads tex_v, so the unit is left without a texture.
    glBindTexture(GL_TEXTURE_2D, s.planar ? s.cr : 0);
    glBindSampler(2, 0);
    // No vertex buffer is involved: kVertex places the corners at (-1, -1), (3, -1) and (-1, 3),
    // which covers the whole viewport.
    glDrawArrays(GL_TRIANGLES, 0, 3);
    return true;
  }

  // Converts at the frame's own size into rgba_, turns the result on the CPU if needed and uploads
  // it. Unlike the shader path, rotation is a separate pass here.
  bool convert_in_software(Slot& s, const video::Nv12Frame& f, const platform::HeldFrame& p, std::uint8_t rot, std::uint32_t ow,
                           std::uint32_t oh) {
    const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
    const bool planar = p.layout == platform::PlaneLayout::I420;
    // Full chroma interpolation: the packed fast path's tables bring
    // limited-range white to 253, this one to 255.
    sws_ = sws_getCachedContext(sws_, w, h, planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12, w, h, AV_PIX_FMT_RGBA,
                                SWS_POINT | SWS_FULL_CHR_H_INT, nullptr, nullptr, nullptr);
    // The call frees a context it cannot reuse, so on failure sws_ is null and nothing dangles.
    // Streams of different sizes share the one context and replace it in turn.
    if (!sws_) return false;
    // BT.709 limited range in, full range out.
    const int* coeffs = sws_getCoefficients(SWS_CS_ITU709);
    // Repeated for every frame, since the context may have just been recreated. Brightness is 0;
    // contrast and saturation are 16.16 fixed point, so 1 << 16 means 1.0.
    sws_setColorspaceDetails(sws_, coeffs, 0, coeffs, 1, 0, 1 << 16, 1 << 16);
    rgba_.resize(static_cast<std::size_t>(w) * h * 4);
    const std::uint8_t* src[4] = {p.plane[0], p.plane[1], planar ? p.plane[2] : nullptr, nullptr};
    const int src_stride[4] = {static_cast<int>(p.stride[0]), static_cast<int>(p.stride[1]), planar ? static_cast<int>(p.stride[2]) : 0, 0};
    std::uint8_t* dst[4] = {rgba_.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {w * 4, 0, 0, 0};
    // sws_scale returns the number of rows written; anything but the full height is a failure.
    if (sws_scale(sws_, src, src_stride, 0, h, dst, dst_stride) != h) return false;
    const std::uint8_t* up = rgba_.data();
    if (rot) {
      rotate_rgba(rgba_.data(), f.width, f.height, rot, rotated_);
      up = rotated_.data();
    }
    // build gave the texture ow × oh, the size after rotation. Both buffers are tightly packed,
    // which matches the row length of 0 and the alignment of 1 set in paint.
    glBindTexture(GL_TEXTURE_2D, s.output);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(ow), static_cast<GLsizei>(oh), GL_RGBA, GL_UNSIGNED_BYTE,
                    up);
    return true;
  }

  GLuint program_ = 0, vao_ = 0;
  // GL ignores writes to location -1, so a uniform that was not found causes no error.
  GLint loc_rot_ = -1, loc_planar_ = -1;
  bool software_ = false;
  int limit_ = 0;
  bool limit_logged_ = false;
  std::function<void(std::string_view)> log_;
  std::map<std::uint64_t, Slot> slots_;
  SwsContext* sws_ = nullptr;
  // Scratch pixels kept between frames and shared by all streams; no paint relies on what an
  // earlier one left there.
  std::vector<std::uint8_t> rgba_, rotated_;
};

}  // namespace

// Recognises Mesa's CPU rasterisers by a part of the renderer string; the match is case-sensitive.
bool software_renderer_name(std::string_view r) {
  return r.find("llvmpipe") != std::string_view::npos || r.find("softpipe") != std::string_view::npos;
}

std::string size_limit_line(std::uint32_t width, std::uint32_t height, int limit) {
  return fmt::format(clientlog::tagged<clientlog::tags::kGpuVid, "кадр {}x{} превышает лимит GPU {} — отброшен">(), width, height, limit);
}

// Needs a current GL context. Auto takes the software path only for a renderer name recognised
// above; any other path value but Software uses the shader, and a program that fails to build
// gives a null result.
std::unique_ptr<Renderer> make_gl_renderer(GlOptions o) {
  const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  const std::string renderer = name ? name : "";
  bool software = o.path == Path::Software || (o.path == Path::Auto && software_renderer_name(renderer));
  GLuint program = 0;
  if (!software) {
    program = build_program();
    if (!program) return nullptr;
  }
  GLint max = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max);
  // A limit in the options replaces the driver's maximum entirely, even when it is larger.
  const int limit = o.max_texture_size ? *o.max_texture_size : static_cast<int>(max);
  // From here the renderer owns the program and deletes it.
  auto r = std::make_unique<GlRenderer>(program, software, limit, o.log);
  if (software) {
    const std::string line = fmt::format(clientlog::tagged<clientlog::tags::kGpuVid, "программный GL ({}): NV12 в RGBA через libswscale">(), renderer);
    if (o.log) o.log(line);
    else clientlog::append_line(line);
  }
  return r;
}

}  // namespace gpuvid

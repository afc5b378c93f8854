#pragma once
// Received video on the GPU: each stream's newest NV12 picture becomes an
// RGBA texture of its displayed size (turned by quarter turns), which the
// video tiles draw as an ordinary image. The GL renderer lives on the GUI
// thread with the main window's context current; its texture names stay the
// same for a stream while it has a slot, also when the slot is rebuilt for a
// new size or rotation (the texture is re-specified in place).
//
// Two paths, one output: a GLSL pass that samples R8 luma and RG8 chroma
// and inverts the BT.709 limited-range matrix, or, on a software GL
// (llvmpipe, softpipe), libswscale into RGBA uploaded into the same texture,
// which costs a fifth of the shader there.
//
// Thread contract: every call on the GUI thread, its GL context current.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "video/nv12_frame.h"

namespace gpuvid {

// What a successful paint leaves for the tiles: the output texture's GL
// name and the displayed size (width and height swapped for quarter and
// three-quarter turns).
struct Painted {
  std::uint32_t texture = 0;
  int width = 0, height = 0;
  friend bool operator==(const Painted&, const Painted&) = default;
};

// The application's view of the renderer, so tests put a fake in its place.
class Renderer {
 public:
  virtual ~Renderer() = default;
  // Uploads and converts the picture of `stream`; nothing when it is not
  // drawn (an empty or short picture, one larger than the GPU allows).
  virtual std::optional<Painted> paint(std::uint64_t stream, const video::Nv12Frame& frame) = 0;
  // Removes one stream's slot and its texture; nothing for an unknown stream.
  virtual void remove(std::uint64_t stream) = 0;
  // Removes every slot.
  virtual void clear() = 0;
};

enum class Path : unsigned char { Auto, Shader, Software };

struct GlOptions {
  Path path = Path::Auto;               // Auto: software on llvmpipe or softpipe
  std::optional<int> max_texture_size;  // none: GL_MAX_TEXTURE_SIZE
  std::function<void(std::string_view)> log;  // none: the client log
};

// The GL renderer (the context current). Nothing when the context lacks
// what it needs (the shader does not build).
std::unique_ptr<Renderer> make_gl_renderer(GlOptions options = {});

// Whether a GL_RENDERER string names a software rasteriser.
bool software_renderer_name(std::string_view gl_renderer);

// The line written once per renderer when a picture exceeds the limit.
std::string size_limit_line(std::uint32_t width, std::uint32_t height, int limit);

}  // namespace gpuvid

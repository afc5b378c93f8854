/*
 * Turns font pixels held in memory into GL textures whose ids the atlas and the sheet carry until
 * deletion. Both entry points act on the GL context current at the call, and the upload restores
 * the 2D texture binding it found.
 */
#include "uiwin/font_textures.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdint>

#include "imgui.h"

namespace uiwin {

namespace {

// Leaves the new texture bound: the caller can set more parameters on it, then restores the
// binding.
GLuint make_texture(GLint internal, int w, int h, GLenum format, const void* pixels) {
  GLuint id = 0;
  glGenTextures(1, &id);
  glBindTexture(GL_TEXTURE_2D, id);
  // Only level 0 is uploaded; GL's default minifying filter expects mipmaps and would leave the
  // texture incomplete.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  // Rows are tightly packed: at the default alignment of 4, a one-channel row of 5 texels would be
  // read as 8 bytes.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, internal, w, h, 0, format, GL_UNSIGNED_BYTE, pixels);
  return id;
}

}  // namespace

void upload_font_textures(ImFontAtlas& atlas, uictx::EmojiSheet* sheet) {
  GLint was = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &was);
  unsigned char* alpha = nullptr;
  int w = 0, h = 0;
  atlas.GetTexDataAsAlpha8(&alpha, &w, &h);
  // One byte a texel instead of four (the GL keeps its own copy of every
  // texture: for the atlas, 2048 x ~2100 texels); the swizzle makes the
  // shader see (1, 1, 1, coverage), what the RGBA atlas held.
  const GLuint text = make_texture(GL_R8, w, h, GL_RED, alpha);
  const GLint swizzle[] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
  glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
  atlas.SetTexID(reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(text)));
  // Frees the memory alpha points to, so it must follow the upload.
  atlas.ClearTexData();
  if (sheet) {
    if (!sheet->rgba.empty() && sheet->width > 0 && sheet->height > 0)
      sheet->texture = make_texture(GL_RGBA, sheet->width, sheet->height, GL_RGBA, sheet->rgba.data());
    sheet->rgba.clear();
    // clear() alone would keep the capacity allocated.
    sheet->rgba.shrink_to_fit();
  }
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(was));
}

void delete_font_textures(ImFontAtlas& atlas, uictx::EmojiSheet* sheet) {
  if (const auto id = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(atlas.TexID))) glDeleteTextures(1, &id);
  atlas.SetTexID(nullptr);
  if (sheet && sheet->texture) {
    const auto id = static_cast<GLuint>(sheet->texture);
    glDeleteTextures(1, &id);
    sheet->texture = 0;
  }
}

}  // namespace uiwin

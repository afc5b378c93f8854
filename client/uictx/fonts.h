#pragma once
// The font atlas shared by every window: a proportional face with Latin and
// Cyrillic, built by the FreeType builder. Rebuilding the atlas also means
// recreating the GPU font texture in every window (uiwin does that).

#include <string>
#include <tl/expected.hpp>

struct ImFontAtlas;

namespace uictx {

struct FontError {
  std::string text;
};

// Adds the UI face at `size_px` (scaled) to a cleared atlas and builds it.
// Falls back to ImGui's built-in face, and reports that, when no face file
// is found.
tl::expected<void, FontError> load_fonts(ImFontAtlas& atlas, float scale = 1.0f, float size_px = 15.0f);

}  // namespace uictx

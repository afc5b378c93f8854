#pragma once
// The shared font atlas and its emoji sheet as textures of the current GL
// context (the main window's; the secondaries share its objects). GUI thread.

#include "uictx/fonts.h"

struct ImFontAtlas;

namespace uiwin {

// Uploads the atlas's one-channel pixels (sampled as white with the coverage
// as alpha, as ImGui's renderer expects of its RGBA font texture) and the
// emoji sheet (when it has pixels), sets the atlas's and the sheet's texture
// ids, and frees both pixel copies.
void upload_font_textures(ImFontAtlas& atlas, uictx::EmojiSheet* sheet);
// Deletes both textures (ids back to none).
void delete_font_textures(ImFontAtlas& atlas, uictx::EmojiSheet* sheet);

}  // namespace uiwin

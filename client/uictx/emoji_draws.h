#pragma once
// Sends the colour emoji of finished draw data to the emoji sheet's texture.
// ImGui draws a text run (emoji among letters) as one command on the font
// atlas's texture; the emoji glyphs' U coordinates lie beyond the atlas
// (uictx::kEmojiSheetU), so their quads are split off into commands of their
// own on the sheet's texture, with U brought back into it. GUI thread, after
// ImGui::Render and before the renderer.

#include "imgui.h"

namespace uictx {

// Splits every command on `atlas_texture` into runs of text triangles and of
// emoji triangles (the latter moved to `sheet_texture`); commands on other
// textures and user callbacks stay as they are. Idempotent on the same data.
void route_emoji_draws(ImDrawData& data, ImTextureID atlas_texture, ImTextureID sheet_texture);

}  // namespace uictx

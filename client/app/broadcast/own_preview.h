#pragma once
// The GUI thread's half of the screen broadcast's own preview: where the
// last frame drew the picture (so the screen worker makes the next one at
// that size) and the upload of a ready R, G, B, A preview. The camera's RGB
// preview goes through take_preview/show_preview (broadcast.h).

#include <cstdint>
#include <optional>
#include <utility>

#include "imgui.h"
#include "uictx/texture.h"
#include "video/preview_frame.h"

namespace app {

// The screen worker's newest preview, when one came since the last take
// (older ones waiting are dropped); none otherwise.
std::optional<video::RgbaPreview> take_rgba_preview(video::PreviewSlot& slot);

// Shows the preview in `texture` as it is: in place when the size is the
// same, else a new texture "my_video". False when the manager refused it
// (a pixel count that is not width × height × 4).
bool show_rgba_preview(uictx::TextureManager& textures, uictx::TextureHandle& texture, const video::RgbaPreview& preview);

// The box, in framebuffer pixels, that the current ImGui context's last
// frame drew texture `id` (of tex_w × tex_h) into: the largest width and
// the largest height over every draw of it, and for the own-preview window
// (which never draws the picture wider than the texture) the width of its
// content with the picture's aspect. {0, 0} when it was drawn nowhere.
// Reads the windows' draw lists before this frame's windows begin.
std::pair<std::uint32_t, std::uint32_t> drawn_box(ImTextureID id, int tex_w, int tex_h);

}  // namespace app

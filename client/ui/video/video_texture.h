#pragma once
// Which picture a sender's video shows: the own broadcast's preview for the
// own id (the own stream is never decoded back, so no paint is recorded for
// it), else that stream's latest paint. One lookup shared by the grid, the
// full-screen video and the overlay tiles, so they never disagree.

#include <cstdint>
#include <map>
#include <optional>

#include "ui/video/video_picture.h"

namespace ui {

// No texture in the result when the sender has none to show.
VideoPicture video_texture_for(std::uint64_t sender, std::optional<std::uint64_t> own_id, const VideoPicture& own_preview,
                               const std::map<std::uint64_t, VideoPicture>* textures);

// The own preview as a picture of its texture's size; empty without one.
VideoPicture own_preview_picture(const uictx::TextureHandle& own_video_texture);

}  // namespace ui

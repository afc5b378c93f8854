#pragma once
// VideoPicture: a stream's latest picture as the video screens draw it
// (the grid's tiles, the own preview, the full-screen view).

#include "uictx/texture.h"

namespace ui {

// A picture with the size it is shown at (a stream's latest frame).
struct VideoPicture {
  uictx::TextureHandle texture;
  int width = 0, height = 0;
};

}  // namespace ui

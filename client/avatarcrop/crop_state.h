#pragma once
// The profile-photo crop dialog's own state, held by App in `crop` while the
// dialog is open: the photo (pixels kept for the cut, and its texture), the
// source path, the pan and the zoom. GUI thread.

#include <string>

#include "files/image_decode.h"
#include "uictx/input.h"
#include "uictx/texture.h"

namespace avatarcrop {

struct CropState {
  uictx::TextureHandle texture;  // "avatar_crop", the whole photo
  files::Image picture;          // 8-bit RGBA, W x H
  std::string source_path;
  uictx::Vec2 offset;  // points, the photo's centre from the square's centre
  float zoom = 1.0f;   // 1 .. 6
};

}  // namespace avatarcrop

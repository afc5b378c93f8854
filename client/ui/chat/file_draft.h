#pragma once
// FileDraft: the file being offered for sending, with the paths waiting
// behind it and its preview slot, shared with the preview worker behind a
// mutex (the worker fills it once, the GUI thread reads it each frame).

#include <cstdint>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

#include "uictx/texture.h"

namespace ui {

struct DraftPreview {
  enum class State : std::uint8_t { Loading, Ready, Unavailable };
  std::mutex mutex;
  State state = State::Unavailable;
  uictx::TextureHandle texture;  // Ready
};

struct FileDraft {
  std::string path;
  std::string caption;
  std::vector<std::string> queue;  // first in, first out
  std::shared_ptr<DraftPreview> preview = std::make_shared<DraftPreview>();
  std::uint64_t size = 0;  // bytes; 0 when the size could not be read
  bool focused = false;    // the caption field had the focus once
};

// The last component of a path ("файл" when it has none).
std::string file_display_name(const std::string& path);

}  // namespace ui

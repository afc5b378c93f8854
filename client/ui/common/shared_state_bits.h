#pragma once
// Pieces of UI state that two screens keep: the poll being written (the
// main window's dialog holds it, the chat's poll card draws and checks it)
// and a direct-message photo shown full size (the DM centre shows it, the
// members column's state keeps it across frames). In ui/common/ so that no
// screen includes another screen's state header. GUI thread.

#include <memory>
#include <string>
#include <vector>

namespace uictx {
struct Texture;
}  // namespace uictx

namespace ui {

// A new poll being written: the question and its option texts.
struct PollDraft {
  std::string question;
  std::vector<std::string> options;
};

// A direct-message photo shown full size: its picture and size in pixels.
struct DmPhotoView {
  std::shared_ptr<const uictx::Texture> texture;
  float width = 0, height = 0;
};

}  // namespace ui

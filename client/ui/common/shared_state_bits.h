#pragma once
// Pieces of UI state that two screens keep: the poll being written (the
// main window's dialog holds it, the chat's poll card draws and checks it),
// and the broadcast pickers' rectangles, windows and points (the main
// window holds them, the broadcast screen draws them).
// In ui/common/ so that no screen includes another screen's state header.
// GUI thread.

#include <cstdint>
#include <string>
#include <vector>

namespace ui {

// A new poll being written: the question and its option texts.
struct PollDraft {
  std::string question;
  std::vector<std::string> options;
};

// A rectangle of the screen, in screen pixels.
struct ScreenArea {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const ScreenArea&, const ScreenArea&) = default;
};

// One window the window picker offers.
struct PickableWindow {
  std::uint64_t handle = 0;
  std::string title;
};

// A point on the region picker's screenshot, in screenshot pixels.
struct ShotPoint {
  float x = 0, y = 0;
  friend bool operator==(const ShotPoint&, const ShotPoint&) = default;
};

}  // namespace ui

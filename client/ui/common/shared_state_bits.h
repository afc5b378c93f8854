#pragma once
// Pieces of UI state that two screens keep: the poll being written (the
// main window's dialog holds it, the chat's poll card draws and checks it).
// In ui/common/ so that no screen includes another screen's state header.
// GUI thread.

#include <string>
#include <vector>

namespace ui {

// A new poll being written: the question and its option texts.
struct PollDraft {
  std::string question;
  std::vector<std::string> options;
};

}  // namespace ui

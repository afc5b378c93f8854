#pragma once
// Key and character events between two frames, handed to ImGui so that each
// press is seen by a frame. ImGui 1.86 keeps only each key's current state:
// a key pressed and released before the next frame (a quick tap while a
// frame is slow, or scripted input) was never seen pressed, so an Enter or
// a BackSpace was lost. Here each frame takes the queued events up to the
// first one that would change a key this frame has already changed; the
// rest wait for the next frame (the caller asks for it).
//
// Which keys count: a command key (Enter, BackSpace, the arrows, or any
// key with Ctrl, Alt or Super held) changes at most once a frame, and the
// characters queued after its press wait for the next frame, since ImGui's
// text field takes a frame's characters before its keys (Ctrl+A, then a
// letter). A modifier changes at most once a frame too (Ctrl+A must see
// Ctrl down) but holds no character back. A plain printable key brings
// its own character, so its state is not waited for: typed text goes on
// at the pace it came.

#include <cstddef>
#include <deque>
#include <unordered_set>
#include <variant>

namespace uiwin {

enum class KeyKind { Text, Modifier, Command };
struct RawKey {
  int key = 0, scancode = 0;
  bool down = false, repeat = false;
  int mods = 0;
  KeyKind kind = KeyKind::Command;
};
struct RawChar {
  unsigned int code_point = 0;
};
using RawInput = std::variant<RawKey, RawChar>;

class InputTrickle {
 public:
  void push(const RawInput& e) { queue_.push_back(e); }

  // Hands this frame's events to `apply` (called with a RawKey or a
  // RawChar, oldest first). True when some are left for the next frame.
  template <class Apply>
  bool drain(Apply&& apply) {
    std::unordered_set<int> changed;
    bool pressed = false;
    while (!queue_.empty()) {
      const RawInput& e = queue_.front();
      if (const RawKey* k = std::get_if<RawKey>(&e)) {
        if (!k->repeat && k->kind != KeyKind::Text) {
          if (changed.count(k->key)) break;
          changed.insert(k->key);
          if (k->down && k->kind == KeyKind::Command) pressed = true;
        }
      } else if (pressed) {
        break;
      }
      apply(e);
      queue_.pop_front();
    }
    return !queue_.empty();
  }

  std::size_t pending() const { return queue_.size(); }

 private:
  std::deque<RawInput> queue_;
};

}  // namespace uiwin

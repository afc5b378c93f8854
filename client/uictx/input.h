#pragma once
// The per-frame input of one window as a list of events, in the order the
// window system delivered them. The screens query it through the functions
// of queries.h; some queries consume events so that a later query in the
// same frame no longer sees them (one Escape closes one dialog).
//
// GUI thread only; the owning Context guards it with its lock.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace uictx {

enum class Key : std::uint8_t { Other, Escape, Enter, KeypadEnter, Tab, Backspace, A, C, V, X, Space };

struct Modifiers {
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
  bool mac_cmd = false;  // never set on this platform
  // The platform's command modifier: Ctrl here.
  bool command() const { return ctrl; }
  friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyEvent {
  Key key = Key::Other;
  bool pressed = true;  // false: released
  bool repeat = false;  // an auto-repeat of a held key
  Modifiers mods;
  std::string name;     // the key's name from kKeyNames (key_names.h); empty: none of them
};

enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

struct PointerButtonEvent {
  PointerButton button = PointerButton::Primary;
  bool pressed = true;
  // For a release that completes a click: 1, 2, 3... successive clicks;
  // 0 for a press and for a release that ends a drag.
  int click_count = 0;
};

using InputEvent = std::variant<KeyEvent, PointerButtonEvent>;

struct Vec2 {
  float x = 0, y = 0;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

// The window system reports the wheel in notches (GLFW's offsets); the
// backends turn a notch into this many points once, as they record it, so
// every screen reads wheel_delta in points.
inline constexpr float kWheelPointsPerNotch = 50.0f;

// What one frame of one window received.
struct FrameInput {
  std::vector<InputEvent> events;
  Modifiers held;          // modifiers held at the end of the frame's input
  Vec2 pointer_delta;      // points moved since the previous frame
  float wheel_delta = 0;   // vertical wheel, points; 0 when still
  double time = 0;         // GUI input time of the frame, seconds
  bool had_input = false;  // any event, pointer move or wheel in this frame
  bool any_key_held = false;  // some key is down at the end of the frame's input (set by the backend)
};

// What the window system reported about the window (kept across frames
// except the close request, which belongs to one frame).
struct ViewportInfo {
  bool close_requested = false;           // this frame only
  std::optional<bool> focused;            // none until reported
  std::optional<Vec2> outer_position;     // top-left corner, screen pixels
  std::optional<Vec2> monitor_size;       // the window's monitor, pixels
  std::optional<float> pixels_per_point;  // native scale
  // Files hovering over / dropped on the window.
  bool files_hovered = false;
  std::vector<std::optional<std::string>> dropped_files;  // this frame only; none = entry without a path
};

// Builds the click counts the way the toolkit counts them: a press within
// `double_click_s` and `double_click_px` of the previous press continues the
// run; the release after it reports the run's length. The window backend
// feeds it; tests use it to script realistic clicks.
class ClickCounter {
 public:
  explicit ClickCounter(double double_click_s = 0.30, float double_click_px = 6.0f)
      : max_s_(double_click_s), max_px_(double_click_px) {}
  // A press at time t (s) and position p: returns the event to record.
  PointerButtonEvent press(PointerButton b, double t, Vec2 p);
  // The matching release: click count of the run, 0 after a drag away.
  PointerButtonEvent release(PointerButton b, Vec2 p);

 private:
  struct Run {
    double last_press_t = -1e9;
    Vec2 press_pos;
    int count = 0;
  };
  Run& run(PointerButton b) { return runs_[static_cast<int>(b)]; }
  Run runs_[3];
  double max_s_;
  float max_px_;
};

}  // namespace uictx

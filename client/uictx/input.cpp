/*
 * Turns button presses and releases into counted clicks, and answers questions about one frame's
 * input and its viewport. ClickCounter keeps a run per button, and its releases carry the count
 * that the click queries look for among the frame's events. The queries read through the Context
 * and return values, leaving the events as they were. The exception is escape_pressed_in, which
 * removes the presses it reports.
 */
#include <algorithm>
#include <cmath>

#include "uictx/queries.h"

namespace uictx {

// ---------------------------------------------------------------- clicks

PointerButtonEvent ClickCounter::press(PointerButton b, double t, Vec2 p) {
  Run& r = run(b);
  // Each press is measured against the one before it, not the first of the run. With the default
  // limits, presses on one spot at 1.00, 1.25 and 1.50 s count 1, 2, 3, and one at 1.81 s starts
  // again at 1.
  const bool continues = t - r.last_press_t <= max_s_ && std::abs(p.x - r.press_pos.x) <= max_px_ &&
                         std::abs(p.y - r.press_pos.y) <= max_px_;
  r.count = continues ? r.count + 1 : 1;
  r.last_press_t = t;
  r.press_pos = p;
  return PointerButtonEvent{b, true, 0};
}

PointerButtonEvent ClickCounter::release(PointerButton b, Vec2 p) {
  Run& r = run(b);
  // Only the distance from the press matters here, not the time, so a long hold on one spot still
  // ends as a click.
  const bool on_spot = std::abs(p.x - r.press_pos.x) <= max_px_ && std::abs(p.y - r.press_pos.y) <= max_px_;
  if (!on_spot) r.count = 0;  // a drag: no click, and the next press starts a new run
  return PointerButtonEvent{b, false, on_spot ? r.count : 0};
}

// ---------------------------------------------------------------- queries

namespace {

// Auto-repeats of a held key pass this test too, so a query that wants one answer per keystroke
// must reject them in pred.
template <class Pred>
bool any_key(const FrameInput& in, Pred pred) {
  return std::any_of(in.events.begin(), in.events.end(), [&](const InputEvent& e) {
    const auto* k = std::get_if<KeyEvent>(&e);
    return k && k->pressed && pred(*k);
  });
}

bool is_enter(Key k) { return k == Key::Enter || k == Key::KeypadEnter; }

// A count of 0 accepts a run of any length, other values must match exactly. A triple click
// releases with 1, 2 and 3 in turn, so the double-click query is already true on its second
// release.
bool click_with(const Context& c, PointerButton b, int count) {
  return c.read([&](const FrameInput& in, const ViewportInfo&) {
    return std::any_of(in.events.begin(), in.events.end(), [&](const InputEvent& e) {
      const auto* p = std::get_if<PointerButtonEvent>(&e);
      return p && !p->pressed && p->button == b && p->click_count > 0 && (count == 0 || p->click_count == count);
    });
  });
}

}  // namespace

double input_time(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) { return in.time; });
}

std::vector<NamedKeyPress> named_key_presses(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) {
    std::vector<NamedKeyPress> out;
    for (const InputEvent& e : in.events)
      if (const auto* k = std::get_if<KeyEvent>(&e); k && k->pressed && !k->name.empty())
        out.push_back({k->name, k->repeat});
    return out;
  });
}

// Unlike named_key_presses, this keeps presses without a name, so an entry's name may be empty.
std::vector<NamedKeyPress> key_presses(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) {
    std::vector<NamedKeyPress> out;
    for (const InputEvent& e : in.events)
      if (const auto* k = std::get_if<KeyEvent>(&e); k && k->pressed) out.push_back({k->name, k->repeat});
    return out;
  });
}

bool any_key_held(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) { return in.any_key_held; });
}

bool escape_pressed(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) {
    return any_key(in, [](const KeyEvent& k) { return k.key == Key::Escape; });
  });
}

// Erases every matching press of the frame at once, repeats included, so a second call in the same
// frame returns false. Releases and Ctrl+Escape stay in the list, and escape_pressed can still see
// the latter.
bool escape_pressed_in(Context& c) {
  return c.modify([](FrameInput& in, ViewportInfo&) {
    const auto removed = std::erase_if(in.events, [](const InputEvent& e) {
      const auto* k = std::get_if<KeyEvent>(&e);
      return k && k->pressed && k->key == Key::Escape && !k->mods.ctrl;
    });
    return removed > 0;
  });
}

bool enter_pressed(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) {
    return any_key(in, [](const KeyEvent& k) { return is_enter(k.key); });
  });
}

bool enter_without_shift(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) {
    // Shift is checked both at the end of the frame and at the press itself, so pressing or
    // letting go of it within the frame still blocks the Enter.
    return !in.held.shift && any_key(in, [](const KeyEvent& k) { return is_enter(k.key) && !k.mods.shift; });
  });
}

bool paste_shortcut_pressed(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) {
    // Repeats are left out, so holding the keys down pastes once.
    return any_key(in, [](const KeyEvent& k) { return k.key == Key::V && k.mods.command() && !k.repeat; });
  });
}

bool button_clicked(const Context& c, PointerButton b) { return click_with(c, b, 0); }
// Also true for the release that ends a drag, whose click count is 0 and which button_clicked
// therefore passes over.
bool button_released(const Context& c, PointerButton b) {
  return c.read([&](const FrameInput& in, const ViewportInfo&) {
    return std::any_of(in.events.begin(), in.events.end(), [&](const InputEvent& e) {
      const auto* p = std::get_if<PointerButtonEvent>(&e);
      return p && !p->pressed && p->button == b;
    });
  });
}
bool button_double_clicked(const Context& c, PointerButton b) { return click_with(c, b, 2); }
bool button_triple_clicked(const Context& c, PointerButton b) { return click_with(c, b, 3); }

Vec2 pointer_delta(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) { return in.pointer_delta; });
}

float wheel_delta(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) { return in.wheel_delta; });
}

bool had_input(const Context& c) {
  return c.read([](const FrameInput& in, const ViewportInfo&) { return in.had_input; });
}

bool close_requested(const Context& c) {
  return c.read([](const FrameInput&, const ViewportInfo& v) { return v.close_requested; });
}

bool viewport_focused(const Context& c) {
  // Focus that was never reported counts as not focused.
  return c.read([](const FrameInput&, const ViewportInfo& v) { return v.focused.value_or(false); });
}

std::optional<Vec2> outer_position(const Context& c) {
  return c.read([](const FrameInput&, const ViewportInfo& v) { return v.outer_position; });
}

}  // namespace uictx

namespace app {

std::uint32_t monitor_long_side_px(const uictx::Context& c) {
  return c.read([](const uictx::FrameInput&, const uictx::ViewportInfo& v) {
    const uictx::Vec2 size = v.monitor_size.value_or(uictx::Vec2{1920, 1080});
    const double ppp = v.pixels_per_point.value_or(1.0f);
    double l = std::max(size.x, size.y) * ppp;
    if (!(l > 0)) l = 0;  // also catches NaN
    // The cap comes before the cast because converting a double too large for the target type is
    // undefined. With neither size nor scale reported the result is 1920.
    l = std::min(l, 65535.0);
    return static_cast<std::uint32_t>(l);
  });
}

}  // namespace app

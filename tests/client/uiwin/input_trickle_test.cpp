// The frame-by-frame hand-over of keys and characters: which events each
// frame gets, for the sequences a slow frame collects.

#include "uiwin/input_trickle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using uiwin::InputTrickle;
using uiwin::RawChar;
using uiwin::RawInput;
using uiwin::RawKey;

constexpr int kEnter = 257, kBackspace = 259, kA = 65, kB = 66, kShift = 340, kCtrl = 341;

using uiwin::KeyKind;
// The kind decides how a key splits frames. A Command or Modifier key gets one change of state per
// frame, while a Text key may go down and up, even twice, within one. Repeats do not count as
// changes.
RawInput press(int key, KeyKind kind = KeyKind::Command) { return RawKey{key, 0, true, false, 0, kind}; }
RawInput release(int key, KeyKind kind = KeyKind::Command) { return RawKey{key, 0, false, false, 0, kind}; }
RawInput repeat(int key) { return RawKey{key, 0, true, true, 0, KeyKind::Command}; }
constexpr KeyKind kText = KeyKind::Text, kMod = KeyKind::Modifier;
RawInput ch(char c) { return RawChar{static_cast<unsigned char>(c)}; }

// One frame's events as text: "+257" a press, "-257" a release, "*257" a
// repeat, "'x" a character; frames separated by " | ".
std::string frames_of(const std::vector<RawInput>& events) {
  InputTrickle t;
  for (const auto& e : events) t.push(e);
  std::string out;
  // The cap keeps a drain that goes on reporting more from hanging the test.
  for (int frame = 0; frame < 50; ++frame) {
    std::string f;
    // drain hands over the events of one frame and returns whether some are left for the next.
    const bool more = t.drain([&](const RawInput& e) {
      if (!f.empty()) f += ' ';
      if (const RawKey* k = std::get_if<RawKey>(&e))
        f += (k->repeat ? "*" : k->down ? "+" : "-") + std::to_string(k->key);
      else
        f += std::string("'") + static_cast<char>(std::get<RawChar>(e).code_point);
    });
    out += (out.empty() ? "" : " | ") + f;
    if (!more) break;
  }
  // Catches a drain that says it is finished while it still holds events.
  EXPECT_EQ(t.pending(), 0u);
  return out;
}

TEST(InputTrickle, EachFrameTakesTheEventsUpToASecondChangeOfOneKey) {
  // Once an event is held back, everything behind it waits too, so order is kept. In the Shift
  // case, Shift down, A down, 'A' and A up share the first frame; Shift up is Shift's second
  // change and opens the next, and Shift down again opens a third, which 'B' joins. In the Ctrl+A
  // case the release of Ctrl opens the second frame and takes the release of A along.
  struct Case {
    const char* what;
    std::vector<RawInput> events;
    std::string frames;
  } cases[] = {
      {"nothing", {}, ""},
      {"a tap of Enter: pressed in one frame, released in the next",
       {press(kEnter), release(kEnter)},
       "+257 | -257"},
      {"two taps of BackSpace: two frames see it pressed, one between sees it up",
       {press(kBackspace), release(kBackspace), press(kBackspace), release(kBackspace)},
       "+259 | -259 | +259 | -259"},
      {"repeats of a held key go with the press",
       {press(kBackspace), repeat(kBackspace), repeat(kBackspace), release(kBackspace)},
       "+259 *259 *259 | -259"},
      {"text, then Enter: the field takes the text before the key in one frame",
       {ch('a'), ch('b'), press(kEnter), release(kEnter)},
       "'a 'b +257 | -257"},
      {"Enter, then text: the text waits for the frame after the press",
       {press(kEnter), release(kEnter), ch('c')},
       "+257 | -257 'c"},
      {"typed letters go on in one frame with their keys",
       {press(kA, kText), ch('a'), release(kA, kText), press(kB, kText), ch('b'), release(kB, kText), press(kA, kText), ch('a'),
        release(kA, kText)},
       "+65 'a -65 +66 'b -66 +65 'a -65"},
      {"Shift does not hold back the capital it makes, but changes once a frame",
       {press(kShift, kMod), press(kA, kText), ch('A'), release(kA, kText), release(kShift, kMod), press(kShift, kMod), ch('B')},
       "+340 +65 'A -65 | -340 | +340 'B"},
      {"Ctrl+A, then a letter: select-all comes first, and Ctrl is still down when A is",
       {press(kCtrl, kMod), press(kA), release(kCtrl, kMod), release(kA), ch('x')},
       "+341 +65 | -341 -65 'x"},
  };
  for (const auto& c : cases) EXPECT_EQ(frames_of(c.events), c.frames) << c.what;
}

TEST(InputTrickle, EventsPushedBetweenDrainsKeepTheirOrder) {
  InputTrickle t;
  std::string seen;
  auto take = [&] {
    return t.drain([&](const RawInput& e) {
      if (const RawKey* k = std::get_if<RawKey>(&e)) seen += k->down ? "+" : "-";
      else seen += static_cast<char>(std::get<RawChar>(e).code_point);
    });
  };
  t.push(press(kEnter));
  t.push(release(kEnter));
  // Only the press came out: the release is the second change of Enter, so it is held back and
  // drain reports more.
  EXPECT_TRUE(take());
  // Pushed while the release is still waiting, so it must come out behind it; both then fit in one
  // frame, and the next drain returns false.
  t.push(ch('z'));
  EXPECT_FALSE(take());
  EXPECT_EQ(seen, "+-z");
}

}  // namespace

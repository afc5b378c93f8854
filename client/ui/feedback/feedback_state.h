#pragma once
// FeedbackState: the feedback dialog's own state, held by App as
// `feedback`. Its texts and screenshot survive closing and reopening the
// window until a send clears them. (The screenshot being chosen and
// prepared is App's: FeedbackIntents::pick_shot.) GUI thread.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ui {

// What preparing a chosen screenshot gave: the picture to attach, or the
// notice that says why there is none.
struct FeedbackShot {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::optional<std::string> notice;
};

struct FeedbackState {
  bool feedback_is_bug = false;  // false: a wish
  std::string feedback_text;
  std::optional<std::vector<std::uint8_t>> feedback_screenshot;  // compressed, at most 57,344 bytes
  std::optional<double> feedback_sent_at;                        // GUI time of the last send
};

}  // namespace ui

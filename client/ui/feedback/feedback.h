#pragma once
// The feedback dialog: what it decides (the send button's enabling, the
// log switch's default, the log budget and tail, the message sent, the
// screenshot's preparation) and its draw. The screenshot is sized from
// its metadata, read and compressed on App's worker; only the send reads
// the client log, in the frame of the click. GUI thread apart from
// prepare_feedback_screenshot (any thread).

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "net/commands/net_command.h"
#include "ui/feedback/feedback_state.h"
#include "uictx/context.h"

namespace ui {

inline constexpr std::size_t kFeedbackMaxChars = 2'000;  // code points of the editor and of the whole message
inline constexpr std::size_t kFeedbackEditorBytes = 4 * kFeedbackMaxChars + 1;
inline constexpr std::string_view kFeedbackLogSeparator = "\n\n--- ХВОСТ client.log ---\n";
inline constexpr std::size_t kFeedbackSeparatorChars = 27;
inline constexpr std::size_t kFeedbackLogMinBudget = 200;
inline constexpr std::size_t kFeedbackLogMaxTail = 1'500;
inline constexpr std::uint32_t kFeedbackShotSide = 1'000;
inline constexpr std::uint64_t kFeedbackShotBudget = 57'344;
inline constexpr std::uint64_t kFeedbackShotMaxFile = 26'214'400;  // 25 MiB
inline constexpr double kFeedbackNoticeS = 25.0;
inline constexpr double kFeedbackSentShownS = 3.0;
inline constexpr const char* kFeedbackAttachLogKey = "feedback_attach_log";
inline constexpr const char* kShotTooLarge = "Файл больше 25 МБ — выбери картинку поменьше";
inline constexpr const char* kShotNotReduced = "Скрин не удалось ужать под лимит — выбери картинку поменьше";
inline constexpr const char* kFeedbackThanks = "Отзыв отправлен — спасибо!";

// Code points of UTF-8 text (bytes that do not continue a sequence).
std::size_t code_points(std::string_view text);
// The send button is enabled while the text trimmed of white space is not empty.
bool feedback_send_enabled(std::string_view text);
// The log switch: the remembered choice, else on for a bug report.
bool feedback_log_switch(std::optional<bool> remembered, bool is_bug);
// 2000 − code points of the trimmed text − 27, at least 0.
std::size_t feedback_log_budget(std::string_view trimmed);
// The last n code points of the bytes read as UTF-8, every ill-formed
// sequence replaced by U+FFFD.
std::string log_tail(std::string_view bytes, std::size_t n);
// The whole file, or none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);
// The message sent: the trimmed text, and with the switch on and a budget
// of at least 200 the separator and the log's last min(budget, 1500) code
// points (nothing when the log is unreadable or empty).
std::string feedback_message(std::string_view text, bool attach_log, const std::filesystem::path& log_path);
// The command: the message, a copy of the screenshot, kind 1 for a bug.
net::cmd::Feedback feedback_command(const FeedbackState& state, bool attach_log, const std::filesystem::path& log_path);
// What a send leaves: text and screenshot emptied, the time kept; the kind stays.
void after_feedback_sent(FeedbackState& state, double now);

// The chosen file as a screenshot: its size from the file system (above
// 25 MiB, or unknown: kShotTooLarge), then read (a failure: kShotNotReduced)
// and made to fit 57,344 bytes on a side of at most 1,000 pixels. A file
// already under the budget is still decoded, so only a picture within the
// side goes out as it is (kShotNotReduced otherwise).
FeedbackShot prepare_feedback_screenshot(const std::filesystem::path& path);

struct FeedbackInputs {
  double now = 0;                            // GUI time, seconds
  bool shot_busy = false;                    // a screenshot asked for is still being chosen or read (App's)
  std::filesystem::path log_path;            // ui::client_log_path()
};
struct FeedbackIntents {
  std::optional<net::NetCommand> send;
  std::optional<std::string> notice;        // shown until now + 25 s
  std::optional<std::string> open_folder;   // the log's folder, for the file manager
  bool close = false;                       // sent: the window goes
  // "Прикрепить скрин": App opens the chooser, prepares the chosen file off
  // the GUI thread and puts the outcome into FeedbackState::feedback_screenshot
  // (a failure takes the earlier one away too, its notice shown).
  bool pick_shot = false;
};
// The three rows named after what they handle, each laid out horizontally.
void draw_feedback_kind_row(uictx::Context& ctx, FeedbackState& state);
void attach_feedback_screenshot(uictx::Context& ctx, FeedbackState& state, const FeedbackInputs& in, FeedbackIntents& out);
void send_feedback(uictx::Context& ctx, FeedbackState& state, bool attach_log, const FeedbackInputs& in, FeedbackIntents& out);
// The dialog's body for one frame; edits the state, answers the rest.
FeedbackIntents draw_feedback_dialog(uictx::Context& ctx, FeedbackState& state, const FeedbackInputs& in);

}  // namespace ui

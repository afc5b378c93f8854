// The feedback dialog's rules: enabling, the log switch, the log budget and
// tail, the message and command, and the screenshot's preparation.

#include "ui/feedback/feedback.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "files/png_codec.h"
#include "files/resize.h"
#include "state/shared/lossy_utf8.h"
#include "textures/avatar/avatar.h"

namespace ui {

std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

bool feedback_send_enabled(std::string_view text) { return !state::trim_unicode_space(text).empty(); }

bool feedback_log_switch(std::optional<bool> remembered, bool is_bug) { return remembered.value_or(is_bug); }

std::size_t feedback_log_budget(std::string_view trimmed) {
  const std::size_t used = code_points(trimmed) + kFeedbackSeparatorChars;
  return used >= kFeedbackMaxChars ? 0 : kFeedbackMaxChars - used;
}

std::string log_tail(std::string_view bytes, std::size_t n) {
  const std::string text = state::to_valid_utf8(bytes);
  if (n == 0) return {};
  // Back from the end over n code points; the text is valid UTF-8 now.
  std::size_t at = text.size(), seen = 0;
  while (at > 0 && seen < n) {
    --at;
    if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) ++seen;
  }
  return text.substr(at);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

std::string feedback_message(std::string_view text, bool attach_log, const std::filesystem::path& log_path) {
  std::string out(state::trim_unicode_space(text));
  if (!attach_log) return out;
  const std::size_t budget = feedback_log_budget(out);
  if (budget < kFeedbackLogMinBudget) return out;
  const auto log = read_whole_file(log_path);
  if (!log) return out;  // an unreadable log: the message goes without it
  const std::string tail = log_tail(*log, std::min(budget, kFeedbackLogMaxTail));
  if (tail.empty()) return out;
  out += kFeedbackLogSeparator;
  out += tail;
  return out;
}

net::cmd::Feedback feedback_command(const FeedbackState& st, bool attach_log, const std::filesystem::path& log_path) {
  net::cmd::Feedback c;
  c.text = feedback_message(st.feedback_text, attach_log, log_path);
  c.image = st.feedback_screenshot;
  c.kind = st.feedback_is_bug ? 1 : 0;
  return c;
}

void after_feedback_sent(FeedbackState& st, double now) {
  st.feedback_text.clear();
  st.feedback_screenshot.reset();
  st.feedback_sent_at = now;
}

FeedbackShot prepare_feedback_screenshot(const std::filesystem::path& path) {
  const FeedbackShot too_large{std::nullopt, std::string(kShotTooLarge)};
  const FeedbackShot not_reduced{std::nullopt, std::string(kShotNotReduced)};
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec || size > kFeedbackShotMaxFile) return too_large;
  std::ifstream in(path, std::ios::binary);
  if (!in) return not_reduced;
  // One byte past the size read: a file that grew meanwhile is refused
  // rather than read whole.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size) + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return not_reduced;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kFeedbackShotMaxFile) return too_large;
  if (bytes.empty()) return not_reduced;
  if (bytes.size() <= kFeedbackShotBudget) {
    // A file under the budget would come back from compress_to_limit as it
    // is, undecoded: it must still be a picture within the side.
    auto decoded = avatar::decode_image(bytes);
    if (!decoded) return not_reduced;
    if (std::max(decoded->width, decoded->height) <= kFeedbackShotSide) return {std::move(bytes), std::nullopt};
    const auto [w, h] = files::fit_in_box(decoded->width, decoded->height, kFeedbackShotSide);
    auto png = files::encode_png(files::resize_lanczos3(*decoded, w, h));
    if (!png) return not_reduced;
    if (png->size() <= kFeedbackShotBudget) return {std::move(*png), std::nullopt};
    bytes = std::move(*png);
  }
  auto out = avatar::compress_to_limit(std::move(bytes), kFeedbackShotSide, kFeedbackShotBudget);
  if (!out) return not_reduced;
  return {std::move(*out), std::nullopt};
}

}  // namespace ui

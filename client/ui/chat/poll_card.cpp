// The poll card and the new-poll dialog: what each option row shows and
// sends, who may close a poll, and the dialog's rows and buttons.

#include "ui/chat/poll_card.h"

#include <algorithm>
#include <cmath>

#include "fmt/format.h"
#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "theme/icons.h"
#include "ui/chat/chat_draw.h"
#include "ui/chat/chat_panel.h"
#include "ui/common/text_field.h"
#include "uictx/item_registry.h"
#include "ui/common/numbers.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

// Zero when there are no counts, which the card then shows as no votes.
std::uint32_t poll_total(const messages::PollState& p) {
  std::uint32_t t = 0;
  for (auto c : p.counts) t += c;
  return t;
}

// Tries the rights from the cheapest to the one that needs lookups, and the first that holds
// decides. Without a current channel only an admin or the author can pass.
bool may_close_poll(const ChatFacts& s, const messages::PollState& p) {
  if (s.own_is_admin) return true;
  // An empty own nickname is ruled out first, or it would match a poll whose author is empty.
  if (const std::string own = own_nickname(s); !own.empty() && own == p.author) return true;
  if (!s.current_channel) return false;
  std::uint32_t channel = *s.current_channel;
  // A room is replaced by its parent before the owner is looked up. An id that matches no room is
  // taken as a channel as it stands.
  for (const auto& r : s.room_list)
    if (r.id == channel) {
      channel = r.parent;
      break;
    }
  // The owner is an account number: the session's user id is another
  // number space and never matches it.
  for (const auto& c : s.channel_list)
    if (c.id == channel) return c.owner && s.own_account && *c.owner == *s.own_account;
  return false;
}

// `total` should be the sum of the poll's counts, as poll_total gives it, since each share is
// taken against it and has to stay within 0..1.
PollCardView decide_poll_card(const ChatFacts& s, const messages::PollState& p, std::uint32_t total,
                              std::uint64_t poll_ts) {
  PollCardView v;
  v.poll_ts = poll_ts;
  v.closed = p.closed;
  v.title = glyph(theme::icon::CHART_BAR.cp) + " " + p.question;
  v.state_line = fmt::format("{} · {}", p.author, p.closed ? "завершён" : "голосование идёт");
  const theme::Colour accent = theme::accent();
  for (std::size_t i = 0; i < p.options.size(); ++i) {
    PollOptionView o;
    // The counts may be shorter than the options; an option without one counts as having no votes.
    const std::uint32_t c = i < p.counts.size() ? p.counts[i] : 0;
    // With 3 votes of 4 the share is 0.75 and the row reads "3 · 75%". Percentages are rounded row
    // by row, so three equal options show 33% each and do not add up to 100. A total of zero skips
    // the division.
    o.share = total == 0 ? 0.0f : static_cast<float>(c) / static_cast<float>(total);
    // 255 means a withdrawn vote, so it must not mark the option that happens to have index 255.
    // The mark also decides the click below: the own option sends 255 and takes the vote back,
    // another one sends its index.
    o.mine = p.my_vote && *p.my_vote != kPollNoOption && *p.my_vote == i;
    o.text = (o.mine ? glyph(theme::icon::CHECK.cp) + " " : std::string()) + p.options[i];
    if (total != 0) o.count_text = fmt::format("{} · {:.0f}%", count_text(c), static_cast<double>(o.share) * 100.0);
    o.fill = theme::fade(accent, o.mine ? 0.55f : 0.28f);
    o.label = fmt::format("poll#{}:{}", poll_ts, i);
    // An index of 255 or more does not fit the vote's byte without naming
    // another option (or none): such a row is shown and stays inert.
    if (!p.closed && i < kPollNoOption)
      o.on_click = net::NetCommand{net::cmd::PollVote{poll_ts, o.mine ? kPollNoOption : static_cast<std::uint8_t>(i)}};
    v.options.push_back(std::move(o));
  }
  v.total_text = fmt::format("Всего голосов: {}", total);
  // Left empty for a closed poll or a user without the right, and the footer then draws no button.
  if (!p.closed && may_close_poll(s, p)) v.close = net::NetCommand{net::cmd::PollClose{poll_ts}};
  return v;
}

void draw_poll_card(uictx::Context& ctx, const PollCardView& v, std::vector<net::NetCommand>& out) {
  // ImGui ids are 32-bit, so both halves of the timestamp are folded together; the cast alone
  // would drop the high half. The scope also covers the footer, which keeps the close buttons of
  // several polls apart.
  ImGui::PushID(static_cast<int>(v.poll_ts ^ (v.poll_ts >> 32)));
  const float avail = std::min(ImGui::GetContentRegionAvail().x, kPollCardWidth);
  {
    FontScope f(15, true);
    // The wrap position is counted in window coordinates, not as a width, hence the cursor's x is
    // added.
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + avail);
    ImGui::TextUnformatted(v.title.c_str());
    ImGui::PopTextWrapPos();
    uictx::register_item(ctx, fmt::format("poll_title#{}", v.poll_ts));
  }
  {
    FontScope f(11);
    chat_draw::text(v.state_line, theme::Palette::MUTED);
    uictx::register_item(ctx, fmt::format("poll_state#{}", v.poll_ts));
  }
  ImGui::Dummy(ImVec2(1, 4));
  // InvisibleButton does not accept a zero width, so at least one pixel is kept in a very narrow
  // window.
  const float w = std::max(1.0f, std::min(avail, kPollBarWidth));
  std::size_t i = 0;
  for (const auto& o : v.options) {
    // All rows use the name "bar", so the option's index has to tell them apart.
    ImGui::PushID(static_cast<int>(i++));
    // Taken before the button or the dummy moves the cursor, because the bar is painted over that
    // item's rectangle afterwards.
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const ImVec2 b(a.x + w, a.y + kPollBarHeight);
    bool clicked = false;
    if (o.on_click)
      clicked = ImGui::InvisibleButton("bar", ImVec2(w, kPollBarHeight));
    else
      ImGui::Dummy(ImVec2(w, kPollBarHeight));  // hover only
    uictx::register_item(ctx, o.label);
    if (o.on_click && ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // A row scrolled out of view skips only the painting. Its item is still laid out and
    // registered, so the card's height does not change.
    if (ImGui::IsItemVisible()) {
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(a, b, theme::im(theme::Palette::HOVER), 6);
      if (o.share > 0) dl->AddRectFilled(a, ImVec2(a.x + w * o.share, b.y), theme::im(o.fill), 6);
      if (o.mine)
        dl->AddRect(ImVec2(a.x + 1, a.y + 1), ImVec2(b.x - 1, b.y - 1), theme::im(theme::accent()), 6, 0, 1.5f);
      // Both texts are centred on this line by half their own height, as they use different font
      // sizes.
      const float mid = a.y + kPollBarHeight / 2;
      {
        FontScope f(13);
        const ImVec2 ts = ImGui::CalcTextSize(o.text.c_str());
        dl->AddText(ImVec2(a.x + 8, mid - ts.y / 2), theme::im(theme::Palette::TEXT), o.text.c_str());
      }
      if (!o.count_text.empty()) {
        FontScope f(11);
        // Measured inside the small font's scope, since the right alignment needs the width as
        // drawn.
        const ImVec2 ts = ImGui::CalcTextSize(o.count_text.c_str());
        dl->AddText(ImVec2(b.x - 8 - ts.x, mid - ts.y / 2), theme::im(theme::Palette::MUTED), o.count_text.c_str());
      }
    }
    if (clicked && o.on_click) out.push_back(*o.on_click);
    ImGui::Dummy(ImVec2(1, 4));
    ImGui::PopID();
  }
  poll_close_button(ctx, v, out);
  ImGui::PopID();
}

void poll_close_button(uictx::Context& ctx, const PollCardView& v, std::vector<net::NetCommand>& out) {
  {
    FontScope f(11);
    chat_draw::text(v.total_text, theme::Palette::MUTED);
    uictx::register_item(ctx, fmt::format("poll_total#{}", v.poll_ts));
  }
  if (!v.close) return;
  // Puts the button on the same row as the total.
  ImGui::SameLine();
  if (ImGui::SmallButton("Завершить")) out.push_back(*v.close);
  uictx::register_item(ctx, fmt::format("poll_close#{}", v.poll_ts));
}

// Removing is offered from three options on, so a removal leaves at least the two that a poll
// needs.
bool poll_options_removable(std::size_t n) { return n >= 3; }
bool poll_can_add_option(std::size_t n) { return n < kPollMaxOptions; }
bool poll_can_create(const PollDraft& d) {
  if (state::trim_unicode_space(d.question).empty()) return false;
  // Blank rows are not counted but do not block either: "x", " ", "y" gives two filled options and
  // passes. Equal texts are not compared, so "x" twice also counts as two.
  const auto filled = std::count_if(d.options.begin(), d.options.end(),
                                    [](const std::string& o) { return !state::trim_unicode_space(o).empty(); });
  return filled >= 2;
}

// The row does not erase anything; it reports the click, so the caller can remove the option after
// its loop.
bool poll_option_row(uictx::Context& ctx, std::string& option, std::size_t i, bool removable) {
  ImGui::PushID(static_cast<int>(i));
  // Reserves room for the remove button, taken as one frame height wide, and the gap before it, so
  // that the field does not push it off the row.
  const float remove_w = removable ? ImGui::GetFrameHeight() + ImGui::GetStyle().ItemSpacing.x : 0;
  ImGui::SetNextItemWidth(std::max(60.0f, ImGui::GetContentRegionAvail().x - remove_w));
  text_field("##option", "", option);
  uictx::register_item(ctx, fmt::format("poll_option#{}", i));
  bool remove = false;
  if (removable) {
    ImGui::SameLine();
    remove = ImGui::Button(glyph(theme::icon::X.cp).c_str());
    uictx::register_item(ctx, fmt::format("poll_remove#{}", i));
  }
  ImGui::PopID();
  return remove;
}

// Both flags are only ever set to true here, so the caller has to clear them beforehand.
void poll_dialog_buttons(uictx::Context& ctx, bool can_create, bool& create, bool& cancel) {
  // A disabled button never reports a click, so `create` cannot be set for an incomplete draft.
  ImGui::BeginDisabled(!can_create);
  {
    FontScope f(13, true);
    if (ImGui::Button("Создать")) create = true;
  }
  ImGui::EndDisabled();
  uictx::register_item(ctx, "poll_send");
  ImGui::SameLine();
  if (ImGui::Button("Отмена")) cancel = true;
  uictx::register_item(ctx, "poll_cancel");
}

void draw_poll_create_dialog(uictx::Context& ctx, PollDraft& d, bool& create, bool& cancel) {
  ImGui::PushItemWidth(320);
  {
    FontScope f(13);
    chat_draw::text("Вопрос:", theme::Palette::MUTED);
  }
  ImGui::SetNextItemWidth(320);
  text_field("##poll_question", "", d.question);
  uictx::register_item(ctx, "poll_question");
  ImGui::Dummy(ImVec2(1, 6));
  {
    FontScope f(13);
    chat_draw::text("Варианты:", theme::Palette::MUTED);
  }
  const std::size_t n = d.options.size();
  const bool removable = poll_options_removable(n);
  // The removal waits until the rows are drawn: erasing inside the loop would shift the options
  // while `n` and the indices still follow the old list.
  std::optional<std::size_t> remove;
  for (std::size_t i = 0; i < n; ++i)
    if (poll_option_row(ctx, d.options[i], i, removable)) remove = i;  // a later click in the frame wins
  if (remove && *remove < d.options.size()) d.options.erase(d.options.begin() + static_cast<std::ptrdiff_t>(*remove));
  // Asks for the size after the removal, so taking one of eight options away brings this button
  // back in the same frame. An option added here gets its row in the next frame.
  if (poll_can_add_option(d.options.size())) {
    if (ImGui::Button("+ вариант")) d.options.emplace_back();
    uictx::register_item(ctx, "poll_add");
  }
  ImGui::Dummy(ImVec2(1, 8));
  // Checked last, so the button's state follows the edits made in this frame.
  poll_dialog_buttons(ctx, poll_can_create(d), create, cancel);
  ImGui::PopItemWidth();
}

}  // namespace ui

// The channel composer: its rules, then the band's rows.

#include "ui/chat/composer.h"

#include <algorithm>

#include "art/art.h"
#include "fmt/format.h"
#include "imgui.h"
#include "theme/icons.h"
#include "ui/chat/chat_draw.h"
#include "uictx/flow.h"
#include "uictx/internals.h"
#include "uictx/item_registry.h"
#include "uictx/queries.h"
#include "uictx/spinner.h"

namespace ui {

using chat_draw::FontScope;
using chat_draw::glyph;

const std::array<std::string_view, 60> kEmojiPanel = {
    "😀", "😄", "😁", "😂", "🙂", "😉", "😊", "😍", "😘", "😜", "🤔", "😎", "😢", "😭", "😡",
    "😱", "🥳", "🥺", "🤯", "😴", "🤗", "🤖", "👍", "👎", "👌", "👏", "🙏", "💪", "👋", "✋",
    "🤙", "👀", "❤️", "💔", "💕", "💖", "💯", "🔥", "⚡", "⭐", "🎉", "🎮", "🎯", "🏆", "🥇",
    "💀", "👻", "🚀", "💣", "🎵", "🎁", "☕", "🍕", "🍻", "💰", "⏰", "✅", "❌", "❓", "❗"};

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The next code point of valid-or-not UTF-8 (a stray byte counts as itself).
char32_t next_cp(std::string_view s, std::size_t& i) {
  const auto b = static_cast<unsigned char>(s[i]);
  int n = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
  if (n <= 0 || i + n >= s.size()) {
    ++i;
    return b;
  }
  char32_t cp = b & (0x3F >> n);
  for (int k = 1; k <= n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n + 1;
  return cp;
}

constexpr ImU32 kMuted = IM_COL32(161, 169, 184, 255);
constexpr float kComposerIconPadding = 6, kComposerIconGap = 4;
const ImVec2 kEntryPadding(12, 7);
constexpr int kEntryMaxLines = 8;

// `text` cut at a character boundary, with "…", to fit `width` in the
// current font (the whole text when it fits).
std::string composer_bar_fit(std::string_view text, float width) {
  if (ImGui::CalcTextSize(text.data(), text.data() + text.size()).x <= width) return std::string(text);
  const float ellipsis = ImGui::CalcTextSize("…").x;
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    if (ImGui::CalcTextSize(text.data(), text.data() + next).x + ellipsis > width) break;
    end = i = next;
  }
  return std::string(text.substr(0, end)) + "…";
}

// The width of a small button holding `label` (the bars' ×).
float composer_small_button_width(const char* label) {
  return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
}

bool icon_button(uictx::Context& ctx, char32_t cp, const char* id, const char* tip, std::string_view label,
                 std::optional<theme::Colour> colour = std::nullopt) {
  FontScope f(17);
  if (colour) ImGui::PushStyleColor(ImGuiCol_Text, theme::im(*colour));
  const std::string text = fmt::format("{}##{}", glyph(cp), id);
  const bool clicked = ImGui::Button(text.c_str());
  if (colour) ImGui::PopStyleColor();
  uictx::register_item(ctx, std::string(label));
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tip);
  return clicked;
}

// What the entry's callback shares with the frame: the bound string, this
// frame's plain Enter, and the text an Enter took out of the entry.
struct EntryHook {
  std::string* text = nullptr;  // the shown text (wrap points as line breaks)
  std::vector<std::size_t>* soft = nullptr;
  std::string before;  // the shown text as the frame began
  float wrap_width = 0;
  bool enter = false;
  std::optional<std::string> taken;
};

// The shown text with its wrap points back to blanks.
std::string unwrapped(std::string_view shown, const std::vector<std::size_t>& soft) {
  std::string out(shown);
  for (const std::size_t i : soft)
    if (i < out.size() && out[i] == '\n') out[i] = ' ';
  return out;
}

float text_width(std::string_view t) { return ImGui::CalcTextSize(t.data(), t.data() + t.size()).x; }

// The entry's callback: the string grows with the text; the keyboard's
// Enter inserts no line break unless Shift is held (a pasted break stays:
// no Enter is pressed then); and a plain Enter on a non-blank text takes
// the text out while the entry stays active, so what is typed next lands
// in an empty entry.
int entry_callback(ImGuiInputTextCallbackData* d) {
  auto* hook = static_cast<EntryHook*>(d->UserData);
  if (d->EventFlag == ImGuiInputTextFlags_CallbackResize) {
    hook->text->resize(static_cast<std::size_t>(d->BufTextLen));
    d->Buf = hook->text->data();
    return 0;
  }
  if (d->EventFlag == ImGuiInputTextFlags_CallbackCharFilter && d->EventChar == '\n') {
    const ImGuiIO& io = ImGui::GetIO();
    const bool enter = ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_Enter], false) ||
                       ImGui::IsKeyPressed(io.KeyMap[ImGuiKey_KeyPadEnter], false);
    if (enter && !io.KeyShift) return 1;
    return 0;
  }
  if (d->EventFlag == ImGuiInputTextFlags_CallbackAlways || d->EventFlag == ImGuiInputTextFlags_CallbackEdit) {
    // ImGui keeps its own copy of the text while the entry is active: the
    // wrap points follow an edit, then are laid anew, through its buffer.
    const std::string_view now(d->Buf, static_cast<std::size_t>(d->BufTextLen));
    if (now != hook->before) shift_soft_breaks(*hook->soft, hook->before, now);
    std::string text = unwrapped(now, *hook->soft);
    if (hook->enter && !hook->taken) {
      if (!trim_space(text).empty()) {
        d->DeleteChars(0, d->BufTextLen);
        hook->soft->clear();
        hook->before.clear();
        hook->taken = std::move(text);
        return 0;
      }
    }
    std::vector<std::size_t> next = soft_wrap_points(text, hook->wrap_width, text_width);
    for (const std::size_t i : *hook->soft)
      if (i < static_cast<std::size_t>(d->BufTextLen) && d->Buf[i] == '\n') d->Buf[i] = ' ';
    for (const std::size_t i : next) d->Buf[i] = '\n';
    if (next != *hook->soft) d->BufDirty = true;
    *hook->soft = std::move(next);
    hook->before.assign(d->Buf, static_cast<std::size_t>(d->BufTextLen));
  }
  return 0;
}

}  // namespace

std::string_view trim_space(std::string_view t) {
  while (!t.empty() && is_space(t.front())) t.remove_prefix(1);
  while (!t.empty() && is_space(t.back())) t.remove_suffix(1);
  return t;
}

std::optional<net::NetCommand> take_send(ComposerFields& c) {
  const std::string message(trim_space(c.composer_text));
  if (message.empty()) return std::nullopt;
  std::optional<net::NetCommand> cmd;
  if (c.edit_target) {
    cmd = net::cmd::EditMessage{message, *c.edit_target};
    c.edit_target.reset();
  } else if (c.reply_target) {
    c.reply_target.reset();
    cmd = net::cmd::SendReply{message, c.reply_quote};
    c.reply_quote = {};
  } else {
    cmd = net::cmd::SendText{message};
  }
  c.composer_text.clear();
  c.keep_focus = true;
  return cmd;
}

std::vector<std::size_t> soft_wrap_points(std::string_view text, float width,
                                          const std::function<float(std::string_view)>& width_of) {
  std::vector<std::size_t> out;
  if (width <= 0) return out;
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t line = 0;  // where the current shown line starts
  std::size_t last_blank = kNone;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    const bool end = i == text.size();
    if (!end && text[i] != ' ' && text[i] != '\n') continue;
    // [line, i) is the line so far up to the end of a word.
    if (last_blank != kNone && width_of(text.substr(line, i - line)) > width) {
      out.push_back(last_blank);
      line = last_blank + 1;
      // The word just ended may itself not fit the new line: it stays whole.
    }
    last_blank = kNone;
    if (end) break;
    if (text[i] == '\n')
      line = i + 1;
    else
      last_blank = i;
  }
  return out;
}

void shift_soft_breaks(std::vector<std::size_t>& points, std::string_view before, std::string_view after) {
  std::size_t prefix = 0;
  const std::size_t least = std::min(before.size(), after.size());
  while (prefix < least && before[prefix] == after[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < least - prefix && before[before.size() - 1 - suffix] == after[after.size() - 1 - suffix]) ++suffix;
  const std::size_t changed_end = before.size() - suffix;  // the edited span in `before`: [prefix, changed_end)
  std::vector<std::size_t> kept;
  for (const std::size_t p : points) {
    if (p < prefix)
      kept.push_back(p);
    else if (p >= changed_end)
      kept.push_back(p - before.size() + after.size());
  }
  points = std::move(kept);
}

bool typing_due(const std::optional<std::chrono::steady_clock::time_point>& last,
                std::chrono::steady_clock::time_point now) {
  if (!last) return true;
  if (now < *last) return false;
  return std::chrono::duration_cast<std::chrono::seconds>(now - *last) >= kTypingEvery;
}

bool has_icon_glyph(std::string_view t) {
  for (std::size_t i = 0; i < t.size();) {
    const char32_t cp = next_cp(t, i);
    if (cp >= 0xE000 && cp <= 0xF8FF) return true;
  }
  return false;
}

void remember_recent_emoji(std::vector<std::string>& recent, const std::string& emoji) {
  std::erase_if(recent, [&](const std::string& e) { return e == emoji || has_icon_glyph(e); });
  recent.insert(recent.begin(), emoji);
  if (recent.size() > kRecentEmojiMax) recent.resize(kRecentEmojiMax);
}

void remember_recent_emoji(state::Settings& settings, const std::string& emoji) {
  remember_recent_emoji(settings.recent_emoji, emoji);
  state::Settings::save(settings);
}

std::string returning_notice_text(std::string_view name) {
  return fmt::format("Возвращаемся в «{}» — писать можно будет сразу после возврата",
                     truncate_chars(name, kReturningNameMax));
}

std::vector<std::string_view> channel_sticker_names() {
  std::vector<std::string_view> out;
  for (std::string_view n : art::ART_NAMES)
    if (n.starts_with("stk_") && !n.ends_with("_anim")) out.push_back(n);
  return out;
}

void toggle_sticker_panel(ComposerFields& c) {
  c.sticker_panel_open = !c.sticker_panel_open;
  if (c.sticker_panel_open) c.emoji_panel_open = false;
}

void toggle_emoji_panel(ComposerFields& c) {
  c.emoji_panel_open = !c.emoji_panel_open;
  if (c.emoji_panel_open) c.sticker_panel_open = false;
}

void draw_returning_notice(uictx::Context& ctx, const std::string& name) {
  uictx::spinner(ctx, 8, 0xA1A9B8FF);
  ctx.repaint().request_repaint_after(ctx.viewport(), uictx::kSpinnerStepS);
  ImGui::SameLine();
  FontScope f(13);
  // Wrapped at the column's edge: a long channel name would run on into
  // the members column.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(ImGui::GetContentRegionAvail().x, 40.0f));
  chat_draw::text(returning_notice_text(name), theme::Palette::MUTED);
  ImGui::PopTextWrapPos();
  uictx::register_item(ctx, "returning_notice");
}

void draw_edit_bar(uictx::Context& ctx, std::string& text, std::optional<std::uint64_t>& edit_target) {
  const std::string x = glyph(theme::icon::X.cp) + "##edit_x";
  // The × keeps its place at the row's end: the words give way.
  const float room = ImGui::GetContentRegionAvail().x - composer_small_button_width(x.c_str()) - ImGui::GetStyle().ItemSpacing.x;
  {
    FontScope f(13);
    chat_draw::text(composer_bar_fit(fmt::format("{} Изменяю сообщение", glyph(theme::icon::PENCIL_SIMPLE.cp)), room),
                    theme::Palette::MUTED);
    uictx::register_item(ctx, "edit_bar");
  }
  ImGui::SameLine();
  if (ImGui::SmallButton(x.c_str())) {
    edit_target.reset();
    text.clear();
  }
  uictx::register_item(ctx, "edit_bar_close");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Не менять");
}

void draw_reply_bar(uictx::Context& ctx, const std::string& nick, const std::string& snippet,
                    std::optional<std::uint64_t>& reply_target) {
  const std::string x = glyph(theme::icon::X.cp) + "##reply_x";
  // A long quote is cut so that "Не отвечать" stays at the row's end, inside the column.
  const float room = ImGui::GetContentRegionAvail().x - composer_small_button_width(x.c_str()) - ImGui::GetStyle().ItemSpacing.x;
  {
    FontScope f(13);
    chat_draw::text(composer_bar_fit(fmt::format("{} Ответ {}: {}", glyph(theme::icon::ARROW_BEND_UP_LEFT.cp), nick, snippet), room),
                    theme::Palette::MUTED);
    uictx::register_item(ctx, "reply_bar");
  }
  ImGui::SameLine();
  if (ImGui::SmallButton(x.c_str())) reply_target.reset();
  uictx::register_item(ctx, "reply_bar_close");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Не отвечать");
}

void draw_recent_emoji_row(uictx::Context& ctx, ComposerFields& c, const std::vector<std::string>& recent,
                           ChatIntents& out) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, ImGui::GetStyle().ItemSpacing.y));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(3, 2));
  FontScope f(17);
  const std::vector<std::string> list = recent;  // a click changes the settings' list
  std::size_t n = 0, shown = 0;
  for (const auto& e : list) {
    const std::size_t i = n++;
    if (has_icon_glyph(e)) continue;
    if (shown++ > 0) ImGui::SameLine();
    const std::string label = fmt::format("{}##recent{}", e, i);
    if (ImGui::Button(label.c_str())) {
      c.composer_text += e;
      out.used_emoji.push_back(e);
    }
    uictx::register_item(ctx, fmt::format("recent_emoji#{}", i));
  }
  ImGui::PopStyleVar(2);
}

std::optional<std::string_view> draw_sticker_cells(uictx::Context& ctx, art::ArtCache* art, float width,
                                                   std::string_view id_prefix) {
  std::optional<std::string_view> picked;
  if (!art) return picked;
  uictx::WrapRow row(width, ImVec2(4, 4));
  for (std::string_view name : channel_sticker_names()) {
    const uictx::TextureHandle tex = art->texture(ctx, name);
    if (!tex) continue;  // a picture that does not decode is left out
    row.place(ImVec2(52, 52));
    const std::string id = fmt::format("{}{}", id_prefix, name);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id.c_str(), ImVec2(52, 52));
    ImGui::GetWindowDrawList()->AddImageRounded(tex->imgui_id(), at, ImVec2(at.x + 52, at.y + 52), ImVec2(0, 0),
                                                ImVec2(1, 1), IM_COL32_WHITE, 10);
    uictx::register_item(ctx, id);
    if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (clicked) picked = name;
  }
  return picked;
}

void draw_channel_sticker_grid(uictx::Context& ctx, ComposerFields& c, const ChatInputs& in, ChatIntents& out) {
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  if (auto name = draw_sticker_cells(ctx, in.art, width, "sticker:")) {
    // A sticker is a message of its own: text, reply and edit stay.
    out.commands.emplace_back(net::cmd::SendText{art::sticker_code(*name)});
    c.sticker_panel_open = false;
  }
}

void draw_emoji_panel(uictx::Context& ctx, ComposerFields& c, ChatIntents& out) {
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, 2));
  FontScope f(22);
  uictx::WrapRow row(width, ImVec2(2, 2));
  for (std::size_t i = 0; i < kEmojiPanel.size(); ++i) {
    const std::string label = fmt::format("{}##emoji{}", kEmojiPanel[i], i);
    const ImVec2 t = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    row.place(ImVec2(t.x + 8, t.y + 4));
    if (ImGui::Button(label.c_str())) {
      c.composer_text += kEmojiPanel[i];
      out.used_emoji.emplace_back(kEmojiPanel[i]);
    }
    uictx::register_item(ctx, fmt::format("emoji#{}", i));
  }
  ImGui::PopStyleVar();
}

void draw_composer(uictx::Context& ctx, ComposerFields& c, const ChatInputs& in, ChatIntents& out) {
  // The row's icon buttons are compact (the theme's button padding would
  // take most of a narrow column): the entry keeps room to type in.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(kComposerIconPadding, ImGui::GetStyle().FramePadding.y));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(kComposerIconGap, ImGui::GetStyle().ItemSpacing.y));
  if (icon_button(ctx, theme::icon::PAPERCLIP.cp, "attach", "Прикрепить файл (фото/видео/любой)", "composer_attach"))
    out.choose_files = true;  // the chooser runs beside the frame; its paths come on a later one
  ImGui::SameLine();
  if (icon_button(ctx, theme::icon::STICKER.cp, "stickers", "Стикеры", "composer_stickers",
                  c.sticker_panel_open ? std::optional(theme::accent()) : std::nullopt))
    toggle_sticker_panel(c);
  ImGui::SameLine();
  if (icon_button(ctx, theme::icon::SMILEY.cp, "emoji", "Эмодзи", "composer_emoji",
                  c.emoji_panel_open ? std::optional(theme::accent()) : std::nullopt))
    toggle_emoji_panel(c);
  ImGui::SameLine();
  // Held to record a voice memo; its timer or hint follows it on the row.
  out.memo_held = draw_memo_button(ctx, in.memo).held;
  ImGui::SameLine();

  // The entry: one row at rest, growing with its lines.
  // The entry takes what the row leaves free once the send button and its
  // gap are kept; a memo's timer drawn before it narrows it, never the
  // button off the row.
  const std::string send_label = glyph(theme::icon::PAPER_PLANE_TILT.cp) + "##send";
  float send_w = 0;
  {
    FontScope g(17);
    send_w = ImGui::CalcTextSize(send_label.c_str(), nullptr, true).x + 2 * ImGui::GetStyle().FramePadding.x;
  }
  FontScope f(13);
  const float width = std::max(1.0f, ImGui::GetContentRegionAvail().x - ImGui::GetStyle().ItemSpacing.x - send_w);
  // Long lines wrap at the entry's inner width (its padding and a scroll
  // bar's room aside): the shown text has line breaks at the wrap points.
  const float wrap_width = width - 2 * kEntryPadding.x - ImGui::GetStyle().ScrollbarSize;
  // Laid anew for this width while nobody types in it (ImGui then reads the
  // buffer as it is), and after a change from outside (sent, an emoji, a
  // draft, an edit's text).
  if (uictx::active_item_id() != ImGui::GetID("##composer") || unwrapped(c.entry_shown, c.soft_breaks) != c.composer_text) {
    std::vector<std::size_t> next = soft_wrap_points(c.composer_text, wrap_width, text_width);
    c.entry_shown = c.composer_text;
    for (const std::size_t i : next) c.entry_shown[i] = '\n';
    c.soft_breaks = std::move(next);
  }
  const int lines = 1 + static_cast<int>(std::count(c.entry_shown.begin(), c.entry_shown.end(), '\n'));
  const float height = std::min(kEntryMaxLines, lines) * ImGui::GetTextLineHeight() + 2 * kEntryPadding.y;
  ImGui::PushStyleColor(ImGuiCol_FrameBg, theme::im(theme::Palette::HOVER));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, kEntryPadding);
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 10);
  if (c.keep_focus) {
    ImGui::SetKeyboardFocusHere();
    c.keep_focus = false;
  }
  const ImVec2 at = ImGui::GetCursorScreenPos();
  EntryHook hook;
  hook.text = &c.entry_shown;
  hook.soft = &c.soft_breaks;
  hook.before = c.entry_shown;
  hook.wrap_width = wrap_width;
  hook.enter = uictx::enter_without_shift(ctx);
  bool changed = ImGui::InputTextMultiline(
      "##composer", c.entry_shown.data(), c.entry_shown.capacity() + 1, ImVec2(width, height),
      ImGuiInputTextFlags_CallbackResize | ImGuiInputTextFlags_CallbackCharFilter | ImGuiInputTextFlags_CallbackAlways |
          ImGuiInputTextFlags_CallbackEdit,
      entry_callback, &hook);
  // The callback ran on every active frame: the wrap points match the buffer.
  {
    std::string text = unwrapped(c.entry_shown, c.soft_breaks);
    changed = changed || text != c.composer_text;
    c.composer_text = std::move(text);
  }
  const bool focused = ImGui::IsItemActive();
  uictx::register_item(ctx, "composer_text");
  ImGui::PopStyleVar(2);
  ImGui::PopStyleColor();
  if (c.composer_text.empty() && !focused)
    ImGui::GetWindowDrawList()->AddText(ImVec2(at.x + 12, at.y + 7), kMuted, "Сообщение в канал…");

  if (changed && !trim_space(c.composer_text).empty() && typing_due(c.last_typing_sent, in.steady_now)) {
    out.commands.emplace_back(net::cmd::Typing{});
    c.last_typing_sent = in.steady_now;
  }
  // Enter in the focused entry: the text it took out is the one sent.
  bool send = false;
  if (hook.taken) {
    c.composer_text = std::move(*hook.taken);
    send = true;
  }
  if (focused && uictx::paste_shortcut_pressed(ctx)) out.paste_image = true;

  ImGui::SameLine();
  {
    FontScope g(17);
    if (ImGui::Button(send_label.c_str())) send = true;
  }
  uictx::register_item(ctx, "composer_send");
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("Отправить (Enter)");

  if (send) {
    if (auto cmd = take_send(c)) {
      out.commands.push_back(std::move(*cmd));
      if (focused) c.keep_focus = false;  // it never lost the focus
    }
  }
  ImGui::PopStyleVar(2);
}

void draw_composer_area(uictx::Context& ctx, ComposerFields& c, const std::optional<std::string>& returning,
                        const ChatInputs& in, ChatIntents& out) {
  if (returning) {
    ImGui::Dummy(ImVec2(1, 8));
    draw_returning_notice(ctx, *returning);
    ImGui::Dummy(ImVec2(1, 8));
    return;
  }
  if (c.sticker_panel_open) {
    ImGui::Dummy(ImVec2(1, 4));
    draw_channel_sticker_grid(ctx, c, in, out);
    ImGui::Separator();
  }
  if (c.emoji_panel_open) {
    ImGui::Dummy(ImVec2(1, 4));
    draw_emoji_panel(ctx, c, out);
    ImGui::Separator();
  }
  ImGui::Dummy(ImVec2(1, 2));
  if (!in.recent_emoji.empty()) draw_recent_emoji_row(ctx, c, in.recent_emoji, out);
  if (c.edit_target) draw_edit_bar(ctx, c.composer_text, c.edit_target);
  if (c.reply_target) {
    const std::string nick = c.reply_quote.nick, snippet = c.reply_quote.snippet;
    draw_reply_bar(ctx, nick, snippet, c.reply_target);
  }
  draw_composer(ctx, c, in, out);
  ImGui::Dummy(ImVec2(1, 2));
}

}  // namespace ui

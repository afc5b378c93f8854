// The title line, the room information and the voice-state chip.

#include "ui/channel_header/channel_title.h"

#include <algorithm>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/numbers.h"

namespace ui {

namespace ic = theme::icon;
using theme::Palette;

namespace {

// Works on the widget submitted last, so call it straight after the one it describes. The "%s"
// keeps a percent sign in a channel title from being read as a format.
void tooltip(const std::string& text) {
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text.c_str());
}

void small_label(const std::string& text, theme::Colour c) {
  ImGui::PushFont(theme::font(13));
  ImGui::TextColored(theme::im4(c), "%s", text.c_str());
  ImGui::PopFont();
}

}  // namespace

VoiceStateChipView decide_voice_state_notice(const state::StateSnapshot& s, bool deafened, theme::Colour accent) {
  // Stays false with no current id, or when the id matches no listed room (a channel's own id, for
  // example), so the later flags then decide.
  bool chat_only = false;
  if (s.current_channel)
    for (const auto& r : s.room_list)
      if (r.id == *s.current_channel) chat_only = !r.voice;
  VoiceStateChipView v;
  // Fills only the look of the chip; each branch sets the click behaviour itself.
  auto set = [&](const ic::Icon& icon, const char* label, theme::Colour c, const char* tip) {
    v.glyph = std::string(icon.utf8);
    v.label = label;
    v.colour = c;
    v.tooltip = tip;
  };
  if (chat_only) {
    set(ic::CHAT_CIRCLE, "Без голоса", Palette::WARN,
        "Это комната только для переписки — голос в ней не работает. Сменить тип: правой кнопкой по комнате → "
        "«Сделать голосовой».");
    // on_click stays empty here, so a chat-only room has no command to send even if the chip is
    // clicked.
    v.clickable = false;
  } else if (!s.self_voice_active) {
    set(ic::CHAT_CIRCLE, "Только чат", Palette::MUTED,
        "Эфир выключен — тебя не слышно и ты не слышишь. Нажми, чтобы войти в эфир");
    v.on_click = net::cmd::SetVoiceActive{true};
  } else if (deafened) {
    set(ic::SPEAKER_SIMPLE_X, "Не слышу", Palette::DANGER,
        "Звук выключен (наушники в нижнем ряду). Нажми, чтобы вовсе выйти из эфира");
    // Clicking a deafened or muted chip leaves the air altogether; it does not lift the deafening
    // or the mute. Only the off-air chip sends true.
    v.on_click = net::cmd::SetVoiceActive{false};
  } else if (s.self_muted) {
    set(ic::HEADPHONES, "Слушаю", accent,
        "Ты в эфире, но микрофон выключен — тебя не слышно. Нажми, чтобы остаться только в чате");
    v.on_click = net::cmd::SetVoiceActive{false};
  } else {
    set(ic::BROADCAST, "В эфире", Palette::ONLINE, "Ты в эфире: слышишь и говоришь. Нажми, чтобы остаться только в чате");
    v.on_click = net::cmd::SetVoiceActive{false};
  }
  return v;
}

std::optional<net::NetCommand> draw_voice_state_notice(uictx::Context& ctx, const VoiceStateChipView& v) {
  const theme::Response r = theme::icon_chip(ctx, v.glyph, v.label, v.colour, v.clickable);
  uictx::register_item(ctx, "voice_chip");
  tooltip(v.tooltip);
  if (r.clicked && v.clickable) return v.on_click;
  return std::nullopt;
}

namespace {

RoomInfoView room_info(const state::StateSnapshot& s, const TitleLineInputs& in) {
  RoomInfoView v;
  // Returns before anything else is filled, so no chip, count or typing text accompanies the pause
  // notice.
  if (in.return_channel) {
    v.paused = true;
    return v;
  }
  // Both entries may be null, which simply leaves the mark off.
  v.lock = in.channel && in.channel->has_password;
  v.hourglass = in.room && in.room->temp;
  v.chip = decide_voice_state_notice(s, in.deafened, in.accent);
  // Sets either count or typing, never both. With no current channel the count is still shown, as
  // 0.
  if (s.typing_nicks.empty()) {
    std::size_t n = 0;
    if (s.current_channel)
      n = static_cast<std::size_t>(std::count_if(s.user_list.begin(), s.user_list.end(), [&](const messages::UserInfo& u) {
        return u.channel_id == *s.current_channel;
      }));
    v.count = std::string(ic::USERS_THREE.utf8) + " " + count_text(n);
  } else {
    std::string names;
    for (const auto& n : s.typing_nicks) {
      if (!names.empty()) names += ", ";
      names += n;
    }
    v.typing = names + " печатает…";
  }
  return v;
}

}  // namespace

RoomInfoView room_info_for_width(RoomInfoView v, float available_width) {
  // The limit itself is too narrow: at 70 points the count goes, at 71 it stays. Typing text is
  // kept at any width, as the draw shortens it instead.
  if (available_width <= kRoomInfoCountMinWidth) v.count.reset();
  return v;
}

RoomInfoView decide_room_info(const state::StateSnapshot& s, const TitleLineInputs& in, float available_width) {
  return room_info_for_width(room_info(s, in), available_width);
}

TitleLineView decide_channel_title_line(const state::StateSnapshot& s, const TitleLineInputs& in) {
  return TitleLineView{in.title, room_info(s, in)};
}

std::string ellipsize(const std::string& text, float max_width) {
  // Measures in the font pushed at the moment of the call, so push the font the text will be drawn
  // in first.
  if (ImGui::CalcTextSize(text.c_str()).x <= max_width) return text;
  const std::string dots = "…";
  // May be negative when even the dots don't fit; the loop then stops at the first character and
  // the result is the dots alone.
  const float budget = max_width - ImGui::CalcTextSize(dots.c_str()).x;
  std::size_t end = 0;  // a byte offset on a character boundary
  for (std::size_t i = 0; i < text.size();) {
    // Steps over UTF-8 continuation bytes (10xxxxxx) so the cut never splits a character: in "Да"
    // the boundaries fall at bytes 2 and 4.
    std::size_t next = i + 1;
    while (next < text.size() && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) ++next;
    // Measures the whole prefix each time. With a width of 100 and dots of 10 the budget is 90, so
    // prefixes of 40, 80 and 120 points keep two characters.
    if (ImGui::CalcTextSize(text.data(), text.data() + next).x > budget) break;
    end = next;
    i = next;
  }
  return text.substr(0, end) + dots;
}

std::optional<net::NetCommand> draw_room_info(uictx::Context& ctx, const RoomInfoView& v) {
  std::optional<net::NetCommand> out;
  if (v.paused) {
    small_label("Эфир на паузе", Palette::WARN);
    uictx::register_item(ctx, "room_paused");
    return out;
  }
  bool first = true;
  // Puts each part beside the previous one. The first part gets no SameLine, otherwise it would
  // join the title's line.
  auto next = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  if (v.lock) {
    next();
    small_label(std::string(ic::LOCK.utf8), Palette::MUTED);
    uictx::register_item(ctx, "room_lock");
    tooltip("Приватный канал");
  }
  if (v.hourglass) {
    next();
    small_label(std::string(ic::HOURGLASS.utf8), Palette::WARN);
    uictx::register_item(ctx, "room_temporary");
    tooltip("Временная комната");
  }
  if (v.chip) {
    next();
    out = draw_voice_state_notice(ctx, *v.chip);
  }
  if (v.count) {
    next();
    small_label(*v.count, Palette::MUTED);
    uictx::register_item(ctx, "room_count");
    tooltip("Участников здесь");
  }
  if (v.typing) {
    next();
    // Must follow next(), so that the width is what remains to the right of the chip. The clamp
    // turns a negative remainder into 0.
    const std::string cut = ellipsize(*v.typing, std::max(0.0f, ImGui::GetContentRegionAvail().x));
    ImGui::TextUnformatted(cut.c_str());
    uictx::register_item(ctx, "room_typing");
  }
  return out;
}

std::optional<net::NetCommand> draw_channel_title_line(uictx::Context& ctx, const TitleLineView& v) {
  // The group makes the title and the row below it a single item for the caller's layout.
  ImGui::BeginGroup();
  ImGui::PushFont(theme::font(17, true));
  // Cut while the title font is still pushed; measured in another font, the ellipsis would land in
  // the wrong place.
  const std::string title = ellipsize(v.title, std::max(0.0f, ImGui::GetContentRegionAvail().x));
  ImGui::TextUnformatted(title.c_str());
  ImGui::PopFont();
  uictx::register_item(ctx, "channel_title");
  tooltip(v.title);
  // The width left for the row is measured where the row starts.
  auto out = draw_room_info(ctx, room_info_for_width(v.info, std::max(0.0f, ImGui::GetContentRegionAvail().x)));
  ImGui::EndGroup();
  return out;
}

std::optional<net::NetCommand> draw_channel_title_line(uictx::Context& ctx, const state::StateSnapshot& s,
                                                       const TitleLineInputs& in) {
  return draw_channel_title_line(ctx, decide_channel_title_line(s, in));
}

}  // namespace ui

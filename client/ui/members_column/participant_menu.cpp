// The participant menu: its rows for the member, the user's rights and the
// frame's voice and video values, and the thin draw that hands back what
// was clicked.

#include "ui/members_column/participant_menu.h"

#include <algorithm>
#include <cmath>

#include "imgui.h"
#include "theme/icons.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/members_column/members_column.h"

namespace ui {

namespace {
namespace ic = theme::icon;

// Builds the menu in stages: the decision turns the snapshot, the target member and the frame's
// inputs into an ordered row list, and the draw walks that list and passes a clicked row or moved
// slider to apply_participant_row, which records it as an intent. participant_context_menu then
// folds those intents into the column's own. The menu path changes no application state itself;
// hide_member_video is separate and edits the two containers it is handed.
ParticipantMenuRow divider() {
  ParticipantMenuRow r;
  r.kind = ParticipantRowKind::Divider;
  return r;
}
ParticipantMenuRow label_row(std::string text, bool danger) {
  ParticipantMenuRow r;
  r.kind = ParticipantRowKind::Label;
  r.text = std::move(text);
  r.danger = danger;
  return r;
}
ParticipantMenuRow item(const ic::Icon& icon, std::string text, ParticipantEffect effect, bool danger = false) {
  ParticipantMenuRow r;
  r.glyph = std::string(icon.utf8);
  // The label has to be built before the next line moves `text` away; in the other order it would
  // read a moved-from string.
  r.label = "pm:" + text;
  r.text = std::move(text);
  r.effect = effect;
  r.danger = danger;
  return r;
}

// The roles the commander may hand out: the own entry must be the squad's
// commander, and a room takes its parent channel's roles.
const std::vector<messages::RoleDef>* commander_roles(const state::StateSnapshot& s) {
  // Both optionals are dereferenced below, so a missing own user or channel ends here with null,
  // which the caller takes as "no role section".
  if (!s.own_user || !s.current_channel) return nullptr;
  const auto own = std::find_if(s.user_list.begin(), s.user_list.end(),
                                [&](const messages::UserInfo& u) { return u.user_id == *s.own_user; });
  if (own == s.user_list.end() || !own->is_commander) return nullptr;
  std::uint32_t key = *s.current_channel;
  // Climbs one level at most, because the loop stops at the first match. In room 12 with parent 5
  // the key becomes 5; a channel that is not in room_list keeps its own id.
  for (const auto& r : s.room_list)
    if (r.id == key) {
      key = r.parent;
      break;
    }
  const auto it = s.channel_roles.find(key);
  // An empty role list counts as none, so no heading appears without rows under it. The returned
  // pointer aims into the snapshot and must not outlive it.
  if (it == s.channel_roles.end() || it->second.empty()) return nullptr;
  return &it->second;
}
}  // namespace

// The product is taken in double on purpose. The float nearest 1.15 is slightly below it, so the
// double product is about 114.999998 and gives "114%", while a float product would round up to
// 115.
std::string gain_percent_text(float gain) {
  // Truncated toward zero; a hair under a whole number stays below it.
  return std::to_string(static_cast<long>(std::trunc(static_cast<double>(gain) * 100.0))) + "%";
}

ParticipantMenuView decide_participant_menu(const state::StateSnapshot& s, const messages::UserInfo& target,
                                            const ParticipantMenuInputs& in) {
  ParticipantMenuView v;
  v.user_id = target.user_id;
  v.nickname = target.nickname;
  v.gain = in.gain;
  auto& rows = v.rows;
  rows.push_back(item(ic::ENVELOPE, "Написать ЛС", ParticipantEffect::OpenDm));
  // Replaces the text-based label from item() with one that carries the member's id.
  rows.back().label = "pm_dm#" + std::to_string(target.user_id);
  if (const auto* roles = commander_roles(s)) {
    rows.push_back(divider());
    rows.push_back(label_row("Роль и волна", false));
    for (const auto& role : *roles) {
      ParticipantMenuRow r = item(ic::MEDAL_MILITARY, role.name, ParticipantEffect::Send);
      r.label = "pm:role:" + role.name;
      r.hint = "F" + std::to_string(role.freq);
      // The whole command is fixed at decision time, so a click only forwards it; the frequency
      // sent is the one shown in the hint.
      r.command = net::cmd::AssignRole{role.name, target.user_id, role.freq};
      rows.push_back(std::move(r));
    }
  }
  if (in.has_video) {
    rows.push_back(divider());
    rows.push_back(item(ic::MONITOR, "Видео на весь экран", ParticipantEffect::Fullscreen));
    if (in.video_hidden)
      rows.push_back(item(ic::VIDEO_CAMERA, "Вернуть видео в сетку", ParticipantEffect::ShowVideo));
    else
      rows.push_back(item(ic::EYE_SLASH, "Скрыть видео из сетки", ParticipantEffect::HideVideo));
  }
  rows.push_back(divider());
  {
    // The wording is the same in both states; the glyph, the danger colour and the hint tell
    // whether the mute is on.
    ParticipantMenuRow r = item(in.locally_muted ? ic::SPEAKER_SIMPLE_X : ic::SPEAKER_HIGH, "Заглушить для себя",
                                ParticipantEffect::ToggleLocalMute, in.locally_muted);
    if (in.locally_muted) r.hint = "выкл";
    r.stays_open = true;
    rows.push_back(std::move(r));
  }
  {
    ParticipantMenuRow r;
    r.kind = ParticipantRowKind::Volume;
    r.text = "Громкость";
    r.hint = gain_percent_text(in.gain);
    r.label = "pm:volume";
    // The slider row carries its effect like any item, so its changes go through
    // apply_participant_row too.
    r.effect = ParticipantEffect::SetGain;
    r.stays_open = true;
    rows.push_back(std::move(r));
  }
  if (s.own_is_admin) {
    rows.push_back(divider());
    rows.push_back(label_row("Модерация", true));
    ParticipantMenuRow mute = target.server_muted
                                  ? item(ic::MICROPHONE, "Снять сервер-мут", ParticipantEffect::Send, true)
                                  : item(ic::MICROPHONE_SLASH, "Сервер-мут (не слышен никому)", ParticipantEffect::Send, true);
    // Sends the opposite of the target's present flag, matching the text picked above: a muted
    // member gets false with "Снять сервер-мут".
    mute.command = net::cmd::SetServerMute{target.user_id, !target.server_muted};
    rows.push_back(std::move(mute));
    // Kick and ban use their own effects instead of Send and carry no command, so a click can only
    // lead to a confirmation.
    rows.push_back(item(ic::BOOT, "Кикнуть", ParticipantEffect::Kick, true));
    rows.push_back(item(ic::PROHIBIT, "Забанить", ParticipantEffect::Ban, true));
  }
  return v;
}

void apply_participant_row(const ParticipantMenuView& v, const ParticipantMenuRow& r, float gain,
                           ParticipantMenuIntents& out) {
  switch (r.effect) {
    // Returns before the closing check below, so a row without an effect leaves the menu open
    // although stays_open defaults to false.
    case ParticipantEffect::None: return;
    case ParticipantEffect::OpenDm: out.open_dm = true; break;
    case ParticipantEffect::Send:
      // A Send row without a command queues nothing but still closes the menu.
      if (r.command) out.commands.push_back(*r.command);
      break;
    case ParticipantEffect::Fullscreen: out.fullscreen_video = v.user_id; break;
    case ParticipantEffect::HideVideo: out.hide_video = v.user_id; break;
    case ParticipantEffect::ShowVideo: out.show_video = v.user_id; break;
    case ParticipantEffect::ToggleLocalMute: out.toggle_local_mute = v.user_id; break;
    // Repeats the slider's range because ImGui lets a value typed in with Ctrl+click go past a
    // slider's bounds: 3.5 is stored as 2.0.
    case ParticipantEffect::SetGain: out.set_gain = std::make_pair(v.user_id, std::clamp(gain, 0.0f, 2.0f)); break;
    case ParticipantEffect::Kick: out.confirm = confirm::Kick{v.user_id, v.nickname}; break;
    case ParticipantEffect::Ban: out.confirm = confirm::Ban{v.user_id, v.nickname}; break;
  }
  if (!r.stays_open) out.closed = true;
}

ParticipantMenuIntents draw_participant_menu(uictx::Context& ctx, const ParticipantMenuView& v) {
  ParticipantMenuIntents out;
  ImGui::Dummy(ImVec2(232, 0));  // the menu is at least 232 points wide
  theme::accent_label(ctx, v.nickname);
  for (const auto& r : v.rows) {
    switch (r.kind) {
      case ParticipantRowKind::Divider: theme::divider(ctx); break;
      case ParticipantRowKind::Label: theme::accent_label(ctx, r.text, r.danger); break;
      case ParticipantRowKind::Item: {
        const bool clicked = theme::menu_item(ctx, r.glyph, r.text, r.danger,
                                              r.hint ? std::optional<std::string_view>(*r.hint) : std::nullopt)
                                 .clicked;
        uictx::register_item(ctx, r.label);
        // Item rows pass the view's gain merely to fill the parameter; only SetGain reads it, and
        // the decision gives that effect to the volume row alone.
        if (clicked) apply_participant_row(v, r, v.gain, out);
        break;
      }
      case ParticipantRowKind::Volume: {
        // ImGui writes through this pointer and the view is const, so the slider works on a copy.
        // The new value leaves only as an intent, and the next frame starts again from the view's
        // gain.
        float gain = v.gain;
        ImGui::TextUnformatted(r.text.c_str());
        ImGui::SameLine();
        ImGui::SetNextItemWidth(std::max(120.0f, ImGui::GetContentRegionAvail().x));
        const std::string format = r.hint ? *r.hint : std::string();
        // The value text is decided; '%' is doubled for ImGui's format.
        std::string escaped;
        for (char c : format) escaped += c == '%' ? std::string("%%") : std::string(1, c);
        if (ImGui::SliderFloat("##pm_volume", &gain, 0.0f, 2.0f, escaped.c_str())) apply_participant_row(v, r, gain, out);
        uictx::register_item(ctx, r.label);
        break;
      }
    }
  }
  // Runs after the loop, so the remaining rows are still drawn and registered in the closing
  // frame. ImGui requires this call inside the popup, hence the draw must run between the popup's
  // begin and end.
  if (out.closed) ImGui::CloseCurrentPopup();
  return out;
}

void participant_context_menu(uictx::Context& ctx, const MemberRowView& row, MembersColumnIntents& out) {
  if (!row.menu) return;
  ParticipantMenuIntents m = draw_participant_menu(ctx, *row.menu);
  for (auto& c : m.commands) out.commands.push_back(std::move(c));
  m.commands.clear();
  // The direct conversation reuses the click already decided for the row, so the menu entry and
  // that click share one path.
  if (m.open_dm) apply_member_click(row.click, out);
  auto& p = out.participant;
  // Each field is copied only when set, so merging a row whose menu reported nothing does not
  // erase what an earlier row put into `out`.
  if (m.fullscreen_video) p.fullscreen_video = m.fullscreen_video;
  if (m.hide_video) p.hide_video = m.hide_video;
  if (m.show_video) p.show_video = m.show_video;
  if (m.toggle_local_mute) p.toggle_local_mute = m.toggle_local_mute;
  if (m.set_gain) p.set_gain = m.set_gain;
  if (m.confirm) p.confirm = std::move(m.confirm);
  // Accumulates with "or" for the same reason: a later row cannot reset a close already reported.
  p.closed = p.closed || m.closed;
}

// Safe to repeat: the set ignores a second insert and erasing an absent id changes nothing. The
// others keep their order, so hiding 3 in {3, 7, 3, 9} leaves {7, 9}.
void hide_member_video(std::uint64_t id, std::set<std::uint64_t>& hidden, std::vector<std::uint64_t>& order) {
  hidden.insert(id);
  order.erase(std::remove(order.begin(), order.end(), id), order.end());
}

}  // namespace ui

// decide_channel_menu: the entry table filtered by in_channel, may_manage
// and may_leave, with the dividers where they belong.

#include "ui/channel_list/channel_menu.h"

#include "deeplink/invite_link.h"
#include "imgui.h"
#include "theme/icons.h"
#include "theme/widgets.h"
#include "ui/channel_list/channel_order.h"
#include "ui/common/theme_words.h"

namespace ui {

namespace ic = theme::icon;

// Turns a channel, a room or a saved name into a list of menu entries, and draws such a list into
// an open popup. Each entry carries its finished action, so the drawing code needs no knowledge of
// rights and simply hands back the action of the clicked entry. For a channel the rights are
// worked out first, and a one-shot divider flag is used up by the next entry added, so a section's
// divider lands on whichever of its entries shows first. Nothing here sends a command or opens a
// window; the caller carries out the returned action.
ChannelMenuView decide_channel_menu(const state::StateSnapshot& s, const messages::ChannelInfo& c, bool in_channel,
                                    bool highlighted_current, const ChannelPrefsView& prefs,
                                    const std::string& last_server) {
  const bool may_manage = s.own_is_admin || channel_is_own(s, c);
  // The first channel of the snapshot's list cannot be left, nor can one outside the
  // subscriptions. An empty list skips the position test, which also keeps front() from being
  // called on it.
  const bool may_leave = prefs.is_subscribed(c.name) && (s.channel_list.empty() || s.channel_list.front().id != c.id);
  ChannelMenuView v;
  v.heading = c.name;
  bool divider = false;
  // Appends an entry with the pending divider and then clears the flag, so one request marks one
  // entry. The action is taken by value, which lets the caller reuse a for the next entry.
  auto add = [&](const ic::Icon& icon, std::string label, ChannelMenuAction a, bool danger = false) {
    v.entries.push_back({std::string(icon.utf8), std::move(label), danger, divider, std::move(a)});
    divider = false;
  };
  ChannelMenuAction a;
  if (!in_channel) {
    a.pin_window = c.id;
    a.command = net::cmd::RequestChannelPin{c.id, false};
    add(ic::QR_CODE, "Пин и QR-код…", a);
  }
  // Each entry starts from an empty action; without the reset the link entry would also carry the
  // pin window and its command.
  a = {};
  a.copy_link = deeplink::build_invite_link(last_server, c.name, prefs.password(c.name));
  add(ic::LINK, "Копировать ссылку", a);
  divider = true;
  a = {};
  a.create_room = c.id;
  add(ic::PLUS_CIRCLE, "Новая комната…", a);
  if (in_channel) {
    a = {};
    a.gallery = true;
    add(ic::IMAGES, "Медиа, файлы и ссылки", a);
    a = {};
    a.new_poll = true;
    add(ic::CHART_BAR, "Создать голосование…", a);
  }
  if (may_manage) {
    a = {};
    a.proxy_panel = c.id;
    add(ic::GLOBE, "Прокси канала…", a);
    divider = true;
    a = {};
    a.edit = std::make_pair(c.id, c.name);
    add(ic::PENCIL_SIMPLE, "Редактировать (имя, эмблема, тематика)", a);
    a = {};
    a.roles_editor = c.id;
    a.command = net::cmd::RequestChannelRoles{c.id};
    // A channel with no recorded theme gets the roles title of theme code 0.
    auto t = s.channel_themes.find(c.id);
    add(ic::MEDAL_MILITARY, std::string(ThemeWords::of(t == s.channel_themes.end() ? 0 : t->second).roles_title) + "…",
        a);
  }
  // Leave and delete share one divider: with both rights it lands above leave, with may_manage
  // alone above delete.
  if (may_leave || may_manage) divider = true;
  if (may_leave) {
    a = {};
    a.confirm = confirm::LeaveChannel{highlighted_current, c.id, c.name};
    add(ic::SIGN_OUT, "Покинуть канал", a, true);
  }
  if (may_manage) {
    a = {};
    a.confirm = confirm::DeleteChannel{c.id, c.name};
    add(ic::TRASH, "Удалить канал", a, true);
  }
  return v;
}

// Entries state their own divider here instead of using a running flag, and only delete asks for
// one. No rights are tested, so the caller must decide who gets this menu.
ChannelMenuView decide_room_menu(const messages::RoomInfo& r) {
  ChannelMenuView v;
  v.heading = r.name;
  auto add = [&](const ic::Icon& icon, std::string label, ChannelMenuAction a, bool danger = false, bool divider = false) {
    v.entries.push_back({std::string(icon.utf8), std::move(label), danger, divider, std::move(a)});
  };
  auto command = [](net::NetCommand c) {
    ChannelMenuAction a;
    a.command = std::move(c);
    return a;
  };
  ChannelMenuAction a;
  a.edit = std::make_pair(r.id, r.name);
  add(ic::PENCIL_SIMPLE, "Переименовать комнату", a);
  // The lifetimes are the create-room form's: a day, three days, and 0 for
  // "while people are in it" (temporary) or no end (permanent).
  if (r.temp) {
    add(ic::HOURGLASS, "Продлить на сутки", command(net::cmd::SetRoomLife{r.id, kRoomLifeDayMin, true}));
    add(ic::HOURGLASS, "Продлить на трое суток", command(net::cmd::SetRoomLife{r.id, kRoomLifeThreeDaysMin, true}));
    add(ic::PUSH_PIN, "Оставить навсегда", command(net::cmd::SetRoomLife{r.id, 0, false}));
  } else {
    add(ic::HOURGLASS, "Сделать временной", command(net::cmd::SetRoomLife{r.id, 0, true}));
  }
  if (r.voice)
    add(ic::CHAT_TEXT, "Сделать текстовой", command(net::cmd::SetRoomVoice{r.id, false}));
  else
    add(ic::SPEAKER_HIGH, "Сделать голосовой", command(net::cmd::SetRoomVoice{r.id, true}));
  a = {};
  a.confirm = confirm::DeleteRoom{r.id, r.name};
  add(ic::TRASH, "Удалить комнату", a, true, true);
  return v;
}

ChannelMenuView decide_saved_menu(const std::string& name) {
  ChannelMenuView v;
  v.heading = name;
  ChannelMenuAction a;
  a.leave_saved = name;
  v.entries.push_back({std::string(ic::SIGN_OUT.utf8), "Покинуть канал", true, false, a});
  return v;
}

std::optional<ChannelMenuAction> draw_channel_menu(uictx::Context& ctx, const ChannelMenuView& v) {
  std::optional<ChannelMenuAction> out;
  ImGui::Dummy(ImVec2(232, 0));  // the menu is at least 232 points wide
  theme::accent_label(ctx, v.heading);
  for (const auto& e : v.entries) {
    if (e.divider_before) theme::divider(ctx);
    const bool clicked = theme::menu_item(ctx, e.glyph, e.label, e.danger).clicked;
    uictx::register_item(ctx, "menu:" + e.label);
    // The first click wins, but the loop goes on so that the remaining entries are still drawn and
    // registered this frame.
    if (clicked && !out) {
      out = e.action;
      // This closes the popup being drawn, so the function must run between that popup's begin and
      // end.
      ImGui::CloseCurrentPopup();
    }
  }
  return out;
}

}  // namespace ui

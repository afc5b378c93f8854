// The channel list and the channel forms: what their clicks ask (joins,
// menus, the create and edit forms, the emblem pick).

#include <openssl/rand.h>

#include "app/app.h"
#include "ui/channel_list/create_button.h"
#include "ui/common/memory_keys.h"
#include "ui/main_window/main_window.h"
#include "uictx/queries.h"

namespace app {

// Each intent is an optional or a flag, so several can apply in one call and they run in the order
// written. The direct channel actions come first, the list's own state and picture fetches next,
// and connecting last.
void App::apply_channel_list(uictx::Context& ctx, const state::StateSnapshot& s, const ui::ChannelListIntents& cl) {
  auto& mw = main_window;
  if (cl.toggle_favorite) chanprefs.toggle_favorite(*cl.toggle_favorite);
  if (cl.open_password_prompt) {
    mw.dialogs.password_prompt_channel = *cl.open_password_prompt;
    // Drops the message left by an earlier prompt, so it does not show up under another channel.
    mw.dialogs.password_prompt_message.reset();
  }
  if (cl.open_create_channel) {
    ui::open_create_dialog(mw.dialogs.create_channel_open, channel_list.forms);
  }
  if (cl.menu_action) {
    const ui::ChannelMenuAction& a = *cl.menu_action;
    // The menu's PIN item goes through request_channel_pin with its window.
    const bool pin = a.pin_window && a.command == net::NetCommand{net::cmd::RequestChannelPin{*a.pin_window, false}};
    if (a.command && !pin) send(*a.command);
    if (a.pin_window) request_channel_pin(*a.pin_window);
    if (a.create_room) {
      mw.dialogs.create_room_channel = *a.create_room;
      ui::reset_create_room_form(channel_list.forms);
    }
    if (a.gallery) mw.dialogs.gallery_open = true;
    if (a.new_poll) mw.dialogs.poll_draft = ui::PollDraft{"", {"", ""}};
    if (a.proxy_panel) open_channel_proxy_panel(*a.proxy_panel);
    if (a.edit) {
      mw.dialogs.edit_channel_id = a.edit->first;
      channel_list.forms.edit_name = a.edit->second;
    }
    if (a.roles_editor) {
      // The editor starts from the roles the snapshot holds (none: an empty list).
      mw.dialogs.roles_editor = *a.roles_editor;
      const auto it = s.channel_roles.find(*a.roles_editor);
      // The drafts are a copy, so editing them leaves the snapshot's roles as they were.
      members.role_drafts = it == s.channel_roles.end() ? std::vector<messages::RoleDef>{} : it->second;
    }
    if (a.confirm) mw.pending_confirm = *a.confirm;
    if (a.leave_saved) chanprefs::leave_channel_item(chanprefs, *a.leave_saved);
    if (a.copy_link) {
      ImGui::SetClipboardText(a.copy_link->c_str());
      ui::show_copy_toast(ctx, uictx::input_time(ctx), "Ссылка скопирована");
      ctx.repaint().request_repaint(ctx.viewport());
    }
  }
  ui::apply_channel_list_intents(channel_list, cl);
  pictures.fetch(ctx, core_, cl.wanted_emblems);
  pictures.fetch(ctx, cl.wanted_theme_icons);
  if (cl.servers.connect_to) {
    // Stored before connect(), which is given no address of its own.
    settings.last_server = *cl.servers.connect_to;
    session.connect();
  }
}

// Takes the intents by mutable reference because the commands and the emblem are moved out of
// them; the same intents must not be applied twice.
void App::apply_channel_forms(ui::ChannelFormIntents& f) {
  auto& mw = main_window;
  for (auto& c : f.commands) send(std::move(c));
  if (f.create_channel) {
    // A private channel's password is made here from the secure generator
    // and kept before the channel exists, so invites work at once.
    std::optional<std::string> password;
    if (f.create_channel->is_private) {
      std::array<std::uint8_t, 8> bytes{};
      // RAND_bytes returns 1 only on success. On failure the return leaves the create dialog open,
      // with no password kept and no channel requested, and skips the remaining intents below; the
      // commands sent above stay sent.
      if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        mw.notice = "Не удалось создать пароль канала";
        return;
      }
      password = ui::channel_password_hex(bytes);
      chanprefs.set_password(f.create_channel->name, *password);
    }
    // A public channel goes out with an empty optional as its password. The name is copied, not
    // moved, because the emblem below is kept under it until App::update finds it can be uploaded.
    send(net::cmd::CreateChannel{f.create_channel->name, password, f.create_channel->theme});
    if (f.create_channel->emblem)
      files.set_pending_emblem(f.create_channel->name, std::move(*f.create_channel->emblem));
    mw.dialogs.create_channel_open = false;
  }
  if (f.switch_to_room) {
    mw.dialogs.create_channel_open = false;
    mw.dialogs.create_room_channel = *f.switch_to_room;
    ui::reset_create_room_form(channel_list.forms);
  }
  // Runs after the switch above, so if both are set the room form ends up closed.
  if (f.close_create_room) mw.dialogs.create_room_channel.reset();
  if (f.expand) channel_list.expanded_channels.insert(*f.expand);
  if (f.close_edit) mw.dialogs.edit_channel_id.reset();
  // Assigned only when present, so a frame without a password keeps the earlier one for
  // session.password_and_join_denial in App::update.
  if (f.join_password) channel_list.join_password = f.join_password;
  if (f.clear_prompt_message) mw.dialogs.password_prompt_message.reset();
}

}  // namespace app

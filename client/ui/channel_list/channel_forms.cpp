// channel_forms: the four forms; names are trimmed, blank ones ignored.

#include "ui/channel_list/channel_forms.h"

#include "imgui.h"
#include "state/shared/lossy_utf8.h"
#include "theme/icons.h"
#include "theme/palette.h"
#include "theme/theme.h"
#include "theme/widgets.h"
#include "ui/common/text_field.h"
#include "ui/channel_list/emblem_picker.h"
#include "ui/channel_list/theme_picker.h"

namespace ui {

namespace ic = theme::icon;

// A starting value, not a lock: the create form applies it when a theme is picked, replacing
// whatever the privacy toggle held, and the user may flip the toggle again afterwards.
bool theme_default_private(std::uint8_t code) { return code == 1 || code == 3 || code == 4; }

std::string channel_password_hex(const std::array<std::uint8_t, 8>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    // The high four bits go first and a leading zero is kept, so each byte gives two digits: 0x0A
    // becomes "0a", and eight bytes make 16 characters whatever their values.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

// Touches only the create-channel fields; the room fields, edit_name and emblem_busy keep what
// they hold.
void reset_create_channel_form(ChannelFormFields& f) {
  f.channel_name.clear();
  f.channel_theme = 0;
  f.channel_private = false;
  f.channel_emblem.reset();
}

// Lifetime 0 matches the first entry of the lifetime choices, so that one is already selected when
// the user turns the temporary toggle on.
void reset_create_room_form(ChannelFormFields& f) {
  f.room_name.clear();
  f.room_voice = true;
  f.room_temporary = false;
  f.room_lifetime = 0;
}

namespace {

void muted(float size, const std::string& text) {
  ImGui::PushFont(theme::font(size));
  ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::MUTED));
  // The text goes through "%s" because it can hold a channel's name, where a percent sign must not
  // be read as a format.
  ImGui::TextWrapped("%s", text.c_str());
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Enter in the field that just lost the focus submits; else the button does.
bool field_or_button(uictx::Context& ctx, const char* id, std::string& text, const char* button, const char* label,
                     const char* button_label, ImGuiInputTextFlags flags = 0) {
  ImGui::SetNextItemWidth(-FLT_MIN);
  text_field(id, "", text, flags);
  // Has to be read right after the field, since ImGui answers for the last item submitted. Losing
  // focus alone, by a click elsewhere for instance, does not submit: Enter must be pressed in that
  // same pass.
  const bool enter = ImGui::IsItemDeactivated() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter));
  uictx::register_item(ctx, label);
  // On this path the button is neither drawn nor registered for the pass.
  if (enter) return true;
  const bool clicked = theme::accent_button(ctx, button).clicked;
  uictx::register_item(ctx, button_label);
  return clicked;
}

}  // namespace

void draw_create_channel_form(uictx::Context& ctx, std::optional<std::uint32_t> current, ChannelFormFields& f,
                              ChannelFormIntents& out, const theme_icons::ThemeIconCache* icons) {
  if (current) {
    // The click result is dropped because this mode is already the active one; only the other
    // button reports a switch.
    theme::accent_button(ctx, "КАНАЛ");
    uictx::register_item(ctx, "form_mode_channel");
    ImGui::SameLine();
    if (ImGui::Button("КОМНАТА")) out.switch_to_room = *current;
    uictx::register_item(ctx, "form_mode_room");
    ImGui::Dummy(ImVec2(1, 8));
  }
  theme::section_header(ctx, "СОЗДАТЬ СВОЙ");
  ImGui::TextUnformatted("Название канала:");
  ImGui::SetNextItemWidth(-FLT_MIN);
  text_field("##channel_name", "", f.channel_name);
  uictx::register_item(ctx, "channel_form_name");
  ImGui::Dummy(ImVec2(1, 4));
  muted(13, "Тематика:");
  if (auto code = channel_theme_description(ctx, f.channel_theme, icons, &out.wanted_theme_icons)) {
    f.channel_theme = *code;
    // Set before the toggle is drawn below, so the toggle shows the new value in the same pass.
    f.channel_private = theme_default_private(*code);
  }
  ImGui::Dummy(ImVec2(1, 2));
  theme::toggle_row(ctx, "Приватный (в списке не виден)", f.channel_private);
  uictx::register_item(ctx, "channel_form_private");
  theme::hint(ctx, "Вход — только по пину, QR или приглашению в ЛС.");
  ImGui::Dummy(ImVec2(1, 4));
  const EmblemPickerIntents emblem = draw_emblem_picker(ctx, f.channel_emblem.has_value(), f.emblem_busy);
  if (emblem.pick) out.pick_emblem = ChannelFormIntents::PickEmblem{};
  // Clearing acts on the form's own bytes at once, while a pick is only reported through the
  // intents.
  if (emblem.clear) f.channel_emblem.reset();
  ImGui::Dummy(ImVec2(1, 8));
  if (theme::accent_button(ctx, "Создать").clicked) {
    const std::string name(state::trim_unicode_space(f.channel_name));
    if (!name.empty()) {
      out.create_channel =
          ChannelFormIntents::CreateChannel{name, f.channel_private, f.channel_theme, std::move(f.channel_emblem)};
      // Moving from an optional leaves it engaged around a moved-from vector; without this reset
      // has_value() would stay true and the picker would be told an emblem is still there.
      f.channel_emblem.reset();
    }
  }
  uictx::register_item(ctx, "channel_form_create");
}

void draw_create_room_form(uictx::Context& ctx, const std::string& channel_name, std::uint32_t channel_id,
                           ChannelFormFields& f, ChannelFormIntents& out) {
  if (!channel_name.empty()) muted(11, "Внутри канала «" + channel_name + "»");
  ImGui::Dummy(ImVec2(1, 4));
  ImGui::TextUnformatted("Название комнаты:");
  ImGui::SetNextItemWidth(-FLT_MIN);
  text_field("##room_name", "", f.room_name);
  uictx::register_item(ctx, "room_form_name");
  ImGui::Dummy(ImVec2(1, 6));
  theme::section_header(ctx, "ТИП");
  // Both choices read the one flag, so exactly one is highlighted, and clicking the selected one
  // again changes nothing.
  if (ImGui::Selectable((std::string(ic::SPEAKER_HIGH.utf8) + "  Голосовая").c_str(), f.room_voice, 0, ImVec2(120, 0)))
    f.room_voice = true;
  uictx::register_item(ctx, "room_form_voice");
  ImGui::SameLine();
  if (ImGui::Selectable("#  Только чат", !f.room_voice, 0, ImVec2(120, 0))) f.room_voice = false;
  uictx::register_item(ctx, "room_form_chat");
  ImGui::Dummy(ImVec2(1, 6));
  theme::toggle_row(ctx, "Временная", f.room_temporary);
  uictx::register_item(ctx, "room_form_temporary");
  if (f.room_temporary) {
    ImGui::Dummy(ImVec2(1, 2));
    // Label and lifetime in minutes: 1440 is 24 × 60 and 4320 is three times that. 0 sets no fixed
    // time and stands for the "пока есть люди" choice.
    const std::pair<const char*, std::uint32_t> lifetimes[] = {{"пока есть люди", 0}, {"сутки", 1440}, {"3 дня", 4320}};
    bool first = true;
    for (const auto& [text, minutes] : lifetimes) {
      if (!first) ImGui::SameLine();
      first = false;
      // Each choice is as wide as its own text; a Selectable of width 0 would stretch over the
      // rest of the row and leave no space for the next one beside it.
      const ImVec2 sz = ImGui::CalcTextSize(text);
      if (ImGui::Selectable(text, f.room_lifetime == minutes, 0, sz)) f.room_lifetime = minutes;
      uictx::register_item(ctx, std::string("lifetime#") + std::to_string(minutes));
    }
    ImGui::PushFont(theme::font(11));
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::WARN));
    ImGui::TextWrapped("%s", "Временная комната исчезнет вместе со всей перепиской в ней — за 10 минут придёт "
                             "предупреждение в чат.");
    ImGui::PopStyleColor();
    ImGui::PopFont();
    if (f.room_lifetime == 0)
      muted(11, "«Пока есть люди»: опустевшая комната живёт ещё 15 минут — вылет из игры её не убьёт.");
  }
  ImGui::Dummy(ImVec2(1, 8));
  if (theme::accent_button(ctx, "Создать").clicked) {
    const std::string name(state::trim_unicode_space(f.room_name));
    if (!name.empty()) {
      // The form remembers a lifetime even after the toggle is switched off, so it is sent only
      // for a temporary room: choosing 4320 and then turning the toggle off sends 0. A temporary
      // room may send 0 too, so the separate flag is what tells the two apart.
      out.commands.push_back(net::cmd::CreateRoom{name, channel_id, f.room_temporary ? f.room_lifetime : 0,
                                                  f.room_voice, f.room_temporary});
      out.expand = channel_id;
      out.close_create_room = true;
    }
  }
  uictx::register_item(ctx, "room_form_create");
}

void draw_edit_form(uictx::Context& ctx, std::uint32_t id, bool is_room, std::uint8_t current_theme,
                    ChannelFormFields& f, ChannelFormIntents& out, bool has_emblem, const theme_icons::ThemeIconCache* icons) {
  ImGui::TextUnformatted("Название:");
  if (field_or_button(ctx, "##edit_name", f.edit_name, "Переименовать", "edit_name", "edit_rename")) {
    const std::string name(state::trim_unicode_space(f.edit_name));
    // A name of spaces only sends nothing and leaves the form open.
    if (!name.empty()) {
      out.commands.push_back(net::cmd::RenameChannel{name, id});
      out.close_edit = true;
    }
  }
  // Rooms end here: the emblem and theme commands below are offered for channels only.
  if (is_room) return;
  ImGui::Dummy(ImVec2(1, 12));
  ImGui::Separator();
  ImGui::Dummy(ImVec2(1, 6));
  theme::section_header(ctx, "Эмблема канала");
  {
    EmblemEditorIntents e = draw_channel_emblem_editor(ctx, id, has_emblem, f.emblem_busy);
    if (e.pick) out.pick_emblem = ChannelFormIntents::PickEmblem{id};
    if (e.remove) out.commands.push_back(std::move(*e.remove));
  }
  muted(11, "PNG/JPG/GIF · любое фото само ужмётся · видна всем в списке");
  ImGui::Dummy(ImVec2(1, 6));
  theme::section_header(ctx, "Тематика");
  // Unlike in the create form, a pick is queued as a command immediately and nothing is stored in
  // the fields; the form stays open, and the selection shown follows the current_theme the caller
  // passes in.
  if (auto code = channel_theme_description(ctx, current_theme, icons, &out.wanted_theme_icons))
    out.commands.push_back(net::cmd::SetChannelTheme{id, *code});
  theme::hint(ctx, "Меняет слова интерфейса и цвет — у всех в канале.");
}

void draw_password_prompt(uictx::Context& ctx, std::uint32_t channel_id, const std::optional<std::string>& message,
                          std::string& password, ChannelFormIntents& out) {
  if (message) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme::im4(theme::Palette::DANGER));
    ImGui::TextWrapped("%s %s", std::string(ic::X_CIRCLE.utf8).c_str(), message->c_str());
    ImGui::PopStyleColor();
    uictx::register_item(ctx, "password_prompt_message");
  }
  ImGui::TextUnformatted("Введите пароль:");
  // The call stands left of the && so that the field is drawn even while the password is empty.
  // The password is not trimmed as names are: spaces at its ends are part of it and are sent.
  if (field_or_button(ctx, "##channel_password", password, "Войти", "password_input", "password_join",
                      ImGuiInputTextFlags_Password) &&
      !password.empty()) {
    // The password is reported together with its channel id, besides going into the join command,
    // so the caller can tell which channel it was tried on.
    out.join_password = std::make_pair(channel_id, password);
    out.clear_prompt_message = true;
    out.commands.push_back(net::cmd::JoinChannel{password, channel_id});
  }
}

}  // namespace ui

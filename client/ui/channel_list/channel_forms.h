#pragma once
// The create-channel, create-room, edit and password forms: the bodies of
// the dialog host's windows, editing their fields in ChannelFormFields and
// reporting what their buttons did. GUI thread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "net/commands/net_command.h"
#include "ui/channel_list/channel_list_state.h"
#include "ui/channel_list/theme_picker.h"
#include "uictx/context.h"

namespace ui {

// Privacy a picked theme switches to: private for 1, 3 and 4.
bool theme_default_private(std::uint8_t code);
// The private channel's password: 16 lower-case hex digits, first byte first.
std::string channel_password_hex(const std::array<std::uint8_t, 8>& bytes);

struct ChannelFormIntents {
  // "Создать" of the create-channel form: App makes the password of a
  // private channel, stores it, then sends CreateChannel.
  struct CreateChannel {
    std::string name;  // trimmed, not empty
    bool is_private = false;
    std::uint8_t theme = 0;
    std::optional<std::vector<std::uint8_t>> emblem;  // moved out of the form: App keeps it as pending_emblem
  };
  std::optional<CreateChannel> create_channel;
  std::optional<std::uint32_t> switch_to_room;  // "КОМНАТА": the room form for that channel
  std::vector<net::NetCommand> commands;
  bool close_create_room = false;
  std::optional<std::uint32_t> expand;  // the channel a room was created in
  bool close_edit = false;
  std::optional<std::pair<std::uint32_t, std::string>> join_password;
  bool clear_prompt_message = false;
  // An emblem pick to start: for the create form (no channel) or for the
  // edited channel (its picture is uploaded as it comes).
  struct PickEmblem {
    std::optional<std::uint32_t> channel;
  };
  std::optional<PickEmblem> pick_emblem;
  std::vector<theme_icons::IconWanted> wanted_theme_icons;  // the chips drawn without their picture
};

// The "КАНАЛЫ" row's "+" resets the create form this way.
void reset_create_channel_form(ChannelFormFields& f);
void reset_create_room_form(ChannelFormFields& f);

// current_channel: the snapshot's current id resolved to its channel, for the mode switch.
// icons: the theme chips' pictures, read only (none: names only); the ones
// not made yet come back in out.wanted_theme_icons.
void draw_create_channel_form(uictx::Context& ctx, std::optional<std::uint32_t> current_channel, ChannelFormFields& f,
                              ChannelFormIntents& out, const theme_icons::ThemeIconCache* icons = nullptr);
void draw_create_room_form(uictx::Context& ctx, const std::string& channel_name, std::uint32_t channel_id,
                           ChannelFormFields& f, ChannelFormIntents& out);
// current_theme: the channel's theme code (0 when none); rooms show only the name.
// has_emblem: the channel's list entry says it has one ("Убрать" is shown).
void draw_edit_form(uictx::Context& ctx, std::uint32_t id, bool is_room, std::uint8_t current_theme,
                    ChannelFormFields& f, ChannelFormIntents& out, bool has_emblem = false,
                    const theme_icons::ThemeIconCache* icons = nullptr);
void draw_password_prompt(uictx::Context& ctx, std::uint32_t channel_id, const std::optional<std::string>& message,
                          std::string& password, ChannelFormIntents& out);

}  // namespace ui

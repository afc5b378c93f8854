/*
 * Ties each JSON key to a pointer to member, held in a variant whose active alternative decides
 * which JSON type the reader accepts. For an object the reader searches the table by key; for an
 * array it takes entries by a running index. Either way it applies the member pointer to its own
 * Settings and uses the entry's index as the bit in ParsedSettings::present.
 */
#pragma once
// The 59 keys of settings.json in written order, each bound to its field.
// Shared by the reader and the writer so that the two cannot disagree on a
// name, a type or the order (the array form of the file depends on it).

#include <array>
#include <string_view>
#include <variant>

#include "state/settings/settings.h"

namespace state::settings_fields {

using Member = std::variant<std::string Settings::*,                            // string
                            std::optional<std::string> Settings::*,             // string-or-null
                            bool Settings::*,                                   // bool
                            float Settings::*,                                  // any number
                            std::uint32_t Settings::*,                          // integer 0..2^32-1
                            std::uint8_t Settings::*,                           // integer 0..255
                            std::vector<std::string> Settings::*,               // array of strings
                            std::map<std::uint64_t, OverlayTile> Settings::*,   // overlay_tiles
                            std::map<std::string, std::string> Settings::*>;    // channel_passwords

// Setting secret does not make a load unprotect the value: unprotect_secrets names its three
// fields itself, so a new secret needs a step there too.
struct Field {
  std::string_view key;
  Member member;
  bool secret = false;  // written protected
};

// The member's name becomes the key, so TAL_FIELD(agc) gives "agc" with &Settings::agc. Renaming a
// member therefore renames its key, and the value under the old key is skipped as unknown.
#define TAL_FIELD(name) Field{#name, &Settings::name}
#define TAL_SECRET(name) Field{#name, &Settings::name, true}

// Position matters: the third element of an array file is index 2, input_device, so an entry
// inserted midway shifts the later ones for existing array files. Keep kKeyCount equal to the
// list: too many entries fail to compile, but too few leave trailing ones with an empty key and a
// null member pointer.
inline const std::array<Field, Settings::kKeyCount> kFields{{
    TAL_FIELD(nickname),          TAL_FIELD(last_server),         TAL_FIELD(input_device),
    TAL_FIELD(output_device),     TAL_FIELD(ptt_key),             TAL_FIELD(mute_key),
    TAL_FIELD(deafen_key),        TAL_FIELD(radio_keys),          TAL_FIELD(master_volume),
    TAL_FIELD(mic_gain),          TAL_FIELD(beep_volume),         TAL_FIELD(voice_active),
    TAL_FIELD(vox_enabled),       TAL_FIELD(vox_threshold),       TAL_FIELD(vox_hangover_ms),
    TAL_SECRET(admin_pass),       TAL_FIELD(noise_suppression),   TAL_FIELD(agc),
    TAL_FIELD(high_pass),         TAL_FIELD(echo_suppression),    TAL_FIELD(jitter_ms),
    TAL_FIELD(jitter_migrated),   TAL_FIELD(echo_migrated),       TAL_FIELD(close_to_tray),
    TAL_FIELD(overlay_enabled),   TAL_FIELD(overlay_corner),      TAL_FIELD(overlay_width),
    TAL_FIELD(overlay_icon_size), TAL_FIELD(overlay_show_media),  TAL_FIELD(overlay_custom),
    TAL_FIELD(overlay_pos_x),     TAL_FIELD(overlay_pos_y),       TAL_FIELD(grid_dim),
    TAL_FIELD(overlay_tiles),     TAL_FIELD(stream_quality),      TAL_FIELD(hide_own_video),
    TAL_FIELD(avatar_path),       TAL_FIELD(last_channel),        TAL_FIELD(subscribed),
    TAL_FIELD(recent_emoji),      TAL_SECRET(channel_passwords),  TAL_FIELD(accent_idx),
    TAL_FIELD(ui_scale),          TAL_FIELD(bio),                 TAL_SECRET(auth_token),
    TAL_FIELD(account_email),     TAL_FIELD(chat_history),        TAL_FIELD(chat_history_gb),
    TAL_FIELD(chat_photos),       TAL_FIELD(chat_video_play),     TAL_FIELD(onboarding_done),
    TAL_FIELD(dm_encrypt_files),  TAL_FIELD(video_autoplay),      TAL_FIELD(notify_channel_messages),
    TAL_FIELD(notify_dm),         TAL_FIELD(notify_mentions_only), TAL_FIELD(notify_sound),
    TAL_FIELD(notify_vibrate),    TAL_FIELD(notify_dnd_in_call),
}};

#undef TAL_FIELD
#undef TAL_SECRET

}  // namespace state::settings_fields

#pragma once
// Settings: the user's preferences kept in settings.json in the application
// data folder. A plain value; the application object owns its copy on the
// user-interface thread, which is the only thread that loads or saves it.
// The fields are in the order in which they are written; secrets
// (admin_pass, auth_token, every channel_passwords value) are held in clear
// here and protected only inside save, unprotected only inside load.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace state {

// One remembered popped-out overlay tile.
struct OverlayTile {
  float x = 0.0f;     // screen position of the tile's window
  float y = 0.0f;
  float size = 0.0f;  // size of the tile's window

  friend bool operator==(const OverlayTile&, const OverlayTile&) = default;
};

struct Settings {
  std::string nickname;                        // "Позывной"; default from USERNAME / USER
  std::string last_server;                     // "host:port"; default service host + ":7001"
  std::optional<std::string> input_device;     // null: system default
  std::optional<std::string> output_device;    // null: system default
  std::string ptt_key = "Space";               // key names; "" binds nothing
  std::string mute_key;
  std::string deafen_key;
  bool radio_keys = false;
  float master_volume = 1.0f;                  // factors
  float mic_gain = 1.0f;
  float beep_volume = 0.25f;                   // 0 switches tones off
  bool voice_active = false;                   // a missing key reads as true
  bool vox_enabled = false;
  float vox_threshold = 0.03f;
  std::uint32_t vox_hangover_ms = 800;         // ms
  std::string admin_pass;                      // protected in the file
  bool noise_suppression = true;
  bool agc = true;
  bool high_pass = true;
  bool echo_suppression = true;
  std::uint32_t jitter_ms = 60;                // ms, lower bound of the voice buffer
  bool jitter_migrated = true;                 // a missing key reads as false
  bool echo_migrated = true;                   // a missing key reads as false
  bool close_to_tray = true;
  bool overlay_enabled = false;
  std::uint8_t overlay_corner = 1;
  float overlay_width = 240.0f;
  float overlay_icon_size = 32.0f;
  bool overlay_show_media = true;
  bool overlay_custom = false;
  float overlay_pos_x = 16.0f;
  float overlay_pos_y = 16.0f;
  float grid_dim = 0.72f;
  std::map<std::uint64_t, OverlayTile> overlay_tiles;  // by participant id
  std::uint8_t stream_quality = 0;             // 0 auto .. 5; above 5 counts as auto
  bool hide_own_video = false;
  std::optional<std::string> avatar_path;
  std::optional<std::string> last_channel;
  std::vector<std::string> subscribed;
  std::vector<std::string> recent_emoji;
  std::map<std::string, std::string> channel_passwords;  // values protected in the file
  std::uint8_t accent_idx = 0;                 // 0..7; above 7 shows the first colour
  float ui_scale = 1.0f;                       // applied clamped to 0.8..1.5
  std::string bio;
  std::optional<std::string> auth_token;       // protected in the file
  std::optional<std::string> account_email;
  bool chat_history = true;
  float chat_history_gb = 1.0f;                // 10^9 bytes; used clamped to 0.05..50
  bool chat_photos = true;
  bool chat_video_play = true;
  bool onboarding_done = false;
  bool dm_encrypt_files = true;
  bool video_autoplay = true;
  bool notify_channel_messages = true;
  bool notify_dm = true;
  bool notify_mentions_only = false;
  bool notify_sound = true;
  bool notify_vibrate = true;
  bool notify_dnd_in_call = false;

  static constexpr std::size_t kKeyCount = 59;

  // The defaults; reads USERNAME, else USER, for the nickname.
  static Settings defaults();
  // state::data_dir()/"settings.json" with the migrations; never fails.
  static Settings load();
  // Replaces settings.json with the whole record; reports nothing.
  static void save(const Settings& settings);

  friend bool operator==(const Settings&, const Settings&) = default;

  // Out of line (settings.cpp), compiled once for the files that copy it.
  Settings();
  Settings(const Settings&);
  Settings(Settings&&) noexcept;
  Settings& operator=(const Settings&);
  Settings& operator=(Settings&&) noexcept;
  ~Settings();
};

// The nickname rule alone: USERNAME when set and valid UTF-8 (even empty),
// else USER; an empty result gives "Без имени".
std::string default_nickname();

}  // namespace state

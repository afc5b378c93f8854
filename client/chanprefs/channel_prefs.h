#pragma once
// Per-server channel preferences kept in "channel-prefs.json" beside
// settings.json: the subscribed channels, the channel to return to, the one
// favourite and the saved channel passwords of every server ever used.
// Every operation works on the entry of the current `scope` (a normalised
// server address; the empty scope uses the entry ""). GUI thread only: the
// store takes no lock, and saving is synchronous (the file is small).
//
// Passwords are held in clear in memory and protected (per-user data
// protection, the settings' "dp1:" text form) only inside save. A stored
// value that does not open is taken as the password itself, so files with
// clear-text passwords stay readable; such a value is protected at the next
// save.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "data_protection.h"
#include "state/settings/atomic_file.h"
#include "state/settings/settings.h"

namespace chanprefs {

struct ServerChannelPrefs {
  std::vector<std::string> subscribed;  // in the order added, no duplicates
  std::optional<std::string> last_channel;
  std::optional<std::string> favorite;
  std::map<std::string, std::string> passwords;  // channel name -> clear password

  friend bool operator==(const ServerChannelPrefs&, const ServerChannelPrefs&) = default;
};

// servers::normalize_addr: typed address -> "host:port" (port 7001 when none).
using AddressNormalizer = std::function<std::string(std::string_view)>;
// Settings::save, or a test's stand-in.
using SettingsSaver = std::function<void(const state::Settings&)>;

class ChannelPrefs {
 public:
  std::filesystem::path path;
  std::string scope;
  std::map<std::string, ServerChannelPrefs> servers;  // by scope; written in this (byte) order
  bool migrated = false;

  // state::data_dir()/"channel-prefs.json" (beside the settings).
  static std::filesystem::path default_path();

  // Start-up: reads the file, sets the scope from `settings.last_server` and
  // runs the one-time migration from the settings. Never fails. After a
  // successful migration save, the channel passwords now kept here are
  // removed from `settings`, and the settings are saved through
  // `save_settings`, so no second copy of them stays behind.
  static ChannelPrefs load(state::Settings& settings, const AddressNormalizer& normalize);
  static ChannelPrefs load_from(std::filesystem::path path, state::Settings& settings,
                                std::shared_ptr<const platform::DataProtection> protection,
                                const AddressNormalizer& normalize, const SettingsSaver& save_settings);

  // The per-frame update: the candidate scope is the snapshot's server when
  // that, trimmed, is not empty, else the `last_server` setting, normalised.
  // A non-empty candidate that differs replaces the scope, with the line
  // "[chanprefs] область настроек каналов: {} → {}". Writes nothing.
  void follow_scope(std::string_view snapshot_server, std::string_view last_server,
                    const AddressNormalizer& normalize);

  // ---- reading, current scope ----
  std::vector<std::string> subscribed() const;
  bool is_subscribed(std::string_view name) const;
  bool is_favorite(std::string_view name) const;
  std::optional<std::string> last_channel() const;
  std::optional<std::string> password(std::string_view name) const;

  // ---- changing, current scope; each change that changes something saves ----
  void subscribe(std::string_view name);
  void unsubscribe(std::string_view name);
  void toggle_favorite(std::string_view name);  // always saves
  void set_last_channel(const std::optional<std::string>& name);
  void set_password(std::string_view name, std::string_view password);
  ServerChannelPrefs& scope_entry();

  // The core reported these (the per-frame update applies them).
  void channel_joined(std::string_view name, const std::optional<std::string>& password);
  void channel_forgotten(std::string_view name);
  void channel_renamed(std::string_view old_name, std::string_view new_name);

  // Writes the whole store: the folder is created, the text staged in
  // "channel-prefs.json.tmp" and renamed over the file (never deleted
  // first). A file that the load could not read or parse is first kept as
  // "channel-prefs.json.bad". When a password cannot be protected nothing is
  // written: a secret never goes to disk in clear. The store in memory stays
  // changed either way.
  tl::expected<void, state::FileError> save();

  // The file's text for the store as it is now (passwords protected).
  tl::expected<std::string, state::FileError> serialize() const;

  int saves_attempted() const { return saves_attempted_; }

 private:
  const ServerChannelPrefs* find_scope() const;

  std::shared_ptr<const platform::DataProtection> protection_;
  bool keep_aside_ = false;  // the file on disk was rejected by the load
  int saves_attempted_ = 0;
};

// The saved-channel menu's "Покинуть канал": every entry equal to `name`
// leaves the scope's subscriptions (written only when one was there; the
// others keep their order), then the last channel is cleared when it is
// `name`. Names compare byte for byte; the favourite and the saved
// password stay. A failed write stays in memory and the next save carries it.
void leave_channel_item(ChannelPrefs& prefs, std::string_view name);

}  // namespace chanprefs

/*
 * Keeps channel preferences per server (subscriptions, last channel, favourite, passwords) in one
 * JSON file. Loading reads that file, tolerates damaged parts and, unless the file is marked as
 * migrated, merges in the lists the general settings held. The queries and changes then work on
 * the server named by `scope`, which follow_scope switches. A change that alters something
 * rewrites the whole file at once, and the result of that save is dropped, so memory keeps the
 * change even if the disk does not. Passwords are sealed while the file text is built.
 */
#include "chanprefs/channel_prefs.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "appdata/private_folder.h"
#include "clientlog/client_log.h"
#include "messages/proxy_addr.h"  // trim_unicode_space
#include "messages/wire.h"        // is_valid_utf8
#include "appdata/data_dir.h"
#include "state/settings/protected_value.h"

#include "clientlog/tags.h"

namespace chanprefs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Missing is a normal first start, while Failed means a file exists or may exist that could not be
// read; load_from sets only the latter aside.
enum class ReadStatus { Ok, Missing, Failed };

// Appends to `out`, which may hold part of the file when the result is Failed; the text counts
// only with Ok.
ReadStatus read_whole(const fs::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Failed;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A signal interrupted the read before any data came, so it is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadStatus::Failed;
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ReadStatus::Ok;
}

std::string open_password(const platform::DataProtection* protection, const std::string& stored) {
  // Text that does not have the protected form is taken as it stands, so a file with plain
  // passwords still loads; the next save seals them.
  if (protection == nullptr || !state::looks_protected(stored)) return stored;
  auto clear = state::unprotect_text(*protection, stored);
  return clear ? std::move(*clear) : stored;
}

// Each member is checked by itself and one of the wrong type keeps its default, so a single
// damaged field does not cost the rest of the server's entry. Items of the wrong type inside the
// list or the password object are skipped.
ServerChannelPrefs read_entry(const json& v, const platform::DataProtection* protection) {
  ServerChannelPrefs e;
  if (!v.is_object()) return e;
  if (auto it = v.find("subscribed"); it != v.end() && it->is_array())
    for (const json& s : *it)
      if (s.is_string()) e.subscribed.push_back(s.get<std::string>());
  if (auto it = v.find("last_channel"); it != v.end() && it->is_string()) e.last_channel = it->get<std::string>();
  if (auto it = v.find("favorite"); it != v.end() && it->is_string()) e.favorite = it->get<std::string>();
  if (auto it = v.find("passwords"); it != v.end() && it->is_object())
    for (const auto& [name, value] : it->items())
      if (value.is_string()) e.passwords[name] = open_password(protection, value.get<std::string>());
  return e;
}

// An absent value is written as null, which read_entry reads back as absent because it is not a
// string.
json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// A null result does not stop loading. It makes serialize refuse as soon as there is a password to
// write.
std::shared_ptr<const platform::DataProtection> platform_protection() {
  auto made = platform::make_data_protection();
  if (!made) return nullptr;
  return std::shared_ptr<const platform::DataProtection>(std::move(*made));
}

}  // namespace

fs::path ChannelPrefs::default_path() {
  return state::data_dir() / "channel-prefs.json";
}

// Binds load_from to the real file, the platform's protection and the real settings save;
// load_from itself takes all of these from its caller.
ChannelPrefs ChannelPrefs::load(state::Settings& settings, const AddressNormalizer& normalize) {
  return load_from(default_path(), settings, platform_protection(), normalize,
                   [](const state::Settings& s) { state::Settings::save(s); });
}

ChannelPrefs ChannelPrefs::load_from(fs::path path, state::Settings& settings,
                                     std::shared_ptr<const platform::DataProtection> protection,
                                     const AddressNormalizer& normalize, const SettingsSaver& save_settings) {
  ChannelPrefs p;
  p.path = std::move(path);
  p.protection_ = std::move(protection);

  std::string text;
  const ReadStatus status = read_whole(p.path, text);
  // Starts as discarded, and the parser is told not to throw but to return the same, so a missing
  // file, bad UTF-8 and bad JSON all end as "not an object".
  json root = json::value_t::discarded;
  if (status == ReadStatus::Ok && messages::is_valid_utf8(text)) root = json::parse(text, nullptr, false);
  const bool accepted = root.is_object();
  // Something is there that the load cannot use: keep it for the user
  // instead of letting the migration save overwrite it. An empty file holds
  // nothing worth keeping.
  p.keep_aside_ = status == ReadStatus::Failed || (status == ReadStatus::Ok && !accepted && !text.empty());

  if (accepted) {
    if (auto it = root.find("migrated"); it != root.end() && it->is_boolean()) p.migrated = it->get<bool>();
    if (auto it = root.find("servers"); it != root.end() && it->is_object())
      for (const auto& [scope, value] : it->items()) p.servers[scope] = read_entry(value, p.protection_.get());
  }

  // The scope is set before the early return below, so an already migrated store also starts on
  // the last server used.
  const std::string key = normalize(settings.last_server);
  p.scope = key;
  if (p.migrated) return p;

  std::vector<std::string> moved_passwords;
  if (!key.empty()) {
    ServerChannelPrefs& e = p.servers[key];
    // Adds only names not yet listed, behind those already there: a store with a, b and settings
    // with b, c give a, b, c. Repeating the migration therefore makes no duplicates.
    for (const std::string& name : settings.subscribed)
      if (std::find(e.subscribed.begin(), e.subscribed.end(), name) == e.subscribed.end()) e.subscribed.push_back(name);
    if (!e.last_channel) e.last_channel = settings.last_channel;
    for (const auto& [name, pw] : settings.channel_passwords) {
      // try_emplace leaves an existing entry alone, so a password already in this store is not
      // replaced by the settings' copy.
      e.passwords.try_emplace(name, pw);
      moved_passwords.push_back(name);
    }
  }
  p.migrated = true;
  // The order protects the passwords: the settings' copies are erased only after this store has
  // been written. If the save fails they stay in the settings, and the file on disk does not gain
  // the migrated mark, so the next load can try again.
  if (p.save() && !moved_passwords.empty()) {
    // Every name now has its password here (the settings' own, or one this
    // store already held, which wins): the settings need no copy any more.
    for (const std::string& name : moved_passwords) settings.channel_passwords.erase(name);
    save_settings(settings);
  }
  return p;
}

void ChannelPrefs::follow_scope(std::string_view snapshot_server, std::string_view last_server,
                                const AddressNormalizer& normalize) {
  const std::string_view trimmed = messages::trim_unicode_space(snapshot_server);
  // The snapshot's server goes first; last_server is used only when that is blank.
  const std::string candidate = normalize(trimmed.empty() ? last_server : trimmed);
  // An empty result keeps the current scope, so losing the address does not switch away from the
  // server's preferences. Switching writes no file and creates no entry.
  if (candidate.empty() || candidate == scope) return;
  clientlog::append_line(fmt::format(clientlog::tagged<clientlog::tags::kChanprefs, "область настроек каналов: {} → {}">(), scope, candidate));
  scope = candidate;
}

// Looks up without inserting, so a mere query does not add an empty entry for the server to the
// file.
const ServerChannelPrefs* ChannelPrefs::find_scope() const {
  auto it = servers.find(scope);
  return it == servers.end() ? nullptr : &it->second;
}

// Creates the entry when it is missing, so it is meant for changes; queries go through find_scope.
ServerChannelPrefs& ChannelPrefs::scope_entry() { return servers[scope]; }

// Returns a copy, so a caller can walk the list while subscribing or unsubscribing.
std::vector<std::string> ChannelPrefs::subscribed() const {
  const auto* e = find_scope();
  return e ? e->subscribed : std::vector<std::string>{};
}

bool ChannelPrefs::is_subscribed(std::string_view name) const {
  const auto* e = find_scope();
  return e && std::find(e->subscribed.begin(), e->subscribed.end(), name) != e->subscribed.end();
}

bool ChannelPrefs::is_favorite(std::string_view name) const {
  const auto* e = find_scope();
  return e && e->favorite && *e->favorite == name;
}

std::optional<std::string> ChannelPrefs::last_channel() const {
  const auto* e = find_scope();
  // No entry for the server and an entry without a last channel look the same to the caller.
  return e ? e->last_channel : std::nullopt;
}

std::optional<std::string> ChannelPrefs::password(std::string_view name) const {
  const auto* e = find_scope();
  if (!e) return std::nullopt;
  auto it = e->passwords.find(std::string(name));
  if (it == e->passwords.end()) return std::nullopt;
  return it->second;
}

void ChannelPrefs::subscribe(std::string_view name) {
  // A name already in the list keeps its place and causes no write.
  if (is_subscribed(name)) return;
  scope_entry().subscribed.emplace_back(name);
  (void)save();
}

void ChannelPrefs::unsubscribe(std::string_view name) {
  if (!is_subscribed(name)) return;
  auto& list = scope_entry().subscribed;
  list.erase(std::remove(list.begin(), list.end(), name), list.end());
  (void)save();
}

// A server has at most one favourite: another name replaces it, the same name clears it. Either
// way something changes, so there is no early return.
void ChannelPrefs::toggle_favorite(std::string_view name) {
  auto& e = scope_entry();
  if (e.favorite && *e.favorite == name) e.favorite.reset();
  else e.favorite = std::string(name);
  (void)save();
}

void ChannelPrefs::set_last_channel(const std::optional<std::string>& name) {
  // This also covers clearing the value for a server without an entry: both sides are empty, so no
  // entry is created.
  if (last_channel() == name) return;
  scope_entry().last_channel = name;
  (void)save();
}

void ChannelPrefs::set_password(std::string_view name, std::string_view password) {
  // An empty password differs from none at all and is stored if nothing was there before.
  if (auto old = this->password(name); old && *old == password) return;
  scope_entry().passwords[std::string(name)] = std::string(password);
  (void)save();
}

// Each step saves by itself when it changes something, so a first join with a password can write
// the file three times. Without a password given, the stored one stays.
void ChannelPrefs::channel_joined(std::string_view name, const std::optional<std::string>& password) {
  subscribe(name);
  if (password) set_password(name, *password);
  set_last_channel(std::string(name));
}

void ChannelPrefs::channel_forgotten(std::string_view name) {
  const auto* found = find_scope();
  if (!found) return;
  // Tested before changing anything, so forgetting an unknown channel does not write the file. A
  // known one is removed from all four places with a single save at the end.
  const bool known = is_subscribed(name) || found->passwords.count(std::string(name)) != 0 ||
                     (found->last_channel && *found->last_channel == name) ||
                     (found->favorite && *found->favorite == name);
  if (!known) return;
  auto& e = scope_entry();
  e.subscribed.erase(std::remove(e.subscribed.begin(), e.subscribed.end(), name), e.subscribed.end());
  e.passwords.erase(std::string(name));
  if (e.last_channel && *e.last_channel == name) e.last_channel.reset();
  if (e.favorite && *e.favorite == name) e.favorite.reset();
  (void)save();
}

void ChannelPrefs::channel_renamed(std::string_view old_name, std::string_view new_name) {
  if (old_name == new_name) return;
  auto it = servers.find(scope);
  if (it == servers.end()) return;
  ServerChannelPrefs& e = it->second;
  bool changed = false;
  // The name is replaced in place, so the channel keeps its position in the list.
  if (auto s = std::find(e.subscribed.begin(), e.subscribed.end(), old_name); s != e.subscribed.end()) {
    *s = std::string(new_name);
    changed = true;
  }
  if (auto pw = e.passwords.find(std::string(old_name)); pw != e.passwords.end()) {
    // The password is moved out first because erasing destroys the map node that holds it. One
    // already stored under the new name is overwritten.
    std::string moved = std::move(pw->second);
    e.passwords.erase(pw);
    e.passwords[std::string(new_name)] = std::move(moved);
    changed = true;
  }
  for (auto* field : {&e.last_channel, &e.favorite}) {
    if (*field && **field == old_name) {
      *field = std::string(new_name);
      changed = true;
    }
  }
  if (changed) (void)save();
}

tl::expected<std::string, state::FileError> ChannelPrefs::serialize() const {
  json servers_json = json::object();
  for (const auto& [scope_name, e] : servers) {
    json passwords = json::object();
    for (const auto& [name, clear] : e.passwords) {
      // The check sits inside the loop, so a store without passwords can be written without
      // protection. With even one password that cannot be sealed the whole text is refused, so it
      // does not reach the file in the clear.
      if (!protection_)
        return tl::unexpected(state::FileError{0, "пароль канала не защищён: защита данных недоступна"});
      auto sealed = state::protect_text(*protection_, clear);
      if (!sealed) return tl::unexpected(state::FileError{0, "пароль канала не защищён: " + sealed.error().text});
      passwords[name] = std::move(*sealed);
    }
    servers_json[scope_name] = json{{"favorite", optional_text(e.favorite)},
                                    {"last_channel", optional_text(e.last_channel)},
                                    {"passwords", std::move(passwords)},
                                    {"subscribed", e.subscribed}};
  }
  const json root{{"migrated", migrated}, {"servers", std::move(servers_json)}};
  // Objects are std::map underneath: members come out in byte order of
  // their names, the layout Python's json.dumps(indent=2, sort_keys=True,
  // ensure_ascii=False) prints. Bytes that are not UTF-8 become U+FFFD so
  // the file always reads back.
  return root.dump(2, ' ', false, json::error_handler_t::replace);
}

tl::expected<void, state::FileError> ChannelPrefs::save() {
  // Counts attempts, including those that stay in memory only and those that fail.
  ++saves_attempted_;
  // Preferences made without a file (the demo pictures) live in memory
  // only: there is nothing to write, and no file beside the working folder.
  if (path.empty()) return {};
  std::error_code ec;
  // A bare file name has an empty parent path, which stands for the current folder.
  appdata::create_private_folders(path.parent_path().empty() ? fs::path(".") : path.parent_path(), ec);
  // The text is built before the file is touched, so a password that cannot be sealed leaves the
  // old file as it was.
  auto text = serialize();
  if (!text) return tl::unexpected(text.error());

  state::ReplaceOptions options;
  options.mode = 0600;  // protected passwords
  bool kept = false;
  if (keep_aside_) {
    // Runs once the new text is durable in the temporary file.
    options.before_rename = [&]() -> tl::expected<void, state::FileError> {
      fs::path bad = path;
      bad += ".bad";
      // A file that has vanished counts as done, since nothing is left to keep. Otherwise
      // channel-prefs.json becomes channel-prefs.json.bad, replacing an earlier file of that name.
      if (::rename(path.c_str(), bad.c_str()) == 0 || errno == ENOENT) {
        kept = true;
        return {};
      }
      // Stored at once, because the calls that build the message may change errno.
      const int e = errno;
      return tl::unexpected(state::FileError{e, fmt::format("{} не сохранён как .bad: {}", path.filename().string(),
                                                            std::strerror(e))});
    };
  }
  auto replaced = state::replace_file_atomically(path, *text, options);
  // Cleared as soon as the old file is out of the way, even if the replacement then failed. Were
  // the flag left set, the next save would move a good file over the one that was kept.
  if (kept) keep_aside_ = false;
  return replaced;
}

// Drops the subscription and the last channel but leaves the password and the favourite, unlike
// channel_forgotten.
void leave_channel_item(ChannelPrefs& prefs, std::string_view name) {
  prefs.unsubscribe(name);
  if (prefs.last_channel() == name) prefs.set_last_channel(std::nullopt);
}

}  // namespace chanprefs

#include "uiprefs/uiprefs.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "appdata/private_folder.h"
#include "state/settings/atomic_file.h"
#include "appdata/data_dir.h"

namespace uiprefs {

std::filesystem::path path() {
  return state::data_dir() / "ui-prefs.json";
}

bool load() { return load_from(path()); }

bool load_from(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return true;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return true;
  const auto doc = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return true;  // also a parse failure (discarded value)
  const auto it = doc.find("theme_accent");
  if (it == doc.end() || !it->is_boolean()) return true;
  return it->get<bool>();
}

tl::expected<void, std::error_code> save(bool theme_accent) { return save_to(path(), theme_accent); }

tl::expected<void, std::error_code> save_to(const std::filesystem::path& file, bool theme_accent) {
  std::error_code ec;
  if (file.has_parent_path()) appdata::create_private_folders(file.parent_path(), ec);  // a failure shows at the write
  // Staged beside it and renamed over it: a crash mid-write never leaves a
  // half file that would read as the default.
  const auto done = state::replace_file_atomically(file, theme_accent ? R"({"theme_accent":true})" : R"({"theme_accent":false})");
  if (!done) return tl::unexpected(std::error_code(done.error().sys_errno ? done.error().sys_errno : EIO, std::generic_category()));
  return {};
}

}  // namespace uiprefs

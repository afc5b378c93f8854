#include "test_home.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

#include <sys/stat.h>

namespace tal_test {

namespace {

void make_dir(const std::filesystem::path& p) {
  std::error_code ec;
  std::filesystem::create_directories(p, ec);
  if (ec) {
    std::fprintf(stderr, "test home: cannot create %s: %s\n", p.c_str(), ec.message().c_str());
    std::exit(1);
  }
}

void set(const char* name, const std::filesystem::path& value) { ::setenv(name, value.c_str(), 1); }

}  // namespace

IsolatedHome::IsolatedHome() {
  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  std::string tmpl = (tmp / "tal-test-home-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("test home: mkdtemp");
    std::exit(1);
  }
  root_ = tmpl;
  const auto run = root_ / "run";
  make_dir(root_ / ".config");
  make_dir(root_ / ".local" / "share");
  make_dir(root_ / ".local" / "state");
  make_dir(run);
  ::chmod(run.c_str(), 0700);  // what a login session's runtime folder has
  set("HOME", root_);
  set("XDG_CONFIG_HOME", root_ / ".config");
  set("XDG_DATA_HOME", root_ / ".local" / "share");
  set("XDG_STATE_HOME", root_ / ".local" / "state");
  set("XDG_RUNTIME_DIR", run);
  // GSettings (the desktop's proxy settings among them) goes to GIO's
  // keyfile under the config folder above, never to the user's dconf.
  ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
  // Caches hold nothing of a user's; sharing them keeps Mesa's shader cache
  // and fontconfig's from being rebuilt by every test process.
  if (const char* bin = std::getenv("TAL_BINARY_DIR"); bin && *bin) {
    const std::filesystem::path cache = std::filesystem::path(bin) / "test-cache";
    make_dir(cache);
    set("XDG_CACHE_HOME", cache);
  } else {
    make_dir(root_ / ".cache");
    set("XDG_CACHE_HOME", root_ / ".cache");
  }
}

IsolatedHome::~IsolatedHome() { remove(); }

void IsolatedHome::remove() {
  if (root_.empty()) return;
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
  root_.clear();
}

}  // namespace tal_test

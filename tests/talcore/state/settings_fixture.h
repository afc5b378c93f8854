/*
 * Gives settings tests a private folder and one fake data protection object that load and save
 * share, so what save writes can be read back by load from the same place.
 */
#pragma once
// A fresh application-data folder (APPDATA, XDG_DATA_HOME and the nickname
// variables pointed at a scratch folder) for each settings test.

#include <gtest/gtest.h>

#include "fake/fake_data_protection.h"
#include "appdata/data_dir.h"
#include "state/settings/settings.h"
#include "state/settings/settings_store.h"
#include "support/scratch.h"

namespace tal_test {

class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest()
      : appdata_("APPDATA", scratch_.path().string()),
        xdg_("XDG_DATA_HOME", (scratch_.path() / "xdg").string()),
        username_("USERNAME", "tester"),
        user_("USER", "unused") {
    // folder() reads APPDATA, so this has to run after the overrides are in place.
    std::filesystem::create_directories(folder());
  }

  std::filesystem::path folder() const { return state::data_dir(); }
  std::filesystem::path file() const { return folder() / "settings.json"; }
  std::string log() const { return read_file(folder() / "client.log"); }
  state::SettingsLoad load() { return state::load_settings(folder(), protection_); }
  bool save(const state::Settings& s) { return state::save_settings(folder(), s, protection_); }

  // Must stay ahead of the overrides: their initialisers use its path, and members are built in
  // declaration order.
  ScratchDir scratch_;
  EnvOverride appdata_, xdg_, username_, user_;
  platform::fake::FakeDataProtection protection_;
};

}  // namespace tal_test

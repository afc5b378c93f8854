#pragma once
// The login and offline screens' own state across frames, held by App. The
// e-mail and password stay across frames and reconnections and are never
// logged.

#include <chrono>
#include <optional>
#include <string>

namespace ui {

struct LoginState {
  std::string email, password;
  bool offer_opened = false;     // the pending site-login offer's page was opened once
  bool profile_pending = false;  // "СОЗДАТЬ АККАУНТ": the profile follows the new account
  // The offline screen's logo plays once per process from its first frame.
  std::optional<std::chrono::steady_clock::time_point> logo_anim_started;
};

}  // namespace ui

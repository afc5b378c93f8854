/*
 * Keeps the test server's accounts in memory and answers the messages by which a client signs in
 * or registers. load_accounts fills one process-wide map from a file; serve_account checks logins
 * against it and adds registrations, both under the same mutex. Registrations are not written
 * back, so they last as long as the process.
 */
#include "accounts.h"
#include "script.h"

#include <fmt/format.h>

#include <fstream>
#include <map>
#include <mutex>
#include <random>

namespace testserver {

namespace {

struct Accounts {
  std::mutex mutex;
  std::map<std::string, std::string> passwords;  // email -> password
};

Accounts& accounts() {
  static Accounts a;
  return a;
}

// Each draw gives one byte as two digits, so 24 bytes make a 48-character token.
std::string random_hex(std::size_t bytes) {
  std::random_device rd;
  std::string out;
  for (std::size_t i = 0; i < bytes; ++i) out += fmt::format("{:02x}", rd() & 0xFF);
  return out;
}

std::string user_code() {
  static constexpr char kAlphabet[] = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device rd;
  std::string code;
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    // The size less one leaves out the terminating zero. The 32 remaining symbols omit I, O, 0 and
    // 1, which are easily confused.
    code += kAlphabet[rd() % (sizeof kAlphabet - 1)];
  }
  return code;
}

}  // namespace

tl::expected<void, std::string> load_accounts(const std::string& path) {
  std::ifstream in(path);
  if (!in) return tl::unexpected(fmt::format("cannot read the accounts file {}", path));
  auto& a = accounts();
  std::lock_guard lock(a.mutex);
  std::string line;
  for (int n = 1; std::getline(in, line); ++n) {
    if (line.empty() || line[0] == '#') continue;
    // Splits at the first blank only: "user one two" gives the password "one two". A repeated
    // email takes the later password.
    const auto sp = line.find_first_of(" \t");
    if (sp == std::string::npos || sp + 1 >= line.size()) return tl::unexpected(fmt::format("accounts line {}: no password", n));
    a.passwords[line.substr(0, sp)] = line.substr(sp + 1);
  }
  return {};
}

// An empty optional means the message is not an account message; otherwise the inner value is the
// result of sending the reply.
std::optional<tl::expected<void, std::string>> serve_account(Hub& hub, Member& me, const messages::ControlMsg& msg,
                                                             const Config& cfg) {
  auto offer = [&] {
    const std::string code = user_code();
    return hub.send(me, messages::SiteLoginOffer{cfg.web_origin + "/login/tv?c=" + code, code});
  };
  if (msg.holds<messages::BeginSiteLogin>()) {
    emit("RECV BeginSiteLogin");
    return offer();
  }
  if (auto* v2 = msg.get_if<messages::BeginSiteLoginV2>()) {
    emit(fmt::format("RECV BeginSiteLoginV2 pubkey={} bytes", v2->pubkey.size()));
    return offer();
  }
  if (msg.holds<messages::RequestYandexAuthUrl>()) {
    emit("RECV RequestYandexAuthUrl");
    return hub.send(me, messages::YandexAuthUrl{std::nullopt});
  }
  const messages::AuthLogin* login = msg.get_if<messages::AuthLogin>();
  const messages::AuthRegister* reg = msg.get_if<messages::AuthRegister>();
  // From here on exactly one of the two pointers is set, which the choices below rely on.
  if (!login && !reg) return std::nullopt;
  const std::string& email = login ? login->email : reg->email;
  const std::string& password = login ? login->password : reg->password;
  emit(fmt::format("RECV {} email={} password=<masked, {} bytes>", login ? "AuthLogin" : "AuthRegister", to_hex(email),
                   password.size()));
  messages::AuthResult r;
  {
    // The block ends the lock before the logging and the send, so a slow client does not hold up
    // other logins.
    auto& a = accounts();
    std::lock_guard lock(a.mutex);
    auto it = a.passwords.find(email);
    if (login) {
      // An unknown email and a wrong password get the same answer.
      r.ok = it != a.passwords.end() && it->second == password;
      if (!r.ok) r.error = "Неверная почта или пароль";
    } else if (it != a.passwords.end()) {
      r.error = "Эта почта уже зарегистрирована";
    } else {
      a.passwords[email] = password;
      r.ok = true;
    }
  }
  if (r.ok) {
    r.token = random_hex(24);
    r.email = email;
  }
  emit(fmt::format("AUTH {} email={}", r.ok ? "ok" : "fail", to_hex(email)));
  return hub.send(me, r);
}

}  // namespace testserver

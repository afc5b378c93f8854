#pragma once
// The test server's account side: the site login (BeginSiteLogin/V2 →
// SiteLoginOffer with a page on the test web origin and a code), the
// outside provider (RequestYandexAuthUrl → YandexAuthUrl without an
// address), and e-mail login and registration against the --accounts file
// ("email password" per line; registrations live in memory). The RECV
// lines show the e-mail in hex and never the password:
//   RECV <BeginSiteLogin|BeginSiteLoginV2 pubkey=<n bytes>|RequestYandexAuthUrl> |
//   RECV <AuthLogin|AuthRegister> email=<hex> password=<masked, n bytes> |
//   AUTH <ok|fail> email=<hex>
// Called from each connection's thread; one mutex guards the accounts.

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "hub.h"
#include "server.h"

namespace testserver {

// Reads the accounts file; an error names the line that has no password.
tl::expected<void, std::string> load_accounts(const std::string& path);

// Serves the account messages; none when `msg` is not one of them.
std::optional<tl::expected<void, std::string>> serve_account(Hub& hub, Member& me, const messages::ControlMsg& msg,
                                                             const Config& cfg);

}  // namespace testserver

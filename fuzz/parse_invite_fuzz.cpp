// Fuzz target: the invite-link parser, which reads every word of every chat
// message. For each input it must not crash, and what it accepts must hold
// the invariants of an invite: a PIN invite has 8 ASCII digits, no channel
// and no password; any other has a channel; set optional texts are never
// empty; every text is valid UTF-8. An accepted invite without a PIN whose
// texts hold no line feed survives a build -> parse round trip unchanged.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "deeplink/invite_link.h"
#include "messages/wire.h"  // is_valid_utf8

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_lf(const std::optional<std::string>& s) { return s && s->find('\n') != std::string::npos; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto invite = deeplink::parse_invite(text);
  if (!invite) return 0;
  check(!invite->server || (!invite->server->empty() && messages::is_valid_utf8(*invite->server)));
  check(!invite->password || (!invite->password->empty() && messages::is_valid_utf8(*invite->password)));
  check(messages::is_valid_utf8(invite->channel));
  if (invite->pin) {
    check(invite->pin->size() == 8);
    for (char c : *invite->pin) check(c >= '0' && c <= '9');
    check(invite->channel.empty() && !invite->password);
    return 0;
  }
  check(!invite->channel.empty());
  if (invite->channel.find('\n') == std::string::npos && !has_lf(invite->server) && !has_lf(invite->password)) {
    const auto again = deeplink::parse_invite(
        deeplink::build_invite_link(invite->server.value_or(""), invite->channel, invite->password));
    check(again == invite);
  }
  return 0;
}

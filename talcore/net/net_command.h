#pragma once
// NetCommand: what the user interface asks of the network side. The
// connection loop serves the few that need no server; a running session
// serves all of them. Only the commands the loop and the connect phase
// look at are spelled out here; the session loop adds the rest.

#include <cstdint>
#include <functional>
#include <memory>
#include <tl/expected.hpp>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace net {

namespace cmd {
struct Connect {
  std::string address;
  std::string nickname;
  std::optional<std::string> admin_pass;
};
struct Disconnect {};
struct DiscoverLan {};
struct RefreshServers {};
struct ToggleMute {};
struct ToggleDeafen {};
struct CheckUpdate {};
struct InstallUpdate {};
struct LoginWithToken {
  std::string token;
};
// Sent by the user interface's per-frame update; served by the session loop.
struct SetStatus {
  std::uint8_t status = 0;  // 0 online, 1 away, 2 busy
};
struct SetVoiceActive {
  bool on = false;
};
struct RequestChannelMembers {
  std::uint32_t channel_id = 0;
};
// Every other command of the session (chat, channels, media...), carried by
// its variant index until the session loop gives them their own types.
struct SessionOnly {
  std::uint32_t index = 0;
};
}  // namespace cmd

using NetCommand = std::variant<cmd::Connect, cmd::Disconnect, cmd::DiscoverLan, cmd::RefreshServers, cmd::ToggleMute,
                                cmd::ToggleDeafen, cmd::CheckUpdate, cmd::InstallUpdate, cmd::LoginWithToken, cmd::SessionOnly,
                                cmd::SetStatus, cmd::SetVoiceActive, cmd::RequestChannelMembers>;

// Installs a downloaded build; success or an error text.
using UpdateInstaller = std::shared_ptr<const std::function<tl::expected<void, std::string>(std::vector<std::uint8_t>)>>;

// One encoded video frame from a capture worker.
struct EncodedVideoFrame {
  std::uint8_t kind = 0;   // VideoKind
  bool key = false;
  std::uint8_t codec = 0;  // VideoCodec
  std::uint8_t rot = 0;
  std::vector<std::uint8_t> data;
};

// One reassembled video frame for the decode thread.
struct ReceivedVideoFrame {
  std::uint64_t user_id = 0;
  std::uint8_t kind = 0;
  std::uint8_t codec = 0;
  bool key = false;
  std::uint8_t rot = 0;
  std::uint32_t frame_seq = 0;
  std::vector<std::uint8_t> data;
};

}  // namespace net

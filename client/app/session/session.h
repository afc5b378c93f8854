#pragma once
// The session, the application object's part that follows the connection
// and the sign-in: the edges of the connection from frame to frame, the
// saved-token login, the invite being carried out, the channel last
// remembered, the members request, the away status, the periodic update
// check and the crash report's file (the channel's local proxy is a part
// of its own, local_proxy/local_proxy.h). The reactions that read and
// write it are session/lifecycle.h's decisions, carried out in
// lifecycle_apply.cpp beside App. GUI thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "deeplink/invite_link.h"
#include "ui/offline/server_picker.h"

namespace app {

// The members request of the current channel: (in a channel, resolved id).
struct MembersRequested {
  bool in = false;
  std::uint32_t channel_id = 0;
  friend bool operator==(const MembersRequested&, const MembersRequested&) = default;
};

struct Session {
  // ------------------------------------------------ the connection, frame to frame
  bool auto_connect_done = false;  // the first frame's connect was decided
  // The user asked to choose another server (the offline screen's compact
  // form); connect() clears it.
  bool picker_requested = false;
  // The picker's address field while it differs from last_server: what is
  // typed stays here, out of the settings, until it passes the address
  // check at "Подключиться"; a refused one keeps its Russian reason beside it.
  std::optional<std::string> address_draft;
  std::optional<std::string> address_error;
  bool was_connected = false;                    // the last frame was connected
  std::optional<std::uint64_t> connected_frame;  // frame_no of the frame the connection came up
  bool return_seen = false;                      // the return target was present last frame
  std::optional<std::string> last_notice;        // the channel-gone text seen last

  // ------------------------------------------------ the saved-token login
  bool token_login_tried = false;    // a token login was sent on this connection
  bool token_login_pending = false;  // a failed manual login must not erase the saved token
  // When the saved-token login was last sent (the login screen shows it as
  // running for 8 s).
  std::optional<std::chrono::steady_clock::time_point> token_login_at;

  // ------------------------------------------------ invite and channel
  std::optional<deeplink::InviteLink> pending_invite;  // an invite waiting to be carried out
  bool invite_switching = false;                       // its server is being connected to
  // While an invite's server has not answered yet: the last_server the
  // settings file keeps until a connection to the new one came up (a link
  // that leads nowhere must not replace the user's server for good).
  std::optional<std::string> unconfirmed_previous_server;
  std::optional<std::uint32_t> remembered_channel;     // the resolved channel last looked at for remembering
  MembersRequested members_requested;                  // the members asked for last
  std::optional<std::uint64_t> seen_user;              // the own user id the pictures were asked for

  // ------------------------------------------------ away and the update check
  double last_input_at = 0;  // input time of the last frame with input
  bool auto_away = false;    // the away status was set by the idle timer
  double update_check_at = 0;

  // ------------------------------------------------ the build and the process
  // Where crash.txt lives (the application-data folder), fixed when the
  // object is built so the reader and the crash handlers agree.
  std::filesystem::path crash_file;
  bool data_folder_checked = false;  // the first frame looked at the data folder
  // The host whose https pages may carry the provider's sign-in (the build's setting).
  std::string oauth_host;
  // The service's domain in both forms (the ASCII one from normalize_addr, once).
  ui::ServiceDomain service_domain;
};

}  // namespace app

#pragma once
// The session's transfer steps, as default_session_hooks() wires them: the
// session-owned transfer messages (avatar, file, map and update pieces), the
// upload branch of the select, and the upload commands.
// Asio header: network code only.

#include <asio/awaitable.hpp>
#include <filesystem>
#include <optional>
#include <string>

#include "messages/control_msg.h"
#include "net/session/session.h"

namespace net {

// Tags 24, 27, 28, 30, 31, 40 and 125. A complete file is written on the
// pool of blocking work while the session waits.
asio::awaitable<std::optional<SessionEnd>> transfer_step(SessionContext& c, messages::ControlMsg& msg);

// The upload branch: ready while an upload is in progress; one piece per turn.
bool upload_pending(const SessionContext& c);
asio::awaitable<std::optional<SessionEnd>> upload_step(SessionContext& c);

// The command step hands UploadFile and UploadMap on to this; anything
// else is dropped.
asio::awaitable<std::optional<SessionEnd>> upload_command(SessionContext& c, NetCommand command);

// The upload commands: the preparation runs on the pool of blocking work
// and the session waits for it; then the upload starts or is refused.
asio::awaitable<std::optional<SessionEnd>> start_file_upload(SessionContext& c, std::filesystem::path path, std::string caption);
asio::awaitable<std::optional<SessionEnd>> start_map_upload(SessionContext& c, std::filesystem::path path);

}  // namespace net

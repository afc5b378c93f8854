#pragma once
// The test server's video feedback: a viewer's VideoQualityRequest goes to
// the sender it names as VideoQualityWanted, with the viewer as `from` (the
// server's own id of the connection, never one the message carries), and
// only to a signed-in member of the viewer's channel.
//
// Stdout lines:
//   QUALITY from=<u> target=<v> level=<l> codecs=<c> max_dim=<d> loss=<p> |
//   REFUSED quality from=<u> target=<v> (no such member in the viewer's channel)
// Called from each connection's thread.

#include <optional>
#include <string>
#include <tl/expected.hpp>

#include "hub.h"

namespace testserver {

// VideoQualityRequest: served (the send to the target failing does not end
// the viewer's connection); nullopt for any other message.
std::optional<tl::expected<void, std::string>> serve_video_quality(Hub& hub, Member& me, const messages::ControlMsg& msg);

}  // namespace testserver

/*
 * Relays a viewer's quality request to the first other member of the viewer's channel with the
 * target's id, or prints a refusal. Each handled request returns success, whatever its outcome.
 */
#include "video_quality.h"

#include <fmt/format.h>

namespace testserver {

std::optional<tl::expected<void, std::string>> serve_video_quality(Hub& hub, Member& me, const messages::ControlMsg& msg) {
  const auto* r = msg.get_if<messages::VideoQualityRequest>();
  if (!r) return std::nullopt;
  if (me.user_id == 0) return tl::expected<void, std::string>{};  // not signed in: nothing to say for
  emit(fmt::format("QUALITY from={} target={} level={} codecs={} max_dim={} loss={}", me.user_id, r->target, r->level,
                   r->codecs, r->max_dim, r->loss));
  for (const auto& other : hub.members_in(me.channel)) {
    // Skips the viewer's own connection, so naming oneself normally ends in REFUSED.
    if (other->user_id != r->target || other.get() == &me) continue;
    (void)hub.send(*other, messages::VideoQualityWanted{me.user_id, r->level, r->codecs, r->max_dim, r->loss});
    return tl::expected<void, std::string>{};
  }
  emit(fmt::format("REFUSED quality from={} target={}", me.user_id, r->target));
  return tl::expected<void, std::string>{};
}

}  // namespace testserver

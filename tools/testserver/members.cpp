/*
 * Logs four kinds of message and takes none of them: the result is none in every case, so the
 * connection loop goes on to offer the same message to the handlers that can answer it.
 */
#include "members.h"

#include <fmt/format.h>

#include "server.h"

namespace testserver {

std::optional<tl::expected<void, std::string>> serve_members(Hub&, Member&, const messages::ControlMsg& msg) {
  if (auto* h = msg.get_if<messages::RequestDmHistory>()) emit(fmt::format("RECV RequestDmHistory peer={}", h->peer));
  if (auto* r = msg.get_if<messages::DmRead>()) emit(fmt::format("RECV DmRead peer={}", r->peer));
  if (auto* v = msg.get_if<messages::VoteCommander>())
    emit(fmt::format("RECV VoteCommander candidate={}", v->candidate ? std::to_string(*v->candidate) : "none"));
  if (auto* d = msg.get_if<messages::HoldStart>()) emit(fmt::format("RECV HoldStart down={}", d->down ? 1 : 0));
  return std::nullopt;
}

}  // namespace testserver

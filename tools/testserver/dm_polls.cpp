// The test server's answers and broadcasts for direct messages, polls and comments.

#include "dm_polls.h"

#include <fmt/format.h>

namespace testserver {

tl::expected<void, std::string> send_dm_list(Hub& hub, Member& me) {
  return hub.send(me, messages::DmList{account_of(me.user_id), {}});
}

namespace {
// Each member of the channel gets the poll with its own vote.
void broadcast_poll(Hub& hub, std::uint32_t channel, std::uint64_t ts) {
  // members_in filters by channel under the member table's lock: another
  // member's channel changes on its own thread.
  for (auto& m : hub.members_in(channel))
    if (auto s = dm_poll_book().poll_for(channel, ts, m->user_id)) (void)hub.send(*m, *s);
}
}  // namespace

std::optional<tl::expected<void, std::string>> serve_dm_polls(Hub& hub, const std::shared_ptr<Member>& me,
                                                              const messages::ControlMsg& msg) {
  auto& book = dm_poll_book();
  if (auto* d = msg.get_if<messages::SendDm>()) {
    const std::uint64_t from = account_of(me->user_id);
    emit(fmt::format("DM from={} to={} image={}", from, d->to, d->image ? d->image->size() : 0));
    const messages::DmLine l = book.add_dm(from, d->to, d->body, d->image);
    const messages::DmBroadcast b{from, me->nickname, d->to, l.body, l.ts, l.image};
    // To both accounts (every connection of each).
    for (auto& m : hub.logged_in())
      if (account_of(m->user_id) == from || account_of(m->user_id) == d->to) (void)hub.send(*m, b);
    return tl::expected<void, std::string>{};
  }
  if (auto* r = msg.get_if<messages::RequestDmHistory>())
    return hub.send(*me, messages::DmHistory{r->peer, book.history(account_of(me->user_id), r->peer)});
  if (auto* c = msg.get_if<messages::PollCreate>()) {
    // The poll is a message of the channel: its text line first, then the state.
    const std::uint64_t ts = hub.post_line(me, fmt::format("📊 {}", c->question));
    emit(fmt::format("POLL-CREATE ts={} options={}", ts, c->options.size()));
    book.create_poll(me->channel, ts, me->nickname, c->question, c->options);
    broadcast_poll(hub, me->channel, ts);
    return tl::expected<void, std::string>{};
  }
  if (auto* v = msg.get_if<messages::PollVote>()) {
    const bool ok = book.vote(me->channel, v->poll_ts, me->user_id, v->option);
    emit(fmt::format("POLL-VOTE ts={} user={} option={} {}", v->poll_ts, me->user_id, v->option, ok ? "ok" : "refused"));
    broadcast_poll(hub, me->channel, v->poll_ts);
    return tl::expected<void, std::string>{};
  }
  if (auto* p = msg.get_if<messages::PollClose>()) {
    emit(fmt::format("POLL-CLOSE ts={}", p->poll_ts));
    book.close(me->channel, p->poll_ts);
    broadcast_poll(hub, me->channel, p->poll_ts);
    return tl::expected<void, std::string>{};
  }
  if (auto* rc = msg.get_if<messages::RequestComments>())
    return hub.send(*me, messages::Comments{rc->channel_id, rc->msg_ts, book.comments(rc->channel_id, rc->msg_ts)});
  if (auto* cm = msg.get_if<messages::Comment>()) {
    emit(fmt::format("COMMENT msg={}", cm->msg_ts));
    const messages::HistLine l = book.add_comment(cm->channel_id, cm->msg_ts, me->nickname, cm->body);
    for (auto& m : hub.members_in(cm->channel_id))
      (void)hub.send(*m, messages::CommentBroadcast{cm->channel_id, cm->msg_ts, l});
    return tl::expected<void, std::string>{};
  }
  return std::nullopt;
}

}  // namespace testserver

// The user's own lines on their way: held as pending when the session
// writes them, delivered by the server's echo (and only by the echo of the
// same place and text from the own user), turned undelivered when the
// session ends, kept over the reset that empties the channel's lines, and
// written again or thrown away only by the user: a taken line is gone, so a
// second resend or a resend of a line still pending sends nothing.

#include "net/session/outgoing_lines.h"

#include <gtest/gtest.h>

#include "dispatch_rig.h"

namespace net {
namespace {

using state::OutgoingLine;
using D = OutgoingLine::Delivery;
using K = OutgoingLine::Kind;
namespace m = messages;

constexpr std::uint64_t kOwn = 42;
constexpr std::uint64_t kOther = 43;
constexpr std::uint32_t kChannel = 5;
constexpr std::uint64_t kPeerAccount = 900;
constexpr std::uint64_t kOwnAccount = 800;

// Puts the state where a running session would have it. hold_pending is given only the command, so
// the channel and server that a held line carries have to come from the fields set here.
struct OutRig : tal_test::DispatchRig {
  OutRig() {
    edit([](state::State& st) {
      st.own_user = kOwn;
      st.own_account = kOwnAccount;
      // hold_pending stamps this channel on a channel line, and an echo must name the same one to
      // deliver it.
      st.current_channel = kChannel;
      st.session_server = "127.0.0.1:7001";
      st.user_list.push_back(m::UserInfo{.user_id = kOwn, .nickname = "Я", .channel_id = kChannel});
    });
  }
  // Returns a copy of the list, so ids taken from one snapshot stay usable after later steps have
  // removed lines from the state.
  state::OutgoingLines held() { return read([](const state::State& st) { return *st.outgoing; }); }
  void pend(const NetCommand& c) { hold_pending(s, hook, c); }
  // With the defaults this is an echo that delivers: own user, current channel. A test overrides
  // only what it wants to differ.
  m::TextBroadcast echo(std::string body, std::uint64_t from = kOwn, std::uint32_t channel = kChannel, std::uint64_t ts = 1'000) {
    return m::TextBroadcast{channel, from, "Я", std::move(body), ts, std::nullopt};
  }
  // Ends the session in the state alone, with no connection involved. The reset also clears the
  // current channel, so a test that goes on into a next session has to set its fields again.
  void end_session() {
    edit([](state::State& st) { st.reset_after_disconnect(); });
  }
};

TEST(OutgoingLines, ChatCommandsAreHeldAsPendingWithTheirPlace) {
  OutRig r;
  const std::uint64_t before = r.revision();
  r.pend(cmd::SendText{"привет"});
  r.pend(cmd::SendReply{"да", m::ReplyTo{"Оля", "вопрос"}});
  r.pend(cmd::Comment{"хорошо", 777});
  r.pend(cmd::SendDm{"лично", std::nullopt, kPeerAccount});
  r.pend(cmd::Typing{});  // writes no line
  r.pend(cmd::JoinChannel{std::nullopt, 9});
  auto held = r.held();
  // Six commands went in. The text, the reply, the comment and the direct message are held; Typing
  // and JoinChannel leave neither a line nor a revision step.
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(r.revision(), before + 4) << "one revision step per held line, none for other commands";
  for (const auto& l : held) {
    EXPECT_EQ(l.delivery, D::Pending);
    EXPECT_EQ(l.server, "127.0.0.1:7001");
    EXPECT_GT(l.id, 0u);
  }
  EXPECT_EQ(held[0].kind, K::Channel);
  EXPECT_EQ(held[0].channel_id, kChannel);
  EXPECT_FALSE(held[0].reply);
  ASSERT_TRUE(held[1].reply);
  EXPECT_EQ(held[1].reply->snippet, "вопрос");
  EXPECT_EQ(held[2].kind, K::Comment);
  EXPECT_EQ(held[2].msg_ts, 777u);
  EXPECT_EQ(held[3].kind, K::Dm);
  EXPECT_EQ(held[3].to, kPeerAccount);
  EXPECT_NE(held[0].id, held[1].id);
}

// Every refused case departs from the own echo in one respect: the sender, the channel, the text
// or the kind of message. A match on the text alone would wrongly deliver all but the fourth.
TEST(OutgoingLines, OnlyTheOwnEchoOfTheSamePlaceAndTextDelivers) {
  struct Case {
    const char* what;
    m::ControlMsg echo;
    bool delivers;
  };
  const Case cases[] = {
      {"own echo", m::TextBroadcast{kChannel, kOwn, "Я", "привет", 1, std::nullopt}, true},
      {"another user's same text", m::TextBroadcast{kChannel, kOther, "Оля", "привет", 1, std::nullopt}, false},
      {"own text in another channel", m::TextBroadcast{kChannel + 1, kOwn, "Я", "привет", 1, std::nullopt}, false},
      {"own other text", m::TextBroadcast{kChannel, kOwn, "Я", "привет!", 1, std::nullopt}, false},
      {"a comment with the same text", m::CommentBroadcast{kChannel, 0, m::HistLine{"Я", "привет", 1, std::nullopt}}, false},
      {"own direct message with the same text", m::DmBroadcast{kOwnAccount, "Я", kPeerAccount, "привет", 1, std::nullopt}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh rig for each case, since a delivered line is gone and would leave the next case
    // nothing to match.
    OutRig r;
    r.pend(cmd::SendText{"привет"});
    r.apply(c.echo);
    EXPECT_EQ(r.held().empty(), c.delivers);
  }
}

TEST(OutgoingLines, TheEchoShowsTheLineAndDeliversTheOldestOfTwoAlike) {
  OutRig r;
  r.pend(cmd::SendText{"ок"});
  r.pend(cmd::SendText{"ок"});
  // The two lines have equal bodies, so only their ids can tell which one the first echo took.
  const auto ids = r.held();
  r.apply(r.echo("ок"));
  auto held = r.held();
  ASSERT_EQ(held.size(), 1u) << "one echo delivers one line";
  EXPECT_EQ(held[0].id, ids[1].id);
  // The channel shows "ок" once although a second copy is still pending: a line enters the
  // channel's lines through its echo, not when it is held.
  EXPECT_EQ(r.read([](const state::State& st) { return tal_test::bodies(st); }), std::vector<std::string>{"ок"});
  r.apply(r.echo("ок", kOwn, kChannel, 1'001));
  EXPECT_TRUE(r.held().empty());
}

TEST(OutgoingLines, CommentsAndDirectMessagesAreDeliveredByTheirOwnEchoes) {
  OutRig r;
  r.pend(cmd::Comment{"согласен", 777});
  r.pend(cmd::SendDm{"лично", std::nullopt, kPeerAccount});
  // Three near misses come first, each wrong in one point, and both lines must survive them. The
  // thread is 778 where the held comment belongs to 777.
  r.apply(m::CommentBroadcast{kChannel, 778, m::HistLine{"Я", "согласен", 5, std::nullopt}});  // another message's thread
  r.apply(m::CommentBroadcast{kChannel, 777, m::HistLine{"Оля", "согласен", 5, std::nullopt}});  // another author
  r.apply(m::DmBroadcast{kPeerAccount, "Оля", kOwnAccount, "лично", 6, std::nullopt});         // the partner's line
  ASSERT_EQ(r.held().size(), 2u);
  // Differs from the refused comment of "Оля" only in the nickname. "Я" is the name OutRig lists
  // for kOwn, so the own comment is recognised by name here.
  r.apply(m::CommentBroadcast{kChannel, 777, m::HistLine{"Я", "согласен", 5, std::nullopt}});
  // Same text as the partner's line above with the two accounts swapped: 800 to 900 is the own
  // message, 900 to 800 is not.
  r.apply(m::DmBroadcast{kOwnAccount, "Я", kPeerAccount, "лично", 6, std::nullopt});
  EXPECT_TRUE(r.held().empty());
}

TEST(OutgoingLines, TheEndOfTheSessionKeepsTheLineAsUndeliveredAndNoLaterEchoTakesIt) {
  OutRig r;
  r.pend(cmd::SendText{"в пустоту"});
  r.end_session();
  auto held = r.held();
  ASSERT_EQ(held.size(), 1u) << "the reset that empties the lines keeps the own line";
  EXPECT_EQ(held[0].delivery, D::Undelivered);
  EXPECT_EQ(held[0].body, "в пустоту");
  EXPECT_FALSE(r.read([](const state::State& st) { return st.server_stalled; }));
  // The next session: the same text echoed there is a line written again,
  // not this one.
  r.edit([](state::State& st) {
    // User and channel are set again so that the echo matches in sender, place and text. The line
    // then stays only because it is already undelivered; without these fields the echo would miss
    // for another reason.
    st.own_user = kOwn;
    st.current_channel = kChannel;
  });
  r.apply(r.echo("в пустоту"));
  ASSERT_EQ(r.held().size(), 1u);
  EXPECT_EQ(r.held()[0].delivery, D::Undelivered);
}

TEST(OutgoingLines, ResendTakesTheLineOnceAndGivesItsOwnCommand) {
  OutRig r;
  r.pend(cmd::SendText{"раз"});
  r.pend(cmd::SendReply{"два", m::ReplyTo{"Оля", "вопрос"}});
  r.pend(cmd::Comment{"три", 777});
  r.pend(cmd::SendDm{"четыре", m::Bytes{1, 2, 3}, kPeerAccount});
  const std::uint64_t pending_id = r.held()[0].id;
  // The refusal must also leave the line in the list, because the loop below still expects all
  // four.
  EXPECT_FALSE(r.edit_result([&](state::State& st) { return take_for_resend(st, pending_id); }))
      << "a line still waiting for its echo is not sent again";
  r.end_session();
  const auto held = r.held();
  // In the order the lines were held. Whole commands are compared, so a reply that lost its quote
  // or a direct message that lost its bytes would fail.
  const NetCommand expected[] = {cmd::SendText{"раз"}, cmd::SendReply{"два", m::ReplyTo{"Оля", "вопрос"}}, cmd::Comment{"три", 777},
                                 cmd::SendDm{"четыре", m::Bytes{1, 2, 3}, kPeerAccount}};
  // Walks the snapshot and not the live list, which gets shorter with each line taken.
  for (std::size_t i = 0; i < held.size(); ++i) {
    SCOPED_TRACE(i);
    auto c = r.edit_result([&](state::State& st) { return take_for_resend(st, held[i].id); });
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, expected[i]);
    EXPECT_FALSE(r.edit_result([&](state::State& st) { return take_for_resend(st, held[i].id); })) << "a second click sends nothing";
  }
  EXPECT_TRUE(r.held().empty());
}

TEST(OutgoingLines, DeleteRemovesOnlyThatUndeliveredLine) {
  OutRig r;
  r.pend(cmd::SendText{"раз"});
  r.pend(cmd::SendText{"два"});
  r.end_session();
  const auto held = r.held();
  EXPECT_TRUE(r.edit_result([&](state::State& st) { return st.take_undelivered(held[0].id).has_value(); }));
  auto left = r.held();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].body, "два");
  // The same id again finds nothing. Removal goes by id, so the line that moved up to the front is
  // not taken in its place.
  EXPECT_FALSE(r.edit_result([&](state::State& st) { return st.take_undelivered(held[0].id).has_value(); }));
}

TEST(OutgoingLines, ALineWithNoSessionIsUndeliveredAtOnceInTheChannelToReturnTo) {
  OutRig r;
  r.end_session();  // no current channel now
  r.edit([](state::State& st) {
    st.desired = state::DesiredChannel{.channel_name = "Штаб", .channel_id = kChannel};
  });
  // With no current channel the line gets its channel from the desired one, which is where the
  // user would return.
  hold_unsent(r.s, r.hook, cmd::SendText{"пока нет связи"});
  auto held = r.held();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].delivery, D::Undelivered);
  EXPECT_EQ(held[0].channel_id, kChannel);
  // No channel known at all: a channel line has nowhere to be shown, a
  // direct message still does.
  r.edit([](state::State& st) { st.desired.reset(); });
  hold_unsent(r.s, r.hook, cmd::SendText{"куда?"});
  hold_unsent(r.s, r.hook, cmd::SendDm{"лично", std::nullopt, kPeerAccount});
  held = r.held();
  // Three lines were handed in and two are held: the first one, which keeps the channel it was
  // given, and the direct message. "куда?" was dropped.
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held[1].kind, K::Dm);
}

TEST(OutgoingLines, TheListIsBoundedOldestFirstOut) {
  OutRig r;
  // Three lines over the bound push out n0, n1 and n2, so the list starts at n3 and ends with the
  // last one written, numbered kMaxOutgoingLines + 2.
  for (std::size_t i = 0; i < state::kMaxOutgoingLines + 3; ++i) r.pend(cmd::SendText{"n" + std::to_string(i)});
  auto held = r.held();
  ASSERT_EQ(held.size(), state::kMaxOutgoingLines);
  EXPECT_EQ(held.front().body, "n3");
  EXPECT_EQ(held.back().body, "n" + std::to_string(state::kMaxOutgoingLines + 2));
}

}  // namespace
}  // namespace net

// The own direct messages on their way, through the application object:
// the open conversation's undelivered card sends the original message once
// from its resend, never again from a second click, and its delete sends
// nothing and throws the line away.

#include <gtest/gtest.h>

#include "app_rig.h"
#include "net/commands/net_command.h"
#include "state/shared/outgoing_line.h"

namespace {

constexpr std::uint64_t kDmOutPartner = 50'002;
const std::string kDmOutServer = "127.0.0.1:7001";

std::uint64_t hold_dm_line(testapp::AppRig& rig, std::string body, std::optional<messages::Bytes> image,
                           state::OutgoingLine::Delivery delivery = state::OutgoingLine::Delivery::Undelivered) {
  return rig.state->change_without_repaint([&](state::State& st) {
    state::OutgoingLine l;
    l.kind = state::OutgoingLine::Kind::Dm;
    l.delivery = delivery;
    l.to = kDmOutPartner;
    l.body = std::move(body);
    l.image = std::move(image);
    l.server = st.session_server;
    return st.hold_outgoing(std::move(l));
  });
}

std::vector<std::uint64_t> held_ids(testapp::AppRig& rig) {
  return rig.state->read([](const state::State& st) {
    std::vector<std::uint64_t> ids;
    for (const auto& l : *st.outgoing) ids.push_back(l.id);
    return ids;
  });
}

TEST(OutgoingApp, TheConversationsResendSendsTheOriginalDmOnceAndDeleteSendsNothing) {
  testapp::AppRig rig;
  rig.sign_in_to_lobby([](state::State& s) {
    s.session_server = kDmOutServer;
    s.own_account = 10;
  });
  const messages::Bytes photo = {0x89, 'P', 'N', 'G', 1, 2, 3};
  const std::uint64_t lost = hold_dm_line(rig, "ты тут?", photo);
  const std::uint64_t waiting = hold_dm_line(rig, "ещё в пути", std::nullopt, state::OutgoingLine::Delivery::Pending);
  const std::uint64_t dropped = hold_dm_line(rig, "лишнее", std::nullopt);
  rig.app->dm.open_dm = kDmOutPartner;
  for (int i = 0; i < 3; ++i) rig.frame();
  (void)rig.drain();  // the frames' own requests, none of them a line
  auto draw = [&] { rig.app->update(rig.ui.ctx()); };
  const std::string resend = "resend#" + std::to_string(lost);
  ASSERT_TRUE(rig.ui.ctx().items().find("outgoing#" + std::to_string(waiting))) << rig.ui.ctx().items().to_text();
  ASSERT_TRUE(rig.ui.click(resend, draw)) << rig.ui.ctx().items().to_text();
  const auto sent = rig.drain_of<net::cmd::SendDm>();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0], (net::cmd::SendDm{"ты тут?", photo, kDmOutPartner})) << "the text, the photo and the partner as written";
  EXPECT_EQ(held_ids(rig), (std::vector<std::uint64_t>{waiting, dropped})) << "taken out before it was sent";

  // A second click where the card was: the line is no longer there to send.
  (void)rig.ui.click(resend, draw);
  for (int i = 0; i < 2; ++i) rig.frame();
  EXPECT_TRUE(rig.drain_of<net::cmd::SendDm>().empty());
  EXPECT_FALSE(rig.ui.ctx().items().find("outgoing#" + std::to_string(lost)));

  ASSERT_TRUE(rig.ui.click("drop#" + std::to_string(dropped), draw));
  rig.frame();
  EXPECT_TRUE(rig.drain().empty()) << "delete sends nothing";
  EXPECT_EQ(held_ids(rig), (std::vector<std::uint64_t>{waiting})) << "only the line still waiting for its echo is left";
  EXPECT_FALSE(rig.ui.ctx().items().find("outgoing#" + std::to_string(dropped)));
}

}  // namespace

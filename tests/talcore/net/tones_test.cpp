// Which tone each server message asks for (exact ids), the mention words,
// the suppression gate and the mute/deafen toggles.

#include "net/media/tones.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <string>
#include <vector>

namespace net {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kOwn = 1;

messages::UserInfo user(std::uint64_t id) {
  messages::UserInfo u;
  u.user_id = id;
  return u;
}

messages::ControlMsg user_list(std::uint32_t channel, std::vector<std::uint64_t> ids) {
  messages::UserListUpdate m;
  m.channel_id = channel;
  for (auto id : ids) m.users.push_back(user(id));
  return messages::ControlMsg(std::move(m));
}

struct TonesRig {
  state::StateHandle state = std::make_shared<state::SharedState>();
  runtime::Receiver<audio::AudioCmd> cmd_rx;
  runtime::Sender<audio::AudioCmd> cmd_tx;
  std::shared_ptr<std::atomic<bool>> resend = std::make_shared<std::atomic<bool>>(false);
  bool seen = false;

  // bound 0: an unbounded command channel.
  explicit TonesRig(std::size_t bound = 0) {
    auto [tx, rx] = bound ? runtime::make_channel<audio::AudioCmd>(bound) : runtime::make_unbounded_channel<audio::AudioCmd>();
    cmd_tx = std::move(tx);
    cmd_rx = std::move(rx);
  }
  // The tone ids requested since the last call.
  std::vector<int> tones() {
    std::vector<int> out;
    while (auto c = cmd_rx.try_recv())
      if (auto* t = std::get_if<audio::Tone>(&*c.value)) out.push_back(t->id);
    return out;
  }
  void play(const messages::ControlMsg& m, std::optional<std::uint64_t> own = kOwn, std::string_view nick = "Nick",
            bool suppressed = false) {
    play_event_tones(m, state, cmd_tx, own, nick, seen, resend, suppressed);
  }
  // What the dispatcher does with a user list after the tone step.
  void apply(const messages::ControlMsg& m) {
    const auto* u = m.get_if<messages::UserListUpdate>();
    state->change_quietly([&](state::State& st) {
      st.current_channel = u->channel_id;
      st.user_list = u->users;
    });
  }
};

// ------------------------------------------------------------ user lists

struct ListStep {
  std::uint32_t channel;
  std::vector<std::uint64_t> ids;
  std::vector<int> tones;
  bool resend = false;
  bool suppressed = false;
};

struct ListCase {
  const char* name;
  std::optional<std::uint32_t> start_channel;  // what LoginOk made current
  std::optional<std::uint64_t> own;
  std::vector<ListStep> steps;
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

const std::vector<ListCase>& list_cases() {
  static const std::vector<ListCase> cases = {
      {"JoinLeaveAndJoinWinsOverLeave", 1, kOwn,
       {{1, {1, 2}, {}}, {1, {1, 2, 3}, {0}}, {1, {1, 3}, {1}}, {1, {1, 4}, {0}}, {1, {1, 4}, {}}}},
      {"OwnUserNeverSoundsWhileKnown", 1, kOwn, {{1, {1, 2}, {}}, {1, {2}, {}}, {1, {1, 2}, {}}}},
      {"OwnUserSoundsLikeAnyoneWhileUnknown", 1, std::nullopt, {{1, {1, 2}, {}}, {1, {2}, {1}}}},
      {"MoveToAnotherChannelAndItsFirstListAreSilent", 1, kOwn,
       {{1, {1, 2}, {}}, {5, {1, 9}, {}, true}, {5, {1, 9}, {}}, {5, {1, 9, 10}, {0}}}},
      {"ListWhileInNoChannelSetsTheResendFlag", std::nullopt, kOwn, {{1, {1, 2}, {}, true}, {1, {1, 2}, {}}, {1, {1, 2, 3}, {0}}}},
      {"SuppressedChangeIsSilentAndTheNextOneSounds", 1, kOwn,
       {{1, {1}, {}}, {1, {1, 2}, {}, false, true}, {1, {1, 2, 3}, {0}}}},
  };
  return cases;
}

class UserListTones : public ::testing::TestWithParam<ListCase> {};

TEST_P(UserListTones, Script) {
  const ListCase& c = GetParam();
  TonesRig r;
  r.state->change_quietly([&](state::State& st) { st.current_channel = c.start_channel; });
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const ListStep& s = c.steps[i];
    SCOPED_TRACE(i);
    r.resend->store(false);
    const auto m = user_list(s.channel, s.ids);
    r.play(m, c.own, "Nick", s.suppressed);
    EXPECT_EQ(r.tones(), s.tones);
    EXPECT_EQ(r.resend->load(), s.resend);
    r.apply(m);
  }
}

INSTANTIATE_TEST_SUITE_P(Tones, UserListTones, ::testing::ValuesIn(list_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ mentions

struct MentionCase {
  const char* nick;
  const char* body;
  bool mentions;
};

const MentionCase kMentions[] = {
    {"Nick", "@Nick,", true},
    {"Nick", "hi @nick!!", true},
    {"Nick", "@NICK", true},
    {"Nick", "well\t@Nick\u2026 right", true},     // trailing punctuation outside ASCII
    {"Nick", "look\u00A0@Nick\u3000now", true},     // no-break and ideographic spaces separate words
    {"Nick", "@@Nick", false},
    {"Nick", "mail@Nick", false},
    {"Nick", "(@Nick)", false},
    {"Nick", "@Nickname", false},
    {"Nick", "@nick123", false},
    {"Nick", "@Nick\u00F1", false},                 // a letter, not a trailing mark
    {"Nick", "@Ni ck", false},
    {"Nick", "", false},
    {"nick123", "@nick123", true},
    {"nick123", "@Nick123?", true},
    {"Ника", "@ника", false},                       // no folding outside ASCII
    {"Ника", "@Ника!", true},
    {"Ника", "@Ника2", false},
    {"", "@", false},
    {"", "@ hi", false},
};

TEST(Tones, MentionWords) {
  for (const auto& c : kMentions) {
    SCOPED_TRACE(testing::Message() << c.nick << " in \"" << c.body << "\"");
    EXPECT_EQ(mentions_nickname(c.body, c.nick), c.mentions);
  }
}

TEST(Tones, ChannelMessages) {
  auto text = [](std::uint64_t from, std::string body) {
    messages::TextBroadcast m;
    m.channel_id = 99;  // not the current channel: not looked at
    m.from = from;
    m.body = std::move(body);
    return messages::ControlMsg(std::move(m));
  };
  struct Case {
    const char* name;
    std::uint64_t from;
    const char* body;
    std::optional<std::uint64_t> own;
    const char* nick;
    bool suppressed;
    std::vector<int> tones;
  } cases[] = {
      {"MentionSounds", 2, "@Nick look", kOwn, "Nick", false, {2}},
      {"TwoMentionsSoundOnce", 2, "@Nick @nick", kOwn, "Nick", false, {2}},
      {"OwnMessageNeverSounds", kOwn, "@Nick", kOwn, "Nick", false, {}},
      {"OwnIdUnknown", kOwn, "@Nick", std::nullopt, "Nick", false, {2}},
      {"EmptyNicknameNeverSounds", 2, "@", kOwn, "", false, {}},
      {"Suppressed", 2, "@Nick", kOwn, "Nick", true, {}},
      {"NoMention", 2, "Nick!", kOwn, "Nick", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TonesRig r;
    r.play(text(c.from, c.body), c.own, c.nick, c.suppressed);
    EXPECT_EQ(r.tones(), c.tones);
  }
}

// ------------------------------------------------------------ private and direct messages

TEST(Tones, PrivateMessages) {
  struct Case {
    const char* name;
    std::uint64_t from;
    std::optional<std::uint64_t> own;
    std::optional<std::uint64_t> open_peer;
    bool suppressed;
    std::vector<int> tones;
  } cases[] = {
      {"FromAnotherUser", 2, kOwn, std::nullopt, false, {2}},
      {"WhileAnotherConversationIsOpen", 2, kOwn, 3, false, {2}},
      {"FromTheOpenConversation", 2, kOwn, 2, false, {}},
      {"FromOneself", kOwn, kOwn, std::nullopt, false, {}},
      {"Suppressed", 2, kOwn, std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TonesRig r;
    r.state->change_quietly([&](state::State& st) { st.private_open = c.open_peer; });
    messages::PrivateBroadcast m;
    m.from = c.from;
    m.to = 5;
    r.play(messages::ControlMsg(m), c.own, "Nick", c.suppressed);
    EXPECT_EQ(r.tones(), c.tones);
  }
}

TEST(Tones, DirectMessages) {
  struct Case {
    const char* name;
    std::uint64_t from;  // account id
    std::optional<std::uint64_t> own_account;
    std::optional<std::uint64_t> own_user;
    std::optional<std::uint64_t> roster_account;  // what the roster maps the own user to
    std::optional<std::uint64_t> open_peer;
    bool suppressed;
    std::vector<int> tones;
  } cases[] = {
      {"FromAnotherAccount", 50, 40, kOwn, std::nullopt, std::nullopt, false, {2}},
      {"FromOwnAccount", 40, 40, kOwn, std::nullopt, std::nullopt, false, {}},
      {"OwnAccountThroughTheRoster", 40, std::nullopt, kOwn, 40, std::nullopt, false, {}},
      {"StateAccountWinsOverTheRoster", 40, 41, kOwn, 40, std::nullopt, false, {2}},
      {"RosterZeroIsNoAccount", 0, std::nullopt, kOwn, 0, std::nullopt, false, {2}},
      {"NoOwnUserNoRosterLookup", 40, std::nullopt, std::nullopt, 40, std::nullopt, false, {2}},
      {"FromTheOpenConversation", 50, 40, kOwn, std::nullopt, 50, false, {}},
      {"Suppressed", 50, 40, kOwn, std::nullopt, std::nullopt, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TonesRig r;
    r.state->change_quietly([&](state::State& st) {
      st.own_account = c.own_account;
      st.own_user = c.own_user;
      if (c.roster_account) st.roster_accounts_mut()[kOwn] = *c.roster_account;
      st.dm_open = c.open_peer;
    });
    messages::DmBroadcast m;
    m.from = c.from;
    m.to = 40;
    r.play(messages::ControlMsg(m), kOwn, "Nick", c.suppressed);
    EXPECT_EQ(r.tones(), c.tones);
  }
}

TEST(Tones, OtherMessagesNeverSound) {
  TonesRig r;
  r.state->change_quietly([&](state::State& st) { st.current_channel = 1; });
  messages::Notice n;
  n.text = "@Nick";
  r.play(messages::ControlMsg(n));
  r.play(messages::ControlMsg(messages::Pong{}));
  EXPECT_TRUE(r.tones().empty());
  EXPECT_FALSE(r.seen);
}

// ------------------------------------------------------------ toggles

TEST(Tones, ToggleMuteTwiceSoundsOnThenOffAndTheMirrorEndsWhereItStarted) {
  TonesRig r;
  auto prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  int repaints = 0;
  state::RepaintHook hook([&] { ++repaints; });
  const auto rev0 = r.state->read([](const state::State& st) { return st.revision(); });

  toggle_mute_or_deafen(true, prefs, r.cmd_tx, r.state, hook);
  EXPECT_TRUE(prefs->get(&state::VoicePrefs::muted));
  EXPECT_TRUE(r.state->read([](const state::State& st) { return st.self_muted; }));
  toggle_mute_or_deafen(true, prefs, r.cmd_tx, r.state, hook);
  EXPECT_FALSE(prefs->get(&state::VoicePrefs::muted));
  EXPECT_FALSE(r.state->read([](const state::State& st) { return st.self_muted; }));
  EXPECT_EQ(r.tones(), (std::vector<int>{1, 0}));
  EXPECT_EQ(repaints, 2);
  EXPECT_EQ(r.state->read([](const state::State& st) { return st.revision(); }), rev0 + 2);
  EXPECT_FALSE(prefs->get(&state::VoicePrefs::deafened));
}

TEST(Tones, ToggleDeafenIgnoresTheNotificationGate) {
  TonesRig r;
  state::VoicePrefs p;
  p.notify_sound = false;  // would suppress notifications, not confirmations
  auto prefs = std::make_shared<state::SharedVoicePrefs>(p);
  toggle_mute_or_deafen(false, prefs, r.cmd_tx, r.state, {});
  EXPECT_TRUE(prefs->get(&state::VoicePrefs::deafened));
  EXPECT_TRUE(r.state->read([](const state::State& st) { return st.self_deafened; }));
  EXPECT_FALSE(r.state->read([](const state::State& st) { return st.self_muted; }));
  toggle_mute_or_deafen(false, prefs, r.cmd_tx, r.state, {});
  EXPECT_EQ(r.tones(), (std::vector<int>{1, 0}));
}

TEST(Tones, EngineGoneIsIgnored) {
  TonesRig r;
  r.cmd_rx.reset();
  auto prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  toggle_mute_or_deafen(true, prefs, r.cmd_tx, r.state, {});
  EXPECT_TRUE(r.state->read([](const state::State& st) { return st.self_muted; }));
}

// The engine's command queue at its bound, with a supervisor that takes
// nothing (a stalled device): a flood of mentions from the server neither
// blocks the network thread nor grows the queue; the tones past the bound
// are dropped and counted, and the toggle still mutes.
TEST(Tones, AFullEngineQueueDropsTheToneAndNeverWaits) {
  TonesRig r(audio::kAudioCommandQueue);
  auto prefs = std::make_shared<state::SharedVoicePrefs>(state::VoicePrefs{});
  constexpr std::size_t kExtra = 10;
  auto flood = std::async(std::launch::async, [&] {
    for (std::size_t i = 0; i < audio::kAudioCommandQueue + kExtra; ++i) {
      messages::TextBroadcast m;
      m.channel_id = 99;
      m.from = 2;
      m.body = "@Nick";
      r.play(messages::ControlMsg(std::move(m)));
    }
    toggle_mute_or_deafen(true, prefs, r.cmd_tx, r.state, {});
  });
  ASSERT_EQ(flood.wait_for(10s), std::future_status::ready) << "a tone waited for room";
  EXPECT_EQ(r.cmd_rx.size(), audio::kAudioCommandQueue);
  EXPECT_EQ(r.cmd_rx.dropped(), kExtra + 1);
  EXPECT_TRUE(prefs->get(&state::VoicePrefs::muted));
  EXPECT_EQ(r.tones().size(), audio::kAudioCommandQueue);
}

}  // namespace
}  // namespace net

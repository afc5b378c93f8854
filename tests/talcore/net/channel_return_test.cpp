// Return to the remembered channel: the target table, remembering, giving
// the return up with its log line and its 15-second notice (virtual time),
// and the remembered room that did not survive a reconnect.

#include <gtest/gtest.h>

#include "dispatch_rig.h"

namespace net {
namespace {

using state::State;
using tal_test::desired;
using tal_test::DispatchRig;

// The tree of state_fixture.h: 1 "Лобби", 5 "Общий" (rooms 50, 51),
// 7 "Штаб" (room 70 "Радио").
constexpr std::uint32_t kReturnLobby = 1, kReturnStaff = 7, kReturnRadio = 70;

// The password is taken by value and moved into the target. Leaving it out gives std::nullopt,
// which the rows use when nothing was remembered, as distinct from an empty text.
RejoinTarget by_id(std::uint32_t id, std::optional<std::string> pw = std::nullopt) { return {RejoinTarget::ById{id, std::move(pw)}}; }
// This is the counterpart of by_id for a channel whose name is no longer listed. A target holds
// one form or the other, so a row expecting a name fails if an id comes back.
RejoinTarget by_name(std::string name, std::optional<std::string> pw = std::nullopt) {
  return {RejoinTarget::ByName{std::move(name), std::move(pw)}};
}

// Each row gets a fresh State filled with the tree, changes it in setup and compares the whole
// target, password included. The rows walk the choice in order: room if listed under its channel,
// else channel, else name, and nothing when already there.
TEST(RejoinTarget, Table) {
  struct Row {
    const char* name;
    // Because setup runs on a filled tree, a row may either keep the lists or replace them
    // outright, as the rows with a cleared room list do.
    std::function<void(State&)> setup;  // after the tree
    // std::nullopt means that no move is wanted, either because nothing is remembered or because
    // the client is already in place.
    std::optional<RejoinTarget> want;
  };
  const std::vector<Row> rows = {
      {"nothing remembered", [](State& st) { st.current_channel = kReturnLobby; }, std::nullopt},
      {"channel by id with its password",
       [](State& st) {
         // The arguments of desired run: channel name, channel id, password, room id, room name.
         // Rows without a room stop early, and rows with a room but no password pass {} in the
         // middle.
         st.desired = desired("Штаб", kReturnStaff, "пароль");
         st.current_channel = kReturnLobby;
       },
       by_id(kReturnStaff, "пароль")},
      {"already in the channel",
       [](State& st) {
         st.desired = desired("Штаб", kReturnStaff);
         st.current_channel = kReturnStaff;
       },
       std::nullopt},
      {"no current channel at all", [](State& st) { st.desired = desired("Штаб", kReturnStaff); }, by_id(kReturnStaff)},
      {"listed room by id",
       [](State& st) {
         // The password belongs to the remembered channel but travels with the room: the target is
         // id 70 with "п", not id 7.
         st.desired = desired("Штаб", kReturnStaff, "п", kReturnRadio, "Радио");
         st.current_channel = kReturnLobby;
       },
       by_id(kReturnRadio, "п")},
      {"already in the room",
       [](State& st) {
         st.desired = desired("Штаб", kReturnStaff, {}, kReturnRadio, "Радио");
         st.current_channel = kReturnRadio;
       },
       std::nullopt},
      {"in the channel but not the room",
       [](State& st) {
         // Being in the parent is not enough while the remembered room is listed: the current
         // channel is 7, the room is 70, so the target is 70.
         st.desired = desired("Штаб", kReturnStaff, {}, kReturnRadio, "Радио");
         st.current_channel = kReturnStaff;
       },
       by_id(kReturnRadio)},
      {"room list still empty after a reconnect: the channel",
       [](State& st) {
         // With no rooms listed, room 70 cannot be confirmed, so the return aims at its channel 7
         // instead of at an id that may be stale.
         st.room_list.clear();
         st.desired = desired("Штаб", kReturnStaff, {}, kReturnRadio, "Радио");
         st.current_channel = kReturnLobby;
       },
       by_id(kReturnStaff)},
      {"room list empty and already in the channel",
       [](State& st) {
         // The same fallback to 7 applies here, but 7 is also the current channel, so the result
         // is nothing rather than a needless join.
         st.room_list.clear();
         st.desired = desired("Штаб", kReturnStaff, {}, kReturnRadio, "Радио");
         st.current_channel = kReturnStaff;
       },
       std::nullopt},
      {"in a room of the remembered channel without a room",
       [](State& st) {
         // Room 70 lies under channel 7, yet the remembered place is the channel itself. Sitting
         // in one of its rooms does not count as being there, so the target is 7.
         st.desired = desired("Штаб", kReturnStaff);
         st.current_channel = kReturnRadio;
       },
       by_id(kReturnStaff)},
      {"the room's name only under another parent",
       [](State& st) {
         // The room name matches but its parent is 5, not 7. A search by name alone would send the
         // client to room 50 in the wrong channel.
         st.room_list = {tal_test::room(50, 5, "Радио")};
         st.desired = desired("Штаб", kReturnStaff, {}, kReturnRadio, "Радио");
         st.current_channel = kReturnLobby;
       },
       by_id(kReturnStaff)},
      {"renamed channel: by name, without the room",
       [](State& st) {
         // Neither the name nor id 9 is in the tree. The target therefore carries the name and
         // password only, and room 90 is left out since its parent cannot be found.
         st.desired = desired("Архив", 9, "п", 90, "Комната");
         st.current_channel = kReturnLobby;
       },
       by_name("Архив", "п")},
      {"two channels with the name: the first listed",
       [](State& st) {
         // The name decides and the remembered id does not: 7 is listed, remembered and even
         // current, but 9 bears the same name and stands earlier in the list, so the target is 9.
         st.channel_list = {tal_test::channel(kReturnLobby, "Лобби"), tal_test::channel(9, "Штаб"), tal_test::channel(kReturnStaff, "Штаб")};
         st.desired = desired("Штаб", kReturnStaff);
         st.current_channel = kReturnStaff;
       },
       by_id(9)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    State st;
    tal_test::fill_tree(st);
    row.setup(st);
    EXPECT_EQ(rejoin_target(st), row.want);
  }
}

// The rows cover refusal of an unlisted id, resolving a room to its parent, and the password rule:
// a missing or empty password leaves the remembered one, a non-empty one replaces it.
TEST(RememberDesiredChannel, Table) {
  struct Row {
    const char* name;
    std::optional<state::DesiredChannel> before;
    std::uint32_t id;
    std::optional<std::string> password;
    bool stored;
    // This is compared only when stored is true. For a refused id the test expects the value from
    // before, so a failed call must leave the memory alone.
    std::optional<state::DesiredChannel> after;
  };
  const std::vector<Row> rows = {
      {"unlisted id", std::nullopt, 999, "п", false, std::nullopt},
      {"channel with a password", std::nullopt, kReturnStaff, "п", true, desired("Штаб", kReturnStaff, "п")},
      {"room: its parent, name and id", std::nullopt, kReturnRadio, std::nullopt, true, desired("Штаб", kReturnStaff, {}, kReturnRadio, "Радио")},
      {"no password keeps the remembered one", desired("Штаб", kReturnStaff, "п"), kReturnStaff, std::nullopt, true, desired("Штаб", kReturnStaff, "п")},
      {"an empty password keeps it too", desired("Штаб", kReturnStaff, "п"), kReturnStaff, "", true, desired("Штаб", kReturnStaff, "п")},
      {"a new password replaces it", desired("Штаб", kReturnStaff, "п"), kReturnStaff, "новый", true, desired("Штаб", kReturnStaff, "новый")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DispatchRig r;
    // The edit itself steps no revision, otherwise the count below would be 2. The channel-gone
    // mark is set beforehand so that its clearing by a successful call can be seen.
    r.edit([&](State& st) {
      tal_test::fill_tree(st);
      st.desired = row.before;
      st.channel_is_gone = true;
    });
    EXPECT_EQ(remember_desired_channel(r.s, r.hook, row.id, row.password), row.stored);
    // One revision and one repaint are expected in every row, including the refused id 999 that
    // stores nothing.
    EXPECT_EQ(r.revision(), 1u);
    EXPECT_EQ(r.repaints, 1);
    r.edit([&](State& st) {
      EXPECT_EQ(st.desired, row.stored ? row.after : row.before);
      // Remembering a channel lifts the mark, while a refused id leaves it set. The two flags are
      // therefore opposites in every row.
      EXPECT_EQ(st.channel_is_gone, !row.stored);
    });
  }
}

// Clearing is counted only when there was something to clear. The first call on an empty State
// leaves both counters at 0, the second, after a channel was put in, moves each to 1.
TEST(ClearDesiredChannel, NothingRememberedMeansNoRevision) {
  DispatchRig r;
  clear_desired_channel(r.s, r.hook);
  EXPECT_EQ(r.revision(), 0u);
  EXPECT_EQ(r.repaints, 0);
  r.edit([](State& st) { st.desired = desired("Штаб", kReturnStaff); });
  clear_desired_channel(r.s, r.hook);
  EXPECT_EQ(r.revision(), 1u);
  EXPECT_EQ(r.repaints, 1);
  EXPECT_FALSE(r.read([](const State& st) { return st.desired.has_value(); }));
}

// Giving up, then the notice's 15 s in virtual time.
TEST(AbandonChannelReturn, LogsSwitchesVoiceOffAndHoldsTheNotice) {
  struct Step {
    // The time is relative to the step before, so the steps stand at 0, 0, 14,999 and 15,000 ms
    // after the return was given up.
    std::uint64_t advance_ms;
    bool voice_on_again;  // the user switches voice activity on (lifts the mark)
    bool rejoin_allowed;
  };
  // Two things hold the return back, the mark and the notice. Lifting the mark in the second step
  // changes nothing yet, which shows that the notice holds on its own.
  const std::vector<Step> steps = {
      {0, false, false},       // the channel-gone mark
      {0, true, false},        // mark lifted, notice still on screen
      {14'999, false, false},  // one millisecond before the deadline
      {1, false, true},        // the deadline itself
  };
  DispatchRig r;
  state::SharedVoicePrefs prefs{state::VoicePrefs{}};
  // Voice is switched on both in the preferences and in State below, because giving up has to
  // switch off both copies. Starting from off would prove nothing.
  prefs.set(&state::VoicePrefs::voice_active, true);
  r.edit([](State& st) {
    tal_test::fill_tree(st);
    st.current_channel = kReturnLobby;
    st.self_voice_active = true;
    st.desired = desired("Штаб", kReturnStaff, "п", kReturnRadio, "Радио");
  });
  // The start is read before the call, and the clock moves only when the test advances it. The
  // deadline can therefore be compared exactly as start + 15,000.
  const std::uint64_t start = r.clock.now();
  EXPECT_TRUE(abandon_channel_return(r.s, r.hook, prefs, "сервер не ответил на возврат"));
  EXPECT_EQ(r.revision(), 1u);
  EXPECT_EQ(r.repaints, 1);
  EXPECT_FALSE(prefs.get(&state::VoicePrefs::voice_active));
  EXPECT_NE(r.client_log().find(
                "[канал] возврат в «Штаб › Радио» не удался (сервер не ответил на возврат) — гашу трансляцию, оставляю в лобби\n"),
            std::string::npos)
      << r.client_log();
  r.edit([&](State& st) {
    EXPECT_FALSE(st.desired.has_value());
    EXPECT_FALSE(st.self_voice_active);
    EXPECT_TRUE(st.channel_is_gone);
    EXPECT_EQ(st.notice, "Канал «Штаб › Радио» больше недоступен — трансляция выключена");
    EXPECT_EQ(st.notice_until_ms, start + 15'000);
    // The notice text is also left in the chat as a system line, so it outlasts the 15 seconds on
    // screen.
    EXPECT_EQ(*st.lines->back(), state::ChatLine::system_line("Канал «Штаб › Радио» больше недоступен — трансляция выключена"));
  });
  for (const auto& step : steps) {
    r.clock.advance(step.advance_ms);
    // The clock moves first and the switch comes after it, so the check below sees both changes of
    // the step.
    if (step.voice_on_again) set_voice_active(r.s, r.hook, true);
    SCOPED_TRACE(r.clock.now() - start);
    // The deadline is the first allowed moment: at 14,999 ms the answer is still no, at 15,000 it
    // is yes.
    EXPECT_EQ(r.read([](const State& st) { return st.rejoin_allowed(kReturnStaff); }), step.rejoin_allowed);
  }
}

// Without a remembered room the name in the log is the channel alone, with no "›" and nothing
// after it.
TEST(AbandonChannelReturn, ChannelWithoutRoomIsNamedAlone) {
  DispatchRig r;
  state::SharedVoicePrefs prefs{state::VoicePrefs{}};
  r.edit([](State& st) { st.desired = desired("Штаб", kReturnStaff); });
  EXPECT_TRUE(abandon_channel_return(r.s, r.hook, prefs, "вход отклонён"));
  EXPECT_NE(r.client_log().find("[канал] возврат в «Штаб» не удался (вход отклонён)"), std::string::npos);
}

TEST(AbandonChannelReturn, NothingRememberedHasNoEffect) {
  DispatchRig r;
  state::SharedVoicePrefs prefs{state::VoicePrefs{}};
  // Voice is on before the call so that a switch-off made without any remembered channel would
  // show.
  prefs.set(&state::VoicePrefs::voice_active, true);
  EXPECT_FALSE(abandon_channel_return(r.s, r.hook, prefs, "канала больше нет"));
  EXPECT_EQ(r.revision(), 0u);
  EXPECT_EQ(r.repaints, 0);
  EXPECT_TRUE(prefs.get(&state::VoicePrefs::voice_active));
  // Searching for the tag alone catches any line of this kind, whatever its wording.
  EXPECT_EQ(r.client_log().find("[канал]"), std::string::npos);
}

// A room counts as still there only if the new list has its exact name under the remembered
// channel. Updates for other channels, channels without a room and an empty memory leave
// everything as it was.
TEST(ForgetVanishedRoom, Table) {
  struct Row {
    const char* name;
    std::optional<state::DesiredChannel> want;
    std::vector<messages::RoomInfo> rooms;  // the new room list of channel 7
    std::uint32_t update_for;
    // This is both the expected out value and the switch for the later checks: when set, the room
    // must be gone from memory and one system line written.
    std::optional<VanishedRoom> gone;
  };
  const auto radio = desired("Штаб", kReturnStaff, "п", kReturnRadio, "Радио");
  const std::vector<Row> rows = {
      {"room gone from its channel", radio, {tal_test::room(71, kReturnStaff, "Склад")}, kReturnStaff, VanishedRoom{"Радио", "Штаб"}},
      {"room still there", radio, {tal_test::room(kReturnRadio, kReturnStaff, "Радио")}, kReturnStaff, std::nullopt},
      {"update of another channel", radio, {}, 8, std::nullopt},
      {"room only under another parent", radio, {tal_test::room(52, 5, "Радио")}, kReturnStaff, VanishedRoom{"Радио", "Штаб"}},
      {"letter case differs", radio, {tal_test::room(kReturnRadio, kReturnStaff, "радио")}, kReturnStaff, VanishedRoom{"Радио", "Штаб"}},
      {"channel without room", desired("Штаб", kReturnStaff), {}, kReturnStaff, std::nullopt},
      {"nothing remembered", std::nullopt, {}, kReturnStaff, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DispatchRig r;
    r.edit([&](State& st) {
      tal_test::fill_tree(st);
      st.current_channel = kReturnLobby;
      st.desired = row.want;
    });
    // The session's order: the dispatcher applies the room list, then the check.
    r.apply(messages::RoomListUpdate{row.update_for, row.rooms});
    // The out value starts with an old content on purpose. Rows that expect std::nullopt thereby
    // show that the call overwrites it instead of leaving it untouched.
    std::optional<VanishedRoom> out = VanishedRoom{"старое", "значение"};
    forget_vanished_room(r.s, r.hook, row.update_for, out);
    EXPECT_EQ(out, row.gone);
    // One revision comes from the applied list and one from the check, even in rows where no room
    // is forgotten.
    EXPECT_EQ(r.revision(), 2u);
    EXPECT_EQ(r.repaints, 2);
    r.edit([&](State& st) {
      if (row.gone) {
        // Only the two room fields are dropped. The channel and its password "п" must survive, or
        // the return to 7 checked below would lose its password.
        auto left = *row.want;
        left.room.reset();
        left.room_name.reset();
        EXPECT_EQ(st.desired, left);
        EXPECT_EQ(*st.lines->back(), state::ChatLine::system_line("Комната «Радио» больше не существует — вы в канале «Штаб»"));
        // After the drop the return aims at the channel itself.
        EXPECT_EQ(rejoin_target(st), by_id(kReturnStaff, "п"));
      } else {
        EXPECT_EQ(st.desired, row.want);
        EXPECT_TRUE(st.lines->empty());
      }
    });
    if (row.gone) {
      // A second identical update finds no room to forget.
      forget_vanished_room(r.s, r.hook, row.update_for, out);
      // The room is no longer in memory, so the repeated call resets out and the chat keeps its
      // single line instead of announcing the loss twice.
      EXPECT_EQ(out, std::nullopt);
      EXPECT_EQ(r.read([](const State& st) { return st.lines->size(); }), 1u);
    }
  }
}

TEST(ApplyServerMsg, LogsLoginAndRefusals) {
  DispatchRig r;
  r.apply(messages::LoginOk{42, 9, {}, 0, {tal_test::channel(1, "Лобби")}, 190});
  // For both refusals apply returns true, unlike a plain state change it also leaves a line in the
  // client log with the server's reason.
  EXPECT_TRUE(r.apply(messages::LoginRejected{"бан"}));
  EXPECT_TRUE(r.apply(messages::Kicked{"флуд"}));
  const std::string log = r.client_log();
  for (const char* line : {"[net] вход принят: сессия=42 uid=9 каналов=1 версия сервера=190\n", "[net] сервер отказал во входе: бан\n",
                           "[net] отключён сервером: флуд\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
  // Three messages were applied, and each stepped the revision once.
  EXPECT_EQ(r.revision(), 3u);
}

}  // namespace
}  // namespace net

namespace net {
namespace {

// The session's use of these operations across a reconnect, in virtual time:
// each step applies server messages, then does what the session does.
TEST(ChannelReturn, ReconnectScenario) {
  DispatchRig r;
  state::SharedVoicePrefs prefs{state::VoicePrefs{}};
  // The name of channel 7 is a parameter so that the same list can be sent again after the rename,
  // with the id unchanged.
  const auto channels = [](std::string staff) {
    return std::vector<messages::ChannelInfo>{tal_test::channel(1, "Лобби"), tal_test::channel(7, std::move(staff))};
  };
  const auto target = [&] { return r.read([](const State& st) { return rejoin_target(st); }); };

  // Joined channel 7 with a password, then its room 70.
  r.apply(messages::LoginOk{1, 9, {}, 0, channels("Штаб"), 186});
  r.apply(messages::UserListUpdate{7, {}});
  // The password is given only here. Remembering room 70 below passes none, and the later target
  // of 70 with "п" shows that it was carried over.
  EXPECT_TRUE(remember_desired_channel(r.s, r.hook, 7, "п"));
  r.apply(messages::RoomListUpdate{7, {tal_test::room(70, 7, "Радио")}});
  r.apply(messages::UserListUpdate{70, {}});
  EXPECT_TRUE(remember_desired_channel(r.s, r.hook, 70, std::nullopt));
  EXPECT_EQ(target(), std::nullopt);

  // The connection drops; the new login lands in the lobby before any room list.
  reset_session_state(r.s, r.hook);
  r.apply(messages::LoginOk{2, 10, {}, 0, channels("Штаб"), 186});
  // The remembered place outlives the session reset, but the rooms do not: until a list arrives
  // the target is channel 7, although room 70 was remembered.
  EXPECT_EQ(target(), by_id(7, "п"));
  EXPECT_FALSE(r.read([](const State& st) { return st.in_desired_channel(); }));

  // The room list comes: the room is still there.
  r.apply(messages::RoomListUpdate{7, {tal_test::room(70, 7, "Радио")}});
  std::optional<VanishedRoom> gone;
  forget_vanished_room(r.s, r.hook, 7, gone);
  EXPECT_EQ(gone, std::nullopt);
  EXPECT_EQ(target(), by_id(70, "п"));

  // A later list without it: the room is dropped, the return aims at 7.
  r.apply(messages::RoomListUpdate{7, {}});
  forget_vanished_room(r.s, r.hook, 7, gone);
  EXPECT_EQ(gone, (VanishedRoom{"Радио", "Штаб"}));
  EXPECT_EQ(target(), by_id(7, "п"));

  // The channel was renamed meanwhile: asked for by name.
  r.apply(messages::ChannelListUpdate{channels("Штаб-2")});
  // Id 7 is still in the list, now as "Штаб-2". The lookup goes by name, so the old name is asked
  // for, together with the password.
  EXPECT_EQ(target(), by_name("Штаб", "п"));

  // The server does not know it: the session gives the return up.
  r.apply(messages::Notice{"Канал «Штаб» не найден"});
  // The name is taken out of the server's notice and must equal the remembered one. That match is
  // what tells the session that its own return has failed and not some other join.
  const auto missing = r.read([](const State& st) { return st.missing_channel; });
  const auto wanted = r.read([](const State& st) { return st.desired->channel_name; });
  ASSERT_EQ(missing, wanted);
  const std::uint64_t start = r.clock.now();
  EXPECT_TRUE(abandon_channel_return(r.s, r.hook, prefs, "канала больше нет"));
  // The room was dropped earlier, so the log names only the channel.
  EXPECT_NE(r.client_log().find("[канал] возврат в «Штаб» не удался (канала больше нет)"), std::string::npos);
  EXPECT_EQ(target(), std::nullopt);
  set_voice_active(r.s, r.hook, true);  // the user goes on air again: only the notice holds
  // These times are absolute, unlike the steps of the earlier test, and again straddle the
  // deadline by one millisecond.
  r.clock.set(start + 14'999);
  EXPECT_FALSE(r.read([](const State& st) { return st.rejoin_allowed(7); }));
  r.clock.set(start + 15'000);
  EXPECT_TRUE(r.read([](const State& st) { return st.rejoin_allowed(7); }));
  EXPECT_FALSE(abandon_channel_return(r.s, r.hook, prefs, "канала больше нет"));  // nothing left to give up
}

}  // namespace
}  // namespace net

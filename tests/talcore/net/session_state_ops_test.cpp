// The session-side State operations as a table (each one revision step and
// one repaint), and the three pure helpers.

#include <gtest/gtest.h>

#include "dispatch_rig.h"

namespace net {
namespace {

using state::DownloadEntry;
using state::State;
using tal_test::DispatchRig;

// One table case, run by TableOfOperations on its own DispatchRig: setup prepares the state, op
// makes the call under test, check inspects the result. setup may be nullptr, which the runner
// tests for. op and check must be filled in, because calling an empty std::function throws.
struct OpsRow {
  const char* name;
  std::function<void(State&)> setup;  // after the tree and current channel 5
  std::function<void(DispatchRig&)> op;
  std::function<void(const State&)> check;
};

// A text line stamped ts that also carries a file. Only the stamp and the file id vary, so a check
// can tell by stamps which lines were removed by file id.
state::ChatLine file_line(std::uint64_t ts, std::uint64_t file_id) {
  state::ChatLine l = tal_test::text_line(ts);
  l.file = state::ChatFile{"f.png", std::nullopt, file_id, 3, 8, 10, messages::FileKind::Image};
  return l;
}

// Gives an empty string for an empty list, so a call that pushed no line shows up as a text
// mismatch instead of reading back() of an empty list.
std::string last_body(const State& st) { return st.lines->empty() ? std::string() : st.lines->back()->body; }

// The lambdas capture nothing and work only on the State or rig passed to them, so rows share no
// data and can be added or reordered freely. The name is more than a label: the runner derives the
// expected number of revision steps from its prefix.
const std::vector<OpsRow>& ops_rows() {
  static const std::vector<OpsRow> table = {
      // ---- voice flags
      {"set_voice_active false keeps the gone mark, pends the value", [](State& st) { st.channel_is_gone = true; },
       [](DispatchRig& r) { set_voice_active(r.s, r.hook, false); },
       [](const State& st) {
         // Switching voice off must not lift the gone mark; the next row shows that switching it
         // on does.
         EXPECT_TRUE(st.channel_is_gone);
         // The field is an optional, and an empty optional does not equal false. This therefore
         // demands a pending false, not merely the absence of a pending true.
         EXPECT_EQ(st.voice_active_to_save, false);
         EXPECT_FALSE(st.self_voice_active);
       }},
      {"set_voice_active true lifts the gone mark", [](State& st) { st.channel_is_gone = true; },
       [](DispatchRig& r) { set_voice_active(r.s, r.hook, true); },
       [](const State& st) {
         EXPECT_FALSE(st.channel_is_gone);
         EXPECT_EQ(st.voice_active_to_save, true);
         EXPECT_TRUE(st.self_voice_active);
       }},
      {"sync_voice_active pends nothing", [](State& st) { st.channel_is_gone = true; },
       [](DispatchRig& r) { sync_voice_active(r.s, r.hook, true); },
       [](const State& st) {
         // The flag changes as with set_voice_active true, but the two side effects of that call
         // must be missing: the gone mark stays and nothing waits to be saved.
         EXPECT_TRUE(st.self_voice_active);
         EXPECT_TRUE(st.channel_is_gone);
         EXPECT_FALSE(st.voice_active_to_save.has_value());
       }},
      {"set_muted", nullptr, [](DispatchRig& r) { set_muted(r.s, r.hook, true); }, [](const State& st) { EXPECT_TRUE(st.self_muted); }},
      {"set_deafened", nullptr, [](DispatchRig& r) { set_deafened(r.s, r.hook, true); },
       [](const State& st) { EXPECT_TRUE(st.self_deafened); }},
      {"set_self_speaking", nullptr, [](DispatchRig& r) { set_self_speaking(r.s, r.hook, true); },
       [](const State& st) { EXPECT_TRUE(st.self_speaking); }},
      {"set_tcp_fallback", nullptr, [](DispatchRig& r) { set_tcp_fallback(r.s, r.hook); },
       [](const State& st) { EXPECT_TRUE(st.tcp_fallback); }},
      {"clear_tcp_fallback", [](State& st) { st.tcp_fallback = true; }, [](DispatchRig& r) { clear_tcp_fallback(r.s, r.hook); },
       [](const State& st) { EXPECT_FALSE(st.tcp_fallback); }},
      {"set_rtt", nullptr, [](DispatchRig& r) { set_rtt(r.s, r.hook, 1500); }, [](const State& st) { EXPECT_EQ(st.rtt_ms, 1500u); }},
      {"clear_rtt", [](State& st) { st.rtt_ms = 3; }, [](DispatchRig& r) { clear_rtt(r.s, r.hook); },
       [](const State& st) { EXPECT_FALSE(st.rtt_ms.has_value()); }},
      // ---- downloads and files
      {"begin_download restarts a failed entry", [](State& st) { st.downloads[4] = DownloadEntry{"x", 5, 9, true}; },
       [](DispatchRig& r) { begin_download(r.s, r.hook, 4); },
       [](const State& st) { EXPECT_EQ(st.downloads.at(4), (DownloadEntry{std::nullopt, 0, 0, false})); }},
      {"progress overwrites a failure with a running entry", [](State& st) { st.downloads[4] = DownloadEntry{"x", 5, 9, true}; },
       [](DispatchRig& r) { set_download_progress(r.s, r.hook, 4, 100, 400); },
       [](const State& st) { EXPECT_EQ(st.downloads.at(4), (DownloadEntry{std::nullopt, 100, 400, false})); }},
      {"a saved download pushes one line", nullptr,
       [](DispatchRig& r) { update_download_entry(r.s, r.hook, std::nullopt, 4, 400, 400, "/home/u/f.png"); },
       [](const State& st) {
         // The last field means finished, for success and failure alike; the first field, the
         // error text, tells them apart. Here it is empty and the counts are 400 of 400.
         EXPECT_EQ(st.downloads.at(4), (DownloadEntry{std::nullopt, 400, 400, true}));
         // A failed ASSERT returns from this lambda only, which protects the back() below while
         // the runner goes on with the next row.
         ASSERT_EQ(st.lines->size(), 1u);
         EXPECT_EQ(*st.lines->back(), state::ChatLine::system_line("✔ Сохранено: /home/u/f.png"));
       }},
      {"a failed download pushes no line", nullptr,
       [](DispatchRig& r) { update_download_entry(r.s, r.hook, std::string("целостность файла нарушена"), 4, 300, 400, "/p"); },
       [](const State& st) {
         // A failure keeps the counts reached, 300 of 400. say_file_unavailable and
         // say_file_too_large differ: they leave 0 of 0, even where 50 of 60 was recorded before.
         EXPECT_EQ(st.downloads.at(4), (DownloadEntry{"целостность файла нарушена", 300, 400, true}));
         EXPECT_TRUE(st.lines->empty());
       }},
      {"say_file_unavailable for a file never requested", nullptr, [](DispatchRig& r) { say_file_unavailable(r.s, r.hook, 9); },
       [](const State& st) { EXPECT_EQ(st.downloads.at(9), (DownloadEntry{"файл больше недоступен", 0, 0, true})); }},
      {"say_file_too_large", [](State& st) { st.downloads[9] = DownloadEntry{std::nullopt, 50, 60, false}; },
       [](DispatchRig& r) { say_file_too_large(r.s, r.hook, 9); },
       [](const State& st) { EXPECT_EQ(st.downloads.at(9), (DownloadEntry{"файл больше допустимого размера", 0, 0, true})); }},
      {"forget_file in its channel removes every line showing it and the maps",
       [](State& st) {
         // Stamps 1 and 3 show file 4, stamp 2 is plain text and stamp 4 shows file 6. The last
         // one also catches a mix-up of stamp and file id, since its stamp equals the id being
         // forgotten.
         auto& l = st.lines_mut();
         l.push_back(state::share_line(file_line(1, 4)));
         l.push_back(state::share_line(tal_test::text_line(2)));
         l.push_back(state::share_line(file_line(3, 4)));
         l.push_back(state::share_line(file_line(4, 6)));
         st.downloads[4] = DownloadEntry{};
         st.file_data[4] = {1};
         st.voice_texts[4] = "т";
       },
       [](DispatchRig& r) { forget_file(r.s, r.hook, 5, 4); },
       [](const State& st) {
         // Both lines of file 4 are gone, not just the first match, and the rest keep their order.
         EXPECT_EQ(tal_test::stamps(st), (std::vector<std::uint64_t>{2, 4}));
         EXPECT_TRUE(st.downloads.empty());
         EXPECT_TRUE(st.file_data.empty());
         EXPECT_TRUE(st.voice_texts.empty());
       }},
      {"forget_file from another channel keeps the lines",
       [](State& st) {
         st.lines_mut().push_back(state::share_line(file_line(1, 4)));
         st.downloads[4] = DownloadEntry{};
       },
       [](DispatchRig& r) { forget_file(r.s, r.hook, 7, 4); },
       [](const State& st) {
         // The call names channel 7 while channel 5 is current, so the visible line stays although
         // it shows the same file id. The download record is keyed by file id alone and goes in
         // either case.
         EXPECT_EQ(st.lines->size(), 1u);
         EXPECT_TRUE(st.downloads.empty());
       }},
      {"store_avatar replaces whatever the version",
       [](State& st) {
         st.user_list.push_back(messages::UserInfo{});
         st.user_list.back().user_id = 3;
         // The stored version 9 is higher than the 2 passed by the call, so the row would fail if
         // store_avatar kept the entry with the higher version.
         st.avatars[3] = state::AvatarEntry{{1}, messages::AvatarKind::Png, 9};
       },
       [](DispatchRig& r) { store_avatar(r.s, r.hook, {7, 7}, 3, messages::AvatarKind::Gif, 2); },
       [](const State& st) { EXPECT_EQ(st.avatars.at(3), (state::AvatarEntry{{7, 7}, messages::AvatarKind::Gif, 2})); }},
      {"store_avatar of a user outside the member list keeps it too", nullptr,
       [](DispatchRig& r) { store_avatar(r.s, r.hook, {7, 7}, 3, messages::AvatarKind::Gif, 2); },
       [](const State& st) { EXPECT_EQ(st.avatars.at(3), (state::AvatarEntry{{7, 7}, messages::AvatarKind::Gif, 2})); }},
      {"store_map_download", nullptr, [](DispatchRig& r) { store_map_download(r.s, r.hook, {1, 2, 3}, 8); },
       [](const State& st) { EXPECT_EQ(st.file_data.at(8), (messages::Bytes{1, 2, 3})); }},
      {"say_wait_previous_upload", nullptr, [](DispatchRig& r) { say_wait_previous_upload(r.s, r.hook); },
       [](const State& st) { EXPECT_EQ(last_body(st), "Дождитесь окончания предыдущей отправки"); }},
      {"say_map_not_image", nullptr, [](DispatchRig& r) { say_map_not_image(r.s, r.hook); },
       [](const State& st) { EXPECT_EQ(last_body(st), "Карта должна быть изображением (PNG/JPG)"); }},
      {"say_map_too_large", nullptr, [](DispatchRig& r) { say_map_too_large(r.s, r.hook); },
       [](const State& st) { EXPECT_EQ(last_body(st), "Файл больше 8 МБ — сожми изображение"); }},
      {"say_map_failed", nullptr, [](DispatchRig& r) { say_map_failed(r.s, r.hook, "файл пустой"); },
       [](const State& st) {
         EXPECT_EQ(last_body(st), "Карта не загружена: файл пустой");
         EXPECT_TRUE(st.lines->back()->system);
       }},
      {"say_file_not_sent", nullptr, [](DispatchRig& r) { say_file_not_sent(r.s, r.hook, "файл пустой"); },
       [](const State& st) { EXPECT_EQ(last_body(st), "Файл не отправлен: файл пустой"); }},
      // ---- chat side
      {"open_comments twice starts an empty thread again",
       [](State& st) {
         st.comments_for = 20;
         st.comments = state::SharedBox<state::LineList>(state::LineList{state::share_line(tal_test::text_line(21))});
       },
       [](DispatchRig& r) { open_comments(r.s, r.hook, 20); },
       [](const State& st) {
         // An open thread without comments is a present but empty list, while a closed one has no
         // list at all. The ASSERT guards the dereference that follows.
         ASSERT_TRUE(st.comments);
         EXPECT_TRUE((*st.comments)->empty());
         EXPECT_EQ(st.comments_for, 20u);
       }},
      {"close_comments keeps the stamp; a later broadcast is not added",
       [](State& st) {
         st.comments_for = 20;
         st.comments = state::SharedBox<state::LineList>();
       },
       [](DispatchRig& r) {
         close_comments(r.s, r.hook);
         r.apply(messages::CommentBroadcast{5, 20, tal_test::hist(21)});
       },
       [](const State& st) {
         EXPECT_FALSE(st.comments.has_value());
         // A remaining comments_for does not mean that a thread is open; that is told by comments
         // alone.
         EXPECT_EQ(st.comments_for, 20u);
       }},
      {"mark_dm_read clears only the first entry of the peer",
       [](State& st) {
         messages::DmPeer a;
         a.acc = 5, a.unread = 3, a.last_ts = 10, a.last_body = "x";
         // The copy gives two entries with the same acc 5 and 3 unread each, so the check can see
         // where the search stops.
         messages::DmPeer b = a;
         st.dm_peers = {a, b};
       },
       [](DispatchRig& r) { mark_dm_read(r.s, r.hook, 5); },
       [](const State& st) {
         EXPECT_EQ(st.dm_peers[0].unread, 0u);
         EXPECT_EQ(st.dm_peers[1].unread, 3u);
         EXPECT_EQ(st.dm_peers[0].last_body, "x");
       }},
      {"set_channel_proxy_flag through a room id", [](State& st) { st.channel_proxy = state::ChannelProxyState{{}, 5, false, 1}; },
       [](DispatchRig& r) { set_channel_proxy_flag(r.s, r.hook, 50, true); },
       [](const State& st) { EXPECT_TRUE(st.channel_proxy->proxy_enabled); }},
      {"set_channel_proxy_flag for a channel without record", [](State& st) { st.channel_proxy = state::ChannelProxyState{{}, 5, false, 1}; },
       [](DispatchRig& r) { set_channel_proxy_flag(r.s, r.hook, 7, true); },
       [](const State& st) { EXPECT_FALSE(st.channel_proxy->proxy_enabled); }},
      {"toggle_panel_flag", nullptr, [](DispatchRig& r) { toggle_panel_flag(r.s, r.hook); },
       [](const State& st) { EXPECT_TRUE(st.board_open); }},
  };
  return table;
}

TEST(SessionStateOps, TableOfOperations) {
  for (const OpsRow& row : ops_rows()) {
    SCOPED_TRACE(row.name);
    // A new rig for each row keeps one row's changes out of the next.
    DispatchRig r;
    r.edit([&](State& st) {
      tal_test::fill_tree(st);
      st.current_channel = 5;
      if (row.setup) row.setup(st);
    });
    // The baselines are read after the setup edit, so whatever that edit adds to the counters is
    // left out of the comparison.
    const std::uint64_t rev = r.revision();
    const int repaints = r.repaints;
    row.op(r);
    // The close-comments row applies a second (dispatcher) change on purpose.
    const std::uint64_t steps = std::string_view(row.name).starts_with("close_comments") ? 2 : 1;
    // The counts must match exactly: a missed notification fails, and so does one operation that
    // publishes twice.
    EXPECT_EQ(r.revision(), rev + steps);
    EXPECT_EQ(r.repaints, repaints + static_cast<int>(steps));
    // The check runs after both counters were compared, so going through edit() here cannot
    // disturb them.
    r.edit([&](State& st) { row.check(st); });
  }
}

TEST(SessionStateOps, AnUnchangedRoundTripMovesNoRevision) {
  DispatchRig r;
  set_rtt(r.s, r.hook, 12);
  // The first set_rtt took the value from absent to 12 and is a real change, so the baseline is
  // taken after it.
  const std::uint64_t rev = r.revision();
  const int repaints = r.repaints;
  set_rtt(r.s, r.hook, 12);  // the next keepalive measures the same
  EXPECT_EQ(r.revision(), rev);
  EXPECT_EQ(r.repaints, repaints);
  set_rtt(r.s, r.hook, 13);
  EXPECT_EQ(r.revision(), rev + 1);
  EXPECT_EQ(r.repaints, repaints + 1);
  EXPECT_EQ(r.read([](const State& st) { return st.rtt_ms; }), 13u);
}

TEST(SessionStateOps, ToggleTwiceRestoresTheBoardFlag) {
  DispatchRig r;
  toggle_panel_flag(r.s, r.hook);
  toggle_panel_flag(r.s, r.hook);
  EXPECT_FALSE(r.read([](const State& st) { return st.board_open; }));
  // Both toggles count although the flag ends where it began. The absolute 2 relies on a new rig
  // starting at revision 0.
  EXPECT_EQ(r.revision(), 2u);
}

TEST(ProxyCfgForRequest, OffGivesNothingAMissingPasswordGoesEmpty) {
  // The password is the one value left out; the rest is filled in, so the empty result for false
  // below comes from the switch and not from incomplete values.
  ProxyRequestValues v{1, "p.test", 1080, "вход", std::nullopt, 2, {"a.exe"}};
  EXPECT_FALSE(proxy_cfg_for_request(false, v).has_value());
  const auto cfg = proxy_cfg_for_request(true, v);
  ASSERT_TRUE(cfg);
  // The trailing 0 has no counterpart in the request values, and the missing password becomes an
  // empty string rather than preventing the configuration.
  EXPECT_EQ(*cfg, (messages::ProxyCfg{1, "p.test", 1080, "вход", "", 2, {"a.exe"}, 0}));
  v.password = "секрет";
  EXPECT_EQ(proxy_cfg_for_request(true, v)->password, "секрет");
}

TEST(OldestLineTs, SmallestNonZeroStampAnywhere) {
  // Zero stamps are skipped, so a list of zeros gives nullopt and not 0. The lines need not be
  // sorted: in 0, 500, 300, 0, 900 the answer 300 stands in the middle.
  const std::vector<std::pair<std::vector<std::uint64_t>, std::optional<std::uint64_t>>> cases = {
      {{}, std::nullopt}, {{0, 0}, std::nullopt}, {{0, 500, 300, 0, 900}, 300}, {{7}, 7}};
  for (const auto& [ts, want] : cases) {
    state::LineList lines;
    for (auto t : ts) lines.push_back(state::share_line(tal_test::text_line(t)));
    EXPECT_EQ(oldest_line_ts(lines), want);
  }
}

TEST(RecentWantedLoss, CountsWishesOfTheLast4999Ms) {
  // The clock is fixed at 100000 ms, which makes the age of each wish below exact.
  State st([] { return std::uint64_t{100'000}; });
  EXPECT_EQ(recent_wanted_loss(st), 0);
  st.quality_wanted[1] = state::VideoWish{0, 1, 0, 7, 100'000 - 4'999};
  // An age of exactly 5000 ms is already too old. The 9 is larger than the 7 of the wish aged 4999
  // ms, so the result would change if it were counted.
  st.quality_wanted[2] = state::VideoWish{0, 1, 0, 9, 100'000 - 5'000};
  EXPECT_EQ(recent_wanted_loss(st), 7);
  // Subtracting this stamp from the clock as unsigned numbers would wrap to a huge age and drop
  // the wish. It must count, and the result is 8, not the sum 15 of the two wishes inside the
  // window.
  st.quality_wanted[3] = state::VideoWish{0, 1, 0, 8, 200'000};  // from the future: age 0
  EXPECT_EQ(recent_wanted_loss(st), 8);
}

}  // namespace
}  // namespace net

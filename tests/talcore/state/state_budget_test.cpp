// The byte budgets over kept lines: a server may send lines up to a frame's
// size, so the line counts alone do not bound memory. Also the bound on
// private conversations and their boxes of their own.

#include <gtest/gtest.h>

#include <numeric>

#include "state/shared/snapshot.h"
#include "state/shared/state.h"

namespace {

using state::ChatLine;
using state::PrivateLine;
using state::State;

constexpr std::size_t kMiB = 1u << 20;

// The one-byte nick counts too, so such a line weighs bytes + 1. The sums below depend on that
// extra byte.
ChatLine big_line(std::uint64_t ts, std::size_t bytes) { return ChatLine{"n", std::string(bytes, 'x'), {}, {}, ts, false}; }

// Adds up the lines themselves rather than asking State for a total, so a running count that had
// drifted would show.
std::size_t kept_bytes(const State& s) {
  std::size_t n = 0;
  for (const auto& l : *s.lines) n += state::line_bytes(*l);
  return n;
}

// The same independent sum over all partners' conversations.
std::size_t private_bytes(const State& s) {
  std::size_t n = 0;
  for (const auto& [who, box] : *s.private_chats)
    for (const auto& l : *box) n += state::line_bytes(l);
  return n;
}

TEST(StateBudget, LiveLinesStayUnderTheByteBudgetWithOrWithoutASnapshotHolding) {
  // With a holder, the snapshot is renewed after each append, so the next append finds the box
  // shared and has to copy before it trims. Both paths must end with the same lines.
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "snapshot held" : "no holder");
    State s;
    std::optional<state::StateSnapshot> snap;
    for (std::uint64_t ts = 1; ts <= 200; ++ts) {
      s.append_line(big_line(ts, kMiB));
      if (held) snap = s.snapshot();
    }
    EXPECT_LE(kept_bytes(s), state::kMaxLineBytes);
    // As many as fit: one more would break the budget.
    EXPECT_GT(kept_bytes(s) + kMiB + 1, state::kMaxLineBytes);
    EXPECT_EQ(s.lines->back()->ts, 200u);
    // Each line weighs kMiB + 1, so the whole-number quotient is the count of lines that fit.
    EXPECT_EQ(s.lines->size(), state::kMaxLineBytes / (kMiB + 1));
  }
}

TEST(StateBudget, ALineOverTheBudgetByItselfIsStillKeptAlone) {
  State s;
  s.append_line(big_line(1, 10));
  // This line exceeds the budget alone. Trimming removes older lines but stops at the newest,
  // otherwise the list would end up empty.
  s.append_line(big_line(2, state::kMaxLineBytes + 5));
  ASSERT_EQ(s.lines->size(), 1u);
  EXPECT_EQ(s.lines->front()->ts, 2u);
  s.append_line(big_line(3, 10));  // the big one now goes: the newest fits alone
  ASSERT_EQ(s.lines->size(), 1u);
  EXPECT_EQ(s.lines->front()->ts, 3u);
}

// Nick 1, body 3, file name 2, thumbnail 100, then the two reply texts with 2 and 3: 111 bytes in
// all. The numeric fields of the file add nothing.
TEST(StateBudget, ThumbnailsAndRepliesCountTowardsTheBudget) {
  ChatLine l = big_line(1, 3);
  l.file = state::ChatFile{"ab", messages::Bytes(100, 1), 1, 1, 1, 5, messages::FileKind::Image};
  l.reply = messages::ReplyTo{"cd", "efg"};
  EXPECT_EQ(state::line_bytes(l), 1u + 3 + 2 + 100 + 2 + 3);
}

// The two calls trim at opposite ends. Loaded history leads up to the present, so its newest line,
// 100, must stay. An older page is fetched to look further back, so its oldest line, 1, must stay;
// trimming from the old end would discard what was just loaded.
TEST(StateBudget, LoadedHistoryKeepsTheNewestAndAnOlderPageTheOldestWithinTheBudget) {
  std::vector<ChatLine> loaded;
  for (std::uint64_t ts = 1; ts <= 100; ++ts) loaded.push_back(big_line(ts, kMiB));
  {
    State s;
    s.prepend_history(loaded);
    EXPECT_LE(kept_bytes(s), state::kMaxLineBytes);
    EXPECT_EQ(s.lines->back()->ts, 100u);
  }
  {
    State s;
    s.append_line(big_line(1000, 10));
    s.merge_older_lines(loaded);
    EXPECT_LE(kept_bytes(s), state::kMaxLineBytes);
    EXPECT_EQ(s.lines->front()->ts, 1u);
  }
}

// The budget is counted per partner: partner 1's line is older than the whole flood, yet it stays.
// The flood is stamped 10 to 49 and loses its oldest lines, so 49 is still last.
TEST(StateBudget, OnePartnersFloodIsCutToItsOwnBudgetAndLeavesTheOthers) {
  State s;
  s.push_private(1, PrivateLine{"hi", 1, false});
  for (std::uint64_t i = 0; i < 40; ++i) s.push_private(2, PrivateLine{std::string(kMiB, 'y'), 10 + i, false});
  // Taken after the last push, since a push may replace the box this reference points into.
  const auto& flood = *s.private_chats->at(2);
  std::size_t bytes = 0;
  for (const auto& l : flood) bytes += l.text.size();
  EXPECT_LE(bytes, state::kMaxPrivateBytes);
  EXPECT_EQ(flood.size(), state::kMaxPrivateBytes / kMiB);
  EXPECT_EQ(flood.back().ts, 49u);
  EXPECT_EQ(s.private_chats->at(1)->size(), 1u);
}

TEST(StateBudget, PastThePartnerBoundTheQuietestConversationGoesWithItsNameAndMark) {
  State s;
  const std::uint64_t n = state::kMaxPrivatePartners;
  // Fills the state to exactly the bound. Each partner also gets a name and an unread mark, so the
  // checks at the end can tell whether those went together with the conversation.
  for (std::uint64_t who = 1; who <= n; ++who) {
    s.private_names[who] = "p" + std::to_string(who);
    s.private_unread.insert(who);
    s.push_private(who, PrivateLine{"m", who, false});
  }
  s.private_open = 1;                           // on screen: kept although quietest
  // The line is stamped 0, lower than the others, and still makes partner 3 recent. The newcomer's
  // line is stamped 0 as well and must not make it the one to go.
  s.push_private(3, PrivateLine{"again", 0, false});  // 3 is no longer quiet
  s.private_names[n + 1] = "new";
  s.push_private(n + 1, PrivateLine{"m", 0, false});
  EXPECT_EQ(s.private_chats->size(), n);
  EXPECT_TRUE(s.private_chats->contains(1));
  EXPECT_TRUE(s.private_chats->contains(3));
  EXPECT_FALSE(s.private_chats->contains(2));  // the quietest not on screen
  EXPECT_FALSE(s.private_names.contains(2));
  EXPECT_FALSE(s.private_unread.contains(2));
  EXPECT_TRUE(s.private_chats->contains(n + 1));
}

// Ten partners send 15 MiB each, 150 MiB in all. Going over the total costs the conversation that
// has been quiet longest, so partner 1 disappears and partner 10, who wrote last, remains.
TEST(StateBudget, AllConversationsTogetherStayUnderTheTotalBudget) {
  State s;
  for (std::uint64_t who = 1; who <= 10; ++who)
    for (int i = 0; i < 15; ++i) s.push_private(who, PrivateLine{std::string(kMiB, 'z'), who, false});
  EXPECT_LE(private_bytes(s), state::kMaxPrivateTotalBytes);
  EXPECT_TRUE(s.private_chats->contains(10));
  EXPECT_FALSE(s.private_chats->contains(1));
}

// Each conversation has a box of its own inside the shared map. A new line copies the map of boxes
// and partner 1's lines, but not partner 2's, so one short message does not cost a copy of every
// conversation held by a snapshot.
TEST(StateBudget, ALineForOnePartnerLeavesTheOtherConversationsBoxesShared) {
  State s;
  s.push_private(1, PrivateLine{"a", 1, false});
  s.push_private(2, PrivateLine{"b", 2, false});
  const auto snap = s.snapshot();
  s.push_private(1, PrivateLine{"c", 3, false});
  EXPECT_TRUE(s.private_chats->at(2).same_box(snap.private_chats->at(2)));
  EXPECT_EQ(snap.private_chats->at(1)->size(), 1u);  // the snapshot's copy unchanged
  EXPECT_EQ(s.private_chats->at(1)->size(), 2u);
}

TEST(StateBudget, ConversationsSetFromOutsideAreCountedBeforeTheNextLine) {
  State s;
  state::PrivateChatMap map;
  map[5] = state::SharedBox<state::PrivateLines>(state::PrivateLines(16, PrivateLine{std::string(kMiB, 'q'), 1, false}));
  // Assigning the map directly bypasses push_private, so nothing has counted these 16 MiB yet. The
  // next push must count them first; counting only its own line would leave 17 MiB in place.
  s.private_chats = state::SharedBox<state::PrivateChatMap>(std::move(map));
  s.push_private(5, PrivateLine{std::string(kMiB, 'r'), 2, false});
  EXPECT_LE(private_bytes(s), state::kMaxPrivateBytes);
  EXPECT_EQ(s.private_chats->at(5)->back().ts, 2u);
}

// ---------------------------------------------------------------- kept pictures

void list_users(State& s, std::uint64_t first, std::uint64_t count) {
  for (std::uint64_t id = first; id < first + count; ++id) {
    messages::UserInfo u;
    u.user_id = id;
    s.user_list.push_back(u);
  }
}

// Only the size matters to these tests; the bytes are filler and not a real picture.
state::AvatarEntry avatar_of(std::size_t bytes, std::uint32_t ver = 1) {
  return state::AvatarEntry{messages::Bytes(bytes, 0xAB), messages::AvatarKind::Png, ver};
}

// Of the three ids, 10 is listed, 99 is the own user and 11 is neither.
TEST(StatePictures, AvatarsOfUsersOutsideTheMemberListAreKeptToo) {
  // History authors, direct-message partners and roster accounts are shown
  // with their pictures although the channel does not list them.
  State s;
  list_users(s, 10, 1);
  s.own_user = 99;
  EXPECT_TRUE(s.store_avatar(10, avatar_of(5)));
  EXPECT_TRUE(s.store_avatar(99, avatar_of(5)));
  EXPECT_TRUE(s.store_avatar(11, avatar_of(5)));
  EXPECT_EQ(s.avatars.size(), 3u);
}

TEST(StatePictures, PastTheBudgetUndrawnGoFirstThenTheDrawnLongestAgo) {
  State s;
  constexpr std::size_t kPic = 10 * kMiB;
  const std::size_t fit = state::kMaxAvatarStoreBytes / kPic;  // pictures the budget holds
  // Pictures 1 to 3 get drawn below, so at least a fourth is needed as an undrawn one to drop.
  ASSERT_GE(fit, 4u);
  list_users(s, 1, fit + 3);
  for (std::uint64_t id = 1; id <= fit; ++id) ASSERT_TRUE(s.store_avatar(id, avatar_of(kPic)));
  EXPECT_EQ(s.avatars.size(), fit);
  // Drawn in the order 2, 1, 3: every other picture stays undrawn.
  for (std::uint64_t id : {2u, 1u, 3u}) ASSERT_TRUE(s.draw_avatar(id).entry);

  ASSERT_TRUE(s.store_avatar(fit + 1, avatar_of(kPic)));  // the oldest undrawn (4) goes
  EXPECT_FALSE(s.avatars.contains(4));
  EXPECT_TRUE(s.avatars.contains(1) && s.avatars.contains(2) && s.avatars.contains(3));
  EXPECT_LE(s.avatar_bytes(), state::kMaxAvatarStoreBytes);

  // Drop every remaining undrawn one, then the drawn go by last drawing: 2 first.
  for (std::uint64_t id = 5; id <= fit + 1; ++id) ASSERT_TRUE(s.draw_avatar(id).entry || !s.avatars.contains(id));
  // Drawing also records when a picture was last used. With 1 and 3 drawn again the order from
  // oldest to latest is 2, then 5 to fit + 1, then 1 and 3, which leaves 2 as the next to go.
  s.draw_avatar(1);
  s.draw_avatar(3);
  ASSERT_TRUE(s.store_avatar(fit + 2, avatar_of(kPic)));
  EXPECT_FALSE(s.avatars.contains(2)) << "2 was drawn longest ago";
  EXPECT_TRUE(s.avatars.contains(fit + 2)) << "the new one always stays";
  EXPECT_LE(s.avatar_bytes(), state::kMaxAvatarStoreBytes);
}

TEST(StatePictures, ADroppedPictureIsReportedOnceSoTheDrawerAsksOnce) {
  State s;
  list_users(s, 1, 2);
  // Leaves 10 bytes free, so the 100 bytes of the second picture push the first one out.
  ASSERT_TRUE(s.store_avatar(1, avatar_of(state::kMaxAvatarStoreBytes - 10)));
  ASSERT_TRUE(s.store_avatar(2, avatar_of(100)));  // 1 goes
  // The first draw after a drop reports it and clears the mark. Reporting it on each draw would
  // make the caller ask for the same picture again every frame.
  auto first = s.draw_avatar(1);
  EXPECT_FALSE(first.entry);
  EXPECT_TRUE(first.dropped);
  auto again = s.draw_avatar(1);
  EXPECT_FALSE(again.entry);
  EXPECT_FALSE(again.dropped);
  EXPECT_FALSE(s.draw_avatar(7).dropped) << "never stored is not dropped";
  // Stored again: found, and a newer drop is reported anew.
  ASSERT_TRUE(s.store_avatar(1, avatar_of(10)));
  EXPECT_TRUE(s.draw_avatar(1).entry);
}

// Id 77 is neither a channel nor a room and is refused, while room 500 is accepted. Storing
// succeeds even when it pushes out others: 500 came first and was not drawn, so it goes first, and
// the latest, 40, stays.
TEST(StatePictures, EmblemsOnlyForListedChannelsAndRoomsWithinTheirBudget) {
  State s;
  for (std::uint32_t id = 1; id <= 40; ++id) s.channel_list.push_back(messages::ChannelInfo{.id = id});
  s.room_list.push_back(messages::RoomInfo{.id = 500});
  const state::EmblemEntry pic{1, messages::Bytes(kMiB, 1)};
  EXPECT_FALSE(s.store_emblem(77, pic));
  EXPECT_TRUE(s.store_emblem(500, pic));
  for (std::uint32_t id = 1; id <= 40; ++id) ASSERT_TRUE(s.store_emblem(id, pic));
  EXPECT_LE(s.emblem_bytes(), state::kMaxEmblemStoreBytes);
  EXPECT_TRUE(s.channel_emblems.contains(40));
  EXPECT_FALSE(s.channel_emblems.contains(500)) << "the oldest undrawn went first";
}

}  // namespace

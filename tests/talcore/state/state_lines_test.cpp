// The line-list invariants: 2,000 lines, 500 private lines, time-stamp order.

#include <gtest/gtest.h>

#include "state/shared/state.h"
#include "state_fixture.h"

namespace {

using state::State;
using tal_test::text_line;

std::vector<std::uint64_t> stamps(const State& s) {
  std::vector<std::uint64_t> out;
  for (const auto& l : *s.lines) out.push_back(l->ts);
  return out;
}

TEST(StateLines, AppendingToAFullListDropsTheOldest) {
  State s;
  for (std::uint64_t ts = 1; ts <= state::kMaxLines; ++ts) s.append_line(text_line(ts));
  ASSERT_EQ(s.lines->size(), state::kMaxLines);
  // The list holds stamps 1 to 2,000, so this line pushes out stamp 1 and leaves 2 at the front.
  s.append_line(text_line(5000));
  EXPECT_EQ(s.lines->size(), state::kMaxLines);
  EXPECT_EQ(s.lines->front()->ts, 2u);
  EXPECT_EQ(s.lines->back()->ts, 5000u);
}

TEST(StateLines, OlderHistoryMergedIntoAFullListKeepsTheOldest) {
  State s;
  for (std::uint64_t ts = 1001; ts < 1001 + state::kMaxLines; ++ts) s.append_line(text_line(ts));
  std::vector<state::ChatLine> older;
  for (std::uint64_t ts = 1; ts <= 100; ++ts) older.push_back(text_line(ts));
  // Stamps 1001 to 3000 and 1 to 100 make 2,100 lines. Here the trim takes the newest end, down to
  // 2900; dropping the oldest, as append_line() does, would throw away exactly the 100 lines just
  // merged.
  s.merge_older_lines(std::move(older));
  EXPECT_EQ(s.lines->size(), state::kMaxLines);
  EXPECT_EQ(s.lines->front()->ts, 1u);
  EXPECT_EQ(s.lines->back()->ts, 1000u + state::kMaxLines - 100);  // the newest 100 went
}

TEST(StateLines, MergedHistoryIsPutInStampOrderWithZeroLast) {
  State s;
  s.append_line(text_line(50));
  s.append_line(state::ChatLine::system_line("статус"));  // ts 0
  s.append_line(text_line(60));
  s.merge_older_lines({text_line(55), text_line(10)});
  // Stamp 0 sorts after every real stamp although it is the smallest number, so the system line
  // moves behind 60.
  EXPECT_EQ(stamps(s), (std::vector<std::uint64_t>{10, 50, 55, 60, 0}));
}

TEST(StateLines, RestoreOrderIsStableAndLeavesSortedBoxShared) {
  State s;
  s.append_line(text_line(7, "a"));
  s.append_line(text_line(3, "b"));
  s.append_line(text_line(7, "c"));
  s.append_line(text_line(0, "z"));
  // The two lines stamped 7 must keep their order, "a" before "c", so an unstable sort would not
  // do.
  s.restore_line_order();
  std::vector<std::string> bodies;
  for (const auto& l : *s.lines) bodies.push_back(l->body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"b", "a", "c", "z"}));

  // A second holder makes the box shared, so a write through s.lines would have to copy it first.
  // Finding the same box afterwards shows that no write took place.
  const auto held = s.lines;
  s.restore_line_order();  // already sorted: no copy for the holder's sake
  EXPECT_TRUE(held.same_box(s.lines));
}

TEST(StateLines, LoadedHistoryGoesInFrontAndTheNewestStay) {
  State s;
  for (std::uint64_t ts = 10'000; ts < 10'010; ++ts) s.append_line(text_line(ts));
  std::vector<state::ChatLine> loaded;
  for (std::uint64_t ts = 1; ts <= state::kMaxLines; ++ts) loaded.push_back(text_line(ts));
  loaded.push_back(text_line(10'005));  // a duplicate stays, unsorted
  s.prepend_history(std::move(loaded));
  ASSERT_EQ(s.lines->size(), state::kMaxLines);
  EXPECT_EQ(s.lines->front()->ts, 12u);  // 2,011 lines: the oldest 11 went
  // After the cut, stamps 12 to 2000 fill indexes 0 to 1988 and the duplicate sits at 1989, which
  // is 2,000 - 11. The ten lines that were there before follow it.
  EXPECT_EQ((*s.lines)[state::kMaxLines - 11]->ts, 10'005u);
  EXPECT_EQ(s.lines->back()->ts, 10'009u);
}

TEST(StateLines, PrivateConversationKeepsNewest500) {
  State s;
  // The limit applies to each conversation by itself: line "1" of conversation 9 is dropped, while
  // conversation 8 keeps its only line.
  for (std::uint64_t i = 1; i <= 501; ++i) s.push_private(9, state::PrivateLine{std::to_string(i), i, false});
  s.push_private(8, state::PrivateLine{"other", 1, true});
  const auto& nine = *s.private_chats->at(9);
  ASSERT_EQ(nine.size(), state::kMaxPrivateLines);
  EXPECT_EQ(nine.front().text, "2");
  EXPECT_EQ(nine.back().text, "501");
  EXPECT_EQ(s.private_chats->at(8)->size(), 1u);
}

TEST(StateLines, CopyOnWriteCopiesPointersNotLines) {
  State s;
  state::ChatLine pic = text_line(1);
  pic.file = state::ChatFile{"p.jpg", messages::Bytes(16'384, 7), 1, 0, 0, 1, messages::FileKind::Image};
  s.append_line(pic);
  const auto held = s.lines;
  // The list is shared with the held box, so appending copies the list before writing. Only
  // pointers are copied, so the 16,384-byte picture is not duplicated.
  s.append_line(text_line(2));
  ASSERT_FALSE(held.same_box(s.lines));
  // The held list and the new one point at the very same line object.
  EXPECT_EQ(held->front().get(), s.lines->front().get());
  EXPECT_EQ(held->size(), 1u);
}

}  // namespace

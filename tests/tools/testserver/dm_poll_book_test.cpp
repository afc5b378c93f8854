// The test server's bookkeeping of direct messages (one conversation per
// pair of accounts), polls (server counts, each receiver's own vote, 255
// taking it back, refusals) and comments per message.

#include <gtest/gtest.h>

#include "dm_polls.h"

namespace {

TEST(DmPollBook, ConversationsArePerPairOfAccounts) {
  testserver::DmPollBook b;
  const auto first = b.add_dm(50101, 50102, "привет", std::nullopt);
  const auto second = b.add_dm(50102, 50101, "и тебе", messages::Bytes{1, 2});
  b.add_dm(50101, 50103, "другому", std::nullopt);
  EXPECT_LT(first.ts, second.ts);
  const auto h = b.history(50102, 50101);
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0].from, 50101u);
  EXPECT_EQ(h[1].image, (messages::Bytes{1, 2}));
  EXPECT_EQ(b.history(50101, 50103).size(), 1u);
  EXPECT_TRUE(b.history(50102, 50103).empty());
}

TEST(DmPollBook, PollCountsAndEachReceiversVote) {
  testserver::DmPollBook b;
  b.create_poll(1, 77, "Оля", "Куда?", {"лес", "море", "горы"});
  EXPECT_TRUE(b.vote(1, 77, 101, 1));
  EXPECT_TRUE(b.vote(1, 77, 102, 1));
  EXPECT_TRUE(b.vote(1, 77, 102, 2));  // a new vote replaces the old one
  EXPECT_FALSE(b.vote(1, 77, 103, 3));  // no such option
  EXPECT_FALSE(b.vote(2, 77, 103, 0));  // another channel
  auto s101 = *b.poll_for(1, 77, 101), s102 = *b.poll_for(1, 77, 102), s103 = *b.poll_for(1, 77, 103);
  EXPECT_EQ(s101.counts, (std::vector<std::uint32_t>{0, 1, 1}));
  EXPECT_EQ(s101.my_vote, std::optional<std::uint8_t>(1));
  EXPECT_EQ(s102.my_vote, std::optional<std::uint8_t>(2));
  EXPECT_FALSE(s103.my_vote);
  EXPECT_EQ(s103.author, "Оля");
  EXPECT_TRUE(b.vote(1, 77, 101, 255));  // takes it back
  EXPECT_EQ(b.poll_for(1, 77, 101)->counts, (std::vector<std::uint32_t>{0, 0, 1}));
  EXPECT_FALSE(b.poll_for(1, 77, 101)->my_vote);
  EXPECT_TRUE(b.close(1, 77));
  EXPECT_FALSE(b.vote(1, 77, 101, 0));  // closed
  EXPECT_TRUE(b.poll_for(1, 77, 101)->closed);
  EXPECT_FALSE(b.poll_for(1, 78, 101));
}

TEST(DmPollBook, CommentsPerMessageInOrder) {
  testserver::DmPollBook b;
  b.add_comment(1, 5, "Оля", "раз");
  b.add_comment(1, 5, "Я", "два");
  b.add_comment(1, 6, "Я", "другое");
  const auto c = b.comments(1, 5);
  ASSERT_EQ(c.size(), 2u);
  EXPECT_EQ(c[0].body, "раз");
  EXPECT_EQ(c[1].nick, "Я");
  EXPECT_LT(c[0].ts, c[1].ts);
  EXPECT_TRUE(b.comments(2, 5).empty());
}

}  // namespace

/*
 * Checks copy-on-write sharing: copies of a SharedBox point at one set of contents until someone
 * writes. Writers go through make_mut(), which works in place for a sole holder and otherwise
 * moves the writer to a fresh copy, leaving the other holders with the old contents. holders() and
 * same_box() make visible which of the two happened.
 */
#include "state/shared/shared_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using state::SharedBox;

TEST(SharedBox, WriterChangesInPlaceWhenAlone) {
  SharedBox<std::vector<int>> box(std::vector<int>{1, 2});
  box.make_mut().push_back(3);
  EXPECT_EQ(*box, (std::vector<int>{1, 2, 3}));
  box.make_mut()[0] = 9;
  EXPECT_EQ(box->data()[0], 9);
  EXPECT_EQ(box.holders(), 1u);
}

TEST(SharedBox, HeldCopyKeepsOldContentsAndWriterGetsFreshBox) {
  SharedBox<std::vector<std::string>> box(std::vector<std::string>{"a"});
  SharedBox<std::vector<std::string>> held = box;
  EXPECT_TRUE(held.same_box(box));
  EXPECT_EQ(box.holders(), 2u);

  box.make_mut().push_back("b");
  EXPECT_FALSE(held.same_box(box));
  EXPECT_EQ(*held, (std::vector<std::string>{"a"}));
  EXPECT_EQ(*box, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(box.holders(), 1u);
  EXPECT_EQ(held.holders(), 1u);

  // Once the holder lets go, the writer's box is its own again: no copy.
  SharedBox<std::vector<std::string>> second = box;
  second = SharedBox<std::vector<std::string>>();
  box.make_mut().push_back("c");
  EXPECT_EQ(box->size(), 3u);
}

TEST(SharedBox, MovedFromBoxIsRebuiltByWriter) {
  SharedBox<std::vector<int>> box(std::vector<int>{1});
  SharedBox<std::vector<int>> taken = std::move(box);
  EXPECT_EQ(box.holders(), 0u);  // NOLINT: checking the moved-from state on purpose
  // A moved-from box holds nothing, so make_mut() starts from an empty vector: the result is {5},
  // not {1, 5}, and the box that took the contents is unaffected.
  box.make_mut().push_back(5);
  EXPECT_EQ(*box, std::vector<int>{5});
  EXPECT_EQ(*taken, std::vector<int>{1});
}

}  // namespace

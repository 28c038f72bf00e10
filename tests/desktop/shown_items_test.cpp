#include "desktop/shown_items.h"

#include <vector>

#include <gtest/gtest.h>

namespace tarnwick::desktop {
namespace {

TEST(ShownItems, PositionsFollowIdsWhateverTheOrderOfShowing) {
  ShownItems shown;
  EXPECT_EQ(shown.insert(0, 5), 0u);
  EXPECT_EQ(shown.insert(0, 2), 0u);
  EXPECT_EQ(shown.insert(0, 9), 2u);
  EXPECT_EQ(shown.insert(0, 7), 2u);
  EXPECT_EQ(shown.of(0), (std::vector<ItemId>{2, 5, 7, 9}));
  // Recording an entry again keeps it once, at its place.
  EXPECT_EQ(shown.insert(0, 5), 1u);
  EXPECT_EQ(shown.of(0), (std::vector<ItemId>{2, 5, 7, 9}));
}

TEST(ShownItems, AHiddenEntryComesBackAtItsFormerPlace) {
  ShownItems shown;
  for (ItemId id : {3u, 4u, 6u, 8u}) shown.insert(0, id);
  ASSERT_TRUE(shown.remove(0, 4));
  EXPECT_FALSE(shown.contains(0, 4));
  EXPECT_EQ(shown.position(0, 6), 1u);
  // Its neighbour hides too meanwhile; the first comes back between the ones still shown.
  ASSERT_TRUE(shown.remove(0, 6));
  EXPECT_EQ(shown.insert(0, 4), 1u);
  EXPECT_EQ(shown.of(0), (std::vector<ItemId>{3, 4, 8}));
  EXPECT_EQ(shown.insert(0, 6), 2u);
}

TEST(ShownItems, KeepsEachMenuApart) {
  ShownItems shown;
  shown.insert(0, 1);
  shown.insert(1, 2);
  shown.insert(1, 3);
  EXPECT_EQ(shown.insert(0, 4), 1u);
  EXPECT_EQ(shown.position(1, 3), 1u);
  EXPECT_FALSE(shown.contains(0, 3));
  EXPECT_FALSE(shown.remove(0, 3));
  EXPECT_FALSE(shown.remove(7, 3));
  EXPECT_FALSE(shown.position(7, 1).has_value());
  EXPECT_TRUE(shown.of(7).empty());
}

}  // namespace
}  // namespace tarnwick::desktop

// The scale the window opens at and where its frame goes, over plain
// numbers, as both front ends use them.
#include "app/window_fit.h"

#include <gtest/gtest.h>

namespace pelorin::app {
namespace {

constexpr Extent kWindow = {509, 380};  // the client area with its menu bar
constexpr Margins kOpenbox = {1, 20, 1, 1};

TEST(WindowFitTest, TheLargestQuarterStepThatFitsAndNeverBelowOne) {
  struct Row {
    double requested;
    Extent room;
    Margins frame;
    double scale;
  } rows[] = {
      {1, {1280, 800}, kOpenbox, 1},
      {2, {1280, 800}, kOpenbox, 2},              // 1020 x 781
      {2, {1024, 600}, kOpenbox, 1.5},            // 1.75 needs 667 rows, 1.5 591
      {1.5, {1024, 600}, kFrameAllowance, 1.25},  // 602 rows with room for a title bar
      {2, {1018, 760}, {}, 2},                    // exactly the window, no frame
      {2, {1017, 760}, {}, 1.75},                 // one column short
      {1.8, {1280, 700}, kOpenbox, 1.75},         // the steps below 1.8: 1.75, 1.5 ...
      {2, {400, 300}, kOpenbox, 1},               // nothing fits: scale 1 at the top-left
      {0.75, {400, 300}, kOpenbox, 0.75},         // nor is a smaller scale asked for raised
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ScaleThatFits(row.requested, kWindow, row.frame, row.room), row.scale)
        << row.requested << " on " << row.room.width << "x" << row.room.height;
  }
}

TEST(WindowFitTest, TheChangeNamesBothScalesAndBothSizes) {
  EXPECT_EQ(ScaleChangeText(2, 1.25, kWindow, kFrameAllowance, {1024, 600}),
            "at scale 2 the window with its frame (1026 x 792 pixels) is larger than the "
            "screen's free area (1024 x 600): it opens at scale 1.25");
  EXPECT_EQ(ScaleChangeText(2, 1, kWindow, kOpenbox, {400, 300}),
            "at scale 2 the window with its frame (1020 x 781 pixels) is larger than the "
            "screen's free area (400 x 300): it opens at scale 1, its top-left corner on the "
            "screen");
}

TEST(WindowFitTest, TheFrameMovesInAsFarAsItMust) {
  struct Row {
    Point wanted;
    Extent frame;
    Area room;
    Point place;
  } rows[] = {
      {{399, 190}, {511, 401}, {0, 0, 1280, 800}, {399, 190}},  // fits where designed
      {{399, 190}, {766, 591}, {0, 0, 1280, 800}, {399, 190}},
      {{399, 190}, {766, 591}, {0, 0, 1024, 600}, {258, 9}},     // in from the right and bottom
      {{399, 190}, {511, 401}, {0, 30, 1024, 570}, {399, 190}},  // a panel above
      {{-50, -20}, {511, 401}, {0, 30, 1024, 570}, {0, 30}},     // in from the left and top
      {{399, 190}, {1020, 781}, {0, 0, 1024, 600}, {4, 0}},      // taller than the room: top on it
      {{399, 190}, {1100, 781}, {10, 0, 1024, 600}, {10, 0}},    // wider too: left on it
  };
  for (const Row& row : rows) {
    const Point place = PlaceInRoom(row.wanted, row.frame, row.room);
    EXPECT_EQ(place.x, row.place.x) << row.frame.width << "x" << row.frame.height;
    EXPECT_EQ(place.y, row.place.y) << row.frame.width << "x" << row.frame.height;
  }
}

}  // namespace
}  // namespace pelorin::app

// The line model of a receive view: it holds exactly the lines the rules
// made, keeps only the newest ones and counts those it dropped.
#include "terminal/receive_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pelorin::terminal {
namespace {

using LineList = std::vector<std::string>;

// The model's lines as a list.
LineList All(const ReceiveLines& model) {
  LineList lines;
  for (int i = 0; i < model.LineCount(); ++i) lines.push_back(model.Line(i));
  return lines;
}

TEST(ReceiveLines, AnEmptiedModelIsOneEmptyLineWithNothingPending) {
  ReceiveLines model;
  EXPECT_EQ(model.LineCount(), 1);
  EXPECT_EQ(model.LastLine(), 0);
  EXPECT_FALSE(model.Changed());
  model.Append("ab");
  model.StartLine();
  model.Empty();
  EXPECT_EQ(model.LastLine(), 0);
  EXPECT_EQ(model.CurrentLine(), "");
  EXPECT_EQ(model.CurrentLength(), 0);
  EXPECT_FALSE(model.Changed());
  model.Append("");
  EXPECT_FALSE(model.Changed());
}

TEST(ReceiveLines, KeepsOnlyTheNewestLinesAndCountsTheDroppedOnesOnce) {
  constexpr int kMost = 4;
  ReceiveLines model(kMost);
  model.Append("72 ");
  EXPECT_TRUE(model.Changed());
  EXPECT_EQ(model.TakeDropped(), 0);
  EXPECT_FALSE(model.Changed());
  model.Append("105 ");
  model.StartLine();
  model.Append("13 ");
  model.StartLine();
  EXPECT_EQ(All(model), (LineList{"72 105 ", "13 ", ""}));
  for (int i = 0; i < 3; ++i) {
    model.Append("line " + std::to_string(i));
    model.StartLine();
  }
  EXPECT_EQ(All(model), (LineList{"line 0", "line 1", "line 2", ""}));
  EXPECT_EQ(model.LastLine(), kMost - 1);
  EXPECT_EQ(model.TakeDropped(), 2);
  EXPECT_EQ(model.TakeDropped(), 0);
}

// Against a plain list of lines: any run of appends, new lines and takes, at
// any bound, leaves the model holding the list's newest lines, and the drops
// counted add up to the lines the list lost.
TEST(ReceiveLines, HoldsThePlainListsNewestLinesForAnyRun) {
  std::mt19937 random(9);
  for (int most : {1, 2, 3, 7, 50}) {
    SCOPED_TRACE(most);
    ReceiveLines model(most);
    LineList plain{""};
    int lost = 0;
    int counted = 0;
    for (int step = 0; step < 4000; ++step) {
      const unsigned what = random() % 10;
      if (what < 5) {
        const std::string text(1 + random() % 3, static_cast<char>('a' + random() % 26));
        model.Append(text);
        plain.back() += text;
      } else if (what < 8) {
        model.StartLine();
        plain.push_back("");
        if (static_cast<int>(plain.size()) > most) {
          plain.erase(plain.begin());
          ++lost;
        }
      } else if (what < 9) {
        counted += model.TakeDropped();
        ASSERT_EQ(counted, lost) << "step " << step;
        ASSERT_EQ(All(model), plain) << "step " << step;
      } else if (random() % 50 == 0) {
        model.Empty();
        plain = {""};
        counted = lost = 0;
      }
      ASSERT_EQ(model.CurrentLine(), plain.back());
      ASSERT_EQ(model.LastLine(), static_cast<int>(plain.size()) - 1);
    }
  }
}

}  // namespace
}  // namespace pelorin::terminal

// The line model of a receive view: the edits it hands out bring a view to
// exactly its lines, and it keeps only the newest lines.
#include "terminal/receive_lines.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pelorin::terminal {
namespace {

using LineList = std::vector<std::string>;

// A view that holds what the edits make of it.
class Lines : public ReceiveView {
 public:
  void Empty() override { lines = {""}; }
  void Apply(const ReceiveEdit& edit) override {
    ASSERT_GE(edit.dropped, 0);
    ASSERT_LT(edit.dropped, static_cast<int>(lines.size()));
    ASSERT_FALSE(edit.lines.empty());
    lines.erase(lines.begin(), lines.begin() + edit.dropped);
    lines.pop_back();
    lines.insert(lines.end(), edit.lines.begin(), edit.lines.end());
  }
  LineList lines{""};
};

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

TEST(ReceiveLines, OneEditReplacesTheLastLineWithEverythingSinceTheLastEdit) {
  ReceiveLines model;
  Lines view;
  model.Append("72 ");
  view.Apply(model.TakeEdit());
  EXPECT_FALSE(model.Changed());
  model.Append("105 ");
  model.StartLine();
  model.Append("13 ");
  model.StartLine();
  const ReceiveEdit edit = model.TakeEdit();
  EXPECT_EQ(edit.dropped, 0);
  EXPECT_EQ(edit.lines, (LineList{"72 105 ", "13 ", ""}));
  view.Apply(edit);
  EXPECT_EQ(view.lines, (LineList{"72 105 ", "13 ", ""}));
  EXPECT_EQ(model.LastLine(), 2);
}

TEST(ReceiveLines, KeepsOnlyTheNewestLinesWhetherShownAlreadyOrNot) {
  struct Case {
    const char* what;
    int shown_before;  // lines started and shown in an earlier edit
    int started;       // lines started in this edit
  } cases[] = {
      {"drops shown lines only", 2, 1},
      {"drops every shown line", 3, 2},
      {"drops lines never shown", 1, 7},
      {"from an empty model", 0, 9},
  };
  constexpr int kMost = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReceiveLines model(kMost);
    Lines view;
    LineList expected{""};
    int next = 0;
    auto add_line = [&] {
      const std::string line = "line " + std::to_string(next++);
      model.Append(line);
      model.StartLine();
      expected.back() = line;
      expected.push_back("");
      if (static_cast<int>(expected.size()) > kMost) expected.erase(expected.begin());
    };
    for (int i = 0; i < c.shown_before; ++i) add_line();
    view.Apply(model.TakeEdit());
    for (int i = 0; i < c.started; ++i) add_line();
    view.Apply(model.TakeEdit());
    EXPECT_EQ(view.lines, expected);
    EXPECT_EQ(model.LastLine(), static_cast<int>(expected.size()) - 1);
    EXPECT_LE(model.LineCount(), kMost);
  }
}

// Against a plain list of lines: any run of appends, new lines and edits, at
// any bound, leaves the view holding the list's newest lines.
TEST(ReceiveLines, EditsKeepAViewEqualToThePlainModelForAnyRun) {
  std::mt19937 random(9);
  for (int most : {1, 2, 3, 7, 50}) {
    SCOPED_TRACE(most);
    ReceiveLines model(most);
    Lines view;
    LineList plain{""};
    for (int step = 0; step < 4000; ++step) {
      const unsigned what = random() % 10;
      if (what < 5) {
        const std::string text(1 + random() % 3, static_cast<char>('a' + random() % 26));
        model.Append(text);
        plain.back() += text;
      } else if (what < 8) {
        model.StartLine();
        plain.push_back("");
        if (static_cast<int>(plain.size()) > most) plain.erase(plain.begin());
      } else if (what < 9) {
        if (model.Changed()) view.Apply(model.TakeEdit());
        ASSERT_EQ(view.lines, plain) << "step " << step;
      } else if (random() % 50 == 0) {
        model.Empty();
        view.Empty();
        plain = {""};
      }
      ASSERT_EQ(model.CurrentLine(), plain.back());
      ASSERT_EQ(model.LastLine(), static_cast<int>(plain.size()) - 1);
    }
  }
}

}  // namespace
}  // namespace pelorin::terminal

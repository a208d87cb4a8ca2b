#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LogPane.h"

namespace {

TEST(LogPane, DisplayLineCutsLongLinesAndCountsWhatWasLeftOut) {
  struct TCase {
    const char* Name;
    std::string Line;
    std::size_t Max;
    std::string Shown;
  };
  const std::vector<TCase> cases = {
      {.Name = "short", .Line = "abc", .Max = 5, .Shown = "abc"},
      {.Name = "exact", .Line = "abcde", .Max = 5, .Shown = "abcde"},
      {.Name = "long",
       .Line = "abcdefgh",
       .Max = 5,
       .Shown = "abcde\xE2\x80\xA6 [3 characters not shown]"},
      // Characters, not bytes: the cut never splits one.
      {.Name = "multi-byte",
       .Line = "\xC3\xA4\xC3\xB6\xC3\xBC\xE2\x82\xAC",
       .Max = 2,
       .Shown = "\xC3\xA4\xC3\xB6\xE2\x80\xA6 [2 characters not shown]"},
      {.Name = "paragraph separator",
       .Line = "a\xE2\x80\xA9"
               "b",
       .Max = 10,
       .Shown = "a\xEF\xBF\xBD"
                "b"},
  };
  for (const TCase& c : cases) EXPECT_EQ(DisplayLogLine(c.Line, c.Max), c.Shown) << c.Name;

  const std::string huge(16 << 20, 'x');
  const std::string shown = DisplayLogLine(huge, 10000);
  EXPECT_EQ(shown.substr(0, 10000), std::string(10000, 'x'));
  EXPECT_EQ(shown.substr(10000),
            "\xE2\x80\xA6 [" + std::to_string((16 << 20) - 10000) + " characters not shown]");
}

class TPanePlan : public ::testing::Test {
 protected:
  void Add(const std::string& text) { fBook.AddLogLine(text); }
  TPaneLines::TUpdate Plan() {
    fBook.Take();
    return fPane.Plan(fBook);
  }

  TLogBook fBook{TLogBook::TLimits{.Lines = 10, .Bytes = 1 << 20}};
  TPaneLines fPane{TPaneLines::TLimits{.Lines = 10, .Characters = 100, .LineCharacters = 30}};
};

TEST_F(TPanePlan, AppendsNewLinesAndRemovesOnlyWhatTheBookDropped) {
  Add("a\nb\nc");
  TPaneLines::TUpdate update = Plan();
  EXPECT_EQ(update.RemoveTop, 0u);
  EXPECT_EQ(update.FirstNew, 0u);
  EXPECT_EQ(update.NewCount, 3u);

  update = Plan();
  EXPECT_EQ(update.RemoveTop, 0u);
  EXPECT_EQ(update.NewCount, 0u);

  for (int i = 0; i < 9; ++i) Add(std::to_string(i));
  update = Plan();
  EXPECT_EQ(update.RemoveTop, 2u);  // a and b left the book
  EXPECT_EQ(update.FirstNew, 1u);
  EXPECT_EQ(update.NewCount, 9u);
  EXPECT_EQ(fPane.Count(), 10u);
}

TEST_F(TPanePlan, ABatchBeyondTheBoundRendersOnlyTheLinesThatStay) {
  Add("old");
  Plan();
  // The book holds 10 lines, the pane's characters allow fewer of these.
  for (int i = 0; i < 20; ++i) Add(std::string(19, 'n') + std::to_string(i % 10));
  const TPaneLines::TUpdate update = Plan();
  EXPECT_EQ(update.RemoveTop, 1u);
  EXPECT_EQ(update.NewCount, 4u);  // 21 characters each within 100
  EXPECT_EQ(update.FirstNew, fBook.LineCount() - 4);
  EXPECT_LE(fPane.Characters(), 100u);
}

TEST_F(TPanePlan, AnOverlongLineCountsAsWhatThePaneShowsOfIt) {
  Add(std::string(100000, 'x'));
  TPaneLines::TUpdate update = Plan();
  EXPECT_EQ(update.NewCount, 1u);
  EXPECT_LT(fPane.Characters(), 100u);
  Add("short");
  update = Plan();
  EXPECT_EQ(update.RemoveTop, 0u);
  EXPECT_EQ(update.NewCount, 1u);
}

TEST_F(TPanePlan, WhatCameWhilePausedArrivesInOnePlan) {
  Add("a");
  Plan();
  // Not planned while paused: the book moves on alone.
  for (int i = 0; i < 3; ++i) {
    Add("p" + std::to_string(i));
    fBook.Take();
  }
  TPaneLines::TUpdate update = fPane.Plan(fBook);
  EXPECT_EQ(update.RemoveTop, 0u);
  EXPECT_EQ(update.FirstNew, 1u);
  EXPECT_EQ(update.NewCount, 3u);

  // So long a pause that all the pane showed is gone from the book.
  for (int i = 0; i < 30; ++i) {
    Add("q" + std::to_string(i));
    fBook.Take();
  }
  update = fPane.Plan(fBook);
  EXPECT_EQ(update.RemoveTop, 4u);
  EXPECT_EQ(update.FirstNew, 0u);
  EXPECT_EQ(update.NewCount, 10u);
}

TEST_F(TPanePlan, AFloodShowsItsNewestLinesAndTheRestComesBackOnceCalm) {
  Add("a\nb");
  Plan();
  for (int i = 0; i < 8; ++i) Add("f" + std::to_string(i));
  fBook.Take();
  // Ten lines in the book (a, b, f0 to f7), of which a plan takes three at most.
  TPaneLines::TUpdate update = fPane.Plan(fBook, 3);
  EXPECT_EQ(update.RemoveTop, 2u);
  EXPECT_EQ(update.FirstNew, 7u);
  EXPECT_EQ(update.NewCount, 3u);
  EXPECT_EQ(update.OlderCount, 0u);
  EXPECT_EQ(fPane.Count(), 3u);

  // Calm again: the new line comes, and what the book still holds goes on top.
  Add("c");
  fBook.Take();
  update = fPane.Plan(fBook, 3);
  EXPECT_EQ(update.RemoveTop, 0u);
  EXPECT_EQ(update.NewCount, 1u);
  EXPECT_EQ(update.FirstNew, 9u);
  EXPECT_EQ(update.FirstOlder, 0u);  // b, a having left the book
  EXPECT_EQ(update.OlderCount, 6u);
  EXPECT_EQ(fPane.Count(), 10u);

  update = fPane.Plan(fBook, 3);
  EXPECT_EQ(update.RemoveTop + update.NewCount + update.OlderCount, 0u);
}

TEST_F(TPanePlan, ClearingTheBookEmptiesThePane) {
  Add("a\nb");
  Plan();
  fBook.Clear();
  const TPaneLines::TUpdate update = fPane.Plan(fBook);
  EXPECT_EQ(update.RemoveTop, 2u);
  EXPECT_EQ(update.NewCount, 0u);
  EXPECT_EQ(fPane.Count(), 0u);
  Add("c");
  EXPECT_EQ(Plan().NewCount, 1u);
}

}  // namespace

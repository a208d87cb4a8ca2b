#include <gtest/gtest.h>

#include <QLocale>
#include <QTabWidget>

#include <set>
#include <string>

#include "ClientStartValues.h"
#include "ControlValuesQt.h"
#include "RegionalDateTime.h"
#include "TempDir.h"
#include "TempSupportUnit.h"
#include "client_main.h"

namespace {

template <typename TMap>
std::set<std::string> Names(const TMap& map) {
  std::set<std::string> names;
  for (const auto& [name, value] : map) names.insert(name);
  return names;
}

// The composers of interface-send start from the generated table; the window must
// open with exactly those values, but for the two date fields it fills with the time.
TEST(ClientStartValues, WindowOpensWithTheGeneratedValues) {
  TTempDir folder;
  TTempSupportUnit support(folder.Path(), "client");
  const QLocale locale(QStringLiteral("de_DE"));
  const TWireDateTime before = NowWireDateTime();
  TForm1 form(folder.Path(), locale);
  const TWireDateTime after = NowWireDateTime();
  TControlValues shown = CollectControlValues(&form);
  // The panes hold what is sent and received, no start values.
  shown.Texts.erase("Memo1");
  shown.Texts.erase("Memo2");
  // The find bar is the window's own addition around the form's controls.
  shown.Texts.erase("FindEdit");
  const TControlValues& designed = ClientStartValues();

  EXPECT_EQ(Names(shown.Texts), Names(designed.Texts));
  EXPECT_EQ(Names(shown.Checks), Names(designed.Checks));
  EXPECT_EQ(Names(shown.Indexes), Names(designed.Indexes));
  for (const auto& [name, text] : designed.Texts) {
    if (name == "Edit5" || name == "Edit6") continue;
    EXPECT_EQ(shown.Texts[name], text) << name;
  }
  for (const auto& [name, checked] : designed.Checks)
    EXPECT_EQ(shown.Checks[name], checked) << name;
  for (const auto& [name, index] : designed.Indexes) EXPECT_EQ(shown.Indexes[name], index) << name;

  EXPECT_EQ(designed.Text("Edit5"), "");
  const TWireDateTime start =
      ParseRegionalDateTime(locale, QString::fromStdString(shown.Texts["Edit5"]), before.Year);
  EXPECT_GE(start, before);
  EXPECT_LE(start, after);
  EXPECT_EQ(
      ParseRegionalDateTime(locale, QString::fromStdString(shown.Texts["Edit6"]), before.Year),
      AddDays(start, 1));
}

TEST(ClientStartValues, EveryComposerPageHasItsTabCaption) {
  const TDesignedControls& design = ClientDesign();
  EXPECT_EQ(design.PageTitles.at("TabSheet1"), "ItemIssue");
  EXPECT_EQ(design.PageTitles.at("TabSheet16"), "WhiteList");
  EXPECT_EQ(design.PageTitles.at("TabSheet26"), "XML Samples");
  EXPECT_EQ(design.PageTitles.size(), 22u);
  EXPECT_EQ(design.ComboItems.at("ComboBox3"),
            (std::vector<std::string>{"1.0", "1.1", "1.2", "1.3"}));
  EXPECT_EQ(design.RadioGroups.at("RadioButton7"), design.RadioGroups.at("RadioButton8"));
  EXPECT_NE(design.RadioGroups.at("RadioButton1"), design.RadioGroups.at("RadioButton3"));
}

}  // namespace

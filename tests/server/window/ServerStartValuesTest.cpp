#include <gtest/gtest.h>

#include <QTabWidget>

#include <memory>
#include <set>
#include <string>

#include "ControlValuesQt.h"
#include "PaymentTerminal.h"
#include "ServerTabs.h"
#include "TempDir.h"
#include "TempSupportUnit.h"
#include "server_main.h"

namespace {

template <typename TMap>
std::set<std::string> Names(const TMap& map) {
  std::set<std::string> names;
  for (const auto& [name, value] : map) names.insert(name);
  return names;
}

// The generated table is what HandleRequest falls back to and what interface-serve
// starts from; it must be exactly what the window shows when it opens.
TEST(ServerStartValues, WindowOpensWithTheGeneratedTabValues) {
  TTempDir folder;
  TTempSupportUnit support(folder.Path(), "server");
  TPaymentTerminal terminal;
  TForm1 form(terminal, folder.Path());
  const auto* pages = form.findChild<QTabWidget*>(QStringLiteral("PageControl1"));
  ASSERT_NE(pages, nullptr);
  TControlValues shown = CollectControlValues(pages);
  const TControlValues& designed = ServerTabDefaults();

  EXPECT_EQ(Names(shown.Texts), Names(designed.Texts));
  EXPECT_EQ(Names(shown.Checks), Names(designed.Checks));
  EXPECT_EQ(Names(shown.Indexes), Names(designed.Indexes));
  for (const auto& [name, text] : designed.Texts) EXPECT_EQ(shown.Texts[name], text) << name;
  for (const auto& [name, checked] : designed.Checks)
    EXPECT_EQ(shown.Checks[name], checked) << name;
  for (const auto& [name, index] : designed.Indexes) EXPECT_EQ(shown.Indexes[name], index) << name;
  // Every value HandleRequest reads is there: a missing one would throw on a request.
  for (const char* name : {"Edit5", "Edit9", "Edit17", "Edit19", "Edit20", "Edit21"})
    EXPECT_TRUE(designed.Texts.contains(name)) << name;
  for (const char* name : {"CheckBox1", "CheckBox5", "RadioButton1", "CheckBox7"})
    EXPECT_TRUE(designed.Checks.contains(name)) << name;
}

}  // namespace

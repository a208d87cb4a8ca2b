// Rules of the settings store that hold for every back end.
#include <gtest/gtest.h>

#include <clocale>

#include "StoreKinds.h"

namespace {

using TStrings = std::vector<std::string>;

// TKind::Make builds a store over the fixture's folder, so every rule below runs against the
// registry, INI and memory back ends.
template <typename TKind>
class SettingsStore : public ::testing::Test {
 protected:
  TTempDir fDir;
  std::unique_ptr<TNIniFile> fStore = TKind::Make(fDir);
};

using TKinds = ::testing::Types<TRegistryKind, TIniKind, TMemKind>;
TYPED_TEST_SUITE(SettingsStore, TKinds);

TYPED_TEST(SettingsStore, EmptySectionOrNameReadsTheDefault) {
  TNIniFile& store = *this->fStore;
  store.WriteString("S", "k", "stored");
  EXPECT_EQ(store.ReadString("S", "k", "d"), "stored");
  // An empty section or name reads the default even though a value was written.
  EXPECT_EQ(store.ReadString("", "k", "d"), "d");
  EXPECT_EQ(store.ReadString("S", "", "d"), "d");

  // The lists start with junk to show that the reads clear their output rather than append to it.
  TStrings names{"junk"};
  store.ReadSection("", names);
  EXPECT_TRUE(names.empty());
  TStrings lines{"junk"};
  store.ReadSectionValues("", lines);
  EXPECT_TRUE(lines.empty());
}

TYPED_TEST(SettingsStore, WriteSectionValuesSplitsAtTheEqualsSigns) {
  TNIniFile& store = *this->fStore;
  // An empty section name makes the write do nothing, so no section appears.
  store.WriteSectionValues("", {"lost=1"});
  TStrings sections;
  store.ReadSections(sections);
  EXPECT_TRUE(sections.empty());

  // Each line splits at its first equals sign, and the value is then cut at the next one, so a=b=c
  // stores b. A line with no equals sign stores an empty value.
  store.WriteSectionValues("V", {"a=b=c", "plain", "k=", "x=1"});
  EXPECT_EQ(store.ReadString("V", "a", "?"), "b");
  EXPECT_EQ(store.ReadString("V", "plain", "?"), "");
  EXPECT_EQ(store.ReadString("V", "k", "?"), "");
  EXPECT_EQ(store.ReadString("V", "x", "?"), "1");
  TStrings lines;
  store.ReadSectionValues("V", lines);
  EXPECT_EQ(lines, (TStrings{"a=b", "plain=", "k=", "x=1"}));
}

TYPED_TEST(SettingsStore, ShorterListLeavesTheTailButReadsItsOwnCount) {
  TNIniFile& store = *this->fStore;
  store.WriteStrings("L", {"one", "two", "three", "four", "five"}, false);
  // The shorter list overwrites items 0 and 1 and Count, but leaves items 2 to 4 in place.
  store.WriteStrings("L", {"uno", "dos"}, false);
  TStrings items{"junk"};
  // ReadStrings goes by Count, so only two items come back.
  store.ReadStrings("L", items);
  EXPECT_EQ(items, (TStrings{"uno", "dos"}));
  EXPECT_EQ(store.ReadString("L", "2", "?"), "three");
  EXPECT_EQ(store.ReadString("L", "4", "?"), "five");
  EXPECT_EQ(store.ReadInteger("L", "Count", -1), 2);

  store.ReadStrings("NoList", items);
  EXPECT_TRUE(items.empty());
  store.WriteInteger("Neg", "Count", -3);
  store.WriteString("Neg", "0", "never read");
  // A negative Count reads as no items, even though item 0 exists.
  store.ReadStrings("Neg", items);
  EXPECT_TRUE(items.empty());
}

struct TIntegerCase {
  const char* Text;
  int Expected;  // with default 77
};

TYPED_TEST(SettingsStore, IntegersFollowTheTextToIntegerRule) {
  TNIniFile& store = *this->fStore;
  // The $ and 0x prefixes mean hex, and values beyond 32 bits give the default. $FFFFFFFF fits in
  // 32 bits and reads as -1, and -$10 gives -16.
  const TIntegerCase cases[] = {
      {"42", 42},
      {" 7", 7},
      {"-5", -5},
      {"+5", 5},
      {"$1F", 31},
      {"0x1f", 31},
      {"0X1F", 31},
      {"$FFFFFFFF", -1},
      {"-$10", -16},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", 77},
      {"$100000000", 77},
      {"12a", 77},
      {"", 77},
      {"abc", 77},
      {"7 x", 77},
      {"$", 77},
      {"0x", 77},
      {"1.5", 77},
      {"--1", 77},
  };
  for (const auto& c : cases) {
    store.WriteString("I", "v", c.Text);
    EXPECT_EQ(store.ReadInteger("I", "v", 77), c.Expected) << "text \"" << c.Text << "\"";
  }
  EXPECT_EQ(store.ReadInteger("I", "absent", 77), 77);
  store.WriteInteger("I", "w", -123);
  EXPECT_EQ(store.ReadInteger("I", "w", 0), -123);
}

TYPED_TEST(SettingsStore, BooleansAreIntegersOtherThanZero) {
  TNIniFile& store = *this->fStore;
  // Text that is not an integer yields the given default, so x reads differently in the two calls.
  const struct {
    const char* Text;
    bool WithFalse;
    bool WithTrue;
  } cases[] = {{"1", true, true},
               {"0", false, false},
               {"2", true, true},
               {"-1", true, true},
               {"x", false, true}};
  for (const auto& c : cases) {
    store.WriteString("B", "v", c.Text);
    EXPECT_EQ(store.ReadBool("B", "v", false), c.WithFalse) << c.Text;
    EXPECT_EQ(store.ReadBool("B", "v", true), c.WithTrue) << c.Text;
  }
  EXPECT_TRUE(store.ReadBool("B", "absent", true));
  store.WriteBool("B", "t", true);
  store.WriteBool("B", "f", false);
  // WriteBool stores 1 and 0 as text.
  EXPECT_EQ(store.ReadString("B", "t", ""), "1");
  EXPECT_EQ(store.ReadString("B", "f", ""), "0");
}

TYPED_TEST(SettingsStore, FloatsIgnoreTheLocale) {
  // A decimal comma locale must not change the reading, when the machine has one.
  const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
  // On a machine without this locale setlocale fails, and the cases still run in the current
  // locale.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  TNIniFile& store = *this->fStore;
  // Leading blanks, exponents, and a missing integer or fraction part are accepted. Commas,
  // trailing text, inf, nan, overflow and hex all give the default.
  const struct {
    const char* Text;
    double Expected;  // with default -9
  } cases[] = {{"2.5", 2.5},   {" 2.5", 2.5}, {"-1e3", -1000}, {"+0.5", 0.5}, {"3", 3},
               {"1E-2", 0.01}, {".5", 0.5},   {"5.", 5},       {"2,5", -9},   {"2.5x", -9},
               {"", -9},       {".", -9},     {"e5", -9},      {"1e", -9},    {"2.5 x", -9},
               {"inf", -9},    {"nan", -9},   {"1e999", -9},   {"+-1", -9},   {"0x10", -9}};
  for (const auto& c : cases) {
    store.WriteString("F", "v", c.Text);
    EXPECT_DOUBLE_EQ(store.ReadFloatEx("F", "v", -9), c.Expected) << "text \"" << c.Text << "\"";
  }
  EXPECT_DOUBLE_EQ(store.ReadFloatEx("F", "absent", 4.25), 4.25);
  std::setlocale(LC_NUMERIC, previous.c_str());
}

TYPED_TEST(SettingsStore, BytesComeFromHexTokensOrFromThePlainText) {
  TNIniFile& store = *this->fStore;
  // Text of at least l hex tokens, each followed by a single blank, fills l units from the tokens,
  // each keeping its low 16 bits: 10000 gives 0 and FFFFF gives FFFF. Any other text is copied
  // unit by unit, with zeros after a short text.
  const struct {
    const char* Text;
    int Length;
    std::vector<char16_t> Expected;
  } cases[] = {
      {"41 42 43", 3, {0x41, 0x42, 0x43}},
      {"41 42", 3, {u'4', u'1', u' '}},
      {"41  42", 3, {u'4', u'1', u' '}},
      {"1 2 3 4", 2, {1, 2}},
      {"10000", 1, {0}},
      {"FFFFF", 1, {0xFFFF}},
      {"ab", 4, {u'a', u'b', 0, 0}},
      {"zz 41", 2, {u'z', u'z'}},
      {"-1 2", 2, {u'-', u'1'}},
      {"0x41", 1, {u'0'}},
      {"\xC3\xA9 41", 3, {0xE9, u' ', u'4'}},
      {"", 2, {0, 0}},
  };
  for (const auto& c : cases) {
    store.WriteString("H", "v", c.Text);
    // One extra unit, preset to 0x7777, catches any write past l.
    std::vector<char16_t> units(static_cast<std::size_t>(c.Length) + 1, 0x7777);
    store.ReadBytes("H", "v", units.data(), c.Length);
    EXPECT_EQ(std::vector<char16_t>(units.begin(), units.end() - 1), c.Expected)
        << "text \"" << c.Text << "\"";
    EXPECT_EQ(units.back(), 0x7777) << "wrote past l for \"" << c.Text << "\"";
  }
  char16_t untouched = 0x7777;
  // A length of zero or less writes nothing.
  store.ReadBytes("H", "v", &untouched, 0);
  store.ReadBytes("H", "v", &untouched, -1);
  EXPECT_EQ(untouched, 0x7777);
}

TYPED_TEST(SettingsStore, SectionsAreErasedWhole) {
  TNIniFile& store = *this->fStore;
  store.WriteString("One", "a", "1");
  store.WriteString("One", "b", "2");
  store.WriteString("Two", "c", "3");
  EXPECT_TRUE(store.SectionExists("One"));
  EXPECT_FALSE(store.SectionExists("Three"));
  store.EraseSection("One");
  EXPECT_FALSE(store.SectionExists("One"));
  EXPECT_EQ(store.ReadString("One", "a", "gone"), "gone");
  TStrings sections;
  store.ReadSections(sections);
  EXPECT_EQ(sections, TStrings{"Two"});
  // Erasing a section that never existed changes nothing.
  store.EraseSection("Never");
  EXPECT_EQ(store.ReadString("Two", "c", ""), "3");
}

TYPED_TEST(SettingsStore, NamesIgnoreCaseAndKeepTheirFirstSpelling) {
  TNIniFile& store = *this->fStore;
  store.WriteString("Form1", "Edit1", "first");
  // This write differs only in case, so it replaces the value, while the first spellings Form1 and
  // Edit1 stay in the listings.
  store.WriteString("FORM1", "edit1", "second");
  EXPECT_EQ(store.ReadString("form1", "EDIT1", ""), "second");
  TStrings names;
  store.ReadSection("Form1", names);
  EXPECT_EQ(names, TStrings{"Edit1"});
  TStrings sections;
  store.ReadSections(sections);
  EXPECT_EQ(sections, TStrings{"Form1"});
}

TYPED_TEST(SettingsStore, TextsKeepUnicodeAndInnerBlanks) {
  TNIniFile& store = *this->fStore;
  const std::string text =
      "Gr\xC3\xBC\xC3\x9F"
      "e a=b \\ \"q\" \xE2\x82\xAC";
  // The text mixes multi-byte UTF-8, an equals sign, a backslash, quotes and inner blanks, and it
  // must come back byte for byte.
  store.WriteString("U", "v", text);
  EXPECT_EQ(store.ReadString("U", "v", ""), text);
}

}  // namespace

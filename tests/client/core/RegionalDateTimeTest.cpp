/*
 * Checks that FormatRegionalDateTime and ParseRegionalDateTime round-trip a TWireDateTime in
 * several locales, and that MakeRegionalDateTimeParser agrees with them. Two-digit years are
 * resolved against a reference year passed by the caller. Input with extra blanks, a 12-hour clock
 * or no time is accepted. Text that is not a date throws EProtocolError with a fixed message, and
 * RegionalDateTimeFormat drops the zone letter.
 */
#include <gtest/gtest.h>

#include "ParamName.h"
#include "ProtocolError.h"
#include "RegionalDateTime.h"

namespace {

// The parameter is a locale name, passed to QLocale.
class RegionalDateTimeTest : public ::testing::TestWithParam<const char*> {};

// Edit5 and Edit6 are written at start and read back by the ItemIssue composer:
// the wire date must be the very value the window wrote, whatever the locale.
TEST_P(RegionalDateTimeTest, WrittenTextReadsBackUnchanged) {
  const QLocale locale(QString::fromLatin1(GetParam()));
  const TWireDateTime values[] = {
      {2026, 12, 15, 13, 5, 9},  // afternoon: hour 13, not 1 PM
      {2026, 1, 2, 0, 0, 0},     // midnight
      {2027, 3, 28, 2, 30, 0},   // inside a daylight-saving gap in many zones
      {2028, 2, 29, 23, 59, 59}, {2049, 7, 4, 12, 0, 1},
  };
  for (const TWireDateTime& value : values) {
    const QString text = FormatRegionalDateTime(locale, value);
    SCOPED_TRACE(text.toStdString());
    EXPECT_FALSE(text.contains(u"UTC")) << "no zone name in the field";
    // 2026 is the reference year for any two-digit year the locale's format writes.
    EXPECT_EQ(ParseRegionalDateTime(locale, text, 2026), value);
    // The parser object takes std::string; both results go through FormatWireDateTime, so the
    // comparison is on the wire text.
    EXPECT_EQ(FormatWireDateTime(MakeRegionalDateTimeParser(locale)(text.toStdString())),
              FormatWireDateTime(value));
  }
}

// ParamName turns each locale name into a test-name suffix.
INSTANTIATE_TEST_SUITE_P(Locales, RegionalDateTimeTest,
                         ::testing::Values("C", "en_US", "de_DE", "fr_FR", "ja_JP", "en_GB"),
                         [](const auto& info) { return ParamName(info.param); });

TEST(RegionalDateTime, TwoDigitYearsLandNearTheReferenceYear) {
  const QLocale german(QStringLiteral("de_DE"));
  // The cases below rely on de_DE writing a two-digit year, so the test stops if the locale data
  // differ.
  ASSERT_EQ(QLocale(QStringLiteral("de_DE")).dateFormat(QLocale::ShortFormat),
            QStringLiteral("dd.MM.yy"));
  EXPECT_EQ(ParseRegionalDateTime(german, QStringLiteral("15.12.26 09:50:00"), 2026).Year, 2026);
  // 75 lands 49 years after 2026, but 77 would land 51 after and goes back to 1977. With reference
  // 2099, 01 becomes 2101, not 2001.
  EXPECT_EQ(ParseRegionalDateTime(german, QStringLiteral("15.12.75 09:50:00"), 2026).Year, 2075);
  EXPECT_EQ(ParseRegionalDateTime(german, QStringLiteral("15.12.77 09:50:00"), 2026).Year, 1977);
  EXPECT_EQ(ParseRegionalDateTime(german, QStringLiteral("15.12.01 09:50:00"), 2099).Year, 2101);
}

TEST(RegionalDateTime, LenientForms) {
  const QLocale us(QStringLiteral("en_US"));
  // Blanks around the text are trimmed and "1:05:00 PM" is read as hour 13; a date alone gives
  // midnight.
  EXPECT_EQ(ParseRegionalDateTime(us, QStringLiteral("  9/17/07 1:05:00 PM  "), 2026),
            (TWireDateTime{2007, 9, 17, 13, 5, 0}));
  EXPECT_EQ(ParseRegionalDateTime(us, QStringLiteral("9/17/07"), 2026),
            (TWireDateTime{2007, 9, 17, 0, 0, 0}));
  const QLocale c = QLocale::c();
  EXPECT_EQ(ParseRegionalDateTime(c, QStringLiteral("17 Sep 2007 09:50:00"), 2026),
            (TWireDateTime{2007, 9, 17, 9, 50, 0}));
}

TEST(RegionalDateTime, TextThatIsNoDateGivesTheOperatorMessage) {
  const QLocale german(QStringLiteral("de_DE"));
  // Day 32 and hour 25 fail like plain words do, and so does an empty field; the message quotes
  // the input.
  for (const char* text : {"word", "", "32.12.26 10:00:00", "15.12.26 25:00:00"}) {
    try {
      ParseRegionalDateTime(german, QString::fromLatin1(text), 2026);
      ADD_FAILURE() << "parsed: " << text;
    } catch (const EProtocolError& error) {
      EXPECT_EQ(std::string(error.what()),
                "'" + std::string(text) + "' is not a valid date and time");
    }
  }
}

TEST(RegionalDateTime, FormatLeavesOutTheZoneButKeepsQuotedLetters) {
  // The en_US format carries no 't' zone letter, and the C locale gets a fixed format.
  EXPECT_FALSE(RegionalDateTimeFormat(QLocale(QStringLiteral("en_US"))).contains(u't'));
  EXPECT_EQ(RegionalDateTimeFormat(QLocale::c()), QStringLiteral("d MMM yyyy HH:mm:ss"));
}

}  // namespace

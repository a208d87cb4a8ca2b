/*
 * Converts between wire date-times and the text of the operator's locale. Both directions use the
 * same formats: the locale's short date and its long time without the zone token, joined by a
 * blank. Parsing reads date and time separately and falls back to splitting at each blank. It then
 * maps a two-digit year around a reference year.
 */
#include "RegionalDateTime.h"

#include <QDate>
#include <QTime>

#include "ProtocolError.h"

namespace {

// Removes every unquoted run of 't' (the zone name) and the blanks it leaves.
QString StripZoneToken(const QString& format) {
  QString result;
  bool quoted = false;
  for (qsizetype i = 0; i < format.size(); ++i) {
    const QChar ch = format[i];
    if (ch == u'\'') quoted = !quoted;
    // A quote toggles quoting and is kept itself, so quoted literal text keeps its 't' letters.
    // simplified then collapses the blanks left behind, e.g. "HH:mm:ss t" becomes "HH:mm:ss".
    if (!quoted && ch == u't') continue;
    result += ch;
  }
  return result.simplified();
}

// The date part alone tells whether the year was written with two digits.
bool HasTwoDigitYear(const QString& dateFormat) {
  bool quoted = false;
  qsizetype run = 0;
  bool twoDigits = false;
  // One extra step with a null character judges a run of 'y' that ends the format. Any run shorter
  // than four, e.g. "yy", marks a two-digit year.
  for (qsizetype i = 0; i <= dateFormat.size(); ++i) {
    const QChar ch = i < dateFormat.size() ? dateFormat[i] : QChar();
    if (!quoted && ch == u'y') {
      ++run;
      continue;
    }
    if (run > 0) twoDigits = twoDigits || run < 4;
    run = 0;
    if (ch == u'\'') quoted = !quoted;
  }
  return twoDigits;
}

QString DateFormatOf(const QLocale& locale) {
  return locale.dateFormat(QLocale::ShortFormat);
}

QString TimeFormatOf(const QLocale& locale) {
  return StripZoneToken(locale.timeFormat(QLocale::LongFormat));
}

int MapTwoDigitYear(int parsedYear, int referenceYear) {
  // The two digits go into the reference century and are then moved by a century to fall within
  // fifty years. With reference 2024, a parsed 99 gives 2099, which is above 2074, so it becomes
  // 1999; a parsed 30 stays 2030.
  int year = referenceYear - referenceYear % 100 + parsedYear % 100;
  if (year > referenceYear + 50) year -= 100;
  if (year <= referenceYear - 50) year += 100;
  return year;
}

}  // namespace

QString RegionalDateTimeFormat(const QLocale& locale) {
  return DateFormatOf(locale) + u' ' + TimeFormatOf(locale);
}

QString FormatRegionalDateTime(const QLocale& locale, const TWireDateTime& value) {
  const QDate date(value.Year, value.Month, value.Day);
  const QTime time(value.Hour, value.Minute, value.Second);
  return locale.toString(date, DateFormatOf(locale)) + u' ' +
         locale.toString(time, TimeFormatOf(locale));
}

TWireDateTime ParseRegionalDateTime(const QLocale& locale, const QString& text, int referenceYear) {
  // Date and time are read apart, never as one local QDateTime, so that neither a
  // daylight-saving gap nor the zone can move the value.
  const QString dateFormat = DateFormatOf(locale);
  const QString timeFormat = TimeFormatOf(locale);
  const QString trimmed = text.trimmed();
  QDate date;
  QTime time(0, 0, 0);
  // A bare short date parses whole and keeps the time at midnight.
  date = locale.toDate(trimmed, dateFormat);
  if (!date.isValid()) {
    // Otherwise each blank is tried as the boundary, since the date format may hold blanks itself.
    // The first split where both halves parse is kept.
    for (qsizetype split = trimmed.indexOf(u' '); split > 0 && !date.isValid();
         split = trimmed.indexOf(u' ', split + 1)) {
      const QDate candidate = locale.toDate(trimmed.left(split).trimmed(), dateFormat);
      const QTime candidateTime = locale.toTime(trimmed.mid(split + 1).trimmed(), timeFormat);
      if (candidate.isValid() && candidateTime.isValid()) {
        date = candidate;
        time = candidateTime;
      }
    }
  }
  if (!date.isValid()) {
    throw EProtocolError("'" + text.toStdString() + "' is not a valid date and time");
  }
  int year = date.year();
  // The year Qt reads from a two-digit field is replaced by the one within fifty years of
  // referenceYear.
  if (HasTwoDigitYear(dateFormat)) year = MapTwoDigitYear(year, referenceYear);
  return TWireDateTime{year, date.month(), date.day(), time.hour(), time.minute(), time.second()};
}

TDateTimeParser MakeRegionalDateTimeParser(const QLocale& locale) {
  return [locale](const std::string& text) {
    // The reference year is read at each call, not when the parser is made.
    return ParseRegionalDateTime(locale, QString::fromStdString(text), NowWireDateTime().Year);
  };
}

#pragma once

#include <QLocale>
#include <QString>

#include "Composers.h"
#include "WireDateTime.h"

// The operator's regional date-time form: the locale's short date, a blank and its
// long time, with the time-zone name left out (it would not parse back).
QString RegionalDateTimeFormat(const QLocale& locale);

// Writes value as the window writes Edit5 and Edit6.
QString FormatRegionalDateTime(const QLocale& locale, const TWireDateTime& value);

// Reads a text written by FormatRegionalDateTime (or a bare short date) back; a
// two-digit year lands within fifty years of referenceYear. Throws EProtocolError.
TWireDateTime ParseRegionalDateTime(const QLocale& locale, const QString& text, int referenceYear);

// The parser the composers get: the window's locale, the current year as reference.
TDateTimeParser MakeRegionalDateTimeParser(const QLocale& locale);

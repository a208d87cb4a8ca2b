#pragma once

#include <QStringView>
#include <vector>

// The parts of an XML text that a pane colours.
enum class TXmlPart {
  Markup,  // < > </ /> = and declarations
  ElementName,
  AttributeName,
  AttributeValue,  // quotes included
  Text,            // character data and CDATA sections
  Comment,
};

struct TXmlSpan {
  qsizetype Start = 0;
  qsizetype Length = 0;
  TXmlPart Part = TXmlPart::Text;
  bool operator==(const TXmlSpan&) const = default;
};

// Where a line ends inside the markup; the next line goes on from there.
enum class TXmlScanState : int {
  Text = 0,
  Tag,
  DoubleQuoted,
  SingleQuoted,
  Comment,
  Declaration,
  CData,
};

// Splits one line into spans, starting in state and leaving in it the state at the
// line's end. Never fails: text that is no XML shows as text or markup.
std::vector<TXmlSpan> ScanXmlLine(QStringView line, TXmlScanState& state);

/*
 * Colours XML text block by block: each block is scanned starting from the scan state that the
 * previous block ended in. Every span that is not plain text gets the format the constructor set
 * up for its part. The state after the block is stored for the next block. FollowDocument attaches
 * the highlighter only to documents within kLimitChars.
 */
#include "XmlHighlighter.h"

#include <QTextDocument>

#include "XmlScan.h"

TXmlHighlighter::TXmlHighlighter(QObject* parent) : QSyntaxHighlighter(parent) {
  fFormats[static_cast<int>(TXmlPart::Markup)].setForeground(QColor(0x80, 0x80, 0x80));
  fFormats[static_cast<int>(TXmlPart::ElementName)].setForeground(QColor(0x00, 0x33, 0x99));
  fFormats[static_cast<int>(TXmlPart::ElementName)].setFontWeight(QFont::Bold);
  fFormats[static_cast<int>(TXmlPart::AttributeName)].setForeground(QColor(0x99, 0x33, 0x00));
  fFormats[static_cast<int>(TXmlPart::AttributeValue)].setForeground(QColor(0x00, 0x80, 0x00));
  fFormats[static_cast<int>(TXmlPart::Comment)].setForeground(QColor(0x70, 0x70, 0x70));
  fFormats[static_cast<int>(TXmlPart::Comment)].setFontItalic(true);
}

void TXmlHighlighter::FollowDocument(QTextDocument* document) {
  QTextDocument* wanted = document->characterCount() <= kLimitChars ? document : nullptr;
  // setDocument is called only on a change, because setting a document makes the highlighter
  // colour all of it again; passing nullptr detaches it and leaves the text plain.
  if (this->document() != wanted) setDocument(wanted);
}

void TXmlHighlighter::highlightBlock(const QString& text) {
  const int previous = previousBlockState();
  // previousBlockState() is -1 for the first block or for a block with no stored state, so
  // scanning starts in plain text there.
  auto state = previous < 0 ? TXmlScanState::Text : static_cast<TXmlScanState>(previous);
  for (const TXmlSpan& span : ScanXmlLine(text, state)) {
    if (span.Part == TXmlPart::Text) continue;
    setFormat(static_cast<int>(span.Start), static_cast<int>(span.Length),
              fFormats[static_cast<int>(span.Part)]);
  }
  // The state after the scan is stored for this block; when it differs from the earlier stored
  // value, QSyntaxHighlighter goes on to colour the next block again, so an unclosed comment or
  // tag carries forward.
  setCurrentBlockState(static_cast<int>(state));
}

/*
 * Colours one line of XML at a time: ScanXmlLine hands the line to a scanner that walks it from
 * fAt, each step dispatching on the scan state it shares with the caller. Any step may change that
 * state, so a tag, quoted value, comment, declaration or CDATA section still open at the line's
 * end carries into the next line's call. Spans come out in line order, and touching spans of one
 * part are merged.
 */
#include "XmlScan.h"

namespace {

// A name ends at the first character outside this set.
bool IsNameChar(QChar ch) {
  return ch.isLetterOrNumber() || ch == u'_' || ch == u':' || ch == u'.' || ch == u'-';
}

class TLineScanner {
 public:
  TLineScanner(QStringView line, TXmlScanState& state) : fLine(line), fState(state) {}

  // Every branch moves fAt forward by at least one character, so the loop ends. An empty line
  // gives no spans and leaves the state unchanged.
  std::vector<TXmlSpan> Run() {
    while (fAt < fLine.size()) {
      switch (fState) {
        case TXmlScanState::Text:
          ScanText();
          break;
        case TXmlScanState::Tag:
          ScanTag();
          break;
        case TXmlScanState::DoubleQuoted:
          ScanUntil(u"\"", TXmlPart::AttributeValue, TXmlScanState::Tag);
          break;
        case TXmlScanState::SingleQuoted:
          ScanUntil(u"'", TXmlPart::AttributeValue, TXmlScanState::Tag);
          break;
        case TXmlScanState::Comment:
          ScanUntil(u"-->", TXmlPart::Comment, TXmlScanState::Text);
          break;
        case TXmlScanState::Declaration:
          ScanUntil(u">", TXmlPart::Markup, TXmlScanState::Text);
          break;
        case TXmlScanState::CData:
          ScanUntil(u"]]>", TXmlPart::Text, TXmlScanState::Text);
          break;
      }
    }
    return std::move(fSpans);
  }

 private:
  void Add(qsizetype start, qsizetype length, TXmlPart part) {
    if (length <= 0) return;
    // Neighbours of one part read as one span.
    if (!fSpans.empty() && fSpans.back().Part == part &&
        fSpans.back().Start + fSpans.back().Length == start) {
      fSpans.back().Length += length;
      return;
    }
    fSpans.push_back({start, length, part});
  }

  bool At(QStringView text) const { return fLine.mid(fAt).startsWith(text); }

  void ScanText() {
    if (fLine[fAt] != u'<') {
      qsizetype end = fLine.indexOf(u'<', fAt);
      if (end < 0) end = fLine.size();
      Add(fAt, end - fAt, TXmlPart::Text);
      fAt = end;
      return;
    }
    // "<!--" and "<![CDATA[" are tested before the plain "<!", or they would be scanned as
    // declarations.
    if (At(u"<!--")) {
      Add(fAt, 4, TXmlPart::Comment);
      fAt += 4;
      fState = TXmlScanState::Comment;
    } else if (At(u"<![CDATA[")) {
      Add(fAt, 9, TXmlPart::Markup);
      fAt += 9;
      fState = TXmlScanState::CData;
    } else if (At(u"<?") || At(u"<!")) {
      Add(fAt, 2, TXmlPart::Markup);
      fAt += 2;
      fState = TXmlScanState::Declaration;
    } else {
      // For "</item>", "</" becomes Markup and "item" becomes ElementName; the ">" is taken in the
      // Tag state.
      const qsizetype start = fAt++;
      if (fAt < fLine.size() && fLine[fAt] == u'/') ++fAt;
      Add(start, fAt - start, TXmlPart::Markup);
      const qsizetype name = fAt;
      while (fAt < fLine.size() && IsNameChar(fLine[fAt])) ++fAt;
      Add(name, fAt - name, TXmlPart::ElementName);
      fState = TXmlScanState::Tag;
    }
  }

  void ScanTag() {
    const QChar ch = fLine[fAt];
    // Whitespace inside a tag gets no span, so the spans can leave gaps.
    if (ch.isSpace()) {
      ++fAt;
    } else if (ch == u'>') {
      Add(fAt++, 1, TXmlPart::Markup);
      fState = TXmlScanState::Text;
    } else if (At(u"/>")) {
      Add(fAt, 2, TXmlPart::Markup);
      fAt += 2;
      fState = TXmlScanState::Text;
    } else if (ch == u'"' || ch == u'\'') {
      Add(fAt++, 1, TXmlPart::AttributeValue);
      fState = ch == u'"' ? TXmlScanState::DoubleQuoted : TXmlScanState::SingleQuoted;
    } else if (IsNameChar(ch)) {
      const qsizetype start = fAt;
      while (fAt < fLine.size() && IsNameChar(fLine[fAt])) ++fAt;
      Add(start, fAt - start, TXmlPart::AttributeName);
    } else {
      // Anything else in a tag, such as "=", counts as markup.
      Add(fAt++, 1, TXmlPart::Markup);
    }
  }

  // Takes the line up to and including end in part; without end, the rest of the line.
  void ScanUntil(QStringView end, TXmlPart part, TXmlScanState next) {
    // In the Comment state, the line "a -->b" finds "-->" at 2, so stop is 5. "a -->" becomes one
    // Comment span, and "b" is then scanned as text.
    const qsizetype found = fLine.indexOf(end, fAt);
    const qsizetype stop = found < 0 ? fLine.size() : found + end.size();
    Add(fAt, stop - fAt, part);
    fAt = stop;
    if (found >= 0) fState = next;
  }

  QStringView fLine;
  // This is the caller's variable, so the state left at the line's end reaches it.
  TXmlScanState& fState;
  qsizetype fAt = 0;
  std::vector<TXmlSpan> fSpans;
};

}  // namespace

std::vector<TXmlSpan> ScanXmlLine(QStringView line, TXmlScanState& state) {
  return TLineScanner(line, state).Run();
}

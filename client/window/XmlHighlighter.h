#pragma once

#include <QSyntaxHighlighter>
#include <QTextCharFormat>

// Colours a pane's XML line by line with the core's scanner; the text itself is
// never touched, only the way its characters are drawn.
class TXmlHighlighter : public QSyntaxHighlighter {
  Q_OBJECT

 public:
  explicit TXmlHighlighter(QObject* parent);

  // Above this many characters a pane is left plain: colouring runs over every
  // block at once and would hold the window.
  static constexpr qsizetype kLimitChars = 64 * 1024;

  // Attaches to document when its text is within the limit, detaches otherwise.
  void FollowDocument(QTextDocument* document);

 protected:
  void highlightBlock(const QString& text) override;

 private:
  QTextCharFormat fFormats[6];
};

#include "ClientPrepare.h"

#include "MessageEnvelope.h"
#include "ProtocolError.h"
#include "SampleFiles.h"

int SampleRowForPrepare(int currentRow, bool currentIsSelected) {
  return currentIsSelected ? currentRow : -1;
}

std::string PrepareRequest(const TPrepareInput& input) {
  if (input.ActivePage == kSamplesPage) {
    const int index = input.SelectedSample;
    if (index < 0 || index >= static_cast<int>(input.SampleNames.size())) {
      throw EProtocolError("List index out of bounds (" + std::to_string(index) + ")");
    }
    return LoadSampleFile(input.SampleFolder, input.SampleNames[static_cast<std::size_t>(index)]);
  }
  return ComposeForPage(input.ActivePage, input.Compose);
}

QString PaneTextOf(const std::string& text) {
  // The pane keeps paragraphs, not line-break characters; LF is its one separator.
  QString pane = QString::fromUtf8(text);
  pane.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  pane.replace(u'\r', u'\n');
  return pane;
}

std::string SendTextOf(const QString& paneRawText) {
  // The raw text keeps non-breaking spaces that toPlainText would turn into blanks.
  QString text = paneRawText;
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  return ToCrLf(text.toStdString());
}

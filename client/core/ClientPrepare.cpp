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
    if (index < 0 || index >= static_cast<int>(input.Samples.size())) {
      throw EProtocolError("List index out of bounds (" + std::to_string(index) + ")");
    }
    const TSampleEntry& sample = input.Samples[static_cast<std::size_t>(index)];
    return LoadSampleFile(sample.Folder, sample.Name);
  }
  return ComposeForPage(input.ActivePage, input.Compose);
}

QString PaneTextOf(const std::string& text) {
  // The pane keeps paragraphs, not line-break characters; LF is its one separator.
  // One pass in place: a reply may have half a million lines.
  QString pane = QString::fromUtf8(text);
  QChar* const begin = pane.data();
  const QChar* const end = begin + pane.size();
  QChar* out = begin;
  for (const QChar* in = begin; in != end; ++in) {
    if (*in != u'\r') {
      *out++ = *in;
      continue;
    }
    *out++ = u'\n';
    if (in + 1 != end && in[1] == u'\n') ++in;
  }
  pane.truncate(out - begin);
  return pane;
}

std::string SendTextOf(const QString& paneRawText) {
  // The raw text keeps non-breaking spaces that toPlainText would turn into blanks.
  QString text = paneRawText;
  text.replace(QChar::ParagraphSeparator, u'\n');
  text.replace(QChar::LineSeparator, u'\n');
  return ToCrLf(text.toStdString());
}

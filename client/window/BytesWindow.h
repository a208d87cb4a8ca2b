#pragma once

#include <QString>
#include <QWidget>
#include <functional>

#include "ByteDump.h"

class QLabel;
class QTableView;
class QVBoxLayout;
class TBytesModel;

// "Bytes of the last exchange": what was sent and what was received, 16 bytes a row
// with offset, hex and text, and the notes of the dump beside the rows they concern.
// Not modal; the main window hands it each new exchange.
class TBytesWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TBytesWindow(QWidget* parent = nullptr);

  void ShowBytes(const TExchangeBytes& bytes);

  // Asks where to save a direction's raw bytes; empty: the operator declined.
  // Tests replace the dialog.
  std::function<QString(const QString& direction)> AskFileName;
  // Tells the operator that a file could not be written; tests replace the box.
  std::function<void(const QString& message)> ShowMessage;

 private:
  struct TSection {
    QLabel* Heading = nullptr;
    QTableView* Rows = nullptr;
    TBytesModel* Model = nullptr;
  };
  void AddSection(QVBoxLayout* layout, TSection& section, const QString& name,
                  const QString& direction);
  void ShowSection(TSection& section, const char* direction, const TWireBytes& wire);
  void CopyHexDump(const TSection& section);
  void SaveBytes(const TSection& section, const QString& direction);

  TSection fSent;
  TSection fReceived;
};

#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

#include "ExchangeBytesView.h"

class QLabel;
class QTableView;
class QVBoxLayout;
class TBytesModel;

// "Bytes of the last exchange": what was sent and what was received, 16 bytes a row
// with offset, hex and text, and the notes of the dump beside the rows they concern.
// Not modal; the main window hands it each new exchange, and while it is open has
// exchanges keep their bytes.
class TBytesWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TBytesWindow(QWidget* parent = nullptr);

  // Shows an exchange's record, sharing it; null: one line saying that no bytes were kept.
  void ShowBytes(std::shared_ptr<const TExchangeBytes> bytes);
  // The same, read already (on the worker's thread).
  void ShowView(TExchangeBytesView view);

  // Called with true when the window opens, false when it closes.
  std::function<void(bool open)> OpenChanged;

  // Asks where to save a direction's raw bytes; empty: the operator declined.
  // Tests replace the dialog.
  std::function<QString(const QString& direction)> AskFileName;
  // Tells the operator that a file could not be written; tests replace the box.
  std::function<void(const QString& message)> ShowMessage;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct TSection {
    QLabel* Heading = nullptr;
    QTableView* Rows = nullptr;
    TBytesModel* Model = nullptr;
  };
  void AddSection(QVBoxLayout* layout, TSection& section, const QString& name,
                  const QString& direction);
  void ShowSection(TSection& section, TWireBytesView view);
  void CopyHexDump(const TSection& section);
  void SaveBytes(const TSection& section, const QString& direction);

  QLabel* fNothingKept = nullptr;
  std::shared_ptr<const TExchangeBytes> fShown;  // the record on show, or null
  TSection fSent;
  TSection fReceived;
};

#include "BytesWindow.h"

#include <algorithm>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

enum TColumn { kOffset, kHex, kText, kNotes, kColumns };

}  // namespace

TBytesWindow::TBytesWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("BytesWindow"));
  setWindowTitle(QStringLiteral("Bytes of the last exchange"));
  AskFileName = [this](const QString& direction) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save bytes as"),
                                        direction + QStringLiteral(".bin"));
  };
  ShowMessage = [this](const QString& message) {
    QMessageBox::warning(this, windowTitle(), message);
  };
  auto* layout = new QVBoxLayout(this);
  AddSection(layout, fSent, QStringLiteral("Sent"), QStringLiteral("sent"));
  AddSection(layout, fReceived, QStringLiteral("Received"), QStringLiteral("received"));
  resize(1000, 640);
}

void TBytesWindow::AddSection(QVBoxLayout* layout, TSection& section, const QString& name,
                              const QString& direction) {
  section.Heading = new QLabel(this);
  section.Heading->setObjectName(name + QStringLiteral("Heading"));
  section.Heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  section.Rows = new QTableWidget(0, kColumns, this);
  section.Rows->setObjectName(name + QStringLiteral("Rows"));
  section.Rows->setHorizontalHeaderLabels({QStringLiteral("Offset"), QStringLiteral("Hex"),
                                           QStringLiteral("Text"), QStringLiteral("Notes")});
  section.Rows->verticalHeader()->hide();
  section.Rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
  section.Rows->setWordWrap(false);
  section.Rows->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  section.Rows->horizontalHeader()->setStretchLastSection(true);
  section.Rows->setAccessibleName(name);

  auto* buttons = new QHBoxLayout;
  auto* copy = new QPushButton(QStringLiteral("Copy as hex dump"), this);
  copy->setObjectName(QStringLiteral("Copy") + name + QStringLiteral("HexDump"));
  auto* save = new QPushButton(QStringLiteral("Save bytes as\u2026"), this);
  save->setObjectName(QStringLiteral("Save") + name + QStringLiteral("Bytes"));
  buttons->addStretch(1);
  buttons->addWidget(copy);
  buttons->addWidget(save);
  connect(copy, &QPushButton::clicked, this, [this, &section] { CopyHexDump(section); });
  connect(save, &QPushButton::clicked, this,
          [this, &section, direction] { SaveBytes(section, direction); });
  layout->addWidget(section.Heading);
  layout->addWidget(section.Rows, 1);
  layout->addLayout(buttons);
}

void TBytesWindow::ShowBytes(const TExchangeBytes& bytes) {
  ShowSection(fSent, "sent", bytes.Sent);
  ShowSection(fReceived, "received", bytes.Received);
}

void TBytesWindow::ShowSection(TSection& section, const char* direction, const TWireBytes& wire) {
  section.Bytes = wire.Bytes;
  section.Heading->setText(QString::fromStdString(DescribeWireBytes(direction, wire)));
  const TByteDump dump = DumpBytes(wire);
  QTableWidget* table = section.Rows;
  table->setRowCount(0);
  // A dump without bytes still shows its notes, on a row of their own.
  table->setRowCount(static_cast<int>(std::max<std::size_t>(dump.Rows.size(), 1)));
  std::vector<QStringList> notes(static_cast<std::size_t>(table->rowCount()));
  for (const TDumpNote& note : dump.Notes) {
    const std::size_t row =
        std::min(note.Offset / kDumpRowBytes, static_cast<std::size_t>(table->rowCount() - 1));
    notes[row].push_back(QString::fromStdString(note.Text));
  }
  for (int row = 0; row < table->rowCount(); ++row) {
    const auto at = static_cast<std::size_t>(row);
    if (at < dump.Rows.size()) {
      const TDumpRow& dumpRow = dump.Rows[at];
      table->setItem(
          row, kOffset,
          new QTableWidgetItem(QStringLiteral("%1").arg(dumpRow.Offset, 8, 16, QLatin1Char('0'))));
      table->setItem(row, kHex, new QTableWidgetItem(QString::fromStdString(dumpRow.Hex)));
      table->setItem(row, kText, new QTableWidgetItem(QString::fromStdString(dumpRow.Text)));
    }
    table->setItem(row, kNotes, new QTableWidgetItem(notes[at].join(QLatin1Char('\n'))));
  }
  table->resizeColumnsToContents();
  // A row with several notes grows to show each on a line of its own.
  table->resizeRowsToContents();
}

void TBytesWindow::CopyHexDump(const TSection& section) {
  QApplication::clipboard()->setText(QString::fromStdString(FormatHexDump(section.Bytes)));
}

void TBytesWindow::SaveBytes(const TSection& section, const QString& direction) {
  const QString file = AskFileName(direction);
  if (file.isEmpty()) return;
  QFile out(file);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(section.Bytes.data(), static_cast<qint64>(section.Bytes.size())) !=
          static_cast<qint64>(section.Bytes.size()) ||
      !out.flush()) {
    ShowMessage(QStringLiteral("The bytes could not be written to \"%1\".").arg(file));
  }
}

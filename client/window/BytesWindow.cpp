/*
 * Shows the sent and received bytes of one exchange in two table sections, each with a heading, a
 * model and buttons to copy a hex dump or save the raw bytes. ShowBytes or ShowView hands a new
 * view to both sections. Each section's model keeps its view and builds a row's text only when the
 * table asks for it. The record on show is kept so the same one is not read twice, and showing or
 * hiding the window is reported through OpenChanged.
 */
#include "BytesWindow.h"

#include <algorithm>
#include <map>

#include <QAbstractTableModel>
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
#include <QTableView>
#include <QVBoxLayout>

namespace {

enum TColumn { kOffset, kHex, kText, kNotes, kColumns };

}  // namespace

// One direction's dump for a table view: a row is made only when the view shows it,
// so a 16 MiB exchange costs its bytes and its notes, not a million rows of items.
class TBytesModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  // A reset rather than row inserts: the whole dump changes at once, and the table drops every row
  // it had.
  void Show(TWireBytesView view) {
    beginResetModel();
    fView = std::move(view);
    endResetModel();
  }

  const std::string& Bytes() const { return fView.Rows.Bytes(); }
  const std::map<std::size_t, std::vector<std::string>>& Notes() const { return fView.Notes; }

  int rowCount(const QModelIndex& parent = {}) const override {
    // At least one row even for an empty dump; data gives that row empty dump cells.
    return parent.isValid() ? 0 : static_cast<int>(std::max<std::size_t>(fView.Rows.Count(), 1));
  }
  int columnCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : kColumns;
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || !index.isValid()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    // Notes are looked up before the row bound is checked, so a note on the one row of an empty
    // dump still shows; several notes of a row are joined with line breaks.
    if (index.column() == kNotes) {
      auto notes = fView.Notes.find(row);
      if (notes == fView.Notes.end()) return QString();
      QStringList lines;
      for (const std::string& note : notes->second) lines.push_back(QString::fromStdString(note));
      return lines.join(QLatin1Char('\n'));
    }
    if (row >= fView.Rows.Count()) return {};
    const TDumpRow dumpRow = fView.Rows.Row(row);
    switch (index.column()) {
      case kOffset:
        // Eight lowercase hex digits, zero-padded: offset 32 shows as 00000020.
        return QStringLiteral("%1").arg(dumpRow.Offset, 8, 16, QLatin1Char('0'));
      case kHex:
        return QString::fromStdString(dumpRow.Hex);
      default:
        return QString::fromStdString(dumpRow.Text);
    }
  }

  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal) return {};
    static const char* const kNames[kColumns] = {"Offset", "Hex", "Text", "Notes"};
    // section indexes kNames directly; the table has kColumns sections.
    return QString::fromLatin1(kNames[section]);
  }

 private:
  TWireBytesView fView;
};

TBytesWindow::TBytesWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
  setObjectName(QStringLiteral("BytesWindow"));
  setWindowTitle(QStringLiteral("Bytes of the last exchange"));
  // The default file name is the direction plus .bin, such as sent.bin.
  AskFileName = [this](const QString& direction) {
    return QFileDialog::getSaveFileName(this, QStringLiteral("Save bytes as"),
                                        direction + QStringLiteral(".bin"));
  };
  ShowMessage = [this](const QString& message) {
    QMessageBox::warning(this, windowTitle(), message);
  };
  auto* layout = new QVBoxLayout(this);
  fNothingKept = new QLabel(
      QStringLiteral(
          "No bytes were kept: an exchange keeps its bytes only while this window is open or "
          "View > Keep bytes of every exchange is checked."),
      this);
  fNothingKept->setObjectName(QStringLiteral("NothingKept"));
  fNothingKept->hide();
  layout->addWidget(fNothingKept);
  // The names build object names such as SentHeading and CopySentHexDump; the lowercase direction
  // names the default file.
  AddSection(layout, fSent, QStringLiteral("Sent"), QStringLiteral("sent"));
  AddSection(layout, fReceived, QStringLiteral("Received"), QStringLiteral("received"));
  resize(1000, 640);
}

void TBytesWindow::AddSection(QVBoxLayout* layout, TSection& section, const QString& name,
                              const QString& direction) {
  section.Heading = new QLabel(this);
  section.Heading->setObjectName(name + QStringLiteral("Heading"));
  section.Heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
  section.Model = new TBytesModel(this);
  section.Rows = new QTableView(this);
  section.Rows->setObjectName(name + QStringLiteral("Rows"));
  section.Rows->setModel(section.Model);
  section.Rows->verticalHeader()->hide();
  // Rows of one height: the view then never measures rows it does not show.
  section.Rows->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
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
  // section is fSent or fReceived, a member, so the reference the lambdas hold lives as long as
  // the window that owns the buttons.
  connect(copy, &QPushButton::clicked, this, [this, &section] { CopyHexDump(section); });
  connect(save, &QPushButton::clicked, this,
          [this, &section, direction] { SaveBytes(section, direction); });
  layout->addWidget(section.Heading);
  layout->addWidget(section.Rows, 1);
  layout->addLayout(buttons);
}

void TBytesWindow::ShowBytes(std::shared_ptr<const TExchangeBytes> bytes) {
  // The record shown already: reading it again would only cost the time.
  if (bytes && bytes == fShown) return;
  // A null record goes on through, so the nothing-kept line appears and the old rows are replaced.
  ShowView(MakeExchangeBytesView(std::move(bytes)));
}

void TBytesWindow::ShowView(TExchangeBytesView view) {
  // Nothing kept: the rows of an earlier exchange must not stay as if they were these.
  fNothingKept->setVisible(!view.Bytes);
  // fShown is what ShowBytes compares against next time; when it is null, the next non-null record
  // always shows.
  fShown = std::move(view.Bytes);
  ShowSection(fSent, std::move(view.Sent));
  ShowSection(fReceived, std::move(view.Received));
}

void TBytesWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // OpenChanged is optional and is called after the base handling, on every show, including a
  // reopen after a hide.
  if (OpenChanged) OpenChanged(true);
}

void TBytesWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  if (OpenChanged) OpenChanged(false);
}

void TBytesWindow::ShowSection(TSection& section, TWireBytesView view) {
  // The heading is read before the view is moved into the model.
  section.Heading->setText(QString::fromStdString(view.Heading));
  section.Model->Show(std::move(view));
  QTableView* table = section.Rows;
  // Columns fit the first rows, which are as wide as any full row.
  table->resizeColumnsToContents();
  // A row with several notes grows to show each on a line of its own; notes are few.
  for (const auto& [row, notes] : section.Model->Notes())
    if (notes.size() > 1) table->resizeRowToContents(static_cast<int>(row));
}

void TBytesWindow::CopyHexDump(const TSection& section) {
  // Dumps the model's full byte string, not only the rows the table has shown.
  QApplication::clipboard()->setText(QString::fromStdString(FormatHexDump(section.Model->Bytes())));
}

void TBytesWindow::SaveBytes(const TSection& section, const QString& direction) {
  const QString file = AskFileName(direction);
  // Empty means the operator declined the dialog: nothing is written and no message shows.
  if (file.isEmpty()) return;
  QFile out(file);
  const std::string& bytes = section.Model->Bytes();
  // Any of three failures gives the one message: the file did not open, fewer bytes were written
  // than held, or the flush failed.
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      out.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
          static_cast<qint64>(bytes.size()) ||
      !out.flush()) {
    ShowMessage(QStringLiteral("The bytes could not be written to \"%1\".").arg(file));
  }
}

/*
 * Lays out the control port dialog: a port field starting at 6791, an on box, and OK and Cancel
 * buttons that close it as accepted or rejected; the caller reads both fields afterwards.
 */
#include "ControlPortDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

TControlPortDialog::TControlPortDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ControlPortDialog"));
  setWindowTitle(QStringLiteral("Control port"));
  fPort = new QLineEdit(QStringLiteral("6791"), this);
  fPort->setObjectName(QStringLiteral("EditControlPort"));
  fOn = new QCheckBox(QStringLiteral("On (127.0.0.1 only)"), this);
  fOn->setObjectName(QStringLiteral("CheckBoxControlPort"));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  // Giving the layout this dialog installs it there, and the dialog owns every widget made here.
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Port:"), fPort);
  form->addRow(QString(), fOn);
  form->addRow(buttons);
}

/*
 * Reads a Qt widget tree into plain TControlValues and fits line edits with a validator that
 * refuses text CheckFieldText rejects. Collection walks the tree depth-first from the root.
 * Validators are parented to their edits and report their last fault to a tooltip shown on
 * inputRejected.
 */
#include "ControlValuesQt.h"

#include <optional>
#include <string>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QToolTip>
#include <QValidator>
#include <QWidget>

#include "MessageEnvelope.h"

namespace {

// Visits the widget, then recurses into every child widget, so controls inside group boxes and
// containers are reached. An unnamed widget is skipped, but its children are still visited. A
// later widget with the same name overwrites an earlier one. A partially checked box counts as
// false.
void Collect(const QWidget* widget, TControlValues& values) {
  const std::string name = widget->objectName().toStdString();
  if (!name.empty()) {
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
      values.Texts[name] = edit->text().toStdString();
    } else if (auto* check = qobject_cast<const QCheckBox*>(widget)) {
      values.Checks[name] = check->checkState() == Qt::Checked;
    } else if (auto* radio = qobject_cast<const QRadioButton*>(widget)) {
      values.Checks[name] = radio->isChecked();
    } else if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
      // A combo box records both its index and its text, so a typed entry in an editable combo is
      // kept.
      values.Indexes[name] = combo->currentIndex();
      values.Texts[name] = combo->currentText().toStdString();
    } else if (auto* memo = qobject_cast<const QPlainTextEdit*>(widget)) {
      values.Texts[name] = memo->toPlainText().toStdString();
    }
  }
  for (const QObject* child : widget->children()) {
    if (auto* childWidget = qobject_cast<const QWidget*>(child)) Collect(childWidget, values);
  }
}

// Refuses a text that a message cannot carry and remembers why, for the field to show.
class TCarriedTextValidator : public QValidator {
 public:
  TCarriedTextValidator(const QString& field, QObject* parent)
      : QValidator(parent), fField(field.toStdString()) {}

  // Each call records the current fault in the mutable field, because validate is const. Invalid
  // makes QLineEdit refuse the change and emit inputRejected.
  State validate(QString& input, int&) const override {
    fFault = CheckFieldText(fField, input.toStdString());
    return fFault ? Invalid : Acceptable;
  }

  QString Fault() const { return fFault ? QString::fromStdString(*fFault) : QString(); }

 private:
  std::string fField;
  mutable std::optional<std::string> fFault;
};

}  // namespace

TControlValues CollectControlValues(const QWidget* root) {
  TControlValues values;
  if (root != nullptr) Collect(root, values);
  return values;
}

void KeepUncarriedTextOut(QWidget* root) {
  if (root == nullptr) return;
  QList<QLineEdit*> edits = root->findChildren<QLineEdit*>();
  // findChildren does not include root itself, so a root line edit is added by hand.
  if (auto* self = qobject_cast<QLineEdit*>(root)) edits.prepend(self);
  for (QLineEdit* edit : edits) {
    if (edit->validator() != nullptr) continue;
    // The validator is parented to the edit and deleted with it. The edit is also the connection's
    // context, so the lambda never outlives the edit or the validator.
    auto* validator = new TCarriedTextValidator(edit->objectName(), edit);
    edit->setValidator(validator);
    QObject::connect(edit, &QLineEdit::inputRejected, edit, [edit, validator] {
      const QString fault = validator->Fault();
      if (!fault.isEmpty())
        QToolTip::showText(edit->mapToGlobal(edit->rect().bottomLeft()), fault, edit);
    });
  }
}

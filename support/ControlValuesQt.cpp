#include "ControlValuesQt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QWidget>

namespace {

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

}  // namespace

TControlValues CollectControlValues(const QWidget* root) {
  TControlValues values;
  if (root != nullptr) Collect(root, values);
  return values;
}

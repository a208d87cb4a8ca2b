#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;

// "Server > Control port…": the control port's port and whether it is on. The window
// owns one for its whole life, so its two fields are remembered as the port rows are.
class TControlPortDialog : public QDialog {
  Q_OBJECT

 public:
  explicit TControlPortDialog(QWidget* parent = nullptr);

  QLineEdit* PortField() const { return fPort; }
  QCheckBox* OnBox() const { return fOn; }

 private:
  QLineEdit* fPort = nullptr;
  QCheckBox* fOn = nullptr;
};

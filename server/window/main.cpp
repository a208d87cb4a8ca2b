#include <QApplication>

#include "PaymentTerminal.h"
#include "ServerMain.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  TPaymentTerminal terminal;
  QApplication::setApplicationDisplayName(QString::fromLatin1(kServerTitle));
  TForm1 Form1(terminal);
  Form1.show();
  return application.exec();
}

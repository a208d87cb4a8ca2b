#include <QApplication>

#include "Listeners.h"
#include "NIniFiles.h"
#include "PaymentTerminal.h"
#include "server_main.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  RaiseDescriptorLimit();
  StartSupportUnit(DefaultSupportPaths(QCoreApplication::applicationFilePath().toStdString()));
  int result = 0;
  {
    TPaymentTerminal terminal;
    QApplication::setApplicationDisplayName(QString::fromLatin1(kServerTitle));
    TForm1 Form1(terminal);
    Form1.show();
    result = application.exec();
  }
  EndSupportUnit();
  return result;
}

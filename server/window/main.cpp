#include <QApplication>

#include "FreedMemoryReturn.h"
#include "LargeBuffers.h"
#include "Listeners.h"
#include "NIniFiles.h"
#include "PaymentTerminal.h"
#include "server_main.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral(KIT_VERSION));
  RaiseDescriptorLimit();
  // Settings belong to the program, not to its file name: an installed
  // interface-server keeps what the build folder's server remembered.
  StartSupportUnit(DefaultSupportPaths(QCoreApplication::applicationDirPath().toStdString() + "/server"));
  // The menu entry's name, for desktops that match windows by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("interface-server"));
  int result = 0;
  {
    // The process's memory and text policy, for every listener the window starts.
    MapLargeTextsApart();
    AdviseLargePugiBuffers();
    TFreedMemoryReturn freedMemoryReturn;
    kitnet::TTextBudget textBudget;
    TLargeDocumentGate largeDocuments;
    TPaymentTerminal terminal;
    QApplication::setApplicationDisplayName(QString::fromLatin1(kServerTitle));
    TForm1 Form1(terminal, {}, {.TextBudget = &textBudget, .LargeDocuments = &largeDocuments});
    Form1.show();
    result = application.exec();
  }
  EndSupportUnit();
  return result;
}

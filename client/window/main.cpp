#include <QApplication>

#include "LargeBuffers.h"
#include "NIniFiles.h"
#include "client_main.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationVersion(QStringLiteral(KIT_VERSION));
  AdviseLargePugiBuffers();
  // Settings belong to the program, not to its file name: an installed
  // interface-client keeps what the build folder's client remembered.
  StartSupportUnit(DefaultSupportPaths(QCoreApplication::applicationDirPath().toStdString() + "/client"));
  // The menu entry's name, for desktops that match windows by it.
  QGuiApplication::setDesktopFileName(QStringLiteral("interface-client"));
  int result = 0;
  {
    QApplication::setApplicationDisplayName(ProgramTitle());
    TForm1 form;
    form.show();
    result = QApplication::exec();
  }
  EndSupportUnit();
  return result;
}

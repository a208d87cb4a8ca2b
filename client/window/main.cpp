#include <QApplication>

#include "NIniFiles.h"
#include "client_main.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  StartSupportUnit(DefaultSupportPaths(QCoreApplication::applicationFilePath().toStdString()));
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

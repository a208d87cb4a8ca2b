#include <QApplication>

#include "client_main.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(ProgramTitle());
  TForm1 form;
  form.show();
  return QApplication::exec();
}

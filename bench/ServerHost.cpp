// The server's real window, off screen, with its three listeners started on the
// given ports, for the attack and soak scripts to measure from outside (RSS and
// descriptors in /proc). Runs until its standard input closes.
//   bench_server_host <tcp port> <http port> <https port> [--keep-descriptor-limit]
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "FreedMemoryReturn.h"
#include "LargeBuffers.h"
#include "PaymentTerminal.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "server_main.h"

namespace {

void StartRow(TForm1& form, const char* field, const char* button, const char* port) {
  form.findChild<QLineEdit*>(field)->setText(QString::fromLatin1(port));
  form.findChild<QPushButton*>(button)->click();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: %s <tcp port> <http port> <https port> [--keep-descriptor-limit]\n",
                 argv[0]);
    return 2;
  }
  QApplication application(argc, argv);
  // As the server program does, unless the run measures the limit it was given.
  if (argc < 5 || std::strcmp(argv[4], "--keep-descriptor-limit") != 0) RaiseDescriptorLimit();
  TTempDir folder;
  TTestCertificate certificate = MakeTestCertificate({"127.0.0.1", "localhost"});
  std::ofstream(folder.Path() / "server.cer") << certificate.CertificatePem;
  std::ofstream(folder.Path() / "server.key") << certificate.KeyPem;
  // As the server program's main does.
  MapLargeTextsApart();
  AdviseLargePugiBuffers();
  TFreedMemoryReturn freedMemoryReturn;
  kitnet::TTextBudget textBudget;
  TLargeDocumentGate largeDocuments;
  TPaymentTerminal terminal;
  TForm1 form(terminal, folder.Path(),
              {.TextBudget = &textBudget, .LargeDocuments = &largeDocuments});
  form.ShowMessage = [](const QString& text) {
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
  };
  StartRow(form, "Edit1", "Button1", argv[1]);
  StartRow(form, "Edit18", "Button3", argv[2]);
  StartRow(form, "Edit22", "Button5", argv[3]);
  std::printf("ready %d\n", static_cast<int>(getpid()));
  std::fflush(stdout);
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char byte;
    if (::read(STDIN_FILENO, &byte, 1) <= 0) application.quit();
  });
  return application.exec();
}

#include "HttpsStart.h"

#include <QThread>

#include <openssl/crypto.h>

#include <system_error>

#include "PortText.h"
#include "StartChecks.h"

THttpsStart::THttpsStart(const QObject& window, std::filesystem::path programFolder)
    : fWindow(window), fProgramFolder(std::move(programFolder)) {}

THttpsStart::~THttpsStart() {
  ForgetPassPhrase();
}

void THttpsStart::Start(TListener& listener, const std::string& portText, const TAsk& ask) {
  if (listener.Active()) return;
  fPassPhraseAsked = false;
  try {
    const int port = ConvertPortText(portText);
    // What can fail without the key is checked before the operator types the phrase.
    CheckPortFree(port);
    OfferDevelopmentCertificate(ask);
    const TTlsFiles files = Files(ask);
    CheckFilePresent(files.CertificateFile, "certificate");
    CheckFilePresent(files.KeyFile, "private key");
    listener.Start(port, files);
  } catch (const std::exception& error) {
    ask.ShowMessage(QString::fromStdString(error.what()));
  }
  // A phrase that took part in a failed start may be the wrong one; ask again next time.
  if (fPassPhraseAsked && !listener.Active()) ForgetPassPhrase();
}

void THttpsStart::OfferDevelopmentCertificate(const TAsk& ask) {
  const TCertificateFiles files = ServerCertificateFiles(fProgramFolder);
  std::error_code ignored;
  if (std::filesystem::exists(files.Certificate, ignored) ||
      std::filesystem::exists(files.Key, ignored))
    return;
  const QString question =
      QStringLiteral(
          "HTTPS needs a certificate and key, and there are none yet.\n\nCreate a "
          "development certificate for 127.0.0.1, ::1 and localhost in %1?\nThe "
          "Interface Client of this user will trust it.")
          .arg(QString::fromStdString(files.Certificate.parent_path().string()));
  if (ask.CreateCertificate && ask.CreateCertificate(question))
    CreateDevelopmentCertificate(files);
}

TTlsFiles THttpsStart::Files(const TAsk& ask) {
  const TCertificateFiles certificate = ServerCertificateFiles(fProgramFolder);
  TTlsFiles files;
  files.CertificateFile = certificate.Certificate;
  files.KeyFile = certificate.Key;
  files.PassPhrase = [this, askPhrase = ask.PassPhrase] { return SupplyPassPhrase(askPhrase); };
  return files;
}

std::string THttpsStart::SupplyPassPhrase(
    const std::function<std::optional<std::string>()>& askPhrase) {
  // Only a start on the window's thread may ask the operator; nothing else may
  // touch the window or the phrase kept for it.
  if (QThread::currentThread() != fWindow.thread()) return {};
  fPassPhraseAsked = true;
  if (!fPassPhrase) {
    fPassPhrase = askPhrase();
    if (!fPassPhrase) return {};
  }
  return *fPassPhrase;
}

void THttpsStart::ForgetPassPhrase() {
  if (!fPassPhrase) return;
  OPENSSL_cleanse(fPassPhrase->data(), fPassPhrase->size());
  fPassPhrase.reset();
}

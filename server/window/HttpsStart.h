#pragma once

#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "Listeners.h"

// Starting the HTTPS listener from the window: what can fail without the key is
// checked first, a development certificate is offered when there is none, and the
// key's pass phrase is asked of the operator at most once a session and kept only
// in memory (wiped when forgotten).
class THttpsStart {
 public:
  // What the start asks of the window; read at each start, so a test may replace them.
  struct TAsk {
    const std::function<void(const QString& text)>& ShowMessage;
    const std::function<std::optional<std::string>()>& PassPhrase;
    const std::function<bool(const QString& question)>& CreateCertificate;
  };

  // window: only a start on its thread may ask the operator.
  THttpsStart(const QObject& window, std::filesystem::path programFolder);
  ~THttpsStart();
  THttpsStart(const THttpsStart&) = delete;
  THttpsStart& operator=(const THttpsStart&) = delete;

  // Starts listener on the port in portText, unless it is active already; errors go
  // to ask.ShowMessage.
  void Start(TListener& listener, const std::string& portText, const TAsk& ask);

 private:
  TTlsFiles Files(const TAsk& ask);
  void OfferDevelopmentCertificate(const TAsk& ask);
  std::string SupplyPassPhrase(const std::function<std::optional<std::string>()>& askPhrase);
  void ForgetPassPhrase();

  const QObject& fWindow;
  std::filesystem::path fProgramFolder;
  std::optional<std::string> fPassPhrase;
  bool fPassPhraseAsked = false;
};

#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlValues.h"
#include "Listeners.h"
#include "LogQueue.h"

class QLineEdit;
class QTimer;
class TPaymentTerminal;

namespace Ui {
class Form1;
}

// The application title, which also becomes the window's caption.
inline constexpr const char* kServerTitle = "Interface Server";

// The server's one window: three listener rows, the reply-setting tabs and the log.
// It only maps controls to the listeners and the payment terminal; connection
// threads see the tabs through a snapshot and log through a queue, never a widget.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // programFolder: response files, certificate and key; the program's folder when empty.
  explicit TForm1(TPaymentTerminal& terminal, std::filesystem::path programFolder = {},
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // Shows an error to the operator (a message box unless replaced).
  std::function<void(const QString& text)> ShowMessage;
  // When set, the first ShowMessage of every window made from now on, so that
  // errors while the window is being created reach a test too.
  static inline std::function<void(const QString& text)> MessageBoxHook;
  // Asks the operator for the private key's pass phrase; nullopt when cancelled.
  std::function<std::optional<std::string>()> AskPassPhrase;

  // Moves every queued log line into Memo1 in one append; the log timer calls it.
  void DrainLog();

  TLogQueue& LogQueue() { return *fLog; }
  const TValuesSnapshot& Tabs() const { return fTabs; }
  const TListener& Listener(TListenerKind kind) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormCreate();
  void FormDestroy();
  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Edit21Change();
  // Edit1, Edit18 and Edit22, in the order they are restored and saved.
  std::vector<QObject*> RememberedFields() const;

  // Takes a fresh copy of every tab control for the connection threads.
  void UpdateTabValues();
  void WatchTabControls();
  void StartListener(TListener& listener, const QLineEdit* portField, const TTlsFiles& tls = {});
  TTlsFiles HttpsFiles();
  std::string SupplyPassPhrase();
  void ForgetPassPhrase();

  std::unique_ptr<Ui::Form1> fUi;
  TPaymentTerminal& fTerminal;
  std::filesystem::path fProgramFolder;
  std::shared_ptr<TLogQueue> fLog;
  TValuesSnapshot fTabs;
  QTimer* fLogTimer = nullptr;
  int fPageRightMargin = 0;
  int fMemoRightMargin = 0;
  int fMemoBottomMargin = 0;

  // Kept for this session only, never written anywhere.
  std::optional<std::string> fPassPhrase;
  bool fPassPhraseAsked = false;

  // Declared last so they stop before anything their connections use goes away.
  std::unique_ptr<TListener> fTcpListener;
  std::unique_ptr<TListener> fHttpListener;
  std::unique_ptr<TListener> fHttpsListener;
};

#pragma once

#include <QWidget>

#include <filesystem>
#include <functional>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlValues.h"
#include "Listeners.h"
#include "LogBook.h"
#include "LogPane.h"
#include "ReplyRules.h"

class QLineEdit;
class QTimer;
class TPaymentTerminal;
struct TServerStatus;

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
  // Asks where "Save log as…" writes; an empty name when cancelled.
  std::function<QString()> AskLogFileName;
  // Asked when HTTPS starts without a certificate: create a development one?
  std::function<bool(const QString& question)> AskCreateCertificate;

  // Takes what the connections logged into the log book and, unless scrolling is
  // paused, shows it in Memo1: new lines at the end, old ones off the top. The log
  // timer calls it.
  void DrainLog();
  // Writes every line the log holds, UTF-8 with CR LF, to file; false when it cannot.
  bool SaveLog(const QString& file);
  // The status line's state as it stands.
  TServerStatus Status() const;

  TLogBook& LogBook() { return *fLog; }
  const TPaneLines& PaneLines() const { return fPane; }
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
  // The log's tools: find (Edit23, Button7 back, Button8 on), Clear (Button9),
  // Save log as… (Button10), Pause scrolling (CheckBox8), Durations (CheckBox9).
  void FindInLog(bool backward);
  void HighlightMatches();
  void Button9Click();
  void Button10Click();
  void CheckBox8Click();
  void CheckBox9Click();
  void ShowNewLogLines();
  void UpdateStatus();
  // Edit1, Edit18 and Edit22, in the order they are restored and saved.
  std::vector<QObject*> RememberedFields() const;

  // Takes a fresh copy of every tab control for the connection threads.
  void UpdateTabValues();
  void WatchTabControls();
  void StartListener(TListener& listener, const QLineEdit* portField, const TTlsFiles& tls = {});
  TTlsFiles HttpsFiles();
  void OfferDevelopmentCertificate();
  std::string SupplyPassPhrase();
  void ForgetPassPhrase();

  std::unique_ptr<Ui::Form1> fUi;
  TPaymentTerminal& fTerminal;
  std::filesystem::path fProgramFolder;
  // Shared with the connections' sinks, so a line logged while the window goes
  // away still has somewhere to go.
  std::shared_ptr<TLogBook> fLog;
  struct TExchangeCount;
  std::shared_ptr<TExchangeCount> fExchanges;
  TPaneLines fPane;
  bool fFlooded = false;                 // the last drain brought a flood of lines
  std::size_t fMostNewLines = SIZE_MAX;  // new lines one update of the pane shows at most
  TValuesSnapshot fTabs;
  QTimer* fLogTimer = nullptr;
  int fPageRightMargin = 0;
  int fMemoRightMargin = 0;
  int fMemoBottomMargin = 0;
  int fStatusRightMargin = 0;

  // Kept for this session only, never written anywhere.
  std::optional<std::string> fPassPhrase;
  bool fPassPhraseAsked = false;

  // Declared last so they stop before anything their connections use goes away.
  // Before the listeners: their connections use it until they end.
  std::unique_ptr<TRulesFile> fRules;
  std::unique_ptr<TListener> fTcpListener;
  std::unique_ptr<TListener> fHttpListener;
  std::unique_ptr<TListener> fHttpsListener;
};

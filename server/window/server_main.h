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
#include "HttpsStart.h"
#include "Listeners.h"
#include "LogView.h"

class QLineEdit;
class QMenuBar;
class TControlPort;
class TControlPortDialog;
class TPaymentTerminal;
class TServerAssembly;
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
  // listenerOptions: the program's text budget and large-document gate for all three rows.
  explicit TForm1(TPaymentTerminal& terminal, std::filesystem::path programFolder = {},
                  TListenerOptions listenerOptions = {}, QWidget* parent = nullptr);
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
  // Shows "Server > Control port…"'s dialog; true when the operator pressed OK.
  std::function<bool(TControlPortDialog& dialog)> AskControlPort;

  // Takes what the connections logged into the log book and, unless scrolling is
  // paused, shows it in Memo1: new lines at the end, old ones off the top. The log
  // timer calls it.
  void DrainLog();
  // Writes every line the log holds, UTF-8 with CR LF, to file; false when it cannot.
  bool SaveLog(const QString& file);
  // The status line's state as it stands.
  TServerStatus Status() const;

  TLogBook& LogBook() { return *fLogView->Book(); }
  const TPaneLines& PaneLines() const { return fLogView->PaneLines(); }
  const TValuesSnapshot& Tabs() const { return fTabs; }
  const TListener& Listener(TListenerKind kind) const;
  // Null until the control port is first switched on.
  const TControlPort* ControlPort() const;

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
  // The log's own tools (find, Pause scrolling) are the log view's; Clear (Button9),
  // Save log as… (Button10) and Durations (CheckBox9) are the window's.
  void Button9Click();
  void Button10Click();
  void CheckBox9Click();
  // "Details": a line on each exchange's bytes (counts and notes) after its reply.
  void CheckBoxDetailsClick();
  // "Server > Control port…": the dialog, then the port on, off or moved as it says.
  void ControlPortClick();
  void ApplyControlPort();
  // The menu bar sits right of "Durations", in the row the form leaves free.
  void BuildMenu();
  void UpdateStatus();
  // Edit1, Edit18 and Edit22, then the control port's two, in the order they are
  // restored and saved.
  std::vector<QObject*> RememberedFields() const;

  // Takes a fresh copy of every tab control for the connection threads.
  void UpdateTabValues();
  void WatchTabControls();
  void StartListener(TListener& listener, const QLineEdit* portField);

  std::unique_ptr<Ui::Form1> fUi;
  TPaymentTerminal& fTerminal;
  std::filesystem::path fProgramFolder;
  TLogView* fLogView = nullptr;
  struct TExchangeCount;
  std::shared_ptr<TExchangeCount> fExchanges;
  TValuesSnapshot fTabs;
  int fPageRightMargin = 0;
  int fMemoRightMargin = 0;
  int fMemoBottomMargin = 0;
  int fStatusRightMargin = 0;
  THttpsStart fHttpsStart;
  QMenuBar* fMenu = nullptr;
  TControlPortDialog* fControlPortDialog = nullptr;
  QString fControlPortStarted;  // the port text the running control port was started with

  // Declared last so its listeners stop before anything their connections use goes away.
  std::unique_ptr<TServerAssembly> fServer;
};

#pragma once

#include <QLocale>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ClientExchanges.h"
#include "SampleFiles.h"

namespace Ui {
class Form1;
}
class QAction;
class QButtonGroup;
class QLabel;
class QPushButton;
class TBytesWindow;
class TFindBar;
class TXmlHighlighter;

// The program's title, also the window's caption.
QString ProgramTitle();

// The client's one window: maps its controls to the composers, the sample files
// and the senders. Exchanges run on a worker thread while the window stays live.
class TForm1 : public QWidget {
  Q_OBJECT

 public:
  // programFolder: where the samples and "trusted.pem" are (empty: the program's
  // own folder); locale: the regional form of Edit5 and Edit6.
  explicit TForm1(std::filesystem::path programFolder = {}, QLocale locale = QLocale::system(),
                  QWidget* parent = nullptr);
  ~TForm1() override;

  // Shows one message to the operator; tests replace the message box.
  using TMessageHook = std::function<void(const QString& message)>;
  void SetMessageHook(TMessageHook hook);
  // When set, shows the messages of every window without a hook of its own, so
  // that errors while a window is being created reach a test too.
  static inline TMessageHook MessageBoxHook;

  // Asks the name of a sample to save; nothing when the operator declines. Tests
  // replace the dialog.
  using TSampleNameHook = std::function<std::optional<QString>()>;
  void SetSampleNameHook(TSampleNameHook hook);
  // Asks a yes-or-no question; true for yes. Tests replace the dialog.
  using TQuestionHook = std::function<bool(const QString& question)>;
  void SetQuestionHook(TQuestionHook hook);

  // True while a send runs on the worker thread.
  bool ExchangeRunning() const;

  // Start of the window: caption, the dates of Edit5 and Edit6, the sample list,
  // then the remembered connection fields.
  void FormCreate();
  // End of the window, after its last exchange: the remembered fields are saved here.
  void FormDestroy();
  // The window was hidden on closing: a running exchange ends, the connection closes.
  void FormHide();
  // Lists the "*.xml" entries of the program's folder into ListBox1.
  void FillSampleList();

  void Button1Click();
  void Button2Click();
  void Button3Click();
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void Button7Click();
  void ListBox1DblClick();
  // Ends the running exchange at once; the reply pane says "Cancelled.".
  void CancelExchange();
  // Writes the request pane as a new sample beside the others and lists it.
  void SaveRequestAs();
  // Shows the find bar for the pane that has (or last had) the focus.
  void ShowFindBar();
  // View > Bytes of the last exchange: opens (or raises) the window that follows
  // each exchange's bytes.
  void ShowBytesWindow();

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  void BuildPageButtons();
  // The menu, the find bar, the status line with "Cancel", and the shortcuts.
  void BuildWorkControls();
  // Every control's accessible name: its caption, or for a field its label's.
  void NameControls();
  void SetRequestText(const QString& text);
  // Starts a send on the worker thread; its reply goes into Memo2 when showsReply.
  void StartExchange(TExchangeWorker::TSend send, bool showsReply, bool remoteRow);
  // Takes the worker's outcome; a stale call of an exchange already stopped does nothing.
  void FinishExchange(unsigned generation);
  void EndBusy();
  // Ends a running send at once and waits for its thread.
  void StopExchange();
  void SetInputsEnabled(bool enabled);
  void ShowMessage(const QString& message);
  // Edit1, Edit2, Edit40, Edit35 and Edit41, in the order they are restored and saved.
  std::vector<QObject*> RememberedFields() const;

  std::unique_ptr<Ui::Form1> fUi;
  std::filesystem::path fProgramFolder;
  QLocale fLocale;
  QButtonGroup* fPageButtons = nullptr;
  std::vector<TSampleEntry> fSamples;
  std::unique_ptr<TExchangeWorker> fWorker;
  bool fShowsReply = false;
  QPointer<QWidget> fFocusBeforeSend;
  TMessageHook fMessageHook;
  TSampleNameHook fSampleNameHook;
  TQuestionHook fQuestionHook;
  QPushButton* fCancelButton = nullptr;
  QLabel* fStatusLine = nullptr;
  TFindBar* fFindBar = nullptr;
  TXmlHighlighter* fRequestHighlighter = nullptr;
  QPointer<TBytesWindow> fBytesWindow;
  QAction* fKeepBytesAction = nullptr;  // View > Keep bytes of every exchange
};

/*
 * Drives the server's main window, TForm1, through its own widgets found by object name, and
 * checks what it shows, what its TCP, HTTP and HTTPS listeners answer, what reaches the log pane,
 * and what the status line and control port report. The fixture builds the form over a temporary
 * folder, with the user's config and data folders redirected into it, and replaces the window's
 * dialogs with callbacks that record each call and return scripted answers. Network clients run on
 * their own io_context or peer objects. Meanwhile the test's thread waits with QTest::qWaitFor,
 * which keeps the window's event loop turning so queued log lines and status changes reach the
 * screen. Each test gets a fresh form, and destroying it closes its connections and listening
 * ports, as the last fixture test checks.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClientPeers.h"
#include "ControlPort.h"
#include "ControlPortDialog.h"
#include "FrameReceiver.h"
#include "MessageEnvelope.h"
#include "PaymentTerminal.h"
#include "ScopedVariable.h"
#include "ServerStatus.h"
#include "TempDir.h"
#include "TestCertificate.h"
#include "server_main.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// kWait bounds each raw network exchange and kWaitMilliseconds each polled wait on the window.
// Both are ten seconds, so a hung server fails a test instead of stalling the run.
constexpr std::chrono::seconds kWait{10};
constexpr int kWaitMilliseconds = 10000;

// A port that nothing listens on at the moment.
int FindFreePort() {
  // Binding to port 0 lets the system pick an unused loopback port. The acceptor closes on return,
  // so the number stays free only until something else takes it, which is why tests use it at
  // once.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

// The whole answer to one request over HTTP or, with tls, HTTPS; nullopt when none
// came in time. The request asks to close the connection after the answer.
std::optional<std::string> ExchangeHttp(int port, const std::string& request, bool tls) {
  // Everything runs on this local io_context: connect, an optional TLS handshake, write the
  // request, then read to the end of the stream. The handlers capture locals by reference, which
  // stays valid because run_for returns before those locals go out of scope.
  asio::io_context io;
  asio::ssl::context context(asio::ssl::context::tls_client);
  // The client checks no certificate, so the self-signed certificates the HTTPS tests write are
  // accepted.
  context.set_verify_mode(asio::ssl::verify_none);
  asio::ssl::stream<tcp::socket> stream(io, context);
  std::string answer;
  bool complete = false;
  auto onRead = [&](boost::system::error_code error, std::size_t) {
    // The read only stops at end of stream, so a finished answer ends in an error: eof over plain
    // TCP, or stream_truncated when a TLS server closes without a close_notify. Both count as a
    // whole answer, since the request asked the server to close.
    complete = error == asio::error::eof || error == asio::ssl::error::stream_truncated || !error;
  };
  auto onWrite = [&](boost::system::error_code error, std::size_t) {
    // A failed connect, handshake or write leaves complete false, so the caller gets nullopt.
    if (error) return;
    if (tls)
      asio::async_read(stream, asio::dynamic_buffer(answer), onRead);
    else
      asio::async_read(stream.next_layer(), asio::dynamic_buffer(answer), onRead);
  };
  // With tls false only the SSL stream's plain socket is used, so one stream type serves both HTTP
  // and HTTPS.
  stream.next_layer().async_connect(
      tcp::endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)),
      [&](boost::system::error_code error) {
        if (error) return;
        if (!tls) {
          asio::async_write(stream.next_layer(), asio::buffer(request), onWrite);
          return;
        }
        stream.async_handshake(asio::ssl::stream_base::client,
                               [&](boost::system::error_code error) {
                                 if (!error)
                                   asio::async_write(stream, asio::buffer(request), onWrite);
                               });
      });
  // Handlers run for at most kWait. A server that accepts but never closes leaves complete false,
  // and whatever partial answer came in is dropped.
  io.run_for(kWait);
  if (!complete) return std::nullopt;
  return answer;
}

// Content-Length is the body's byte count, for example 120 for a 120-byte body, so the server can
// read the body whole and then close as asked.
std::optional<std::string> PostHttp(int port, const std::string& body, bool tls) {
  return ExchangeHttp(port,
                      "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: text/xml\r\n"
                      "Content-Length: " +
                          std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                      tls);
}

// Builds a GetCard request for position 1 carrying the given user data, which the tests later find
// echoed in the reply's userdata element.
std::string GetCardRequest(const std::string& userData) {
  TMessageBuilder builder("GetCard", "1.0", true);
  builder.Parameters().Add("pos", "1");
  return builder.Text(userData);
}

// Returns the text of the first element under parent at a slash-separated path such as
// "parameters/card". pugixml yields an empty string when the path finds nothing, so a missing
// element and an empty one read alike here. That is why one test checks that the element exists
// before reading it.
std::string ChildText(pugi::xml_node parent, const char* path) {
  return parent.first_element_by_path(path).text().as_string();
}

// Members are initialised in declaration order: the folder exists and the XDG variables point into
// it before the constructor body builds the form. Destruction runs backwards, so the form goes
// first, then the terminal, then the variables are restored.
class TServerWindow : public ::testing::Test {
 protected:
  TServerWindow() {
    // The redirected config folder is created up front because XDG_CONFIG_HOME points at it, and
    // the development certificate test expects files to land under it.
    std::filesystem::create_directories(fConfig);
    QApplication::setApplicationDisplayName(QString::fromLatin1(kServerTitle));
    CreateForm();
  }

  // The form gets the shared terminal and the temporary folder, where the tests put server.cer,
  // server.key and rules.xml for it to find. Each dialog hook is replaced so no modal window opens
  // and every call is recorded. The installed-layout test rebuilds the form itself and re-hooks
  // only ShowMessage.
  void CreateForm() {
    fForm = std::make_unique<TForm1>(fTerminal, fFolder.Path());
    fForm->ShowMessage = [this](const QString& text) { fMessages.push_back(text.toStdString()); };
    fForm->AskCreateCertificate = [this](const QString&) {
      // Counts each certificate offer and answers with fCreateCertificate, which is false unless a
      // test sets it.
      ++fCertificateOffers;
      return fCreateCertificate;
    };
    fForm->AskPassPhrase = [this]() -> std::optional<std::string> {
      ++fPassPhraseAsks;
      // Answers are taken from the front in order. An empty list and a nullopt entry both return
      // nullopt, which the tests use as the operator cancelling.
      if (fPassPhraseAnswers.empty()) return std::nullopt;
      std::optional<std::string> answer = fPassPhraseAnswers.front();
      fPassPhraseAnswers.erase(fPassPhraseAnswers.begin());
      return answer;
    };
  }

  template <typename T>
  T* Control(const char* name) {
    // findChild searches the whole widget tree by object name, so controls on any tab are found
    // whether or not that tab is shown. A missing control records a failure but still returns
    // null, which the table-driven test checks before using it.
    T* control = fForm->findChild<T*>(QString::fromLatin1(name));
    if (control == nullptr) ADD_FAILURE() << "no control " << name;
    return control;
  }

  void Click(const char* button) { Control<QPushButton>(button)->click(); }
  void SetText(const char* edit, const QString& text) { Control<QLineEdit>(edit)->setText(text); }

  // The pane's plain text split on newlines. An empty pane gives a list holding one empty string,
  // not an empty list.
  QStringList LogLines() {
    return Control<QPlainTextEdit>("Memo1")->toPlainText().split(QLatin1Char('\n'));
  }

  // Lets the window's timer drain the log until a line equal to text shows.
  bool WaitForLogLine(const QString& text) {
    return QTest::qWaitFor([&] { return LogLines().contains(text); }, kWaitMilliseconds);
  }

  bool Active(TListenerKind kind) { return fForm->Listener(kind).Active(); }

  TTempDir fFolder;
  // The user's folders of the test: nothing reaches the real home folder.
  std::filesystem::path fConfig = fFolder.Path() / "config";
  // Declared after fConfig because their values are built from it and from fFolder.
  TScopedVariable fConfigHome{"XDG_CONFIG_HOME", fConfig.string()};
  TScopedVariable fDataHome{"XDG_DATA_HOME", (fFolder.Path() / "data").string()};
  TPaymentTerminal fTerminal;
  std::vector<std::string> fMessages;
  // Scripted answers to the pass phrase prompt, consumed from the front. fPassPhraseAsks counts
  // every prompt, including those that found the list empty.
  std::vector<std::optional<std::string>> fPassPhraseAnswers;
  int fPassPhraseAsks = 0;
  int fCertificateOffers = 0;
  bool fCreateCertificate = false;
  // Declared last so it is destroyed first, while the terminal and folder it was given still
  // exist.
  std::unique_ptr<TForm1> fForm;
};

TEST_F(TServerWindow, OpensAsDesigned) {
  EXPECT_EQ(fForm->windowTitle(), QStringLiteral("Interface Server"));
  // The designed client size in pixels, checked before the window is ever shown.
  EXPECT_EQ(fForm->size(), QSize(828, 515));

  auto* pages = Control<QTabWidget>("PageControl1");
  const std::vector<std::pair<QString, QString>> tabs = {
      {"TabSheet1", "CardDelivery"},      {"TabSheet2", "CardInfo01 v1.0"},
      {"TabSheet4", "GetCard"},           {"TabSheet7", "External"},
      {"LockerUserKey", "LockerUserKey"}, {"TabSheet3", "ExternalPaymentEFTPOS"}};
  // Tab order matters: each index is checked against both its object name and its caption, and
  // TabSheet2 must be the tab shown first.
  ASSERT_EQ(pages->count(), static_cast<int>(tabs.size()));
  for (int i = 0; i < pages->count(); ++i) {
    EXPECT_EQ(pages->widget(i)->objectName(), tabs[i].first);
    EXPECT_EQ(pages->tabText(i), tabs[i].second);
  }
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet2"));

  auto* memo = Control<QPlainTextEdit>("Memo1");
  EXPECT_TRUE(memo->isReadOnly());
  EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(memo->toPlainText(), QString());

  // Button1, Button3 and Button5 start TCP, HTTP and HTTPS, and Button2, Button4 and Button6 stop
  // them, as the listener tests below rely on.
  for (const char* name : {"Button1", "Button3", "Button5"})
    EXPECT_EQ(Control<QPushButton>(name)->text(), "Start");
  for (const char* name : {"Button2", "Button4", "Button6"})
    EXPECT_EQ(Control<QPushButton>(name)->text(), "Stop");
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http, TListenerKind::Https}) {
    EXPECT_FALSE(Active(kind));
  }
}

TEST_F(TServerWindow, EveryControlStartsWithItsDesignedValueOnItsTab) {
  struct TEditDefault {
    const char* Parent;
    const char* Name;
    const char* Text;
  };
  // Each row gives the widget that must directly contain the edit, and the edit's initial text.
  // The three port edits sit on the form itself, the rest on tabs, and Edit14 starts empty.
  const std::vector<TEditDefault> edits = {
      {"Form1", "Edit1", "6771"},
      {"Form1", "Edit18", "6781"},
      {"Form1", "Edit22", "6781"},
      {"TabSheet2", "Edit5", "1"},
      {"TabSheet2", "Edit2", "23"},
      {"TabSheet2", "Edit3", "2007-11-19T09:50:00"},
      {"TabSheet2", "Edit4", "123030"},
      {"TabSheet2", "Edit6", "45"},
      {"TabSheet2", "Edit7", "2007-11-19T09:50:00"},
      {"TabSheet2", "Edit8", "456060"},
      {"TabSheet2", "Edit9", "1234"},
      {"TabSheet2", "Edit10", "2007-11-19T09:50:00"},
      {"TabSheet2", "Edit11", "1"},
      {"TabSheet2", "Edit12", "5678"},
      {"TabSheet2", "Edit13", "2007-11-19T09:50:00"},
      {"TabSheet2", "Edit14", ""},
      {"TabSheet4", "Edit17", "0009000000000000004D00000000B46B41FE"},
      {"TabSheet7", "Edit15", "25.45"},
      {"TabSheet7", "Edit16", "60.00"},
      {"LockerUserKey", "Edit19", "0"},
      {"TabSheet3", "Edit20", "10000"},
      {"TabSheet3", "Edit21", "0"}};
  for (const TEditDefault& d : edits) {
    auto* edit = Control<QLineEdit>(d.Name);
    // Control has already reported a missing edit, so the row is skipped rather than dereferenced.
    if (edit == nullptr) continue;
    EXPECT_EQ(edit->text(), QString::fromLatin1(d.Text)) << d.Name;
    EXPECT_EQ(edit->parent()->objectName(), QString::fromLatin1(d.Parent)) << d.Name;
  }

  struct TButtonDefault {
    const char* Parent;
    const char* Name;
    const char* Caption;
    bool Checked;
  };
  const std::vector<TButtonDefault> buttons = {
      {"TabSheet1", "CheckBox1", "Payment not Allowed", false},
      {"TabSheet2", "CheckBox2", "Used:", true},
      {"TabSheet2", "CheckBox3", "Charge:", true},
      {"TabSheet2", "CheckBox4", "Refund:", true},
      {"TabSheet2", "CheckBox5", "Lockers:", true},
      {"TabSheet7", "RadioButton1", "Allow", true},
      {"TabSheet7", "RadioButton2", "Deny", false},
      {"TabSheet7", "RadioButton3", "Capture", false},
      {"TabSheet7", "RadioButton4", "Change", false},
      {"TabSheet7", "RadioButton5", "Allow Only Signal", false},
      {"TabSheet7", "RadioButton6", "Capture Only Signal", false},
      {"TabSheet7", "CheckBox6", "PIN Request if PIN not present", false},
      {"TabSheet7", "CheckBox7", "PIN 4 Request if PIN not present", false}};
  for (const TButtonDefault& d : buttons) {
    auto* button = Control<QAbstractButton>(d.Name);
    if (button == nullptr) continue;
    EXPECT_EQ(button->text(), QString::fromLatin1(d.Caption)) << d.Name;
    EXPECT_EQ(button->isChecked(), d.Checked) << d.Name;
    EXPECT_EQ(button->parent()->objectName(), QString::fromLatin1(d.Parent)) << d.Name;
  }

  QStringList labels;
  // Labels are matched by caption only, anywhere in the form, because their object names are not
  // part of this check.
  for (QLabel* label : fForm->findChildren<QLabel*>()) labels.append(label->text());
  for (const char* text :
       {"TCP/IP Port:", "HTTP Port:", "HTTPS Port:", "Count:", "Minutes:", "Entrance:", "Item:",
        "Locker 1:", "Locked:", "Location:", "Locker 2:", "Card:", "Balance:", "Limit:", "Action:",
        "Result:", "Duration:", "Info Filename Postfix:"}) {
    EXPECT_TRUE(labels.contains(QString::fromLatin1(text))) << text;
  }
}

TEST_F(TServerWindow, TabsAndLogStretchWithTheWindow) {
  fForm->show();
  // Geometry is read only after the window is exposed, once layout has run.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* pages = Control<QTabWidget>("PageControl1");
  auto* memo = Control<QPlainTextEdit>("Memo1");
  EXPECT_EQ(pages->geometry(), QRect(8, 112, 812, 169));
  EXPECT_EQ(memo->geometry(), QRect(8, 296, 812, 211));
  EXPECT_EQ(Control<QLineEdit>("Edit1")->geometry().x(), 80);
  EXPECT_EQ(Control<QPushButton>("Button6")->geometry(), QRect(280, 72, 75, 25));

  // Growing the window by 200 by 100 pixels must widen the tabs and the log by 200, from 812 to
  // 1012. Only the log grows taller, from 211 to 311, while the tabs keep their position and
  // height of 169.
  fForm->resize(1028, 615);
  // Resizing can be applied asynchronously by the window system, so the test waits until both the
  // width and the log's height have caught up.
  ASSERT_TRUE(QTest::qWaitFor([&] { return fForm->width() == 1028 && memo->height() == 311; },
                              kWaitMilliseconds));
  EXPECT_EQ(pages->geometry(), QRect(8, 112, 1012, 169));
  EXPECT_EQ(memo->geometry(), QRect(8, 296, 1012, 311));
}

TEST_F(TServerWindow, TabChangesReachTheSnapshotAtOnce) {
  // Current() returns a snapshot of the tab values. A fresh one taken after the edits and clicks
  // must already hold them, with no separate apply step.
  auto values = fForm->Tabs().Current();
  EXPECT_EQ(values->Text("Edit17"), "0009000000000000004D00000000B46B41FE");
  EXPECT_TRUE(values->Checked("RadioButton1"));
  EXPECT_FALSE(values->Checked("CheckBox1"));

  SetText("Edit17", "CARD 2");
  // Clicking RadioButton3 must uncheck RadioButton1, so the radio buttons on TabSheet7 act as one
  // exclusive group.
  Control<QAbstractButton>("RadioButton3")->click();
  Control<QAbstractButton>("CheckBox1")->click();
  Control<QAbstractButton>("CheckBox5")->click();
  SetText("Edit20", "0");

  values = fForm->Tabs().Current();
  EXPECT_EQ(values->Text("Edit17"), "CARD 2");
  EXPECT_FALSE(values->Checked("RadioButton1"));
  EXPECT_TRUE(values->Checked("RadioButton3"));
  EXPECT_TRUE(values->Checked("CheckBox1"));
  EXPECT_FALSE(values->Checked("CheckBox5"));
  EXPECT_EQ(values->Text("Edit20"), "0");
}

// Label22 shows the reply file name built from Edit21. A non-empty postfix goes verbatim between
// "Result." and ".xml", leading space included. An empty postfix drops its dot too: "2" gives
// ...Result.2.xml, while "" gives ...Result.xml.
TEST_F(TServerWindow, PostfixNamesTheInfoReplyFile) {
  auto* label = Control<QLabel>("Label22");
  EXPECT_EQ(label->text(), QStringLiteral("ExternalPaymentEFTPOSInfo.Result.0.xml"));
  SetText("Edit21", "2");
  EXPECT_EQ(label->text(), QStringLiteral("ExternalPaymentEFTPOSInfo.Result.2.xml"));
  SetText("Edit21", "");
  EXPECT_EQ(label->text(), QStringLiteral("ExternalPaymentEFTPOSInfo.Result.xml"));
  SetText("Edit21", " a b");
  EXPECT_EQ(label->text(), QStringLiteral("ExternalPaymentEFTPOSInfo.Result. a b.xml"));
}

TEST_F(TServerWindow, TcpListenerAnswersFramesAndLogsTheExchange) {
  const int port = FindFreePort();
  SetText("Edit1", QString::number(port));
  // Edit17 holds the card the GetCard reply carries. It is set before the listener starts and
  // before any request arrives.
  SetText("Edit17", "CAFE0001");
  Click("Button1");
  // fMessages.front() is only evaluated when the assertion fails, that is, when the list is not
  // empty.
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  ASSERT_TRUE(Active(TListenerKind::Tcp));
  EXPECT_EQ(fForm->Listener(TListenerKind::Tcp).Port(), port);

  TFramedClientPeer client(port);
  ASSERT_TRUE(client.Connected());
  const std::string request = GetCardRequest("u-42");
  // EncodeFrame wraps the XML in the framing the TCP listener reads, and the reply comes back as
  // one frame.
  client.Send(EncodeFrame(request));
  std::optional<std::string> reply = client.ReadFrame();
  ASSERT_TRUE(reply.has_value());

  // The reply was composed from the tab value set before the request came.
  TMessageDocument document(*reply);
  EXPECT_EQ(ChildText(document.Root(), "header/name"), "Result");
  EXPECT_EQ(ChildText(document.Root(), "parameters/result"), "0");
  EXPECT_EQ(ChildText(document.Root(), "parameters/card"), "CAFE0001");
  EXPECT_EQ(ChildText(document.Root(), "userdata"), "u-42");

  // Log lines reach the pane through the window's timer, so the test polls twice. First it waits
  // for one reply marker, then for the second, which means the whole exchange block is in the
  // pane.
  ASSERT_TRUE(WaitForLogLine(QStringLiteral("==========")));
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().count(QStringLiteral("==========")) == 2; },
                              kWaitMilliseconds));
  // The expected block: the connect line first in the pane, then the request between two
  // "----------" lines, then directly after it the reply between two "==========" lines.
  const QStringList lines = LogLines();
  const qsizetype connect = lines.indexOf(QStringLiteral("127.0.0.1 Connect"));
  const qsizetype requestStart = lines.indexOf(QStringLiteral("----------"));
  const qsizetype requestName = lines.indexOf(QStringLiteral("    <name>GetCard</name>"));
  const qsizetype requestEnd = lines.indexOf(QStringLiteral("----------"), requestStart + 1);
  const qsizetype replyStart = lines.indexOf(QStringLiteral("=========="));
  const qsizetype replyEnd = lines.indexOf(QStringLiteral("=========="), replyStart + 1);
  EXPECT_EQ(connect, 0) << lines.join('\n').toStdString();
  EXPECT_EQ(requestStart, connect + 1);
  EXPECT_GT(requestName, requestStart);
  EXPECT_LT(requestName, requestEnd);
  EXPECT_EQ(replyStart, requestEnd + 1);
  EXPECT_TRUE(
      lines.mid(replyStart, replyEnd - replyStart).join('\n').contains("<card>CAFE0001</card>"));

  // A second frame on the same connection sees the tab as it stands now.
  SetText("Edit17", "");
  // With Edit17 cleared between frames, the second reply must read the tab at the time of its own
  // request. The empty value must still give an empty card element rather than none.
  client.Send(EncodeFrame(GetCardRequest("")));
  reply = client.ReadFrame();
  ASSERT_TRUE(reply.has_value());
  TMessageDocument second(*reply);
  EXPECT_TRUE(second.Root().first_element_by_path("parameters/card"));
  EXPECT_EQ(ChildText(second.Root(), "parameters/card"), "");

  // Stop must close the open client connection, log its disconnect and free the port, so a later
  // client cannot connect.
  Click("Button2");
  EXPECT_FALSE(Active(TListenerKind::Tcp));
  EXPECT_TRUE(client.WaitClosed());
  EXPECT_TRUE(WaitForLogLine(QStringLiteral("127.0.0.1 Disconnect")));
  TFramedClientPeer late(port);
  EXPECT_FALSE(late.Connected());
  EXPECT_TRUE(fMessages.empty());
}

// Port text is parsed when Start is clicked. Text that is not an integer, including an empty
// field, is reported in one message with the text quoted, and no listener starts.
TEST_F(TServerWindow, BadPortTextShowsTheMessageAndStartsNothing) {
  SetText("Edit1", "12a");
  Click("Button1");
  EXPECT_EQ(fMessages, std::vector<std::string>{"'12a' is not a valid integer value"});
  EXPECT_FALSE(Active(TListenerKind::Tcp));

  fMessages.clear();
  SetText("Edit18", "");
  Click("Button3");
  EXPECT_EQ(fMessages, std::vector<std::string>{"'' is not a valid integer value"});
  EXPECT_FALSE(Active(TListenerKind::Http));
}

TEST_F(TServerWindow, StartFailureLeavesTheListenerStoppedAndRestartable) {
  const int port = FindFreePort();
  {
    asio::io_context io;
    // A second acceptor holds the port for this block, so the HTTP start fails with exactly one
    // message.
    tcp::acceptor blocker(io, tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)));
    SetText("Edit18", QString::number(port));
    Click("Button3");
    ASSERT_EQ(fMessages.size(), 1u);
    EXPECT_FALSE(fMessages.front().empty());
    EXPECT_FALSE(Active(TListenerKind::Http));
  }
  // The blocker closed at the end of the block, so the same Start now succeeds without a new
  // message. This shows the failed start left the listener fully stopped.
  Click("Button3");
  EXPECT_EQ(fMessages.size(), 1u);
  EXPECT_TRUE(Active(TListenerKind::Http));
  std::optional<std::string> answer = PostHttp(port, GetCardRequest("h"), false);
  ASSERT_TRUE(answer.has_value());
  // rfind with position 0 only matches at the start, so this checks the status line begins the
  // answer.
  EXPECT_EQ(answer->rfind("HTTP/1.1 200", 0), 0u) << *answer;
  EXPECT_NE(answer->find("<card>0009000000000000004D00000000B46B41FE</card>"), std::string::npos)
      << *answer;
  EXPECT_TRUE(WaitForLogLine(QStringLiteral("127.0.0.1 Command")));

  // Start on an active listener keeps its port; after Stop the field's new port counts.
  const int other = FindFreePort();
  // Start on a running listener is ignored and keeps the old port. The new port in Edit18 only
  // counts after Stop and Start, and none of these steps shows a message.
  SetText("Edit18", QString::number(other));
  Click("Button3");
  EXPECT_EQ(fForm->Listener(TListenerKind::Http).Port(), port);
  Click("Button4");
  EXPECT_FALSE(Active(TListenerKind::Http));
  Click("Button3");
  EXPECT_TRUE(Active(TListenerKind::Http));
  EXPECT_EQ(fForm->Listener(TListenerKind::Http).Port(), other);
  EXPECT_EQ(fMessages.size(), 1u);
}

// Adds a helper that writes a test certificate and key into the form's folder as server.cer and
// server.key, then puts a fresh free port into Edit22. The key goes with the given pass phrase,
// which is empty in the tests that need none.
class TServerWindowHttps : public TServerWindow {
 protected:
  void WriteCertificate(const std::string& passPhrase) {
    const TTestCertificate certificate =
        MakeTestCertificate({"127.0.0.1", "localhost"}, passPhrase);
    std::ofstream(fFolder.Path() / "server.cer", std::ios::binary) << certificate.CertificatePem;
    std::ofstream(fFolder.Path() / "server.key", std::ios::binary) << certificate.KeyPem;
    SetText("Edit22", QString::number(FindFreePort()));
  }
};

// A handshake that fails shows in the log only with "Details" checked.
TEST_F(TServerWindowHttps, FailedHandshakeShowsOnlyWithDetails) {
  WriteCertificate("");
  // The port is read back from the field that WriteCertificate filled in.
  const int port = Control<QLineEdit>("Edit22")->text().toInt();
  Click("Button5");
  ASSERT_TRUE(Active(TListenerKind::Https));
  // Plain HTTP bytes sent to the HTTPS port cannot form a TLS handshake, so the server must close
  // the connection.
  const auto failHandshake = [&] {
    TFramedClientPeer client(port);
    ASSERT_TRUE(client.Connected());
    client.Send("GET / HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(client.WaitClosed());
  };
  failHandshake();
  // Only the second failure happens with Details checked. Exactly one handshake line must
  // therefore appear, and it starts with the client's address.
  Control<QCheckBox>("CheckBoxDetails")->click();
  failHandshake();
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !LogLines().filter(QStringLiteral("TLS handshake failed")).isEmpty(); },
      kWaitMilliseconds));
  const QStringList failed = LogLines().filter(QStringLiteral("TLS handshake failed"));
  EXPECT_EQ(failed.size(), 1);
  EXPECT_TRUE(failed.front().startsWith(QStringLiteral("127.0.0.1 TLS handshake failed: ")))
      << failed.front().toStdString();
}

// With no certificate beside the server and the offer declined, since fCreateCertificate is false,
// the start makes one offer, shows one message and does not listen.
TEST_F(TServerWindowHttps, MissingCertificateIsShownAndNothingListens) {
  SetText("Edit22", QString::number(FindFreePort()));
  Click("Button5");
  EXPECT_EQ(fCertificateOffers, 1);
  EXPECT_EQ(fMessages.size(), 1u);
  EXPECT_FALSE(Active(TListenerKind::Https));
}

// An installed server has no certificate beside it: one answer makes HTTPS work, with
// the key in the user's folder, readable by the user alone, and trusted by the client.
TEST_F(TServerWindowHttps, ADevelopmentCertificateIsOfferedOnceAndTrustedByTheClient) {
  SetText("Edit22", QString::number(FindFreePort()));
  fCreateCertificate = true;
  Click("Button5");
  EXPECT_TRUE(fMessages.empty()) << fMessages.front();
  ASSERT_TRUE(Active(TListenerKind::Https));
  // The created files go under the redirected config folder, in interface-kit, rather than beside
  // the server.
  const std::filesystem::path user = fConfig / "interface-kit";
  struct stat status {};
  ASSERT_EQ(::stat((user / "server.key").c_str(), &status), 0);
  // Only the owner's read and write bits may be set on the key, giving mode 0600.
  EXPECT_EQ(status.st_mode & 0777u, 0600u);
  EXPECT_FALSE(std::filesystem::exists(fFolder.Path() / "server.key"));
  std::ifstream cer(user / "server.cer", std::ios::binary), trust(user / "trusted.pem", std::ios::binary);
  std::stringstream cerText, trustText;
  cerText << cer.rdbuf();
  trustText << trust.rdbuf();
  // The trust file must hold the same text as the certificate, so a client that trusts it accepts
  // this server.
  EXPECT_EQ(trustText.str(), cerText.str());

  // After Stop and Start the created files are found again, so no second offer is made and the
  // count stays at one.
  Click("Button6");
  Click("Button5");
  EXPECT_EQ(fCertificateOffers, 1);
  EXPECT_TRUE(Active(TListenerKind::Https));
}

TEST_F(TServerWindowHttps, UnencryptedKeyNeedsNoPassPhrase) {
  WriteCertificate("");
  Click("Button5");
  EXPECT_TRUE(fMessages.empty()) << fMessages.front();
  EXPECT_TRUE(Active(TListenerKind::Https));
  EXPECT_EQ(fPassPhraseAsks, 0);
  // The exchange goes over TLS to the port the running listener reports, and the reply must echo
  // the user data.
  std::optional<std::string> answer =
      PostHttp(fForm->Listener(TListenerKind::Https).Port(), GetCardRequest("s"), true);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->rfind("HTTP/1.1 200", 0), 0u) << *answer;
  EXPECT_NE(answer->find("<userdata>s</userdata>"), std::string::npos) << *answer;
}

TEST_F(TServerWindowHttps, PassPhraseIsAskedUntilRightThenKeptForTheSession) {
  WriteCertificate("right phrase");
  // Three scripted answers in order: cancel, a wrong phrase, then the right one.
  fPassPhraseAnswers = {std::nullopt, "wrong phrase", "right phrase"};

  Click("Button5");  // cancelled
  EXPECT_FALSE(Active(TListenerKind::Https));
  Click("Button5");  // wrong
  EXPECT_FALSE(Active(TListenerKind::Https));
  // The cancelled start and the wrong phrase each show one message, and neither starts HTTPS.
  EXPECT_EQ(fMessages.size(), 2u);
  const int asksBeforeRight = fPassPhraseAsks;
  EXPECT_EQ(asksBeforeRight, 2);

  Click("Button5");  // the wrong phrase was forgotten, so the operator is asked again
  EXPECT_EQ(fPassPhraseAsks, 3);
  EXPECT_TRUE(Active(TListenerKind::Https));
  EXPECT_EQ(fMessages.size(), 2u);

  // Across this Stop and Start the prompt count stays at 3, so the accepted phrase is reused
  // without asking again.
  Click("Button6");
  EXPECT_FALSE(Active(TListenerKind::Https));
  Click("Button5");
  EXPECT_TRUE(Active(TListenerKind::Https));
  EXPECT_EQ(fPassPhraseAsks, 3);

  // The phrase shows up nowhere in the window.
  fForm->DrainLog();
  // DrainLog has just moved all pending lines into the pane, so this check covers everything
  // logged so far.
  EXPECT_FALSE(Control<QPlainTextEdit>("Memo1")->toPlainText().contains("right phrase"));
  for (const std::string& message : fMessages)
    EXPECT_EQ(message.find("right phrase"), std::string::npos);
}

TEST_F(TServerWindowHttps, ABusyPortOrAMissingFileIsShownBeforeThePassPhraseIsAsked) {
  WriteCertificate("right phrase");
  fPassPhraseAnswers = {"right phrase"};
  const int port = FindFreePort();
  SetText("Edit22", QString::number(port));
  {
    asio::io_context io;
    // The busy port is reported by number before the key is read, so the one scripted answer is
    // not used.
    tcp::acceptor blocker(io, tcp::endpoint(tcp::v4(), static_cast<unsigned short>(port)));
    Click("Button5");
    EXPECT_EQ(fMessages,
              std::vector<std::string>{"Port " + std::to_string(port) + " is already in use."});
    EXPECT_EQ(fPassPhraseAsks, 0);
  }
  // With the key moved aside the missing file is reported by its name, again without a prompt.
  std::filesystem::rename(fFolder.Path() / "server.key", fFolder.Path() / "aside.key");
  Click("Button5");
  ASSERT_EQ(fMessages.size(), 2u);
  EXPECT_NE(fMessages.back().find("server.key\" was not found."), std::string::npos)
      << fMessages.back();
  EXPECT_EQ(fPassPhraseAsks, 0);
  std::filesystem::rename(fFolder.Path() / "aside.key", fFolder.Path() / "server.key");

  // With both problems cleared, one prompt takes the single scripted answer and HTTPS starts with
  // no new message.
  Click("Button5");
  EXPECT_TRUE(Active(TListenerKind::Https));
  EXPECT_EQ(fPassPhraseAsks, 1);
  EXPECT_EQ(fMessages.size(), 2u);
}

TEST_F(TServerWindow, LogPaneKeepsOnlyTheNewestLines) {
  auto* memo = Control<QPlainTextEdit>("Memo1");
  // Limits().Lines is the most lines the pane keeps; the arithmetic below needs at least three.
  const int keep = static_cast<int>(fForm->LogBook().Limits().Lines);
  ASSERT_GT(keep, 2);

  for (int i = 0; i < 10; ++i) fForm->LogBook().AddLogLine("old " + std::to_string(i));
  fForm->DrainLog();
  EXPECT_EQ(memo->blockCount(), 10);
  EXPECT_EQ(memo->document()->firstBlock().text(), QStringLiteral("old 0"));

  for (int i = 0; i < keep + 100; ++i) fForm->LogBook().AddLogLine("line " + std::to_string(i));
  fForm->DrainLog();
  EXPECT_EQ(memo->blockCount(), keep);
  EXPECT_EQ(memo->document()->firstBlock().text(), QStringLiteral("line 100"));
  EXPECT_EQ(memo->document()->lastBlock().text(),
            QString::fromStdString("line " + std::to_string(keep + 99)));

  // A small batch on a full pane pushes out only as many old lines as it brings.
  fForm->LogBook().AddLogLine("first\r\nsecond");
  fForm->DrainLog();
  EXPECT_EQ(memo->blockCount(), keep);
  EXPECT_EQ(memo->document()->firstBlock().text(), QStringLiteral("line 102"));
  EXPECT_EQ(memo->document()->lastBlock().previous().text(), QStringLiteral("first"));
  EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("second"));

  // A batch of half the limit keeps the newest half of what was there.
  const int half = keep / 2;
  for (int i = 0; i < half; ++i) fForm->LogBook().AddLogLine("mid " + std::to_string(i));
  fForm->DrainLog();
  EXPECT_EQ(memo->blockCount(), keep);
  EXPECT_EQ(memo->document()->firstBlock().text(),
            QString::fromStdString("line " + std::to_string(102 + half)));
  EXPECT_EQ(memo->document()->findBlockByNumber(keep - half - 1).text(), QStringLiteral("second"));
  EXPECT_EQ(memo->document()->lastBlock().text(),
            QString::fromStdString("mid " + std::to_string(half - 1)));
}

// A flood that goes on is shown by its newest lines only, so that the window's
// thread stays quick to answer; once it calms the pane holds all it can again.
TEST_F(TServerWindow, AFloodThatGoesOnShowsItsNewestLinesUntilItCalms) {
  auto* memo = Control<QPlainTextEdit>("Memo1");
  const int keep = static_cast<int>(fForm->LogBook().Limits().Lines);
  // Each round adds keep lines and drains them as one batch.
  auto flood = [&](int round) {
    for (int i = 0; i < keep; ++i)
      fForm->LogBook().AddLogLine("f" + std::to_string(round) + " " + std::to_string(i));
    fForm->DrainLog();
  };
  flood(0);
  EXPECT_EQ(memo->blockCount(), keep);  // one burst is shown whole
  // A second full burst right after the first is cut to its newest lines only: at least 100 and at
  // most a quarter of the limit.
  flood(1);
  const int shown = memo->blockCount();
  EXPECT_GE(shown, 100);
  EXPECT_LE(shown, keep / 4);
  auto line = [](int index) { return "f1 " + std::to_string(index); };
  EXPECT_EQ(memo->document()->firstBlock().text(), QString::fromStdString(line(keep - shown)));
  EXPECT_EQ(memo->document()->lastBlock().text(), QString::fromStdString(line(keep - 1)));

  // One quiet line restores the pane to the full limit from stored lines. The log book then holds
  // f1 1 to f1 keep-1 plus calm, keep lines in all, so f1 1 comes first.
  fForm->LogBook().AddLogLine("calm");
  fForm->DrainLog();
  EXPECT_EQ(memo->blockCount(), keep);
  EXPECT_EQ(memo->document()->firstBlock().text(), QString::fromStdString(line(1)));
  EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("calm"));
  // The lines put back join the ones shown without a gap or a blank.
  EXPECT_EQ(memo->document()->findBlockByNumber(keep - shown - 2).text(),
            QString::fromStdString(line(keep - shown - 1)));
  // Block i holds f1 i+1, so index keep-shown-1 holds f1 keep-shown. That is the first line shown
  // during the flood, directly after the last restored one.
  EXPECT_EQ(memo->document()->findBlockByNumber(keep - shown - 1).text(),
            QString::fromStdString(line(keep - shown)));
}

TEST_F(TServerWindow, LogPaneBoundsItsCharactersDroppingTheOldestLines) {
  auto* memo = Control<QPlainTextEdit>("Memo1");
  // 45 texts of 100 lines of 2000 characters: 9 million characters in 4500 lines,
  // within the line limit but past the bound of 8 Mi characters.
  const std::string filler(2000, 'x');
  for (int text = 0; text < 45; ++text) {
    std::string lines;
    for (int line = 0; line < 100; ++line)
      lines += std::to_string(text) + "." + std::to_string(line) + ":" + filler + "\r\n";
    // Each text is one AddLogLine call of 100 CRLF-ended lines, drained before the next one, so
    // trimming happens across many batches.
    fForm->LogBook().AddLogLine(lines);
    fForm->DrainLog();
  }
  // The count must stay at or under 8 Mi and fall short by less than about one line of just over
  // 2000 characters. So trimming removes whole lines, and only as many as needed.
  EXPECT_LE(memo->document()->characterCount(), 8 * 1024 * 1024);
  EXPECT_GT(memo->document()->characterCount(), 8 * 1024 * 1024 - 2100);
  // Whole lines went, the oldest first.
  EXPECT_TRUE(memo->document()->firstBlock().text().endsWith(QString::fromStdString(filler)));
  // Text 0's lines are the oldest, so they must be the first to go.
  EXPECT_FALSE(memo->document()->firstBlock().text().startsWith(QStringLiteral("0.")));
  EXPECT_TRUE(memo->document()->lastBlock().text().startsWith(QStringLiteral("44.99:")));
}

TEST_F(TServerWindow, LogPaneFollowsTheNewestLineOnlyWhenScrolledToTheEnd) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* memo = Control<QPlainTextEdit>("Memo1");
  QScrollBar* bar = memo->verticalScrollBar();
  const int keep = static_cast<int>(fForm->LogBook().Limits().Lines);
  auto addBatch = [&](int count) {
    for (int i = 0; i < count; ++i) fForm->LogBook().AddLogLine("line " + std::to_string(i));
    fForm->DrainLog();
    // processEvents lets the scroll bar take up the new document height before its value is read.
    QCoreApplication::processEvents();
  };
  // The batch sizes cover small additions, half the limit and more than the limit, where old lines
  // are trimmed as well. After each one the bar must sit at its maximum.
  for (int count : {50, 3, keep / 2, 3, keep + 5}) {
    addBatch(count);
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum()) << count;
  }
  // An operator reading older lines is not pulled to the end.
  bar->setValue(bar->maximum() / 2);
  for (int count : {3, keep / 2}) {
    addBatch(count);
    EXPECT_LT(bar->value(), bar->maximum() - count / 2) << count;
  }
}

TEST_F(TServerWindow, NewLinesAreAppendedWithoutRebuildingThePane) {
  auto* memo = Control<QPlainTextEdit>("Memo1");
  const int keep = static_cast<int>(fForm->LogBook().Limits().Lines);
  for (int i = 0; i < keep; ++i) fForm->LogBook().AddLogLine("line " + std::to_string(i));
  fForm->DrainLog();
  // The operator selects a line; new lines arrive and push old ones off the top.
  QTextCursor selection(memo->document()->findBlockByNumber(keep - 10));
  selection.select(QTextCursor::BlockUnderCursor);
  memo->setTextCursor(selection);
  // contentsChange carries the position, the characters removed and the characters added for each
  // edit of the document.
  QSignalSpy changes(memo->document(), &QTextDocument::contentsChange);
  for (int i = 0; i < 3; ++i) fForm->LogBook().AddLogLine("new " + std::to_string(i));
  fForm->DrainLog();

  // Two edits: the top lines out, the new lines in at the end; nothing else is touched.
  ASSERT_EQ(changes.size(), 2);
  // The first change starts at 0 and adds nothing, which is a removal at the top. The second
  // removes nothing, which is an append.
  EXPECT_EQ(changes[0][0].toInt(), 0);
  EXPECT_EQ(changes[0][2].toInt(), 0);
  EXPECT_EQ(changes[1][1].toInt(), 0);
  EXPECT_EQ(memo->blockCount(), keep);
  EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("new 2"));
  // The selected line's text is still selected, so the cursor moved with the text instead of being
  // reset.
  EXPECT_TRUE(memo->textCursor().selectedText().contains(
      QString::fromStdString("line " + std::to_string(keep - 10))));
}

TEST_F(TServerWindow, AHugeLineShowsItsStartAndIsSavedWhole) {
  // The largest text the log keeps whole; a longer one is cut where it is added.
  const std::string huge(1 << 20, 'u');
  fForm->LogBook().AddLogLine("before");
  fForm->LogBook().AddLogLine(huge);
  fForm->LogBook().AddLogLine("after");
  fForm->DrainLog();
  auto* memo = Control<QPlainTextEdit>("Memo1");
  ASSERT_EQ(memo->blockCount(), 3);
  const QString shown = memo->document()->findBlockByNumber(1).text();
  // LineCharacters is how much of one line the pane shows. The rest becomes a marker giving the
  // count not shown, here 1048576 minus cap.
  const std::size_t cap = fForm->PaneLines().Limits().LineCharacters;
  EXPECT_EQ(shown,
            QString(static_cast<qsizetype>(cap), QLatin1Char('u')) +
                QString::fromUtf8("\xE2\x80\xA6 [%1 characters not shown]").arg(huge.size() - cap));
  EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("after"));

  const std::filesystem::path file = fFolder.Path() / "log.txt";
  // The save dialog is replaced by a hook returning the path, and Button10 saves.
  fForm->AskLogFileName = [&] { return QString::fromStdString(file.string()); };
  // This line is still queued, not drained into the pane, yet must be saved. The huge line must
  // also be saved whole, so saving reads the stored log rather than the pane, writing UTF-8 with
  // CRLF after each line.
  fForm->LogBook().AddLogLine("\xC3\xA4 queued");
  Click("Button10");
  std::ifstream in(file, std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), "before\r\n" + huge + "\r\nafter\r\n\xC3\xA4 queued\r\n");
  EXPECT_TRUE(fMessages.empty());
}

TEST_F(TServerWindow, ATextOverAMebibyteIsLoggedAsItsStartAndWhatWasLeftOut) {
  fForm->LogBook().AddLogLine(std::string((1 << 20) + 10, 'v'));
  fForm->DrainLog();
  // Line(0) is the stored text: the first 1 Mi characters, then a marker giving the 10 characters
  // left out, so no more than 1 Mi of one text is kept.
  const std::string_view held = fForm->LogBook().Line(0);
  EXPECT_EQ(held, std::string(1 << 20, 'v') + "\xE2\x80\xA6 [10 characters left out]");
}

TEST_F(TServerWindow, ClearEmptiesThePaneAndTheSavedLog) {
  fForm->LogBook().AddLogLine("a\r\nb");
  fForm->DrainLog();
  // Button9 empties both the pane and the stored log, so a later save holds only what came after
  // it.
  Click("Button9");
  EXPECT_EQ(Control<QPlainTextEdit>("Memo1")->toPlainText(), QString());
  fForm->LogBook().AddLogLine("c");
  fForm->DrainLog();
  EXPECT_EQ(LogLines(), QStringList{QStringLiteral("c")});
  const std::filesystem::path file = fFolder.Path() / "cleared.log";
  // SaveLog returns true when the file was written, and each line ends in CRLF.
  ASSERT_TRUE(fForm->SaveLog(QString::fromStdString(file.string())));
  std::ifstream in(file, std::ios::binary);
  std::stringstream saved;
  saved << in.rdbuf();
  EXPECT_EQ(saved.str(), "c\r\n");
}

TEST_F(TServerWindow, PausedScrollingHoldsThePaneUntilResumed) {
  auto* memo = Control<QPlainTextEdit>("Memo1");
  auto* pause = Control<QCheckBox>("CheckBox8");
  EXPECT_EQ(pause->text(), QStringLiteral("Pause scrolling"));
  EXPECT_FALSE(pause->isChecked());
  fForm->LogBook().AddLogLine("first");
  fForm->DrainLog();
  // While CheckBox8 is checked, drained lines are held back from the pane. Unchecking shows all
  // three at once, giving four blocks.
  pause->click();
  for (int i = 0; i < 3; ++i) fForm->LogBook().AddLogLine("while paused " + std::to_string(i));
  fForm->DrainLog();
  EXPECT_EQ(LogLines(), QStringList{QStringLiteral("first")});
  pause->click();
  EXPECT_EQ(memo->blockCount(), 4);
  EXPECT_EQ(memo->document()->lastBlock().text(), QStringLiteral("while paused 2"));
}

TEST_F(TServerWindow, FindSelectsMatchesBothWaysAndMarksThoseInView) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* memo = Control<QPlainTextEdit>("Memo1");
  auto* find = Control<QLineEdit>("Edit23");
  for (const char* line : {"alpha", "<card>1</card>", "beta", "<CARD>2</CARD>", "gamma"})
    fForm->LogBook().AddLogLine(line);
  fForm->DrainLog();
  QCoreApplication::processEvents();

  // The platform's Find key sequence must move focus to Edit23.
  QTest::keySequence(fForm.get(), QKeySequence::Find);
  EXPECT_TRUE(QTest::qWaitFor([&] { return find->hasFocus(); }, kWaitMilliseconds));
  find->setText(QStringLiteral("card"));
  // Typing the text marks every match regardless of case with an extra selection. The two matching
  // lines each have an opening and a closing tag, so there are 4.
  EXPECT_EQ(memo->extraSelections().size(), 4);

  auto selectedLine = [&] { return memo->textCursor().block().blockNumber(); };
  Click("Button8");
  EXPECT_EQ(selectedLine(), 1);
  EXPECT_EQ(memo->textCursor().selectedText(), QStringLiteral("card"));
  Click("Button8");
  EXPECT_EQ(selectedLine(), 1);
  Click("Button8");
  EXPECT_EQ(selectedLine(), 3);
  Click("Button8");
  Click("Button8");
  EXPECT_EQ(selectedLine(), 1) << "past the last match the search starts over";
  Click("Button7");
  EXPECT_EQ(selectedLine(), 3) << "before the first match the search goes round to the end";

  find->setText(QStringLiteral("nowhere"));
  EXPECT_TRUE(memo->extraSelections().isEmpty());
}

TEST_F(TServerWindow, DurationsAddOneLineAfterEachExchangeOnlyWhenAsked) {
  auto* durations = Control<QCheckBox>("CheckBox9");
  EXPECT_EQ(durations->text(), QStringLiteral("Durations"));
  EXPECT_FALSE(durations->isChecked());
  const int port = FindFreePort();
  SetText("Edit1", QString::number(port));
  Click("Button1");
  TFramedClientPeer client(port);
  ASSERT_TRUE(client.Connected());
  client.Send(EncodeFrame(GetCardRequest("one")));
  ASSERT_TRUE(client.ReadFrame().has_value());
  // The second "==========" closes the first exchange, and with Durations off nothing follows it.
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().count(QStringLiteral("==========")) == 2; },
                              kWaitMilliseconds));
  EXPECT_EQ(LogLines().last(), QStringLiteral("=========="));

  // Checking Durations takes effect on the next exchange over the connection already open.
  durations->click();
  client.Send(EncodeFrame(GetCardRequest("two")));
  ASSERT_TRUE(client.ReadFrame().has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().last().startsWith(QStringLiteral("took ")); },
                              kWaitMilliseconds));
  const QStringList lines = LogLines();
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("=========="));
  // The line gives milliseconds with a fractional part, for example "took 1.234 ms".
  EXPECT_TRUE(
      QRegularExpression(QStringLiteral("^took \\d+\\.\\d+ ms$")).match(lines.last()).hasMatch())
      << lines.last().toStdString();
  EXPECT_EQ(lines.filter(QStringLiteral("took ")).size(), 1);

  // An HTTP exchange gets its line as well.
  const int httpPort = FindFreePort();
  SetText("Edit18", QString::number(httpPort));
  Click("Button3");
  // The HTTP listener adds its own duration line, making two in the log.
  ASSERT_TRUE(PostHttp(httpPort, GetCardRequest("three"), false).has_value());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return LogLines().filter(QStringLiteral("took ")).size() == 2; }, kWaitMilliseconds));
  EXPECT_TRUE(LogLines().last().startsWith(QStringLiteral("took ")))
      << LogLines().last().toStdString();
}

// With "Details" the log gets one line on each exchange's bytes; without it the
// the exchange's usual lines alone.
TEST_F(TServerWindow, DetailsAddOneLineOnTheBytesOfEachExchangeOnlyWhenAsked) {
  auto* details = Control<QCheckBox>("CheckBoxDetails");
  EXPECT_EQ(details->text(), QStringLiteral("Details"));
  EXPECT_FALSE(details->isChecked());
  const int port = FindFreePort();
  SetText("Edit1", QString::number(port));
  Click("Button1");
  TFramedClientPeer client(port);
  ASSERT_TRUE(client.Connected());
  const std::string request = GetCardRequest("one");
  // Two stray bytes go before the frame; with Details off the exchange still adds no Details line.
  client.Send("ab" + EncodeFrame(request));
  ASSERT_TRUE(client.ReadFrame().has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().count(QStringLiteral("==========")) == 2; },
                              kWaitMilliseconds));
  EXPECT_EQ(LogLines().last(), QStringLiteral("=========="));

  details->click();
  std::string latin1 = GetCardRequest("tw!");
  // A lone 0xE9 byte replaces the '!', which makes the text invalid UTF-8 at that point.
  latin1[latin1.find('!')] = '\xE9';
  client.Send("\x01" + EncodeFrame(latin1));
  const std::optional<std::string> reply = client.ReadFrame();
  ASSERT_TRUE(reply.has_value());
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return LogLines().last().startsWith(QStringLiteral("Details: ")); },
                      kWaitMilliseconds));
  const QStringList lines = LogLines();
  EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("=========="));
  // With one stray byte and a text of n bytes, n+3 bytes come in and the frame is n+2. The reply
  // goes out as its text plus 2. The bad byte's offset is its index in the text plus two, so index
  // 150 gives 152.
  EXPECT_EQ(
      lines.last().toStdString(),
      "Details: " + std::to_string(latin1.size() + 3) + " bytes in, " +
          std::to_string(reply->size() + 2) + " bytes out; 1 byte before STX dropped; frame of " +
          std::to_string(latin1.size() + 2) + " bytes, text of " + std::to_string(latin1.size()) +
          " characters; not UTF-8 at offset " + std::to_string(latin1.find('\xE9') + 2));
  EXPECT_EQ(lines.filter(QStringLiteral("Details: ")).size(), 1);

  // With Details off again the third exchange brings the marker count to 6, two per exchange, and
  // adds no second Details line.
  details->click();
  client.Send(EncodeFrame(GetCardRequest("three")));
  ASSERT_TRUE(client.ReadFrame().has_value());
  ASSERT_TRUE(QTest::qWaitFor([&] { return LogLines().count(QStringLiteral("==========")) == 6; },
                              kWaitMilliseconds));
  EXPECT_EQ(LogLines().last(), QStringLiteral("=========="));
  EXPECT_EQ(LogLines().filter(QStringLiteral("Details: ")).size(), 1);
}

TEST_F(TServerWindow, EveryCaptionFitsItsControl) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* pages = Control<QTabWidget>("PageControl1");
  for (int page = 0; page < pages->count(); ++page) {
    pages->setCurrentIndex(page);
    QCoreApplication::processEvents();
    // Every visible widget on the current tab is measured with its own font metrics.
    for (QWidget* widget : fForm->findChildren<QWidget*>()) {
      if (!widget->isVisible()) continue;
      const std::string name = widget->objectName().toStdString();
      const QFontMetrics metrics = widget->fontMetrics();
      if (auto* label = qobject_cast<QLabel*>(widget)) {
        const QStringList lines = label->text().split(QLatin1Char('\n'));
        for (const QString& line : lines)
          EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width())
              << name << " \"" << line.toStdString() << "\" is cut off";
        // A label's height may exceed its line count times the line height by up to 4 pixels.
        EXPECT_LE(static_cast<int>(lines.size()) * metrics.height(),
                  label->contentsRect().height() + 4)
            << name;
      } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
        // Push buttons need 8 pixels beyond their caption's advance.
        EXPECT_LE(metrics.horizontalAdvance(button->text()) + 8, button->width())
            << name << " is cut off";
      } else if (auto* box = qobject_cast<QAbstractButton*>(widget)) {
        // Check boxes and radio buttons are measured by their size hint, which includes the
        // indicator.
        EXPECT_LE(box->sizeHint().width(), box->width())
            << name << " \"" << box->text().toStdString() << "\" is cut off";
      }
    }
  }
  // The added controls stay clear of the form's rows and of each other.
  const QList<QWidget*> added = {
      Control<QLineEdit>("Edit23"),          Control<QPushButton>("Button7"),
      Control<QPushButton>("Button8"),       Control<QPushButton>("Button9"),
      Control<QPushButton>("Button10"),      Control<QCheckBox>("CheckBox8"),
      Control<QCheckBox>("CheckBox9"),       Control<QLabel>("StatusBar1"),
      Control<QCheckBox>("CheckBoxDetails"), Control<QMenuBar>("MainMenu")};
  // Each added control must sit at least 8 pixels right of Button6 and end 4 pixels above the
  // tabs. It must also keep 8 pixels from the window's right edge and overlap no other added
  // control.
  for (QWidget* widget : added) {
    EXPECT_GE(widget->x(), Control<QPushButton>("Button6")->geometry().right() + 8)
        << widget->objectName().toStdString();
    EXPECT_LE(widget->geometry().bottom(), Control<QTabWidget>("PageControl1")->y() - 4)
        << widget->objectName().toStdString();
    EXPECT_LE(widget->geometry().right(), fForm->width() - 8) << widget->objectName().toStdString();
    for (QWidget* other : added) {
      if (other == widget) continue;
      EXPECT_FALSE(widget->geometry().intersects(other->geometry()))
          << widget->objectName().toStdString();
    }
  }
}

TEST_F(TServerWindow, ControlPortIsSwitchedFromTheServerMenu) {
  auto* menu = Control<QMenuBar>("MainMenu");
  ASSERT_EQ(menu->actions().size(), 1);
  EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("&Server"));
  auto* entry = fForm->findChild<QAction*>(QStringLiteral("ControlPortAction"));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->text(), QStringLiteral("Control port\u2026"));
  auto* status = Control<QLabel>("StatusBar1");
  // Installs an AskControlPort hook that fills the dialog's port field and on box, then returns ok
  // as the operator's OK or Cancel.
  const auto answer = [&](const QString& port, bool on, bool ok) {
    fForm->AskControlPort = [=](TControlPortDialog& dialog) {
      dialog.PortField()->setText(port);
      dialog.OnBox()->setChecked(on);
      return ok;
    };
  };

  const int port = FindFreePort();
  answer(QString::number(port), true, true);
  entry->trigger();
  ASSERT_NE(fForm->ControlPort(), nullptr) << (fMessages.empty() ? "" : fMessages[0]);
  ASSERT_TRUE(fForm->ControlPort()->Active());
  EXPECT_EQ(fForm->ControlPort()->Port(), port);
  // A /health request with Connection: close must get a 200 answer.
  const std::optional<std::string> health = ExchangeHttp(
      port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", false);
  ASSERT_TRUE(health.has_value()) << "no answer from the control port " << port;
  EXPECT_TRUE(health->starts_with("HTTP/1.1 200")) << *health;
  EXPECT_TRUE(status->toolTip().contains(QStringLiteral("control on port %1").arg(port)))
      << status->toolTip().toStdString();

  // The window's exchanges reach the journal the port serves.
  const int tcpPort = FindFreePort();
  SetText("Edit1", QString::number(tcpPort));
  Click("Button1");
  TFramedClientPeer client(tcpPort);
  ASSERT_TRUE(client.Connected());
  client.Send(EncodeFrame(GetCardRequest("u-7")));
  ASSERT_TRUE(client.ReadFrame().has_value());
  const std::string ask =
      "GET /journal?message=GetCard HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Connection: close\r\n\r\n";
  std::optional<std::string> journal;
  // The journal is fetched again and again until it lists the TCP exchange, since recording may
  // lag behind the reply.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        journal = ExchangeHttp(port, ask, false);
        return journal && journal->find("\"listener\":\"tcp\"") != std::string::npos;
      },
      kWaitMilliseconds))
      << journal.value_or("no answer");
  EXPECT_TRUE(journal->starts_with("HTTP/1.1 200")) << *journal;

  // Cancel leaves the port as it was, and the dialog's fields too.
  answer(QStringLiteral("1"), false, false);
  entry->trigger();
  EXPECT_TRUE(fForm->ControlPort()->Active());
  EXPECT_EQ(fForm->findChild<QLineEdit*>(QStringLiteral("EditControlPort"))->text(),
            QString::number(port));

  // OK with the box unchecked stops the port and removes the control part from the tooltip.
  answer(QString::number(port), false, true);
  entry->trigger();
  EXPECT_FALSE(fForm->ControlPort()->Active());
  EXPECT_FALSE(status->toolTip().contains(QStringLiteral("control")))
      << status->toolTip().toStdString();

  // A port text that is no port is told, and the port stays off.
  answer(QStringLiteral("port"), true, true);
  // Port text that is not a number shows one message, leaves the port off and unchecks the on box.
  entry->trigger();
  EXPECT_FALSE(fForm->ControlPort()->Active());
  EXPECT_EQ(fMessages.size(), 1u);
  EXPECT_FALSE(fForm->findChild<QCheckBox*>(QStringLiteral("CheckBoxControlPort"))->isChecked());
}

TEST_F(TServerWindow, StatusLineTellsListenersExchangesAndTheTerminal) {
  auto* status = Control<QLabel>("StatusBar1");
  // Two lines: the three listeners first, then connections, exchanges and the terminal. The
  // singular forms for a count of one are checked below.
  EXPECT_EQ(
      status->text(),
      QString::fromUtf8("TCP stopped \xC2\xB7 HTTP stopped \xC2\xB7 HTTPS stopped\n"
                        "0 connections open \xC2\xB7 0 exchanges answered \xC2\xB7 terminal idle"));
  const int port = FindFreePort();
  SetText("Edit1", QString::number(port));
  Click("Button1");
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("TCP on port %1 ").arg(port)))
      << status->text().toStdString();
  TFramedClientPeer client(port);
  ASSERT_TRUE(client.Connected());
  client.Send(EncodeFrame(GetCardRequest("s")));
  ASSERT_TRUE(client.ReadFrame().has_value());
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return status->text().contains(
            QString::fromUtf8("1 connection open \xC2\xB7 1 exchange answered"));
      },
      kWaitMilliseconds))
      << status->text().toStdString();

  // A payment waits on a thread of its own; the status shows until when.
  std::atomic<bool> stopping{false};
  // ChooseReplyFileName blocks, so it runs on its own thread with 60000 ms. The status then gives
  // the end time, which must lie between 50 and 61 seconds away.
  std::thread payment([&] {
    try {
      fTerminal.ChooseReplyFileName("ExternalPaymentEFTPOS", "", "60000", &stopping);
    } catch (const std::exception&) {
    }
  });
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return status->text().contains(QStringLiteral("terminal paying until ")); },
      kWaitMilliseconds))
      << status->text().toStdString();
  const TServerStatus paying = fForm->Status();
  const auto left = paying.PayingUntil - std::chrono::system_clock::now();
  EXPECT_GT(left, std::chrono::seconds(50));
  EXPECT_LT(left, std::chrono::seconds(61));
  // Asking the terminal to cancel lets the payment thread return. Exceptions are caught because
  // only the status matters here.
  fTerminal.SetPaymentState(PaymentCancelRequested);
  payment.join();

  std::thread settlement([&] {
    try {
      fTerminal.ChooseReplyFileName("ExternalPaymentEFTPOSSettlement2", "", "60000", &stopping);
    } catch (const std::exception&) {
    }
  });
  EXPECT_TRUE(
      QTest::qWaitFor([&] { return status->text().endsWith(QStringLiteral("terminal settling")); },
                      kWaitMilliseconds))
      << status->text().toStdString();
  // Setting stopping ends the settlement wait, after which the status must return to idle.
  stopping = true;
  settlement.join();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return status->text().endsWith(QStringLiteral("terminal idle")); }, kWaitMilliseconds));
}

// A rules file's state shows without traffic: a mistake by the file's name alone, cut
// visibly where the line ends, whole in the tooltip and the log; then the mended file.
TEST_F(TServerWindow, StatusLineShowsTheRulesFileByNameAndItsChangesWithoutTraffic) {
  auto* status = Control<QLabel>("StatusBar1");
  const std::filesystem::path rules = fFolder.Path() / "rules.xml";
  std::ofstream(rules) << "<rules>\n<rule name=\"a\" message=\"Bill\" reslt=\"3\"/>\n</rules>\n";
  const QString whole =
      QString::fromStdString(rules.string() + ":2:31: <rule> has no attribute reslt");
  EXPECT_TRUE(QTest::qWaitFor([&] { return status->toolTip().contains(whole); }, kWaitMilliseconds))
      << status->toolTip().toStdString();
  // The status line shows only the file name without its folder and ends in a marker where it is
  // cut. The tooltip and the log carry the full path.
  EXPECT_TRUE(status->text().contains(QStringLiteral(" rules.xml:2:31: ")))
      << status->text().toStdString();
  EXPECT_FALSE(status->text().contains(QString::fromStdString(fFolder.Path().string())));
  EXPECT_TRUE(status->text().endsWith(QString::fromUtf8("\xE2\x80\xA6")))
      << status->text().toStdString();
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        const QStringList lines = LogLines();
        return std::any_of(lines.begin(), lines.end(),
                           [&](const QString& line) { return line.startsWith(whole); });
      },
      kWaitMilliseconds));

  // The rewrite is picked up with no request at all, and the status then counts the file's two
  // rules.
  std::ofstream(rules) << "<rules>\n<rule name=\"a\" message=\"Bill\" result=\"3\"/>\n"
                          "<rule name=\"b\" message=\"GetCard\" result=\"4\"/>\n</rules>\n";
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return status->text().endsWith(QStringLiteral(" rules.xml: 2 rules")); },
      kWaitMilliseconds))
      << status->text().toStdString();
  EXPECT_TRUE(status->toolTip().endsWith(QStringLiteral(" rules.xml: 2 rules")));
}

TEST_F(TServerWindow, ClosingWithAnOpenConnectionEndsIt) {
  const int port = FindFreePort();
  SetText("Edit1", QString::number(port));
  Click("Button1");
  ASSERT_TRUE(Active(TListenerKind::Tcp));
  TFramedClientPeer client(port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(WaitForLogLine(QStringLiteral("127.0.0.1 Connect")));

  // Destroying the form must close the open connection and the listening socket, so a new client
  // then fails to connect.
  fForm.reset();
  EXPECT_TRUE(client.WaitClosed());
  TFramedClientPeer late(port);
  EXPECT_FALSE(late.Connected());
}

}  // namespace

namespace {

// Run by scripts/install-test.sh against the unpacked packages: the window of an
// installed server answers from the shipped response files.
class InstalledLayout : public TServerWindow {};

TEST_F(InstalledLayout, ServerAnswersFromTheShippedResponseFiles) {
  const char* root = std::getenv("KIT_INSTALL_ROOT");
  // Without the variable the test is skipped, so ordinary runs pass over it.
  if (root == nullptr) GTEST_SKIP() << "KIT_INSTALL_ROOT names an unpacked installation";
  // The form is rebuilt over the installation's usr/bin folder, and only ShowMessage is hooked.
  fForm = std::make_unique<TForm1>(fTerminal, std::filesystem::path(root) / "usr" / "bin");
  fForm->ShowMessage = [this](const QString& text) { fMessages.push_back(text.toStdString()); };
  const int port = FindFreePort();
  SetText("Edit1", QString::number(port));
  Click("Button1");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();

  const std::filesystem::path shipped =
      std::filesystem::path(root) / "usr" / "share" / "interface-kit" / "responses";
  std::ifstream file(shipped / "LockerInfo.Result.xml", std::ios::binary);
  std::stringstream stored;
  stored << file.rdbuf();
  std::string expected = stored.str();
  // A leading three-byte marker is stripped from the stored file before comparing, since the reply
  // must match the rest exactly.
  if (expected.rfind("\xEF\xBB\xBF", 0) == 0) expected.erase(0, 3);

  TFramedClientPeer client(port);
  ASSERT_TRUE(client.Connected());
  TMessageBuilder request("LockerInfo", "1.0", false);
  request.Parameters().Add("pos", "1");
  client.Send(EncodeFrame(request.Text("installed")));
  // The reply frame must equal the shipped LockerInfo response byte for byte.
  EXPECT_EQ(client.ReadFrame(), std::optional<std::string>(expected));
}

}  // namespace

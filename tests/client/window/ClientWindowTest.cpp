#include <gtest/gtest.h>

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleHints>
#include <QSyntaxHighlighter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>

#include "ByteDump.h"
#include "BytesWindow.h"
#include "ClientPrepare.h"
#include "FrameReceiver.h"
#include "MessageEnvelope.h"
#include "RegionalDateTime.h"
#include "ReplyPane.h"
#include "ServerPeers.h"
#include "TempDir.h"
#include "client_main.h"

namespace {

// A framed peer on 127.0.0.1 that answers each frame of one connection with what
// answer returns (nothing: stays silent) and records the requests.
class TFramePeer {
 public:
  using TAnswer = std::function<std::optional<std::string>(const std::string&)>;

  explicit TFramePeer(TAnswer answer)
      : fPeer({[this, answer = std::move(answer)](TFramedPeerConnection& connection) {
          while (std::optional<std::string> frame = connection.ReadFrame()) {
            {
              std::lock_guard lock(fLock);
              fReceived.push_back(*frame);
            }
            if (std::optional<std::string> reply = answer(*frame))
              connection.Write(EncodeFrame(*reply));
          }
        }}) {}

  int Port() const { return fPeer.Port(); }
  std::vector<std::string> Received() const {
    std::lock_guard lock(fLock);
    return fReceived;
  }

 private:
  mutable std::mutex fLock;
  std::vector<std::string> fReceived;
  TFramedServerPeer fPeer;  // last: its thread uses the members above
};

// The bodies of every request an HTTP peer has seen.
std::vector<std::string> BodiesSeen(THttpServerPeer& peer) {
  std::vector<std::string> bodies;
  for (const TSeenRequest& seen : peer.Seen()) bodies.push_back(seen.Request.body());
  return bodies;
}

// An HTTP peer that answers every request with one status and body.
THttpServerPeer::THandler Answering(http::status status, std::string body) {
  return [status, body = std::move(body)](const THttpRequest& request) {
    return MakeReply(request, status, body);
  };
}

const char* const kCaptions[] = {"ItemIssue",
                                 "TicketsErase",
                                 "Exit",
                                 "Bill",
                                 "CardDelivery",
                                 "Unlock",
                                 "CardInfo",
                                 "BlackList",
                                 "WhiteList",
                                 "CardInfo01",
                                 "Disable",
                                 "Repair",
                                 "CardInfo02",
                                 "GetCard",
                                 "ExternalDeliveryInfo",
                                 "ExternalDeliveryPost",
                                 "Barcode",
                                 "Occupation",
                                 "External",
                                 "LockerInfo",
                                 "LockersInfo",
                                 "XML Samples"};
const char* const kPages[] = {"TabSheet1",  "TabSheet2",  "TabSheet3",  "TabSheet4",  "TabSheet5",
                              "TabSheet6",  "TabSheet7",  "TabSheet8",  "TabSheet16", "TabSheet9",
                              "TabSheet10", "TabSheet11", "TabSheet12", "TabSheet13", "TabSheet14",
                              "TabSheet15", "TabSheet17", "TabSheet18", "TabSheet19", "TabSheet22",
                              "TabSheet23", "TabSheet26"};

void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

class ClientWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(fDir.Path() / "first.xml", "<package>\n  <a>1</a>\n</package>\n");
    WriteFile(fDir.Path() / "bom.xml", "\xEF\xBB\xBF<package>\n  <a>1</a>\n</package>\n");
    WriteFile(fDir.Path() / "other.xml", "<other/>");
    WriteFile(fDir.Path() / "ignored.txt", "x");
    CreateForm(QLocale(QStringLiteral("de_DE")));
  }

  void CreateForm(const QLocale& locale) {
    fForm.reset();
    fForm = std::make_unique<TForm1>(fDir.Path(), locale);
    fForm->SetMessageHook(
        [this](const QString& message) { fMessages.push_back(message.toStdString()); });
  }

  template <typename T>
  T* Find(const char* name) {
    T* widget = fForm->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  QString Text(const char* name) { return Find<QLineEdit>(name)->text(); }
  std::string Request() { return Find<QPlainTextEdit>("Memo1")->toPlainText().toStdString(); }
  std::string Reply() { return Find<TReplyPane>("Memo2")->Text().toStdString(); }

  void SelectPage(const char* page) {
    auto* pages = Find<QTabWidget>("PageControl1");
    pages->setCurrentWidget(pages->findChild<QWidget*>(QString::fromLatin1(page)));
  }

  int SampleRow(const char* name) {
    auto* list = Find<QListWidget>("ListBox1");
    const auto items = list->findItems(QString::fromLatin1(name), Qt::MatchExactly);
    return items.isEmpty() ? -1 : list->row(items.front());
  }

  void DoubleClickSample(const char* name) {
    auto* list = Find<QListWidget>("ListBox1");
    const int row = SampleRow(name);
    ASSERT_GE(row, 0) << name;
    // Keeps two double-clicks in a row from reading as one triple click.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    const QPoint at = list->visualItemRect(list->item(row)).center();
    // The press of a real double-click comes first; the item view needs it.
    QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
  }

  // Clicks a send button and waits, bounded, until its exchange has ended.
  void ClickAndWait(const char* button) {
    Find<QPushButton>(button)->click();
    ASSERT_TRUE(QTest::qWaitFor([this] { return !fForm->ExchangeRunning(); }, 20000));
  }

  TTempDir fDir;
  std::unique_ptr<TForm1> fForm;
  std::vector<std::string> fMessages;
};

TEST_F(ClientWindow, StartsWithItsCaptionDefaultsAndTheSamplesTab) {
  EXPECT_EQ(fForm->windowTitle(), QStringLiteral("Interface Client"));
  EXPECT_EQ(fForm->size(), QSize(925, 724));
  auto* pages = Find<QTabWidget>("PageControl1");
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet26"));
  ASSERT_EQ(pages->count(), 22);
  for (int i = 0; i < 22; ++i) {
    EXPECT_EQ(pages->widget(i)->objectName().toStdString(), kPages[i]);
    EXPECT_EQ(pages->tabText(i).toStdString(), kCaptions[i]);
  }

  const std::pair<const char*, const char*> texts[] = {
      {"Edit1", "127.0.0.1"},
      {"Edit2", "6771"},
      {"Edit40", "20000"},
      {"Edit35", "http://127.0.0.1:6781/"},
      {"Edit41", "https://127.0.0.1:6781/"},
      {"Edit42", "https://example.com/interface"},
      {"Edit_UserData", "xyz"},
      {"Edit7", "1"},
      {"Edit8", "2"},
      {"Edit3", "# 100"},
      {"Edit4", "0009000000000000004D0000000034CB3EFE"},
      {"Edit33", ""},
      {"Edit34", ""},
      {"Edit10", "0009000000000000004D0000000034CB3EFE"},
      {"Edit9", "1"},
      {"Edit11", "2"},
      {"Edit13", "1"},
      {"Edit14", "2"},
      {"Edit16", "1234"},
      {"Edit17", "1"},
      {"Edit18", "0009000000000000004D0000000034CB3EFE"},
      {"Edit20", "0009000000000000004D00000000B46B41FE"},
      {"Edit22", "0009000000000000004D00000000B46B41FE"},
      {"Edit23", "0009000000000000004D00000000B46B41FE"},
      {"Edit24", "4"},
      {"Edit25", "550"},
      {"Edit26", "5000"},
      {"Edit36", ""},
      {"Edit27", "H1.315"},
      {"Edit29", "0009000000000000004D0000000034CB3EFE"},
      {"Edit30", "12abc"},
      {"Edit31", "332"},
      {"Edit32", "2"},
      {"Edit37", "1"},
      {"Edit38", "31"},
      {"Edit39", ""}};
  for (const auto& [name, text] : texts) EXPECT_EQ(Text(name).toStdString(), text) << name;
  for (const char* name : {"Button1", "Button4", "Button5", "Button6"}) {
    EXPECT_EQ(Find<QPushButton>(name)->text(), QStringLiteral("Send - Receive"));
  }
  EXPECT_EQ(Find<QPushButton>("Button2")->text(), QStringLiteral("Connect"));
  EXPECT_EQ(Find<QPushButton>("Button3")->text(), QStringLiteral("Disconnect"));
  EXPECT_EQ(Find<QPushButton>("Button7")->text(), QStringLiteral("Prepare"));
  for (const char* name : {"CheckBox1", "CheckBox2"}) {
    EXPECT_TRUE(Find<QCheckBox>(name)->isChecked());
    EXPECT_EQ(Find<QCheckBox>(name)->text(), QStringLiteral("XML NodeAutoIndent"));
  }
  for (const char* name : {"RadioButton1", "RadioButton3", "RadioButton5", "RadioButton7"}) {
    EXPECT_TRUE(Find<QRadioButton>(name)->isChecked()) << name;
  }
  for (const char* name : {"RadioButton2", "RadioButton4", "RadioButton6", "RadioButton8"}) {
    EXPECT_FALSE(Find<QRadioButton>(name)->isChecked()) << name;
  }
  EXPECT_EQ(Find<QComboBox>("ComboBox1")->currentIndex(), -1);
  EXPECT_EQ(Find<QComboBox>("ComboBox2")->currentIndex(), -1);
  EXPECT_EQ(Find<QComboBox>("ComboBox2")->count(), 3);
  EXPECT_EQ(Find<QComboBox>("ComboBox3")->currentText(), QStringLiteral("1.3"));
  EXPECT_FALSE(Find<QComboBox>("ComboBox3")->isEditable());

  // Edit5 and Edit6 hold now and one day later in the regional form.
  const TWireDateTime from =
      ParseRegionalDateTime(QLocale(QStringLiteral("de_DE")), Text("Edit5"), 2026);
  const TWireDateTime to =
      ParseRegionalDateTime(QLocale(QStringLiteral("de_DE")), Text("Edit6"), 2026);
  EXPECT_EQ(AddDays(from, 1), to);
  EXPECT_TRUE(Text("Edit5").contains(u'.'));

  // The samples of the given folder, nothing else.
  auto* list = Find<QListWidget>("ListBox1");
  EXPECT_EQ(list->count(), 3);
  EXPECT_EQ(SampleRow("ignored.txt"), -1);
  EXPECT_TRUE(fMessages.empty());
}

TEST_F(ClientWindow, EveryTabCaptionShowsAtOnceAndSelectsItsPage) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  fForm->resize(925, 724);
  QCoreApplication::processEvents();
  auto* pages = Find<QTabWidget>("PageControl1");
  std::vector<QRect> placed;
  std::set<int> rows;
  for (int i = 0; i < 22; ++i) {
    auto* button = fForm->findChild<QToolButton*>(QStringLiteral("PageButton_") + kPages[i]);
    ASSERT_NE(button, nullptr) << kPages[i];
    EXPECT_EQ(button->text().toStdString(), kCaptions[i]);
    EXPECT_TRUE(button->isVisible()) << kCaptions[i];
    const QRect rect(button->mapTo(fForm.get(), QPoint(0, 0)), button->size());
    EXPECT_TRUE(fForm->rect().contains(rect)) << kCaptions[i];
    EXPECT_GE(rect.width(), button->sizeHint().width()) << "caption cut: " << kCaptions[i];
    for (const QRect& other : placed) EXPECT_FALSE(rect.intersects(other)) << kCaptions[i];
    EXPECT_LT(rect.bottom(), pages->mapTo(fForm.get(), QPoint(0, 0)).y()) << "above the pages";
    placed.push_back(rect);
    rows.insert(rect.y());
  }
  EXPECT_GT(rows.size(), 1u);
  EXPECT_TRUE(fForm->findChild<QToolButton*>(QStringLiteral("PageButton_TabSheet26"))->isChecked());

  QTest::mouseClick(fForm->findChild<QToolButton*>(QStringLiteral("PageButton_TabSheet4")),
                    Qt::LeftButton);
  EXPECT_EQ(pages->currentWidget()->objectName(), QStringLiteral("TabSheet4"));
  pages->setCurrentIndex(0);
  EXPECT_TRUE(fForm->findChild<QToolButton*>(QStringLiteral("PageButton_TabSheet1"))->isChecked());
}

TEST_F(ClientWindow, PrepareOnEveryTabGivesTheMessageOfItsCaption) {
  for (int i = 0; i < 21; ++i) {
    SelectPage(kPages[i]);
    Find<QPushButton>("Button7")->click();
    SCOPED_TRACE(kCaptions[i]);
    const std::string pane = Request();
    ASSERT_FALSE(pane.empty());
    const TMessageDocument document(pane);
    const pugi::xml_node header = FindChildElement(document.Root(), "header");
    EXPECT_EQ(ReadElementText(FindChildElement(header, "name")).value_or(""), kCaptions[i]);
    EXPECT_EQ(ReadElementText(FindChildElement(document.Root(), "userdata")).value_or(""), "xyz");
  }
  EXPECT_TRUE(fMessages.empty());

  // The dates written at start reach the wire as they were written.
  SelectPage("TabSheet1");
  Find<QLineEdit>("Edit6")->setText(FormatRegionalDateTime(QLocale(QStringLiteral("de_DE")),
                                                           TWireDateTime{2027, 1, 31, 13, 4, 5}));
  Find<QPushButton>("Button7")->click();
  const TMessageDocument document(Request());
  const pugi::xml_node parameters = FindChildElement(document.Root(), "parameters");
  EXPECT_EQ(ReadElementText(FindChildElement(parameters, "datetimeto")).value_or(""),
            "2027-01-31T13:04:05");
  EXPECT_EQ(ReadElementText(FindChildElement(parameters, "datetimefrom")).value_or(""),
            FormatWireDateTime(
                ParseRegionalDateTime(QLocale(QStringLiteral("de_DE")), Text("Edit5"), 2026)));

  // The auto-indent switch changes only the layout.
  Find<QCheckBox>("CheckBox1")->setChecked(false);
  SelectPage("TabSheet7");
  Find<QPushButton>("Button7")->click();
  const std::string compact = Request();
  EXPECT_EQ(QString::fromStdString(compact).split(u'\n', Qt::SkipEmptyParts).size(), 2) << compact;
}

TEST_F(ClientWindow, StartDatesRoundTripInEveryLocale) {
  for (const char* name : {"C", "en_US", "de_DE"}) {
    SCOPED_TRACE(name);
    CreateForm(QLocale(QString::fromLatin1(name)));
    SelectPage("TabSheet1");
    Find<QPushButton>("Button7")->click();
    ASSERT_TRUE(fMessages.empty()) << fMessages.front();
    const TMessageDocument document(Request());
    const pugi::xml_node parameters = FindChildElement(document.Root(), "parameters");
    const std::string from =
        ReadElementText(FindChildElement(parameters, "datetimefrom")).value_or("");
    const std::string to = ReadElementText(FindChildElement(parameters, "datetimeto")).value_or("");
    const TWireDateTime now = NowWireDateTime();
    EXPECT_EQ(from.substr(0, 4), std::to_string(now.Year).substr(0, 4));
    EXPECT_EQ(
        FormatWireDateTime(AddDays(
            ParseRegionalDateTime(QLocale(QString::fromLatin1(name)), Text("Edit5"), now.Year), 1)),
        to);
    EXPECT_EQ(FormatRegionalDateTime(QLocale(QString::fromLatin1(name)),
                                     ParseRegionalDateTime(QLocale(QString::fromLatin1(name)),
                                                           Text("Edit5"), now.Year)),
              Text("Edit5"));
  }
}

TEST_F(ClientWindow, SamplesLoadByPrepareAndDoubleClick) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* list = Find<QListWidget>("ListBox1");
  list->setCurrentRow(SampleRow("first.xml"));
  Find<QPushButton>("Button7")->click();
  const std::string plain = Request();
  EXPECT_EQ(plain, "<package>\n  <a>1</a>\n</package>\n");
  // What is sent from the pane carries CR LF.
  EXPECT_EQ(SendTextOf(Find<QPlainTextEdit>("Memo1")->document()->toRawText()),
            "<package>\r\n  <a>1</a>\r\n</package>\r\n");

  Find<QPlainTextEdit>("Memo1")->clear();
  DoubleClickSample("bom.xml");
  EXPECT_EQ(Request(), plain) << "the byte-order mark is no part of the text";
  DoubleClickSample("other.xml");
  EXPECT_EQ(Request(), "<other/>");
  EXPECT_TRUE(fMessages.empty());
}

TEST_F(ClientWindow, PrepareErrorsShowTheirMessageAndLeaveThePaneEmpty) {
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("old"));
  Find<QPushButton>("Button7")->click();
  EXPECT_EQ(Request(), "");

  Find<QListWidget>("ListBox1")->setCurrentRow(SampleRow("other.xml"));
  std::filesystem::remove(fDir.Path() / "other.xml");
  Find<QPushButton>("Button7")->click();

  SelectPage("TabSheet1");
  Find<QLineEdit>("Edit5")->setText(QStringLiteral("word"));
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("old"));
  Find<QPushButton>("Button7")->click();
  EXPECT_EQ(Request(), "");

  EXPECT_EQ(fMessages, (std::vector<std::string>{"List index out of bounds (-1)",
                                                 "The specified file was not found",
                                                 "'word' is not a valid date and time"}));
}

TEST_F(ClientWindow, FramedExchangeThroughTheWindow) {
  TFramePeer peer([](const std::string&) -> std::optional<std::string> {
    return std::string(
        "<?xml version=\"1.0\"?>\n<package><header><name>Result</name></header></package>");
  });
  Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
  Find<QLineEdit>("Edit40")->setText(QStringLiteral("10000"));

  // Without a connection nothing is sent.
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<a>\n<b>\u00e4</b>\n</a>"));
  ClickAndWait("Button1");
  ASSERT_EQ(fMessages, std::vector<std::string>{"Connection Closed Gracefully."});
  fMessages.clear();

  ClickAndWait("Button2");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  ClickAndWait("Button1");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  EXPECT_EQ(peer.Received(), std::vector<std::string>{"<a>\r\n<b>\xC3\xA4</b>\r\n</a>"});
  EXPECT_EQ(Reply(), PaneTextOf(ReindentXmlText("<?xml version=\"1.0\"?>\n<package><header><name>"
                                                "Result</name></header></package>"))
                         .toStdString());
  EXPECT_NE(Reply().find("\n  <header>\n    <name>Result</name>"), std::string::npos) << Reply();

  Find<QCheckBox>("CheckBox2")->setChecked(false);
  ClickAndWait("Button1");
  EXPECT_EQ(Reply(),
            "<?xml version=\"1.0\"?>\n<package><header><name>Result</name></header></package>");

  Find<QLineEdit>("Edit40")->setText(QStringLiteral("soon"));
  ClickAndWait("Button2");
  EXPECT_EQ(fMessages, std::vector<std::string>{"'soon' is not a valid integer value"});
  fMessages.clear();
  Find<TReplyPane>("Memo2")->ShowView(MakePaneView(QStringLiteral("stale")));
  ClickAndWait("Button1");
  EXPECT_EQ(fMessages, std::vector<std::string>{"Connection Closed Gracefully."})
      << "a failed Connect leaves the earlier connection closed";
  EXPECT_EQ(Reply(), "");
  EXPECT_EQ(peer.Received().size(), 2u);
}

TEST_F(ClientWindow, SecondConnectUsesTheFieldsOfTheSecondClick) {
  const auto echo = [](const std::string& request) -> std::optional<std::string> {
    return request;
  };
  TFramePeer first(echo);
  TFramePeer second(echo);
  Find<QLineEdit>("Edit2")->setText(QString::number(first.Port()));
  ClickAndWait("Button2");
  Find<QLineEdit>("Edit2")->setText(QString::number(second.Port()));
  ClickAndWait("Button2");
  Find<QCheckBox>("CheckBox2")->setChecked(false);
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("ping"));
  ClickAndWait("Button1");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  EXPECT_EQ(Reply(), "ping");
  EXPECT_TRUE(first.Received().empty());
  EXPECT_EQ(second.Received(), std::vector<std::string>{"ping"});

  Find<QPushButton>("Button3")->click();
  ClickAndWait("Button1");
  EXPECT_EQ(fMessages, std::vector<std::string>{"Connection Closed Gracefully."});
  EXPECT_EQ(second.Received().size(), 1u) << "nothing is sent after Disconnect";
}

TEST_F(ClientWindow, ReplyThatIsNoXmlShowsTheParserErrorAndNoReply) {
  TFramePeer peer([](const std::string&) -> std::optional<std::string> {
    return std::string("<html><body>busy</html>");
  });
  Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
  ClickAndWait("Button2");
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<a/>"));
  ClickAndWait("Button1");
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_NE(fMessages.front().find("Line: "), std::string::npos) << fMessages.front();
  EXPECT_EQ(Reply(), "");
  Find<QCheckBox>("CheckBox2")->setChecked(false);
  ClickAndWait("Button1");
  EXPECT_EQ(Reply(), "<html><body>busy</html>");
}

TEST_F(ClientWindow, HttpRowShowsTheReplyAsItCame) {
  const std::string compact =
      "<?xml version=\"1.0\"?>\n<package><header><name>Result</name></header></package>";
  THttpServerPeer peer(Answering(http::status::ok, compact));
  Find<QLineEdit>("Edit35")->setText(QStringLiteral("http://127.0.0.1:%1/").arg(peer.Port()));
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<a>\n</a>"));
  ASSERT_TRUE(Find<QCheckBox>("CheckBox2")->isChecked());
  ClickAndWait("Button4");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  EXPECT_EQ(Reply(), compact) << "no re-indenting on the HTTP rows";
  EXPECT_EQ(BodiesSeen(peer), std::vector<std::string>{"<a>\r\n</a>"});

  THttpServerPeer failing(Answering(http::status::internal_server_error, "broken"));
  Find<QLineEdit>("Edit35")->setText(QStringLiteral("http://127.0.0.1:%1/").arg(failing.Port()));
  ClickAndWait("Button4");
  EXPECT_EQ(Reply(), "") << "each send clears the reply pane";
  ASSERT_EQ(fMessages.size(), 1u);
  EXPECT_NE(fMessages.front().find("500"), std::string::npos) << fMessages.front();
}

TEST_F(ClientWindow, ClosingDuringAnExchangeEndsItAndClosesTheConnection) {
  TFramePeer peer([](const std::string&) -> std::optional<std::string> { return std::nullopt; });
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
  Find<QLineEdit>("Edit40")->setText(QStringLiteral("0"));
  ClickAndWait("Button2");
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<a/>"));
  Find<QPushButton>("Button1")->click();
  ASSERT_TRUE(fForm->ExchangeRunning());
  EXPECT_FALSE(Find<QPushButton>("Button7")->isEnabled()) << "one exchange at a time";
  ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Received().size() == 1; }, 10000));
  fForm->close();
  EXPECT_FALSE(fForm->ExchangeRunning());
  EXPECT_TRUE(Find<QPushButton>("Button7")->isEnabled());
  QCoreApplication::processEvents();
  EXPECT_TRUE(fMessages.empty()) << fMessages.front();
  EXPECT_EQ(Reply(), "");
}

// A framed peer that takes every frame and never answers.
std::optional<std::string> Silent(const std::string&) {
  return std::nullopt;
}

TEST_F(ClientWindow, CancelEndsTheExchangeAtOnceAndTheWindowIsReadyAgain) {
  THttpServerPeer http(Answering(http::status::ok, "<after/>"));
  Find<QLineEdit>("Edit35")->setText(QString::fromStdString(http.Url()));
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  for (const bool byKey : {false, true}) {
    SCOPED_TRACE(byKey ? "Esc" : "Cancel button");
    TFramePeer peer(Silent);
    Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
    Find<QLineEdit>("Edit40")->setText(QStringLiteral("0"));
    ClickAndWait("Button2");
    auto* cancel = Find<QPushButton>("ButtonCancel");
    EXPECT_FALSE(cancel->isEnabled()) << "nothing to cancel yet";
    Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<a/>"));
    Find<QPushButton>("Button1")->click();
    ASSERT_TRUE(fForm->ExchangeRunning());
    ASSERT_TRUE(QTest::qWaitFor([&] { return peer.Received().size() == 1; }, 10000));
    EXPECT_TRUE(cancel->isEnabled());
    if (byKey) {
      QTest::keyClick(fForm.get(), Qt::Key_Escape);
    } else {
      cancel->click();
    }
    EXPECT_FALSE(fForm->ExchangeRunning()) << "ended at once, without waiting for the peer";
    EXPECT_EQ(Reply(), "");
    EXPECT_EQ(Find<TReplyPane>("Memo2")->PlaceholderText(), QStringLiteral("Cancelled."));
    EXPECT_TRUE(Find<QPushButton>("Button7")->isEnabled());
    EXPECT_FALSE(cancel->isEnabled());
    QCoreApplication::processEvents();
    EXPECT_TRUE(fMessages.empty()) << fMessages.front();

    ClickAndWait("Button4");
    EXPECT_EQ(Reply(), "<after/>") << "the next send works";
    EXPECT_EQ(Find<TReplyPane>("Memo2")->PlaceholderText(), QString());
  }
}

TEST_F(ClientWindow, StatusLineShowsTheTimingsOfEachExchange) {
  TFramePeer framed([](const std::string&) -> std::optional<std::string> { return "<r/>"; });
  THttpServerPeer http([](const THttpRequest& request) {
    return MakeReply(request, request.target() == "/" ? http::status::ok : http::status::not_found,
                     "<r/>");
  });
  auto* status = Find<QLabel>("StatusLine");
  EXPECT_EQ(status->text(), QString());
  Find<QLineEdit>("Edit2")->setText(QString::number(framed.Port()));
  ClickAndWait("Button2");
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<q/>"));
  ClickAndWait("Button1");
  EXPECT_TRUE(status->text().startsWith(QStringLiteral("connect ")))
      << status->text().toStdString();
  EXPECT_TRUE(status->text().contains(QStringLiteral("first reply byte ")));
  EXPECT_TRUE(status->text().contains(QStringLiteral("sent 6 bytes, received 6 bytes, framed")))
      << status->text().toStdString();

  Find<QLineEdit>("Edit35")->setText(QString::fromStdString(http.Url()));
  ClickAndWait("Button4");
  EXPECT_TRUE(status->text().endsWith(QStringLiteral("HTTP 200"))) << status->text().toStdString();
  Find<QLineEdit>("Edit35")->setText(QString::fromStdString(http.Url("/gone")));
  ClickAndWait("Button4");
  EXPECT_TRUE(status->text().endsWith(QStringLiteral("HTTP 404"))) << status->text().toStdString();

  Find<QPushButton>("Button3")->click();
  ClickAndWait("Button1");
  EXPECT_EQ(status->text(), QString()) << "no reply, no timings";
}

// Over HTTPS the timings end with the TLS version and suite; a certificate the window
// cannot trust is explained after the TLS layer's line, naming the file beside it.
TEST_F(ClientWindow, HttpsNamesItsSessionAndExplainsAnUntrustedCertificate) {
  const TTestCertificate certificate = MakeTestCertificate({"127.0.0.1"});
  THttpServerPeer https(Answering(http::status::ok, "<r/>"), TTlsSetup{.Certificate = certificate});
  const std::filesystem::path trustFile = fDir.Path() / "trusted.pem";
  WriteFile(trustFile, MakeTestCertificate({"other.example"}).CertificatePem);
  Find<QLineEdit>("Edit41")->setText(QString::fromStdString(https.Url()));
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<q/>"));
  ClickAndWait("Button5");
  ASSERT_EQ(fMessages.size(), 1u);
  const std::string& message = fMessages.front();
  EXPECT_EQ(message.rfind("TLS handshake with 127.0.0.1:", 0), 0u) << message;
  EXPECT_NE(message.find("\nThe server's certificate \"CN=127.0.0.1\" (issued by \"CN=127.0.0.1\") "
                         "is self-signed and not trusted: add the certificate itself to \"" +
                         trustFile.string() + "\"."),
            std::string::npos)
      << message;
  EXPECT_TRUE(https.Seen().empty());

  fMessages.clear();
  WriteFile(trustFile, certificate.CertificatePem);
  ClickAndWait("Button5");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  const QString status = Find<QLabel>("StatusLine")->text();
  EXPECT_TRUE(status.endsWith(QStringLiteral("HTTP 200, TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256")))
      << status.toStdString();
}

// A reply is shown as it came, however long its lines, and copies whole.
TEST_F(ClientWindow, BigReplyIsShownWholeAndCopiedWhole) {
  std::string oneLine = "<?xml version=\"1.0\"?>\r\n<package><items>";
  while (oneLine.size() < 4 * 1024 * 1024) oneLine += "<item><id>1</id><value>2.5</value></item>";
  oneLine += "</items></package>";
  std::string indented = "<package>\r\n";
  while (indented.size() < 1024 * 1024) indented += "  <item>\r\n    <id>1</id>\r\n  </item>\r\n";
  indented += "</package>";
  fForm->resize(500, 600);
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* pane = Find<TReplyPane>("Memo2");
  auto* status = Find<QLabel>("StatusLine");
  for (const std::string& reply : {oneLine, indented, std::string("<a>\r\n<b/>\r\n</a>")}) {
    SCOPED_TRACE(reply.size());
    THttpServerPeer http(Answering(http::status::ok, reply));
    Find<QLineEdit>("Edit35")->setText(QString::fromStdString(http.Url()));
    ClickAndWait("Button4");
    ASSERT_TRUE(fMessages.empty()) << fMessages.front();
    EXPECT_EQ(pane->Text(), PaneTextOf(reply));
    EXPECT_FALSE(status->text().contains(QStringLiteral("shortened")));
    // The status line wraps within the window rather than running past its edge.
    const auto fits = [&] {
      const QRect needed = status->fontMetrics().boundingRect(
          status->contentsRect(), Qt::TextWordWrap, status->text());
      return needed.height() <= status->contentsRect().height() &&
             status->geometry().right() < fForm->width();
    };
    EXPECT_TRUE(QTest::qWaitFor(fits, 2000)) << status->text().toStdString();

    pane->setFocus();
    QTest::keyClick(pane, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(pane, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), PaneTextOf(reply));
  }

  // Scrolled to the end of the long line, the pane draws its last characters.
  THttpServerPeer http(Answering(http::status::ok, "<a>" + std::string(300000, 'x') + "END</a>"));
  Find<QLineEdit>("Edit35")->setText(QString::fromStdString(http.Url()));
  ClickAndWait("Button4");
  pane->setFocus();
  QTest::keyClick(pane, Qt::Key_End);
  const QImage before = pane->viewport()->grab().toImage();
  QTest::keyClick(pane, Qt::Key_Home);
  EXPECT_NE(pane->viewport()->grab().toImage(), before) << "the view moved";
  EXPECT_FALSE(pane->viewport()->rect().intersects(pane->CharacterRect(300003)));
  pane->FindNext(QStringLiteral("end</A>"));
  EXPECT_EQ(pane->SelectedText(), QStringLiteral("END</a>"));
  EXPECT_TRUE(pane->viewport()->rect().contains(pane->CharacterRect(300003)))
      << "finding scrolled to the match";
}

// A Latin-1 sample and a Latin-1 reply: each byte that is not UTF-8 shows as U+FFFD,
// the sample is sent that way, and the reply can be re-indented.
TEST_F(ClientWindow, BytesThatAreNotUtf8ShowAsReplacementCharacters) {
  WriteFile(fDir.Path() / "latin1.xml", "<q>caf\xE9</q>");
  fForm->FillSampleList();
  Find<QListWidget>("ListBox1")->setCurrentRow(SampleRow("latin1.xml"));
  Find<QPushButton>("Button7")->click();
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  EXPECT_EQ(Request(), "<q>caf\xEF\xBF\xBD</q>");

  TFramePeer peer([](const std::string&) -> std::optional<std::string> {
    return "<r><a>caf\xE9</a></r>";
  });
  Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
  ClickAndWait("Button2");
  for (const bool reindent : {true, false}) {
    Find<QCheckBox>("CheckBox2")->setChecked(reindent);
    ClickAndWait("Button1");
    ASSERT_TRUE(fMessages.empty()) << fMessages.front();
    EXPECT_NE(Reply().find("<a>caf\xEF\xBF\xBD</a>"), std::string::npos) << Reply();
    EXPECT_EQ(Reply().find('\n') != std::string::npos, reindent) << Reply();
  }
  EXPECT_EQ(peer.Received().front(), "<q>caf\xEF\xBF\xBD</q>");
}

// View > Bytes of the last exchange shows the bytes as they went over the wire, with
// what the receiver made of them, and follows each new exchange.
TEST_F(ClientWindow, BytesWindowShowsTheNotesOfTheLastExchange) {
  const std::string firstReply = "z\x02<r>caf\xE9</r>\x03";
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    while (connection.ReadFrame()) connection.Write(firstReply);
  }});
  Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
  ClickAndWait("Button2");
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<q/>"));
  Find<QAction>("ViewBytesAction")->trigger();
  ClickAndWait("Button1");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();

  auto* window = fForm->findChild<TBytesWindow*>(QStringLiteral("BytesWindow"));
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isModal());
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Bytes of the last exchange"));
  auto* sent = window->findChild<QTableView*>(QStringLiteral("SentRows"));
  auto* received = window->findChild<QTableView*>(QStringLiteral("ReceivedRows"));
  auto* heading = window->findChild<QLabel*>(QStringLiteral("ReceivedHeading"));
  auto* nothingKept = window->findChild<QLabel*>(QStringLiteral("NothingKept"));
  ASSERT_TRUE(sent && received && heading && nothingKept);
  EXPECT_FALSE(nothingKept->isVisible());
  auto cell = [](QTableView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
  };
  EXPECT_EQ(cell(sent, 0, 2), QStringLiteral("<STX><q/><ETX>"));
  EXPECT_EQ(heading->text(), QStringLiteral("received: framed TCP, 14 bytes"));
  ASSERT_EQ(received->model()->rowCount(), 1);
  EXPECT_EQ(cell(received, 0, 0), QStringLiteral("00000000"));
  EXPECT_EQ(cell(received, 0, 1), QStringLiteral("7a 02 3c 72 3e 63 61 66  e9 3c 2f 72 3e 03"));
  EXPECT_EQ(cell(received, 0, 2), QStringLiteral("z<STX><r>caf<E9></r><ETX>"));
  EXPECT_EQ(cell(received, 0, 3),
            QStringLiteral("1 byte before STX dropped\nframe of 13 bytes, text of 11 characters\n"
                           "not UTF-8 at offset 8"));

  window->findChild<QPushButton*>(QStringLiteral("CopyReceivedHexDump"))->click();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), FormatHexDump(firstReply));
  const std::filesystem::path saved = fDir.Path() / "received.bin";
  window->AskFileName = [&](const QString& direction) {
    EXPECT_EQ(direction, QStringLiteral("received"));
    return QString::fromStdString(saved.string());
  };
  window->findChild<QPushButton*>(QStringLiteral("SaveReceivedBytes"))->click();
  std::ifstream file(saved, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>()),
            firstReply);

  // The next exchange replaces what the open window shows.
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<q2/>"));
  ClickAndWait("Button1");
  EXPECT_EQ(cell(sent, 0, 2), QStringLiteral("<STX><q2/><ETX>"));
}

// Exchanges keep their bytes only while the bytes window is open: one made while it
// was closed shows as one line, never as the rows of an earlier exchange.
TEST_F(ClientWindow, BytesWindowOpenedAfterAnExchangeThatKeptNothingSaysSo) {
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    while (connection.ReadFrame()) connection.Write("\x02<r/>\x03");
  }});
  Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
  ClickAndWait("Button2");
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<q/>"));
  ClickAndWait("Button1");
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  EXPECT_FALSE(fForm->ExchangeRunning());

  Find<QAction>("ViewBytesAction")->trigger();
  auto* window = fForm->findChild<TBytesWindow*>(QStringLiteral("BytesWindow"));
  ASSERT_NE(window, nullptr);
  auto* nothingKept = window->findChild<QLabel*>(QStringLiteral("NothingKept"));
  auto* received = window->findChild<QTableView*>(QStringLiteral("ReceivedRows"));
  auto* heading = window->findChild<QLabel*>(QStringLiteral("ReceivedHeading"));
  ASSERT_TRUE(nothingKept && received && heading);
  const QString line = QStringLiteral(
      "No bytes were kept: an exchange keeps its bytes only while this window is open or "
      "View > Keep bytes of every exchange is checked.");
  auto showsNothing = [&] {
    EXPECT_TRUE(nothingKept->isVisible());
    EXPECT_EQ(nothingKept->text(), line);
    EXPECT_EQ(heading->text(), QString());
    EXPECT_EQ(received->model()->index(0, 1).data().toString(), QString());
  };
  showsNothing();

  // Open: the exchange keeps its bytes and the line goes.
  ClickAndWait("Button1");
  EXPECT_FALSE(nothingKept->isVisible());
  EXPECT_EQ(heading->text(), QStringLiteral("received: framed TCP, 6 bytes"));

  // Closed again: the next exchange keeps nothing, and reopening does not show the
  // bytes of the one before.
  window->close();
  ClickAndWait("Button1");
  Find<QAction>("ViewBytesAction")->trigger();
  EXPECT_TRUE(window->isVisible());
  showsNothing();

  // Asked to keep bytes, exchanges made while the window is closed keep theirs too.
  window->close();
  auto* keep = Find<QAction>("KeepBytesAction");
  EXPECT_FALSE(keep->isChecked());
  keep->setChecked(true);
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<kept/>"));
  ClickAndWait("Button1");
  Find<QAction>("ViewBytesAction")->trigger();
  EXPECT_FALSE(nothingKept->isVisible());
  EXPECT_EQ(window->findChild<QTableView*>(QStringLiteral("SentRows"))
                ->model()
                ->index(0, 2)
                .data()
                .toString(),
            QStringLiteral("<STX><kept/><ETX>"));
  // Unchecked while the window is open, it still keeps them until the window closes.
  keep->setChecked(false);
  window->close();
  ClickAndWait("Button1");
  Find<QAction>("ViewBytesAction")->trigger();
  showsNothing();
}

// A 16 MiB reply is a million rows: the window shows them from a model that makes a row
// when it is looked at, each as the dump would write it, with its notes where they fall.
TEST_F(ClientWindow, BytesWindowShowsAHugeExchangeRowByRow) {
  TBytesWindow window;
  auto exchange = std::make_shared<TExchangeBytes>();
  TExchangeBytes& bytes = *exchange;
  bytes.Received.Kind = TDumpKind::FramedReply;
  bytes.Received.Bytes = "\x02" + std::string(16 * 1024 * 1024 - 3, 'a') + "\xC3\xA9\x03";
  window.ShowBytes(exchange);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  auto* view = window.findChild<QTableView*>(QStringLiteral("ReceivedRows"));
  ASSERT_NE(view, nullptr);
  const QAbstractItemModel* model = view->model();
  ASSERT_EQ(model->rowCount(), 1024 * 1024 + 1);
  const TByteDump small = DumpBytes(bytes.Received.Bytes.substr(16 * 1024 * 1024 - 16),
                                    TDumpKind::Text, TReadEnd::Complete);
  EXPECT_EQ(model->index(1024 * 1024 - 1, 0).data().toString(), QStringLiteral("00fffff0"));
  EXPECT_EQ(model->index(1024 * 1024 - 1, 2).data().toString(),
            QString::fromStdString(small.Rows[0].Text));
  EXPECT_EQ(model->index(1024 * 1024, 2).data().toString(), QStringLiteral("<ETX>"));
  EXPECT_EQ(model->index(0, 3).data().toString(),
            QStringLiteral("frame of 16777217 bytes, text of 16777214 characters"));
  view->scrollToBottom();
  EXPECT_EQ(model->index(500000, 3).data().toString(), QString());
}

TEST_F(ClientWindow, ReplyPaneSelectsWithTheMouse) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* pane = Find<TReplyPane>("Memo2");
  pane->ShowView(MakePaneView(QStringLiteral("<a>\n\t<b>x</b>\n</a>")));
  QWidget* viewport = pane->viewport();
  // From the left edge of "<b>" (after the tab) to the left edge of the last line's "/".
  const QPoint from = pane->CharacterRect(5).topLeft() + QPoint(1, 2);
  const QPoint to = pane->CharacterRect(15).topLeft() + QPoint(1, 2);
  QTest::mousePress(viewport, Qt::LeftButton, {}, from);
  QTest::mouseMove(viewport, to);
  QTest::mouseRelease(viewport, Qt::LeftButton, {}, to);
  EXPECT_EQ(pane->SelectedText(), QStringLiteral("<b>x</b>\n<"));
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::ShiftModifier, pane->CharacterRect(8).topLeft());
  EXPECT_EQ(pane->SelectedText(), QStringLiteral("<b>"));
  QTest::mouseDClick(viewport, Qt::LeftButton, {}, pane->CharacterRect(6).center());
  EXPECT_EQ(pane->SelectedText(), QStringLiteral("b"));
}

TEST_F(ClientWindow, ReplyPaneTellsItsTextToAssistiveTechnology) {
  auto* pane = Find<TReplyPane>("Memo2");
  pane->ShowView(MakePaneView(QStringLiteral("<a>\n  <b/>\n</a>")));
  QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pane);
  ASSERT_NE(accessible, nullptr);
  EXPECT_EQ(accessible->role(), QAccessible::EditableText);
  EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Reply"));
  EXPECT_TRUE(accessible->state().readOnly);
  QAccessibleTextInterface* text = accessible->textInterface();
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(text->characterCount(), 15);
  EXPECT_EQ(text->text(6, 10), QStringLiteral("<b/>"));
  text->setSelection(0, 6, 10);
  EXPECT_EQ(pane->SelectedText(), QStringLiteral("<b/>"));
  int start = 0;
  int end = 0;
  text->selection(0, &start, &end);
  EXPECT_EQ(std::pair(start, end), std::pair(6, 10));
}

TEST_F(ClientWindow, HighlightingColoursThePanesButNeverTheTextSent) {
  THttpServerPeer http(Answering(http::status::ok, "<r a=\"1\"><!-- c --></r>"));
  Find<QLineEdit>("Edit35")->setText(QString::fromStdString(http.Url()));
  const QString request = QStringLiteral(
      "<?xml version=\"1.0\"?>\n<package a=\"1\">\n  <!-- note -->\n  "
      "<x>\u00e4 &amp; \u00a0b</x>\n</package>");
  auto* memo = Find<QPlainTextEdit>("Memo1");
  std::vector<std::string> bodies;
  for (const bool coloured : {true, false}) {
    for (QSyntaxHighlighter* highlighter : fForm->findChildren<QSyntaxHighlighter*>()) {
      if (!coloured) highlighter->setDocument(nullptr);
    }
    memo->setPlainText(request);
    const QTextBlock second = memo->document()->findBlockByNumber(1);
    EXPECT_EQ(second.layout()->formats().isEmpty(), !coloured);
    ClickAndWait("Button4");
    ASSERT_TRUE(fMessages.empty()) << fMessages.front();
    bodies.push_back(BodiesSeen(http).back());
  }
  EXPECT_EQ(bodies.front(), bodies.back());
  EXPECT_EQ(bodies.front(), SendTextOf(request));
}

TEST_F(ClientWindow, BigSampleIsLeftUncoloured) {
  std::string big = "<package>\n";
  while (big.size() < 100 * 1024) big += "  <item a=\"1\">text</item>\n";
  big += "</package>\n";
  WriteFile(fDir.Path() / "big.xml", big);
  WriteFile(fDir.Path() / "small.xml", "<package>\n  <item a=\"1\">text</item>\n</package>\n");
  fForm->FillSampleList();
  auto* memo = Find<QPlainTextEdit>("Memo1");
  for (const auto& [name, coloured] :
       {std::pair{"small.xml", true}, std::pair{"big.xml", false}, std::pair{"small.xml", true}}) {
    SCOPED_TRACE(name);
    Find<QListWidget>("ListBox1")->setCurrentRow(SampleRow(name));
    Find<QPushButton>("Button7")->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(fMessages.empty()) << fMessages.front();
    EXPECT_EQ(memo->document()->findBlockByNumber(1).layout()->formats().isEmpty(), !coloured);
  }
}

TEST_F(ClientWindow, FindBarSearchesTheFocusedPane) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  auto* request = Find<QPlainTextEdit>("Memo1");
  auto* reply = Find<TReplyPane>("Memo2");
  request->setPlainText(QStringLiteral("<a>needle</a>\n<b>needle</b>"));
  reply->ShowView(MakePaneView(QStringLiteral("<c>needle</c>\n<d>needle</d>")));
  auto* bar = Find<QWidget>("FindBar");
  EXPECT_FALSE(bar->isVisible());
  request->setFocus();
  QTest::keyClick(request, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(bar->isVisible());
  auto* edit = Find<QLineEdit>("FindEdit");
  EXPECT_TRUE(edit->hasFocus());
  QTest::keyClicks(edit, QStringLiteral("needle"));
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(request->textCursor().selectedText(), QStringLiteral("needle"));
  EXPECT_EQ(request->textCursor().blockNumber(), 0);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(request->textCursor().blockNumber(), 1);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(request->textCursor().blockNumber(), 0) << "the search goes round";
  EXPECT_FALSE(reply->HasSelection());
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_FALSE(bar->isVisible());
  EXPECT_EQ(request->toPlainText(), QStringLiteral("<a>needle</a>\n<b>needle</b>"));

  reply->setFocus();
  QTest::keyClick(reply, Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(edit->hasFocus());
  const QString requestSelection = request->textCursor().selectedText();
  for (const qsizetype expected : {3, 17, 3}) {
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(reply->SelectionStart(), expected);
    EXPECT_EQ(reply->SelectedText(), QStringLiteral("needle"));
  }
  EXPECT_EQ(request->textCursor().selectedText(), requestSelection) << "the request is left alone";
  QTest::keyClick(edit, Qt::Key_Escape);
  EXPECT_TRUE(reply->hasFocus());
}

TEST_F(ClientWindow, KeyboardRunsSendAndPrepareAndReachesThePageButtons) {
  TFramePeer peer([](const std::string&) -> std::optional<std::string> { return "<r/>"; });
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  Find<QListWidget>("ListBox1")->setCurrentRow(SampleRow("other.xml"));
  QTest::keyClick(Find<QListWidget>("ListBox1"), Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(Request(), "<other/>");

  Find<QLineEdit>("Edit2")->setText(QString::number(peer.Port()));
  Find<QCheckBox>("CheckBox2")->setChecked(false);
  ClickAndWait("Button2");
  Find<QPlainTextEdit>("Memo1")->setFocus();
  QTest::keyClick(Find<QPlainTextEdit>("Memo1"), Qt::Key_Return, Qt::ControlModifier);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !fForm->ExchangeRunning(); }, 20000));
  EXPECT_EQ(peer.Received(), std::vector<std::string>{"<other/>"});
  EXPECT_EQ(Request(), "<other/>") << "Ctrl+Enter sends, it adds no line to the request";
  EXPECT_EQ(Reply(), "<r/>");

  auto* bill = fForm->findChild<QToolButton*>(QStringLiteral("PageButton_TabSheet4"));
  ASSERT_NE(bill, nullptr);
  EXPECT_TRUE(bill->focusPolicy() & Qt::TabFocus);
  bool inChain = false;
  for (QWidget* widget = fForm->nextInFocusChain(); widget != fForm.get();
       widget = widget->nextInFocusChain()) {
    inChain = inChain || widget == bill;
  }
  EXPECT_TRUE(inChain);
  bill->setFocus();
  QTest::keyClick(bill, Qt::Key_Space);
  EXPECT_EQ(Find<QTabWidget>("PageControl1")->currentWidget()->objectName(),
            QStringLiteral("TabSheet4"));
}

TEST_F(ClientWindow, EveryControlHasAnAccessibleName) {
  const std::pair<const char*, const char*> names[] = {
      {"Edit1", "Server:"},
      {"Edit2", "Port:"},
      {"Edit40", "Timeout:"},
      {"Edit35", "URL:"},
      {"Edit41", "URL:"},
      {"Edit42", "URLS:"},
      {"Edit_UserData", "UserData:"},
      {"Edit7", "POS:"},
      {"Edit5", "DateTime:"},
      {"Edit6", "DateTime:"},
      {"Edit29", "Card:"},
      {"ComboBox1", "Locker:"},
      {"Button1", "Send - Receive"},
      {"Button7", "Prepare"},
      {"CheckBox2", "XML NodeAutoIndent"},
      {"RadioButton1", "Allow"},
      {"ListBox1", "XML Samples"},
      {"ButtonCancel", "Cancel"},
      {"FindEdit", "Find:"},
  };
  for (const auto& [name, accessible] : names) {
    EXPECT_EQ(Find<QWidget>(name)->accessibleName().toStdString(), accessible) << name;
  }
  for (QWidget* widget : fForm->findChildren<QWidget*>()) {
    const bool control = qobject_cast<QAbstractButton*>(widget) ||
                         qobject_cast<QLineEdit*>(widget) || qobject_cast<QComboBox*>(widget) ||
                         qobject_cast<QPlainTextEdit*>(widget) ||
                         qobject_cast<TReplyPane*>(widget) || qobject_cast<QListWidget*>(widget);
    // Qt's own parts: the hidden tab bar's scroll arrows, the menu bar's overflow.
    const bool qtPart = widget->objectName().startsWith(QStringLiteral("qt_")) ||
                        qobject_cast<QTabBar*>(widget->parentWidget()) != nullptr;
    if (!control || widget->objectName().isEmpty() || qtPart) continue;
    EXPECT_FALSE(widget->accessibleName().isEmpty()) << widget->objectName().toStdString();
  }
}

TEST_F(ClientWindow, SamplesAreListedByNameAndDeselectedOnesAreNotLoaded) {
  auto* list = Find<QListWidget>("ListBox1");
  ASSERT_EQ(list->count(), 3);
  EXPECT_EQ(list->item(0)->text(), QStringLiteral("bom.xml"));
  EXPECT_EQ(list->item(1)->text(), QStringLiteral("first.xml"));
  EXPECT_EQ(list->item(2)->text(), QStringLiteral("other.xml"));

  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  const QPoint at = list->visualItemRect(list->item(2)).center();
  QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
  ASSERT_EQ(list->currentRow(), 2);
  QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, at);
  ASSERT_EQ(list->currentRow(), 2) << "the entry stays current";
  ASSERT_TRUE(list->selectedItems().isEmpty());
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("old"));
  Find<QPushButton>("Button7")->click();
  EXPECT_EQ(fMessages, std::vector<std::string>{"List index out of bounds (-1)"});
  EXPECT_EQ(Request(), "");
}

TEST_F(ClientWindow, SavedRequestBecomesASampleListedAtOnce) {
  auto* menuBar = Find<QMenuBar>("MainMenu");
  QAction* save = nullptr;
  for (QAction* action : menuBar->findChildren<QAction*>()) {
    if (action->text() == QStringLiteral("Save request as\u2026")) save = action;
  }
  ASSERT_NE(save, nullptr);
  std::optional<QString> typed = QStringLiteral("Saved");
  fForm->SetSampleNameHook([&] { return typed; });
  Find<QPlainTextEdit>("Memo1")->setPlainText(QStringLiteral("<a>\n  <b>\u00e4</b>\n</a>"));
  save->trigger();
  ASSERT_TRUE(fMessages.empty()) << fMessages.front();
  std::ifstream file(fDir.Path() / "Saved.xml", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "<a>\r\n  <b>\xC3\xA4</b>\r\n</a>");
  auto* list = Find<QListWidget>("ListBox1");
  ASSERT_EQ(list->count(), 4);
  EXPECT_EQ(list->currentItem()->text(), QStringLiteral("Saved.xml"));
  EXPECT_EQ(Request(), "<a>\n  <b>\u00e4</b>\n</a>") << "the request pane keeps its text";

  save->trigger();
  EXPECT_EQ(fMessages, std::vector<std::string>{"A sample named \"Saved.xml\" exists already."});
  typed.reset();
  save->trigger();
  EXPECT_EQ(fMessages.size(), 1u) << "declining the name saves nothing";
  EXPECT_EQ(list->count(), 4);

  // An empty pane asks first; a no saves nothing and asks no name.
  Find<QPlainTextEdit>("Memo1")->clear();
  std::vector<bool> answers = {false, true};
  std::vector<std::string> questions;
  fForm->SetQuestionHook([&](const QString& question) {
    questions.push_back(question.toStdString());
    const bool yes = answers.front();
    answers.erase(answers.begin());
    return yes;
  });
  typed = QStringLiteral("Empty");
  save->trigger();
  EXPECT_FALSE(std::filesystem::exists(fDir.Path() / "Empty.xml"));
  save->trigger();
  EXPECT_EQ(std::filesystem::file_size(fDir.Path() / "Empty.xml"), 0u);
  EXPECT_EQ(questions, std::vector<std::string>(
                           2, "The request pane is empty. Save an empty sample of 0 bytes?"));
}

// Runs at the scale of the screen it is given; CTest runs it once more with
// QT_SCALE_FACTOR=2.
TEST_F(ClientWindow, FrameControlsShowTheirCaptionsWithoutOverlapping) {
  fForm->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(fForm.get()));
  EXPECT_EQ(fForm->size(), QSize(925, 724));
  RecordProperty("device_pixel_ratio", QString::number(fForm->devicePixelRatioF()).toStdString());
  QCoreApplication::processEvents();
  std::vector<std::pair<std::string, QRect>> placed;
  for (QWidget* widget : fForm->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (!widget->isVisible() || widget->objectName().isEmpty()) continue;
    SCOPED_TRACE(widget->objectName().toStdString());
    const QRect rect = widget->geometry();
    EXPECT_TRUE(fForm->rect().contains(rect));
    if (qobject_cast<QAbstractButton*>(widget) || qobject_cast<QLabel*>(widget)) {
      EXPECT_GE(rect.width(), widget->minimumSizeHint().width()) << "caption cut";
      EXPECT_GE(rect.height(), widget->minimumSizeHint().height()) << "caption cut";
    }
    for (const auto& [name, other] : placed) EXPECT_FALSE(rect.intersects(other)) << name;
    placed.emplace_back(widget->objectName().toStdString(), rect);
  }
  EXPECT_GT(placed.size(), 20u);
  EXPECT_GT(Find<TReplyPane>("Memo2")->height(), 100) << "the panes keep room";
}

}  // namespace

namespace {

// Run by scripts/install-test.sh against the unpacked packages: the window of an
// installed client lists the shipped samples and loads them.
TEST(InstalledLayout, ClientListsTheShippedSamples) {
  const char* root = std::getenv("KIT_INSTALL_ROOT");
  if (root == nullptr) GTEST_SKIP() << "KIT_INSTALL_ROOT names an unpacked installation";
  const std::filesystem::path shipped =
      std::filesystem::path(root) / "usr" / "share" / "interface-kit" / "samples";
  std::set<std::string> expected;
  for (const auto& entry : std::filesystem::directory_iterator(shipped))
    expected.insert(entry.path().filename().string());
  ASSERT_FALSE(expected.empty());

  TForm1 form(std::filesystem::path(root) / "usr" / "bin", QLocale::c());
  auto* list = form.findChild<QListWidget*>(QStringLiteral("ListBox1"));
  ASSERT_NE(list, nullptr);
  std::set<std::string> listed;
  for (int row = 0; row < list->count(); ++row) listed.insert(list->item(row)->text().toStdString());
  EXPECT_EQ(listed, expected);
}

}  // namespace

#include <fstream>
#include <map>
#include <mutex>

#include "FrameReceiver.h"
#include "ListenerFixture.h"
#include "PaymentTerminal.h"
#include "ServerAssembly.h"
#include "ServerTabs.h"

namespace {

const std::string kStoredReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
    "<version>1.0</version></header><parameters><result>0</result><card>stored</card>"
    "</parameters></package>\r\n";

const std::string kGetCard =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>GetCard</name>"
    "<version>1.0</version></header><parameters/></package>";

// The server as the programs assemble it, on the fixture's folder and log book.
class TServerAssemblyTest : public TListenerFixture {
 protected:
  void SetUp() override {
    std::ofstream(fFolder.Path() / "GetCard.Result.xml") << kStoredReply;
    fTabs.Update(ServerTabDefaults());
  }

  TServerParts MakeParts() {
    return {.ProgramFolder = fFolder.Path(),
            .Tabs = &fTabs,
            .Terminal = &fTerminal,
            .AddLogLine = [this](const std::string& text) { fLog.AddLogLine(text); },
            .EventSink = [this](TListenerKind kind) -> TServerEventSink {
              return [this, kind](const TServerEvent& event) {
                std::lock_guard guard(fEventsLock);
                if (event.Kind == TServerEventKind::Exchange) ++fExchanges[kind];
              };
            }};
  }

  int Exchanges(TListenerKind kind) {
    std::lock_guard guard(fEventsLock);
    return fExchanges[kind];
  }

  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
  std::mutex fEventsLock;
  std::map<TListenerKind, int> fExchanges;
};

// Each listener answers from the program folder's response files, logs to the
// program's sink and reports its exchanges to the sink made for its own kind.
TEST_F(TServerAssemblyTest, EachListenerAnswersFromTheProgramFolderAndReportsAsItsKind) {
  TServerAssembly server(MakeParts());
  server.Listener(TListenerKind::Tcp).Start(0);
  server.Listener(TListenerKind::Http).Start(0);
  {
    TFramedClientPeer peer(server.Listener(TListenerKind::Tcp).Port());
    ASSERT_TRUE(peer.Send(EncodeFrame(kGetCard)));
    EXPECT_EQ(peer.ReadFrame(10s), std::optional<std::string>(kStoredReply));
  }
  EXPECT_TRUE(WaitUntil([&] { return Exchanges(TListenerKind::Tcp) == 1; }, 10s));
  {
    THttpClientPeer peer(server.Listener(TListenerKind::Http).Port());
    const std::optional<THttpReply> reply = peer.Exchange(MakePost(kGetCard), false, 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Body, kStoredReply);
  }
  EXPECT_TRUE(WaitUntil([&] { return Exchanges(TListenerKind::Http) == 1; }, 10s));
  EXPECT_EQ(Exchanges(TListenerKind::Tcp), 1);
  EXPECT_EQ(Exchanges(TListenerKind::Https), 0);
  EXPECT_TRUE(WaitForLine("==========", 2));
}

// The options the program's main made reach every listener: one budget for all.
TEST_F(TServerAssemblyTest, ListenersShareTheTextBudgetTheProgramGives) {
  kitnet::TTextBudget budget(64 * 1024);
  TServerParts parts = MakeParts();
  parts.ListenerOptions.TextBudget = &budget;
  TServerAssembly server(std::move(parts));
  server.Listener(TListenerKind::Tcp).Start(0);
  server.Listener(TListenerKind::Http).Start(0);
  const std::string over(70000, 'o');
  {
    TFramedClientPeer peer(server.Listener(TListenerKind::Tcp).Port());
    // The listener may refuse and close before it has read the whole request, which then
    // fails to send: the log line is what counts.
    peer.Send(EncodeFrame(over));
    EXPECT_EQ(peer.ReadFrame(10s), std::nullopt);
  }
  EXPECT_TRUE(WaitForLine(
      "Exception: Request refused: the texts that all connections hold would pass 65536 bytes; "
      "connection closed."));
  THttpClientPeer peer(server.Listener(TListenerKind::Http).Port());
  const std::optional<THttpReply> reply = peer.Exchange(MakePost(over), false, 10s);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Status, 503);
}

// Once watched, a rules file that appears broken is logged and told without a request.
TEST_F(TServerAssemblyTest, WatchedRulesFileIsLoggedWithoutTraffic) {
  TServerAssembly server(MakeParts());
  server.Rules().ReadNow();
  std::atomic<int> told = 0;
  server.WatchRules([&told](const TRulesFile::TReload& reload) {
    if (!reload.Error.empty()) ++told;
  });
  std::ofstream(fFolder.Path() / "rules.xml") << "<rules><rule";
  EXPECT_TRUE(WaitUntil([&] { return told.load() > 0; }, 10s));
  const std::string status = server.Rules().Status();
  ASSERT_FALSE(status.empty());
  EXPECT_TRUE(WaitForLine(status));
}

// With the control port on, the journal hears every exchange even while the program's
// own sink wants none, and files held in memory answer before the folder's; while the
// port is off it hears nothing.
TEST_F(TServerAssemblyTest, ControlStateJournalsEveryExchangeAndHeldFilesAnswerFirst) {
  std::atomic<bool> wanted = false;
  TServerParts parts = MakeParts();
  parts.EventsWanted = &wanted;
  parts.Control = std::make_unique<TControlState>();
  TServerAssembly server(std::move(parts));
  TControlState& control = *server.Control();
  const std::string held =
      std::string(kStoredReply).replace(kStoredReply.find("stored"), 6, "held");
  control.Files().Put("GetCard.Result.xml", held);
  server.Listener(TListenerKind::Tcp).Start(0);
  server.Listener(TListenerKind::Http).Start(0);
  {
    TFramedClientPeer peer(server.Listener(TListenerKind::Tcp).Port());
    ASSERT_TRUE(peer.Send(EncodeFrame(kGetCard)));
    EXPECT_EQ(peer.ReadFrame(10s), std::optional<std::string>(held));
  }
  server.StartControlPort({});
  {
    TFramedClientPeer peer(server.Listener(TListenerKind::Tcp).Port());
    ASSERT_TRUE(peer.Send(EncodeFrame(kGetCard)));
    EXPECT_EQ(peer.ReadFrame(10s), std::optional<std::string>(held));
  }
  control.Files().Remove("GetCard.Result.xml");
  {
    THttpClientPeer peer(server.Listener(TListenerKind::Http).Port());
    const std::optional<THttpReply> reply = peer.Exchange(MakePost(kGetCard), false, 10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Body, kStoredReply);
  }
  ASSERT_TRUE(WaitUntil([&] { return control.Journal().Size() == 2; }, 10s));
  const auto entries = control.Journal().All();
  EXPECT_EQ(entries[0]->Listener, "tcp");
  EXPECT_EQ(entries[0]->Message, "GetCard");
  EXPECT_EQ(entries[0]->Reply, held);
  EXPECT_EQ(entries[0]->Peer, "127.0.0.1");
  EXPECT_EQ(entries[1]->Listener, "http");
  EXPECT_EQ(entries[1]->Peer, "127.0.0.1");
  EXPECT_EQ(entries[1]->Request, kGetCard);
  EXPECT_EQ(ResultOf(*entries[1]), 0);
  EXPECT_EQ(Exchanges(TListenerKind::Tcp) + Exchanges(TListenerKind::Http), 0);
}

}  // namespace

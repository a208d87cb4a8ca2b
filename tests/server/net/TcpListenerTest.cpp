/*
 * Drives a TCP listener on a loopback port through framed client peers. It checks how the receiver
 * cuts STX…ETX frames, which reply frames and log lines each exchange produces, how a handler
 * error or the length limit closes a connection, and how Stop, destruction and restart treat open
 * connections. SetUp starts each listener on port 0, so the system picks the port. TearDown sets
 * fRelease before Stop so that any handler a test left waiting can return. Peers send raw bytes
 * and read whole reply frames, and log checks go through the fixture's WaitForLine and LogLines.
 */
#include <boost/asio/ip/tcp.hpp>

#include "FrameReceiver.h"
#include "ListenerFixture.h"

namespace {

class TTcpListenerTest : public TListenerFixture {
 protected:
  void SetUp() override {
    // The tests below expect the fixture's handler to answer "reply:" plus the request text, to
    // throw on "fail", and to wait on "hold" and "stubborn".
    fListener = std::make_unique<TListener>(TListenerKind::Tcp, MakeContext(), StandInHandler());
    // Port 0 lets the system choose a free port, and Port() then reports the one actually bound,
    // which the ASSERT_GT below checks.
    fListener->Start(0);
    ASSERT_TRUE(fListener->Active());
    ASSERT_GT(fListener->Port(), 0);
  }
  void TearDown() override {
    // Set before Stop so that a handler a test still holds can return; otherwise
    // WaitConnectionsEnded could run out its 10 s.
    fRelease = true;
    // A test may already have destroyed the listener itself, as
    // ListenerEndsOnlyAfterItsConnectionsHaveLeft does.
    if (!fListener) return;
    fListener->Stop();
    EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
  }

  std::unique_ptr<TListener> fListener;
};

// One framing scenario: the byte chunks a fresh connection sends and the reply texts it must get
// back in that order.
struct TFramingCase {
  const char* Name;
  std::vector<std::string> Writes;   // sent one after another
  std::vector<std::string> Replies;  // expected reply texts, in order
};

TEST_F(TTcpListenerTest, FramingRulesOfTheReceiver) {
  // Literals such as "\x02" "A\x03" are split because a hex escape would otherwise swallow the
  // letter that follows. The NUL case passes length 7 because a char-pointer constructor stops at
  // the first NUL. The ETX-without-STX case expects "Axy": the text of the answered frame stays
  // and "xy" is appended to it.
  const std::vector<TFramingCase> cases = {
      {"stray bytes before STX",
       {"junk"
        "\x02"
        "A\x03"},
       {"reply:A"}},
      {"NUL inside and around a frame",
       {std::string("\0\x02"
                    "A\0B\0\x03",
                    7)},
       {"reply:AB"}},
      {"two frames in one write",
       {"\x02"
        "A\x03\x02"
        "B\x03"},
       {"reply:A", "reply:B"}},
      {"ETX without STX repeats the old text",
       {"\x02"
        "A\x03",
        "xy\x03"},
       {"reply:A", "reply:Axy"}},
      {"empty frame", {"\x02\x03"}, {"reply:"}},
      {"second STX drops what came before", {"\x02old\x02new\x03"}, {"reply:new"}},
      {"character split across writes",
       {"\x02\xC3", "\xA4\xF0\x9F", "\x98\x80\x03"},
       {"reply:\xC3\xA4\xF0\x9F\x98\x80"}},
      {"line breaks kept", {"\x02l1\r\nl2\nl3\x03"}, {"reply:l1\r\nl2\nl3"}},
  };
  for (const TFramingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new peer for each case, so that no text buffered in one case reaches the next.
    TFramedClientPeer peer(fListener->Port());
    ASSERT_TRUE(peer.Connected());
    for (const std::string& bytes : c.Writes) {
      ASSERT_TRUE(peer.Send(bytes));
      // The short pause gives each write a chance to arrive on its own, so the split-write cases
      // really exercise splitting.
      std::this_thread::sleep_for(2ms);
    }
    for (const std::string& expected : c.Replies) {
      std::optional<std::string> reply = peer.ReadFrame();
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(*reply, expected);
    }
    // Nothing beyond the expected replies: each frame end gets exactly one.
    EXPECT_FALSE(peer.ReadFrame(100ms).has_value());
    // Pending holds the bytes the peer received but did not hand out as a frame; empty means no
    // stray bytes outside the frames.
    EXPECT_EQ(peer.Pending(), "");
  }
}

TEST_F(TTcpListenerTest, ReplyFrameIsStxReplyEtxAndNothingElse) {
  TFramedClientPeer peer(fListener->Port());
  ASSERT_TRUE(
      peer.Send("\x02"
                "abc\x03"));
  // Waiting until the handler has run once makes sure the reply was produced before the raw bytes
  // are gathered.
  ASSERT_TRUE(WaitUntil([&] { return fHandled.load() == 1; }));
  // The wait runs out (the connection stays open); it only gathers the raw bytes.
  EXPECT_FALSE(peer.WaitClosed(300ms));
  // The reply read raw, without ReadFrame: exactly STX, the reply text and ETX, with no length
  // prefix or line end.
  EXPECT_EQ(peer.Pending(), "\x02reply:abc\x03");
}

TEST_F(TTcpListenerTest, LogsOneExchangeAndTheEndOfTheConnection) {
  {
    // The peer's scope ends right after the reply, so its disconnect and the closing exception
    // follow in the log.
    TFramedClientPeer peer(fListener->Port());
    ASSERT_TRUE(peer.Send("\x02<a>\r\n</a>\x03"));
    ASSERT_TRUE(peer.ReadFrame().has_value());
  }
  // Two star rules enclose the closing exception, so the second one marks the log as complete.
  ASSERT_TRUE(WaitForLine("**********", 2));
  // Each request and reply is printed between its own rule lines, one log line per text line; the
  // CR LF in the request splits it into two.
  const std::vector<std::string> expected = {"127.0.0.1 Connect",
                                             "----------",
                                             "<a>",
                                             "</a>",
                                             "----------",
                                             "==========",
                                             "reply:<a>",
                                             "</a>",
                                             "==========",
                                             "127.0.0.1 Disconnect",
                                             "**********",
                                             "Exception: Connection Closed Gracefully.",
                                             "**********"};
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(TTcpListenerTest, IPv6PeerIsLoggedWithItsAddress) {
  TFramedClientPeer peer(fListener->Port(), "::1");
  if (!peer.Connected()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  ASSERT_TRUE(peer.Send("\x02v6\x03"));
  std::optional<std::string> reply = peer.ReadFrame();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "reply:v6");
  EXPECT_TRUE(WaitForLine("::1 Connect"));
}

TEST_F(TTcpListenerTest, HandlerErrorClosesWithoutReplyAndLogsDisconnectFirst) {
  TFramedClientPeer peer(fListener->Port());
  ASSERT_TRUE(
      peer.Send("\x02"
                "fail\x03"));
  // A failing handler sends nothing back: the connection closes with no bytes pending, and the log
  // shows Disconnect before the handler's exception text.
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_EQ(peer.Pending(), "");
  ASSERT_TRUE(WaitForLine("**********", 2));
  const std::vector<std::string> expected = {"127.0.0.1 Connect",
                                             "----------",
                                             "fail",
                                             "----------",
                                             "127.0.0.1 Disconnect",
                                             "**********",
                                             "Exception: cannot answer this",
                                             "**********"};
  EXPECT_EQ(LogLines(), expected);
}

TEST_F(TTcpListenerTest, RequestOverTheLimitClosesTheConnection) {
  TFramedClientPeer peer(fListener->Port());
  ASSERT_TRUE(peer.Connected());
  // One byte more than may be collected, with no frame end; the server may close
  // while the tail is still being written, so the send result is not checked.
  std::string huge = "\x02" + std::string(kDefaultFrameLimit + 1, 'x');
  // The long timeout leaves room to push about kDefaultFrameLimit bytes through the loopback
  // before giving up.
  peer.Send(huge, 20s);
  EXPECT_TRUE(peer.WaitClosed(20s));
  EXPECT_EQ(peer.Pending(), "");
  // The handler never ran, since no frame end ever arrived.
  EXPECT_EQ(fHandled.load(), 0);
  ASSERT_TRUE(WaitForLine("127.0.0.1 Disconnect"));
  // The message names the limit, so it is built from kDefaultFrameLimit and not from a fixed
  // number.
  const std::string limitLine = "Exception: Request longer than " +
                                std::to_string(kDefaultFrameLimit) +
                                " bytes without a frame end; connection closed.";
  EXPECT_TRUE(WaitForLine(limitLine));
}

TEST_F(TTcpListenerTest, TwoConnectionsKeepTheirOwnBuffers) {
  TFramedClientPeer first(fListener->Port());
  TFramedClientPeer second(fListener->Port());
  ASSERT_TRUE(
      first.Send("\x02"
                 "first-"));
  ASSERT_TRUE(
      second.Send("\x02"
                  "second-"));
  // Both connections hold an open frame at the same moment; a shared buffer would mix the two
  // halves into the replies.
  ASSERT_TRUE(first.Send("part\x03"));
  ASSERT_TRUE(second.Send("part\x03"));
  EXPECT_EQ(first.ReadFrame(), std::optional<std::string>("reply:first-part"));
  EXPECT_EQ(second.ReadFrame(), std::optional<std::string>("reply:second-part"));
}

TEST_F(TTcpListenerTest, BusyOrSilentPeerHoldsOnlyItsOwnConnection) {
  TFramedClientPeer silent(fListener->Port());
  ASSERT_TRUE(silent.Send("\x02 no frame end"));
  TFramedClientPeer busy(fListener->Port());
  ASSERT_TRUE(busy.Send("\x02hold\x03"));
  ASSERT_TRUE(WaitUntil([&] { return fHolding.load(); }));
  // Neither the half-sent frame nor the held handler blocks a third connection, which is served at
  // once.
  TFramedClientPeer other(fListener->Port());
  ASSERT_TRUE(other.Send("\x02quick\x03"));
  EXPECT_EQ(other.ReadFrame(), std::optional<std::string>("reply:quick"));
  // Releasing the handler lets the busy connection's reply follow.
  fRelease = true;
  EXPECT_EQ(busy.ReadFrame(), std::optional<std::string>("reply:hold"));
}

TEST_F(TTcpListenerTest, StopEndsSilentAndBusyConnections) {
  TFramedClientPeer silent(fListener->Port());
  ASSERT_TRUE(silent.Connected());
  TFramedClientPeer busy(fListener->Port());
  ASSERT_TRUE(busy.Send("\x02hold\x03"));
  ASSERT_TRUE(WaitUntil([&] { return fHolding.load(); }));
  // Both connections must be logged as connected before Stop, so that two Disconnect lines can be
  // expected afterwards.
  ASSERT_TRUE(WaitForLine("127.0.0.1 Connect", 2));
  // The held request ends only through the stop flag (fRelease stays false).
  fListener->Stop();
  // Active turns false at once; each connection then closes and logs Disconnect and the stop
  // message.
  EXPECT_FALSE(fListener->Active());
  EXPECT_TRUE(silent.WaitClosed());
  EXPECT_TRUE(busy.WaitClosed());
  EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
  EXPECT_EQ(fListener->OpenConnections(), 0u);
  EXPECT_TRUE(WaitForLine("127.0.0.1 Disconnect", 2));
  EXPECT_TRUE(WaitForLine("Exception: Connection closed: the listener was stopped.", 2));
}

TEST_F(TTcpListenerTest, StopDoesNotWaitForAHandlerThatIgnoresIt) {
  TFramedClientPeer peer(fListener->Port());
  ASSERT_TRUE(peer.Send("\x02stubborn\x03"));
  ASSERT_TRUE(WaitUntil([&] { return fHolding.load(); }));
  fListener->Stop();
  // Stop is back while the handler still runs: it joined no connection thread.
  EXPECT_TRUE(fHolding.load());
  // The connection still counts as open while its handler runs, even though its socket is already
  // closed below.
  EXPECT_EQ(fListener->OpenConnections(), 1u);
  EXPECT_TRUE(peer.WaitClosed());
  // Only now does the handler return, letting the open count reach zero.
  fRelease = true;
  EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
}

// The log, tabs and rules a connection uses go with the listener's owner: a listener's
// end waits for every connection to leave, even one whose handler outlasts the stop.
TEST_F(TTcpListenerTest, ListenerEndsOnlyAfterItsConnectionsHaveLeft) {
  TFramedClientPeer peer(fListener->Port());
  ASSERT_TRUE(peer.Send("\x02stubborn\x03"));
  ASSERT_TRUE(WaitUntil([&] { return fHolding.load(); }));
  // Longer than a listener's end once waited before it let a connection go on alone.
  std::thread release([this] {
    std::this_thread::sleep_for(2500ms);
    fRelease = true;
  });
  // Destroying the listener blocks until the held handler returns, which happens about 2.5 s later
  // when the thread sets fRelease.
  fListener.reset();
  // Once reset returns, the handler has been released and the Disconnect line is already in the
  // log.
  EXPECT_FALSE(fHolding.load());
  const std::vector<std::string> lines = LogLines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "127.0.0.1 Disconnect"), lines.end());
  release.join();
  // Without the wait the connection would log into the fixture later on.
  EXPECT_TRUE(WaitForLine("127.0.0.1 Disconnect"));
}

TEST_F(TTcpListenerTest, RestartListensOnTheNewPort) {
  const int firstPort = fListener->Port();
  fListener->Start(firstPort + 1);  // no effect while active
  EXPECT_EQ(fListener->Port(), firstPort);
  fListener->Stop();
  EXPECT_FALSE(fListener->Active());
  // After Stop, nothing accepts on the old port any more.
  EXPECT_FALSE(TFramedClientPeer(firstPort).Connected());

  // A port that is free now: bind one, note it, let it go.
  int freePort = 0;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::tcp::v4(), 0});
    freePort = probe.local_endpoint().port();
  }
  fListener->Start(freePort);
  ASSERT_TRUE(fListener->Active());
  EXPECT_EQ(fListener->Port(), freePort);
  TFramedClientPeer peer(freePort);
  ASSERT_TRUE(
      peer.Send("\x02"
                "again\x03"));
  EXPECT_EQ(peer.ReadFrame(), std::optional<std::string>("reply:again"));
  // Restarting on the new port did not reopen the old one.
  EXPECT_FALSE(TFramedClientPeer(firstPort).Connected());
}

TEST_F(TTcpListenerTest, PortInUseIsRefusedWithAClearMessage) {
  // A second listener, of the Http kind, aimed at the port already in use must be refused and stay
  // inactive.
  TListener second(TListenerKind::Http, MakeContext(), StandInHandler());
  try {
    second.Start(fListener->Port());
    FAIL() << "Start on a port in use succeeded";
  } catch (const EProtocolError& error) {
    EXPECT_EQ(std::string(error.what()),
              "Port " + std::to_string(fListener->Port()) + " is already in use.");
  }
  EXPECT_FALSE(second.Active());

  // Also when the other socket listens on IPv4 only.
  boost::asio::io_context io;
  // This acceptor is bound to IPv4 only, yet Start still treats its port as taken.
  boost::asio::ip::tcp::acceptor v4only(io, {boost::asio::ip::tcp::v4(), 0});
  const int taken = v4only.local_endpoint().port();
  EXPECT_THROW(second.Start(taken), EProtocolError);
  EXPECT_FALSE(second.Active());
  // 70000 lies above the highest TCP port, 65535, so Start throws here as well.
  EXPECT_THROW(second.Start(70000), EProtocolError);
  EXPECT_FALSE(second.Active());
}

TEST(TListenerLifecycle, StopAndDestroyWithoutStartOrWithOpenConnections) {
  // Stop before any Start is allowed: the listener stays inactive and Port stays 0.
  TListener idle(TListenerKind::Tcp, TServerContext{},
                 [](const std::string& text, TServerContext&) { return text; });
  idle.Stop();
  EXPECT_FALSE(idle.Active());
  EXPECT_EQ(idle.Port(), 0);

  // The peer lives outside the block so that it can watch its connection after the listener is
  // destroyed.
  std::optional<TFramedClientPeer> peer;
  {
    TListener listener(TListenerKind::Tcp, TServerContext{},
                       [](const std::string& text, TServerContext&) { return text; });
    listener.Start(0);
    peer.emplace(listener.Port());
    ASSERT_TRUE(
        peer->Send("\x02"
                   "x\x03"));
    EXPECT_EQ(peer->ReadFrame(), std::optional<std::string>("x"));
  }
  // Destroying a listener that still has an open connection closes that connection.
  EXPECT_TRUE(peer->WaitClosed());
}

}  // namespace

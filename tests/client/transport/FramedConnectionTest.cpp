/*
 * Runs TFramedConnection against a TFramedServerPeer on the loopback address, whose handler plays
 * the peer's side on its own thread. A frame is the text between an STX byte and an ETX byte. The
 * tests cover how replies are picked out of raw bytes, and how bytes left over or arriving late
 * feed the next exchange. They also cover time-outs, closes, the frame limit, connect errors, and
 * Abort, Disconnect and ResetAbort. LastTimings reports per-exchange figures, and LastBytes holds
 * a record of the raw bytes while SetKeepBytes is on. TLatch keeps the client and peer threads in
 * step where the order of events matters.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ErrorMessage.h"
#include "FrameReceiver.h"
#include "FramedConnection.h"
#include "ServerPeers.h"

namespace {

constexpr int kWaitMs = 10000;  // per-wait limit wherever no time-out is expected

const std::string kUmlauts =
    "<r>Gr\xC3\xBC\xC3\x9F"
    "e \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80</r>";

// ErrorOf gives the EProtocolError message thrown by the callable, or "(no error)" when it returns
// normally.
constexpr auto ErrorOf = &ErrorMessageOf<EProtocolError>;

// Runs a call that has no time-out of its own on another thread; if it has not
// ended within kWaitMs it is aborted, so the test fails instead of hanging.
template <class Call>
auto RunBounded(TFramedConnection& connection, Call call) {
  // The future from std::async blocks in its destructor until the call ends, so a hung call would
  // hang the test without the abort loop.
  auto future = std::async(std::launch::async, call);
  if (future.wait_for(std::chrono::milliseconds(kWaitMs)) != std::future_status::ready) {
    ADD_FAILURE() << "call did not end in time";
    // Abort is repeated every 10 ms because one issued before the call reaches its wait could
    // leave it blocked.
    while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
      connection.Abort();
  }
  return future;
}

TEST(FramedConnection, ReplyShapesAreReadByTheFramingRules) {
  struct TCase {
    const char* Name;
    std::string Sent;      // raw bytes of the peer's reply
    bool ByteByByte;       // written one byte at a time
    std::string Expected;  // what ExchangeFramed returns
  };
  const std::vector<TCase> cases = {
      {"plain frame", "\x02<a/>\x03", false, "<a/>"},
      {"stray bytes before STX", "junk\r\n\x02<a/>\x03", false, "<a/>"},
      {"junk then a second STX", "\x02junk\x02<a/>\x03", false, "<a/>"},
      {"NUL dropped inside and outside", std::string("\0\x02<a\0/>\0\x03", 9), false, "<a/>"},
      {"empty reply", "\x02\x03", false, ""},
      {"no STX before ETX", "whole\x03", false, "whole"},
      {"multi-byte characters split across reads", "\x02" + kUmlauts + "\x03", true, kUmlauts},
      {"line breaks of every kind kept",
       "\x02"
       "a\rb\nc\r\nd\x03",
       false, "a\rb\nc\r\nd"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::optional<std::string> request;
    {
      TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
        request = connection.ReadFrame();
        if (c.ByteByByte) {
          for (char byte : c.Sent) connection.Write(std::string(1, byte));
        } else {
          connection.Write(c.Sent);
        }
        connection.WaitClosed();
      }});
      TFramedConnection client;
      client.Connect("127.0.0.1", peer.Port());
      EXPECT_EQ(client.ExchangeFramed(kUmlauts, kWaitMs), c.Expected);
      // A successful exchange leaves the connection open; only Disconnect closes it.
      EXPECT_TRUE(client.Connected());
      client.Disconnect();
      EXPECT_FALSE(client.Connected());
    }
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(*request, kUmlauts);
  }
}

TEST(FramedConnection, RequestGoesOutAsOneExactFrame) {
  std::string raw;
  {
    TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
      raw = connection.ReadRawFrame();
      connection.Write("\x02ok\x03");
      connection.WaitClosed();
    }});
    TFramedConnection client;
    client.Connect("127.0.0.1", peer.Port());
    EXPECT_EQ(client.ExchangeFramed(kUmlauts + "\r\n", kWaitMs), "ok");
  }
  // The request goes out exactly as given between STX and ETX, with its CRLF and UTF-8 bytes
  // unchanged.
  EXPECT_EQ(raw, "\x02" + kUmlauts + "\r\n\x03");
}

TEST(FramedConnection, BytesAfterTheReplyAreTakenByTheNextExchange) {
  TLatch secondRead;
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    connection.ReadFrame();
    // Two whole frames and the start of a third come in one write, so exchanges two and three must
    // take them from the buffer.
    connection.Write("\x02one\x03\x02two\x03\x02thr");
    if (connection.ReadFrame()) secondRead.Open();
    // The third frame is finished only after the third request is read, so "three" joins bytes
    // from two separate writes.
    if (connection.ReadFrame()) connection.Write("ee\x03");
    connection.WaitClosed();
  }});
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  EXPECT_EQ(client.ExchangeFramed("<first/>", kWaitMs), "one");
  EXPECT_EQ(client.ExchangeFramed("<second/>", kWaitMs), "two");
  // The latch confirms the peer has read the second request before the third exchange starts.
  EXPECT_TRUE(secondRead.Wait());
  EXPECT_EQ(client.ExchangeFramed("<third/>", kWaitMs), "three");
}

TEST(FramedConnection, LateReplyIsTakenByTheNextExchange) {
  struct TCase {
    const char* Name;
    // Bytes written before the time-out stay buffered and start the next exchange's reply.
    std::string BeforeTimeOut;  // written before the client gives up
    std::string AfterTimeOut;   // written once it has
    std::string Expected;       // what the next exchange returns
  };
  const std::vector<TCase> cases = {
      {"whole reply late", "", "\x02late\x03", "late"},
      {"reply begun before the time-out", "\x02la", "te\x03", "late"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TLatch timedOut;
    TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
      connection.ReadFrame();
      if (!c.BeforeTimeOut.empty()) connection.Write(c.BeforeTimeOut);
      timedOut.Wait();
      connection.Write(c.AfterTimeOut);
      if (connection.ReadFrame()) connection.Write("\x02second\x03");
      if (connection.ReadFrame()) connection.Write("\x02third\x03");
      connection.WaitClosed();
    }});
    TFramedConnection client;
    client.Connect("127.0.0.1", peer.Port());
    // The 200 ms limit runs out because the peer waits on the latch, yet the connection stays
    // open.
    EXPECT_EQ(ErrorOf([&] { client.ExchangeFramed("<a/>", 200); }), "Read timed out.");
    EXPECT_TRUE(client.Connected());
    timedOut.Open();
    // The late reply answers the second request, and each later request gets the reply that
    // follows in turn.
    EXPECT_EQ(client.ExchangeFramed("<b/>", kWaitMs), c.Expected);
    EXPECT_EQ(client.ExchangeFramed("<c/>", kWaitMs), "second");
    EXPECT_EQ(client.ExchangeFramed("<d/>", kWaitMs), "third");
  }
}

TEST(FramedConnection, TimeOutZeroWaitsWithoutLimit) {
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    connection.ReadFrame();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    connection.Write("\x02slow\x03");
    connection.WaitClosed();
  }});
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  // A time-out of 0 waits as long as it takes, so RunBounded guards the test against hanging.
  auto reply = RunBounded(client, [&] { return client.ExchangeFramed("<a/>", 0); });
  EXPECT_EQ(reply.get(), "slow");
}

TEST(FramedConnection, PeerClosingMidFrameDropsThePartAndCloses) {
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    connection.ReadFrame();
    connection.Write("\x02half a re");
    connection.Close();
  }});
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  // The half frame is thrown away, the connection is closed, and a later call fails the same way
  // without connecting.
  EXPECT_EQ(ErrorOf([&] { client.ExchangeFramed("<a/>", kWaitMs); }),
            "Connection Closed Gracefully.");
  EXPECT_FALSE(client.Connected());
  EXPECT_EQ(ErrorOf([&] { client.ExchangeFramed("<a/>", kWaitMs); }),
            "Connection Closed Gracefully.");
}

TEST(FramedConnection, ExchangeWithoutConnectionSendsNothing) {
  TFramedServerPeer peer({[&](TFramedPeerConnection&) {}});
  TFramedConnection client;
  // With no connection, whether never made or closed by Disconnect, the exchange fails with the
  // closed message.
  EXPECT_EQ(ErrorOf([&] { client.ExchangeFramed("<a/>", kWaitMs); }),
            "Connection Closed Gracefully.");
  client.Connect("127.0.0.1", peer.Port());
  client.Disconnect();
  EXPECT_EQ(ErrorOf([&] { client.ExchangeFramed("<a/>", kWaitMs); }),
            "Connection Closed Gracefully.");
}

TEST(FramedConnection, ReplyOverTheLimitFailsAndCloses) {
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    connection.ReadFrame();
    std::string block(1024 * 1024, 'x');
    connection.Write("\x02");
    // More than kDefaultFrameLimit bytes are sent inside one frame, so the client hits its limit
    // before any ETX.
    for (std::size_t sent = 0; sent <= kDefaultFrameLimit; sent += block.size())
      connection.Write(block);
    connection.Write("\x03");
  }});
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  std::string error = ErrorOf([&] { client.ExchangeFramed("<a/>", kWaitMs); });
  // The error names the limit in bytes, and the connection is closed after it.
  EXPECT_NE(error.find("longer than 16777216 bytes"), std::string::npos) << error;
  EXPECT_FALSE(client.Connected());
}

TEST(FramedConnection, LargeRequestAndReplyCrossWhileBothAreWritten) {
  // The peer echoes every block as it arrives: a sender that wrote the whole
  // request before reading would stall against it.
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) { connection.EchoBlocks(); }});
  std::string text;
  while (text.size() < 6 * 1024 * 1024) text += kUmlauts + "\r\n";
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  EXPECT_EQ(client.ExchangeFramed(text, kWaitMs), text);
  EXPECT_EQ(client.ExchangeFramed("<small/>", kWaitMs), "<small/>");
}

TEST(FramedConnection, PeerThatStopsReadingEndsTheWriteAtTheTimeOut) {
  TLatch done;
  TFramedServerPeer peer({[&](TFramedPeerConnection&) { done.Wait(); }});
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  // Far more than the socket buffers of both sides hold.
  std::string text(64 * 1024 * 1024, 'x');
  // The 300 ms limit also bounds the write, and a write time-out closes the connection.
  EXPECT_EQ(ErrorOf([&] { client.ExchangeFramed(text, 300); }), "Write timed out.");
  EXPECT_FALSE(client.Connected());
  done.Open();
}

TEST(FramedConnection, ConnectFailuresNameTheSocketError) {
  unsigned short closedPort;
  {
    boost::asio::io_context io;
    // Binding to port 0 gets a free port, which is released when the block ends, so a connect to
    // it is refused.
    boost::asio::ip::tcp::acceptor probe(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    closedPort = probe.local_endpoint().port();
  }
  TFramedConnection client;
  std::string refused = ErrorOf([&] { client.Connect("127.0.0.1", closedPort); });
  EXPECT_EQ(refused.rfind("Socket Error # ", 0), 0u) << refused;
  EXPECT_NE(refused.find("refused"), std::string::npos) << refused;
  EXPECT_FALSE(client.Connected());
  // 70000 is above the largest TCP port, 65535, and is rejected before any socket call.
  EXPECT_NE(ErrorOf([&] { client.Connect("127.0.0.1", 70000); }).find("out of range"),
            std::string::npos);
}

TEST(FramedConnection, SecondConnectReplacesTheFirst) {
  TLatch firstClosed;
  TFramedServerPeer first({[&](TFramedPeerConnection& connection) {
    if (connection.WaitClosed()) firstClosed.Open();
  }});
  TFramedServerPeer second({[&](TFramedPeerConnection& connection) {
    if (connection.ReadFrame()) connection.Write("\x02second\x03");
    connection.WaitClosed();
  }});
  TFramedConnection client;
  client.Connect("127.0.0.1", first.Port());
  // Connecting again closes the first connection, which the first peer sees as a close.
  client.Connect("127.0.0.1", second.Port());
  EXPECT_TRUE(firstClosed.Wait());
  EXPECT_EQ(client.ExchangeFramed("<a/>", kWaitMs), "second");
}

TEST(FramedConnection, AbortAndDisconnectEndARunningExchange) {
  for (bool useDisconnect : {false, true}) {
    SCOPED_TRACE(useDisconnect ? "Disconnect" : "Abort");
    TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
      connection.ReadFrame();
      connection.WaitClosed();
    }});
    TFramedConnection client;
    client.Connect("127.0.0.1", peer.Port());
    auto call = std::async(std::launch::async,
                           [&] { return ErrorOf([&] { client.ExchangeFramed("<a/>", 0); }); });
    // Disconnect acts only on a running call, so repeat it until the call has ended.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (call.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready &&
           std::chrono::steady_clock::now() < deadline) {
      useDisconnect ? client.Disconnect() : client.Abort();
    }
    ASSERT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(call.get(), "The exchange was aborted.");
    EXPECT_FALSE(client.Connected());
  }
}

TEST(FramedConnection, AbortBeforeTheCallStartsIsNotLost) {
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    connection.Write("\x02late\x03");
    connection.WaitClosed();
  }});
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  // The abort is set while no call is running, and the next call sees it at once.
  client.Abort();
  // Without a limit of its own, this exchange would wait forever if the abort were lost.
  auto aborted =
      RunBounded(client, [&] { return ErrorOf([&] { client.ExchangeFramed("<a/>", 0); }); });
  EXPECT_EQ(aborted.get(), "The exchange was aborted.");
  // The abort holds until it is reset, so Connect refuses as well.
  EXPECT_EQ(ErrorOf([&] { client.Connect("127.0.0.1", peer.Port()); }), "The exchange was aborted.")
      << "the abort holds until it is reset";

  // After ResetAbort, the same client connects and exchanges normally again.
  client.ResetAbort();
  TFramedServerPeer second({[&](TFramedPeerConnection& connection) {
    connection.ReadFrame();
    connection.Write(
        "\x02"
        "again\x03");
    connection.WaitClosed();
  }});
  client.Connect("127.0.0.1", second.Port());
  EXPECT_EQ(client.ExchangeFramed("<a/>", kWaitMs), "again");
}

}  // namespace

namespace {

TEST(FramedConnection, TimingsOfAnExchangeArePlausible) {
  const std::string reply = "<reply>" + std::string(100000, 'r') + "</reply>";
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    while (connection.ReadFrame()) connection.Write("\x02" + reply + "\x03");
  }});
  TFramedConnection client;
  const auto beforeConnect = std::chrono::steady_clock::now();
  client.Connect("127.0.0.1", peer.Port());
  const std::string request = "<request>" + kUmlauts + "</request>";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto beforeExchange = std::chrono::steady_clock::now();
    ASSERT_EQ(client.ExchangeFramed(request, kWaitMs), reply);
    const auto afterExchange = std::chrono::steady_clock::now();
    // Connect is measured once at connect time, so it stays within the span before the first
    // exchange, even in the second round.
    const TExchangeTimings timings = client.LastTimings();
    EXPECT_GT(timings.Connect.count(), 0);
    EXPECT_LE(timings.Connect, beforeExchange - beforeConnect);
    // Plain framed TCP has no TLS handshake and no HTTP status, so those figures stay zero.
    EXPECT_EQ(timings.TlsHandshake.count(), 0);
    EXPECT_GT(timings.FirstByte.count(), 0);
    EXPECT_LE(timings.FirstByte, timings.Total);
    EXPECT_LE(timings.Total, afterExchange - beforeExchange);
    // The byte counts include the STX and ETX, 2 bytes on each side.
    EXPECT_EQ(timings.BytesSent, request.size() + 2);
    EXPECT_EQ(timings.BytesReceived, reply.size() + 2);
    EXPECT_EQ(timings.HttpStatus, 0);
    EXPECT_FALSE(timings.Tls);
  }
}

// The bytes of an exchange are kept as they came: stray bytes, bytes that are not
// UTF-8 and a frame after the reply included, and what came before a failure.
TEST(FramedConnection, LastBytesKeepWhatWentOverTheWire) {
  struct TCase {
    const char* Name;
    std::string Reply;  // written in one piece
    bool CloseAfter;    // the peer closes after writing
    std::string Error;  // "(no error)" when the exchange succeeds
    TReadEnd End;
  };
  const std::vector<TCase> cases = {
      {"stray byte, Latin-1 byte, second frame", "z\x02<a>caf\xE9</a>\x03\x02<b/>\x03", false,
       "(no error)", TReadEnd::Complete},
      {"reply cut by the time-out", "\x02<a>", false, "Read timed out.", TReadEnd::TimedOut},
      {"reply cut by a close", "xy\x02<a>", true, kClosedGracefully, TReadEnd::Closed},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
      connection.ReadFrame();
      connection.Write(c.Reply);
      if (c.CloseAfter) {
        connection.Close();
      } else {
        connection.WaitClosed();
      }
    }});
    TFramedConnection client;
    client.SetKeepBytes(true);
    client.Connect("127.0.0.1", peer.Port());
    const std::string error = ErrorOf(
        [&] { client.ExchangeFramed(kUmlauts, c.End == TReadEnd::Complete ? kWaitMs : 300); });
    EXPECT_EQ(error, c.Error);
    const std::shared_ptr<const TExchangeBytes> bytes = client.LastBytes();
    ASSERT_TRUE(bytes);
    // The request is sent whole even when the reply then fails.
    EXPECT_EQ(bytes->Sent.Bytes, "\x02" + kUmlauts + "\x03");
    EXPECT_EQ(bytes->Sent.End, TReadEnd::Complete);
    // Received keeps every byte the peer wrote, before and after the reply frame, and End tells
    // how the read stopped.
    EXPECT_EQ(bytes->Received.Bytes, c.Reply);
    EXPECT_EQ(bytes->Received.End, c.End);
    EXPECT_EQ(bytes->Received.Kind, TDumpKind::FramedReply);
  }
}

TEST(FramedConnection, FrameLeftFromTheExchangeBeforeStartsTheNextOnesBytes) {
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    connection.ReadFrame();
    connection.Write("\x02<a/>\x03\x02<b/>\x03");
    connection.WaitClosed();
  }});
  TFramedConnection client;
  client.SetKeepBytes(true);
  client.Connect("127.0.0.1", peer.Port());
  EXPECT_EQ(client.ExchangeFramed("<q/>", kWaitMs), "<a/>");
  EXPECT_EQ(client.ExchangeFramed("<r/>", kWaitMs), "<b/>");
  const std::shared_ptr<const TExchangeBytes> bytes = client.LastBytes();
  ASSERT_TRUE(bytes);
  // The second exchange's record starts with the frame left over from the first, and nothing of
  // the first exchange's own reply.
  EXPECT_EQ(bytes->Sent.Bytes, "\x02<r/>\x03");
  EXPECT_EQ(bytes->Received.Bytes, "\x02<b/>\x03");
  EXPECT_EQ(bytes->Received.End, TReadEnd::Complete);
}

// A 16 MiB reply is held once, as the reply, unless someone wants the exchange's
// bytes; a record handed out stays as it was while later exchanges run.
TEST(FramedConnection, KeepsAnExchangesBytesOnlyWhileAsked) {
  // The leading 'z', the STX and the ETX are not part of the reply, which is why the reply is 3
  // bytes shorter than the frame.
  const std::string frame = "z\x02<r>" + std::string(kDefaultFrameLimit - 16, 'a') + "</r>\x03";
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    while (connection.ReadFrame()) connection.Write(frame);
  }});
  TFramedConnection client;
  client.Connect("127.0.0.1", peer.Port());
  std::shared_ptr<const TExchangeBytes> kept;
  for (const bool keep : {false, true, false, true}) {
    SCOPED_TRACE(keep ? "kept" : "not kept");
    client.SetKeepBytes(keep);
    const std::string request = keep ? "<keep/>" : "<drop/>";
    // The reply is returned in full whether or not the bytes are kept.
    EXPECT_EQ(client.ExchangeFramed(request, kWaitMs).size(), frame.size() - 3);
    const std::shared_ptr<const TExchangeBytes> bytes = client.LastBytes();
    if (!keep) {
      // With keeping off, LastBytes gives no record at all, so only the reply holds the large
      // frame.
      EXPECT_FALSE(bytes);
      continue;
    }
    ASSERT_TRUE(bytes);
    EXPECT_EQ(bytes->Sent.Bytes, "\x02" + request + "\x03");
    EXPECT_TRUE(bytes->Received.Bytes == frame) << bytes->Received.Bytes.size() << " bytes";
    EXPECT_EQ(bytes->Received.End, TReadEnd::Complete);
    if (kept) {
      // Each kept exchange hands out a new record rather than overwriting the one held from
      // before.
      EXPECT_NE(kept, bytes) << "each exchange keeps a record of its own";
    }
    kept = bytes;
  }
  // The first kept record still holds its frame after the later exchanges.
  EXPECT_TRUE(kept->Received.Bytes == frame);
}

}  // namespace

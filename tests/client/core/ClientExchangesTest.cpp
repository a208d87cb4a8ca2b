/*
 * Tests the client's exchange layer against local framed TCP and HTTP(S) peers. RunExchange wraps
 * a send in a TExchangeOutcome and turns its exception into the operator's messages.
 * TClientExchanges sends by each route and keeps the timings of the last exchange that got a
 * reply. When switched on, it also keeps that exchange's raw bytes. Abort ends a running send, and
 * ResetAbort comes before the next one. TExchangeWorker runs one send at a time on its own thread
 * and reports a generation to a callback. Only a Collect of an unstopped generation makes Outcome,
 * TakeView and TakeBytesView meaningful.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>

#include "ClientExchanges.h"
#include "FrameReceiver.h"
#include "ServerPeers.h"
#include "TempDir.h"
#include "TestCertificate.h"

namespace {

// A plain reply succeeds with no messages. For an HTTP status error, the local form gives only the
// status line. The remote form (second argument true) gives the server's body under "Server
// Error:", then the status line under "Message:". Any other error passes its text through
// unchanged, even with the remote flag set.
TEST(RunExchange, ErrorsBecomeTheOperatorMessages) {
  const TExchangeOutcome ok = RunExchange([] { return std::string("reply"); });
  EXPECT_TRUE(ok.Succeeded);
  EXPECT_EQ(ok.Reply, "reply");
  EXPECT_TRUE(ok.Messages.empty());

  const auto status = []() -> std::string {
    throw EHttpStatusError(500, "HTTP/1.0 500 Internal Server Error", "<b>broken</b>");
  };
  const TExchangeOutcome local = RunExchange(status);
  EXPECT_FALSE(local.Succeeded);
  EXPECT_EQ(local.Reply, "");
  EXPECT_EQ(local.Messages, std::vector<std::string>{"HTTP/1.0 500 Internal Server Error"});

  const TExchangeOutcome remote = RunExchange(status, true);
  EXPECT_EQ(remote.Messages,
            (std::vector<std::string>{"Server Error: <b>broken</b>",
                                      "Message: HTTP/1.0 500 Internal Server Error"}));

  const TExchangeOutcome failed =
      RunExchange([]() -> std::string { throw EProtocolError("Read timed out."); }, true);
  EXPECT_FALSE(failed.Succeeded);
  EXPECT_EQ(failed.Messages, std::vector<std::string>{"Read timed out."});
}

// Durations are given in microseconds and printed as milliseconds with two decimals, so 420 µs
// prints as 0.42 ms and 1234567 µs as 1234.57 ms. The TLS handshake and HTTP status parts appear
// only when set. The line ends with "framed" or with the TLS session text.
TEST(FormatExchangeTimings, NamesEveryPartAndTheKindOfExchange) {
  using std::chrono::microseconds;
  struct TCase {
    const char* Name;
    TExchangeTimings Timings;
    std::string Expected;
  };
  for (const TCase& c : {
           TCase{.Name = "framed",
          .Timings = {.Connect = microseconds(420),
                     .FirstByte = microseconds(1500),
                     .Total = microseconds(2250),
                     .BytesSent = 12,
                     .BytesReceived = 345},
          .Expected = "connect 0.42 ms, first reply byte 1.50 ms, total 2.25 ms, sent 12 "
                      "bytes, received 345 bytes, framed"},
           TCase{.Name = "HTTPS",
           .Timings = {.Connect = microseconds(100),
                      .TlsHandshake = microseconds(3000),
                      .FirstByte = microseconds(5000),
                      .Total = microseconds(1234567),
                      .BytesSent = 1,
                      .BytesReceived = 2,
                      .HttpStatus = 404,
                      .Tls = true,
                      .TlsSession = "TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256"},
           .Expected = "connect 0.10 ms, TLS handshake 3.00 ms, first reply byte 5.00 ms, "
                       "total 1234.57 ms, sent 1 bytes, received 2 bytes, HTTP 404, "
                       "TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256"},
       }) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FormatExchangeTimings(c.Timings), c.Expected);
  }
}

// A single exchanges object serves both peers in turn, so each check reads the timings of the
// exchange just made.
TEST(ClientExchanges, TimingsFollowEachExchangeThatGotAReply) {
  TFramedServerPeer framed({[](TFramedPeerConnection& connection) {
    while (connection.ReadFrame()) connection.Write(EncodeFrame("<r/>"));
  }});
  THttpServerPeer http([](const THttpRequest& request) {
    return MakeReply(request,
                     request.target() == "/missing" ? http::status::not_found : http::status::ok,
                     "<r/>");
  });
  TClientExchanges exchanges(TTlsTrust{});
  // Before any exchange there are neither timings nor bytes.
  EXPECT_FALSE(exchanges.LastTimings());
  EXPECT_FALSE(exchanges.LastBytes());
  exchanges.Connect("127.0.0.1", std::to_string(framed.Port()), "10000");
  EXPECT_EQ(exchanges.ExchangeTcp("<q/>", false), "<r/>");
  ASSERT_TRUE(exchanges.LastTimings());
  EXPECT_EQ(exchanges.LastTimings()->HttpStatus, 0);
  // The 4 bytes of "<q/>" plus 2 bytes of framing give 6. A framed exchange leaves HttpStatus at
  // 0.
  EXPECT_EQ(exchanges.LastTimings()->BytesSent, 6u);

  EXPECT_EQ(exchanges.PostHttp(http.Url(), "<q/>"), "<r/>");
  ASSERT_TRUE(exchanges.LastTimings());
  EXPECT_EQ(exchanges.LastTimings()->HttpStatus, 200);

  // A 404 makes the outcome fail, yet the timings are still replaced, now with status 404.
  EXPECT_FALSE(
      RunExchange([&] { return exchanges.PostHttp(http.Url("/missing"), "<q/>"); }).Succeeded);
  ASSERT_TRUE(exchanges.LastTimings()) << "an error status is a reply too";
  EXPECT_EQ(exchanges.LastTimings()->HttpStatus, 404);

  exchanges.Disconnect();
  // After Disconnect the TCP send gets no reply, and the earlier timings are cleared rather than
  // kept.
  EXPECT_FALSE(RunExchange([&] { return exchanges.ExchangeTcp("<q/>", false); }).Succeeded);
  EXPECT_FALSE(exchanges.LastTimings()) << "no reply, no timings";
}

// A peer that answers in Latin-1: every row reads the bytes that are not UTF-8 as
// U+FFFD, and the TCP row can re-indent the reply afterwards.
TEST(ClientExchanges, RepliesThatAreNotUtf8ShowReplacementCharacters) {
  // Byte E9 on its own is not valid UTF-8, so the decoded text replaces it with EF BF BD, the
  // UTF-8 form of U+FFFD.
  const std::string latin1 = "<r>caf\xE9</r>";
  const std::string decoded = "<r>caf\xEF\xBF\xBD</r>";
  TFramedServerPeer framed({[&](TFramedPeerConnection& connection) {
    while (connection.ReadFrame()) connection.Write(EncodeFrame(latin1));
  }});
  const auto answer = [&](const THttpRequest& request) {
    return MakeReply(request, http::status::ok, latin1);
  };
  THttpServerPeer http(answer);
  TTempDir dir;
  const TTestCertificate certificate = MakeTestCertificate({"127.0.0.1"});
  std::ofstream(dir.Path() / "trusted.pem") << certificate.CertificatePem;
  THttpServerPeer https(answer, TTlsSetup{.Certificate = certificate});

  TClientExchanges exchanges(TTlsTrust{.ExtraRootsFile = dir.Path() / "trusted.pem"});
  exchanges.SetKeepBytes(true);
  exchanges.Connect("127.0.0.1", std::to_string(framed.Port()), "10000");
  EXPECT_EQ(exchanges.ExchangeTcp("<q/>", false), decoded);
  const TExchangeOutcome reindented =
      RunExchange([&] { return exchanges.ExchangeTcp("<q/>", true); });
  ASSERT_TRUE(reindented.Succeeded) << reindented.Messages.front();
  EXPECT_NE(reindented.Reply.find(decoded), std::string::npos) << reindented.Reply;
  // The kept bytes are the raw frame as received, before any decoding.
  EXPECT_EQ(exchanges.LastBytes()->Received.Bytes, EncodeFrame(latin1));
  EXPECT_EQ(exchanges.PostHttp(http.Url(), "<q/>"), decoded);
  // For HTTP the kept bytes include the response headers; the body after the blank line is still
  // Latin-1.
  EXPECT_TRUE(exchanges.LastBytes()->Received.Bytes.ends_with("\r\n\r\n" + latin1));
  EXPECT_EQ(exchanges.PostHttps(https.Url(), "<q/>"), decoded);
  EXPECT_TRUE(exchanges.LastBytes()->Received.Bytes.ends_with("\r\n\r\n" + latin1));
  // The remote row's client is gone after its post; its bytes are not.
  EXPECT_EQ(exchanges.PostRemoteHttps(https.Url(), "<q/>"), decoded);
  // The kept record is shared, so it stays readable after the remote client that made it is gone.
  const std::shared_ptr<const TExchangeBytes> remote = exchanges.LastBytes();
  ASSERT_TRUE(remote);
  EXPECT_TRUE(remote->Sent.Bytes.starts_with("POST / HTTP/1.0\r\n"));
  EXPECT_TRUE(remote->Received.Bytes.ends_with("\r\n\r\n" + latin1));

  // Switched off, no row keeps its exchange's bytes.
  exchanges.SetKeepBytes(false);
  const std::vector<std::pair<const char*, std::function<std::string()>>> rows = {
      {"TCP", [&] { return exchanges.ExchangeTcp("<q/>", false); }},
      {"HTTP", [&] { return exchanges.PostHttp(http.Url(), "<q/>"); }},
      {"HTTPS", [&] { return exchanges.PostHttps(https.Url(), "<q/>"); }},
      {"remote", [&] { return exchanges.PostRemoteHttps(https.Url(), "<q/>"); }},
  };
  for (const auto& [name, send] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(send(), decoded);
    // With keeping off, every route leaves LastBytes empty, including the routes that kept bytes
    // above.
    EXPECT_FALSE(exchanges.LastBytes());
  }
}

// The peer holds /slow until release opens. Waiting on requestIn ensures Abort lands while the
// send is in flight. The 10-second wait stops a hang from blocking the suite. Release opens only
// after the result is taken, so the peer's handler can finish. ResetAbort is called before the
// /fast post, which then succeeds.
TEST(ClientExchanges, CancelEndsTheRunningSendAndTheNextOneWorks) {
  TLatch requestIn;
  TLatch release;
  THttpServerPeer http([&](const THttpRequest& request) {
    if (request.target() == "/slow") {
      requestIn.Open();
      release.Wait();
    }
    return MakeReply(request, http::status::ok, "<r/>");
  });
  TClientExchanges exchanges(TTlsTrust{});
  auto running = std::async(std::launch::async, [&] {
    return RunExchange([&] { return exchanges.PostHttp(http.Url("/slow"), "<q/>"); });
  });
  ASSERT_TRUE(requestIn.Wait());
  exchanges.Abort();
  ASSERT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const TExchangeOutcome cancelled = running.get();
  release.Open();
  EXPECT_FALSE(cancelled.Succeeded);
  EXPECT_EQ(cancelled.Messages, std::vector<std::string>{kExchangeAborted});

  exchanges.ResetAbort();
  EXPECT_EQ(exchanges.PostHttp(http.Url("/fast"), "<q/>"), "<r/>");
}

// The window's worker: the reply view is made on its thread, a send stopped on
// the way is never collected, and the next one runs.
TEST(ExchangeWorker, MakesTheReplyViewAndDropsAStoppedSend) {
  TLatch requestIn;
  TLatch release;
  THttpServerPeer http([&](const THttpRequest& request) {
    if (request.target() == "/slow") {
      requestIn.Open();
      release.Wait();
    }
    return MakeReply(request, http::status::ok, "<r>\r\n  <a/>\r\n</r>");
  });
  // The worker owns its own TClientExchanges and reports completion by calling the callback with
  // the send's generation, guarded here by the mutex.
  TExchangeWorker worker(TTlsTrust{});
  std::mutex lock;
  std::condition_variable changed;
  std::vector<unsigned> done;
  const auto post = [&](const std::string& target) {
    return worker.Start(
        [url = http.Url(target)](TClientExchanges& exchanges) {
          return exchanges.PostHttp(url, "<q/>");
        },
        true, false,
        [&](unsigned generation) {
          std::lock_guard guard(lock);
          done.push_back(generation);
          changed.notify_all();
        });
  };
  const auto waitDone = [&](std::size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(10), [&] { return done.size() >= count; });
  };

  ASSERT_TRUE(post("/slow"));
  EXPECT_TRUE(worker.Running());
  // Start refuses a second send while one is running and returns false.
  EXPECT_FALSE(post("/fast")) << "one send at a time";
  ASSERT_TRUE(requestIn.Wait());
  // Running turns false as soon as Stop returns. The stopped send's completion still arrives once
  // release frees the peer, but Collect rejects its generation.
  worker.Stop();
  release.Open();
  EXPECT_FALSE(worker.Running());
  ASSERT_TRUE(waitDone(1));
  EXPECT_FALSE(worker.Collect(done[0])) << "a stopped send is not collected";

  // A new send runs after a stopped one, and its generation is collected.
  ASSERT_TRUE(post("/fast"));
  ASSERT_TRUE(waitDone(2));
  ASSERT_TRUE(worker.Collect(done[1]));
  EXPECT_FALSE(worker.Running());
  ASSERT_TRUE(worker.Outcome().Succeeded);
  const TPaneView view = worker.TakeView();
  // The reply's CR LF pairs become LF in the view, giving three lines.
  EXPECT_EQ(view.Text, QStringLiteral("<r>\n  <a/>\n</r>"));
  EXPECT_EQ(view.LineCount(), 3);
}

// The worker reads a kept exchange for the bytes window, so the window only shows it:
// headings, rows sharing the record, and the notes on the rows they concern.
TEST(ClientExchanges, WorkerMakesTheBytesViewOfAKeptExchange) {
  // The reply has one stray byte before STX, then 51 bytes of text and ETX, 54 bytes in all. The
  // text is "<r>" (3), 40 'a', "caf" (3), E9 (1) and "</r>" (4). E9 sits at offset 2+46 = 48 of
  // the received bytes. The frame, counting STX and ETX, is 53 bytes.
  const std::string reply = "z\x02<r>" + std::string(40, 'a') + "caf\xE9</r>\x03";
  TFramedServerPeer framed({[&](TFramedPeerConnection& connection) {
    while (connection.ReadFrame()) connection.Write(reply);
  }});
  TExchangeWorker worker(TTlsTrust{});
  worker.Exchanges().Connect("127.0.0.1", std::to_string(framed.Port()), "10000");
  std::mutex lock;
  std::condition_variable changed;
  std::optional<unsigned> done;
  // Each call clears done, starts a TCP exchange, waits up to 10 seconds for the callback,
  // collects that generation and takes the bytes view.
  const auto exchange = [&] {
    done.reset();
    EXPECT_TRUE(worker.Start(
        [](TClientExchanges& exchanges) { return exchanges.ExchangeTcp("<q/>", false); }, true,
        false,
        [&](unsigned generation) {
          std::lock_guard guard(lock);
          done = generation;
          changed.notify_all();
        }));
    std::unique_lock guard(lock);
    EXPECT_TRUE(
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return done.has_value(); }));
    EXPECT_TRUE(done && worker.Collect(*done));
    return worker.TakeBytesView();
  };

  // While keeping is off, the view has no record, an empty heading and no rows.
  const TExchangeBytesView none = exchange();
  EXPECT_FALSE(none.Bytes);
  EXPECT_EQ(none.Received.Heading, "");
  EXPECT_EQ(none.Received.Rows.Count(), 0u);

  worker.Exchanges().SetKeepBytes(true);
  const TExchangeBytesView kept = exchange();
  ASSERT_TRUE(kept.Bytes);
  EXPECT_EQ(kept.Bytes, worker.Exchanges().LastBytes());
  // The rows read the kept record's buffer directly, so the view holds no copy of the bytes.
  EXPECT_EQ(&kept.Received.Rows.Bytes(), &kept.Bytes->Received.Bytes) << "shared, not copied";
  EXPECT_EQ(kept.Sent.Heading, "sent: framed TCP, 6 bytes");
  EXPECT_EQ(kept.Received.Heading,
            "received: framed TCP, " + std::to_string(reply.size()) + " bytes");
  EXPECT_EQ(kept.Received.Rows.Count(), 4u);
  const std::map<std::size_t, std::vector<std::string>> notes = {
      {0, {"1 byte before STX dropped", "frame of 53 bytes, text of 51 characters"}},
      {3, {"not UTF-8 at offset 48"}},
  };
  // Notes are keyed by row index, so the framing notes attach to row 0 and the UTF-8 note to row
  // 3.
  EXPECT_EQ(kept.Received.Notes, notes);
  worker.Exchanges().Disconnect();
}

}  // namespace

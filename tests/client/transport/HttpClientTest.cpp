#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "ErrorMessage.h"
#include "FrameReceiver.h"
#include "HttpClient.h"
#include "ServerPeers.h"
#include "TempDir.h"

namespace {

// Escaped request and reply body shared by several tests. Its size() is a byte count, which the
// Content-Length check in the header test relies on.
const std::string kUmlauts =
    "<r>Gr\xC3\xBC\xC3\x9F"
    "e \xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80</r>";

// Handler that replies 200 with the request's own body, so a successful post returns exactly what
// it sent.
THttpResponse Echo(const THttpRequest& request) {
  return MakeReply(request, http::status::ok, request.body());
}

// ErrorMessageOf fixed to EProtocolError. Callers pass a lambda and compare the returned message.
// The interim-reply test expects "(no error)" when the call does not throw.
constexpr auto ErrorOf = &ErrorMessageOf<EProtocolError>;

// Returns "(none)" for an absent field, so one EXPECT_EQ can check that a header such as
// Authorization was not sent.
std::string Header(const THttpRequest& request, http::field field) {
  auto found = request.find(field);
  return found == request.end() ? "(none)" : std::string(found->value());
}

// A certificate for 127.0.0.1 and a trust file holding it, made once per test.
class HttpsTest : public ::testing::Test {
 protected:
  // Runs before each test. The temporary ofstream is flushed and closed at the end of its
  // statement, so the trust file is complete before any client reads it.
  void SetUp() override {
    fCertificate = MakeTestCertificate({"127.0.0.1"});
    fTrustFile = fDir.Path() / "trusted.pem";
    std::ofstream(fTrustFile) << fCertificate.CertificatePem;
  }

  // Builds a server setup from the fixture's certificate. The defaults of 0 are passed through
  // unchanged; only the TLS version tests pass explicit bounds.
  TTlsSetup Tls(int minVersion = 0, int maxVersion = 0) const {
    return TTlsSetup{
        .Certificate = fCertificate, .MinVersion = minVersion, .MaxVersion = maxVersion};
  }
  // Trust that names only the fixture's trust file as extra roots.
  TTlsTrust Trust() const { return TTlsTrust{.ExtraRootsFile = fTrustFile}; }

  // Owns the temporary directory. It is declared first, so it exists before SetUp writes the trust
  // file into it.
  TTempDir fDir;
  TTestCertificate fCertificate;
  std::filesystem::path fTrustFile;
};

// One post per client kind, then every request header the peer saw is checked. Only the plain HTTP
// row speaks HTTP/1.1, and only the HTTPS row leaves out Content-Type and sends the longer Accept
// list.
TEST_F(HttpsTest, EachRowSendsItsOwnRequestHeaders) {
  struct TCase {
    const char* Name;
    THttpClientKind Kind;
    bool UsesTls;
    // Boost.Beast encodes the version as major*10+minor, so 10 in the rows below means HTTP/1.0.
    unsigned HttpVersion;  // 11: HTTP/1.1
    std::string Accept;
    std::string ContentType;  // "(none)": not sent
  };
  const std::vector<TCase> cases = {
      {.Name = "HTTP row",
       .Kind = THttpClientKind::Http,
       .UsesTls = false,
       .HttpVersion = 11,
       .Accept = "text/html, */*",
       .ContentType = "text/html"},
      {.Name = "HTTPS row",
       .Kind = THttpClientKind::Https,
       .UsesTls = true,
       .HttpVersion = 10,
       .Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8",
       .ContentType = "(none)"},
      {.Name = "remote HTTPS row",
       .Kind = THttpClientKind::RemoteHttps,
       .UsesTls = true,
       .HttpVersion = 10,
       .Accept = "text/html, */*",
       .ContentType = "text/html"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // A new peer per row keeps Seen() and Port() limited to that row. An engaged optional selects
    // a TLS server; nullopt selects plain HTTP.
    THttpServerPeer peer(Echo, c.UsesTls ? std::optional(Tls()) : std::nullopt);
    THttpClient client(c.Kind, Trust());
    // The query string must reach the server untouched, as the target check below requires.
    EXPECT_EQ(client.PostText(peer.Url("/interface?x=1"), kUmlauts), kUmlauts);
    std::vector<TSeenRequest> seen = peer.Seen();
    ASSERT_EQ(seen.size(), 1u);
    const THttpRequest& request = seen[0].Request;
    EXPECT_EQ(request.method(), http::verb::post);
    EXPECT_EQ(request.target(), "/interface?x=1");
    EXPECT_EQ(request.version(), c.HttpVersion);
    EXPECT_EQ(Header(request, http::field::accept), c.Accept);
    EXPECT_EQ(Header(request, http::field::content_type), c.ContentType);
    // Host is expected with the explicit port, even though it is the peer's own.
    EXPECT_EQ(Header(request, http::field::host), "127.0.0.1:" + std::to_string(peer.Port()));
    EXPECT_EQ(Header(request, http::field::content_length), std::to_string(kUmlauts.size()));
    EXPECT_EQ(Header(request, http::field::authorization), "(none)");
    EXPECT_EQ(request.body(), kUmlauts);
    // The peer reports 0 for a plain connection and the OpenSSL version constant for a TLS one.
    EXPECT_EQ(seen[0].TlsVersion, c.UsesTls ? TLS1_2_VERSION : 0);
  }
}

// Three posts per row. The plain HTTP client keeps one connection for all three, while the HTTPS
// client opens a new connection for each post.
TEST_F(HttpsTest, OnlyTheHttpRowKeepsItsConnection) {
  struct TCase {
    const char* Name;
    THttpClientKind Kind;
    bool UsesTls;
    int Connections;  // for three posts
  };
  for (const TCase& c :
       {TCase{
            .Name = "HTTP row", .Kind = THttpClientKind::Http, .UsesTls = false, .Connections = 1},
        TCase{.Name = "HTTPS row",
        .Kind = THttpClientKind::Https,
        .UsesTls = true,
        .Connections = 3}}) {
    SCOPED_TRACE(c.Name);
    THttpServerPeer peer(Echo, c.UsesTls ? std::optional(Tls()) : std::nullopt);
    THttpClient client(c.Kind, Trust());
    // Each post carries a different body, so a reply left over from an earlier exchange would fail
    // the comparison.
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(client.PostText(peer.Url(), "<n>" + std::to_string(i) + "</n>"),
                "<n>" + std::to_string(i) + "</n>");
    EXPECT_EQ(peer.Connections(), c.Connections);
    EXPECT_EQ(peer.Seen().size(), 3u);
  }
}

// The peer closes after every reply, so the second post finds its kept connection dead. Two seen
// requests and two connections show it reconnected once and did not send the body twice.
TEST(HttpClient, KeptConnectionClosedByTheServerIsReplacedOnce) {
  THttpServerPeer peer(Echo);
  peer.SetCloseAfterReply(true);
  THttpClient client(THttpClientKind::Http, {});
  EXPECT_EQ(client.PostText(peer.Url(), "<one/>"), "<one/>");
  EXPECT_EQ(client.PostText(peer.Url(), "<two/>"), "<two/>");
  std::vector<TSeenRequest> seen = peer.Seen();
  ASSERT_EQ(seen.size(), 2u);  // each request reached the server exactly once
  EXPECT_EQ(seen[1].Request.body(), "<two/>");
  EXPECT_EQ(peer.Connections(), 2);
}

// "/hop/N" redirects to "/hop/N-1" with the given status; "/hop/0" answers.
THttpServerPeer::THandler RedirectChain(http::status status) {
  // The status is captured by value, so the handler stays valid after RedirectChain returns.
  return [status](const THttpRequest& request) {
    std::string target(request.target());
    // The number after the last '/' is the hop count; for example "/hop/3" gives 3. Only targets
    // of that form are ever requested.
    int hop = std::stoi(target.substr(target.rfind('/') + 1));
    // The final hop answers "METHOD:body", which shows whether a redirect repeated the POST with
    // its body or turned it into a GET.
    if (hop == 0) {
      return MakeReply(request, http::status::ok,
                       std::string(http::to_string(request.method())) + ":" + request.body());
    }
    THttpResponse response = MakeReply(request, status, "moved");
    response.set(http::field::location, hop % 2
                                            ? "/hop/" + std::to_string(hop - 1)
                                            : "http://" + std::string(request[http::field::host]) +
                                                  "/hop/" + std::to_string(hop - 1));
    return response;
  };
}

TEST(HttpClient, RedirectsAreFollowedUpToTheLimit) {
  struct TCase {
    const char* Name;
    http::status Status;
    int Hops;
    // Only a prefix is compared, so an error message may carry more text after it.
    std::string Expected;  // reply, or the start of the error
  };
  const std::vector<TCase> cases = {
      {.Name = "307 repeats the POST",
       .Status = http::status::temporary_redirect,
       .Hops = 2,
       .Expected = "POST:<a/>"},
      {.Name = "308 repeats the POST",
       .Status = http::status::permanent_redirect,
       .Hops = 1,
       .Expected = "POST:<a/>"},
      {.Name = "303 fetches with GET",
       .Status = http::status::see_other,
       .Hops = 1,
       .Expected = "GET:"},
      {.Name = "302 after POST fetches with GET",
       .Status = http::status::found,
       .Hops = 1,
       .Expected = "GET:"},
      {.Name = "exactly the limit",
       .Status = http::status::temporary_redirect,
       .Hops = THttpClient::kMaxRedirects,
       .Expected = "POST:<a/>"},
      {.Name = "one past the limit",
       .Status = http::status::temporary_redirect,
       .Hops = THttpClient::kMaxRedirects + 1,
       .Expected = "Too many redirects: more than 10"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpServerPeer peer(RedirectChain(c.Status));
    THttpClient client(THttpClientKind::Http, {});
    std::string result;
    try {
      // A protocol error is turned into its message so that replies and errors can share one
      // prefix check.
      result = client.PostText(peer.Url("/hop/" + std::to_string(c.Hops)), "<a/>");
    } catch (const EProtocolError& error) {
      result = error.what();
    }
    EXPECT_EQ(result.substr(0, c.Expected.size()), c.Expected);
    // The server sees the first request plus one per followed redirect. With kMaxRedirects + 1
    // hops, that is kMaxRedirects + 1 requests: the last redirect received is refused rather than
    // followed.
    EXPECT_EQ(peer.Seen().size(),
              static_cast<std::size_t>(std::min(c.Hops, THttpClient::kMaxRedirects) + 1));
  }
}

// The charset named in Content-Type is ignored, and the reply bytes come back unchanged over both
// transports.
TEST_F(HttpsTest, ReplyIsTakenAsUtf8WhateverCharsetItNames) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
    THttpServerPeer peer(
        [](const THttpRequest& request) {
          // The header names a different charset, yet the expected reply is the same bytes the
          // handler sent.
          return MakeReply(request, http::status::ok, kUmlauts, "text/html; charset=iso-8859-1");
        },
        tls ? std::optional(Tls()) : std::nullopt);
    THttpClient client(tls ? THttpClientKind::Https : THttpClientKind::Http, Trust());
    EXPECT_EQ(client.PostText(peer.Url(), "<a/>"), kUmlauts);
  }
}

TEST_F(HttpsTest, ErrorStatusCarriesStatusLineAndBody) {
  for (THttpClientKind kind : {THttpClientKind::Http, THttpClientKind::RemoteHttps}) {
    // The expected status line follows the request version of each kind: HTTP/1.1 for plain,
    // HTTP/1.0 for remote HTTPS, as in the header test.
    bool tls = kind != THttpClientKind::Http;
    THttpServerPeer peer(
        [](const THttpRequest& request) {
          // Only "<bad/>" fails, so the same peer can serve the follow-up post that checks the
          // client still works.
          if (request.body() == "<bad/>")
            return MakeReply(request, http::status::internal_server_error, "boom " + kUmlauts,
                             "text/plain");
          return Echo(request);
        },
        tls ? std::optional(Tls()) : std::nullopt);
    THttpClient client(kind, Trust());
    try {
      client.PostText(peer.Url(), "<bad/>");
      // Reached only if PostText returned instead of throwing the status error.
      ADD_FAILURE() << "no error";
    } catch (const EHttpStatusError& error) {
      EXPECT_EQ(error.Status(), 500);
      EXPECT_EQ(std::string(error.what()),
                std::string(tls ? "HTTP/1.0" : "HTTP/1.1") + " 500 Internal Server Error");
      EXPECT_EQ(error.Body(), "boom " + kUmlauts);
    }
    // The client stays usable.
    EXPECT_EQ(client.PostText(peer.Url(), "<good/>"), "<good/>");
  }
}

// The reply body is one byte longer than kDefaultFrameLimit, so the expected message names the
// limit. One seen request shows the post was not retried.
TEST(HttpClient, ReplyOverTheLimitFails) {
  THttpServerPeer peer([](const THttpRequest& request) {
    return MakeReply(request, http::status::ok, std::string(kDefaultFrameLimit + 1, 'x'));
  });
  THttpClient client(THttpClientKind::Http, {});
  EXPECT_EQ(ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); }),
            "The reply is longer than 16777216 bytes.");
  EXPECT_EQ(peer.Seen().size(), 1u);
}

// The handler blocks on the latch, so the 300 ms exchange time-out ends the post first.
TEST(HttpClient, SilentServerEndsAtTheExchangeTimeOut) {
  TLatch release;
  THttpServerPeer peer([&](const THttpRequest& request) {
    release.Wait();
    return MakeReply(request, http::status::ok, "too late");
  });
  THttpClient client(THttpClientKind::Http, {});
  client.SetExchangeTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); }),
            "The HTTP exchange timed out after 300 ms.");
  // Opening the latch lets the blocked handler return before the peer is destroyed. Without it,
  // the handler would wait forever.
  release.Open();
}

TEST(HttpClient, AbortEndsARunningPost) {
  TLatch release;
  THttpServerPeer peer([&](const THttpRequest& request) {
    release.Wait();
    return MakeReply(request, http::status::ok, "too late");
  });
  THttpClient client(THttpClientKind::Http, {});
  // The post runs on its own thread, so Abort can be called while it is starting or already
  // waiting for the reply.
  auto call = std::async(std::launch::async,
                         [&] { return ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); }); });
  // One abort is enough even when it comes before the post has started.
  client.Abort();
  // Bounds the wait so that a post the abort fails to end is reported instead of hanging the test.
  ASSERT_EQ(call.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Released before get(), so the peer's handler is no longer blocked when the test moves on.
  release.Open();
  EXPECT_EQ(call.get(), "The exchange was aborted.");
  // The abort stays in force: a new post fails at once with the same message until ResetAbort is
  // called.
  EXPECT_EQ(ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); }), "The exchange was aborted.");
  // The client is usable again once the abort is reset.
  client.ResetAbort();
  THttpServerPeer second(Echo);
  EXPECT_EQ(client.PostText(second.Url(), "<b/>"), "<b/>");
}

// A server that says "100 Continue" (and another interim reply) before its answer.
TEST(HttpClient, InterimRepliesBeforeTheAnswerArePassedOver) {
  namespace asio = boost::asio;
  // A hand-written server, so the exact reply bytes, interim replies included, are under the
  // test's control.
  asio::io_context io;
  // Port 0 makes the system pick a free port, which is read back through local_endpoint for the
  // URL.
  asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string url =
      "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  // Accepts a single connection; on an accept error the thread simply returns.
  std::thread peer([&] {
    boost::system::error_code ec;
    asio::ip::tcp::socket socket(io);
    acceptor.accept(socket, ec);
    if (ec) return;
    std::string request;
    // Reads until the body "<a/>" has arrived, so the whole request is in before any reply is
    // written.
    asio::read_until(socket, asio::dynamic_buffer(request), "<a/>", ec);
    // Two 1xx replies precede the real answer. Content-Length 5 matches the five bytes of "<ok/>",
    // and Connection: close ends the exchange.
    asio::write(socket,
                asio::buffer(std::string("HTTP/1.1 100 Continue\r\n\r\n"
                                         "HTTP/1.1 102 Processing\r\n\r\n"
                                         "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                         "Connection: close\r\n\r\n<ok/>")),
                ec);
    // Closing the sending side signals end of stream after the answer.
    socket.shutdown(asio::ip::tcp::socket::shutdown_send, ec);
  });
  THttpClient client(THttpClientKind::Http, {});
  client.SetExchangeTimeout(std::chrono::seconds(10));
  std::string reply;
  const std::string error = ErrorOf([&] { reply = client.PostText(url, "<a/>"); });
  acceptor.close();
  peer.join();
  EXPECT_EQ(error, "(no error)");
  EXPECT_EQ(reply, "<ok/>");
  // The recorded status is the final 200, not either of the interim ones.
  EXPECT_EQ(client.LastTimings().HttpStatus, 200);
}

TEST(HttpClient, RefusedConnectionNamesTheSocketError) {
  // A port found by binding to port 0 and then closing the acceptor, so most likely nothing
  // listens there and connecting is refused.
  unsigned short closedPort;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor probe(
        io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    closedPort = probe.local_endpoint().port();
  }
  THttpClient client(THttpClientKind::Http, {});
  std::string error = ErrorOf(
      [&] { client.PostText("http://127.0.0.1:" + std::to_string(closedPort) + "/", "<a/>"); });
  // rfind with position 0 returns 0 only when the string starts with the prefix; this starts-with
  // idiom recurs below.
  EXPECT_EQ(error.rfind("Socket Error # ", 0), 0u) << error;
  EXPECT_NE(error.find("refused"), std::string::npos) << error;
}

TEST_F(HttpsTest, ServerCertificateMustBeTrustedAndForTheHost) {
  struct TCase {
    const char* Name;
    std::vector<std::string> CertificateHosts;
    bool TrustIt;  // its certificate goes into the trust file
    std::string ErrorPart;
    std::string Explained;  // the second line, after the TLS layer's reason
  };
  // One trust file path, rewritten for each row.
  const std::string trustFile = (fDir.Path() / "case.pem").string();
  const std::vector<TCase> cases = {
      {.Name = "not trusted",
       .CertificateHosts = {"127.0.0.1"},
       .TrustIt = false,
       .ErrorPart = "certificate verify failed",
       .Explained = "The server's certificate \"CN=127.0.0.1\" (issued by \"CN=127.0.0.1\") is "
                    "self-signed and not trusted: add the certificate itself to \"" +
                    trustFile + "\"."},
      {.Name = "issued for another host",
       .CertificateHosts = {"wrong.example"},
       .TrustIt = true,
       .ErrorPart = "IP address mismatch",
       .Explained = "The server's certificate \"CN=wrong.example\" (issued by "
                    "\"CN=wrong.example\") is issued for wrong.example, not 127.0.0.1: use a URL "
                    "with one of those names, or give the server a certificate for 127.0.0.1."},
      {.Name = "issued for another address",
       .CertificateHosts = {"127.0.0.2"},
       .TrustIt = true,
       .ErrorPart = "IP address mismatch",
       .Explained = "The server's certificate \"CN=127.0.0.2\" (issued by \"CN=127.0.0.2\") is "
                    "issued for 127.0.0.2, not 127.0.0.1: use a URL with one of those names, or "
                    "give the server a certificate for 127.0.0.1."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTestCertificate certificate = MakeTestCertificate(c.CertificateHosts);
    // For the untrusted row, the file holds the fixture's certificate rather than the server's.
    // The file is valid but does not cover this server.
    std::ofstream(trustFile) << (c.TrustIt ? certificate.CertificatePem
                                           : fCertificate.CertificatePem);
    THttpServerPeer peer(Echo, TTlsSetup{.Certificate = certificate});
    // Both TLS client kinds must give the same two-line message.
    for (THttpClientKind kind : {THttpClientKind::Https, THttpClientKind::RemoteHttps}) {
      THttpClient client(kind, TTlsTrust{.ExtraRootsFile = trustFile});
      std::string error = ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); });
      // The TLS layer's line first, as it always was; the words and the fix after it.
      const std::size_t lineEnd = error.find('\n');
      ASSERT_NE(lineEnd, std::string::npos) << error;
      // The first line starts with the TLS handshake prefix, and the TLS layer's reason must
      // appear before the line break.
      EXPECT_EQ(error.rfind("TLS handshake with 127.0.0.1:", 0), 0u) << error;
      EXPECT_NE(error.substr(0, lineEnd).find(c.ErrorPart), std::string::npos) << error;
      EXPECT_EQ(error.substr(lineEnd + 1), c.Explained);
    }
    // The handshake failed before any request, so the peer recorded nothing for either client
    // kind.
    EXPECT_TRUE(peer.Seen().empty());  // nothing was sent
  }
}

// The look at a server's TLS completes the handshake whatever the check finds, and
// sends nothing over a connection it could not verify, nor over one it could.
TEST_F(HttpsTest, InspectTlsReportsTheCheckAndSendsNothing) {
  struct TCase {
    const char* Name;
    bool Trusted;
    bool Verified;
    std::string Result;
    std::string Explained;
  };
  for (const TCase& c :
       {TCase{
            .Name = "trusted", .Trusted = true, .Verified = true, .Result = "ok", .Explained = ""},
        TCase{.Name = "not trusted",
        .Trusted = false,
        .Verified = false,
        .Result = "self-signed certificate",
        .Explained = "add the certificate itself to --cafile PEM."}}) {
    SCOPED_TRACE(c.Name);
    THttpServerPeer peer(Echo, Tls());
    // The untrusted row passes an empty roots file. AddCertificateTo replaces the file name in the
    // fix text, which is why the explanation ends with "--cafile PEM.".
    THttpClient client(THttpClientKind::Https,
                       TTlsTrust{.ExtraRootsFile = c.Trusted ? fTrustFile : "",
                                 .AddCertificateTo = "--cafile PEM"});
    client.SetExchangeTimeout(std::chrono::seconds(10));
    // InspectTls returns its findings in a report instead of throwing when verification fails.
    const TTlsPeerReport report = client.InspectTls(peer.Url());
    EXPECT_EQ(report.Verified, c.Verified);
    EXPECT_EQ(report.Result, c.Result);
    // The same session string the timings test expects for the test certificate's RSA key.
    EXPECT_EQ(report.Session, "TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256");
    EXPECT_EQ(report.Chain.rfind("certificate 0:\n  subject: CN=127.0.0.1\n", 0), 0u)
        << report.Chain;
    if (c.Explained.empty()) {
      EXPECT_EQ(report.Explanation, "");
    } else {
      EXPECT_TRUE(report.Explanation.ends_with(c.Explained)) << report.Explanation;
    }
    // No failed handshakes and exactly one connection: the inspection completes the handshake even
    // when the certificate cannot be verified.
    EXPECT_EQ(peer.FailedHandshakes(), 0);
    EXPECT_EQ(peer.Connections(), 1);
    EXPECT_TRUE(peer.Seen().empty());
    // The same client still refuses to post to a server it cannot verify.
    if (!c.Trusted) {
      // Inspecting does not relax the check: the later post is still refused.
      EXPECT_THROW(client.PostText(peer.Url(), "<a/>"), EProtocolError);
    }
    EXPECT_TRUE(peer.Seen().empty());
  }
  THttpClient client(THttpClientKind::Https, Trust());
  // A plain http URL cannot be inspected and is rejected with EProtocolError.
  EXPECT_THROW(client.InspectTls("http://127.0.0.1:1/"), EProtocolError);
}

// The window reads the trust file beside it and the user's; the fix names the one in use.
TEST_F(HttpsTest, TheFixNamesTheTrustFileInUse) {
  // Two candidate trust files. The one beside the program is used when present; otherwise the
  // user's file is used.
  const std::filesystem::path beside = fDir.Path() / "program" / "trusted.pem";
  const std::filesystem::path user = fDir.Path() / "config" / "trusted.pem";
  struct TCase {
    const char* Name;
    bool BesideExists;
    std::filesystem::path Named;
  };
  THttpServerPeer peer(Echo, Tls());
  for (const TCase& c :
       {TCase{.Name = "beside the program", .BesideExists = true, .Named = beside},
        TCase{.Name = "installed: none beside", .BesideExists = false, .Named = user}}) {
    SCOPED_TRACE(c.Name);
    // Clears the beside directory each row. remove_all also succeeds when nothing is there yet.
    std::filesystem::remove_all(beside.parent_path());
    if (c.BesideExists) {
      std::filesystem::create_directories(beside.parent_path());
      // The beside file exists but trusts a certificate for another host, so the post still fails
      // and the fix must name this file.
      std::ofstream(beside) << MakeTestCertificate({"other.example"}).CertificatePem;
    }
    // With no beside file, the expected fix text names UserRootsFile instead.
    THttpClient client(THttpClientKind::Https,
                       TTlsTrust{.ExtraRootsFile = beside, .UserRootsFile = user});
    const std::string error = ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); });
    EXPECT_TRUE(error.ends_with("add the certificate itself to \"" + c.Named.string() + "\"."))
        << error;
  }
}

// Servers limited to TLS 1.1 only or TLS 1.3 only both fail at the handshake, before any request
// is sent.
TEST_F(HttpsTest, ServerWithoutTls12IsRefused) {
  struct TCase {
    const char* Name;
    TTlsSetup Setup;
  };
  const std::vector<TCase> cases = {
      {.Name = "TLS 1.1 only",
       .Setup = TTlsSetup{.Certificate = fCertificate,
                          .MinVersion = TLS1_1_VERSION,
                          .MaxVersion = TLS1_1_VERSION,
                          .AllowLegacy = true}},
      {.Name = "TLS 1.3 only",
       .Setup = TTlsSetup{.Certificate = fCertificate,
                          .MinVersion = TLS1_3_VERSION,
                          .MaxVersion = TLS1_3_VERSION}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    THttpServerPeer peer(Echo, c.Setup);
    THttpClient client(THttpClientKind::Https, Trust());
    std::string error = ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); });
    EXPECT_EQ(error.rfind("TLS handshake with 127.0.0.1:", 0), 0u) << error;
    EXPECT_TRUE(peer.Seen().empty());
  }
  // The same server allowing 1.2 among others is accepted, and 1.2 is what is spoken.
  THttpServerPeer peer(Echo, Tls(TLS1_1_VERSION, TLS1_3_VERSION));
  THttpClient client(THttpClientKind::Https, Trust());
  EXPECT_EQ(client.PostText(peer.Url(), kUmlauts), kUmlauts);
  ASSERT_EQ(peer.Seen().size(), 1u);
  EXPECT_EQ(peer.Seen()[0].TlsVersion, TLS1_2_VERSION);
}

TEST_F(HttpsTest, ServerWithoutForwardSecrecyIsRefused) {
  // AES-CBC with RSA key exchange: suites the client no longer offers.
  TTlsSetup legacy = Tls(TLS1_2_VERSION, TLS1_2_VERSION);
  // Only suites with RSA key exchange are offered, so the client finds no suite it shares with the
  // server.
  legacy.Ciphers = "AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256";
  THttpServerPeer peer(Echo, legacy);
  for (THttpClientKind kind : {THttpClientKind::Https, THttpClientKind::RemoteHttps}) {
    THttpClient client(kind, Trust());
    std::string error = ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); });
    EXPECT_EQ(error.rfind("TLS handshake with 127.0.0.1:", 0), 0u) << error;
  }
  // Checked after both client kinds: neither handshake got as far as a request.
  EXPECT_TRUE(peer.Seen().empty());
}

TEST_F(HttpsTest, RedirectFromHttpsNeverLeadsToPlainHttp) {
  THttpServerPeer plain(Echo);
  THttpServerPeer secureTarget(Echo, Tls());
  struct TCase {
    const char* Name;
    std::string Location;
    std::string Expected;  // reply, or the error
  };
  // The refused URL appears verbatim at the end of the expected error.
  const std::vector<TCase> cases = {
      {.Name = "to plain HTTP",
       .Location = plain.Url("/moved"),
       .Expected = "Redirect from HTTPS to plain HTTP refused: " + plain.Url("/moved")},
      {.Name = "to another HTTPS place",
       .Location = secureTarget.Url("/moved"),
       .Expected = "<a/>"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Captures the row by reference. The peer is rebuilt inside the loop, so it never outlives the
    // row it points to.
    THttpServerPeer redirecting(
        [&c](const THttpRequest& request) {
          THttpResponse response = MakeReply(request, http::status::temporary_redirect, "moved");
          response.set(http::field::location, c.Location);
          return response;
        },
        Tls());
    for (THttpClientKind kind : {THttpClientKind::Https, THttpClientKind::RemoteHttps}) {
      THttpClient client(kind, Trust());
      std::string result;
      try {
        result = client.PostText(redirecting.Url(), "<a/>");
      } catch (const EProtocolError& error) {
        result = error.what();
      }
      // Exact comparison: the error must be just the refusal and the URL.
      EXPECT_EQ(result, c.Expected);
    }
  }
  // The body never went out unencrypted.
  EXPECT_TRUE(plain.Seen().empty());
  // Two requests, one per client kind, both from the row that redirects to the other HTTPS server.
  EXPECT_EQ(secureTarget.Seen().size(), 2u);
}

// A trust file that holds no certificate fails before any connection: the peer counts zero
// connections.
TEST_F(HttpsTest, UnreadableTrustFileIsReported) {
  std::ofstream(fTrustFile) << "not a certificate";
  THttpServerPeer peer(Echo, Tls());
  THttpClient client(THttpClientKind::Https, Trust());
  std::string error = ErrorOf([&] { client.PostText(peer.Url(), "<a/>"); });
  EXPECT_EQ(
      error.rfind("Cannot load the trusted certificates of \"" + fTrustFile.string() + "\"", 0), 0u)
      << error;
  EXPECT_EQ(peer.Connections(), 0);
}

}  // namespace

namespace {

TEST_F(HttpsTest, TimingsOfAPostArePlausible) {
  struct TCase {
    const char* Name;
    THttpClientKind Kind;
    bool Tls;
    http::status Status;
    bool ConnectsAgain;  // the second post opens a connection of its own
  };
  // Surrounds the escaped body with tags so the byte counts below are clearly larger than zero.
  const std::string body = "<request>" + kUmlauts + "</request>";
  for (const TCase& c : {TCase{.Name = "HTTP",
                        .Kind = THttpClientKind::Http,
                        .Tls = false,
                        .Status = http::status::ok,
                        .ConnectsAgain = false},
                         TCase{.Name = "HTTPS",
                         .Kind = THttpClientKind::Https,
                         .Tls = true,
                         .Status = http::status::ok,
                         .ConnectsAgain = true},
                         TCase{.Name = "error status",
                         .Kind = THttpClientKind::RemoteHttps,
                         .Tls = true,
                         .Status = http::status::not_found,
                         .ConnectsAgain = true}}) {
    SCOPED_TRACE(c.Name);
    THttpServerPeer peer(
        [&](const THttpRequest& request) { return MakeReply(request, c.Status, request.body()); },
        c.Tls ? std::optional(Tls()) : std::nullopt);
    THttpClient client(c.Kind, Trust());
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      const auto before = std::chrono::steady_clock::now();
      // For the error status, the error is swallowed by ErrorOf and the comma operator yields
      // body. The reply check then passes, and the row tests only the timings.
      const std::string reply = c.Status == http::status::ok
                                    ? client.PostText(peer.Url(), body)
                                    : (ErrorOf([&] { client.PostText(peer.Url(), body); }), body);
      const auto after = std::chrono::steady_clock::now();
      ASSERT_EQ(reply, body);
      const TExchangeTimings timings = client.LastTimings();
      EXPECT_EQ(timings.HttpStatus, static_cast<int>(c.Status));
      EXPECT_EQ(timings.Tls, c.Tls);
      // The test certificate's RSA key: the profile's first RSA suite.
      EXPECT_EQ(timings.TlsSession, c.Tls ? "TLS 1.2, ECDHE-RSA-AES128-GCM-SHA256" : "");
      // The first round always connects. Only the plain HTTP row reuses its connection in round
      // two, where Connect is 0.
      if (round == 0 || c.ConnectsAgain) {
        EXPECT_GT(timings.Connect.count(), 0);
      } else {
        EXPECT_EQ(timings.Connect.count(), 0) << "the kept connection is reused";
      }
      // Handshake time is positive exactly when a new TLS connection was opened in this round.
      EXPECT_EQ(timings.TlsHandshake.count() > 0, c.Tls && (round == 0 || c.ConnectsAgain));
      // Connect and handshake come before the first reply byte, which comes before the end. Total
      // cannot exceed the wall time measured around the call.
      EXPECT_LE(timings.Connect + timings.TlsHandshake, timings.FirstByte);
      EXPECT_LE(timings.FirstByte, timings.Total);
      EXPECT_LE(timings.Total, after - before);
      // Header lines come on top of the body both ways.
      EXPECT_GT(timings.BytesSent, body.size());
      EXPECT_GT(timings.BytesReceived, body.size());
    }
  }
}

// The peer is plain. One client posts straight to "/here"; the other is redirected there from
// "/moved" with a 307.
TEST(HttpClient, TimingsSumTheRedirectsAndEndWithTheFinalReply) {
  THttpServerPeer peer([](const THttpRequest& request) {
    if (request.target() == "/moved") {
      THttpResponse moved = MakeReply(request, http::status::temporary_redirect, "");
      moved.set(http::field::location, "/here");
      return moved;
    }
    return MakeReply(request, http::status::ok, request.body());
  });
  THttpClient direct(THttpClientKind::Https, TTlsTrust{});
  THttpClient redirected(THttpClientKind::RemoteHttps, TTlsTrust{});
  const std::string body = "<request/>";
  ASSERT_EQ(direct.PostText(peer.Url("/here"), body), body);
  ASSERT_EQ(redirected.PostText(peer.Url("/moved"), body), body);
  EXPECT_EQ(redirected.LastTimings().HttpStatus, 200);
  // The redirected post sent its body twice, once to "/moved" and once to "/here", so it counts
  // more than the direct post plus one body.
  EXPECT_GT(redirected.LastTimings().BytesSent, direct.LastTimings().BytesSent + body.size())
      << "the first request and its repeat both count";
  EXPECT_GT(redirected.LastTimings().BytesReceived, direct.LastTimings().BytesReceived);
}

TEST_F(HttpsTest, LastBytesHoldTheRequestAndReplyAsWritten) {
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
    THttpServerPeer peer(
        [](const THttpRequest& request) {
          return MakeReply(request, http::status::ok, "<r>caf\xE9</r>", "text/xml");
        },
        tls ? std::optional(Tls()) : std::nullopt);
    THttpClient client(tls ? THttpClientKind::Https : THttpClientKind::Http, Trust());
    // Off, as at the start: the post keeps nothing, on the connection it reuses too.
    client.PostText(peer.Url(), "<a/>");
    EXPECT_FALSE(client.LastBytes());
    client.SetKeepBytes(true);
    client.PostText(peer.Url(), "<a/>");
    // A shared pointer to a const record, so it stays readable after later posts replace the
    // client's last record.
    const std::shared_ptr<const TExchangeBytes> bytes = client.LastBytes();
    ASSERT_TRUE(bytes);
    // The sent bytes hold the request line, headers and body exactly as written to the socket.
    EXPECT_TRUE(bytes->Sent.Bytes.starts_with("POST / HTTP/1."));
    EXPECT_TRUE(bytes->Sent.Bytes.ends_with("\r\n\r\n<a/>"));
    EXPECT_TRUE(bytes->Received.Bytes.starts_with("HTTP/1."));
    EXPECT_TRUE(bytes->Received.Bytes.ends_with("\r\n\r\n<r>caf\xE9</r>"));
    EXPECT_EQ(bytes->Received.End, TReadEnd::Complete);
    EXPECT_EQ(bytes->Received.Kind, TDumpKind::Http);
    // The byte count in the timings equals the length of the kept reply.
    EXPECT_EQ(client.LastTimings().BytesReceived, bytes->Received.Bytes.size());
    // Turning keeping off again makes the next post leave no record.
    client.SetKeepBytes(false);
    client.PostText(peer.Url(), "<b/>");
    EXPECT_FALSE(client.LastBytes());
    EXPECT_TRUE(bytes->Sent.Bytes.ends_with("\r\n\r\n<a/>")) << "a record handed out stays";
  }
}

TEST(HttpClient, LastBytesKeepAReplyCutByTheTimeOut) {
  // Content-Length announces 10 bytes, but only 3 follow, so the client waits for the rest until
  // the time-out.
  const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc";
  // A framed peer that reads one request, writes the partial reply, then waits until the client
  // closes the connection.
  TFramedServerPeer peer({[&](TFramedPeerConnection& connection) {
    connection.ReadRawFrame();
    connection.Write(partial);
    connection.WaitClosed();
  }});
  THttpClient client(THttpClientKind::Http, {});
  client.SetKeepBytes(true);
  client.SetExchangeTimeout(std::chrono::milliseconds(300));
  EXPECT_EQ(ErrorOf([&] {
              client.PostText("http://127.0.0.1:" + std::to_string(peer.Port()) + "/", "<a/>\x03");
            }),
            "The HTTP exchange timed out after 300 ms.");
  const std::shared_ptr<const TExchangeBytes> bytes = client.LastBytes();
  ASSERT_TRUE(bytes);
  // The cut reply is kept byte for byte, up to where the time-out stopped reading.
  EXPECT_EQ(bytes->Received.Bytes, partial);
  // TimedOut marks that reading ended by time-out, not at the end of a complete reply.
  EXPECT_EQ(bytes->Received.End, TReadEnd::TimedOut);
}

}  // namespace

/*
 * Runs a listener over plain HTTP and HTTPS and checks, through a client peer, how it answers
 * requests and what it writes to its log. The parameterized fixture starts one listener per test
 * and counts pass phrase requests, which must stay at zero for the unencrypted test key. The
 * HTTPS-only tests start their own listener with chosen certificate files, protocol versions and
 * cipher lists. They expect an `EProtocolError` for bad files, and refused handshakes to be
 * reported through `OnEvent`.
 */
#include <openssl/ssl.h>

#include <fstream>
#include <mutex>

#include "FrameReceiver.h"
#include "ListenerFixture.h"
#include "TestCertificate.h"

namespace {

class THttpListenerTest : public TListenerFixture,
                          public ::testing::WithParamInterface<TListenerKind> {
 protected:
  void SetUp() override {
    // The listener kind comes from the test parameter. `StandInHandler` is the handler the tests
    // expect to answer a body with `"reply:"` plus the body, and `"fail"` with an error.
    fListener = std::make_unique<TListener>(GetParam(), MakeContext(), StandInHandler());
    TTlsFiles tls;
    // For plain HTTP the default `TTlsFiles` is passed unchanged.
    if (GetParam() == TListenerKind::Https) {
      tls = WriteTlsFiles(MakeTestCertificate({"127.0.0.1", "localhost"}));
      // An unencrypted key needs no pass phrase: the setting is never asked for.
      tls.PassPhrase = [this] {
        ++fPassPhraseAsked;
        return std::string("unused");
      };
    }
    // Port 0 is passed, and the port actually used is read back through `Port()` in `Connect`.
    fListener->Start(0, tls);
    ASSERT_TRUE(fListener->Active());
  }
  void TearDown() override {
    fListener->Stop();
    // Stopping must also end open connections within ten seconds, or the test fails here.
    EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
    // Any call to the pass phrase callback during `Start` or a handshake would show here.
    EXPECT_EQ(fPassPhraseAsked.load(), 0);
  }

  // A connected peer, with the TLS 1.2 handshake done for HTTPS.
  std::unique_ptr<THttpClientPeer> Connect() {
    auto peer = std::make_unique<THttpClientPeer>(
        fListener->Port(), GetParam() == TListenerKind::Https ? TLS1_2_VERSION : 0);
    EXPECT_TRUE(peer->Connected());
    if (GetParam() == TListenerKind::Https) {
      // `Handshake` returns an empty string on success and the failure text otherwise, which later
      // tests search.
      EXPECT_EQ(peer->Handshake(), "");
    }
    return peer;
  }

  std::unique_ptr<TListener> fListener;
  // Atomic because the callback bumps it while `TearDown` reads it.
  std::atomic<int> fPassPhraseAsked{0};
};

// The request claims a Latin-1 `text/plain` body, yet the reply is `text/xml` in UTF-8 and echoes
// the same bytes.
TEST_P(THttpListenerTest, PostBodyIsAnsweredAsXmlAndLogged) {
  auto peer = Connect();
  // Whatever the request names as its type and charset, the body is UTF-8 text.
  const std::string body =
      "<a>Gr\xC3\xBC\xC3\x9F"
      "e \xF0\x9F\x98\x80</a>\r\n<b/>";
  std::optional<THttpReply> reply =
      peer->Exchange(MakePost(body, "text/plain; charset=iso-8859-1"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Status, 200);
  EXPECT_EQ(reply->ContentType, "text/xml; charset=utf-8");
  EXPECT_EQ(reply->Body, "reply:" + body);
  // The log starts with the peer's address and `"Command"`. The request body sits between dash
  // lines and the reply between equals lines, each split at the CRLF into two lines.
  const std::vector<std::string> expected = {"127.0.0.1 Command",
                                             "----------",
                                             "<a>Gr\xC3\xBC\xC3\x9F"
                                             "e \xF0\x9F\x98\x80</a>",
                                             "<b/>",
                                             "----------",
                                             "==========",
                                             "reply:<a>Gr\xC3\xBC\xC3\x9F"
                                             "e \xF0\x9F\x98\x80</a>",
                                             "<b/>",
                                             "=========="};
  EXPECT_EQ(LogLines(), expected);
}

// Each case gives the handler no body: no `Content-Length`, no body at all, or a form-urlencoded
// type matched without regard to case or charset.
TEST_P(THttpListenerTest, RequestsThatLeaveNoBodyGetStatus500AndOnlyTheCommandLine) {
  struct TCase {
    const char* Name;
    std::string Request;
  };
  const std::vector<TCase> cases = {
      {"plain GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"POST without length", "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"},
      {"form-urlencoded POST", MakePost("a=1&b=2", "application/x-www-form-urlencoded")},
      {"form type in other case with charset",
       MakePost("<a/>", "Application/X-WWW-Form-Urlencoded; charset=utf-8")},
  };
  // All cases share one connection, so each 500 must leave it usable for the next.
  auto peer = Connect();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Cleared per case so the log check sees one exchange only.
    fSeen.clear();
    std::optional<THttpReply> reply = peer->Exchange(c.Request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, 500);
    EXPECT_FALSE(reply->Body.empty());
    // Nothing is bracketed by dash lines because no body was passed on.
    EXPECT_EQ(LogLines(), std::vector<std::string>{"127.0.0.1 Command"});
  }
  // The handler count stays 0 across all four cases.
  EXPECT_EQ(fHandled.load(), 0);
}

TEST_P(THttpListenerTest, EmptyAndChunkedBodiesReachTheHandler) {
  auto peer = Connect();
  // An empty body still counts as a body and gets the `"reply:"` prefix alone.
  std::optional<THttpReply> empty = peer->Exchange(MakePost(""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Status, 200);
  EXPECT_EQ(empty->Body, "reply:");
  // A GET that carries a body is answered like a POST.
  std::optional<THttpReply> chunked = peer->Exchange(
      "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: "
      "chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  ASSERT_TRUE(chunked.has_value());
  EXPECT_EQ(chunked->Status, 200);
  EXPECT_EQ(chunked->Body, "reply:abcde");
  // Both exchanges above reach the handler.
  EXPECT_EQ(fHandled.load(), 2);
}

TEST_P(THttpListenerTest, HandlerErrorGives500WithTheMessageAndNoReplyLines) {
  auto peer = Connect();
  std::optional<THttpReply> reply = peer->Exchange(MakePost("fail"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Status, 500);
  EXPECT_EQ(reply->Body, "cannot answer this");
  // After a handler error the request block is logged, but no equals-line block follows.
  EXPECT_EQ(LogLines(),
            (std::vector<std::string>{"127.0.0.1 Command", "----------", "fail", "----------"}));
}

// Three requests that keep the connection open get keep-alive replies on one peer.
TEST_P(THttpListenerTest, KeepAliveAsTheClientAsks) {
  auto peer = Connect();
  for (int i = 0; i < 3; ++i) {
    std::optional<THttpReply> reply = peer->Exchange(MakePost("n" + std::to_string(i)));
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->KeepAlive);
    EXPECT_EQ(reply->Body, "reply:n" + std::to_string(i));
  }
  // The third argument `false` builds the request that does not keep the connection. The reply
  // then drops keep-alive and the server closes the socket.
  std::optional<THttpReply> last = peer->Exchange(MakePost("bye", "text/xml", false));
  ASSERT_TRUE(last.has_value());
  EXPECT_FALSE(last->KeepAlive);
  EXPECT_TRUE(peer->WaitClosed());
}

TEST_P(THttpListenerTest, OtherMethodsAreAnsweredByTheHttpLayer) {
  auto peer = Connect();
  // `replace(0, 4, ...)` swaps the leading `"POST"` of the built request, giving `"PUT /
  // HTTP/1.1..."` with the same headers and body.
  std::optional<THttpReply> put = peer->Exchange(MakePost("<a/>").replace(0, 4, "PUT"));
  ASSERT_TRUE(put.has_value());
  EXPECT_EQ(put->Status, 405);
  std::optional<THttpReply> unknown =
      peer->Exchange("BREW / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_EQ(unknown->Status, 501);
  // HEAD is answered with status 200 and no body.
  std::optional<THttpReply> head = peer->Exchange(MakePost("<h/>").replace(0, 4, "HEAD"), true);
  ASSERT_TRUE(head.has_value());
  EXPECT_EQ(head->Status, 200);
  EXPECT_EQ(head->Body, "");
  // Only HEAD reaches the handler; PUT (405) and the unknown BREW (501) are answered before it.
  EXPECT_EQ(fHandled.load(), 1);
  EXPECT_EQ(LogLines().front(), "127.0.0.1 Command");
}

TEST_P(THttpListenerTest, BodyOverTheLimitGets413) {
  auto peer = Connect();
  // Only the headers are sent. A length one byte over `kDefaultFrameLimit` must be refused from
  // the header alone.
  std::string request =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(kDefaultFrameLimit + 1) +
      "\r\n\r\n";
  std::optional<THttpReply> reply = peer->Exchange(request);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Status, 413);
  // The connection is closed after a 413, and no log line is written.
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_EQ(fHandled.load(), 0);
  EXPECT_TRUE(LogLines().empty());
}

TEST_P(THttpListenerTest, StopEndsAnIdleKeepAliveConnection) {
  auto peer = Connect();
  // One exchange leaves the keep-alive connection idle before `Stop`.
  ASSERT_TRUE(peer->Exchange(MakePost("x")).has_value());
  fListener->Stop();
  EXPECT_TRUE(peer->WaitClosed());
  EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
}

INSTANTIATE_TEST_SUITE_P(Listeners, THttpListenerTest,
                         ::testing::Values(TListenerKind::Http, TListenerKind::Https),
                         [](const auto& info) {
                           // The parameter becomes the suffix of each test name, such as
                           // `"KeepAliveAsTheClientAsks/Https"`.
                           return info.param == TListenerKind::Http ? std::string("Http")
                                                                    : std::string("Https");
                         });

// The HTTPS listener's certificate, key and TLS versions.
class THttpsSetupTest : public TListenerFixture {
 protected:
  // Writes the certificate files and installs a pass phrase callback that returns `phrase` and
  // counts each call in `fAsked`.
  TTlsFiles WriteFiles(const TTestCertificate& cert, const std::string& phrase) {
    TTlsFiles tls = WriteTlsFiles(cert);
    tls.PassPhrase = [this, phrase] {
      ++fAsked;
      return phrase;
    };
    return tls;
  }
  std::atomic<int> fAsked{0};
};

TEST_F(THttpsSetupTest, EncryptedKeyWithTheRightPassPhrase) {
  TListener listener(TListenerKind::Https, MakeContext(), StandInHandler());
  listener.Start(0,
                 WriteFiles(MakeTestCertificate({"127.0.0.1"}, "s3cret phrase"), "s3cret phrase"));
  ASSERT_TRUE(listener.Active());
  // The encrypted key must have made `Start` ask at least once.
  EXPECT_GE(fAsked.load(), 1);
  THttpClientPeer peer(listener.Port(), TLS1_2_VERSION);
  ASSERT_EQ(peer.Handshake(), "");
  std::optional<THttpReply> reply = peer.Exchange(MakePost("<k/>"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Body, "reply:<k/>");
}

// Each case must make `Start` throw `EProtocolError` with a message holding the given part and
// leave the listener inactive.
TEST_F(THttpsSetupTest, BadFilesLeaveTheListenerStopped) {
  TTestCertificate plain = MakeTestCertificate({"127.0.0.1"});
  // A second certificate whose key is used as a mismatching key below.
  TTestCertificate other = MakeTestCertificate({"127.0.0.1"});
  struct TCase {
    const char* Name;
    std::function<TTlsFiles()> Files;
    std::string MessagePart;
  };
  const std::vector<TCase> cases = {
      {"wrong pass phrase",
       [&] { return WriteFiles(MakeTestCertificate({"127.0.0.1"}, "right"), "wrong"); },
       "cannot be read (wrong pass phrase or not a PEM key)"},
      {"no pass phrase for an encrypted key",
       [&] {
         TTlsFiles tls = WriteFiles(MakeTestCertificate({"127.0.0.1"}, "right"), "");
         // With no callback at all, an encrypted key fails as if the phrase were wrong.
         tls.PassPhrase = nullptr;
         return tls;
       },
       "wrong pass phrase"},
      {"missing certificate",
       [&] {
         TTlsFiles tls = WriteFiles(plain, "");
         tls.CertificateFile = fFolder.Path() / "absent.cer";
         return tls;
       },
       "absent.cer\" was not found"},
      {"missing key",
       [&] {
         TTlsFiles tls = WriteFiles(plain, "");
         tls.KeyFile = fFolder.Path() / "absent.key";
         return tls;
       },
       "absent.key\" was not found"},
      {"certificate file that is no certificate",
       [&] {
         TTlsFiles tls = WriteFiles(plain, "");
         // Overwrites the written certificate with text that is not PEM.
         std::ofstream(tls.CertificateFile) << "not a certificate";
         return tls;
       },
       "server.cer\" cannot be read"},
      {"key of another certificate",
       [&] {
         TTlsFiles tls = WriteFiles(plain, "");
         // Replaces the key with the other certificate's key, which is valid PEM but does not
         // match.
         std::ofstream(tls.KeyFile) << other.KeyPem;
         return tls;
       },
       "does not belong to the certificate"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TListener listener(TListenerKind::Https, MakeContext(), StandInHandler());
    try {
      listener.Start(0, c.Files());
      // Reached only when `Start` returned without throwing.
      ADD_FAILURE() << "Start succeeded";
    } catch (const EProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(c.MessagePart), std::string::npos) << error.what();
      // The pass phrase itself never shows in the message.
      EXPECT_EQ(std::string(error.what()).find("right"), std::string::npos) << error.what();
    }
    EXPECT_FALSE(listener.Active());
  }
}

// Each refused handshake is one structured event with the peer and OpenSSL's reason;
// the log holds no line for it.
TEST_F(THttpsSetupTest, OnlyTls12IsAccepted) {
  // `OnEvent` is called from the listener's side, so `failed` is guarded by this mutex.
  std::mutex lock;
  std::vector<std::pair<std::string, std::string>> failed;  // peer, reason
  TServerContext context = MakeContext();
  context.OnEvent = [&](const TServerEvent& event) {
    if (event.Kind != TServerEventKind::TlsFailed) return;
    std::lock_guard guard(lock);
    failed.emplace_back(event.Peer, event.Message);
  };
  TListener listener(TListenerKind::Https, context, StandInHandler());
  listener.Start(0, WriteFiles(MakeTestCertificate({"127.0.0.1"}), ""));
  ASSERT_TRUE(listener.Active());
  // TLS 1.1 and TLS 1.3 are offered alone, and each must be refused with a protocol version alert.
  for (int version : {TLS1_1_VERSION, TLS1_3_VERSION}) {
    SCOPED_TRACE(version);
    THttpClientPeer peer(listener.Port(), version);
    ASSERT_TRUE(peer.Connected());
    std::string error = peer.Handshake();
    // Refused by the server: its alert, not a client that could offer nothing.
    EXPECT_NE(error.find("protocol version"), std::string::npos) << error;
  }
  // After two refusals the listener still completes a TLS 1.2 handshake.
  THttpClientPeer good(listener.Port(), TLS1_2_VERSION);
  EXPECT_EQ(good.Handshake(), "");
  EXPECT_EQ(fHandled.load(), 0);
  // Events may arrive after the client sees its failure, so the test waits for both.
  EXPECT_TRUE(WaitUntil([&] {
    std::lock_guard guard(lock);
    return failed.size() == 2;
  }));
  std::lock_guard guard(lock);
  ASSERT_EQ(failed.size(), 2u);
  for (const auto& [peer, reason] : failed) {
    EXPECT_EQ(peer, "127.0.0.1");
    EXPECT_NE(reason.find("protocol"), std::string::npos) << reason;
  }
  // Refused handshakes write no log lines.
  EXPECT_TRUE(LogLines().empty());
}

// Each client offers only its listed TLS 1.2 suites. Key exchange without ECDHE, or CBC
// encryption, must be refused, while ECDHE with GCM or ChaCha20-Poly1305 works end to end.
TEST_F(THttpsSetupTest, OnlyForwardSecretAeadSuitesAreAccepted) {
  TListener listener(TListenerKind::Https, MakeContext(), StandInHandler());
  listener.Start(0, WriteFiles(MakeTestCertificate({"127.0.0.1"}), ""));
  ASSERT_TRUE(listener.Active());
  struct TCase {
    const char* Name;
    std::string Ciphers;  // all that the client offers
    bool Accepted;
  };
  const std::vector<TCase> cases = {
      {.Name = "AES-CBC with RSA key exchange",
       .Ciphers = "AES128-SHA:AES256-SHA:AES128-SHA256:AES256-SHA256",
       .Accepted = false},
      {.Name = "AES-GCM with RSA key exchange",
       .Ciphers = "AES128-GCM-SHA256:AES256-GCM-SHA384",
       .Accepted = false},
      {.Name = "ECDHE with AES-CBC",
       .Ciphers = "ECDHE-RSA-AES128-SHA:ECDHE-RSA-AES256-SHA384",
       .Accepted = false},
      {.Name = "ECDHE with AES-128-GCM",
       .Ciphers = "ECDHE-RSA-AES128-GCM-SHA256",
       .Accepted = true},
      {.Name = "ECDHE with AES-256-GCM",
       .Ciphers = "ECDHE-RSA-AES256-GCM-SHA384",
       .Accepted = true},
      {.Name = "ECDHE with CHACHA20", .Ciphers = "ECDHE-RSA-CHACHA20-POLY1305", .Accepted = true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The third argument limits the client to exactly the suites in `Ciphers`.
    THttpClientPeer peer(listener.Port(), TLS1_2_VERSION, c.Ciphers);
    ASSERT_TRUE(peer.Connected());
    std::string error = peer.Handshake();
    if (c.Accepted) {
      EXPECT_EQ(error, "");
      // An accepted suite must also carry a full request and reply.
      std::optional<THttpReply> reply = peer.Exchange(MakePost("<s/>"));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->Body, "reply:<s/>");
    } else {
      // The server's refusal, not a client that had nothing to offer.
      EXPECT_NE(error.find("handshake failure"), std::string::npos) << error;
    }
  }
}

}  // namespace

/*
 * Tests for the control port, an HTTP service next to the server's listeners with endpoints for
 * probes, metrics, the journal, held reply files, rules and verification. Router tests call
 * HandleControlRequest, ParseQuery and BearerTokenMatches directly with no sockets. The fixture
 * tests build a TServerAssembly from a temporary program folder, start its listeners and control
 * port on free ports, and drive both over real connections. A framed TCP exchange reaches the
 * journal only after its reply is sent, so each check on the journal first waits for it to fill.
 */
#include <openssl/ssl.h>

#include <fstream>
#include <map>
#include <mutex>

#include "ControlPort.h"
#include "ControlRouter.h"
#include "ControlState.h"
#include "FrameReceiver.h"
#include "ListenerFixture.h"
#include "PaymentTerminal.h"
#include "ServerAssembly.h"
#include "ServerTabs.h"
#include "TextPattern.h"

namespace {

// The reply in the program folder's GetCard.Result.xml, written in SetUp; an exchange that no held
// file or rule changes gets it byte for byte.
const std::string kStoredReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
    "<version>1.0</version></header><parameters><result>0</result><card>stored</card>"
    "</parameters></package>\r\n";

// Differs from kStoredReply only in its card element, so a reply tells whether the held file or
// the folder's file answered.
const std::string kHeldReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
    "<version>1.0</version></header><parameters><result>0</result><card>held</card>"
    "</parameters></package>\r\n";

// A GetCard request whose card value is the only part that changes, so journal queries and where
// expressions can pick one exchange out, e.g. GetCard("2") matches "//card = '2'".
std::string GetCard(const std::string& card) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>GetCard</name>"
         "<version>1.0</version></header><parameters><card>" +
         card + "</card></parameters></package>";
}

// A raw HTTP/1.1 request to the control port.
std::string ControlRequest(const std::string& method, const std::string& target,
                           const std::string& body = "", const std::string& headers = "") {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers;
  // PUT and POST always get a Content-Length, even "Content-Length: 0" for POST /reset, so the
  // server knows the body is empty and does not wait for one; GET and DELETE without a body send
  // none.
  if (!body.empty() || method == "PUT" || method == "POST")
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return request + "\r\n" + body;
}

// The server as the window assembles it, with the control state the control port serves.
class TControlPortTest : public TListenerFixture {
 protected:
  // Runs before each test, before Assemble, so every assembly finds the stored reply file and the
  // default tab values already in place.
  void SetUp() override {
    std::ofstream(fFolder.Path() / "GetCard.Result.xml") << kStoredReply;
    fTabs.Update(ServerTabDefaults());
  }

  // withSink: as the window gives it, with its own event sink; else as interface-serve
  // with its text log, without one.
  void Assemble(TControlOptions options = {}, bool withSink = true) {
    // The window's form: a log callback, the fDetails flag and a sink factory for each listener
    // kind, with a TControlState built from the given options.
    fServer = std::make_unique<TServerAssembly>(
        TServerParts{.ProgramFolder = fFolder.Path(),
                     .Tabs = &fTabs,
                     .Terminal = &fTerminal,
                     .AddLogLine = [this](const std::string& text) { fLog.AddLogLine(text); },
                     .EventsWanted = &fDetails,
                     .EventSink = [this](TListenerKind) -> TServerEventSink {
                       // Counts only Exchange events reaching the window's sink, so a test can
                       // show that the journal fills while the window asks for no details.
                       return [this](const TServerEvent& event) {
                         if (event.Kind == TServerEventKind::Exchange) ++fWindowExchanges;
                       };
                     },
                     .Control = std::make_unique<TControlState>(options)});
    // The first assembly is replaced by one with no log callback, no Details flag and no sink, the
    // form the tests call interface-serve.
    if (!withSink)
      fServer = std::make_unique<TServerAssembly>(
          TServerParts{.ProgramFolder = fFolder.Path(),
                       .Tabs = &fTabs,
                       .Terminal = &fTerminal,
                       .Control = std::make_unique<TControlState>(options)});
  }

  // The control port is stopped before the rest of the server, and fServer may already be null
  // when a test reset it itself.
  void TearDown() override {
    if (fServer) {
      fServer->StopControlPort();
      fServer->Stop();
    }
    fServer.reset();
  }

  // One exchange with the control port on a connection of its own.
  THttpReply Ask(const std::string& request, int tlsVersion = 0) {
    // A fresh connection per call, so one exchange cannot leave state on a connection that the
    // next one sees; a tlsVersion of 0 means plain TCP with no handshake.
    THttpClientPeer peer(fServer->ControlPort()->Port(), tlsVersion);
    EXPECT_TRUE(peer.Connected());
    if (tlsVersion != 0) {
      EXPECT_EQ(peer.Handshake(), "");
    }
    // On a missing reply the failure names the request, and an empty THttpReply is returned so
    // later checks fail instead of crashing.
    const std::optional<THttpReply> reply = peer.Exchange(request, false, 10s);
    EXPECT_TRUE(reply.has_value()) << request;
    return reply.value_or(THttpReply{});
  }

  // Sends one framed request to the TCP listener on a new connection and returns the reply frame,
  // or "" when none comes within 10 seconds.
  std::string SendFramed(const std::string& text) {
    TFramedClientPeer peer(fServer->Listener(TListenerKind::Tcp).Port());
    EXPECT_TRUE(peer.Send(EncodeFrame(text)));
    return peer.ReadFrame(10s).value_or("");
  }

  // Waits until the journal holds count entries: it is fed after the reply is sent.
  bool WaitForJournal(std::size_t count) {
    // Polls the journal's size for up to 10 seconds; a larger count also satisfies it, so callers
    // check exact sizes afterwards.
    return WaitUntil([&] { return fServer->Control()->Journal().Size() >= count; }, 10s);
  }

  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
  // Stays false in every test: the window never asks for exchange details, yet the journal must
  // still hear each exchange.
  std::atomic<bool> fDetails{false};
  // Atomic because the sink runs on a listener's thread while the test reads it.
  std::atomic<int> fWindowExchanges{0};
  std::unique_ptr<TServerAssembly> fServer;
};

// One row of the router table; an empty Authorization sends no token, and an empty ExpectAllow
// means the reply must carry no Allow value.
struct TRouteCase {
  const char* Name;
  std::string Method;
  std::string Target;
  std::string Authorization{};
  int ExpectStatus = 200;
  std::string ExpectAllow{};
};

// Routing is checked without sockets: the status depends only on method, path and token, never on
// whether an endpoint would succeed.
TEST(ControlRouter, PathsMethodsAndTokenDecideBeforeAnyEndpointRuns) {
  TControlState state;
  const TControlService service{.State = &state, .Token = "s3cret"};
  // Rows without a token that still answer 200 are the three open endpoints; "no file name" gets
  // 404 and "probe by PUT" gets 405 with no token at all, so the path and method are judged before
  // the token is asked for.
  const std::vector<TRouteCase> cases = {
      {.Name = "probe without token", .Method = "GET", .Target = "/health"},
      {.Name = "readiness without token", .Method = "GET", .Target = "/ready"},
      {.Name = "metrics without token", .Method = "GET", .Target = "/metrics"},
      {.Name = "journal without token", .Method = "GET", .Target = "/journal", .ExpectStatus = 401},
      {.Name = "wrong token",
       .Method = "GET",
       .Target = "/journal",
       .Authorization = "Bearer s3cre",
       .ExpectStatus = 401},
      {.Name = "token as a prefix",
       .Method = "GET",
       .Target = "/files",
       .Authorization = "Bearer s3cret2",
       .ExpectStatus = 401},
      {.Name = "other scheme",
       .Method = "GET",
       .Target = "/files",
       .Authorization = "Basic s3cret",
       .ExpectStatus = 401},
      {.Name = "right token, scheme in any case",
       .Method = "GET",
       .Target = "/files",
       .Authorization = "bearer s3cret"},
      {.Name = "query after the path",
       .Method = "GET",
       .Target = "/journal?limit=5",
       .Authorization = "Bearer s3cret"},
      {.Name = "unknown path", .Method = "GET", .Target = "/admin", .ExpectStatus = 404},
      {.Name = "no file name", .Method = "PUT", .Target = "/files/", .ExpectStatus = 404},
      {.Name = "wrong method",
       .Method = "POST",
       .Target = "/journal",
       .Authorization = "Bearer s3cret",
       .ExpectStatus = 405,
       .ExpectAllow = "GET, DELETE"},
      {.Name = "probe by PUT",
       .Method = "PUT",
       .Target = "/health",
       .ExpectStatus = 405,
       .ExpectAllow = "GET"},
      {.Name = "file by GET",
       .Method = "GET",
       .Target = "/files/a.xml",
       .Authorization = "Bearer s3cret",
       .ExpectStatus = 405,
       .ExpectAllow = "PUT, DELETE"},
      {.Name = "verification of a bad body",
       .Method = "POST",
       .Target = "/verify",
       .Authorization = "Bearer s3cret",
       .ExpectStatus = 400},
  };
  // One message per row names the case and the body, so a failing row is found without stepping
  // through the loop.
  for (const TRouteCase& test : cases) {
    const TControlReply reply = HandleControlRequest(
        {.Method = test.Method, .Target = test.Target, .Authorization = test.Authorization},
        service);
    EXPECT_EQ(reply.Status, test.ExpectStatus) << test.Name << ": " << reply.Body;
    EXPECT_EQ(reply.Allow, test.ExpectAllow) << test.Name;
    // The router asks for a token exactly when it answers 401, and for no other status.
    EXPECT_EQ(reply.AsksForToken, test.ExpectStatus == 401) << test.Name;
    // Each refusal, whether 400, 401, 404 or 405, has a JSON body that opens with an error field.
    if (test.ExpectStatus >= 400) {
      EXPECT_TRUE(reply.Body.starts_with("{\"error\":\"")) << test.Name << ": " << reply.Body;
    }
  }
  // Without a token every endpoint answers as it is.
  const TControlService open{.State = &state};
  EXPECT_EQ(HandleControlRequest({.Method = "GET", .Target = "/files"}, open).Status, 200);
}

// The where value decodes to a path expression, "+" turns into a space, the empty pair between
// "&&" is skipped, and "x" with no "=" maps to an empty value.
TEST(ControlRouter, QueryFieldsArePercentDecoded) {
  const std::map<std::string, std::string> fields =
      ParseQuery("where=%2Fpackage%2Fheader%5Bname%3D%27Bill%27%5D&limit=5&&message=Get+Card&x");
  EXPECT_EQ(fields, (std::map<std::string, std::string>{{"where", "/package/header[name='Bill']"},
                                                        {"limit", "5"},
                                                        {"message", "Get Card"},
                                                        {"x", ""}}));
  // Escapes that are not two hex digits, "%zz" and the short "%4", are kept as written instead of
  // being refused.
  EXPECT_EQ(ParseQuery("a=%zz%4"), (std::map<std::string, std::string>{{"a", "%zz%4"}}));
}

// The header must be the scheme, one space and exactly the token: a trailing space or a shorter
// token fails.
TEST(ControlRouter, TokenMustMatchWholly) {
  EXPECT_TRUE(BearerTokenMatches("Bearer abc", "abc"));
  EXPECT_FALSE(BearerTokenMatches("Bearer abc ", "abc"));
  EXPECT_FALSE(BearerTokenMatches("Bearer ab", "abc"));
  // An empty token never matches, and neither does a missing header.
  EXPECT_FALSE(BearerTokenMatches("Bearer ", ""));
  EXPECT_FALSE(BearerTokenMatches("", "abc"));
}

// Each endpoint on the window's server: the journal hears every exchange whatever the
// window's Details says, a held file answers before the folder's, rules put at run
// time decide, and the verification says why it fails.
TEST_F(TControlPortTest, EveryEndpointWorksOnTheWindowsServer) {
  // Every endpoint in turn against one running server; each step builds on the state the earlier
  // steps left.
  Assemble();
  fServer->Listener(TListenerKind::Tcp).Start(0);
  // Empty control options give the defaults, under which the requests below answer with no token.
  fServer->StartControlPort({});
  ASSERT_TRUE(fServer->ControlPort()->Active());

  THttpReply reply = Ask(ControlRequest("GET", "/health"));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.ContentType, "application/json");
  EXPECT_EQ(Ask(ControlRequest("GET", "/ready")).Status, 200);
  reply = Ask(ControlRequest("GET", "/openapi.yaml"));
  EXPECT_EQ(reply.Status, 200);
  // The API description is served as YAML whose first line names the OpenAPI version.
  EXPECT_TRUE(reply.Body.starts_with("openapi: 3")) << reply.Body;

  // The first exchange answers from the folder's file and is journaled although fDetails is false,
  // which the zero window count then confirms.
  EXPECT_EQ(SendFramed(GetCard("1")), kStoredReply);
  ASSERT_TRUE(WaitForJournal(1));
  EXPECT_EQ(fWindowExchanges.load(), 0);
  reply = Ask(ControlRequest("GET", "/journal?message=GetCard"));
  EXPECT_EQ(reply.Status, 200);
  EXPECT_NE(reply.Body.find("\"listener\":\"tcp\""), std::string::npos) << reply.Body;
  // The where field decodes to "//[[", which cannot be parsed, so the journal answers 400 instead
  // of an empty list.
  reply = Ask(ControlRequest("GET", "/journal?where=%2F%2F%5B%5B"));
  EXPECT_EQ(reply.Status, 400) << reply.Body;
  EXPECT_TRUE(reply.Body.starts_with("{\"error\":")) << reply.Body;

  // A held file under the same name as the folder's file takes effect for the next exchange, while
  // a body that is not well-formed XML is refused with 400 and changes nothing.
  reply = Ask(ControlRequest("PUT", "/files/GetCard.Result.xml", kHeldReply));
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_EQ(Ask(ControlRequest("PUT", "/files/GetCard.Result.xml", "<a>")).Status, 400);
  EXPECT_NE(Ask(ControlRequest("GET", "/files")).Body.find("GetCard.Result.xml"),
            std::string::npos);
  // Card "2" now gets the held reply, not the one stored in the folder.
  EXPECT_EQ(SendFramed(GetCard("2")), kHeldReply);

  // The journal holds card 1 and then card 2; one match for card 2 is asked for and found, so 200.
  reply = Ask(ControlRequest("POST", "/verify",
                             R"({"message": "GetCard", "where": "//card = '2'", "count": 1})"));
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  // No exchange carried card 3, so the check fails with 422 and a body saying which condition is
  // false.
  reply = Ask(ControlRequest("POST", "/verify",
                             R"({"message": "GetCard", "where": "//card = '3'", "count": 1})"));
  EXPECT_EQ(reply.Status, 422) << reply.Body;
  EXPECT_NE(reply.Body.find("is false"), std::string::npos) << reply.Body;
  // Both exchanges happened, but card 1 came before card 2, so asking for them in the opposite
  // order fails with 422.
  reply = Ask(ControlRequest("POST", "/verify/sequence",
                             R"([{"message": "GetCard", "where": "//card = '2'"},
                                 {"message": "GetCard", "where": "//card = '1'"}])"));
  EXPECT_EQ(reply.Status, 422) << reply.Body;

  // A rules document cut off inside a tag is refused with 400, and the error names a position as
  // ":line:column".
  reply = Ask(ControlRequest("PUT", "/rules", "<rules>\n  <rule name=\"x\" message=\"GetCard\"\n"));
  EXPECT_EQ(reply.Status, 400);
  EXPECT_FALSE(SearchAll(reply.Body, ":[0-9]+:[0-9]+").empty()) << reply.Body;
  // A rule for GetCard that sets result 55; from here on a GetCard reply carries it instead of the
  // held file's result.
  reply = Ask(ControlRequest("PUT", "/rules",
                             "<rules><rule name=\"refused\" message=\"GetCard\" result=\"55\"/>"
                             "</rules>"));
  EXPECT_EQ(reply.Status, 200) << reply.Body;
  EXPECT_NE(Ask(ControlRequest("GET", "/rules")).Body.find("refused"), std::string::npos);
  EXPECT_NE(SendFramed(GetCard("4")).find("<result>55</result>"), std::string::npos);
  // A broken document later leaves the good one in force.
  EXPECT_EQ(Ask(ControlRequest("PUT", "/rules", "<rules><rule/>")).Status, 400);
  EXPECT_NE(SendFramed(GetCard("5")).find("<result>55</result>"), std::string::npos);

  // Four exchanges so far, with cards 1, 2, 4 and 5, so the metric must read exactly 4.
  ASSERT_TRUE(WaitForJournal(4));
  reply = Ask(ControlRequest("GET", "/metrics"));
  EXPECT_EQ(reply.Status, 200);
  // The content type of the Prometheus text exposition format.
  EXPECT_EQ(reply.ContentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_NE(reply.Body.find("\ninterface_serve_journal_entries 4\n"), std::string::npos)
      << reply.Body;

  // The first DELETE removes the held file and the second finds nothing, hence 404.
  EXPECT_EQ(Ask(ControlRequest("DELETE", "/files/GetCard.Result.xml")).Status, 200);
  EXPECT_EQ(Ask(ControlRequest("DELETE", "/files/GetCard.Result.xml")).Status, 404);
  EXPECT_EQ(Ask(ControlRequest("DELETE", "/journal")).Status, 200);
  EXPECT_EQ(fServer->Control()->Journal().Size(), 0u);
  // After reset a GetCard is answered from the folder again, so the rule with result 55 is no
  // longer in force.
  EXPECT_EQ(Ask(ControlRequest("POST", "/reset")).Status, 200);
  EXPECT_EQ(SendFramed(GetCard("6")), kStoredReply);
}

// With room for 3 entries, five exchanges drop the two oldest: cards 1 and 2 go, cards 3 to 5
// stay, and the dropped count is 2.
TEST_F(TControlPortTest, FullJournalDropsTheOldestAndCountsThem) {
  Assemble({.JournalEntries = 3});
  fServer->Listener(TListenerKind::Tcp).Start(0);
  fServer->StartControlPort({});
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(SendFramed(GetCard(std::to_string(i))), kStoredReply);
  ASSERT_TRUE(WaitUntil([&] { return fServer->Control()->Journal().Dropped() == 2; }, 10s));
  const THttpReply journal = Ask(ControlRequest("GET", "/journal"));
  EXPECT_EQ(journal.Body.find("<card>2</card>"), std::string::npos) << journal.Body;
  EXPECT_NE(journal.Body.find("<card>3</card>"), std::string::npos) << journal.Body;
  const std::string metrics = Ask(ControlRequest("GET", "/metrics")).Body;
  EXPECT_NE(metrics.find("\ninterface_serve_journal_dropped_total 2\n"), std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("\ninterface_serve_journal_entries 3\n"), std::string::npos) << metrics;
}

// Every listener's exchange reaches the journal once, with or without a sink of the
// program's beside it.
TEST_F(TControlPortTest, EachExchangeIsJournaledOnceOnEveryListener) {
  // The same checks run once with the window's sink and once without, on a new assembly each time;
  // the old one is reset at the end of each pass.
  for (const bool withSink : {true, false}) {
    Assemble({}, withSink);
    fServer->StartControlPort({});
    fServer->Listener(TListenerKind::Tcp).Start(0);
    fServer->Listener(TListenerKind::Http).Start(0);
    const TTlsFiles tls = WriteTlsFiles(MakeTestCertificate({"127.0.0.1"}));
    fServer->Listener(TListenerKind::Https).Start(0, tls);
    EXPECT_EQ(SendFramed(GetCard("1")), kStoredReply);
    for (TListenerKind kind : {TListenerKind::Http, TListenerKind::Https}) {
      const int tlsVersion = kind == TListenerKind::Https ? TLS1_2_VERSION : 0;
      THttpClientPeer peer(fServer->Listener(kind).Port(), tlsVersion);
      if (tlsVersion != 0) {
        EXPECT_EQ(peer.Handshake(), "");
      }
      const std::optional<THttpReply> reply = peer.Exchange(MakePost(GetCard("2")), false, 10s);
      EXPECT_TRUE(reply && reply->Body == kStoredReply) << ListenerName(kind);
    }
    // A second copy would come in the same call as the first.
    std::map<std::string, int> byListener;
    // All three listeners have been heard once the map has three keys; counting then shows no
    // listener was journaled twice.
    ASSERT_TRUE(WaitUntil(
        [&] {
          byListener.clear();
          for (const auto& entry : fServer->Control()->Journal().All())
            ++byListener[entry->Listener];
          return byListener.size() == 3;
        },
        10s))
        << withSink;
    EXPECT_EQ(byListener, (std::map<std::string, int>{{"tcp", 1}, {"http", 1}, {"https", 1}}))
        << "with the program's sink: " << withSink;
    fServer.reset();
  }
}

TEST_F(TControlPortTest, TokenGuardsAllButTheProbesAndMetrics) {
  Assemble();
  // The token file holds the token with spaces around it, a CRLF and a second line; only
  // "t0ken-42" is accepted, so the first line is read and trimmed.
  const std::filesystem::path tokenFile = fFolder.Path() / "token";
  std::ofstream(tokenFile) << "  t0ken-42 \r\nsecond line\n";
  fServer->StartControlPort({.TokenFile = tokenFile});
  struct TCase {
    const char* Name;
    std::string Target;
    std::string Header;
    int ExpectStatus;
  };
  const std::vector<TCase> cases = {
      {.Name = "missing", .Target = "/journal", .Header = "", .ExpectStatus = 401},
      {.Name = "wrong", .Target = "/journal", .Header = "Bearer t0ken-43", .ExpectStatus = 401},
      {.Name = "right", .Target = "/journal", .Header = "Bearer t0ken-42", .ExpectStatus = 200},
      {.Name = "health", .Target = "/health", .Header = "", .ExpectStatus = 200},
      {.Name = "metrics", .Target = "/metrics", .Header = "Bearer wrong", .ExpectStatus = 200},
  };
  for (const TCase& test : cases) {
    // A case with an empty Header sends no Authorization line at all.
    const std::string header = test.Header.empty() ? "" : "Authorization: " + test.Header + "\r\n";
    EXPECT_EQ(Ask(ControlRequest("GET", test.Target, "", header)).Status, test.ExpectStatus)
        << test.Name;
  }
}

// Each failed start must leave the control port inactive, so a refused address never leaves a
// listening socket behind.
TEST_F(TControlPortTest, AddressOtherThanLoopbackWithoutTokenIsRefusedAtStart) {
  Assemble();
  struct TCase {
    std::string Address;
    std::string ExpectError;
  };
  // Any-address forms for IPv4 and IPv6 and an ordinary unicast address are all refused without a
  // token; a host name is refused as no IP address at all.
  const std::vector<TCase> cases = {
      {.Address = "0.0.0.0", .ExpectError = "not a loopback address, only with a token file"},
      {.Address = "::", .ExpectError = "not a loopback address, only with a token file"},
      {.Address = "192.0.2.7", .ExpectError = "not a loopback address, only with a token file"},
      {.Address = "localhost", .ExpectError = "it is no IP address"},
  };
  for (const TCase& test : cases) {
    try {
      fServer->StartControlPort({.BindAddress = test.Address});
      ADD_FAILURE() << test.Address << " was taken";
    } catch (const EProtocolError& error) {
      EXPECT_NE(std::string(error.what()).find(test.ExpectError), std::string::npos)
          << test.Address << ": " << error.what();
    }
    EXPECT_FALSE(fServer->ControlPort()->Active()) << test.Address;
  }
  // An empty token file and a token file that does not exist are both refused for a non-loopback
  // address too.
  std::ofstream(fFolder.Path() / "empty-token");
  EXPECT_THROW(fServer->StartControlPort(
                   {.BindAddress = "0.0.0.0", .TokenFile = fFolder.Path() / "empty-token"}),
               EProtocolError);
  EXPECT_THROW(
      fServer->StartControlPort({.BindAddress = "0.0.0.0", .TokenFile = fFolder.Path() / "none"}),
      EProtocolError);
}

TEST_F(TControlPortTest, ReadyTellsWhyNotWhenAListenerStopsAcceptingOrTheRulesBreak) {
  Assemble();
  fServer->StartControlPort({});
  // With no listener started, readiness is 503 and the body says why.
  THttpReply reply = Ask(ControlRequest("GET", "/ready"));
  EXPECT_EQ(reply.Status, 503);
  EXPECT_NE(reply.Body.find("No listener is listening."), std::string::npos) << reply.Body;
  fServer->Listener(TListenerKind::Tcp).Start(0);
  fServer->Listener(TListenerKind::Http).Start(0);
  EXPECT_EQ(Ask(ControlRequest("GET", "/ready")).Status, 200);
  // A listener that stops accepting makes the server not ready, while the TCP listener is still
  // running.
  fServer->Listener(TListenerKind::Http).StopAccepting();
  reply = Ask(ControlRequest("GET", "/ready"));
  EXPECT_EQ(reply.Status, 503);
  EXPECT_NE(reply.Body.find("The http listener no longer accepts connections."), std::string::npos)
      << reply.Body;
  // A listener stopped altogether no longer counts against readiness, so the answer is 200 again.
  fServer->Listener(TListenerKind::Http).Stop();
  EXPECT_EQ(Ask(ControlRequest("GET", "/ready")).Status, 200);

  // An unclosed rule element; once WatchRules reads it, readiness turns to 503 with the mistake in
  // the body.
  std::ofstream(fFolder.Path() / "rules.xml") << "<rules><rule message=\"GetCard\"";
  fServer->WatchRules({});
  // Polls because the watcher reads the rules file on its own time after WatchRules returns.
  ASSERT_TRUE(WaitUntil([&] { return Ask(ControlRequest("GET", "/ready")).Status == 503; }, 10s));
  reply = Ask(ControlRequest("GET", "/ready"));
  EXPECT_NE(reply.Body.find("The rules file has a mistake: "), std::string::npos) << reply.Body;
}

TEST_F(TControlPortTest, TlsServesTheControlPortWithTheServersCertificate) {
  Assemble();
  const TTlsFiles tls = WriteTlsFiles(MakeTestCertificate({"127.0.0.1", "localhost"}));
  // The control port uses the same certificate files that a listener would be given.
  fServer->StartControlPort({.Tls = true}, tls);
  const THttpReply reply = Ask(ControlRequest("GET", "/health"), TLS1_2_VERSION);
  EXPECT_EQ(reply.Status, 200);
  EXPECT_EQ(reply.Body, "{\"status\":\"serving\"}");
}

TEST_F(TControlPortTest, BodyOverTheListenersLimitIsRefused) {
  Assemble();
  fServer->StartControlPort({});
  // Only the header is sent: a length one byte over the frame limit is refused with 413 without
  // any body bytes arriving.
  const THttpReply reply = Ask("PUT /files/a.xml HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                               std::to_string(kDefaultFrameLimit + 1) + "\r\n\r\n");
  EXPECT_EQ(reply.Status, 413);
  EXPECT_TRUE(reply.Body.starts_with("{\"error\":")) << reply.Body;
}

}  // namespace

/*
 * Runs the reply rules against real listeners: a rules file and a reply file go into the fixture's
 * folder, are read, and a listener of each kind (framed TCP, HTTP, HTTPS) is started on a free
 * port with a context that points at the tabs, the payment terminal and the rules. Each test sends
 * requests through Exchange and checks the reply and the log lines the rule handling writes
 * between the "----------" and "==========" separators. Further tests check that delayed replies
 * end when the listener stops or the peer goes away, that waiting large requests do not hold the
 * large-document gate, and that a rule's first and every counts stay exact under many concurrent
 * connections.
 */
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include <pugixml.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>

#include "FrameReceiver.h"
#include "LargeDocumentGate.h"
#include "ListenerFixture.h"
#include "PaymentTerminal.h"
#include "ReplyRules.h"
#include "ServerTabs.h"
#include "TestCertificate.h"

namespace {

// The placeholder is filled from the request's value at that path; the test expects "B&amp;7", so
// the value goes back into the reply still escaped.
const std::string kDeclined =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
    "<version>1.0</version></header><parameters><result>5</result><booking>"
    "{{/package/parameters/booking}}</booking></parameters></package>\r\n";

// "slow exit" waits 60 s, longer than any test here waits, so only a stop or a closed peer can end
// it; "short wait" is short enough to sit out.
const std::string kRules =
    "<rules>\n"
    "  <rule name=\"declined card\" message=\"Bill\" when=\"/package/parameters/card = "
    "'0009000000000000004D0000000034CB3EFE'\">\n"
    "    <reply file=\"Bill.Declined.xml\"/>\n"
    "  </rule>\n"
    "  <rule name=\"only over https\" message=\"Barcode\" listener=\"https\" result=\"55\"/>\n"
    "  <rule name=\"slow exit\" message=\"Exit\" delay=\"60000\"/>\n"
    "  <rule name=\"short wait\" message=\"Unlock\" delay=\"300\"/>\n"
    "</rules>\n";

// Every message carries a userdata element after its parameters.
std::string MakeMessage(const std::string& name, const std::string& parameters) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>" + name +
         "</name><version>1.0</version></header><parameters>" + parameters +
         "</parameters><userdata>u-42</userdata></package>";
}

// The card matches the "declined card" rule's condition, and the booking holds an escaped
// ampersand for the placeholder test.
const std::string kBill = MakeMessage(
    "Bill", "<card>0009000000000000004D0000000034CB3EFE</card><booking>B&amp;7</booking>");

// The log writes the "==========" rule before a reply, so a count of zero means no reply was
// logged.
std::ptrdiff_t CountReplyBlocks(const std::vector<std::string>& lines) {
  return std::count_if(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("=========="); });
}

// The example rules in front of the real HandleRequest, on every listener kind.
class TRulesListenerTest : public TListenerFixture,
                           public ::testing::WithParamInterface<TListenerKind> {
 protected:
  void SetUp() override {
    std::ofstream(fFolder.Path() / "rules.xml") << kRules;
    std::ofstream(fFolder.Path() / "Bill.Declined.xml") << kDeclined;
    fRules = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fFolder.Path()});
    // Read before the listener starts, so the first request already sees the rules.
    fRules->ReadNow();
    fValues = ServerTabDefaults();
    fTabs.Update(fValues);
    TServerContext context = MakeContext();
    context.Tabs = &fTabs;
    context.Terminal = &fTerminal;
    context.Rules = fRules.get();
    fListener = std::make_unique<TListener>(GetParam(), context);
    TTlsFiles tls;
    if (GetParam() == TListenerKind::Https)
      tls = WriteTlsFiles(MakeTestCertificate({"127.0.0.1"}));
    // Port 0 lets the system pick a free port, which Exchange reads back through Port().
    fListener->Start(0, tls);
    ASSERT_TRUE(fListener->Active());
  }
  void TearDown() override {
    // Stop comes first so that any connection still held by a delay ends before the wait for
    // connections.
    fListener->Stop();
    EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
  }

  // One request on a fresh connection: the reply, or nullopt when none came.
  std::optional<std::string> Exchange(const std::string& request,
                                      std::chrono::milliseconds timeout = 10s) {
    if (GetParam() == TListenerKind::Tcp) {
      TFramedClientPeer peer(fListener->Port());
      if (!peer.Send(EncodeFrame(request))) return std::nullopt;
      return peer.ReadFrame(timeout);
    }
    THttpClientPeer peer(fListener->Port(),
                         GetParam() == TListenerKind::Https ? TLS1_2_VERSION : 0);
    // A non-empty handshake result counts as failure and yields no reply.
    if (GetParam() == TListenerKind::Https && !peer.Handshake().empty()) return std::nullopt;
    auto reply = peer.Exchange(MakePost(request), false, timeout);
    // A non-200 status is treated the same as no reply at all.
    if (!reply || reply->Status != 200) return std::nullopt;
    return reply->Body;
  }

  std::unique_ptr<TRulesFile> fRules;
  TControlValues fValues;
  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
  std::unique_ptr<TListener> fListener;
};

TEST_P(TRulesListenerTest, RuleAnswersWithItsFilledReplyAndTheLogSaysWhich) {
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
      "<version>1.0</version></header><parameters><result>5</result><booking>B&amp;7</booking>"
      "</parameters></package>\r\n";
  EXPECT_EQ(Exchange(kBill), std::optional<std::string>(expected));
  const std::vector<std::string>& lines = LogLines();
  // The rule line must fall between the request block and the reply block.
  auto matched = std::find(lines.begin(), lines.end(), "Rule \"declined card\" matched");
  ASSERT_NE(matched, lines.end());
  // Right after the request block.
  ASSERT_GE(matched - lines.begin(), 2);
  EXPECT_EQ(*(matched - 1), "----------");
  // The request's first line is the XML declaration, so the line just before the closing rule
  // starts at "<package>".
  EXPECT_EQ(*(matched - 2), kBill.substr(kBill.find("<package>")));
  ASSERT_NE(matched + 1, lines.end());
  EXPECT_EQ(*(matched + 1), "==========");
}

TEST_P(TRulesListenerTest, ListenerLimitsARule) {
  const std::optional<std::string> reply = Exchange(MakeMessage("Barcode", ""));
  ASSERT_TRUE(reply);
  const bool https = GetParam() == TListenerKind::Https;
  // Over HTTPS the rule gives result 55; on the other kinds it does not match and the reply
  // carries result 0.
  EXPECT_NE(reply->find(https ? "<result>55</result>" : "<result>0</result>"), std::string::npos)
      << *reply;
  if (!https) {
    // The log names the listener in lower case, as the rule's listener attribute does.
    const std::string listener = GetParam() == TListenerKind::Tcp ? "tcp" : "http";
    EXPECT_TRUE(WaitForLine("No rule matched Barcode; nearest \"only over https\": listener "
                            "https, the request came over " + listener));
  }
}

TEST_P(TRulesListenerTest, DelayedReplyComesAfterItsDelay) {
  const auto started = std::chrono::steady_clock::now();
  const std::optional<std::string> reply = Exchange(MakeMessage("Unlock", "<locker>3</locker>"));
  ASSERT_TRUE(reply);
  // The time includes connecting, so the 300 ms delay sets a lower bound only.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
  // A rule with only a delay answers as the server would have.
  EXPECT_NE(reply->find("<result>0</result>"), std::string::npos) << *reply;
}

TEST_P(TRulesListenerTest, DelayEndsWhenTheListenerStops) {
  auto exchange = std::async(std::launch::async,
                             [&] { return Exchange(MakeMessage("Exit", "<card>1</card>"), 20s); });
  // The rule line shows the request is already inside its 60-second delay.
  ASSERT_TRUE(WaitForLine("Rule \"slow exit\" matched"));
  {
    // The request shows in the log while its reply waits, and before the rule's line.
    const std::vector<std::string>& waiting = LogLines();
    const auto request = std::find(waiting.begin(), waiting.end(), "----------");
    const auto rule = std::find(waiting.begin(), waiting.end(), "Rule \"slow exit\" matched");
    EXPECT_LT(request, rule);
  }
  fListener->Stop();
  // Ten seconds is far below the rule's delay, so readiness here means Stop cut the delay short.
  ASSERT_EQ(exchange.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(exchange.get(), std::nullopt);
  EXPECT_TRUE(fListener->WaitConnectionsEnded(5s));
  const std::vector<std::string>& lines = LogLines();
  // The cut-short request must not have logged a reply.
  EXPECT_EQ(CountReplyBlocks(lines), 0);
}

// A large request that waits, for its rule's delay or its payment's "Duration:", lets
// other large requests through the large-document gate meanwhile.
TEST_P(TRulesListenerTest, LargeRequestThatWaitsLetsOtherLargeOnesThrough) {
  fValues.Texts["Edit20"] = "60000";
  fTabs.Update(fValues);
  // kLargeDocument bytes of padding make every request in this test a large one for the gate.
  const std::string padding =
      "<padding>" + std::string(TLargeDocumentGate::kLargeDocument, 'p') + "</padding>";
  auto waitingExit = std::async(std::launch::async, [&] {
    return Exchange(MakeMessage("Exit", "<card>1</card>" + padding), 90s);
  });
  ASSERT_TRUE(WaitForLine("Rule \"slow exit\" matched", 1, 20s));
  // This large request is answered while the Exit request still waits, so the waiting one does not
  // keep the gate.
  const std::optional<std::string> afterExit = Exchange(MakeMessage("GetCard", padding), 20s);
  EXPECT_TRUE(afterExit);
  auto waitingPayment = std::async(std::launch::async, [&] {
    return Exchange(MakeMessage("ExternalPaymentEFTPOS", padding), 90s);
  });
  // One waiting payment means the payment request is now held inside the terminal.
  EXPECT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 1; }, 20s));
  const std::optional<std::string> afterPayment = Exchange(MakeMessage("GetCard", padding), 20s);
  EXPECT_TRUE(afterPayment);
  // Both answers came while the waits still went on.
  EXPECT_EQ(waitingExit.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(waitingPayment.wait_for(0s), std::future_status::timeout);
  fListener->Stop();
  EXPECT_EQ(waitingExit.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(waitingPayment.wait_for(20s), std::future_status::ready);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TRulesListenerTest,
                         ::testing::Values(TListenerKind::Tcp, TListenerKind::Http,
                                           TListenerKind::Https),
                         [](const auto& info) {
                           // These names make up the instantiated tests' names.
                           return info.param == TListenerKind::Tcp    ? std::string("Tcp")
                                  : info.param == TListenerKind::Http ? std::string("Http")
                                                                      : std::string("Https");
                         });

// A peer that goes away while a rule delays its reply ends the wait at once: the
// connection's thread does not sit out the delay.
// Raw sockets: the peer must be able to go away while its request waits. HTTPS
// shares the HTTP connection's socket watch.
class TRulesPeerCloseTest : public TRulesListenerTest {};

TEST_P(TRulesPeerCloseTest, DelayEndsWhenThePeerCloses) {
  const std::string request = MakeMessage("Exit", "<card>1</card>");
  {
    // The socket lives only in this block, so leaving it closes the connection while the rule's
    // delay still runs.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"),
                    static_cast<unsigned short>(fListener->Port())});
    boost::asio::write(socket, boost::asio::buffer(GetParam() == TListenerKind::Tcp
                                                       ? EncodeFrame(request)
                                                       : MakePost(request)));
    ASSERT_TRUE(WaitForLine("Rule \"slow exit\" matched"));
  }
  // Zero open connections within 5 s, far short of 60 s, shows the connection's wait ended when
  // the peer closed.
  EXPECT_TRUE(WaitUntil([&] { return fListener->OpenConnections() == 0; }, 5s));
  const std::vector<std::string>& lines = LogLines();
  EXPECT_EQ(CountReplyBlocks(lines), 0);
  if (GetParam() == TListenerKind::Tcp) {
    // The exception line is checked only for TCP, and exactly once.
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "Exception: The delay of rule \"slow exit\" was cut short: the peer "
                         "closed the connection."),
              1);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TRulesPeerCloseTest,
                         ::testing::Values(TListenerKind::Tcp, TListenerKind::Http),
                         [](const auto& info) {
                           return info.param == TListenerKind::Tcp ? std::string("Tcp")
                                                                   : std::string("Http");
                         });

// ---- Counts under load: many connections at once, no count lost or doubled.

std::string CountedReply(int file) {
  // {{seq}} is filled with the rule's count for this answer, and the file number tells which of
  // the rule's replies was chosen.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
         "<version>1.0</version></header><parameters><result>0</result><seq>{{seq}}</seq>"
         "<file>" +
         std::to_string(file) + "</file></parameters></package>\r\n";
}

class TRuleCountsTest : public TListenerFixture {
 protected:
  void SetUp() override {
    // "every third" answers the 3rd, 6th and later Bills and takes its two reply files in turn;
    // "first ten" answers only the first ten GetCards.
    std::ofstream(fFolder.Path() / "rules.xml")
        << "<rules>\n"
           "  <rule name=\"every third\" message=\"Bill\" every=\"3\">\n"
           "    <reply file=\"One.xml\"/><reply file=\"Two.xml\"/>\n"
           "  </rule>\n"
           "  <rule name=\"first ten\" message=\"GetCard\" first=\"10\">\n"
           "    <reply file=\"One.xml\"/>\n"
           "  </rule>\n"
           "</rules>\n";
    std::ofstream(fFolder.Path() / "One.xml") << CountedReply(1);
    std::ofstream(fFolder.Path() / "Two.xml") << CountedReply(2);
    fRules = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fFolder.Path()});
    fRules->ReadNow();
    fValues = ServerTabDefaults();
    fTabs.Update(fValues);
    TServerContext context = MakeContext();
    context.Tabs = &fTabs;
    context.Terminal = &fTerminal;
    context.Rules = fRules.get();
    fListener = std::make_unique<TListener>(TListenerKind::Tcp, context);
    fListener->Start(0);
    ASSERT_TRUE(fListener->Active());
  }
  void TearDown() override {
    fListener->Stop();
    EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
  }

  std::unique_ptr<TRulesFile> fRules;
  TControlValues fValues;
  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
  std::unique_ptr<TListener> fListener;
};

// 50 connections, each asking Bill and then GetCard at once with the others: every
// third Bill is the rule's (its replies taking turns), the first ten GetCards are the
// other rule's, and each answer count is given exactly once.
TEST_F(TRuleCountsTest, FirstEveryAndCycleCountEachRequestOnceUnderConcurrentConnections) {
  constexpr int kConnections = 50;
  std::mutex lock;
  // A seq given twice would show here as a list of more than one file.
  std::map<std::string, std::map<int, std::vector<int>>> seqs;  // message: seq: files
  std::map<std::string, int> replies;
  std::atomic<int> ready = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kConnections; ++i) {
    threads.emplace_back([&] {
      TFramedClientPeer peer(fListener->Port());
      ++ready;
      // Every connection starts together, so the rules' counts are raced for.
      WaitUntil([&] { return ready.load() == kConnections; }, 10s);
      for (const char* message : {"Bill", "GetCard"}) {
        // A thread that fails returns early, and the reply counts checked after the join then fall
        // short.
        if (!peer.Send(EncodeFrame(MakeMessage(message, "<card>1</card>")))) return;
        const std::optional<std::string> reply = peer.ReadFrame(20s);
        if (!reply) return;
        pugi::xml_document document;
        document.load_string(reply->c_str());
        const pugi::xml_node parameters = document.child("package").child("parameters");
        std::lock_guard guard(lock);
        ++replies[message];
        // Only replies from a rule carry seq; the other requests get the server's usual answer.
        if (pugi::xml_node seq = parameters.child("seq"))
          seqs[message][seq.text().as_int()].push_back(parameters.child("file").text().as_int());
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(replies["Bill"], kConnections);
  EXPECT_EQ(replies["GetCard"], kConnections);
  std::map<int, std::vector<int>> bills;
  // 50 Bills give 16 every-third matches, seqs 1 to 16, with One.xml for odd seqs and Two.xml for
  // even ones.
  for (int seq = 1; seq <= kConnections / 3; ++seq) bills[seq] = {seq % 2 == 1 ? 1 : 2};
  EXPECT_EQ(seqs["Bill"], bills);
  std::map<int, std::vector<int>> cards;
  // The first ten GetCards take seqs 1 to 10, each from One.xml.
  for (int seq = 1; seq <= 10; ++seq) cards[seq] = {1};
  EXPECT_EQ(seqs["GetCard"], cards);
}

}  // namespace

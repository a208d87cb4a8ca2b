/*
 * End-to-end tests of single TListeners in front of the real request handler, set up with the
 * window's default tab values, a payment terminal and a temporary program folder. Each test writes
 * reply files into the folder, connects a framed TCP or HTTP peer and checks the bytes of the
 * reply, the result code found in it and the log lines the fixture collects. They cover replies
 * read from files and composed replies, entries that are no files, text that is no XML or no
 * UTF-8, and payments whose wait is cut short by Stop or by the peer.
 */
#include <filesystem>

#include <openssl/ssl.h>

#include <fstream>

#include <boost/asio/write.hpp>
#include <pugixml.hpp>

#include "FrameReceiver.h"
#include "ListenerFixture.h"
#include "PaymentTerminal.h"
#include "ServerTabs.h"
#include "TestCertificate.h"

namespace {

// Every message carries userdata "u-42", so a composed reply can be shown to echo it back.
std::string MakeMessage(const std::string& name, const std::string& parameters) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>" + name +
         "</name><version>1.0</version></header><parameters>" + parameters +
         "</parameters><userdata>u-42</userdata></package>";
}

// The result code of a Result reply, or -1 when the text is not one.
int ResultCode(const std::string& reply) {
  // Any parse failure, a missing result element or a result that is not an integer gives -1, e.g.
  // a stored reply without parameters gives -1, never 0.
  pugi::xml_document document;
  if (!document.load_string(reply.c_str())) return -1;
  pugi::xml_node result = document.child("package").child("parameters").child("result");
  return result ? result.text().as_int(-1) : -1;
}

// The listeners in front of the real HandleRequest, with the window's tab values.
class TEndToEndTest : public TListenerFixture {
 protected:
  // Tab values are set before any listener is built; a test that changes fValues must call
  // fTabs.Update again before it makes its listener.
  TEndToEndTest() {
    fValues = ServerTabDefaults();
    fTabs.Update(fValues);
  }

  // The fixture's context with this test's tabs and terminal, so every listener in a test shares
  // one terminal whose waiting payments can be counted.
  TServerContext MakeServerContext() {
    TServerContext context = MakeContext();
    context.Tabs = &fTabs;
    context.Terminal = &fTerminal;
    return context;
  }

  void WriteProgramFile(const std::string& name, const std::string& text) {
    // Binary mode keeps the bytes exactly as given, CR and LF included.
    std::ofstream(fFolder.Path() / name, std::ios::binary) << text;
  }

  TControlValues fValues;
  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
};

TEST_F(TEndToEndTest, TcpAnswersFromTheResponseFileAndComposes) {
  TListener listener(TListenerKind::Tcp, MakeServerContext());
  listener.Start(0);
  const std::string stored =
      "<?xml version=\"1.0\"?>\r\n<package><stored>\xC3\xA4</stored></package>\r\n";
  // The file starts with three extra bytes; the reply must equal the text after them, so they are
  // stripped before sending.
  WriteProgramFile("LockerInfo.Result.xml", "\xEF\xBB\xBF" + stored);

  TFramedClientPeer peer(listener.Port());
  ASSERT_TRUE(peer.Send(EncodeFrame(MakeMessage("LockerInfo", "<pos>1</pos><user>2</user>"))));
  EXPECT_EQ(peer.ReadFrame(), std::optional<std::string>(stored));
  ASSERT_TRUE(
      peer.Send(EncodeFrame(MakeMessage("Exit", "<pos>1</pos><user>2</user><card>77</card>"))));
  // No file exists for Exit, so its reply is composed, with result 0 and the request's userdata.
  std::optional<std::string> composed = peer.ReadFrame();
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(ResultCode(*composed), 0) << *composed;
  EXPECT_NE(composed->find("u-42"), std::string::npos);
  // pos and user follow the one integer rule, hexadecimal included.
  ASSERT_TRUE(
      peer.Send(EncodeFrame(MakeMessage("Exit", "<pos>$10</pos><user>0x2</user><card>77</card>"))));
  std::optional<std::string> hexadecimal = peer.ReadFrame();
  ASSERT_TRUE(hexadecimal.has_value());
  EXPECT_EQ(ResultCode(*hexadecimal), 0) << *hexadecimal;
}

// Something that is no file under a reply's name is passed over as if there were
// none; a reply file with a byte that is not UTF-8 is read as the platform reads it.
TEST_F(TEndToEndTest, TcpPassesOverEntriesThatAreNoFiles) {
  TListener listener(TListenerKind::Tcp, MakeServerContext());
  listener.Start(0);
  // Folders stand under two reply names: Exit is still composed, and the log says the folder was
  // passed over.
  std::filesystem::create_directory(fFolder.Path() / "Exit.Result.xml");
  std::filesystem::create_directory(fFolder.Path() / "LockerInfo.Result.xml");
  WriteProgramFile("Barcode.Result.xml", "<package><stored>caf\xE9</stored></package>");

  TFramedClientPeer peer(listener.Port());
  ASSERT_TRUE(
      peer.Send(EncodeFrame(MakeMessage("Exit", "<pos>1</pos><user>2</user><card>77</card>"))));
  std::optional<std::string> composed = peer.ReadFrame();
  ASSERT_TRUE(composed.has_value());
  EXPECT_EQ(ResultCode(*composed), 0) << *composed;
  EXPECT_TRUE(WaitForLine("\"Exit.Result.xml\" is a folder, not a file: passed over"));
  ASSERT_TRUE(peer.Send(EncodeFrame(MakeMessage("Barcode", ""))));
  // The byte that is not UTF-8 in the file comes back as the three bytes of U+FFFD.
  EXPECT_EQ(peer.ReadFrame(),
            std::optional<std::string>("<package><stored>caf\xEF\xBF\xBD</stored></package>"));
  // A message answered only from its file gets no reply when there is none.
  ASSERT_TRUE(peer.Send(EncodeFrame(MakeMessage("LockerInfo", ""))));
  // LockerInfo has no composed reply, so with only a folder under its name the connection closes
  // with nothing sent.
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_EQ(peer.Pending(), "");
  EXPECT_TRUE(WaitForLine("\"LockerInfo.Result.xml\" is a folder, not a file: passed over"));
}

TEST_F(TEndToEndTest, TcpTextThatIsNotXmlClosesTheConnection) {
  TListener listener(TListenerKind::Tcp, MakeServerContext());
  listener.Start(0);
  TFramedClientPeer peer(listener.Port());
  // A whole frame whose text is not XML: the server sends nothing and closes.
  ASSERT_TRUE(peer.Send("\x02<unclosed\x03"));
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_EQ(peer.Pending(), "");
  ASSERT_TRUE(WaitForLine("127.0.0.1 Disconnect"));
  ASSERT_TRUE(WaitForLine("**********", 2));
  // The log must read Disconnect, a line of stars and then the exception, in that order, and no
  // reply block line of equals signs anywhere.
  const auto& lines = LogLines();
  auto disconnect = std::find(lines.begin(), lines.end(), "127.0.0.1 Disconnect");
  ASSERT_TRUE(lines.end() - disconnect >= 3);
  EXPECT_EQ(disconnect[1], "**********");
  EXPECT_EQ(disconnect[2].rfind("Exception: ", 0), 0u) << disconnect[2];
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "=========="), lines.end());
}

TEST_F(TEndToEndTest, HttpEmptyPostGetsTheFailureReply) {
  TListener listener(TListenerKind::Http, MakeServerContext());
  listener.Start(0);
  THttpClientPeer peer(listener.Port());
  // An empty POST still gets 200 with an XML reply whose result code is 87, while a body that is
  // no XML gets 500.
  std::optional<THttpReply> reply = peer.Exchange(MakePost(""));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->Status, 200);
  EXPECT_EQ(reply->ContentType, "text/xml; charset=utf-8");
  EXPECT_EQ(ResultCode(reply->Body), 87) << reply->Body;

  std::optional<THttpReply> notXml = peer.Exchange(MakePost("not xml"));
  ASSERT_TRUE(notXml.has_value());
  EXPECT_EQ(notXml->Status, 500);
  EXPECT_FALSE(notXml->Body.empty());
}

// A request's bytes are read as UTF-8 before anything judges them: a byte that is
// no UTF-8 (Latin-1 "é") becomes U+FFFD and the request is answered; a text that is
// not XML once decoded still gets no answer.
TEST_F(TEndToEndTest, BytesThatAreNotUtf8AreDecodedBeforeTheCheck) {
  // The userdata ends in a single byte that is not UTF-8; the reply echoes it back as U+FFFD,
  // which decodedUserData holds.
  const std::string request =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><header><name>Exit</name>"
      "<version>1.0</version></header><parameters><pos>1</pos><user>2</user><card>77</card>"
      "</parameters><userdata>caf\xE9</userdata></package>";
  const std::string decodedUserData = "<userdata>caf\xEF\xBF\xBD</userdata>";
  const std::string notXml = "<package>caf\xE9";

  TListener tcp(TListenerKind::Tcp, MakeServerContext());
  tcp.Start(0);
  {
    TFramedClientPeer peer(tcp.Port());
    // The one byte after the frame's first half arrives on its own.
    const std::string frame = EncodeFrame(request);
    // The pause between halves makes the server read the frame in at least two parts before it can
    // decode the text.
    ASSERT_TRUE(peer.Send(frame.substr(0, frame.size() / 2)));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(peer.Send(frame.substr(frame.size() / 2)));
    std::optional<std::string> reply = peer.ReadFrame();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(ResultCode(*reply), 0) << *reply;
    EXPECT_NE(reply->find(decodedUserData), std::string::npos) << *reply;
    // The same byte in a text that is no XML: the TCP connection closes without a reply, while
    // HTTP below answers 500.
    ASSERT_TRUE(peer.Send(EncodeFrame(notXml)));
    EXPECT_TRUE(peer.WaitClosed());
    EXPECT_EQ(peer.Pending(), "");
  }

  const TTlsFiles tls = WriteTlsFiles(MakeTestCertificate({"127.0.0.1"}));
  for (TListenerKind kind : {TListenerKind::Http, TListenerKind::Https}) {
    SCOPED_TRACE(kind == TListenerKind::Http ? "HTTP" : "HTTPS");
    TListener listener(kind, MakeServerContext());
    // The same certificate files go to both kinds; the plain HTTP listener is given them too.
    listener.Start(0, tls);
    THttpClientPeer peer(listener.Port(), kind == TListenerKind::Https ? TLS1_2_VERSION : 0);
    if (kind == TListenerKind::Https) {
      ASSERT_EQ(peer.Handshake(), "");
    }
    std::optional<THttpReply> reply = peer.Exchange(MakePost(request));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, 200);
    EXPECT_EQ(ResultCode(reply->Body), 0) << reply->Body;
    EXPECT_NE(reply->Body.find(decodedUserData), std::string::npos) << reply->Body;
    std::optional<THttpReply> refused = peer.Exchange(MakePost(notXml));
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->Status, 500);
  }
}

TEST_F(TEndToEndTest, StopEndsAPaymentWaitPromptly) {
  // Edit20 is set in the tab values before the listener is made, so the listener reads the updated
  // snapshot.
  fValues.Texts["Edit20"] = "600000";
  fTabs.Update(fValues);
  // The OK reply file for the payment message, written before the request.
  WriteProgramFile("ExternalPaymentEFTPOS.Result.OK.xml", "<package><ok/></package>");
  TListener listener(TListenerKind::Tcp, MakeServerContext());
  listener.Start(0);
  TFramedClientPeer peer(listener.Port());
  ASSERT_TRUE(
      peer.Send(EncodeFrame(MakeMessage("ExternalPaymentEFTPOS", "<pos>1</pos><user>2</user>"))));
  // The request has reached the terminal and is waiting on it before Stop is called.
  ASSERT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 1; }));
  // The operator sees the request while its payment waits, not only once it is answered.
  EXPECT_TRUE(WaitForLine("----------", 2));
  // Stop closes the peer, ends the connection and leaves the terminal with no waiting payment, all
  // within the waits below.
  listener.Stop();
  EXPECT_TRUE(peer.WaitClosed());
  EXPECT_TRUE(listener.WaitConnectionsEnded(10s));
  EXPECT_EQ(fTerminal.CountWaitingPayments(), 0);
}

// A payment whose peer goes away ends its wait within a poll, not after "Duration:",
// and the log says why. Raw sockets: the peer must go away while its request waits.
TEST_F(TEndToEndTest, PaymentWaitEndsWhenItsPeerCloses) {
  fValues.Texts["Edit20"] = "600000";
  fTabs.Update(fValues);
  WriteProgramFile("ExternalPaymentEFTPOS.Result.OK.xml", "<package><ok/></package>");
  const std::string request = MakeMessage("ExternalPaymentEFTPOS", "<pos>1</pos><user>2</user>");
  const std::string cutShort = "The payment was cut short: the peer closed the connection.";
  std::size_t ended = 0;
  // Each pass adds one more cut-short line to the same log, so ended grows with each pass and is
  // passed to each wait.
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http}) {
    const bool tcp = kind == TListenerKind::Tcp;
    SCOPED_TRACE(tcp ? "tcp" : "http");
    TListener listener(kind, MakeServerContext());
    listener.Start(0);
    {
      boost::asio::io_context io;
      boost::asio::ip::tcp::socket socket(io);
      socket.connect({boost::asio::ip::make_address("127.0.0.1"),
                      static_cast<unsigned short>(listener.Port())});
      boost::asio::write(socket,
                         boost::asio::buffer(tcp ? EncodeFrame(request) : MakePost(request)));
      ASSERT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 1; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 0; }, 5s));
    EXPECT_TRUE(WaitForLine(cutShort, ++ended));
    if (tcp) {
      // Only the TCP listener logs the peer's close as an exception; the HTTP pass does not check
      // for one.
      EXPECT_TRUE(WaitForLine("Exception: Connection Closed Gracefully."));
    }
    EXPECT_TRUE(WaitUntil([&] { return listener.OpenConnections() == 0; }, 5s));
    listener.Stop();
  }
  const std::vector<std::string>& lines = LogLines();
  // No pass may log a reply block, since neither payment was ever answered.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "=========="), 0);
}

}  // namespace

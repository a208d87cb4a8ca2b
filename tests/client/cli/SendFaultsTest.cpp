// interface-send breaking its requests on purpose, seen by a raw peer on a real socket.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "FaultPlan.h"
#include "FrameReceiver.h"
#include "ParamName.h"
#include "ServerPeers.h"
#include "TempDir.h"
#include "TextPattern.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

const std::string kSend = KIT_INTERFACE_SEND;
constexpr auto kWait = 20s;
// A late wake-up of the peer's reader can move one arrival a little closer to the last.
constexpr auto kReaderSlack = 15ms;

// "é" and "€": the drips below cut inside them.
const std::string kRequest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><header><name>Barcode</name><version>1.0"
    "</version></header><parameters><pos>1</pos><text>caf\xC3\xA9 \xE2\x82\xAC</text>"
    "</parameters><userdata>u-Barcode</userdata></package>";
// The Frame peer sends this through EncodeFrame, and the Http peer sends it as the body of a 200
// response whose Content-Length is its size; its result 0 is what the --expect-result 0 runs
// check.
const std::string kReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><header><name>Result</name><version>1.0"
    "</version></header><parameters><result>0</result></parameters><userdata>u-Barcode"
    "</userdata></package>";

// A raw peer on 127.0.0.1, port 0, a thread per connection. It records every block each
// connection brings with its arrival time, and answers each request as its mode says.
class TRecordingPeer {
 public:
  // Fixed for the peer's life. WholeRequest and ReplyBytes both branch on it, and Never makes
  // WholeRequest return 0 for any input, so Serve reads and records but never writes.
  enum class TAnswer {
    Frame,  // a reply frame at each ETX
    Http,   // a 200 reply once a request's header and Content-Length body are in
    Never,  // reads only
  };

  // One read_some result. At is taken as soon as the read returns and before fLock is taken, so
  // waiting on other connections' bookkeeping does not push a block's time later.
  struct TBlock {
    TClock::time_point At;
    std::string Bytes;
  };

  // Each entry is written only by the Serve thread of its own connection and only under fLock;
  // tests see copies through Connections.
  struct TConnection {
    std::vector<TBlock> Blocks;
    std::vector<TClock::time_point> Replies;  // when each reply was written
    // Set only when a read fails while fStopping is false, so the destructor's own shutdown of a
    // socket never marks a connection as closed by the client.
    bool Closed = false;                      // the client closed its side
    // Counts whole requests that were answered, one per reply write, so it stays 0 under
    // TAnswer::Never.
    int Requests = 0;
  };

  // Binding loopback port 0 lets the system pick a free port, which Port reads back. The accept
  // thread starts in the body, after every member including fAcceptor is built.
  explicit TRecordingPeer(TAnswer answer, std::string reply = kReply)
      : fAnswer(answer),
        fReply(std::move(reply)),
        fAcceptor(fIo, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    fAccepting = std::thread([this] { Accept(); });
  }

  // Teardown runs in a set order: flag the stop and shut every connection under the lock so each
  // blocked read_some fails, wake the accept, join the accept thread, then join the connection
  // threads.
  ~TRecordingPeer() {
    {
      std::lock_guard<std::mutex> guard(fLock);
      fStopping = true;
      // Shutting down, not closing, wakes a read blocked in another thread while its socket object
      // stays valid for that thread.
      for (int handle : fHandles) ::shutdown(handle, SHUT_RDWR);
    }
    // Wakes the accept.
    ::shutdown(fAcceptor.native_handle(), SHUT_RDWR);
    // The accept thread is the only one that appends to fThreads, so joining it first means the
    // loop below sees the final list.
    fAccepting.join();
    for (std::thread& thread : fThreads) thread.join();
  }

  // This is the port the system picked for port 0, and the test URLs are built from it.
  int Port() const { return fAcceptor.local_endpoint().port(); }

  // The copy is taken under fLock, so it is a consistent snapshot; blocks that arrive later are
  // not in it.
  std::vector<TConnection> Connections() {
    std::lock_guard<std::mutex> guard(fLock);
    return fConnections;
  }

  // Waits, bounded, until connection index has seen its client close.
  bool WaitClosed(std::size_t index) {
    // Polls every 5 ms up to kWait. It returns false on timeout, including when the connection at
    // index was never accepted.
    const auto deadline = TClock::now() + kWait;
    while (TClock::now() < deadline) {
      {
        std::lock_guard<std::mutex> guard(fLock);
        if (index < fConnections.size() && fConnections[index].Closed) return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

 private:
  // Runs on fAccepting. It ends when accept fails, which the destructor's shutdown of the acceptor
  // causes, or when a connection arrives after the stop was flagged.
  void Accept() {
    for (;;) {
      // A shared_ptr lets the Serve lambda own the socket for the whole life of its thread, after
      // this loop iteration ends.
      auto socket = std::make_shared<tcp::socket>(fIo);
      boost::system::error_code ec;
      fAcceptor.accept(*socket, ec);
      // The lock is taken after accept returns. A socket accepted after the destructor flagged the
      // stop is never registered, because the destructor's shutdown loop over fHandles has already
      // run.
      std::lock_guard<std::mutex> guard(fLock);
      if (ec || fStopping) return;
      // The raw descriptor is kept so the destructor can shut the socket down from its own thread.
      fHandles.push_back(socket->native_handle());
      fConnections.emplace_back();
      // The thread gets an index, not a reference, because a later emplace_back may move
      // fConnections' elements; Serve always indexes under fLock.
      const std::size_t index = fConnections.size() - 1;
      fThreads.emplace_back([this, socket, index] { Serve(*socket, index); });
    }
  }

  // The length of the first whole request in buffered, or 0 while it is not complete.
  std::size_t WholeRequest(const std::string& buffered) const {
    if (fAnswer == TAnswer::Frame) {
      const std::size_t etx = buffered.find(kEtx);
      return etx == std::string::npos ? 0 : etx + 1;
    }
    if (fAnswer == TAnswer::Never) return 0;
    const std::size_t end = buffered.find("\r\n\r\n");
    if (end == std::string::npos) return 0;
    const auto length =
        SearchAll(std::string_view(buffered).substr(0, end), "Content-Length: ([0-9]+)", true);
    // With no Content-Length the header alone counts as the whole request.
    if (length.empty()) return end + 4;
    const std::size_t whole = end + 4 + std::stoul(length.front()[1]);
    return buffered.size() >= whole ? whole : 0;
  }

  // Builds a new copy for each reply. The HTTP form sets Content-Length to fReply's byte count, so
  // a reply that is not UTF-8 still gets an exact length.
  std::string ReplyBytes() const {
    if (fAnswer == TAnswer::Frame) return EncodeFrame(fReply);
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(fReply.size()) + "\r\n\r\n" + fReply;
  }

  // Runs one thread per connection. Every read is recorded, complete requests are cut from the
  // front of buffered and answered in order, and the loop ends on the first read error.
  void Serve(tcp::socket& socket, std::size_t index) {
    std::string buffered;
    char block[65536];
    for (;;) {
      boost::system::error_code ec;
      const std::size_t size = socket.read_some(asio::buffer(block), ec);
      const auto at = TClock::now();
      std::unique_lock<std::mutex> guard(fLock);
      // Bytes are recorded before the error check, so a read that brings data and an error does
      // not lose its data.
      if (size > 0) fConnections[index].Blocks.push_back({at, std::string(block, size)});
      if (ec) {
        // An error while stopping comes from the destructor's shutdown, not from the client, so
        // Closed stays false.
        fConnections[index].Closed = !fStopping;
        return;
      }
      // The lock is released before buffering and writing, so a slow reply does not delay other
      // connections' reads or a test's Connections call.
      guard.unlock();
      buffered.append(block, size);
      // The loop drains every whole request in one buffer, so pipelined requests in a single block
      // each get their own reply.
      while (const std::size_t whole = WholeRequest(buffered)) {
        buffered.erase(0, whole);
        asio::write(socket, asio::buffer(ReplyBytes()), ec);
        // The reply time is taken after the write returns;
        // PauseWaitsBetweenTheFilesOfAConversation measures each following request from it.
        guard.lock();
        fConnections[index].Replies.push_back(TClock::now());
        ++fConnections[index].Requests;
        guard.unlock();
      }
    }
  }

  TAnswer fAnswer;
  std::string fReply;
  // Must be declared before fAcceptor, because members are built in declaration order and the
  // acceptor is built on fIo.
  asio::io_context fIo;
  tcp::acceptor fAcceptor;
  std::mutex fLock;
  // Read and written only under fLock.
  bool fStopping = false;
  std::vector<int> fHandles;
  std::vector<TConnection> fConnections;
  std::vector<std::thread> fThreads;
  std::thread fAccepting;
};

// Joins the blocks in arrival order, giving the byte stream exactly as the peer received it.
std::string Concatenated(const std::vector<TRecordingPeer::TBlock>& blocks) {
  std::string bytes;
  for (const auto& block : blocks) bytes += block.Bytes;
  return bytes;
}

// Blocks that came less than half a pause apart arrived as one write.
std::vector<TRecordingPeer::TBlock> Bursts(const std::vector<TRecordingPeer::TBlock>& blocks,
                                           std::chrono::milliseconds pause) {
  // A block joins the current burst when it arrives less than pause/2 after that burst's first
  // block. With pause 200 ms, blocks at 0, 3 and 205 ms give two bursts: the first two joined, the
  // third on its own.
  std::vector<TRecordingPeer::TBlock> bursts;
  for (const auto& block : blocks) {
    // The gap is measured from the burst's start, not its latest block, so a burst never spans
    // more than half a pause.
    if (!bursts.empty() && block.At - bursts.back().At < pause / 2) {
      bursts.back().Bytes += block.Bytes;
    } else {
      bursts.push_back(block);
    }
  }
  return bursts;
}

class TSendFaults : public ::testing::Test {
 protected:
  // Writes kRequest in binary so its multi-byte characters reach the file unchanged. Every call
  // rewrites the same r.xml, and the messages the tests look for begin with that name.
  std::string RequestFile() {
    const std::filesystem::path path = fDir.Path() / "r.xml";
    std::ofstream(path, std::ios::binary) << kRequest;
    return path.string();
  }

  static std::string TcpUrl(const TRecordingPeer& peer) {
    return "tcp://127.0.0.1:" + std::to_string(peer.Port());
  }
  static std::string HttpUrl(const TRecordingPeer& peer) {
    // The trailing "/" gives the request path that the dump test expects in the request line "POST
    // / HTTP/1.1".
    return "http://127.0.0.1:" + std::to_string(peer.Port()) + "/";
  }

  // Every run of the program is bounded by kWait.
  static TRunResult Send(const std::vector<std::string>& arguments) {
    return RunProgram(kSend, arguments, "", kWait);
  }

  TTempDir fDir;
};

// One row of the pieces test: the CLI options, and the same fault in the form ParseFault reads,
// from which the expected pieces and pause are computed.
struct TPiecesCase {
  const char* Name;
  TRecordingPeer::TAnswer Answer;
  std::vector<std::string> Options;
  const char* Fault;      // the same cut, as the fault plans name it
  const char* Described;  // what -v says
};

class TSendPieces : public TSendFaults, public ::testing::WithParamInterface<TPiecesCase> {};

// Each piece arrives on its own, in order, cut where the sizes say, at least the pause after
// the one before; over HTTP the header comes whole with the first piece of the body.
TEST_P(TSendPieces, RequestArrivesInThePiecesAndPausesAsked) {
  // Each case checks three things: the reply reached standard output, -v described the cut, and
  // the peer saw the bytes in exactly the pieces and pauses CutPieces predicts.
  const TPiecesCase& test = GetParam();
  const bool http = test.Answer == TRecordingPeer::TAnswer::Http;
  TRecordingPeer peer(test.Answer);
  std::vector<std::string> arguments = test.Options;
  arguments.insert(arguments.end(), {"-v", http ? HttpUrl(peer) : TcpUrl(peer), RequestFile()});
  const TRunResult result = Send(arguments);
  ASSERT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_NE(result.Output.find("<result>0</result>"), std::string::npos) << result.Output;
  EXPECT_NE(result.Errors.find(std::string("r.xml: ") + test.Described), std::string::npos)
      << result.Errors;

  const TFault fault = ParseFault(test.Fault);
  // Over HTTP only the body is cut, and that body is the bare request. Over TCP the whole
  // EncodeFrame result is cut.
  const std::string sent = http ? kRequest : EncodeFrame(kRequest);
  const std::vector<std::string_view> pieces = CutPieces(sent, fault);
  const auto connections = peer.Connections();
  ASSERT_EQ(connections.size(), 1u);
  const std::string seen = Concatenated(connections[0].Blocks);
  // Only the tail is compared, because over HTTP the header comes before the body.
  ASSERT_GE(seen.size(), sent.size());
  EXPECT_EQ(seen.substr(seen.size() - sent.size()), sent);
  const auto bursts = Bursts(connections[0].Blocks, fault.Pause);
  // Printing the concatenated bytes on failure shows where the cut fell.
  ASSERT_EQ(bursts.size(), pieces.size()) << seen;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == 0 && http) {
      // The header arrives in the same burst as the first body piece, so only the end of that
      // burst is checked.
      EXPECT_TRUE(bursts[0].Bytes.ends_with("\r\n\r\n" + std::string(pieces[0])));
      continue;
    }
    EXPECT_EQ(bursts[i].Bytes, pieces[i]) << "piece " << i;
    if (i > 0) {
      // Each gap is measured between burst starts, with kReaderSlack taken off. Over HTTP the
      // first gap is measured from the burst that carried the header.
      EXPECT_GE(bursts[i].At - bursts[i - 1].At, fault.Pause - kReaderSlack) << i;
    }
  }
}

// The 207, 206 and 205 byte counts below are what -v must print. Drip 47 over 207 gives
// ceil(207/47) = 5 writes (four of 47, one of 19); drip 143 over 205 gives 2 writes, of 143 and
// 62.
INSTANTIATE_TEST_SUITE_P(
    Faults, TSendPieces,
    ::testing::Values(
        TPiecesCase{.Name = "split over TCP",
                    .Answer = TRecordingPeer::TAnswer::Frame,
                    .Options = {"--split", "3:200"},
                    .Fault = "split:3:200",
                    .Described = "sent 207 bytes in 3 writes, 200 ms apart"},
        TPiecesCase{.Name = "drip over TCP",
                    .Answer = TRecordingPeer::TAnswer::Frame,
                    .Options = {"--drip", "47:80"},
                    .Fault = "drip:47:80",
                    .Described = "sent 207 bytes in 5 writes of at most 47 bytes, 80 ms apart"},
        TPiecesCase{.Name = "split of the HTTP body",
                    .Answer = TRecordingPeer::TAnswer::Http,
                    .Options = {"--split", "4:120"},
                    .Fault = "split:4:120",
                    .Described = "sent the header, then 205 body bytes in 4 writes, 120 ms apart"},
        TPiecesCase{.Name = "drip of the HTTP body",
                    .Answer = TRecordingPeer::TAnswer::Http,
                    .Options = {"--drip", "143:60"},
                    .Fault = "drip:143:60",
                    .Described =
                        "sent the header, then 205 body bytes in 2 writes of at most 143 bytes, 60 "
                        "ms apart"}),
    [](const ::testing::TestParamInfo<TPiecesCase>& info) { return ParamName(info.param.Name); });

// Over TLS each piece is a record of its own; the server still reads one whole body.
TEST_F(TSendFaults, SplitBodyOverHttpsArrivesWholeAfterThePauses) {
  const TTestCertificate certificate = MakeTestCertificate({"127.0.0.1"});
  THttpServerPeer peer(
      [](const THttpRequest& request) { return MakeReply(request, http::status::ok, kReply); },
      TTlsSetup{.Certificate = certificate});
  const std::filesystem::path trusted = fDir.Path() / "trusted.pem";
  std::ofstream(trusted, std::ios::binary) << certificate.CertificatePem;
  const auto started = TClock::now();
  const TRunResult result = Send({"--split", "3:150", "-v", "--expect-result", "0", "--cafile",
                                  trusted.string(), peer.Url(), RequestFile()});
  // Three pieces give two pauses of 150 ms, so the run cannot end in under 300 ms.
  EXPECT_GE(TClock::now() - started, 300ms);
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_NE(result.Errors.find("sent the header, then 205 body bytes in 3 writes, 150 ms apart"),
            std::string::npos)
      << result.Errors;
  const std::vector<TSeenRequest> seen = peer.Seen();
  ASSERT_EQ(seen.size(), 1u);
  // The server must reassemble exactly the request body from the separate pieces.
  EXPECT_EQ(seen[0].Request.body(), kRequest);
}

// The frame's end is never sent, so the Frame peer never finds a whole request and never answers;
// the run can only end at --timeout.
TEST_F(TSendFaults, NoEtxSendsTheFrameWithoutItsEndAndWaitsForAReplyWithinTheTimeout) {
  TRecordingPeer peer(TRecordingPeer::TAnswer::Frame);
  const auto started = TClock::now();
  const TRunResult result =
      Send({"--no-etx", "-v", "--timeout", "400", TcpUrl(peer), RequestFile()});
  // The run must last at least the 400 ms timeout, and exit code 2 shows it failed.
  EXPECT_GE(TClock::now() - started, 400ms);
  EXPECT_EQ(result.ExitCode, 2) << result.Errors;
  EXPECT_NE(result.Errors.find("r.xml: sent 206 bytes in 1 write, no ETX"), std::string::npos)
      << result.Errors;
  EXPECT_NE(result.Errors.find("No complete reply within the --timeout of 400 ms"),
            std::string::npos)
      << result.Errors;
  const auto connections = peer.Connections();
  ASSERT_EQ(connections.size(), 1u);
  const std::string frame = EncodeFrame(kRequest);
  // The peer must have seen the frame without its last byte, which is 206 bytes for this request.
  EXPECT_EQ(Concatenated(connections[0].Blocks), frame.substr(0, frame.size() - 1));
}

// A server that gives up on a frame that never ends is no sign of a bad request: the
// message says what was sent, not the usual causes.
TEST_F(TSendFaults, NoEtxAnsweredByACloseSaysTheFrameNeverEnded) {
  // This bare server accepts one connection, reads one block and then lets the socket go out of
  // scope, which closes it without a reply.
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  std::thread closer([&] {
    tcp::socket socket(io);
    boost::system::error_code ec;
    acceptor.accept(socket, ec);
    char block[4096];
    if (!ec) socket.read_some(asio::buffer(block), ec);
  });
  // The 5000 ms timeout is much longer than the close takes, so the close, not the deadline, ends
  // the exchange.
  const TRunResult result =
      Send({"--no-etx", "--timeout", "5000",
            "tcp://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()), RequestFile()});
  closer.join();
  EXPECT_EQ(result.ExitCode, 2) << result.Errors;
  EXPECT_NE(result.Errors.find("Connection Closed Gracefully. The server closed the connection "
                               "without a reply to the frame sent without its ETX (--no-etx)."),
            std::string::npos)
      << result.Errors;
  // The generic explanation must be left out, because the close here is caused by the missing end,
  // not by a bad request.
  EXPECT_EQ(result.Errors.find("usual causes"), std::string::npos) << result.Errors;
}

// Only the scheme and the fault options differ between rows; every row uses a 500 ms timeout.
struct TDeadlineCase {
  const char* Name;
  const char* Scheme;  // tcp, http or https
  std::vector<std::string> Options;
};

class TSendDeadline : public TSendFaults, public ::testing::WithParamInterface<TDeadlineCase> {};

// Pauses far longer than --timeout: the deadline ends the exchange on every row, however
// the request is cut, and says so.
TEST_P(TSendDeadline, TimeoutEndsARequestThatPausesLonger) {
  const TDeadlineCase& test = GetParam();
  const std::string scheme = test.Scheme;
  std::vector<std::string> arguments = test.Options;
  arguments.insert(arguments.end(), {"--timeout", "500"});
  // Only one of these is built for a row. Both are declared before Send, so whichever serves this
  // row lives until the run is over.
  std::optional<TRecordingPeer> plain;
  std::optional<THttpServerPeer> tls;
  if (scheme == "https") {
    const TTestCertificate certificate = MakeTestCertificate({"127.0.0.1"});
    tls.emplace(
        [](const THttpRequest& request) { return MakeReply(request, http::status::ok, kReply); },
        TTlsSetup{.Certificate = certificate});
    const std::filesystem::path trusted = fDir.Path() / "trusted.pem";
    std::ofstream(trusted, std::ios::binary) << certificate.CertificatePem;
    // The HTTPS row uses THttpServerPeer, which takes the certificate, and passes its own URL; the
    // other rows use the recording peer.
    arguments.insert(arguments.end(), {"--cafile", trusted.string(), tls->Url()});
  } else if (scheme == "http") {
    plain.emplace(TRecordingPeer::TAnswer::Http);
    arguments.push_back(HttpUrl(*plain));
  } else {
    plain.emplace(TRecordingPeer::TAnswer::Frame);
    arguments.push_back(TcpUrl(*plain));
  }
  arguments.push_back(RequestFile());
  const auto started = TClock::now();
  const TRunResult result = Send(arguments);
  // Measured around the run alone, so building the peer and the certificate is not counted.
  const auto took = TClock::now() - started;
  EXPECT_EQ(result.ExitCode, 2) << result.Errors;
  EXPECT_NE(result.Errors.find("r.xml: No complete reply within the --timeout of 500 ms"),
            std::string::npos)
      << result.Errors;
  // Far below the pause of a minute: the deadline ended it, with room for a loaded machine.
  EXPECT_LT(took, 500ms + 10s);
}

// Every pause is 60000 ms against a 500 ms timeout, so no row can reach its second piece before
// the deadline.
INSTANTIATE_TEST_SUITE_P(
    Rows, TSendDeadline,
    ::testing::Values(
        TDeadlineCase{.Name = "split over TCP", .Scheme = "tcp", .Options = {"--split", "2:60000"}},
        TDeadlineCase{
            .Name = "split of the HTTP body", .Scheme = "http", .Options = {"--split", "2:60000"}},
        TDeadlineCase{
            .Name = "drip of the HTTP body", .Scheme = "http", .Options = {"--drip", "100:60000"}},
        TDeadlineCase{.Name = "split on the remote row",
                      .Scheme = "https",
                      .Options = {"--row", "remote", "--split", "2:60000"}},
        TDeadlineCase{
            .Name = "drip over HTTPS", .Scheme = "https", .Options = {"--drip", "100:60000"}}),
    [](const ::testing::TestParamInfo<TDeadlineCase>& info) {
      return ParamName(info.param.Name);
    });

struct TRefusedCase {
  const char* Name;
  bool Http;
  std::vector<std::string> Options;
};

// A server at its connection cap closes a new connection at once, with no reply; among the
// causes the message names is that one. A close with the request unread reaches the client
// as a reset, one before it arrived as a close: either message names the full server.
TEST_F(TSendFaults, ACloseWithoutAReplyNamesAFullServerAmongTheCauses) {
  // Each row gets its own io_context, acceptor and port, so no connection is left over from an
  // earlier row.
  const std::vector<TRefusedCase> cases = {
      {.Name = "TCP", .Http = false, .Options = {}},
      {.Name = "TCP, split", .Http = false, .Options = {"--split", "2:10"}},
      {.Name = "HTTP", .Http = true, .Options = {}},
  };
  for (const TRefusedCase& test : cases) {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    // Accepts one connection and returns without reading, so the socket closes at once with the
    // request unread.
    std::thread refuser([&] {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
    });
    // The port is read here, while the acceptor is still open.
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    std::vector<std::string> arguments = test.Options;
    arguments.insert(arguments.end(),
                     {"--timeout", "10000",
                      test.Http ? "http://127.0.0.1:" + port + "/" : "tcp://127.0.0.1:" + port,
                      RequestFile()});
    const TRunResult result = Send(arguments);
    refuser.join();
    EXPECT_EQ(result.ExitCode, 2) << test.Name << "\n" << result.Errors;
    const bool closed = result.Errors.find(
                            "Connection Closed Gracefully. The server closed the "
                            "connection without a reply; the usual causes:") != std::string::npos;
    const bool reset = result.Errors.find(
                           "Connection reset by peer. The server reset the "
                           "connection (a TCP reset) instead of replying; the "
                           "usual causes:") != std::string::npos;
    // Either wording passes, since whether the client sees a close or a reset depends on timing,
    // as the comment above the test says.
    EXPECT_TRUE(closed || reset) << test.Name << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find("the server is full (its connection cap reached"),
              std::string::npos)
        << test.Name << "\n"
        << result.Errors;
  }
}

// kReply with a byte that is not UTF-8 in its user data: well-formed once read.
const std::string kNotUtf8Reply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><package><header><name>Result</name><version>1.0"
    "</version></header><parameters><result>0</result></parameters><userdata>caf\xE9"
    "</userdata></package>";

// One row of the UTF-8 test: which peer is used, the reply it sends, the options, the exit code,
// the text standard error must hold, and the count the JUnit report must hold.
struct TNotUtf8Case {
  const char* Name;
  TRecordingPeer::TAnswer Answer;
  std::string Reply;
  std::vector<std::string> Options;
  // 0 when the run passes and 3 when --strict-utf8 turns the bad reply into a failed expectation.
  int ExitCode;
  const char* ErrorText;  // nullptr: nothing said of UTF-8
  int Counted;            // the report's "replies-not-utf8"
};

// A reply that is not UTF-8 passes no check silently: standard error says so, the report
// counts it, and --strict-utf8 makes it a failure.
TEST_F(TSendFaults, AReplyNotUtf8IsToldCountedAndFailsWhenStrict) {
  constexpr auto Frame = TRecordingPeer::TAnswer::Frame;
  constexpr auto Http = TRecordingPeer::TAnswer::Http;
  // The same reply exits 0 without --strict-utf8 and 3 with it. The last row checks that a valid
  // reply under --strict-utf8 says nothing about UTF-8 and counts nothing.
  const std::vector<TNotUtf8Case> cases = {
      {.Name = "TCP",
       .Answer = Frame,
       .Reply = kNotUtf8Reply,
       .Options = {"--expect-result", "0"},
       .ExitCode = 0,
       .ErrorText = "r.xml: the reply is not UTF-8: 1 byte sequence read as U+FFFD\n",
       .Counted = 1},
      {.Name = "HTTP, strict",
       .Answer = Http,
       .Reply = kNotUtf8Reply,
       .Options = {"--strict-utf8", "--expect-result", "0"},
       .ExitCode = 3,
       .ErrorText =
           "r.xml: expectation failed: the reply is not UTF-8: 1 byte sequence read as U+FFFD\n",
       .Counted = 1},
      {.Name = "TCP split, strict",
       .Answer = Frame,
       .Reply = kNotUtf8Reply,
       .Options = {"--strict-utf8", "--split", "2:10"},
       .ExitCode = 3,
       .ErrorText = "r.xml: expectation failed: the reply is not UTF-8",
       .Counted = 1},
      {.Name = "repeat",
       .Answer = Frame,
       .Reply = kNotUtf8Reply,
       .Options = {"--repeat", "3", "--expect-result", "0"},
       .ExitCode = 0,
       .ErrorText = "r.xml: 3 of 3 replies are not UTF-8",
       .Counted = 3},
      {.Name = "repeat, strict",
       .Answer = Http,
       .Reply = kNotUtf8Reply,
       .Options = {"--repeat", "2", "--strict-utf8"},
       .ExitCode = 3,
       .ErrorText = "r.xml #2: expectation failed: the reply is not UTF-8",
       .Counted = 2},
      {.Name = "UTF-8, strict",
       .Answer = Http,
       .Reply = kReply,
       .Options = {"--strict-utf8", "--expect-result", "0"},
       .ExitCode = 0,
       .ErrorText = nullptr,
       .Counted = 0},
  };
  for (const TNotUtf8Case& test : cases) {
    TRecordingPeer peer(test.Answer, test.Reply);
    // All rows write the same report path, and each run replaces the file.
    const std::filesystem::path junit = fDir.Path() / "report.xml";
    std::vector<std::string> arguments = test.Options;
    arguments.insert(arguments.end(),
                     {"--junit", junit.string(),
                      test.Answer == TRecordingPeer::TAnswer::Http ? HttpUrl(peer) : TcpUrl(peer),
                      RequestFile()});
    const TRunResult result = Send(arguments);
    EXPECT_EQ(result.ExitCode, test.ExitCode) << test.Name << "\n" << result.Errors;
    if (test.ErrorText) {
      EXPECT_NE(result.Errors.find(test.ErrorText), std::string::npos) << test.Name << "\n"
                                                                       << result.Errors;
    } else {
      // With no ErrorText, standard error must not mention UTF-8 at all.
      EXPECT_EQ(result.Errors.find("UTF-8"), std::string::npos) << test.Name << "\n"
                                                                << result.Errors;
    }
    std::ifstream in(junit);
    const std::string report((std::istreambuf_iterator<char>(in)), {});
    if (test.Counted > 0) {
      EXPECT_NE(report.find("<property name=\"replies-not-utf8\" value=\"" +
                            std::to_string(test.Counted) + "\""),
                std::string::npos)
          << test.Name << "\n"
          << report;
    } else {
      // With a count of 0, the report must hold no not-utf8 property, not even one with value 0.
      EXPECT_EQ(report.find("not-utf8"), std::string::npos) << test.Name << "\n" << report;
    }
  }
}

// The 223 bytes in the expected message are the 207-byte frame plus 16 leading bytes, which should
// match kGarbageBytes.
TEST_F(TSendFaults, GarbageGoesBeforeTheStxAndHoldsNoFrameByte) {
  TRecordingPeer peer(TRecordingPeer::TAnswer::Frame);
  const TRunResult result = Send({"--garbage", "-v", TcpUrl(peer), RequestFile()});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_NE(result.Errors.find("r.xml: sent 223 bytes in 1 write, 16 garbage bytes before the STX"),
            std::string::npos)
      << result.Errors;
  const auto connections = peer.Connections();
  ASSERT_EQ(connections.size(), 1u);
  const std::string seen = Concatenated(connections[0].Blocks);
  // The length must match exactly, so the leading bytes must be the only extra bytes.
  ASSERT_EQ(seen.size(), kGarbageBytes + EncodeFrame(kRequest).size());
  EXPECT_EQ(seen.substr(kGarbageBytes), EncodeFrame(kRequest));
  // The string is built with an explicit length of 3 so that its leading NUL counts; a plain
  // literal would stop at that NUL and give an empty set.
  EXPECT_EQ(seen.substr(0, kGarbageBytes).find_first_of(std::string("\0\x02\x03", 3)),
            std::string::npos);
}

// One row of the close-after-send test: the peer never answers, and Expected is the exact stream
// over TCP or only its ending over HTTP.
struct TCloseCase {
  const char* Name;
  TRecordingPeer::TAnswer Answer;
  std::vector<std::string> Options;
  std::string Expected;  // the bytes the peer sees, or its end for HTTP
};

// Written, closed, no reply read: the peer sees the request and the close, never answers,
// and the run succeeds.
TEST_F(TSendFaults, CloseAfterSendWritesClosesAndReadsNoReply) {
  const std::string frame = EncodeFrame(kRequest);
  const std::vector<TCloseCase> cases = {
      {.Name = "TCP", .Answer = TRecordingPeer::TAnswer::Never, .Options = {}, .Expected = frame},
      {.Name = "TCP, no ETX",
       .Answer = TRecordingPeer::TAnswer::Never,
       .Options = {"--no-etx"},
       .Expected = frame.substr(0, frame.size() - 1)},
      {.Name = "HTTP",
       .Answer = TRecordingPeer::TAnswer::Never,
       .Options = {},
       .Expected = kRequest},
  };
  for (const TCloseCase& test : cases) {
    TRecordingPeer peer(test.Answer);
    // The HTTP row is recognised by its name, because its Answer is Never like the TCP rows.
    const bool http = std::string_view(test.Name) == "HTTP";
    std::vector<std::string> arguments = {"--close-after-send", "-v"};
    arguments.insert(arguments.end(), test.Options.begin(), test.Options.end());
    arguments.insert(arguments.end(), {http ? HttpUrl(peer) : TcpUrl(peer), RequestFile()});
    const TRunResult result = Send(arguments);
    EXPECT_EQ(result.ExitCode, 0) << test.Name << "\n" << result.Errors;
    // Standard output must stay empty, because no reply is read.
    EXPECT_EQ(result.Output, "") << test.Name;
    EXPECT_NE(result.Errors.find("closed without reading a reply"), std::string::npos)
        << test.Name << "\n"
        << result.Errors;
    EXPECT_NE(result.Errors.find("r.xml: written and closed after sending; no reply was read"),
              std::string::npos)
        << test.Name << "\n"
        << result.Errors;
    // The program can exit before the peer's thread reads the end of stream, so the test waits for
    // Closed rather than reading it right away.
    ASSERT_TRUE(peer.WaitClosed(0)) << test.Name;
    const auto connections = peer.Connections();
    ASSERT_EQ(connections.size(), 1u) << test.Name;
    EXPECT_TRUE(Concatenated(connections[0].Blocks).ends_with(test.Expected)) << test.Name;
    // Over TCP nothing comes before the frame, so the whole stream must equal Expected.
    if (!http) {
      EXPECT_EQ(Concatenated(connections[0].Blocks), test.Expected) << test.Name;
    }
  }
}

// The port was bound and then closed, so nothing listens there when the program connects.
TEST_F(TSendFaults, CloseAfterSendFailsWhenNothingCanBeWritten) {
  asio::io_context io;
  tcp::acceptor closed(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string url = "tcp://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  const TRunResult result = Send({"--close-after-send", url, RequestFile()});
  EXPECT_EQ(result.ExitCode, 2) << result.Errors;
}

// The next request leaves at least the pause after the reply to the one before.
TEST_F(TSendFaults, PauseWaitsBetweenTheFilesOfAConversation) {
  TRecordingPeer peer(TRecordingPeer::TAnswer::Frame);
  const std::string file = RequestFile();
  // The same file three times gives three requests over one conversation, and -v has to report the
  // pause.
  const TRunResult result = Send({"--pause", "300", "-v", TcpUrl(peer), file, file, file});
  EXPECT_EQ(result.ExitCode, 0) << result.Errors;
  EXPECT_NE(result.Errors.find("paused 300 ms"), std::string::npos) << result.Errors;
  const auto connections = peer.Connections();
  ASSERT_EQ(connections.size(), 1u);
  const auto& connection = connections[0];
  // All three requests come over one connection, and the peer answered each.
  ASSERT_EQ(connection.Requests, 3);
  // With a 300 ms pause a burst can span at most 150 ms, so each of the three requests is its own
  // burst.
  const auto bursts = Bursts(connection.Blocks, 300ms);
  ASSERT_EQ(bursts.size(), 3u);
  for (std::size_t i = 1; i < bursts.size(); ++i) {
    EXPECT_EQ(bursts[i].Bytes, EncodeFrame(kRequest));
    // Each gap is measured from the reply to the previous request, not from that request itself,
    // with kReaderSlack taken off: at least 285 ms here.
    EXPECT_GE(bursts[i].At - connection.Replies[i - 1], 300ms - kReaderSlack) << i;
  }
}

// Connections is what the peer must count, which can be fewer than Concurrency.
struct TRepeatCase {
  const char* Name;
  TRecordingPeer::TAnswer Answer;
  int Repeat;
  int Concurrency;
  std::size_t Connections;  // as the peer counts them
};

// --repeat N --concurrency C: C connections, N requests, and a summary line of figures.
TEST_F(TSendFaults, RepeatSendsOverAsManyConnectionsAsAskedAndSummarizes) {
  // In the third row only 2 connections are expected for 2 requests at concurrency 4, and the
  // summary shows concurrency min(2, 4) = 2.
  const std::vector<TRepeatCase> cases = {
      {.Name = "TCP",
       .Answer = TRecordingPeer::TAnswer::Frame,
       .Repeat = 7,
       .Concurrency = 3,
       .Connections = 3},
      {.Name = "HTTP keeps its connections",
       .Answer = TRecordingPeer::TAnswer::Http,
       .Repeat = 5,
       .Concurrency = 2,
       .Connections = 2},
      {.Name = "more connections than requests",
       .Answer = TRecordingPeer::TAnswer::Frame,
       .Repeat = 2,
       .Concurrency = 4,
       .Connections = 2},
  };
  for (const TRepeatCase& test : cases) {
    TRecordingPeer peer(test.Answer);
    const bool http = test.Answer == TRecordingPeer::TAnswer::Http;
    const std::filesystem::path junit = fDir.Path() / "repeat.xml";
    const TRunResult result =
        Send({"--repeat", std::to_string(test.Repeat), "--concurrency",
              std::to_string(test.Concurrency), "--expect-result", "0", "--junit", junit.string(),
              http ? HttpUrl(peer) : TcpUrl(peer), RequestFile()});
    EXPECT_EQ(result.ExitCode, 0) << test.Name << "\n" << result.Errors;
    // A figure is digits, a point and exactly three decimals, for example 1.234 ms.
    const std::string figure = "[0-9]+\\.[0-9]{3} ms";
    const std::string summary(std::to_string(test.Repeat) + " requests, 0 errors, concurrency " +
                              std::to_string(std::min(test.Repeat, test.Concurrency)) +
                              "; latency of " + std::to_string(test.Repeat) + " answered: p50 " +
                              figure + ", p90 " + figure + ", p99 " + figure + ", max " + figure +
                              "\n");
    // The whole output must match, so the summary must be the only line there.
    EXPECT_TRUE(MatchesWhole(result.Output, summary)) << test.Name << "\n" << result.Output;
    const auto connections = peer.Connections();
    EXPECT_EQ(connections.size(), test.Connections) << test.Name;
    int requests = 0;
    // The requests are summed over all connections, because how they spread over the connections
    // is not fixed.
    for (const auto& connection : connections) requests += connection.Requests;
    EXPECT_EQ(requests, test.Repeat) << test.Name;
    std::ifstream report(junit);
    const std::string text((std::istreambuf_iterator<char>(report)), {});
    // The report must name the last exchange, r.xml #N.
    EXPECT_NE(text.find("r.xml #" + std::to_string(test.Repeat) + "\""), std::string::npos)
        << test.Name;
  }
}

TEST_F(TSendFaults, RepeatCountsEveryFailedRequestAndGoesOn) {
  asio::io_context io;
  tcp::acceptor closed(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  const std::string url = "tcp://127.0.0.1:" + std::to_string(closed.local_endpoint().port());
  closed.close();
  // Nothing listens on the port, so all three requests fail.
  const TRunResult result = Send({"--repeat", "3", url, RequestFile()});
  EXPECT_EQ(result.ExitCode, 2) << result.Errors;
  // The summary counts each of the three failures, and without a single answer it prints no
  // latency figures.
  EXPECT_EQ(result.Output, "3 requests, 3 errors, concurrency 1; none answered\n");
  EXPECT_NE(result.Errors.find("r.xml #3: Socket Error"), std::string::npos) << result.Errors;
}

// Names lists the exchange names sorted; Lines are lines the dump must hold, each followed by a
// newline.
struct TDumpCase {
  const char* Name;
  TRecordingPeer::TAnswer Answer;
  std::vector<std::string> Options;
  int ExitCode;
  std::vector<std::string> Names;  // of the exchanges, sorted; numbered 1, 2, ... as they ended
  std::vector<std::string> Lines;  // lines the dump must hold
};

// --dump goes with every fault and with --repeat: each exchange's bytes as they went,
// the fault's bytes included.
TEST_F(TSendFaults, DumpShowsTheBytesOfEveryExchangeWhateverTheOptions) {
  const std::string file = RequestFile();
  // Byte counts as the dump headers print them, for the framed request and the framed reply.
  const std::string frame = std::to_string(EncodeFrame(kRequest).size());
  const std::string reply = std::to_string(EncodeFrame(kReply).size());
  constexpr auto Frame = TRecordingPeer::TAnswer::Frame;
  // The expected sent count is the whole frame under --split, the frame plus kGarbageBytes under
  // --garbage, and the frame minus one byte under --no-etx, so the dump records the fault's bytes
  // too.
  const std::vector<TDumpCase> cases = {
      {.Name = "split over TCP",
       .Answer = Frame,
       .Options = {"--split", "3:20"},
       .ExitCode = 0,
       .Names = {file},
       .Lines = {"# sent: framed TCP, " + frame + " bytes",
                 "# received: framed TCP, " + reply + " bytes"}},
      {.Name = "garbage",
       .Answer = Frame,
       .Options = {"--garbage"},
       .ExitCode = 0,
       .Names = {file},
       .Lines = {"# sent: framed TCP, " +
                     std::to_string(EncodeFrame(kRequest).size() + kGarbageBytes) + " bytes",
                 "* 16 bytes before STX dropped"}},
      {.Name = "no ETX until the time-out",
       .Answer = Frame,
       .Options = {"--no-etx", "--timeout", "300"},
       .ExitCode = 2,
       .Names = {file},
       .Lines = {"# sent: framed TCP, " + std::to_string(EncodeFrame(kRequest).size() - 1) +
                     " bytes",
                 "# received: framed TCP, 0 bytes, cut off by a time-out"}},
      {.Name = "closed after send over HTTP",
       .Answer = TRecordingPeer::TAnswer::Never,
       .Options = {"--close-after-send", "--drip", "100:10"},
       .ExitCode = 0,
       .Names = {file},
       .Lines = {"* request line: POST / HTTP/1.1", "# received: HTTP, 0 bytes"}},
      {.Name = "repeat over two connections",
       .Answer = Frame,
       .Options = {"--repeat", "3", "--concurrency", "2", "--split", "2:10"},
       .ExitCode = 0,
       .Names = {file + " #1", file + " #2", file + " #3"},
       .Lines = {"# received: framed TCP, " + reply + " bytes"}},
  };
  for (const TDumpCase& test : cases) {
    SCOPED_TRACE(test.Name);
    TRecordingPeer peer(test.Answer);
    // The URL kind is taken from whether the row's name contains "HTTP".
    const bool http = std::string_view(test.Name).find("HTTP") != std::string_view::npos;
    const std::filesystem::path dump = fDir.Path() / "dump.txt";
    std::vector<std::string> arguments = test.Options;
    arguments.insert(arguments.end(),
                     {"--dump", dump.string(), http ? HttpUrl(peer) : TcpUrl(peer), file});
    const TRunResult result = Send(arguments);
    EXPECT_EQ(result.ExitCode, test.ExitCode) << result.Errors;
    std::ifstream in(dump, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> numbers;
    std::vector<std::string> names;
    // Group 2 is the exchange number and group 3 its name, taken from lines that start with "## ".
    for (const auto& match : SearchAll(text, "(^|\n)## ([0-9]+) ([^\n]*)", true)) {
      numbers.push_back(match[2]);
      names.push_back(match[3]);
    }
    std::vector<std::string> counted;
    for (std::size_t i = 1; i <= test.Names.size(); ++i) counted.push_back(std::to_string(i));
    // The numbers must run 1, 2, … N in the order they appear, with none missing and none
    // repeated.
    EXPECT_EQ(numbers, counted) << text;
    // Concurrent exchanges can end in any order, so names are compared only after sorting.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, test.Names) << text;
    for (const std::string& line : test.Lines)
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << line << "\n" << text;
  }
}

struct TUsageCase {
  const char* Name;
  std::vector<std::string> Arguments;
  const char* ErrorText;
};

// Each row must exit with code 1 and name the offending option in standard error.
TEST_F(TSendFaults, OptionsThatCannotApplyAreUsageErrors) {
  const std::string file = RequestFile();
  const std::vector<TUsageCase> cases = {
      {.Name = "no ETX over HTTP",
       .Arguments = {"--no-etx", "http://127.0.0.1:1/", file},
       .ErrorText = "--no-etx works on framed TCP (tcp://) only"},
      {.Name = "garbage over HTTPS",
       .Arguments = {"--garbage", "https://127.0.0.1:1/", file},
       .ErrorText = "--garbage works on framed TCP (tcp://) only"},
      {.Name = "two byte faults",
       .Arguments = {"--split", "2:10", "--drip", "5:10", "tcp://127.0.0.1:1", file},
       .ErrorText = "one of them at a time"},
      {.Name = "split without its pause",
       .Arguments = {"--split", "3", "tcp://127.0.0.1:1", file},
       .ErrorText = "--split \"3\": fault \"split:3\" takes 2 number(s)"},
      {.Name = "drip of no bytes",
       .Arguments = {"--drip", "0:10", "tcp://127.0.0.1:1", file},
       .ErrorText = "--drip \"0:10\""},
      {.Name = "expectation without a reply",
       .Arguments = {"--close-after-send", "--expect-result", "0", "tcp://127.0.0.1:1", file},
       .ErrorText = "--close-after-send reads no reply"},
      {.Name = "concurrency alone",
       .Arguments = {"--concurrency", "2", "tcp://127.0.0.1:1", file},
       .ErrorText = "--concurrency applies to --repeat only"},
      {.Name = "repeat of two files",
       .Arguments = {"--repeat", "2", "tcp://127.0.0.1:1", file, file},
       .ErrorText = "--repeat sends one request"},
      {.Name = "repeat none",
       .Arguments = {"--repeat", "0", "tcp://127.0.0.1:1", file},
       .ErrorText = "--repeat"},
      {.Name = "negative pause",
       .Arguments = {"--pause", "-5", "tcp://127.0.0.1:1", file},
       .ErrorText = "--pause"},
  };
  for (const TUsageCase& test : cases) {
    const TRunResult result = Send(test.Arguments);
    EXPECT_EQ(result.ExitCode, 1) << test.Name << "\n" << result.Errors;
    EXPECT_NE(result.Errors.find(test.ErrorText), std::string::npos) << test.Name << "\n"
                                                                     << result.Errors;
  }
}

TEST(SendFaultsHelp, HelpDocumentsEverySendingOption) {
  // Only exit code 0 is checked; the option list is then searched for in standard output.
  const TRunResult help = RunProgram(kSend, {"--help"});
  ASSERT_EQ(help.ExitCode, 0);
  for (const char* option :
       {"--split N:MS", "--drip BYTES:MS", "--no-etx", "--garbage", "--close-after-send",
        "--pause MS", "--repeat N", "--concurrency C", "--strict-utf8"})
    EXPECT_NE(help.Output.find(option), std::string::npos) << option;
}

}  // namespace

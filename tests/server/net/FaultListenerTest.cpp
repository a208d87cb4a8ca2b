/*
 * Tests of reply rules that carry faults: each rule matches a Test request by its fault parameter
 * and answers from Faulty.xml, altered on the wire by the rule's fault. TRawPeer reads what the
 * server wrote exactly as it arrived, stamping the time of each block and noting whether the
 * connection ended by close or reset. A parameterised table gives, for each fault and listener
 * kind, the bytes the peer must receive, the offsets where pieces come after a pause, the end
 * state and the log line. Further tests check delays, kept connections, the events a fault raises,
 * and that Stop, a departing peer or the connection cap end a fault's wait at once.
 */
#include <openssl/ssl.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>

#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include "FrameReceiver.h"
#include "ListenerFixture.h"
#include "PaymentTerminal.h"
#include "ReplyRules.h"
#include "ServerTabs.h"
#include "TestCertificate.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;

// "ü" and "ß" are two bytes each: the reply's length puts a cut of split:3 inside "ü",
// both in the frame and in the HTTP body.
const std::string kReply =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Result</name>"
    "<version>1.0</version></header><parameters><note>Grüße aus Zürich</note>"
    "<result>0</result></parameters></package>\r\n";
// The reply as the TCP listener frames it; the drip and no-etx rows rely on the frame being the
// reply plus two bytes.
const std::string kFrame = EncodeFrame(kReply);
const std::string kXmlHeader = "Content-Type: text/xml; charset=utf-8\r\n";
// The header lines that close an HTTP head before the body; they always give the full reply's
// length, even for the truncate fault.
const std::string kLength = "Content-Length: " + std::to_string(kReply.size()) + "\r\n\r\n";

std::string Rule(const std::string& name, const std::string& attributes) {
  // Every rule matches message Test whose fault element equals the rule's name, so Request(name)
  // picks exactly that rule.
  return "  <rule name=\"" + name + "\" message=\"Test\" when=\"/package/parameters/fault = '" +
         name + "'\" " + attributes + "><reply file=\"Faulty.xml\"/></rule>\n";
}

// Rules with listener="tcp" or listener="http" apply only on that listener; the rest apply
// everywhere.
const std::string kRules = "<rules>\n" + Rule("plain", "") + Rule("silence", "fault=\"silence\"") +
                           Rule("close", "fault=\"close\"") + Rule("reset", "fault=\"reset\"") +
                           Rule("no-etx", "listener=\"tcp\" fault=\"no-etx\"") +
                           Rule("garbage", "listener=\"tcp\" fault=\"garbage\"") +
                           Rule("duplicate", "listener=\"tcp\" fault=\"duplicate\"") +
                           Rule("split", "fault=\"split:3:200\"") +
                           Rule("drip", "fault=\"drip:60:100\"") +
                           Rule("long drip", "fault=\"drip:1:1000\"") +
                           Rule("delayed split", "delay=\"300\" fault=\"split:2:100\"") +
                           Rule("status", "listener=\"http\" fault=\"status:503\"") +
                           Rule("status 200", "listener=\"http\" fault=\"status:200\"") +
                           Rule("truncate", "fault=\"truncate:20\"") + "</rules>\n";

std::string Request(const std::string& fault) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package><header><name>Test</name>"
         "<version>1.0</version></header><parameters><fault>" +
         fault + "</fault></parameters></package>";
}

// Open means no end has been seen yet; Closed means an orderly end, Reset means a reset or any
// other read error.
enum class TWireState { Open, Closed, Reset };

// A peer that sees the wire as it is: every byte the server wrote, when it came,
// and how the connection ended. Over TLS the bytes are those inside the records.
class TRawPeer {
 public:
  // Plain TCP unless trustedPem is given; then TLS is pinned to version 1.2 both ways and the
  // server's certificate must chain to that PEM.
  TRawPeer(int port, const std::string* trustedPem = nullptr) : fSocket(fIo) {
    fSocket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)});
    if (!trustedPem) return;
    fTls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
    SSL_CTX_set_min_proto_version(fTls->native_handle(), TLS1_2_VERSION);
    SSL_CTX_set_max_proto_version(fTls->native_handle(), TLS1_2_VERSION);
    fTls->add_certificate_authority(asio::buffer(*trustedPem));
    fTls->set_verify_mode(asio::ssl::verify_peer);
    fStream = std::make_unique<asio::ssl::stream<tcp::socket&>>(fSocket, *fTls);
    bool done = false;
    boost::system::error_code result;
    fStream->async_handshake(asio::ssl::stream_base::client,
                             [&](const boost::system::error_code& ec) {
                               result = ec;
                               done = true;
                             });
    // The handshake gets 5 seconds; Ready reports whether it finished without error.
    Run(5s, done);
    fHandshaken = done && !result;
  }

  // A plain peer is always ready; a TLS peer only once its handshake succeeded.
  bool Ready() const { return !fStream || fHandshaken; }

  bool Send(const std::string& bytes) {
    bool done = false;
    boost::system::error_code result;
    auto handler = [&](const boost::system::error_code& ec, std::size_t) {
      result = ec;
      done = true;
    };
    if (fStream)
      asio::async_write(*fStream, asio::buffer(bytes), handler);
    else
      asio::async_write(fSocket, asio::buffer(bytes), handler);
    Run(5s, done);
    // SentAt is taken once the write has finished, and ArrivedAfterSend measures from it, so each
    // Send starts a new time base.
    SentAt = TClock::now();
    return done && !result;
  }

  // Reads until count bytes are in, the connection ends or timeout passes.
  void ReadUntil(std::size_t count, std::chrono::milliseconds timeout) {
    const TClock::time_point deadline = TClock::now() + timeout;
    // The loop ends on enough bytes, on any end of the connection or at the deadline; later calls
    // return at once once State is no longer Open.
    while (Bytes.size() < count && State == TWireState::Open) {
      const TClock::time_point now = TClock::now();
      if (now >= deadline) return;
      bool done = false;
      boost::system::error_code result;
      std::size_t got = 0;
      char block[4096];
      auto handler = [&](const boost::system::error_code& ec, std::size_t n) {
        result = ec;
        got = n;
        done = true;
      };
      if (fStream)
        fStream->async_read_some(asio::buffer(block), handler);
      else
        fSocket.async_read_some(asio::buffer(block), handler);
      // The read gets whatever time is left; on timeout Run cancels it and the loop returns with
      // what it has.
      if (!Run(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now), done)) return;
      if (got > 0) {
        // The arrival keeps the offset of the block's first byte, so any offset can later be
        // traced back to the block that brought it.
        fArrivals.push_back({TClock::now(), Bytes.size()});
        Bytes.append(block, got);
      }
      // A TLS peer that closes without close_notify gives stream_truncated, which counts as an
      // orderly end like eof.
      if (result == asio::error::connection_reset)
        State = TWireState::Reset;
      else if (result == asio::error::eof || result == asio::ssl::error::stream_truncated)
        State = TWireState::Closed;
      else if (result)
        State = TWireState::Reset;  // any other error: the connection broke
    }
  }
  // Whatever more arrives within span.
  void ReadFor(std::chrono::milliseconds span) { ReadUntil(SIZE_MAX, span); }

  // How long after the request the byte at offset came.
  std::chrono::milliseconds ArrivedAfterSend(std::size_t offset) const {
    // Searches from the newest block for the first that starts at or before offset, e.g. with
    // blocks at 0 and 60 an offset of 75 gets the time of the block at 60.
    for (auto it = fArrivals.rbegin(); it != fArrivals.rend(); ++it)
      if (it->Offset <= offset)
        return std::chrono::duration_cast<std::chrono::milliseconds>(it->Time - SentAt);
    // A byte that never arrived reads as the largest duration, so any "less than" check on it
    // fails.
    return std::chrono::milliseconds::max();
  }

  std::string Bytes;
  TWireState State = TWireState::Open;
  TClock::time_point SentAt;

 private:
  // Runs the peer's operation until done or the time is out; a late one is cancelled.
  bool Run(std::chrono::milliseconds timeout, const bool& done) {
    // restart is needed because run_for leaves the context stopped after each earlier call.
    fIo.restart();
    fIo.run_for(timeout);
    if (done) return true;
    // The handlers capture the caller's locals by reference: a late operation is cancelled and run
    // to its handler here, so it never fires after the caller has returned.
    boost::system::error_code ignored;
    fSocket.cancel(ignored);
    fIo.restart();
    fIo.run_for(2s);
    return false;
  }

  struct TArrival {
    TClock::time_point Time;
    // Offset into Bytes, not into the stream of records when TLS is used.
    std::size_t Offset;  // of the block's first byte
  };
  std::vector<TArrival> fArrivals;
  asio::io_context fIo;
  tcp::socket fSocket;
  std::unique_ptr<asio::ssl::context> fTls;
  std::unique_ptr<asio::ssl::stream<tcp::socket&>> fStream;
  bool fHandshaken = false;
};

std::string KindName(TListenerKind kind) {
  // Used to name test instances, e.g. "Http_drip".
  return kind == TListenerKind::Tcp ? "Tcp" : kind == TListenerKind::Http ? "Http" : "Https";
}

// Rules with faults in front of the real HandleRequest.
class TFaultListenerTest : public TListenerFixture {
 protected:
  // Writes the rules and the reply file, reads the rules once before the listener starts, and
  // starts one listener of the given kind on a free port.
  void Start(TListenerKind kind, TListenerOptions options = {}) {
    fKind = kind;
    std::ofstream(fFolder.Path() / "rules.xml") << kRules;
    std::ofstream(fFolder.Path() / "Faulty.xml", std::ios::binary) << kReply;
    fRules = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{fFolder.Path()});
    fRules->ReadNow();
    fValues = ServerTabDefaults();
    fTabs.Update(fValues);
    TServerContext context = MakeContext();
    context.Tabs = &fTabs;
    context.Terminal = &fTerminal;
    context.Rules = fRules.get();
    // Events come from the listener's threads, so all three lists are filled under fEventsLock;
    // fKinds keeps every event in the order reported.
    context.OnEvent = [this](const TServerEvent& event) {
      std::lock_guard lock(fEventsLock);
      fKinds.push_back(event.Kind);
      if (event.Kind == TServerEventKind::Exchange) fFaults.emplace_back(event.Fault);
      if (event.Kind == TServerEventKind::Exception)
        fEndings.push_back("fault=" + std::string(event.Fault) +
                           " request=" + std::string(event.Request));
    };
    fListener = std::make_unique<TListener>(kind, context, HandleRequest, options);
    TTlsFiles tls;
    // Only HTTPS gets a certificate; TRawPeer trusts its PEM when it connects.
    if (kind == TListenerKind::Https) {
      fCertificate = MakeTestCertificate({"127.0.0.1"});
      tls = WriteTlsFiles(fCertificate);
    }
    fListener->Start(0, tls);
    ASSERT_TRUE(fListener->Active());
  }
  void TearDown() override {
    // Tests that never called Start leave no listener to stop.
    if (!fListener) return;
    fListener->Stop();
    EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
  }

  // A connection that has sent the request of the rule named fault.
  std::unique_ptr<TRawPeer> SendRequest(const std::string& fault) {
    auto peer = std::make_unique<TRawPeer>(
        fListener->Port(), fKind == TListenerKind::Https ? &fCertificate.CertificatePem : nullptr);
    EXPECT_TRUE(peer->Ready());
    const std::string request = Request(fault);
    // Framed over TCP, a POST over HTTP and HTTPS; the peer is returned at once, before any reply
    // is read.
    EXPECT_TRUE(peer->Send(fKind == TListenerKind::Tcp ? EncodeFrame(request) : MakePost(request)));
    return peer;
  }

  std::vector<std::string> Faults() {
    std::lock_guard lock(fEventsLock);
    return fFaults;
  }
  // The Exception events' fault and request, sorted.
  std::vector<std::string> Endings() {
    std::lock_guard lock(fEventsLock);
    std::vector<std::string> endings = fEndings;
    std::sort(endings.begin(), endings.end());
    return endings;
  }

  std::vector<TServerEventKind> Kinds() {
    std::lock_guard lock(fEventsLock);
    return fKinds;
  }

  TListenerKind fKind = TListenerKind::Tcp;
  std::unique_ptr<TRulesFile> fRules;
  TControlValues fValues;
  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
  TTestCertificate fCertificate;
  std::unique_ptr<TListener> fListener;
  std::mutex fEventsLock;
  std::vector<std::string> fFaults;
  std::vector<TServerEventKind> fKinds;  // every event, in the order reported
  std::vector<std::string> fEndings;
};

// ---- Each row of the fault table, read byte for byte from a raw socket.

struct TFaultRow {
  const char* Name;
  TListenerKind Kind;
  // Also the value of the request's fault element, which is how the rule is chosen.
  std::string Rule;                   // the rule's name, which the request names too
  std::string Fault;                  // the fault the rule carries, as written
  std::string Bytes;                  // exactly what the peer receives
  // Offsets into Bytes; the piece at index i must come at least Pause times (i + 1) after the
  // request.
  std::vector<std::size_t> Pieces{};  // offsets of pieces that come after a pause
  std::chrono::milliseconds Pause{0};
  TWireState End = TWireState::Open;  // how the connection stands after the bytes
  // The log line ends with this, e.g. "412 bytes in 3 writes"; a fault that writes nothing logs
  // "no bytes".
  std::string LogDone{};              // the log line's end: "412 bytes in 3 writes"
};

// Where a split into count pieces starts each piece after the first, as even as
// the sizes allow.
std::vector<std::size_t> SplitOffsets(std::size_t size, std::size_t count) {
  // The first size % count pieces get one byte more, e.g. size 10 and count 3 give offsets {4, 7},
  // so pieces of 4, 3 and 3.
  std::vector<std::size_t> offsets;
  std::size_t offset = 0;
  for (std::size_t i = 0; i + 1 < count; ++i) {
    offset += size / count + (i < size % count ? 1 : 0);
    offsets.push_back(offset);
  }
  return offsets;
}

// Offsets of every piece after the first, e.g. size 10 with 4 bytes a piece gives {4, 8}.
std::vector<std::size_t> DripOffsets(std::size_t size, std::size_t bytes) {
  std::vector<std::size_t> offsets;
  for (std::size_t offset = bytes; offset < size; offset += bytes) offsets.push_back(offset);
  return offsets;
}

// One chunk of HTTP chunked encoding: the size in lower-case hex, e.g. "1a" for 26 bytes, then the
// data, each followed by CRLF.
std::string Chunk(std::string_view piece) {
  char size[16];
  std::snprintf(size, sizeof size, "%zx", piece.size());
  return std::string(size) + "\r\n" + std::string(piece) + "\r\n";
}

// Matches the end of the fault's log line, singular for one write: Count(20, 1) is "20 bytes in 1
// write".
std::string Count(std::size_t bytes, std::size_t writes) {
  return std::to_string(bytes) + " bytes in " + std::to_string(writes) +
         (writes == 1 ? " write" : " writes");
}

const std::string kOkHead = "HTTP/1.1 200 OK\r\n" + kXmlHeader;

// The reply in three chunks, and where the second and third start.
std::string ChunkedReply(std::vector<std::size_t>* chunkStarts = nullptr) {
  // Over HTTP a split becomes three chunks cut at the same offsets that SplitOffsets gives for the
  // bare reply, ending with the zero chunk.
  std::string chunked = kOkHead + "Transfer-Encoding: chunked\r\n\r\n";
  std::size_t previous = 0;
  std::vector<std::size_t> cuts = SplitOffsets(kReply.size(), 3);
  cuts.push_back(kReply.size());
  for (std::size_t cut : cuts) {
    // Records where the second and third chunks start, their size lines included, as the offsets
    // where pauses fall.
    if (previous > 0 && chunkStarts) chunkStarts->push_back(chunked.size());
    chunked += Chunk(std::string_view(kReply).substr(previous, cut - previous));
    previous = cut;
  }
  return chunked + "0\r\n\r\n";
}

std::vector<TFaultRow> Rows() {
  const std::string& okHead = kOkHead;
  std::vector<std::size_t> chunkStarts;
  const std::string chunked = ChunkedReply(&chunkStarts);
  std::vector<std::size_t> dripStarts;
  // Over HTTP the drip's pauses fall in the body after the head, so each body offset is shifted by
  // the head's size.
  for (std::size_t offset : DripOffsets(kReply.size(), 60))
    dripStarts.push_back(okHead.size() + kLength.size() + offset);
  const std::string dripped = okHead + kLength + kReply;
  // The head still gives the full length, but only 20 body bytes follow before the close.
  const std::string truncated = okHead + kLength + kReply.substr(0, 20);
  const std::string unavailable =
      "HTTP/1.1 503 Service Unavailable\r\n" + kXmlHeader + kLength + kReply;
  std::vector<TFaultRow> rows;
  // The rows that differ only in what TCP and HTTP put around the reply are built once for each
  // kind.
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http}) {
    const bool tcp = kind == TListenerKind::Tcp;
    // Silence sends nothing and keeps the connection open, the default End.
    rows.push_back({.Name = "silence",
                    .Kind = kind,
                    .Rule = "silence",
                    .Fault = "silence",
                    .LogDone = "no bytes"});
    rows.push_back({.Name = "close",
                    .Kind = kind,
                    .Rule = "close",
                    .Fault = "close",
                    .End = TWireState::Closed,
                    .LogDone = "no bytes"});
    rows.push_back({.Name = "reset",
                    .Kind = kind,
                    .Rule = "reset",
                    .Fault = "reset",
                    .End = TWireState::Reset,
                    .LogDone = "no bytes"});
    rows.push_back({.Name = "split",
                    .Kind = kind,
                    .Rule = "split",
                    .Fault = "split:3:200",
                    .Bytes = tcp ? kFrame : chunked,
                    .Pieces = tcp ? SplitOffsets(kFrame.size(), 3) : chunkStarts,
                    .Pause = 200ms,
                    .LogDone = Count(tcp ? kFrame.size() : chunked.size(), 3)});
    // The number of 60-byte writes, rounded up: the TCP frame is 2 bytes longer, and over HTTP the
    // head goes with the first write, e.g. a 179-byte reply gives (179 + 2 + 59) / 60 = 4 over TCP
    // and (179 + 59) / 60 = 3 over HTTP.
    const std::size_t drips = (kReply.size() + (tcp ? 2 : 0) + 59) / 60;
    rows.push_back({.Name = "drip",
                    .Kind = kind,
                    .Rule = "drip",
                    .Fault = "drip:60:100",
                    .Bytes = tcp ? kFrame : dripped,
                    .Pieces = tcp ? DripOffsets(kFrame.size(), 60) : dripStarts,
                    .Pause = 100ms,
                    .LogDone = Count(tcp ? kFrame.size() : dripped.size(), drips)});
    rows.push_back({.Name = "truncate",
                    .Kind = kind,
                    .Rule = "truncate",
                    .Fault = "truncate:20",
                    .Bytes = tcp ? kFrame.substr(0, 20) : truncated,
                    .End = TWireState::Closed,
                    .LogDone = Count(tcp ? 20 : truncated.size(), 1)});
  }
  // The frame without its last byte, with the connection kept open.
  rows.push_back({.Name = "no_etx",
                  .Kind = TListenerKind::Tcp,
                  .Rule = "no-etx",
                  .Fault = "no-etx",
                  .Bytes = kFrame.substr(0, kFrame.size() - 1),
                  .LogDone = Count(kFrame.size() - 1, 1)});
  // The same frame twice in a single write.
  rows.push_back({.Name = "duplicate",
                  .Kind = TListenerKind::Tcp,
                  .Rule = "duplicate",
                  .Fault = "duplicate",
                  .Bytes = kFrame + kFrame,
                  .LogDone = Count(2 * kFrame.size(), 1)});
  rows.push_back({.Name = "status",
                  .Kind = TListenerKind::Http,
                  .Rule = "status",
                  .Fault = "status:503",
                  .Bytes = unavailable,
                  .LogDone = Count(unavailable.size(), 1)});
  // Over HTTPS the timing is checked inside the TLS records, which must show the same chunks and
  // pauses as plain HTTP.
  rows.push_back({.Name = "split",
                  .Kind = TListenerKind::Https,
                  .Rule = "split",
                  .Fault = "split:3:200",
                  .Bytes = chunked,
                  .Pieces = chunkStarts,
                  .Pause = 200ms,
                  .LogDone = Count(chunked.size(), 3)});
  return rows;
}

class TFaultRowTest : public TFaultListenerTest, public ::testing::WithParamInterface<TFaultRow> {};

TEST_P(TFaultRowTest, PeerSeesExactlyTheFaultsBytesPausesAndEnd) {
  const TFaultRow& row = GetParam();
  Start(row.Kind);
  std::unique_ptr<TRawPeer> peer = SendRequest(row.Rule);
  // Reads as much as the row expects, then 300 ms more to catch extra bytes and see whether a
  // connection that should stay open does.
  peer->ReadUntil(row.Bytes.size(), 10s);
  // Nothing more comes, and a connection meant to stay open does.
  peer->ReadFor(300ms);
  EXPECT_EQ(peer->Bytes, row.Bytes);
  EXPECT_EQ(peer->State, row.End);
  for (std::size_t i = 0; i < row.Pieces.size(); ++i) {
    SCOPED_TRACE("piece at " + std::to_string(row.Pieces[i]));
    // Pieces are measured from the request, so later pieces must wait for every earlier pause:
    // with 200 ms the third piece comes no sooner than 400 ms.
    EXPECT_GE(peer->ArrivedAfterSend(row.Pieces[i]), row.Pause * static_cast<int>(i + 1));
  }
  // Even the longest row must finish well within 10 seconds.
  if (!row.Bytes.empty()) EXPECT_LT(peer->ArrivedAfterSend(row.Bytes.size() - 1), 10s);
  if (row.Rule == "split") {
    // The server cut where the pieces start: what comes before a piece came a good part
    // of the pause earlier. One of its cuts falls inside a character of what it sent.
    bool insideCharacter = false;
    for (std::size_t piece : row.Pieces) {
      SCOPED_TRACE("cut at " + std::to_string(piece));
      // The pause falls right at the cut: the last byte before it came at least half a pause
      // earlier than the piece, so the cut is not somewhere else in the same block.
      EXPECT_GE(peer->ArrivedAfterSend(piece) - peer->ArrivedAfterSend(piece - 1), row.Pause / 2);
      // Over HTTP a piece is a chunk, whose text starts after its size line.
      const std::size_t text =
          row.Kind == TListenerKind::Tcp ? piece : peer->Bytes.find("\r\n", piece) + 2;
      // A byte of the form 10xxxxxx is a UTF-8 continuation byte, so a piece starting on one means
      // the cut fell inside a character.
      if (text < peer->Bytes.size() && (peer->Bytes[text] & 0xC0) == 0x80) insideCharacter = true;
    }
    EXPECT_TRUE(insideCharacter) << "a cut falls inside a character";
  }
  const std::string done =
      "Fault \"" + row.Fault + "\" on rule \"" + row.Rule + "\": " + row.LogDone;
  EXPECT_TRUE(WaitForLine(done)) << done;
  const std::vector<std::string>& lines = LogLines();
  // A fault's log line replaces the reply block, so no line of equals signs may appear.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) { return line == "=========="; }),
            0)
      << "the fault's line stands in for the reply block";
}

INSTANTIATE_TEST_SUITE_P(Table, TFaultRowTest, ::testing::ValuesIn(Rows()), [](const auto& info) {
  // Test names join kind and row, e.g. "Tcp_split", and stay unique because each kind has a row
  // name only once.
  return KindName(info.param.Kind) + "_" + info.param.Name;
});

TEST_F(TFaultListenerTest, GarbageIsSixteenBytesNoFrameByteThenTheFrame) {
  Start(TListenerKind::Tcp);
  std::unique_ptr<TRawPeer> peer = SendRequest("garbage");
  // The reply is preceded by kGarbageBytes of junk, all written at once with the frame.
  peer->ReadUntil(kGarbageBytes + kFrame.size(), 10s);
  peer->ReadFor(300ms);
  ASSERT_EQ(peer->Bytes.size(), kGarbageBytes + kFrame.size());
  EXPECT_EQ(peer->Bytes.substr(kGarbageBytes), kFrame);
  // The junk holds no NUL, start or end byte, so a frame reader cannot mistake it for the
  // beginning or end of a frame.
  EXPECT_EQ(peer->Bytes.substr(0, kGarbageBytes).find_first_of(std::string("\0\x02\x03", 3)),
            std::string::npos);
  EXPECT_EQ(peer->State, TWireState::Open);
  EXPECT_TRUE(WaitForLine("Fault \"garbage\" on rule \"garbage\": " +
                          Count(kGarbageBytes + kFrame.size(), 1)));
}

// The fault goes with the rule's delay: first the wait, then the pieces.
TEST_F(TFaultListenerTest, FaultComesAfterTheRulesDelay) {
  Start(TListenerKind::Tcp);
  std::unique_ptr<TRawPeer> peer = SendRequest("delayed split");
  peer->ReadUntil(kFrame.size(), 10s);
  EXPECT_EQ(peer->Bytes, kFrame);
  // The first byte comes after the 300 ms delay, and the second half after the delay plus one 100
  // ms pause.
  EXPECT_GE(peer->ArrivedAfterSend(0), 300ms);
  EXPECT_GE(peer->ArrivedAfterSend(SplitOffsets(kFrame.size(), 2)[0]), 400ms);
}

// Under status:200 the reply is the very reply the listener sends without a fault.
TEST_F(TFaultListenerTest, StatusReplyIsLaidOutAsTheListenersOwn) {
  Start(TListenerKind::Http);
  // Both requests are sent before either reply is read; each peer has its own connection.
  std::unique_ptr<TRawPeer> plain = SendRequest("plain");
  std::unique_ptr<TRawPeer> faulty = SendRequest("status 200");
  const std::string expected = "HTTP/1.1 200 OK\r\n" + kXmlHeader + kLength + kReply;
  plain->ReadUntil(expected.size(), 10s);
  faulty->ReadUntil(expected.size(), 10s);
  EXPECT_EQ(plain->Bytes, expected);
  EXPECT_EQ(faulty->Bytes, expected);
}

TEST_F(TFaultListenerTest, KeptConnectionAnswersTheNextRequestAsUsual) {
  Start(TListenerKind::Http);
  std::unique_ptr<TRawPeer> peer = SendRequest("split");
  // Waiting for the first byte keeps the second request until the split reply has started; both
  // replies must then come in order on the same connection.
  peer->ReadUntil(1, 10s);
  ASSERT_TRUE(peer->Send(MakePost(Request("plain"))));
  const std::string plain = "HTTP/1.1 200 OK\r\n" + kXmlHeader + kLength + kReply;
  peer->ReadUntil(ChunkedReply().size() + plain.size(), 10s);
  EXPECT_EQ(peer->Bytes, ChunkedReply() + plain);
  EXPECT_EQ(peer->State, TWireState::Open);
}

TEST_F(TFaultListenerTest, ExchangeEventNamesTheFault) {
  Start(TListenerKind::Tcp);
  // The second exchange has no fault, so its Exchange event carries an empty one.
  SendRequest("duplicate")->ReadUntil(2 * kFrame.size(), 10s);
  SendRequest("plain")->ReadUntil(kFrame.size(), 10s);
  EXPECT_TRUE(WaitUntil([&] { return Faults().size() == 2; }, 5s));
  EXPECT_EQ(Faults(), (std::vector<std::string>{"duplicate", ""}));
}

// ---- Stop, the peer and the listener's bounds end a fault's wait at once.

class TFaultStopTest : public TFaultListenerTest,
                       public ::testing::WithParamInterface<TListenerKind> {};

TEST_P(TFaultStopTest, StopEndsADripAtOnce) {
  Start(GetParam());
  // Over HTTP the header comes with the body's first byte.
  const std::size_t header = GetParam() == TListenerKind::Tcp ? 0 : kOkHead.size() + kLength.size();
  std::unique_ptr<TRawPeer> peer = SendRequest("long drip");
  // One byte a second from here: the peer has read header plus 2 bytes only once the drip is under
  // way.
  peer->ReadUntil(header + 2, 10s);  // a byte a second: the drip is under way
  ASSERT_EQ(peer->State, TWireState::Open);
  const TClock::time_point stopped = TClock::now();
  fListener->Stop();
  peer->ReadFor(5s);
  EXPECT_NE(peer->State, TWireState::Open);
  // Stop must cut the drip short: the connection ends within 3 seconds and fewer than 3 more body
  // bytes have come.
  EXPECT_LT(TClock::now() - stopped, 3s) << "the drip would take minutes";
  EXPECT_LT(peer->Bytes.size(), header + 5);
  EXPECT_TRUE(fListener->WaitConnectionsEnded(5s));
}

TEST_P(TFaultStopTest, StopEndsASilenceAtOnce) {
  Start(GetParam());
  std::unique_ptr<TRawPeer> peer = SendRequest("silence");
  // The log line shows the silence has begun before Stop is called.
  ASSERT_TRUE(WaitUntil([&] {
    const std::vector<std::string>& lines = LogLines();
    return std::find(lines.begin(), lines.end(),
                     "Fault \"silence\" on rule \"silence\": no bytes") != lines.end();
  }));
  fListener->Stop();
  peer->ReadFor(5s);
  EXPECT_EQ(peer->Bytes, "");
  EXPECT_NE(peer->State, TWireState::Open);
  EXPECT_TRUE(fListener->WaitConnectionsEnded(5s));
}

TEST_P(TFaultStopTest, PeerThatGoesAwayEndsADripAndASilence) {
  Start(GetParam());
  for (const char* fault : {"long drip", "silence"}) {
    SCOPED_TRACE(fault);
    {
      std::unique_ptr<TRawPeer> peer = SendRequest(fault);
      ASSERT_TRUE(WaitUntil([&] { return fListener->OpenConnections() == 1; }));
      peer->ReadFor(200ms);
    }
    EXPECT_TRUE(WaitUntil([&] { return fListener->OpenConnections() == 0; }, 5s));
  }
}

// A silent connection waits for nothing: at the cap it makes room for a new one.
TEST_P(TFaultStopTest, SilentConnectionGivesItsPlaceAtTheCap) {
  // With room for one connection, the silent one must give its place for the next request to be
  // answered.
  Start(GetParam(), {.MaxConnections = 1});
  std::unique_ptr<TRawPeer> silent = SendRequest("silence");
  ASSERT_TRUE(WaitForLine("Fault \"silence\" on rule \"silence\": no bytes"));
  std::unique_ptr<TRawPeer> next = SendRequest("plain");
  const std::string expected =
      GetParam() == TListenerKind::Tcp ? kFrame : kOkHead + kLength + kReply;
  next->ReadUntil(expected.size(), 10s);
  EXPECT_EQ(next->Bytes, expected);
  // The silent peer gets no byte, and its connection is ended rather than kept open.
  silent->ReadFor(5s);
  EXPECT_EQ(silent->Bytes, "");
  EXPECT_NE(silent->State, TWireState::Open);
}

// HTTPS is left out of these stop tests; only TCP and HTTP are instantiated.
INSTANTIATE_TEST_SUITE_P(Kinds, TFaultStopTest,
                         ::testing::Values(TListenerKind::Tcp, TListenerKind::Http),
                         [](const auto& info) { return KindName(info.param); });

// Every listener tells a connection that a fault ended, with its reason as an exception
// event before the end it caused.
TEST_P(TFaultStopTest, LogTellsTheFaultThatEndedTheConnection) {
  using TKind = TServerEventKind;
  Start(GetParam());
  SendRequest("close")->ReadFor(2s);
  EXPECT_TRUE(WaitForLine("Exception: Connection closed by fault \"close\" of rule \"close\"."));
  SendRequest("reset")->ReadFor(2s);
  EXPECT_TRUE(WaitForLine("Exception: Connection reset by fault \"reset\" of rule \"reset\"."));
  // A TCP connection also ends with a Disconnect event; for HTTP the Exception is the last event.
  const std::vector<TKind> ends = GetParam() == TListenerKind::Tcp
                                      ? std::vector<TKind>{TKind::Exception, TKind::Disconnect}
                                      : std::vector<TKind>{TKind::Exception};
  std::vector<TKind> expected;
  // The close and reset connections each give the same sequence: Connect or Command, Exchange,
  // then the ending events.
  for (int connection = 0; connection < 2; ++connection) {
    expected.push_back(GetParam() == TListenerKind::Tcp ? TKind::Connect : TKind::Command);
    expected.push_back(TKind::Exchange);
    expected.insert(expected.end(), ends.begin(), ends.end());
  }
  EXPECT_TRUE(WaitUntil([&] { return Kinds().size() >= expected.size(); }, 5s));
  EXPECT_EQ(Kinds(), expected);
}

// A TCP connection's exception tells the fault that ended it, or the request whose
// answer failed: the structured log tells a fault's end from an error by it.
TEST_F(TFaultListenerTest, TcpExceptionCarriesTheEndingFaultOrTheFailedRequest) {
  Start(TListenerKind::Tcp);
  SendRequest("close")->ReadFor(2s);
  SendRequest("reset")->ReadFor(2s);
  SendRequest("truncate")->ReadFor(2s);
  // A request that is no XML ends the connection with an error that carries it.
  TRawPeer notXml(fListener->Port(), nullptr);
  ASSERT_TRUE(notXml.Ready());
  ASSERT_TRUE(notXml.Send(EncodeFrame("hello <")));
  notXml.ReadFor(2s);
  ASSERT_TRUE(WaitUntil([&] { return Endings().size() == 4; }, 5s));
  // Sorted, the entry with an empty fault comes first because the space after "fault=" sorts
  // before any letter; the three faults carry an empty request.
  EXPECT_EQ(Endings(),
            (std::vector<std::string>{"fault= request=hello <", "fault=close request=",
                                      "fault=reset request=", "fault=truncate request="}));
}

}  // namespace

// Peers that connect and then stall, flood or exhaust the server's descriptors:
// the listeners must bound every wait and go on answering everyone else.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "ListenerFixture.h"
#include "TestCertificate.h"

namespace {

// A client socket that is one descriptor and nothing else, so descriptors can be counted.
class TRawPeer {
 public:
  explicit TRawPeer(int port) {
    fHandle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<unsigned short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fHandle >= 0 &&
        ::connect(fHandle, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
      Close();
  }
  ~TRawPeer() { Close(); }
  TRawPeer(const TRawPeer&) = delete;
  TRawPeer& operator=(const TRawPeer&) = delete;

  bool Connected() const { return fHandle >= 0; }
  bool Send(std::string_view bytes) {
    return Connected() && ::send(fHandle, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                              static_cast<ssize_t>(bytes.size());
  }
  // Reads until the server ends the connection; false when it has not within timeout.
  bool WaitClosed(std::chrono::milliseconds timeout) { return Read("", timeout) == TRead::Closed; }
  // Reads until what came ends with ending; false when the connection ended first
  // or timeout ran out.
  bool ReadUntil(const std::string& ending, std::chrono::milliseconds timeout) {
    return Read(ending, timeout) == TRead::Matched;
  }
  const std::string& Received() const { return fReceived; }

 private:
  enum class TRead { Matched, Closed, TimedOut };
  // An empty ending is never matched.
  TRead Read(const std::string& ending, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (!ending.empty() && fReceived.size() >= ending.size() &&
          fReceived.compare(fReceived.size() - ending.size(), ending.size(), ending) == 0)
        return TRead::Matched;
      auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return TRead::TimedOut;
      pollfd entry{fHandle, POLLIN, 0};
      if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
      char block[4096];
      ssize_t size = ::recv(fHandle, block, sizeof block, 0);
      if (size <= 0) return TRead::Closed;
      fReceived.append(block, static_cast<std::size_t>(size));
    }
  }

  void Close() {
    if (fHandle >= 0) ::close(fHandle);
    fHandle = -1;
  }
  int fHandle = -1;
  std::string fReceived;
};

std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

class THostilePeerTest : public TListenerFixture {
 protected:
  void TearDown() override {
    fRelease = true;
    if (fListener) {
      fListener->Stop();
      EXPECT_TRUE(fListener->WaitConnectionsEnded(10s));
    }
  }

  void StartListener(TListenerKind kind, TListenerOptions options = {}) {
    fListener = std::make_unique<TListener>(kind, MakeContext(), StandInHandler(), options);
    TTlsFiles tls;
    if (kind == TListenerKind::Https) tls = WriteTlsFiles(MakeTestCertificate({"127.0.0.1"}));
    fListener->Start(0, tls);
    ASSERT_TRUE(fListener->Active());
  }

  std::size_t CountLines(const std::string& line) {
    const auto& lines = LogLines();
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
  }

  // Shared by the listeners of a test that gives it, as a program's listeners share one.
  kitnet::TTextBudget fSmallBudget{64 * 1024};
  std::unique_ptr<TListener> fListener;
};

TEST_F(THostilePeerTest, EachConnectionHoldsOneDescriptor) {
  for (TListenerKind kind : {TListenerKind::Tcp, TListenerKind::Http, TListenerKind::Https}) {
    SCOPED_TRACE(static_cast<int>(kind));
    StartListener(kind);
    constexpr std::size_t kPeers = 20;
    const std::size_t before = OpenDescriptors();
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (std::size_t i = 0; i < kPeers; ++i) {
      peers.push_back(std::make_unique<TRawPeer>(fListener->Port()));
      ASSERT_TRUE(peers.back()->Connected());
    }
    ASSERT_TRUE(WaitUntil([&] { return fListener->OpenConnections() == kPeers; }));
    // One for each peer's own socket, one for the server's side of it.
    EXPECT_EQ(OpenDescriptors() - before, 2 * kPeers);
    peers.clear();
    fListener->Stop();
    ASSERT_TRUE(fListener->WaitConnectionsEnded(10s));
  }
}

// At the cap a new connection takes the place of the one that has waited longest
// for a request; only when every connection is inside a request is it refused.
TEST_F(THostilePeerTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
  StartListener(TListenerKind::Tcp, {.MaxConnections = 3});
  TRawPeer oldest(fListener->Port());
  ASSERT_TRUE(WaitUntil([&] { return fListener->OpenConnections() == 1; }));
  std::this_thread::sleep_for(20ms);
  TRawPeer answered(fListener->Port());
  ASSERT_TRUE(
      answered.Send("\x02"
                    "a\x03"));
  ASSERT_TRUE(answered.ReadUntil("\x02reply:a\x03", 5s));
  TRawPeer busy(fListener->Port());
  ASSERT_TRUE(busy.Send("\x02started"));
  ASSERT_TRUE(WaitUntil([&] { return fListener->OpenConnections() == 3; }));

  // The oldest never sent a byte; the answered one idles between frames since.
  TRawPeer first(fListener->Port());
  EXPECT_TRUE(oldest.WaitClosed(5s));
  ASSERT_TRUE(
      first.Send("\x02"
                 "f\x03"));
  EXPECT_TRUE(first.ReadUntil("\x02reply:f\x03", 5s));
  TRawPeer second(fListener->Port());
  EXPECT_TRUE(answered.WaitClosed(5s));
  ASSERT_TRUE(second.Send("\x02s\x03"));
  EXPECT_TRUE(second.ReadUntil("\x02reply:s\x03", 5s));
  EXPECT_TRUE(WaitForLine(
      "Exception: Connection closed to admit a new one: 3 connections are open and this one "
      "had waited longest for a request.",
      2));
  const auto& lines = LogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return line.find(
                                       " without a request: 3 connections are open and "
                                       "127.0.0.1 is admitted") != std::string::npos;
                          }),
            2);

  // Every connection inside a request: the new one is refused and the rest stay.
  ASSERT_TRUE(first.Send("\x02more"));
  ASSERT_TRUE(second.Send("\x02more"));
  std::this_thread::sleep_for(50ms);
  TRawPeer refused(fListener->Port());
  EXPECT_TRUE(refused.WaitClosed(5s));
  EXPECT_TRUE(WaitForLine("127.0.0.1 Refused: 3 connections are open"));
  ASSERT_TRUE(busy.Send("\x03"));
  EXPECT_TRUE(busy.ReadUntil("\x02reply:started\x03", 5s));
}

// An HTTP connection kept alive between requests gives its place up the same way.
TEST_F(THostilePeerTest, AtTheCapAnIdleKeptAliveHttpConnectionMakesRoom) {
  StartListener(TListenerKind::Http, {.MaxConnections = 1});
  THttpClientPeer kept(fListener->Port());
  std::optional<THttpReply> first = kept.Exchange(MakePost("k"));
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->KeepAlive);
  // Until the kept connection is back in its wait for a request it is busy, and a
  // new connection is refused; one made after that is answered.
  EXPECT_TRUE(WaitUntil([&] {
    THttpClientPeer next(fListener->Port());
    std::optional<THttpReply> reply = next.Exchange(MakePost("n"), false, 1s);
    return reply && reply->Body == "reply:n";
  }));
  EXPECT_TRUE(kept.WaitClosed());
}

// Bytes that a frame drops do not count as the peer's progress, and no trickle
// holds a frame open past its whole bound.
TEST_F(THostilePeerTest, StartedFrameCannotBeKeptAliveByTrickling) {
  struct TCase {
    const char* Name = "";
    char Drip = '\0';  // sent every 40 ms after the frame's start
    std::string Line = "";
  };
  const std::vector<TCase> cases = {
      {.Name = "NULs",
       .Drip = '\0',
       .Line = "Exception: No data for 300 ms inside a frame; connection closed."},
      {.Name = "text",
       .Drip = 'x',
       .Line = "Exception: Frame not complete 900 ms after it started; connection closed."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartListener(TListenerKind::Tcp, {.FrameTimeout = 300ms, .FrameTotalTimeout = 900ms});
    TRawPeer peer(fListener->Port());
    ASSERT_TRUE(peer.Send("\x02<a>"));
    const auto started = std::chrono::steady_clock::now();
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - started < 10s) {
      peer.Send(std::string(1, c.Drip));
      closed = peer.WaitClosed(40ms);
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(WaitForLine(c.Line));
    fListener->Stop();
    ASSERT_TRUE(fListener->WaitConnectionsEnded(10s));
  }
}

// The text that all connections hold together has a budget: a request that would
// pass it is refused, and a connection's share comes back when it ends. The stand-in's
// reply, as long as its request, joins the request's share while it goes out.
TEST_F(THostilePeerTest, TextOfAllConnectionsStaysWithinTheBudget) {
  const std::string text(30000, 't');
  const std::string over(40000, 'o');
  StartListener(TListenerKind::Tcp, {.TextBudget = &fSmallBudget});
  auto keeper = std::make_unique<TRawPeer>(fListener->Port());
  ASSERT_TRUE(keeper->Send("\x02" + text + "\x03"));
  ASSERT_TRUE(keeper->ReadUntil("\x03", 5s));
  {
    // The first connection keeps its text for a later bare ETX.
    TRawPeer refused(fListener->Port());
    ASSERT_TRUE(refused.Send("\x02" + over + "\x03"));
    EXPECT_TRUE(refused.WaitClosed(5s));
    EXPECT_TRUE(WaitForLine(
        "Exception: Request refused: the texts that all connections hold would pass 65536 bytes; "
        "connection closed."));
  }
  // The same over HTTP, on a listener that shares the budget.
  TListener http(TListenerKind::Http, MakeContext(), StandInHandler(),
                 {.TextBudget = &fSmallBudget});
  http.Start(0);
  {
    THttpClientPeer peer(http.Port());
    std::optional<THttpReply> reply = peer.Exchange(MakePost(over));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, 503);
  }
  keeper.reset();
  ASSERT_TRUE(WaitUntil([&] { return fListener->OpenConnections() == 0; }));
  {
    THttpClientPeer peer(http.Port());
    std::optional<THttpReply> reply = peer.Exchange(MakePost(text));
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->Status, 200);
  }
  // The HTTP connection holds its share until its thread has let the request go.
  ASSERT_TRUE(WaitUntil([&] { return http.OpenConnections() == 0; }));
  TRawPeer later(fListener->Port());
  ASSERT_TRUE(later.Send("\x02" + text + "\x03"));
  EXPECT_TRUE(later.ReadUntil("\x02reply:" + text + "\x03", 5s));
  http.Stop();
  EXPECT_TRUE(http.WaitConnectionsEnded(10s));
}

// A listener keeps the budget it was given: starting another with other options does
// not change it.
TEST_F(THostilePeerTest, StartingAnotherListenerKeepsTheBudgetGiven) {
  StartListener(TListenerKind::Tcp, {.TextBudget = &fSmallBudget});
  TListener other(TListenerKind::Http, MakeContext(), StandInHandler());
  other.Start(0);
  TRawPeer refused(fListener->Port());
  // The listener may refuse and close before it has read the whole request, which then
  // fails to send: the log line and the closed connection are what count.
  refused.Send("\x02" + std::string(70000, 'o') + "\x03");
  EXPECT_TRUE(refused.WaitClosed(5s));
  EXPECT_TRUE(WaitForLine(
      "Exception: Request refused: the texts that all connections hold would pass 65536 bytes; "
      "connection closed."));
  other.Stop();
}

// A reply is held until the peer takes it, so it counts against the same budget: one
// that would pass it is not sent and the connection ends as for a request over it.
// A sent reply's share comes back: two that fit only one at a time both go out.
TEST_F(THostilePeerTest, RepliesCountAgainstTheBudget) {
  // The reply to a number is that many bytes.
  TRequestHandler sized = [](const std::string& text, TServerContext&) {
    return std::string(std::stoul(text), 'r');
  };
  const std::string fits(40000, 'r');
  const std::string refused =
      "Reply not sent: the texts that all connections hold would pass 65536 bytes";
  TListener tcp(TListenerKind::Tcp, MakeContext(), sized, {.TextBudget = &fSmallBudget});
  tcp.Start(0);
  {
    TRawPeer peer(tcp.Port());
    for (int reply = 0; reply < 2; ++reply) {
      ASSERT_TRUE(
          peer.Send("\x02"
                    "40000\x03"));
      EXPECT_TRUE(peer.ReadUntil("\x02" + fits + "\x03", 5s)) << reply;
    }
    ASSERT_TRUE(
        peer.Send("\x02"
                  "70000\x03"));
    EXPECT_TRUE(peer.WaitClosed(5s));
    EXPECT_TRUE(WaitForLine("Exception: " + refused + "; connection closed."));
  }
  TListener http(TListenerKind::Http, MakeContext(), sized, {.TextBudget = &fSmallBudget});
  http.Start(0);
  {
    THttpClientPeer peer(http.Port());
    for (int reply = 0; reply < 2; ++reply) {
      std::optional<THttpReply> answer = peer.Exchange(MakePost("40000"));
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->Status, 200);
      EXPECT_EQ(answer->Body, fits);
    }
    std::optional<THttpReply> answer = peer.Exchange(MakePost("70000"));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->Status, 503);
    EXPECT_EQ(answer->Body, refused + ".");
    EXPECT_TRUE(peer.WaitClosed(5s));
    EXPECT_TRUE(WaitForLine("Exception: " + refused + "."));
  }
  for (TListener* listener : {&tcp, &http}) {
    listener->Stop();
    EXPECT_TRUE(listener->WaitConnectionsEnded(10s));
  }
}

// A listener whose sink wants events keeps a copy of a request's bytes for it (over
// HTTP only of a body that is not UTF-8); the copy counts against the budget, so a
// request that fits alone is refused when its copy would pass the budget.
TEST_F(THostilePeerTest, CopiesKeptForTheSinkCountAgainstTheBudget) {
  TRequestHandler answerOk = [](const std::string&, TServerContext&) { return std::string("ok"); };
  const std::string text(40000, 't');
  const std::string notUtf8(40000, '\xFF');
  for (bool withSink : {false, true}) {
    SCOPED_TRACE(withSink ? "with a sink" : "without a sink");
    TServerContext context = MakeContext();
    if (withSink) context.OnEvent = [](const TServerEvent&) {};
    TListener tcp(TListenerKind::Tcp, context, answerOk, {.TextBudget = &fSmallBudget});
    TListener http(TListenerKind::Http, context, answerOk, {.TextBudget = &fSmallBudget});
    tcp.Start(0);
    http.Start(0);
    {
      TRawPeer peer(tcp.Port());
      ASSERT_TRUE(peer.Send("\x02" + text + "\x03"));
      if (withSink)
        EXPECT_TRUE(peer.WaitClosed(5s));
      else
        EXPECT_TRUE(peer.ReadUntil("\x02ok\x03", 5s));
    }
    // The TCP connection holds its share until its thread has ended.
    ASSERT_TRUE(WaitUntil([&] { return tcp.OpenConnections() == 0; }));
    {
      THttpClientPeer peer(http.Port());
      std::optional<THttpReply> answer = peer.Exchange(MakePost(notUtf8));
      ASSERT_TRUE(answer.has_value());
      EXPECT_EQ(answer->Status, withSink ? 503 : 200);
    }
    for (TListener* listener : {&tcp, &http}) {
      listener->Stop();
      EXPECT_TRUE(listener->WaitConnectionsEnded(10s));
    }
  }
  EXPECT_EQ(CountLines("Exception: Request refused: the texts that all connections hold would "
                       "pass 65536 bytes; connection closed."),
            1u);
  EXPECT_EQ(CountLines("Exception: Request refused: the texts that all connections hold would "
                       "pass 65536 bytes."),
            1u);
}

TEST_F(THostilePeerTest, FrameThatStallsIsClosedWhileIdleConnectionsStay) {
  StartListener(TListenerKind::Tcp, {.FrameTimeout = 200ms});
  TRawPeer idle(fListener->Port());
  TRawPeer answered(fListener->Port());
  ASSERT_TRUE(
      answered.Send("\x02"
                    "done\x03"));
  ASSERT_TRUE(answered.ReadUntil("\x03", 5s));
  TRawPeer stalled(fListener->Port());
  ASSERT_TRUE(
      stalled.Send("\x02"
                   "<a>started"));
  EXPECT_TRUE(stalled.WaitClosed(5s));
  EXPECT_TRUE(WaitForLine("Exception: No data for 200 ms inside a frame; connection closed."));
  // Three times the bound has passed for the idle two; both are still served.
  for (TRawPeer* peer : {&idle, &answered}) {
    ASSERT_TRUE(
        peer->Send("\x02"
                   "later\x03"));
    EXPECT_TRUE(peer->ReadUntil("\x02reply:later\x03", 5s));
  }
  EXPECT_EQ(fListener->OpenConnections(), 2u);
}

TEST_F(THostilePeerTest, HttpRequestsMustArriveWithinTheirBounds) {
  struct TCase {
    const char* Name = "";
    TListenerKind Kind = TListenerKind::Http;
    std::string First = "";  // sent at once
    std::string Drip = "";   // then a byte every 20 ms while the connection lasts
    int Answered = 0;        // requests that reached the handler
  };
  const std::vector<TCase> cases = {
      {.Name = "header never finished",
       .Kind = TListenerKind::Http,
       .First = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\n"},
      {.Name = "header dribbled a byte at a time",
       .Kind = TListenerKind::Http,
       .First = "POST / HTTP/1.1\r\n",
       .Drip = std::string(2000, 'x')},
      {.Name = "body shorter than its length",
       .Kind = TListenerKind::Http,
       .First = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\n<a/>"},
      {.Name = "body dribbled a byte at a time",
       .Kind = TListenerKind::Http,
       .First = "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5000\r\n\r\n",
       .Drip = std::string(2000, 'x')},
      {.Name = "connection idle after a reply",
       .Kind = TListenerKind::Http,
       .First = MakePost("<k/>"),
       .Answered = 1},
      {.Name = "TLS handshake never begun", .Kind = TListenerKind::Https},
      {.Name = "TLS hello cut short",
       .Kind = TListenerKind::Https,
       .First = std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartListener(c.Kind,
                  {.HeaderTimeout = 300ms, .BodyTimeout = 300ms, .HandshakeTimeout = 300ms});
    fHandled = 0;
    TRawPeer peer(fListener->Port());
    ASSERT_TRUE(peer.Send(c.First) || c.First.empty());
    bool closed = false;
    for (std::size_t i = 0; i < c.Drip.size() && !closed; ++i) {
      peer.Send(c.Drip.substr(i, 1));
      closed = peer.WaitClosed(20ms);
    }
    EXPECT_TRUE(closed || peer.WaitClosed(5s));
    EXPECT_EQ(fHandled.load(), c.Answered);
    fListener->Stop();
    ASSERT_TRUE(fListener->WaitConnectionsEnded(10s));
  }
}

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Lines a child process writes to a pipe, read with bounded waits.
class TPipeLines {
 public:
  explicit TPipeLines(int handle) : fHandle(handle) {}
  ~TPipeLines() { ::close(fHandle); }
  // Waits until a line equal to line has come; false on time-out or end.
  bool WaitFor(const std::string& line, std::chrono::milliseconds timeout = 10s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::count(fLines.begin(), fLines.end(), line) == 0) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }
  // Takes whatever has come in the meantime.
  void Poll() { ReadSome(std::chrono::steady_clock::now()); }
  std::size_t Count(const std::string& line) const {
    return static_cast<std::size_t>(std::count(fLines.begin(), fLines.end(), line));
  }
  const std::vector<std::string>& Lines() const { return fLines; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd entry{fHandle, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
    char block[4096];
    ssize_t size = ::read(fHandle, block, sizeof block);
    if (size <= 0) return false;
    fPartial.append(block, static_cast<std::size_t>(size));
    // One text may hold several lines, broken by CR LF as in the log.
    for (std::size_t end; (end = fPartial.find('\n')) != std::string::npos;
         fPartial.erase(0, end + 1))
      fLines.push_back(fPartial.substr(0, end > 0 && fPartial[end - 1] == '\r' ? end - 1 : end));
    return true;
  }
  int fHandle;
  std::string fPartial;
  std::vector<std::string> fLines;
};

// The listener runs in a child process whose descriptor limit leaves room for a
// few connections only; the peers run here and connect far more.
TEST_F(THostilePeerTest, RunningOutOfDescriptorsIsLoggedOnceAndOutlived) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // The sanitizer runtimes open descriptors of their own (their memory probes use a
  // pipe), so with none left they report faults that are not there and halt.
  GTEST_SKIP() << "a sanitized process cannot run out of descriptors and stay sound";
#endif
  int logPipe[2];
  int controlPipe[2];
  ASSERT_EQ(::pipe2(logPipe, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(controlPipe, O_CLOEXEC), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(logPipe[0]);
    ::close(controlPipe[1]);
    const int out = logPipe[1];
    auto say = [out](const std::string& text) {
      std::string line = text + "\n";
      [[maybe_unused]] ssize_t written = ::write(out, line.data(), line.size());
    };
    std::set<int> open;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
      open.insert(std::stoi(entry.path().filename().string()));
    // New descriptors take free numbers below the limit: leave ten of them, for the
    // listener's own few and about four connections.
    rlim_t free = 0;
    rlim_t bound = 0;
    for (; free < 10; ++bound)
      if (open.count(static_cast<int>(bound)) == 0) ++free;
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = bound;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    TServerContext context;
    context.AddLogLine = say;
    int code = 0;
    {
      TListener listener(TListenerKind::Tcp, context, StandInHandler(), {.AcceptRetryDelay = 5ms});
      try {
        listener.Start(0);
        say("port " + std::to_string(listener.Port()));
        char byte;
        [[maybe_unused]] ssize_t got = ::read(controlPipe[0], &byte, 1);
      } catch (const std::exception& error) {
        say(std::string("start failed: ") + error.what());
        code = 1;
      }
      listener.Stop();
      listener.WaitConnectionsEnded(5s);
    }
    ::_exit(code);
  }
  ::close(logPipe[1]);
  ::close(controlPipe[0]);
  TPipeLines log(logPipe[0]);
  auto endChild = [&] {
    ::close(controlPipe[1]);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(child, nullptr, WNOHANG) == child) return true;
      std::this_thread::sleep_for(50ms);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    return false;
  };

  int port = 0;
  for (int i = 0; i < 100 && port == 0; ++i) {
    log.Poll();
    for (const std::string& line : log.Lines())
      if (line.rfind("port ", 0) == 0) port = std::stoi(line.substr(5));
    if (port == 0) std::this_thread::sleep_for(20ms);
  }
  if (port == 0) {
    endChild();
    FAIL() << "the child's listener did not start: "
           << (log.Lines().empty() ? std::string("no word") : log.Lines().back());
  }
  {
    std::vector<std::unique_ptr<TRawPeer>> peers;
    for (int i = 0; i < 30; ++i) peers.push_back(std::make_unique<TRawPeer>(port));
    EXPECT_TRUE(log.WaitFor("Listen Exception: Too many open files")) << Join(log.Lines());
    // Dozens of retries later the burst is still one block.
    std::this_thread::sleep_for(300ms);
    log.Poll();
    EXPECT_EQ(log.Count("Listen Exception: Too many open files"), 1u);
  }
  // With descriptors free again the same listener answers.
  bool answered = false;
  for (int attempt = 0; attempt < 50 && !answered; ++attempt) {
    TRawPeer peer(port);
    answered = peer.Send(
                   "\x02"
                   "again\x03") &&
               peer.ReadUntil("\x02reply:again\x03", 2s);
  }
  EXPECT_TRUE(answered);
  EXPECT_TRUE(endChild());
}

}  // namespace

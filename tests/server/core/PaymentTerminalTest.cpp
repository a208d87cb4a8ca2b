/*
 * Tests how the payment terminal answers the EFTPOS payment, cancel, settlement and info messages.
 * THandlerFixture writes stored reply files into the program folder and passes requests through
 * Handle, while a TSteppedClock lets each test decide when poll intervals pass. Requests that wait
 * run on their own threads through Start. The test waits until the expected number of threads
 * sleep on the clock, then steps it and checks the reply, the length of each recorded sleep and
 * the payment state left behind. A cancel, the stopping flag or a closed peer socket ends a wait
 * between polls, and an instant clock checks which messages wait at all.
 */
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "HandlerFixture.h"
#include "ServerLock.h"
#include "SteppedClock.h"

namespace {

using namespace std::chrono_literals;
using TSleeps = std::vector<TTerminalClock::TDuration>;

// The parsed fields of the failure reply, compared with TParsedReply::Fields whenever a request
// should fail instead of being answered from a file.
const std::vector<std::string> kFailure = {"result=87"};

// The payment terminal on a clock that the test steps; requests that wait run on
// threads of their own, as on connections.
class TPaymentTest : public THandlerFixture {
 protected:
  // The context is pointed at this terminal, which runs on the stepped clock, and info is set to
  // postfix "0". One stored reply is then written for each file the tests read: OK and Canceled
  // answer payments, the rest answer cancel, settlement and three info postfixes.
  TPaymentTest() {
    // Without this the handler would not reach fPayments and its stepped clock, so no test could
    // control when a wait ends.
    fContext.Terminal = &fPayments;
    fPayments.UpdateInfoFileName("0");
    WriteFile("ExternalPaymentEFTPOS.Result.OK.xml", StoredReply("ok"));
    WriteFile("ExternalPaymentEFTPOS.Result.Canceled.xml", StoredReply("canceled"));
    WriteFile("ExternalPaymentEFTPOSCancel.Result.xml", StoredReply("cancel"));
    WriteFile("ExternalPaymentEFTPOSSettlement2.Result.xml", StoredReply("settled"));
    WriteFile("ExternalPaymentEFTPOSInfo.Result.0.xml", StoredReply("info0"));
    WriteFile("ExternalPaymentEFTPOSInfo.Result.2.xml", StoredReply("info2"));
    WriteFile("ExternalPaymentEFTPOSInfo.Result.xml", StoredReply("info"));
  }

  // Runs the request on a thread of its own so the test thread stays free to step the clock. name
  // is captured by value because the thread outlives this call. The future yields the reply or
  // rethrows what Handle threw.
  std::future<std::string> Start(const std::string& name) {
    return std::async(std::launch::async, [this, name] { return Handle(MakeRequest(name, "")); });
  }

  // Steps the clock by the poll interval until the reply is there, each time after
  // the request has gone back to sleep; gives the number of steps, 0 when no reply
  // came within maxSteps.
  int StepUntilAnswered(std::future<std::string>& reply, std::size_t sleepers, int maxSteps) {
    for (int step = 1; step <= maxSteps; ++step) {
      fClock.Advance(TPaymentTerminal::kPollInterval);
      // Each step has its own real-time bound: if the waiter neither answers nor goes back to
      // sleep within TSteppedClock::kBound, the helper gives up with 0 instead of hanging the
      // test.
      const auto end = std::chrono::steady_clock::now() + TSteppedClock::kBound;
      for (;;) {
        // Short polls of the future alternate with the sleeper check, so a reply that arrives
        // after this advance counts as this step. For example, 300 ms at 100 ms slices gives 3.
        if (reply.wait_for(1ms) == std::future_status::ready) return step;
        // The waiter is back on the clock for its next slice; only now can the next Advance be
        // sure to reach it rather than pass before it sleeps.
        if (fClock.CountSleepers() == sleepers) break;
        if (std::chrono::steady_clock::now() > end) return 0;
      }
    }
    return 0;
  }

  // Waits real time up to TSteppedClock::kBound and records a failure with an empty string, so a
  // request that never finishes does not block the test forever.
  static std::string Get(std::future<std::string>& reply) {
    if (reply.wait_for(TSteppedClock::kBound) != std::future_status::ready) {
      ADD_FAILURE() << "no reply in time";
      return {};
    }
    return reply.get();
  }

  // Declared before fPayments so it is constructed first, since the terminal is built from it.
  TSteppedClock fClock;
  TPaymentTerminal fPayments{fClock};
};

// The postfix becomes the middle of ExternalPaymentEFTPOSInfo.Result.<postfix>.xml, and an empty
// postfix drops its dot too. A terminal that was never given a postfix names no file.
TEST_F(TPaymentTest, InfoFileNameFollowsThePostfix) {
  EXPECT_EQ(fPayments.UpdateInfoFileName("0"), "ExternalPaymentEFTPOSInfo.Result.0.xml");
  EXPECT_EQ(fPayments.GetInfoFileName(), "ExternalPaymentEFTPOSInfo.Result.0.xml");
  EXPECT_EQ(fPayments.UpdateInfoFileName(""), "ExternalPaymentEFTPOSInfo.Result.xml");
  EXPECT_EQ(fPayments.GetInfoFileName(), "ExternalPaymentEFTPOSInfo.Result.xml");
  EXPECT_EQ(TPaymentTerminal().GetInfoFileName(), "");
}

// Each info request reads the file named by the current postfix. The constructor writes no file
// for postfix 9, so that request gets the failure reply.
TEST_F(TPaymentTest, InfoIsAnsweredFromThePostfixFile) {
  const std::string request = MakeRequest("ExternalPaymentEFTPOSInfo", "");
  EXPECT_EQ(Handle(request), StoredReply("info0"));
  fPayments.UpdateInfoFileName("2");
  EXPECT_EQ(Handle(request), StoredReply("info2"));
  fPayments.UpdateInfoFileName("");
  EXPECT_EQ(Handle(request), StoredReply("info"));
  fPayments.UpdateInfoFileName("9");
  EXPECT_EQ(HandleParsed(request).Fields, kFailure);
}

// The created directory lets x/../../secret.xml resolve, as a path, to the file written under
// fFolder. The name is stored exactly as given, yet the info request still gets the failure reply
// and not that file's content.
TEST_F(TPaymentTest, PostfixWithSeparatorsFindsNoFile) {
  // The name resolves to a file outside the program folder when taken as a path.
  std::filesystem::create_directories(fProgram / "ExternalPaymentEFTPOSInfo.Result.x");
  WriteFileAt(fFolder.Path() / "secret.xml", StoredReply("secret"));
  EXPECT_EQ(fPayments.UpdateInfoFileName("x/../../secret"),
            "ExternalPaymentEFTPOSInfo.Result.x/../../secret.xml");
  EXPECT_EQ(HandleParsed(MakeRequest("ExternalPaymentEFTPOSInfo", "")).Fields, kFailure);
}

// A zero duration answers OK at once and leaves the state PaymentRunning.
TEST_F(TPaymentTest, ZeroDurationAnswersAtOnceWithOk) {
  SetText("Edit20", "0");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOS", "")), StoredReply("ok"));
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentRunning);
  // A negative duration is handled like zero: still no sleep is recorded on the clock.
  SetText("Edit20", "-5");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOS", "")), StoredReply("ok"));
  EXPECT_EQ(fClock.Sleeps(), TSleeps{});
}

// A duration that is not a number gives the failure reply, which still carries the request's
// userdata. Neither this payment nor the settlement after it sleeps.
TEST_F(TPaymentTest, DurationThatIsNoNumberGivesTheFailureReplyAndLeavesTheStateRunning) {
  SetText("Edit20", "ten");
  TParsedReply reply = HandleParsed(MakeRequest("ExternalPaymentEFTPOS", ""));
  EXPECT_EQ(reply.Fields, kFailure);
  EXPECT_EQ(reply.UserData, "xyz");
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentRunning);
  EXPECT_EQ(HandleParsed(MakeRequest("ExternalPaymentEFTPOSSettlement2", "")).Fields, kFailure);
  EXPECT_EQ(fClock.Sleeps(), TSleeps{});
}

// 300 ms at the poll interval (100 ms, as the recorded sleeps show) takes three steps. A payment
// that runs its course leaves the state PaymentRunning.
TEST_F(TPaymentTest, PaymentThatRunsOutIsAnsweredWithOkAfterItsDuration) {
  SetText("Edit20", "300");
  auto payment = Start("ExternalPaymentEFTPOS");
  // Advance reaches the payment only once its thread sleeps on the clock; time advanced earlier
  // would pass with nobody waiting through it.
  ASSERT_TRUE(fClock.WaitForSleepers(1));
  EXPECT_EQ(StepUntilAnswered(payment, 1, 10), 3);
  EXPECT_EQ(Get(payment), StoredReply("ok"));
  EXPECT_EQ(fClock.Sleeps(), (TSleeps{100ms, 100ms, 100ms}));
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentRunning);
}

// With the OK file removed the wait still runs in full, and only then does the failure reply come.
TEST_F(TPaymentTest, MissingFilesGiveTheFailureReplyOnlyAfterTheWait) {
  std::filesystem::remove(fProgram / "ExternalPaymentEFTPOS.Result.OK.xml");
  SetText("Edit20", "250");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(fClock.WaitForSleepers(1));
  // The last slice stops at the end instead of sleeping past it.
  EXPECT_EQ(StepUntilAnswered(payment, 1, 10), 3);
  EXPECT_EQ(ParseReply(Get(payment)).Fields, kFailure);
  EXPECT_EQ(fClock.Sleeps(), (TSleeps{100ms, 100ms, 50ms}));
}

// The 60 s payment is still waiting after 30 polls. A cancel handled on the test thread sets
// PaymentCancelRequested, and the payment sees it at its next poll and answers from the Canceled
// file. The waiting count shows it leave.
TEST_F(TPaymentTest, CancelOnAnotherThreadEndsTheWaitingPaymentWithinOnePoll) {
  SetText("Edit20", "60000");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(fClock.WaitForSleepers(1));
  EXPECT_EQ(fPayments.CountWaitingPayments(), 1);
  EXPECT_EQ(StepUntilAnswered(payment, 1, 30), 0);  // three seconds in
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSCancel", "")), StoredReply("cancel"));
  EXPECT_EQ(StepUntilAnswered(payment, 1, 10), 1);
  EXPECT_EQ(Get(payment), StoredReply("canceled"));
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentCancelRequested);
  EXPECT_EQ(fPayments.CountWaitingPayments(), 0);
}

// Both waiters read the same cancel state, so a single Advance answers both with Canceled.
TEST_F(TPaymentTest, OneCancelEndsTwoWaitingPayments) {
  SetText("Edit20", "60000");
  auto first = Start("ExternalPaymentEFTPOS");
  auto second = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(fClock.WaitForSleepers(2));
  EXPECT_EQ(fPayments.CountWaitingPayments(), 2);
  Handle(MakeRequest("ExternalPaymentEFTPOSCancel", ""));
  fClock.Advance(TPaymentTerminal::kPollInterval);
  EXPECT_EQ(Get(first), StoredReply("canceled"));
  EXPECT_EQ(Get(second), StoredReply("canceled"));
}

// A cancel that comes while nothing waits sets the state, but the payment started afterwards is
// not canceled: it runs its full 250 ms and answers OK.
TEST_F(TPaymentTest, CancelBeforeThePaymentDoesNotCancelIt) {
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSCancel", "")), StoredReply("cancel"));
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentCancelRequested);
  SetText("Edit20", "250");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(fClock.WaitForSleepers(1));
  EXPECT_EQ(StepUntilAnswered(payment, 1, 10), 3);
  EXPECT_EQ(Get(payment), StoredReply("ok"));
}

// The settlement ignores the cancel: 800 ms takes all 8 steps and is answered from the settled
// file, and the cancel's state is left in place.
TEST_F(TPaymentTest, SettlementWaitsItsFullDurationDespiteACancel) {
  SetText("Edit20", "800");
  // Starting from PaymentIdle shows that the final state comes from the cancel and not from the
  // settlement.
  fPayments.SetPaymentState(PaymentIdle);
  auto settlement = Start("ExternalPaymentEFTPOSSettlement2");
  ASSERT_TRUE(fClock.WaitForSleepers(1));
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSCancel", "")), StoredReply("cancel"));
  EXPECT_EQ(StepUntilAnswered(settlement, 1, 20), 8);
  EXPECT_EQ(Get(settlement), StoredReply("settled"));
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentCancelRequested);
}

// With no payment before it, a settlement leaves the terminal in its initial PaymentIdle.
TEST_F(TPaymentTest, SettlementLeavesThePaymentStateAlone) {
  SetText("Edit20", "0");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSSettlement2", "")), StoredReply("settled"));
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentIdle);
}

// Setting fStopping between polls ends the 60 s payment at the next step with the failure reply,
// and the state stays PaymentRunning.
TEST_F(TPaymentTest, StoppingEndsAWaitingPaymentWithTheFailureReply) {
  SetText("Edit20", "60000");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(fClock.WaitForSleepers(1));
  fStopping = true;
  EXPECT_EQ(StepUntilAnswered(payment, 1, 10), 1);
  EXPECT_EQ(ParseReply(Get(payment)).Fields, kFailure);
  EXPECT_EQ(fPayments.GetPaymentState(), PaymentRunning);

  // A settlement that starts while stopping does not wait at all.
  EXPECT_EQ(HandleParsed(MakeRequest("ExternalPaymentEFTPOSSettlement2", "")).Fields, kFailure);
  // The one recorded sleep is the payment's first slice; the settlement adds none.
  EXPECT_EQ(fClock.Sleeps().size(), 1u);
}

// A payment whose connection closes while it waits has nobody to answer: the wait
// ends at its next poll, the log says why and the request gets no reply; the
// connection then ends as at the peer's close.
TEST_F(TPaymentTest, PeerClosingEndsAWaitingPaymentWithoutAReply) {
  // ends[0] becomes the context's connection, and closing ends[1] closes its peer before the
  // payment's next poll.
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  fContext.ConnectionHandle = ends[0];
  SetText("Edit20", "60000");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(fClock.WaitForSleepers(1));
  ::close(ends[1]);
  const int steps = StepUntilAnswered(payment, 1, 10);
  EXPECT_EQ(steps, 1);
  // A wait that went on is ended by the stop, so that the test ends.
  if (steps == 0) {
    fStopping = true;
    StepUntilAnswered(payment, 1, 10);
  }
  // The future rethrows EPaymentWaitEnded carrying kPeerClosedGracefully; reaching the next line
  // means the request was answered.
  try {
    payment.get();
    ADD_FAILURE() << "the payment was answered";
  } catch (const EPaymentWaitEnded& ended) {
    EXPECT_EQ(ended.what(), std::string(kPeerClosedGracefully));
  }
  // Exactly one log line, naming the cause.
  EXPECT_EQ(Log(),
            std::vector<std::string>{"The payment was cut short: the peer closed the connection."});
  EXPECT_EQ(fPayments.CountWaitingPayments(), 0);
  ::close(ends[0]);
}

// At each of three polls the test thread try-locks ServerLock while the payment sleeps and must
// get it, which shows the lock is released across each sleep. try_to_lock means a held lock fails
// the check instead of blocking the test.
TEST_F(TPaymentTest, StateIsNeverHeldLockedDuringAWait) {
  SetText("Edit20", "60000");
  auto payment = Start("ExternalPaymentEFTPOS");
  for (int poll = 0; poll < 3; ++poll) {
    ASSERT_TRUE(fClock.WaitForSleepers(1));
    // Another thread takes the lock at once while the payment sleeps.
    std::unique_lock lock(ServerLock, std::try_to_lock);
    EXPECT_TRUE(lock.owns_lock()) << poll;
    // Released before stepping, so the payment can take the lock at its poll.
    if (lock.owns_lock()) lock.unlock();
    fClock.Advance(TPaymentTerminal::kPollInterval);
  }
  // Setting the state directly, without a cancel request, still ends the wait with the Canceled
  // reply at the next poll.
  fPayments.SetPaymentState(PaymentCancelRequested);
  EXPECT_EQ(StepUntilAnswered(payment, 1, 10), 1);
  EXPECT_EQ(Get(payment), StoredReply("canceled"));
}

// With no terminal in the context, a zero-duration payment still answers OK from the stored file.
TEST_F(TPaymentTest, PaymentWithoutTerminalUsesTheProgramWideOne) {
  fContext.Terminal = nullptr;
  SetText("Edit20", "0");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOS", "")), StoredReply("ok"));
}

// A clock on which every sleep passes at once; tells whether anything slept.
class TInstantClock : public TTerminalClock {
 public:
  TTimePoint Now() override { return fNow; }
  // Moves time forward by the whole span at once, so a loop that waits for a deadline ends without
  // any real waiting.
  void Sleep(TDuration span) override {
    fNow += span;
    Slept = true;
  }
  // Set by any Sleep and read after one ChooseReplyFileName call to tell whether that message
  // waited.
  bool Slept = false;

 private:
  TTimePoint fNow{};
};

// The handler asks the terminal which messages it waits for (to hand them a rule's
// delay); the answer must be what the terminal does.
TEST(PaymentTerminalTest, WaitsForTheMessagesItWaitsOn) {
  // Each name gets a fresh clock and terminal and a 300 ms duration. Waits(name) must equal
  // whether ChooseReplyFileName slept, for the terminal's messages and for others.
  for (const std::string name :
       {"ExternalPaymentEFTPOS", "ExternalPaymentEFTPOSSettlement2", "ExternalPaymentEFTPOSCancel",
        "ExternalPaymentEFTPOSInfo", "Bill", "GetCard"}) {
    TInstantClock clock;
    TPaymentTerminal terminal(clock);
    // Const and false, so stopping cannot end a wait here.
    const std::atomic<bool> stopping{false};
    terminal.ChooseReplyFileName(name, name + ".Result.xml", "300", &stopping);
    EXPECT_EQ(TPaymentTerminal::Waits(name), clock.Slept) << name;
  }
}

}  // namespace

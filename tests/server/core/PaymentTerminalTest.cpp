#include <chrono>
#include <future>
#include <thread>

#include "HandlerFixture.h"
#include "ServerLock.h"

namespace {

using namespace std::chrono_literals;
using TClock = std::chrono::steady_clock;

constexpr auto kBound = 20s;  // no wait of a test lasts longer than this

class TPaymentTest : public THandlerFixture {
 protected:
  TPaymentTest() {
    WriteFile("ExternalPaymentEFTPOS.Result.OK.xml", StoredReply("ok"));
    WriteFile("ExternalPaymentEFTPOS.Result.Canceled.xml", StoredReply("canceled"));
    WriteFile("ExternalPaymentEFTPOSCancel.Result.xml", StoredReply("cancel"));
    WriteFile("ExternalPaymentEFTPOSSettlement2.Result.xml", StoredReply("settled"));
    WriteFile("ExternalPaymentEFTPOSInfo.Result.0.xml", StoredReply("info0"));
    WriteFile("ExternalPaymentEFTPOSInfo.Result.2.xml", StoredReply("info2"));
    WriteFile("ExternalPaymentEFTPOSInfo.Result.xml", StoredReply("info"));
  }

  std::future<std::string> Start(const std::string& name) {
    return std::async(std::launch::async, [this, name] { return Handle(MakeRequest(name, "")); });
  }

  // Bounded: fails the test instead of hanging.
  bool WaitUntil(const std::function<bool()>& condition) {
    auto end = TClock::now() + kBound;
    while (!condition()) {
      if (TClock::now() > end) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

  static std::string Get(std::future<std::string>& reply) {
    if (reply.wait_for(kBound) != std::future_status::ready) {
      ADD_FAILURE() << "no reply in time";
      return {};
    }
    return reply.get();
  }
};

TEST_F(TPaymentTest, InfoFileNameFollowsThePostfix) {
  EXPECT_EQ(fTerminal.UpdateInfoFileName("0"), "ExternalPaymentEFTPOSInfo.Result.0.xml");
  EXPECT_EQ(fTerminal.GetInfoFileName(), "ExternalPaymentEFTPOSInfo.Result.0.xml");
  EXPECT_EQ(fTerminal.UpdateInfoFileName(""), "ExternalPaymentEFTPOSInfo.Result.xml");
  EXPECT_EQ(fTerminal.GetInfoFileName(), "ExternalPaymentEFTPOSInfo.Result.xml");
  EXPECT_EQ(TPaymentTerminal().GetInfoFileName(), "");
}

TEST_F(TPaymentTest, InfoIsAnsweredFromThePostfixFile) {
  const std::string request = MakeRequest("ExternalPaymentEFTPOSInfo", "");
  EXPECT_EQ(Handle(request), StoredReply("info0"));
  fTerminal.UpdateInfoFileName("2");
  EXPECT_EQ(Handle(request), StoredReply("info2"));
  fTerminal.UpdateInfoFileName("");
  EXPECT_EQ(Handle(request), StoredReply("info"));
  fTerminal.UpdateInfoFileName("9");
  EXPECT_EQ(HandleParsed(request).Fields, std::vector<std::string>{"result=87"});
}

TEST_F(TPaymentTest, PostfixWithSeparatorsFindsNoFile) {
  // The name resolves to a file outside the program folder when taken as a path.
  std::filesystem::create_directories(fProgram / "ExternalPaymentEFTPOSInfo.Result.x");
  WriteFileAt(fFolder.Path() / "secret.xml", StoredReply("secret"));
  EXPECT_EQ(fTerminal.UpdateInfoFileName("x/../../secret"),
            "ExternalPaymentEFTPOSInfo.Result.x/../../secret.xml");
  EXPECT_EQ(HandleParsed(MakeRequest("ExternalPaymentEFTPOSInfo", "")).Fields,
            std::vector<std::string>{"result=87"});
}

TEST_F(TPaymentTest, ZeroDurationAnswersAtOnceWithOk) {
  SetText("Edit20", "0");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOS", "")), StoredReply("ok"));
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentRunning);
}

TEST_F(TPaymentTest, DurationThatIsNoNumberGivesTheFailureReplyAndLeavesTheStateRunning) {
  SetText("Edit20", "ten");
  TParsedReply reply = HandleParsed(MakeRequest("ExternalPaymentEFTPOS", ""));
  EXPECT_EQ(reply.Fields, std::vector<std::string>{"result=87"});
  EXPECT_EQ(reply.UserData, "xyz");
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentRunning);
  EXPECT_EQ(HandleParsed(MakeRequest("ExternalPaymentEFTPOSSettlement2", "")).Fields,
            std::vector<std::string>{"result=87"});
}

TEST_F(TPaymentTest, PaymentThatRunsOutIsAnsweredWithOkAfterItsDuration) {
  SetText("Edit20", "300");
  auto start = TClock::now();
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOS", "")), StoredReply("ok"));
  EXPECT_GE(TClock::now() - start, 300ms);
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentRunning);
}

TEST_F(TPaymentTest, MissingFilesGiveTheFailureReplyOnlyAfterTheWait) {
  std::filesystem::remove(fProgram / "ExternalPaymentEFTPOS.Result.OK.xml");
  SetText("Edit20", "250");
  auto start = TClock::now();
  EXPECT_EQ(HandleParsed(MakeRequest("ExternalPaymentEFTPOS", "")).Fields,
            std::vector<std::string>{"result=87"});
  EXPECT_GE(TClock::now() - start, 250ms);
}

TEST_F(TPaymentTest, CancelOnAnotherThreadEndsTheWaitingPayment) {
  SetText("Edit20", "60000");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 1; }));
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSCancel", "")), StoredReply("cancel"));
  EXPECT_EQ(Get(payment), StoredReply("canceled"));
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentCancelRequested);
  EXPECT_EQ(fTerminal.CountWaitingPayments(), 0);
}

TEST_F(TPaymentTest, OneCancelEndsTwoWaitingPayments) {
  SetText("Edit20", "60000");
  auto first = Start("ExternalPaymentEFTPOS");
  auto second = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 2; }));
  Handle(MakeRequest("ExternalPaymentEFTPOSCancel", ""));
  EXPECT_EQ(Get(first), StoredReply("canceled"));
  EXPECT_EQ(Get(second), StoredReply("canceled"));
}

TEST_F(TPaymentTest, CancelBeforeThePaymentDoesNotCancelIt) {
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSCancel", "")), StoredReply("cancel"));
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentCancelRequested);
  SetText("Edit20", "250");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOS", "")), StoredReply("ok"));
}

TEST_F(TPaymentTest, SettlementWaitsItsFullDurationDespiteACancel) {
  SetText("Edit20", "800");
  fTerminal.SetPaymentState(PaymentIdle);
  auto start = TClock::now();
  auto settlement = Start("ExternalPaymentEFTPOSSettlement2");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSCancel", "")), StoredReply("cancel"));
  EXPECT_EQ(Get(settlement), StoredReply("settled"));
  EXPECT_GE(TClock::now() - start, 800ms);
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentCancelRequested);
}

TEST_F(TPaymentTest, SettlementLeavesThePaymentStateAlone) {
  SetText("Edit20", "0");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOSSettlement2", "")), StoredReply("settled"));
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentIdle);
}

TEST_F(TPaymentTest, StoppingEndsAWaitingPaymentWithTheFailureReply) {
  SetText("Edit20", "60000");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 1; }));
  fStopping = true;
  EXPECT_EQ(ParseReply(Get(payment)).Fields, std::vector<std::string>{"result=87"});
  EXPECT_EQ(fTerminal.GetPaymentState(), PaymentRunning);

  auto settlement = Start("ExternalPaymentEFTPOSSettlement2");
  EXPECT_EQ(ParseReply(Get(settlement)).Fields, std::vector<std::string>{"result=87"});
}

TEST_F(TPaymentTest, StateIsNeverHeldLockedDuringAWait) {
  SetText("Edit20", "60000");
  auto payment = Start("ExternalPaymentEFTPOS");
  ASSERT_TRUE(WaitUntil([&] { return fTerminal.CountWaitingPayments() == 1; }));
  // Another thread can take the lock at any time while the payment waits.
  for (int i = 0; i < 20; ++i) {
    std::unique_lock lock(ServerLock, std::defer_lock);
    ASSERT_TRUE(WaitUntil([&] { return lock.try_lock(); }));
    lock.unlock();
    std::this_thread::sleep_for(10ms);
  }
  fTerminal.SetPaymentState(PaymentCancelRequested);
  EXPECT_EQ(Get(payment), StoredReply("canceled"));
}

TEST_F(TPaymentTest, PaymentWithoutTerminalUsesTheProgramWideOne) {
  fContext.Terminal = nullptr;
  SetText("Edit20", "0");
  EXPECT_EQ(Handle(MakeRequest("ExternalPaymentEFTPOS", "")), StoredReply("ok"));
}

}  // namespace

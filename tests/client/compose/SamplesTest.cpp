// The sample requests shipped beside the client: well-formed envelopes in the
// indented layout, one for every message a peer may be sent.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "ComposeTestSupport.h"

using namespace compose_test;

namespace {

namespace fs = std::filesystem;

using TComposer = std::string (*)(const TComposeContext&);

const std::map<std::string, TComposer> kComposed = {
    {"ItemIssue", ComposeItemIssue},
    {"TicketsErase", ComposeTicketsErase},
    {"Exit", ComposeExit},
    {"Bill", ComposeBill},
    {"CardDelivery", ComposeCardDelivery},
    {"Unlock", ComposeUnlock},
    {"CardInfo", ComposeCardInfo},
    {"BlackList", ComposeBlackList},
    {"WhiteList", ComposeWhiteList},
    {"CardInfo01", ComposeCardInfo01},
    {"Disable", ComposeDisable},
    {"Repair", ComposeRepair},
    {"CardInfo02", ComposeCardInfo02},
    {"GetCard", ComposeGetCard},
    {"ExternalDeliveryInfo", ComposeExternalDeliveryInfo},
    {"ExternalDeliveryPost", ComposeExternalDeliveryPost},
    {"Barcode", ComposeBarcode},
    {"Occupation", ComposeOccupation},
    {"External", ComposeExternal},
    {"LockerInfo", ComposeLockerInfo},
    {"LockersInfo", ComposeLockersInfo},
};

// Messages a server knows that the client has no tab for, and the payment terminal's.
const std::set<std::string> kFurther = {
    "MemberExport",
    "MemberImport",
    "LockerUserKey",
    "LockerEvent",
    "LockerORBLANSale",
    "LockerORBLANFree",
    "LockerORBLANInfo",
    "BlackListReset",
    "LockerFailSafeReset",
    "LockerFailSafeModify",
    "MemberCardReset",
    "MemberCardAdd",
    "Hardware",
    "ExternalPaymentEFTPOS",
    "ExternalPaymentEFTPOSCancel",
    "ExternalPaymentEFTPOSInfo",
    "ExternalPaymentEFTPOSSettlement2",
};

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::map<std::string, fs::path> SampleFiles() {
  std::map<std::string, fs::path> files;
  for (const fs::directory_entry& entry : fs::directory_iterator(KIT_SAMPLES_DIR)) {
    if (entry.path().extension() == ".xml") files[entry.path().filename().string()] = entry.path();
  }
  return files;
}

// "External.Pin.xml" is a variant of the message External.
std::string MessageOfFile(const std::string& fileName) {
  return fileName.substr(0, fileName.find('.'));
}

TEST(Samples, OneFileForEveryMessage) {
  std::set<std::string> expected = kFurther;
  for (const auto& [message, composer] : kComposed) expected.insert(message);
  std::set<std::string> found;
  for (const auto& [fileName, path] : SampleFiles()) found.insert(MessageOfFile(fileName));
  EXPECT_EQ(found, expected);
  for (const std::string& message : expected) {
    EXPECT_TRUE(fs::is_regular_file(fs::path(KIT_SAMPLES_DIR) / (message + ".xml"))) << message;
  }
}

TEST(Samples, EachIsAnIndentedEnvelopeWithCrLf) {
  std::map<std::string, fs::path> files = SampleFiles();
  ASSERT_FALSE(files.empty());
  for (const auto& [fileName, path] : files) {
    SCOPED_TRACE(fileName);
    std::string text = ReadFile(path);
    ASSERT_GT(text.size(), 2u);
    EXPECT_NE(text.rfind("\xEF\xBB\xBF", 0), 0u) << "no byte-order mark";
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (std::size_t i = text.find('\n'); i != std::string::npos; i = text.find('\n', i + 1)) {
      ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << "bare line feed at " << i;
    }
    TReadRequest read = ReadRequest(text);
    EXPECT_EQ(read.Name, MessageOfFile(fileName));
    EXPECT_FALSE(read.Version.empty());
    EXPECT_EQ(read.UserData, "xyz");
    // Laying the sample out again changes nothing: it is already in that layout.
    EXPECT_EQ(ToCrLf(ReindentXmlText(text)), text);
  }
}

// A sample of a composed message has the shape that its tab composes with the
// values at start, so it stays a fair stand-in for a prepared request.
TEST(Samples, ComposedMessagesHaveTheComposersShape) {
  for (const auto& [message, composer] : kComposed) {
    SCOPED_TRACE(message);
    TMessageDocument sample(ReadFile(fs::path(KIT_SAMPLES_DIR) / (message + ".xml")));
    TMessageDocument composed(composer(DefaultContext()));
    EXPECT_EQ(ElementNames(sample.Root()), ElementNames(composed.Root()));
  }
}

}  // namespace

#include <set>

#include "HandlerFixture.h"
#include "ProtocolError.h"
#include "ResponseFiles.h"

namespace {

namespace fs = std::filesystem;

TEST_F(THandlerFixture, LoadFromFileUtf8DropsOnlyALeadingByteOrderMark) {
  WriteFile("a.xml", "\xEF\xBB\xBF<a>\xEF\xBB\xBF</a>");
  EXPECT_EQ(LoadFromFileUTF8(fProgram, "a.xml"), "<a>\xEF\xBB\xBF</a>");
  EXPECT_THROW(LoadFromFileUTF8(fProgram, "missing.xml"), EProtocolError);
  EXPECT_THROW(LoadFromFileUTF8(fProgram, "../a.xml"), EProtocolError);
}

TEST_F(THandlerFixture, LoadResponseFileRefusesWhatIsNotADocument) {
  WriteFile("empty.xml", "");
  WriteFile("blank.xml", "\xEF\xBB\xBF \r\n");
  WriteFile("declaration.xml", "<?xml version=\"1.0\"?>");
  WriteFile("open.xml", "<package>");
  for (std::string name : {"empty.xml", "blank.xml", "declaration.xml", "open.xml"})
    EXPECT_THROW(LoadResponseFile(fProgram, name), EProtocolError) << name;
}

TEST_F(THandlerFixture, ResponseFilesOfEveryLengthAreReadWhole) {
  // Lengths around the read sizes, where a read that stops early would cut the reply.
  for (std::size_t length : {0u, 1u, 4095u, 4096u, 4097u, 12287u, 12288u, 100000u}) {
    std::string body = "<package>" + std::string(length, 'x') + "</package>";
    WriteFile("Probe.Result.xml", body);
    EXPECT_EQ(LoadResponseFileIfPresent(fProgram, "Probe.Result.xml"), body) << length;
  }
  EXPECT_EQ(LoadResponseFileIfPresent(fProgram, "Absent.Result.xml"), std::nullopt);
  EXPECT_EQ(LoadResponseFileIfPresent(fProgram, "../Probe.Result.xml"), std::nullopt);
}

TEST_F(THandlerFixture, AFolderNamedLikeAResponseFileGivesTheFailureReply) {
  fs::create_directory(fProgram / "Bill.Result.xml");
  TParsedReply reply = HandleParsed(
      "<package><header><name>Bill</name><version>1.0</version></header>"
      "<parameters/><userdata>u</userdata></package>");
  EXPECT_EQ(reply.Name, "Result");
  ASSERT_FALSE(reply.Fields.empty());
  EXPECT_EQ(reply.Fields[0], "result=87");
  EXPECT_EQ(reply.UserData, "u");
}

// Every response file that ships with the server is a Result reply that the
// server's own reader takes, UTF-8 without a byte-order mark.
TEST(ShippedResponseFiles, AreResultReplies) {
  const fs::path folder = KIT_RESPONSES_DIR;
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    names.insert(name);
    std::string text = LoadResponseFile(folder, name);
    EXPECT_FALSE(fs::file_size(entry.path()) != text.size()) << name << " starts with a BOM";
    TParsedReply reply = ParseReply(text);
    EXPECT_EQ(reply.Name, "Result") << name;
    EXPECT_EQ(reply.Version, "1.0") << name;
    ASSERT_FALSE(reply.Fields.empty()) << name;
    EXPECT_EQ(reply.Fields.front().rfind("result=", 0), 0u) << name;
    EXPECT_FALSE(reply.UserData) << name;
  }
  const std::set<std::string> expected = {
      "CardInfo02.Result.xml", "LockerInfo.Result.xml", "LockersInfo.Result.xml",
      "ExternalDeliveryInfo.Result.xml", "Occupation.Result.xml", "MemberExport.Result.xml",
      "MemberImport.Result.xml", "LockerORBLANInfo.Result.xml", "CardInfo01.ver11.Result.xml",
      "ExternalPaymentEFTPOS.Result.OK.xml", "ExternalPaymentEFTPOS.Result.Canceled.xml",
      "ExternalPaymentEFTPOSCancel.Result.xml", "ExternalPaymentEFTPOSInfo.Result.0.xml",
      "ExternalPaymentEFTPOSSettlement2.Result.xml"};
  EXPECT_EQ(names, expected);
}

// The shipped files answer the file-only messages and the payment messages.
TEST_F(THandlerFixture, ShippedFilesAnswerTheirMessages) {
  for (const auto& entry : fs::directory_iterator(KIT_RESPONSES_DIR))
    fs::copy_file(entry.path(), fProgram / entry.path().filename());
  SetText("Edit20", "0");
  const std::string card = "<card>0009000000000000004D0000000034CB3EFE</card>";
  const std::vector<std::pair<std::string, std::string>> requests = {
      {MakeRequest("CardInfo02", card), "CardInfo02.Result.xml"},
      {MakeRequest("Occupation", std::nullopt), "Occupation.Result.xml"},
      {MakeRequest("CardInfo01", card, "xyz", "1.3"), "CardInfo01.ver11.Result.xml"},
      {MakeRequest("ExternalPaymentEFTPOS", ""), "ExternalPaymentEFTPOS.Result.OK.xml"},
      {MakeRequest("ExternalPaymentEFTPOSInfo", ""), "ExternalPaymentEFTPOSInfo.Result.0.xml"},
  };
  for (const auto& [request, file] : requests)
    EXPECT_EQ(Handle(request), LoadFromFileUTF8(fProgram, file)) << file;
  EXPECT_EQ(HandleParsed(MakeRequest("CardInfo01", card)).Fields.size(), 13u);
}

}  // namespace

// HandleRequest on any text, in a program folder of its own with one response file
// and rules: one walks the card's texts and echoes them, one evaluates XPath and
// answers as without rules. The bound on a request's nodes is raised so that deep and
// large inputs reach the walks.
#include <cstdint>
#include <fstream>
#include <string>

#include "ControlValues.h"
#include "FuzzCheck.h"
#include "MessageEnvelope.h"
#include "PaymentTerminal.h"
#include "ProtocolError.h"
#include "ReplyRules.h"
#include "RequestHandler.h"
#include "ServerTabs.h"
#include "TempDir.h"

namespace {

// What the window would provide; payments take no time so no input waits.
struct TFuzzServer {
  TFuzzServer() {
    std::filesystem::path program = Folder.Path() / "program";
    std::filesystem::create_directories(program);
    std::ofstream(program / "LockerInfo.Result.xml", std::ios::binary)
        << "<?xml version=\"1.0\"?>\r\n<package><header><name>Result</name><version>1.0"
           "</version></header><parameters><result>0</result></parameters></package>\r\n";
    std::ofstream(program / "Echo.xml", std::ios::binary)
        << "<?xml version=\"1.0\"?>\r\n<package><header><name>Result</name><version>1.0"
           "</version></header><parameters><result>0</result><card>{{/package/parameters/card}}"
           "</card></parameters><userdata>{{/package/userdata}}</userdata></package>\r\n";
    std::ofstream(program / "rules.xml", std::ios::binary)
        << "<rules request-nodes=\"2000000\">\n"
           "  <rule name=\"card\" message=\"*\" when=\"/package/parameters/card = 'C'\">\n"
           "    <reply file=\"Echo.xml\"/>\n  </rule>\n"
           "  <rule name=\"items\" message=\"*\" when=\"count(//item) > 1\" delay=\"0\"/>\n"
           "</rules>\n";
    Rules = std::make_unique<TRulesFile>(std::vector<std::filesystem::path>{program});
    Rules->ReadNow();
    TControlValues values = ServerTabDefaults();
    values.Texts.insert_or_assign("Edit20", std::string("0"));
    Tabs.Update(values);
    Terminal.UpdateInfoFileName("0");
    Context.ProgramFolder = program;
    Context.Tabs = &Tabs;
    Context.Terminal = &Terminal;
    Context.Stopping = &Stopping;
    Context.Rules = Rules.get();
    Context.Listener = "tcp";
    Context.AddLogLine = [](const std::string&) {};
  }

  TTempDir Folder;
  TValuesSnapshot Tabs;
  TPaymentTerminal Terminal;
  std::atomic<bool> Stopping{false};
  std::unique_ptr<TRulesFile> Rules;
  TServerContext Context;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TFuzzServer server;
  std::string text(FuzzBytes(data, size));
  std::string reply;
  try {
    reply = HandleRequest(text, server.Context);
  } catch (const EProtocolError&) {
    // Not XML: HandleRequest gives no reply at all.
    return 0;
  }
  TMessageDocument document(reply);
  FuzzCheck(std::string_view(document.Root().name()) == "package", "a reply without package");
  return 0;
}

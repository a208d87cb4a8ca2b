#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include "ControlValues.h"
#include "PaymentTerminal.h"
#include "RequestHandler.h"
#include "ServerTabs.h"
#include "TempDir.h"

// A reply taken apart: header, userdata, and the parameters flattened in document
// order as "path=text" (an element holding elements gives its children instead; an
// empty element gives "path=").
struct TParsedReply {
  std::string Name;
  std::string Version;
  std::optional<std::string> UserData;
  std::vector<std::string> Fields;
};

inline void FlattenFields(pugi::xml_node node, const std::string& prefix,
                          std::vector<std::string>& out) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    std::string path = prefix + child.name();
    if (child.first_child().type() == pugi::node_element)
      FlattenFields(child, path + "/", out);
    else
      out.push_back(path + "=" + child.text().get());
  }
}

inline TParsedReply ParseReply(const std::string& text) {
  pugi::xml_document document;
  // Blanks and line breaks of element texts are kept as they came.
  constexpr unsigned kOptions =
      (pugi::parse_default & ~pugi::parse_eol) | pugi::parse_ws_pcdata_single;
  EXPECT_TRUE(document.load_string(text.c_str(), kOptions)) << text;
  pugi::xml_node package = document.child("package");
  TParsedReply reply;
  reply.Name = package.child("header").child("name").text().get();
  reply.Version = package.child("header").child("version").text().get();
  if (pugi::xml_node userData = package.child("userdata")) reply.UserData = userData.text().get();
  FlattenFields(package.child("parameters"), "", reply.Fields);
  return reply;
}

// A message in the request envelope; parameters is inner XML, nullopt leaves the
// element out.
inline std::string MakeRequest(const std::string& name,
                               const std::optional<std::string>& parameters,
                               const std::optional<std::string>& userData = "xyz",
                               const std::string& version = "1.0") {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n<package>"
      "<header><name>" +
      name + "</name><version>" + version + "</version></header>";
  if (parameters) text += "<parameters>" + *parameters + "</parameters>";
  if (userData) text += "<userdata>" + *userData + "</userdata>";
  return text + "</package>\r\n";
}

// A program folder, the tab values and a log, as the window would provide them.
class THandlerFixture : public ::testing::Test {
 public:
  THandlerFixture() {
    std::filesystem::create_directories(fProgram);
    fContext.ProgramFolder = fProgram;
    fContext.Tabs = &fTabs;
    fContext.Terminal = &fTerminal;
    fContext.Stopping = &fStopping;
    fContext.AddLogLine = [this](const std::string& line) {
      std::lock_guard lock(fLogLock);
      fLog.push_back(line);
    };
    fValues = ServerTabDefaults();
    fTabs.Update(fValues);
    fTerminal.UpdateInfoFileName("0");
  }

  void SetText(const std::string& control, const std::string& text) {
    fValues.Texts[control] = text;
    fTabs.Update(fValues);
  }
  void SetChecked(const std::string& control, bool checked) {
    fValues.Checks[control] = checked;
    fTabs.Update(fValues);
  }

 protected:
  void WriteFile(const std::string& name, const std::string& content) {
    WriteFileAt(fProgram / name, content);
  }
  static void WriteFileAt(const std::filesystem::path& path, const std::string& content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
  }

  std::string Handle(const std::string& text) { return HandleRequest(text, fContext); }
  TParsedReply HandleParsed(const std::string& text) { return ParseReply(Handle(text)); }

  std::vector<std::string> Log() {
    std::lock_guard lock(fLogLock);
    return fLog;
  }

  TTempDir fFolder;
  std::filesystem::path fProgram = fFolder.Path() / "program";  // files outside it must stay unseen
  TControlValues fValues;
  TValuesSnapshot fTabs;
  TPaymentTerminal fTerminal;
  std::atomic<bool> fStopping{false};
  TServerContext fContext;
  std::mutex fLogLock;
  std::vector<std::string> fLog;
};

// A stored reply distinct from anything the server composes.
inline std::string StoredReply(const std::string& marker) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<package>\r\n  <header><name>Result"
         "</name><version>1.0</version></header>\r\n  <parameters><result>0</result><marker>" +
         marker + "</marker></parameters>\r\n</package>\r\n";
}

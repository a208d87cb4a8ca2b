#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "ReplyTemplate.h"
#include "WatchedFile.h"

// A reply file named by a rule, in the rules file's folder. It is read and compiled
// with the rules, and again when its identity changes, so the operator may edit it
// while the server runs.
class TRuleReplyFile {
 public:
  // Throws ERulesError when the file is missing or no good template.
  TRuleReplyFile(std::filesystem::path folder, std::string name);

  const std::string& Name() const { return fName; }
  // The template as the file stands now; throws EProtocolError when it no longer
  // reads as one.
  std::shared_ptr<const TReplyTemplate> Current() const;

 private:
  std::shared_ptr<const TReplyTemplate> Read() const;

  std::filesystem::path fFolder;
  std::string fName;
  mutable std::mutex fLock;  // guards the two below
  mutable TWatchedFile fSeen;  // when fTemplate was read
  mutable std::shared_ptr<const TReplyTemplate> fTemplate;
};

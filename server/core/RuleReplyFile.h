#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>

#include "ReplyTemplate.h"
#include "WatchedFile.h"

class THeldFiles;

// A reply file named by a rule, in the rules file's folder. It is read and compiled
// with the rules, and again when its identity changes, so the operator may edit it
// while the server runs. A held file of its name answers before the folder's.
class TRuleReplyFile {
 public:
  // Throws ERulesError when the file is missing or no good template.
  TRuleReplyFile(std::filesystem::path folder, std::string name, const THeldFiles* held = nullptr);

  const std::string& Name() const { return fName; }
  // The template as the file stands now; throws EProtocolError when it no longer
  // reads as one.
  std::shared_ptr<const TReplyTemplate> Current() const;

 private:
  std::shared_ptr<const TReplyTemplate> Read() const;

  // A template with the look at the file it was read at; replaced whole, so that a
  // request reads it without a lock.
  struct TRead {
    TWatchedFile Seen;
    std::shared_ptr<const TReplyTemplate> Template;
  };

  // A template compiled from a held text, kept while that text is held.
  struct THeldRead {
    std::shared_ptr<const std::string> Text;
    std::shared_ptr<const TReplyTemplate> Template;
  };
  std::shared_ptr<const TReplyTemplate> FromHeld(std::shared_ptr<const std::string> text) const;

  std::filesystem::path fFolder;
  std::string fName;
  const THeldFiles* fHeld;
  mutable std::atomic<std::shared_ptr<const TRead>> fLast;  // null until the folder's is read
  mutable std::atomic<std::shared_ptr<const THeldRead>> fHeldLast;
};

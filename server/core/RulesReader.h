#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ReplyRule.h"

class THeldFiles;

// The most element and text nodes a request may have for rules to be evaluated on it,
// unless <rules request-nodes="N"> says otherwise. A rule's XPath may cost the square
// of the nodes (//*[count(//*) < 0] takes 1.65 s at 8,000); at this bound such a rule
// costs some 0.6 s, so a stop still ends within its 2 s, while the composers' largest
// request and the samples have under 70 nodes.
constexpr std::size_t kDefaultRequestNodes = 5000;

// What a rules file holds, as read and checked.
struct TRulesContent {
  std::vector<std::unique_ptr<TReplyRule>> Rules;  // in file order
  std::size_t RequestNodes = kDefaultRequestNodes;
  // What the file holds that is no mistake but likely not meant, one line each.
  std::vector<std::string> Warnings;
};

// Reads and checks a rules text; file names it in errors and gives the reply files'
// folder, behind held files when there are any. Throws ERulesError naming file, line
// and column of the first mistake.
TRulesContent ReadRulesText(std::string text, const std::filesystem::path& file,
                            const THeldFiles* held = nullptr);

// The whole rules file as UTF-8 text, its byte-order mark dropped; throws EProtocolError.
std::string ReadRulesFileText(const std::filesystem::path& file);

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <pugixml.hpp>

#include "ProtocolError.h"
#include "WireDateTime.h"

class TServerTabs;

// A mistake in a rules file or in a reply file it names. The message reads
// "FILE:LINE:COLUMN: what is wrong; what to do", as compilers write theirs.
class ERulesError : public EProtocolError {
 public:
  using EProtocolError::EProtocolError;
};

// "FILE:LINE:COLUMN: message" for a byte offset into text; lines and columns count
// from 1, columns in characters, as an editor shows them.
std::string DescribeTextPlace(const std::string& file, std::string_view text, std::size_t offset,
                              const std::string& message);

// What a reply template is filled from: one request and the moment of its reply.
struct TTemplateInput {
  const pugi::xml_document* Request = nullptr;
  std::uint64_t Seq = 0;  // how many requests the rule has answered, this one included
  const TServerTabs* Tabs = nullptr;
  TWireDateTime Now;  // local time of the reply
};

// A reply file with placeholders: {{/xpath}} (the text of the first node the XPath
// selects in the request, escaped for XML), {{now}}, {{now+SECONDS}},
// {{now-SECONDS}}, {{seq}}, {{tab:CONTROL}} (a tab's edit field) and
// {{random:DIGITS}}. Compiled once; filled for every reply, from any thread.
class TReplyTemplate {
 public:
  // Throws ERulesError naming file, line and column of a placeholder that does not
  // exist, an XPath that does not compile, or a text that cannot become a
  // well-formed reply whatever the placeholders give.
  TReplyTemplate(std::string text, const std::string& file);

  // The reply for one request. Throws EProtocolError when the filled text is not
  // well-formed XML.
  std::string Fill(const TTemplateInput& input) const;

  bool HasPlaceholders() const { return fHasPlaceholders; }
  // Whether Fill parses what it filled: some placeholder stands where its text could
  // make the reply ill-formed.
  bool ChecksFill() const { return fChecksFill; }

 private:
  struct TNow {
    long long Offset;
  };
  struct TSeq {};
  struct TTab {
    std::string Control;
  };
  struct TRandom {
    int Digits;
  };
  struct TXPath {
    std::shared_ptr<pugi::xpath_query> Query;
  };
  using TPiece = std::variant<std::string, TNow, TSeq, TTab, TRandom, TXPath>;

  std::string fFile;
  std::vector<TPiece> fPieces;
  bool fHasPlaceholders = false;
  bool fChecksFill = false;
};

// Text with &, <, >, " and ' (and a carriage return) written as references, so that
// it stays the same text in XML.
std::string EscapeXmlText(std::string_view text);

#pragma once

#include <optional>
#include <string>

#include <pugixml.hpp>

struct TJournalEntry;

// An XPath that a journal query or a verification asks of each entry's request.
class TRequestWhere {
 public:
  // Empty holds for every entry. Throws EControlRequestError with the reason and the
  // place when the text does not compile as XPath 1.0.
  explicit TRequestWhere(const std::string& xpath);

  bool Empty() const { return !fQuery; }
  const std::string& Text() const { return fText; }
  // Whether the XPath is true of the entry's request; false for a request that is no XML.
  bool Holds(const TJournalEntry& entry);

 private:
  std::string fText;
  std::optional<pugi::xpath_query> fQuery;
  pugi::xml_document fDocument;  // one for every entry asked about
};

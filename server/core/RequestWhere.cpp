/*
 * Compiles an optional XPath once, then tests it as a boolean against each journal entry's
 * request, parsing each request into one reused document.
 */
#include "RequestWhere.h"

#include "ControlRequestError.h"
#include "Journal.h"

TRequestWhere::TRequestWhere(const std::string& xpath) : fText(xpath) {
  if (xpath.empty()) return;
  try {
    fQuery.emplace(xpath.c_str());
  } catch (const pugi::xpath_exception& error) {
    // The offset is zero-based, so one is added to report the character position.
    throw EControlRequestError("where=\"" + xpath + "\" does not compile as XPath 1.0 (" +
                               error.result().description() + " at character " +
                               std::to_string(error.result().offset + 1) + ")");
  }
}

bool TRequestWhere::Holds(const TJournalEntry& entry) {
  if (!fQuery) return true;
  // A request that is not UTF-8 XML does not hold.
  fDocument.reset();
  if (!fDocument.load_buffer(entry.Request.data(), entry.Request.size(), pugi::parse_default,
                             pugi::encoding_utf8))
    return false;
  return fQuery->evaluate_boolean(fDocument);
}

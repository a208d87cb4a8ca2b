#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "HeldFiles.h"
#include "Journal.h"
#include "Verification.h"

// The control port's JSON bodies. Parsing throws EControlRequestError with the reason.

// {"entries": [...], "more": false, "timed_out": false, "dropped": 0}
std::string JournalJson(const TJournalPage& page);
// {"holds": true, "matchers": [{"found": 2, ...}]}
std::string VerifyOutcomeJson(const TVerifyOutcome& outcome);
// {"files": [{"name": "Bill.Result.xml", "size": 120}]}
std::string HeldFilesJson(const std::vector<THeldFiles::TInfo>& files);
// {"error": "reason"}
std::string ErrorJson(std::string_view reason);

// {"message": "Bill", "where": "XPATH", "count": 2} (or "at_least", "at_most": one at most).
TMatcher ParseMatcher(std::string_view json);
// {"sequence": [matcher, ...]} or a bare list of matchers.
std::vector<TMatcher> ParseMatchers(std::string_view json);
// A journal query from the URL's parameters (message, listener, rule, result, where,
// since, limit); an unknown name or a number that is none is refused.
TJournalQuery ParseJournalQuery(const std::map<std::string, std::string>& parameters);

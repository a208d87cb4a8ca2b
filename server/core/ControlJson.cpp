/*
 * Builds the control port's JSON replies with Boost.JSON and parses its request bodies and URL
 * parameters, throwing EControlRequestError with a reason for anything it refuses. EntryObject
 * writes one journal entry and serves both the journal page and a verification's nearest entries,
 * so both show entries in the same shape. Matchers are read by MatcherOf whether they come alone
 * or in a sequence, and written out by MatcherObject.
 */
#include "ControlJson.h"

#include <charconv>

// Boost.JSON is used header-only: its sources are compiled here, once for the program.
#include <boost/json/src.hpp>

#include "ControlRequestError.h"
#include "IntegerText.h"

namespace json = boost::json;

namespace {

// A missing result is written as null; byte notes are listed only when the entry's texts were not
// omitted, and as an empty array otherwise.
json::object EntryObject(const TJournalEntry& entry) {
  json::object object;
  object["id"] = entry.Id;
  object["time"] = FormatJournalTime(entry.Time);
  object["connection"] = entry.Connection;
  object["listener"] = entry.Listener;
  object["peer"] = entry.Peer;
  object["message"] = entry.Message;
  object["request"] = entry.Request;
  object["reply"] = entry.Reply;
  if (auto result = ResultOf(entry))
    object["result"] = *result;
  else
    object["result"] = nullptr;
  object["rule"] = entry.Rule;
  object["near_miss"] = entry.NearMiss;
  object["fault"] = entry.Fault;
  object["duration_ms"] = static_cast<double>(entry.Duration.count()) / 1000.0;
  object["bytes_in"] = entry.BytesIn;
  object["bytes_out"] = entry.BytesOut;
  json::array notes;
  if (!entry.TextsOmitted)
    for (std::string& note : ByteNotesOf(entry)) notes.emplace_back(std::move(note));
  object["byte_notes"] = std::move(notes);
  object["texts_omitted"] = entry.TextsOmitted;
  return object;
}

json::value ParseBody(std::string_view text) {
  boost::system::error_code error;
  json::value value = json::parse(text, error);
  if (error) throw EControlRequestError("the body is not JSON: " + error.message());
  return value;
}

// Accepts a non-negative signed or any unsigned JSON integer: -1 and 2.5 are refused, and a value
// above the signed range arrives as unsigned and is kept.
std::uint64_t ReadCount(const json::value& value, std::string_view name) {
  if (const auto* number = value.if_int64(); number && *number >= 0)
    return static_cast<std::uint64_t>(*number);
  if (const auto* number = value.if_uint64()) return *number;
  throw EControlRequestError("\"" + std::string(name) + "\" must be a whole number, 0 or more");
}

std::string ReadString(const json::object& object, std::string_view name) {
  const json::value* value = object.if_contains(name);
  // An absent member and a JSON null both read as the empty string.
  if (!value || value->is_null()) return {};
  if (!value->is_string())
    throw EControlRequestError("\"" + std::string(name) + "\" must be a string");
  return std::string(value->get_string());
}

TMatcher MatcherOf(const json::value& value) {
  const json::object* object = value.if_object();
  if (!object) throw EControlRequestError("a matcher must be a JSON object");
  // Every key is checked before any is read, so a misspelt key is refused even when the rest would
  // make a valid matcher.
  for (const auto& member : *object) {
    const std::string_view key = member.key();
    if (key != "message" && key != "where" && key != "count" && key != "at_least" &&
        key != "at_most")
      throw EControlRequestError(
          "a matcher takes message, where and one of count, at_least and "
          "at_most; not \"" +
          std::string(key) + "\"");
  }
  TMatcher matcher{.Message = ReadString(*object, "message"),
                   .Where = ReadString(*object, "where")};
  int counts = 0;
  // All three count names are looked for, so two of them in one matcher are both found and refused
  // below; with none, Kind and Count keep the values TMatcher starts with.
  for (TCountKind kind : {TCountKind::Exactly, TCountKind::AtLeast, TCountKind::AtMost})
    if (const json::value* count = object->if_contains(CountKindName(kind))) {
      ++counts;
      matcher.Kind = kind;
      matcher.Count = ReadCount(*count, CountKindName(kind));
    }
  if (counts > 1) throw EControlRequestError("a matcher takes one of count, at_least and at_most");
  return matcher;
}

json::object MatcherObject(const TMatcher& matcher) {
  json::object object;
  object["message"] = matcher.Message;
  object["where"] = matcher.Where;
  // Only the one count of the matcher's kind is written, under the name CountKindName gives that
  // kind.
  object[CountKindName(matcher.Kind)] = matcher.Count;
  return object;
}

std::uint64_t ParseNumber(const std::string& name, const std::string& text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes no sign, space or trailing text: "12x" stops at x and is refused, and a value
  // beyond 64 bits yields an out-of-range error, also refused.
  if (text.empty() || error != std::errc() || end != text.data() + text.size())
    throw EControlRequestError(name + "=" + text + " is no whole number");
  return value;
}

}  // namespace

// Each page entry is dereferenced for EntryObject; more, timed_out and dropped are copied from the
// page as they are.
std::string JournalJson(const TJournalPage& page) {
  json::array entries;
  for (const auto& entry : page.Entries) entries.emplace_back(EntryObject(*entry));
  json::object object;
  object["entries"] = std::move(entries);
  object["more"] = page.More;
  object["timed_out"] = page.TimedOut;
  object["dropped"] = page.Dropped;
  return json::serialize(object);
}

// One object per matcher outcome, in order, with its matched ids and its nearest entries, each of
// which carries its why.
std::string VerifyOutcomeJson(const TVerifyOutcome& outcome) {
  json::array matchers;
  for (const TMatcherOutcome& one : outcome.Matchers) {
    json::object object;
    object["matcher"] = MatcherObject(one.Matcher);
    object["holds"] = one.Holds;
    object["found"] = one.Found;
    json::array matched;
    for (std::uint64_t id : one.Matched) matched.emplace_back(id);
    object["matched"] = std::move(matched);
    json::array nearest;
    for (const TNearEntry& near : one.Nearest) {
      json::object entry = EntryObject(*near.Entry);
      entry["why"] = near.Why;
      nearest.emplace_back(std::move(entry));
    }
    object["nearest"] = std::move(nearest);
    object["explanation"] = one.Explanation;
    matchers.emplace_back(std::move(object));
  }
  json::object object;
  object["holds"] = outcome.Holds;
  object["matchers"] = std::move(matchers);
  return json::serialize(object);
}

std::string HeldFilesJson(const std::vector<THeldFiles::TInfo>& files) {
  json::array list;
  for (const THeldFiles::TInfo& file : files)
    list.emplace_back(json::object{{"name", file.Name}, {"size", file.Size}});
  return json::serialize(json::object{{"files", std::move(list)}});
}

// The serializer escapes the reason, so quotes or control characters in it still give valid JSON.
std::string ErrorJson(std::string_view reason) {
  return json::serialize(json::object{{"error", reason}});
}

TMatcher ParseMatcher(std::string_view text) {
  return MatcherOf(ParseBody(text));
}

std::vector<TMatcher> ParseMatchers(std::string_view text) {
  const json::value body = ParseBody(text);
  const json::value* list = &body;
  // An object body must hold "sequence" and nothing else; any other body must itself be the list.
  if (const json::object* object = body.if_object()) {
    list = object->if_contains("sequence");
    if (!list || object->size() != 1)
      throw EControlRequestError("a sequence is {\"sequence\": [matcher, ...]}");
  }
  const json::array* array = list->if_array();
  // A body that is neither an object nor a list, or an empty list, is refused here.
  if (!array || array->empty())
    throw EControlRequestError("a sequence is a list of one matcher or more");
  std::vector<TMatcher> matchers;
  for (const json::value& value : *array) matchers.push_back(MatcherOf(value));
  return matchers;
}

TJournalQuery ParseJournalQuery(const std::map<std::string, std::string>& parameters) {
  TJournalQuery query;
  // std::map hands the parameters over in name order, one value per name, so the first unknown
  // name in that order is the one reported.
  for (const auto& [name, value] : parameters) {
    if (name == "message") {
      query.Message = value;
    } else if (name == "listener") {
      query.Listener = value;
    } else if (name == "rule") {
      query.Rule = value;
    } else if (name == "where") {
      query.Where = value;
    } else if (name == "since") {
      query.Since = ParseNumber(name, value);
    } else if (name == "limit") {
      // A larger limit is cut to kMaxLimit instead of refused: limit=1000000 reads as kMaxLimit
      // whenever that is smaller.
      query.Limit = static_cast<std::size_t>(
          std::min<std::uint64_t>(ParseNumber(name, value), TJournalQuery::kMaxLimit));
    } else if (name == "result") {
      const std::optional<int> result = ParseIntegerText(value);
      if (!result) throw EControlRequestError("result=" + value + " is no integer");
      query.Result = *result;
    } else {
      throw EControlRequestError("the journal takes no parameter " + name +
                                 "; it takes message, listener, rule, result, where, since and "
                                 "limit");
    }
  }
  return query;
}

/*
 * Answers one control-port request without touching sockets. HandleControlRequest splits the
 * target at "?" and finds the route in kRoutes. It checks the bearer token unless the route is
 * open, then checks the method. It answers the probes and the OpenAPI text itself and passes every
 * other endpoint to AnswerFromState, which works on the shared TControlState. EControlRequestError
 * becomes a 400 and any other std::exception a 500, so the caller gets a reply for those.
 * ParseQuery and DecodeUrlPart turn the query into decoded fields for the journal search.
 */
#include "ControlRouter.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <cctype>
#include <optional>

#include <boost/json.hpp>

#include "ControlJson.h"
#include "ControlRequestError.h"
#include "ControlState.h"
#include "ReplyTemplate.h"
#include "Verification.h"

namespace {

namespace json = boost::json;

TControlReply JsonReply(int status, const json::value& body) {
  return {.Status = status, .Body = json::serialize(body)};
}

TControlReply ErrorReply(int status, std::string_view message) {
  return {.Status = status, .Body = ErrorJson(message)};
}

// The paths of the port, the methods each takes, and whether it answers without a token.
struct TRoute {
  std::string_view Path;  // ending in "/": a prefix followed by a name
  std::string_view Methods;
  bool Open = false;
};
constexpr std::array kRoutes = {
    TRoute{.Path = "/health", .Methods = "GET", .Open = true},
    TRoute{.Path = "/ready", .Methods = "GET", .Open = true},
    TRoute{.Path = "/metrics", .Methods = "GET", .Open = true},
    TRoute{.Path = "/openapi.yaml", .Methods = "GET"},
    TRoute{.Path = "/journal", .Methods = "GET, DELETE"},
    TRoute{.Path = "/verify", .Methods = "POST"},
    TRoute{.Path = "/verify/sequence", .Methods = "POST"},
    TRoute{.Path = "/rules", .Methods = "GET, PUT"},
    TRoute{.Path = "/files", .Methods = "GET"},
    TRoute{.Path = "/files/", .Methods = "PUT, DELETE"},
    TRoute{.Path = "/reset", .Methods = "POST"},
};

// Exact paths match whole; a prefix route matches only when a name follows. So "/files/x" reaches
// "/files/", "/files" takes the exact route, and "/files/" alone finds nothing and gets a 404.
const TRoute* FindRoute(std::string_view path) {
  for (const TRoute& route : kRoutes) {
    const bool prefix = route.Path.ends_with('/');
    if (!prefix && route.Path == path) return &route;
    if (prefix && path.size() > route.Path.size() && path.starts_with(route.Path)) return &route;
  }
  return nullptr;
}

// Splits Methods at ", ", so "GET, DELETE" is compared as "GET" then "DELETE"; the match is
// case-sensitive, so "get" gets a 405.
bool TakesMethod(const TRoute& route, std::string_view method) {
  for (std::string_view rest = route.Methods; !rest.empty();) {
    const std::size_t comma = rest.find(", ");
    if (rest.substr(0, comma) == method) return true;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 2);
  }
  return false;
}

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// %XX decoded, and "+" as a blank in a query; a "%" without two hex digits stays as it is.
std::string DecodeUrlPart(std::string_view part, bool plusIsBlank) {
  std::string decoded;
  decoded.reserve(part.size());
  for (std::size_t i = 0; i < part.size(); ++i) {
    if (part[i] == '+' && plusIsBlank) {
      decoded += ' ';
    } else if (part[i] == '%' && i + 2 < part.size() && HexDigit(part[i + 1]) &&
               HexDigit(part[i + 2])) {
      // Two hex digits make one byte: "%2F" gives 2*16+15 = 47, a "/", so "/files/a%2Fb" names the
      // file "a/b".
      decoded += static_cast<char>(*HexDigit(part[i + 1]) * 16 + *HexDigit(part[i + 2]));
      i += 2;
    } else {
      decoded += part[i];
    }
  }
  return decoded;
}

// The size EVP_Digest reports is not needed, as SHA-256 always gives 32 bytes.
std::array<unsigned char, 32> Sha256(std::string_view text) {
  std::array<unsigned char, 32> digest{};
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

// Without a NotReady callback the server counts as ready; any reason gives a 503 with the reasons
// listed.
TControlReply AnswerReady(const TControlService& service) {
  const std::vector<std::string> reasons =
      service.NotReady ? service.NotReady() : std::vector<std::string>{};
  json::array list;
  for (const std::string& reason : reasons) list.emplace_back(reason);
  return JsonReply(reasons.empty() ? 200 : 503,
                   json::object{{"ready", reasons.empty()}, {"reasons", std::move(list)}});
}

const char* const kXmlContentType = "text/xml; charset=utf-8";

// The endpoints that work on the control state; the route and method are checked.
TControlReply AnswerFromState(std::string_view method, std::string_view path,
                              std::string_view query, const std::string& body,
                              const TControlService& service) {
  // HandleControlRequest has already checked that State is not null.
  TControlState& state = *service.State;
  if (path == "/metrics")
    return {.ContentType = "text/plain; version=0.0.4; charset=utf-8",
            .Body = state.RenderMetrics(service.Gauges ? service.Gauges() : TControlGauges{})};
  if (path == "/journal" && method == "GET")
    return {.Body = JournalJson(state.Journal().Find(ParseJournalQuery(ParseQuery(query))))};
  // Only DELETE reaches here, as the route takes GET and DELETE; the count is read before the
  // journal is cleared.
  if (path == "/journal") {
    const std::size_t cleared = state.Journal().Size();
    state.Journal().Clear();
    return JsonReply(200, json::object{{"cleared", cleared}});
  }
  if (path == "/verify" || path == "/verify/sequence") {
    const TVerifyOutcome outcome = path == "/verify"
                                       ? Verify(state.Journal(), ParseMatcher(body))
                                       : VerifySequence(state.Journal(), ParseMatchers(body));
    // 422: the request was understood, and what it asks to hold does not.
    return {.Status = outcome.Holds ? 200 : 422, .Body = VerifyOutcomeJson(outcome)};
  }
  if (path == "/rules" && method == "GET") {
    std::string text = state.RulesText();
    // An empty rules text counts as no rules in force.
    if (text.empty()) return ErrorReply(404, "No rules are in force.");
    return {.ContentType = kXmlContentType, .Body = std::move(text)};
  }
  // Only PUT reaches here; a rules error is the request's fault, so its message goes back as a
  // 400.
  if (path == "/rules") {
    try {
      state.PutRules(body);
    } catch (const ERulesError& error) {
      return ErrorReply(400, error.what());
    }
    return JsonReply(200, json::object{{"put", true}});
  }
  if (path == "/files") return {.Body = HeldFilesJson(state.Files().List())};
  if (path.starts_with("/files/")) {
    // The name is the percent-decoded rest of the path; "+" stays a plus here, unlike in a query.
    const std::string name = DecodeUrlPart(path.substr(std::string_view("/files/").size()), false);
    if (method == "DELETE") {
      if (!state.Files().Remove(name)) return ErrorReply(404, "No file " + name + " is held.");
      return JsonReply(200, json::object{{"removed", name}});
    }
    // Only PUT reaches here, as the prefix route takes PUT and DELETE.
    const std::size_t size = body.size();
    state.Files().Put(name, body);
    return JsonReply(200, json::object{{"name", name}, {"size", size}});
  }
  // The only route left is /reset, which takes POST.
  state.Reset();
  return JsonReply(200, json::object{{"reset", true}});
}

}  // namespace

bool BearerTokenMatches(std::string_view authorization, std::string_view token) {
  constexpr std::string_view kScheme = "Bearer ";
  // An empty token never matches, and a header shorter than "Bearer " cannot carry one.
  if (token.empty() || authorization.size() < kScheme.size()) return false;
  // The scheme's name is not case-sensitive; it is no secret either.
  for (std::size_t i = 0; i < kScheme.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(authorization[i])) !=
        std::tolower(static_cast<unsigned char>(kScheme[i])))
      return false;
  // Digests of both are compared, so neither the token's length nor its first
  // differing byte shows in the time taken.
  const auto given = Sha256(authorization.substr(kScheme.size()));
  const auto expected = Sha256(token);
  // CRYPTO_memcmp takes the same time whichever bytes differ.
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

std::map<std::string, std::string> ParseQuery(std::string_view query) {
  std::map<std::string, std::string> fields;
  // Empty fields from "&&" or a trailing "&" are skipped, and a field without "=" maps to an empty
  // value: "a&b=1" gives a as "" and b as "1".
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (field.empty()) continue;
    const std::size_t equals = field.find('=');
    fields[DecodeUrlPart(field.substr(0, equals), true)] =
        equals == std::string_view::npos ? std::string() : DecodeUrlPart(field.substr(equals + 1), true);
  }
  return fields;
}

TControlReply HandleControlRequest(const TControlRequest& request, const TControlService& service) {
  const std::string_view target = request.Target;
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  const TRoute* route = FindRoute(path);
  // The query takes no part in routing: "/journal?limit=5" routes as "/journal".
  if (route == nullptr) return ErrorReply(404, "No endpoint " + std::string(path) + ".");
  // The token is checked before the method, so a request without a valid token gets 401 even for a
  // wrong method.
  if (!route->Open && !service.Token.empty() &&
      !BearerTokenMatches(request.Authorization, service.Token)) {
    TControlReply reply = ErrorReply(
        401, request.Authorization.empty()
                 ? "This endpoint needs \"Authorization: Bearer TOKEN\" with the control port's token."
                 : "The token given is not the control port's token.");
    reply.AsksForToken = true;
    return reply;
  }
  if (!TakesMethod(*route, request.Method)) {
    TControlReply reply = ErrorReply(405, std::string(path) + " takes " +
                                              std::string(route->Methods) + " only.");
    reply.Allow = route->Methods;
    return reply;
  }
  if (path == "/health") return JsonReply(200, json::object{{"status", "serving"}});
  if (path == "/ready") return AnswerReady(service);
  if (path == "/openapi.yaml")
    return {.ContentType = "application/yaml", .Body = std::string(ControlOpenApiText())};
  // The probes and the OpenAPI text answer without control state; every other endpoint needs it.
  if (service.State == nullptr) return ErrorReply(503, "The server has no control state.");
  try {
    // A target without "?" gives an empty query.
    return AnswerFromState(request.Method, path,
                           question == std::string_view::npos ? std::string_view()
                                                              : target.substr(question + 1),
                           request.Body, service);
  } catch (const EControlRequestError& error) {
    return ErrorReply(400, error.what());
  } catch (const std::exception& error) {
    // Only trouble outside the request (no memory left) gets here.
    return ErrorReply(500, error.what());
  }
}

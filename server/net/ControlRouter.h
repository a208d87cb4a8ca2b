#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ControlMetrics.h"

class TControlState;

// One request to the control port as read whole; the socket code fills it.
struct TControlRequest {
  std::string Method;  // "GET", "PUT", ...
  std::string Target;  // path and query as sent, e.g. "/journal?limit=5"
  std::string Authorization{};
  std::string Body{};
};

// What the control port answers; errors carry {"error": "..."}.
struct TControlReply {
  int Status = 200;
  std::string ContentType = "application/json";
  std::string Body{};
  std::string Allow{};            // a 405's methods of the path
  bool AsksForToken = false;      // a 401: WWW-Authenticate: Bearer
};

// What the endpoints answer from; everything it points at outlives the port.
struct TControlService {
  TControlState* State = nullptr;
  // Why the server is not ready to serve; empty when it is.
  std::function<std::vector<std::string>()> NotReady{};
  // What the listeners hold now, for /metrics.
  std::function<TControlGauges()> Gauges{};
  // Empty: no token is asked for; else every endpoint but the probes and the metrics
  // needs "Authorization: Bearer" with it.
  std::string Token{};
};

// The control port's answer to one request; throws nothing for a request's fault.
TControlReply HandleControlRequest(const TControlRequest& request, const TControlService& service);

// Whether authorization is "Bearer TOKEN" for this token, in a time that tells nothing
// of the token: not its length, not how much of it matched.
bool BearerTokenMatches(std::string_view authorization, std::string_view token);

// The fields of a URL query, percent-decoded; a field given twice keeps the last.
std::map<std::string, std::string> ParseQuery(std::string_view query);

// The OpenAPI document of the control port, as built into the program.
std::string_view ControlOpenApiText();

#include "SendChecks.h"

#include <limits>
#include <stdexcept>

#include "IntegerText.h"
#include "MessageEnvelope.h"

namespace {

// Requires a leading "/" and at least one character after it, then cuts at each "/". For example,
// "/package/parameters/result" gives {"package", "parameters", "result"}, while "/a//b" or a
// trailing "/" hits an empty step and "/a[1]" fails on its bracket. Only letters, digits, "_",
// "-", "." and ":" pass, so predicates, wildcards and attributes are refused.
std::vector<std::string> SplitPath(const std::string& path) {
  if (path.size() < 2 || path[0] != '/')
    throw std::invalid_argument("\"" + path + "\" is not an absolute element path");
  std::vector<std::string> steps;
  std::size_t start = 1;
  for (;;) {
    const std::size_t end = path.find('/', start);
    std::string step =
        path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (step.empty()) throw std::invalid_argument("\"" + path + "\" has an empty step");
    for (char ch : step) {
      const bool allowed = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
                           (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '.' ||
                           ch == ':';
      if (!allowed)
        throw std::invalid_argument("\"" + path + "\": only element names are supported");
    }
    steps.push_back(std::move(step));
    if (end == std::string::npos) return steps;
    start = end + 1;
  }
}

}  // namespace

TExpectation ParseExpectation(const std::string& argument) {
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos)
    throw std::invalid_argument("\"" + argument + "\" is not PATH=TEXT");
  // Only the first "=" splits, so "/a/b=x=y" expects the text "x=y"; an empty TEXT is accepted.
  TExpectation expectation{argument.substr(0, equals), argument.substr(equals + 1)};
  // Called only for its throw; the steps are split again when a reply is checked.
  SplitPath(expectation.Path);
  return expectation;
}

std::optional<std::string> ReadElementPath(const std::string& reply, const std::string& path) {
  const std::vector<std::string> steps = SplitPath(path);
  TMessageDocument document(reply);
  pugi::xml_node node = document.Root();
  // The first step must name the root itself, so "/parameters/result" finds nothing in a reply
  // whose root is package.
  if (!node || steps.front() != node.name()) return std::nullopt;
  // The loop stops once a step misses, leaving node empty.
  for (std::size_t i = 1; i < steps.size() && node; ++i) node = FindChildElement(node, steps[i]);
  if (!node) return std::nullopt;
  return ReadElementText(node);
}

std::vector<std::string> CheckReply(const std::string& reply,
                                    const std::optional<std::string>& expectResult,
                                    const std::vector<TExpectation>& expectations) {
  std::vector<std::string> failures;
  // Parsed once up front, so a reply that is not XML fails as such even without checks.
  TMessageDocument parsed(reply);
  auto check = [&](const std::string& path, const std::string& expected) {
    // Each check parses the reply again through ReadElementPath. A missing element and a differing
    // text give different lines, for example "/package/parameters/result: \"1\", expected \"0\"".
    const std::optional<std::string> actual = ReadElementPath(reply, path);
    if (!actual)
      failures.push_back(path + ": no such element with text, expected \"" + expected + "\"");
    else if (*actual != expected)
      failures.push_back(path + ": \"" + *actual + "\", expected \"" + expected + "\"");
  };
  // The --expect-result check comes first, followed by the --expect checks in the order given.
  if (expectResult) check("/package/parameters/result", *expectResult);
  for (const TExpectation& expectation : expectations) check(expectation.Path, expectation.Text);
  return failures;
}

std::string DescribeNotUtf8Reply(std::size_t replaced) {
  // One gives "1 byte sequence" and any other count the plural, for example "2 byte sequences".
  return "the reply is not UTF-8: " + std::to_string(replaced) +
         (replaced == 1 ? " byte sequence" : " byte sequences") + " read as U+FFFD";
}

int ParseWholeNumberOption(const std::string& option, const std::string& text, int min,
                           const std::string& takes) {
  const std::optional<int> number = ParseIntegerText(text);
  // The only bounds checked here are min and what ParseIntegerText returns as an int; the message
  // gives int's maximum as the top of the range, 2147483647.
  if (!number || *number < min)
    throw std::invalid_argument(option + " takes " + takes + " from " + std::to_string(min) +
                                " to " + std::to_string(std::numeric_limits<int>::max()) +
                                ", not \"" + text + "\"");
  return *number;
}

TTcpTarget ParseTcpUrl(const std::string& url) {
  const std::string scheme = "tcp://";
  // rfind at position 0 tests only for the prefix.
  if (url.rfind(scheme, 0) != 0) throw std::invalid_argument("\"" + url + "\" is not a tcp:// URL");
  std::string rest = url.substr(scheme.size());
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  TTcpTarget target;
  std::size_t colon;
  // Bracketed IPv6: "[::1]:7000" gives host "::1", with colon just after the "]". Anything other
  // than ":" there counts as no port.
  if (!rest.empty() && rest.front() == '[') {
    const std::size_t close = rest.find(']');
    if (close == std::string::npos)
      throw std::invalid_argument("\"" + url + "\": no \"]\" after the IPv6 address");
    target.Host = rest.substr(1, close - 1);
    colon = close + 1;
    if (colon >= rest.size() || rest[colon] != ':') colon = std::string::npos;
  } else {
    // The last ":" separates the port. With no ":", colon is npos, substr takes the whole rest as
    // the host, and the missing port is reported below.
    colon = rest.rfind(':');
    target.Host = rest.substr(0, colon);
  }
  if (target.Host.empty()) throw std::invalid_argument("\"" + url + "\" names no host");
  if (colon == std::string::npos) throw std::invalid_argument("\"" + url + "\" names no port");
  // colon + 1 serves both branches: it is the first character after the ":".
  const std::optional<int> port = ParseIntegerText(rest.substr(colon + 1));
  // Ports run from 1 to 65535; 0 and text that is not a number are refused alike.
  if (!port || *port < 1 || *port > 65535)
    throw std::invalid_argument("\"" + url + "\" names no valid port");
  target.Port = *port;
  return target;
}

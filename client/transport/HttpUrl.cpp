/*
 * Splits an absolute http or https URL into scheme, host, port and an encoded request target, and
 * resolves a redirect's Location against the URL that was asked. ParseHttpUrl lowercases the
 * scheme and drops the fragment. It refuses user information, an unclosed IPv6 bracket, blanks in
 * the host and ports outside 1 to 65535, then percent-encodes the rest. ResolveRedirect hands
 * absolute and scheme-relative locations back to ParseHttpUrl and otherwise edits a copy of the
 * base target. HostHeader and Text rebuild the authority, bracketing an IPv6 host and leaving out
 * the scheme's default port.
 */
#include "HttpUrl.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cctype>
#include <string_view>

#include "ProtocolError.h"

namespace {

// ParseHttpUrl admits only http and https, so anything that is not https gets port 80.
std::uint16_t DefaultPort(const std::string& scheme) {
  return scheme == "https" ? 443 : 80;
}

[[noreturn]] void FailUrl(const std::string& url, const std::string& reason) {
  throw EProtocolError("Invalid URL \"" + url + "\": " + reason);
}

// Keeps what may stand in a request target and percent-encodes the rest (blanks,
// control bytes, the bytes of non-ASCII characters).
std::string EncodeTarget(const std::string& raw) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : raw) {
    bool keep =
        std::isalnum(c) || std::string_view("-._~!$&'()*+,;=:@/?%").find(static_cast<char>(c)) !=
                               std::string_view::npos;
    if (keep) {
      out += static_cast<char>(c);
    } else {
      // Each other byte becomes '%' and two uppercase hex digits, high nibble first: a blank
      // (0x20) gives %20.
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // An empty target becomes "/", so the request line always has a path.
  return out.empty() ? "/" : out;
}

std::string StripFragment(const std::string& text) {
  // With no '#' find returns npos, and substr then keeps the whole text.
  return text.substr(0, text.find('#'));
}

}  // namespace

bool THttpUrl::HostIsIpAddress() const {
  boost::system::error_code ec;
  // Only the error code is used; the parsed address is discarded.
  boost::asio::ip::make_address(Host, ec);
  return !ec;
}

std::string THttpUrl::HostHeader() const {
  // A colon in Host can only come from an IPv6 literal, so it gets its brackets back: Host "::1"
  // on port 8080 gives "[::1]:8080".
  std::string host = Host.find(':') != std::string::npos ? "[" + Host + "]" : Host;
  if (Port != DefaultPort(Scheme)) host += ":" + std::to_string(Port);
  return host;
}

std::string THttpUrl::Text() const {
  return Scheme + "://" + HostHeader() + Target;
}

THttpUrl ParseHttpUrl(const std::string& url) {
  THttpUrl out;
  std::size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) FailUrl(url, "no scheme");
  out.Scheme = url.substr(0, schemeEnd);
  std::transform(out.Scheme.begin(), out.Scheme.end(), out.Scheme.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (out.Scheme != "http" && out.Scheme != "https")
    FailUrl(url, "only http and https are supported");

  std::size_t authorityStart = schemeEnd + 3;
  // The authority ends at the first '/', '?' or '#', or at the end of the url.
  std::size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  if (authority.find('@') != std::string::npos) FailUrl(url, "user information is not supported");

  std::string portText;
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string::npos) FailUrl(url, "unclosed IPv6 address");
    out.Host = authority.substr(1, close - 1);
    std::string rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') FailUrl(url, "bad port");
      portText = rest.substr(1);
    }
  } else {
    std::size_t colon = authority.find(':');
    out.Host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (out.Host.empty()) FailUrl(url, "no host");
  if (out.Host.find_first_of(" \t\r\n") != std::string::npos) FailUrl(url, "blank in the host");

  out.Port = DefaultPort(out.Scheme);
  if (!portText.empty()) {
    // At most five digits keeps stoi from overflowing; the range check then rejects 0 and values
    // such as 99999.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                            [](unsigned char c) { return std::isdigit(c); }))
      FailUrl(url, "bad port");
    int port = std::stoi(portText);
    if (port < 1 || port > 65535) FailUrl(url, "bad port");
    out.Port = static_cast<std::uint16_t>(port);
  }

  std::string target = StripFragment(url.substr(authorityEnd));
  if (!target.empty() && target.front() == '?') target.insert(0, "/");
  out.Target = EncodeTarget(target);
  return out;
}

THttpUrl ResolveRedirect(const THttpUrl& base, const std::string& location) {
  // Absolute only when "://" comes before any '/', '?' or '#', so a relative location with "://"
  // in its query is not taken for a URL.
  if (location.find("://") != std::string::npos &&
      location.find("://") < location.find_first_of("/?#"))
    return ParseHttpUrl(location);
  // A scheme-relative "//host/path" keeps the base's scheme.
  if (location.rfind("//", 0) == 0) return ParseHttpUrl(base.Scheme + ":" + location);

  THttpUrl out = base;
  std::string relative = StripFragment(location);
  // A Location that is empty or only a fragment leaves the base URL unchanged.
  if (relative.empty()) return out;
  if (relative.front() == '/') {
    out.Target = EncodeTarget(relative);
  } else if (relative.front() == '?') {
    // Only the query is replaced: base "/dir/page?x" and "?y" give "/dir/page?y".
    out.Target = base.Target.substr(0, base.Target.find('?')) + EncodeTarget(relative);
  } else {
    std::string path = base.Target.substr(0, base.Target.find('?'));
    // The last path segment is replaced: base "/dir/page?x" and "next" give "/dir/next".
    out.Target = path.substr(0, path.rfind('/') + 1) + EncodeTarget(relative);
  }
  return out;
}

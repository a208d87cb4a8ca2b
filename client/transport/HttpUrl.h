#pragma once

#include <cstdint>
#include <string>

// An http or https URL taken apart for one request.
struct THttpUrl {
  std::string Scheme;  // "http" or "https"
  std::string Host;    // without the brackets of an IPv6 literal
  std::uint16_t Port = 0;
  std::string Target;  // path and query, percent-encoded, never empty

  bool Tls() const { return Scheme == "https"; }
  bool HostIsIpAddress() const;
  // The Host header: the port only where it is not the scheme's default.
  std::string HostHeader() const;
  std::string Text() const;
};

// Throws EProtocolError for anything but an absolute http or https URL; user
// information in the URL is refused, since no credentials are ever sent.
THttpUrl ParseHttpUrl(const std::string& url);

// The URL a redirect's Location names, relative to the URL that was asked.
THttpUrl ResolveRedirect(const THttpUrl& base, const std::string& location);

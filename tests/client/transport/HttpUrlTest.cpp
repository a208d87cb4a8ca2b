#include <gtest/gtest.h>

#include "HttpUrl.h"
#include "ProtocolError.h"

namespace {

TEST(HttpUrl, ParsesWhatTheRowsAreGiven) {
  struct TCase {
    std::string Url;
    std::string Scheme, Host;
    int Port;
    std::string Target, HostHeader;
  };
  const std::vector<TCase> cases = {
      {"http://127.0.0.1:6781/", "http", "127.0.0.1", 6781, "/", "127.0.0.1:6781"},
      {"https://127.0.0.1:6781/", "https", "127.0.0.1", 6781, "/", "127.0.0.1:6781"},
      {"HTTPS://Example.com", "https", "Example.com", 443, "/", "Example.com"},
      {"http://host:80/a/b?c=d#frag", "http", "host", 80, "/a/b?c=d", "host"},
      {"http://host?q", "http", "host", 80, "/?q", "host"},
      {"http://[::1]:8080/x", "http", "::1", 8080, "/x", "[::1]:8080"},
      {"http://h/a b/\xC3\xBC", "http", "h", 80, "/a%20b/%C3%BC", "h"},
      {"http://h/already%20encoded", "http", "h", 80, "/already%20encoded", "h"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Url);
    THttpUrl url = ParseHttpUrl(c.Url);
    EXPECT_EQ(url.Scheme, c.Scheme);
    EXPECT_EQ(url.Host, c.Host);
    EXPECT_EQ(url.Port, c.Port);
    EXPECT_EQ(url.Target, c.Target);
    EXPECT_EQ(url.HostHeader(), c.HostHeader);
  }
}

TEST(HttpUrl, RefusesWhatCannotBePosted) {
  for (std::string bad : {"", "127.0.0.1:6781/", "ftp://host/", "http://", "http://:80/",
                          "http://host:0/", "http://host:65536/", "http://host:8x/",
                          "http://user:secret@host/", "http://[::1/", "http://ho st/"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseHttpUrl(bad), EProtocolError);
  }
}

TEST(HttpUrl, RedirectLocationsResolveAgainstTheAskedUrl) {
  THttpUrl base = ParseHttpUrl("https://h:8443/dir/page?x=1");
  struct TCase {
    std::string Location;
    std::string Expected;
  };
  const std::vector<TCase> cases = {
      {"http://other:81/new", "http://other:81/new"},
      {"//other/new", "https://other/new"},
      {"/root?y=2", "https://h:8443/root?y=2"},
      {"next", "https://h:8443/dir/next"},
      {"?z=3", "https://h:8443/dir/page?z=3"},
      {"/path?to=http://x/", "https://h:8443/path?to=http://x/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Location);
    EXPECT_EQ(ResolveRedirect(base, c.Location).Text(), c.Expected);
  }
}

}  // namespace

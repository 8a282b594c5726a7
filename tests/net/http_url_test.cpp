// URL parse and merge: what a load sends after a redirect to each kind of Location.
#include "net/http_url.h"

#include <gtest/gtest.h>

#include "net/http_errors.h"

namespace djkivo::net {
namespace {

struct MergeCase {
  const char* current;  // first URL of the load, "" for none
  const char* next;
  const char* target;  // request target after the merge
  const char* host;    // Host header value
};

TEST(HttpUrlTest, MergesIntoTheCurrentAddress) {
  const MergeCase kCases[] = {
      {"", "http://site.example/dance/play/123.html", "/dance/play/123.html", "site.example"},
      {"", "http://site.example", "/", "site.example"},
      {"", "http://site.example:8080/a/b?x=1&y=2", "/a/b?x=1&y=2", "site.example:8080"},
      {"", "http://site.example:80/a", "/a", "site.example"},
      {"", "http://user:pw@site.example/a", "/a", "site.example"},
      {"", "http://[::1]:8080/a", "/a", "[::1]:8080"},
      // https:// without a port is port 443, which the Host header leaves out.
      {"", "https://site.example/", "/", "site.example"},
      {"", "https://site.example:443/a", "/a", "site.example"},
      {"", "https://site.example:8443/a", "/a", "site.example:8443"},
      {"", "https://site.example:80/a", "/a", "site.example:80"},
      {"", "http://site.example/search.html?pageid=1&keyword=%B9%B7&keytype=1",
       "/search.html?pageid=1&keyword=%B9%B7&keytype=1", "site.example"},
      {"", "http://site.example/a/b.html#part", "/a/b.html", "site.example"},
      // Backslashes before the query are slashes; a GBK trail byte 0x5C is not.
      {"", "http://site.example\\dance\\sort\\x.html?a=\\", "/dance/sort/x.html?a=\\",
       "site.example"},
      {"", "http://site.example/\xB5\x5C/x.html", "/\xB5\x5C/x.html", "site.example"},
      // Redirects.
      {"http://h/dance/sort/recommend_1.html", "recommend_2.html", "/dance/sort/recommend_2.html",
       "h"},
      {"http://h/dance/sort/recommend_1.html", "/top.html", "/top.html", "h"},
      {"http://h/dance/sort/recommend_1.html", "../play/5.html", "/dance/play/5.html", "h"},
      {"http://h/dance/sort/x.html", "../../../../a.html", "/a.html", "h"},
      {"http://h/dance/sort/x.html", "sub//./deep/y.html", "/dance/sort/sub/./deep/y.html", "h"},
      {"http://h:81/dance/x.html", "y.html?p=2", "/dance/y.html?p=2", "h:81"},
      {"http://h:81/dance/x.html", "http://other/z.html", "/z.html", "other"},
      {"http://h/dance/x.html", "http://other:9000/", "/", "other:9000"},
      // A move to https:// takes its default port, not the old one.
      {"http://h:81/dance/x.html", "https://h/dance/x.html", "/dance/x.html", "h"},
      {"https://h:8443/dance/x.html", "http://h/y.html", "/y.html", "h"},
      {"https://h:8443/dance/x.html", "y.html", "/dance/y.html", "h:8443"},
  };
  for (const MergeCase& c : kCases) {
    SCOPED_TRACE(std::string(c.current) + " -> " + c.next);
    THttpAddress address;
    if (*c.current)
      address.Merge(TUri::Parse(c.current));
    address.Merge(TUri::Parse(c.next));
    EXPECT_EQ(address.RequestTarget(), c.target);
    EXPECT_EQ(address.HostValue(), c.host);
  }
}

TEST(HttpUrlTest, UrlWithoutPortOrKnownSchemeIsUnknownProtocol) {
  for (const char* url : {"page.html", "/dance/sort/", "ftp://site.example/a"}) {
    SCOPED_TRACE(url);
    THttpAddress address;
    EXPECT_THROW(address.Merge(TUri::Parse(url)), EUnknownProtocol);
  }
}

TEST(HttpUrlTest, SplitsTheAuthority) {
  const TUri uri = TUri::Parse("http://me:secret@site.example:8080/a/b/c.html?q=1");
  EXPECT_EQ(uri.protocol, "http");
  EXPECT_EQ(uri.username, "me");
  EXPECT_EQ(uri.password, "secret");
  EXPECT_EQ(uri.host, "site.example");
  EXPECT_EQ(uri.port, "8080");
  EXPECT_EQ(uri.path, "/a/b/");
  EXPECT_EQ(uri.document, "c.html");
  EXPECT_EQ(uri.params, "q=1");
}

}  // namespace
}  // namespace djkivo::net

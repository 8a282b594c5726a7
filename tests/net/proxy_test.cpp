// Proxy choice without any network: proxy settings, the environment's variables and their
// precedence, and no_proxy rules as curl reads them.
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "net/http_errors.h"

namespace djkivo::net {
namespace {

TEST(ProxyTest, SettingsAreReadAsCurlReadsThem) {
  struct Case {
    const char* setting;
    TProxy proxy;
  };
  const Case kCases[] = {
      {"http://127.0.0.1:3128", {"127.0.0.1", "3128", "", ""}},
      {"127.0.0.1:3128", {"127.0.0.1", "3128", "", ""}},
      {"proxy.example", {"proxy.example", "1080", "", ""}},
      {"HTTP://Proxy.Example:8080/", {"Proxy.Example", "8080", "", ""}},
      {"http://[::1]:3128", {"::1", "3128", "", ""}},
      {"http://alice:s3cret@proxy:3128", {"proxy", "3128", "alice", "s3cret"}},
      {"http://al%40ice:p%3Ass@proxy:3128", {"proxy", "3128", "al@ice", "p:ss"}},
      {"  http://proxy:3128  ", {"proxy", "3128", "", ""}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.setting);
    EXPECT_EQ(ParseProxy(c.setting), c.proxy);
  }
  for (const char* bad : {"https://proxy:3128", "socks5://proxy:1080", "http://:3128",
                          "http://proxy:0", "http://proxy:70000", "http://proxy:x"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(ParseProxy(bad), EProxyError);
  }
  try {
    ParseProxy("socks5h://proxy:1080");
  } catch (const EProxyError& error) {
    EXPECT_STREQ(error.what(),
                 "Proxy \"socks5h://proxy:1080\" is not supported: only http:// proxies are.");
  }
}

TEST(ProxyTest, NamesCredentialsAndUrl) {
  const TProxy proxy{"::1", "3128", "al@ice", "s3:cret"};
  EXPECT_EQ(proxy.Name(), "[::1]:3128");
  EXPECT_EQ(TProxy({"proxy", "3128", "alice", "s3cret"}).Authorization(), "Basic YWxpY2U6czNjcmV0");
  EXPECT_EQ(TProxy({"proxy", "3128", "a", ""}).Authorization(), "Basic YTo=");
  EXPECT_EQ(TProxy({"proxy", "3128", "", ""}).Authorization(), "");
  EXPECT_EQ(proxy.Url(), "http://al%40ice:s3%3Acret@[::1]:3128");
  EXPECT_EQ(ParseProxy(proxy.Url()), proxy);
}

TEST(ProxyTest, NoProxyRules) {
  struct Case {
    const char* no_proxy;
    const char* host;
    const char* port;
    bool exempt;
  };
  const Case kCases[] = {
      {"*", "anything.example", "80", true},
      {"example.com", "example.com", "80", true},
      {"example.com", "www.example.com", "443", true},
      {".example.com", "www.example.com", "80", true},
      {".example.com", "example.com", "80", true},
      {"example.com", "notexample.com", "80", false},
      {"example.com", "example.com.evil", "80", false},
      {"EXAMPLE.com", "Www.Example.COM.", "80", true},
      {"other.org, example.com", "example.com", "80", true},
      {"other.org example.com", "example.com", "80", true},
      {"localhost", "127.0.0.1", "80", false},  // loopback is not exempt unless listed
      {"", "127.0.0.1", "80", false},
      {"127.0.0.1", "127.0.0.1", "8080", true},
      {"127.0.0.0/8", "127.1.2.3", "80", true},
      {"10.0.0.0/8", "127.0.0.1", "80", false},
      {"127.0.0.1", "127.0.0.2", "80", false},
      {"::1", "::1", "80", true},
      {"[::1]", "::1", "80", true},
      {"fd00::/8", "fd12::1", "80", true},
      {"127.0.0.1", "::1", "80", false},
      {"example.com:8080", "example.com", "8080", true},
      {"example.com:8080", "example.com", "80", false},
      {"127.0.0.1:8080", "127.0.0.1", "8080", true},
      {"[::1]:8080", "::1", "8080", true},
      {"[::1]:8080", "::1", "80", false},
      {"127.0.0.1/33", "127.0.0.1", "80", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.no_proxy) + " / " + c.host + ":" + c.port);
    EXPECT_EQ(NoProxyMatches(c.no_proxy, c.host, c.port), c.exempt);
  }
}

TEST(ProxyTest, TheSettingWinsThenTheSchemesVariableThenAllProxy) {
  using Environment = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    std::string setting;
    Environment environment;
    const char* scheme;
    std::optional<std::string> host;  // of the proxy chosen
  };
  const Case kCases[] = {
      {"nothing set", "", {}, "http", std::nullopt},
      {"http_proxy for http", "", {{"http_proxy", "h"}, {"https_proxy", "s"}}, "http", "h"},
      {"https_proxy for https", "", {{"http_proxy", "h"}, {"https_proxy", "s"}}, "https", "s"},
      {"no https_proxy: no http_proxy for https", "", {{"http_proxy", "h"}}, "https", std::nullopt},
      {"upper case", "", {{"HTTP_PROXY", "H"}}, "http", "H"},
      {"lower case first", "", {{"HTTP_PROXY", "H"}, {"http_proxy", "h"}}, "http", "h"},
      {"HTTPS_PROXY", "", {{"HTTPS_PROXY", "S"}}, "https", "S"},
      {"all_proxy after the scheme's", "", {{"all_proxy", "a"}}, "https", "a"},
      {"ALL_PROXY", "", {{"ALL_PROXY", "A"}}, "http", "A"},
      {"scheme's before all_proxy", "", {{"all_proxy", "a"}, {"http_proxy", "h"}}, "http", "h"},
      {"empty is unset", "", {{"http_proxy", ""}, {"all_proxy", "a"}}, "http", "a"},
      {"the setting wins", "set", {{"http_proxy", "h"}, {"all_proxy", "a"}}, "http", "set"},
      {"the setting for https too", "set", {{"https_proxy", "s"}}, "https", "set"},
      {"no_proxy applies",
       "",
       {{"http_proxy", "h"}, {"no_proxy", "site.example"}},
       "http",
       std::nullopt},
      {"NO_PROXY applies", "", {{"http_proxy", "h"}, {"NO_PROXY", "*"}}, "http", std::nullopt},
      {"no_proxy applies to the setting", "set", {{"no_proxy", ".example"}}, "http", std::nullopt},
      {"no_proxy for another host",
       "",
       {{"http_proxy", "h"}, {"no_proxy", "other.example"}},
       "http",
       "h"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const TEnvironment environment = [&](const char* name) -> std::optional<std::string> {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? std::nullopt : std::optional(found->second);
    };
    const std::optional<TProxy> proxy =
        ProxyFor({.proxy = c.setting}, c.scheme, "site.example", "80", environment);
    EXPECT_EQ(proxy ? std::optional(proxy->host) : std::nullopt, c.host);
  }
  // The settings' own exemptions, beside the environment's (the demo site on loopback).
  const TEnvironment proxied = [](const char* name) -> std::optional<std::string> {
    return std::string(name) == "http_proxy" ? std::optional<std::string>("h:1") : std::nullopt;
  };
  EXPECT_FALSE(ProxyFor({.no_proxy = "127.0.0.1"}, "http", "127.0.0.1", "8080", proxied));
  EXPECT_TRUE(ProxyFor({.no_proxy = "127.0.0.1"}, "http", "site.example", "80", proxied));
  const TEnvironment bad = [](const char* name) -> std::optional<std::string> {
    return std::string(name) == "http_proxy" ? std::optional<std::string>("socks5://x:1")
                                             : std::nullopt;
  };
  EXPECT_THROW(ProxyFor({}, "http", "site.example", "80", bad), EProxyError);
}

}  // namespace
}  // namespace djkivo::net

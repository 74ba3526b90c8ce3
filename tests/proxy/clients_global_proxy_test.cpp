// The global upstream proxy: URL masking, the loop guard against the
// environment pointing back at the local proxy, and the client cells.

#include <gtest/gtest.h>

#include <array>
#include <memory>

#include "base/log.hpp"
#include "clients_servers.hpp"
#include "proxy/clients/http_client.hpp"

namespace velmora::proxy {
namespace {

using base::log::Capture;
using base::log::Level;
using velmora::testing::CleanProxyEnv;
using velmora::testing::ScopedEnv;

TEST(GlobalProxy, MaskShowsSchemeHostAndPortOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:pass@proxy.example.com:8080/path?q=1", "http://proxy.example.com:8080"},
      {"socks5://user:pass@127.0.0.1", "socks5://127.0.0.1"},
      {"http://proxy:80", "http://proxy"},
      {"https://proxy:443", "https://proxy"},
      {"HTTP://Proxy.Example.COM:3128", "http://proxy.example.com:3128"},
      {"SOCKS5H://Host:1080", "socks5h://Host:1080"},
      {"http://[::1]:7890", "http://[::1]:7890"},
      {"file:///etc/passwd", "file://?"},
      // Whatever does not parse is never shown, however short.
      {"user:pw@host", "user://?"},
      {"not a url", std::string(kUnparsableProxyMask)},
      {"12345678901234567890", std::string(kUnparsableProxyMask)},
      {"http://u:p@exa mple.com", std::string(kUnparsableProxyMask)},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(mask_proxy_url(in), out) << in;
}

TEST(GlobalProxy, LoopbackHosts) {
  const std::pair<std::string_view, bool> cases[] = {
      {"localhost", true},  {"LOCALHOST", true}, {"127.0.0.1", true},      {"127.255.3.4", true},
      {"::1", true},        {"[::1]", true},     {"localhost.example", false}, {"128.0.0.1", false},
      {"10.0.0.1", false},  {"::2", false},      {"", false},              {"127.0.0.1.nip.io", false},
  };
  for (const auto& [host, loopback] : cases) EXPECT_EQ(is_loopback_host(host), loopback) << host;
}

TEST(GlobalProxy, EnvironmentPointingBackIntoTheLocalProxyIsDetected) {
  struct Case {
    const char* variable;
    const char* value;
    std::optional<std::uint16_t> local_port;
    bool loop;
  };
  const Case cases[] = {
      {"HTTP_PROXY", "127.0.0.1:15721", std::nullopt, true},
      {"HTTP_PROXY", "localhost:15721", std::nullopt, true},
      {"http_proxy", "http://LocalHost:15721/", std::nullopt, true},
      {"HTTP_PROXY", "http://[::1]:15721", std::nullopt, true},
      {"https_proxy", "http://127.5.6.7:15721", std::nullopt, true},
      {"ALL_PROXY", "socks5://127.0.0.1:15721", std::nullopt, true},
      {"HTTP_PROXY", "localhost", std::nullopt, false},
      {"HTTP_PROXY", "http://127.0.0.1:80", std::nullopt, false},
      {"HTTP_PROXY", "http://10.1.2.3:15721", std::nullopt, false},
      {"HTTP_PROXY", "   ", std::nullopt, false},
      {"HTTP_PROXY", "http://127.0.0.1:15721", 16000, false},
      {"all_proxy", "127.0.0.1:16000", 16000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + "=" + c.value);
    CleanProxyEnv clean;
    ScopedEnv env(c.variable, std::string(c.value));
    HttpClientHub hub;
    if (c.local_port) hub.set_local_proxy_port(*c.local_port);
    EXPECT_EQ(hub.system_proxy_points_to_local_proxy(), c.loop);
    Capture log;
    ASSERT_TRUE(hub.build_http_client(std::nullopt));
    EXPECT_EQ(log.count(Level::Warn, "[GlobalProxy] System proxy points to localhost, bypassing to avoid recursion"),
              c.loop ? 1u : 0u);
  }
}

TEST(GlobalProxy, LocalPortRecord) {
  HttpClientHub hub;
  EXPECT_FALSE(hub.is_local_proxy_port(std::nullopt));
  EXPECT_TRUE(hub.is_local_proxy_port(15721));
  Capture log;
  hub.set_local_proxy_port(16000);
  hub.set_local_proxy_port(16001);
  EXPECT_TRUE(log.contains(Level::Debug, "zembra_lib::proxy::http_client", "[GlobalProxy] Initialized Zembra proxy port to 16000"));
  EXPECT_TRUE(log.contains(Level::Debug, "zembra_lib::proxy::http_client", "[GlobalProxy] Updated Zembra proxy port to 16001"));
  EXPECT_FALSE(hub.is_local_proxy_port(15721));
  EXPECT_TRUE(hub.is_local_proxy_port(16001));
}

TEST(GlobalProxy, BuildRefusesWhatNoProxyCanBe) {
  CleanProxyEnv clean;
  HttpClientHub hub;
  const std::pair<std::string, std::string> refused[] = {
      {"ftp://u:p@proxy.example.com:2121",
       "Invalid proxy scheme 'ftp' in URL 'ftp://proxy.example.com:2121'. Supported: http, https, socks5, socks5h"},
      {"not a url", "Invalid proxy URL '<invalid proxy URL>': relative URL without a base"},
      {"http://", "Invalid proxy URL '<invalid proxy URL>': empty host"},
      {"http://proxy:99999", "Invalid proxy URL '<invalid proxy URL>': invalid port number"},
  };
  for (const auto& [url, message] : refused) {
    auto built = hub.build_http_client(url);
    ASSERT_FALSE(built) << url;
    EXPECT_EQ(built.error(), message);
  }
  for (const char* url : {"SOCKS5H://127.0.0.1:1080", "socks5://u:p@127.0.0.1:1080", "https://127.0.0.1:8443",
                          "http://[::1]:3128"}) {
    EXPECT_TRUE(hub.build_http_client(std::string(url))) << url;
  }
}

TEST(GlobalProxy, CellsFollowInitAndApply) {
  CleanProxyEnv clean;
  HttpClientHub hub;
  {
    Capture log;
    hub.get_http_client();
    hub.get_http_client();
    EXPECT_EQ(log.count(Level::Warn, "[GlobalProxy] [GP-004] Client not initialized, using fallback"), 2u);
  }
  EXPECT_EQ(hub.current_proxy_url(), std::nullopt);
  {
    Capture log;
    ASSERT_TRUE(hub.init_http_client("  "));
    EXPECT_TRUE(log.contains(Level::Info, "zembra_lib::proxy::http_client", "[GlobalProxy] Initialized: direct connection"));
    hub.get_http_client();
    EXPECT_EQ(log.count(Level::Warn, "GP-004"), 0u);
  }
  EXPECT_EQ(hub.current_proxy_url(), std::nullopt);

  const std::string with_credentials = "http://user:secret@127.0.0.1:3128";
  {
    Capture log;
    ASSERT_TRUE(hub.apply_global_proxy_url(with_credentials));
    EXPECT_TRUE(log.contains(Level::Info, "zembra_lib::proxy::http_client", "[GlobalProxy] Applied: http://127.0.0.1:3128"));
    for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("secret"), std::string::npos) << line.message;
  }
  EXPECT_EQ(hub.current_proxy_url(), with_credentials);

  auto refused = hub.apply_global_proxy_url("ftp://127.0.0.1:21");
  ASSERT_FALSE(refused);
  EXPECT_EQ(hub.current_proxy_url(), with_credentials);

  {
    Capture log;
    ASSERT_TRUE(hub.init_http_client("socks5h://127.0.0.1:1080"));
    EXPECT_EQ(log.count(Level::Warn, "[GlobalProxy] [GP-003] Already initialized, updating instead: socks5h://127.0.0.1:1080"), 1u);
  }
  EXPECT_EQ(hub.current_proxy_url(), "socks5h://127.0.0.1:1080");

  ASSERT_TRUE(hub.apply_global_proxy_url(std::nullopt));
  EXPECT_EQ(hub.current_proxy_url(), std::nullopt);
}

TEST(GlobalProxy, ApplyBeforeInitInitialises) {
  CleanProxyEnv clean;
  HttpClientHub hub;
  Capture log;
  ASSERT_TRUE(hub.apply_global_proxy_url("http://127.0.0.1:3128"));
  EXPECT_TRUE(log.contains(Level::Info, "zembra_lib::proxy::http_client", "[GlobalProxy] Initialized: http://127.0.0.1:3128"));
  EXPECT_EQ(hub.current_proxy_url(), "http://127.0.0.1:3128");
}

}  // namespace
}  // namespace velmora::proxy

#include "tracking/domain.hpp"

#include <gtest/gtest.h>

namespace fw::tracking {
namespace {

TEST(ExtractDomain, Table) {
  const std::string label63(63, 'a');
  // 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 bytes.
  const std::string host253 = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  const std::string host254 = host253 + "c";
  ASSERT_EQ(host253.size(), 253u);

  struct Case {
    std::string in;
    std::optional<std::string> want;
  } cases[] = {
      // Scheme, case, port, path, query and fragment go; the host stays.
      {"https://WWW.Example.COM:8443/path/x?q=1#frag", "www.example.com"},
      {"example.com", "example.com"},
      {"example.com/path", "example.com"},
      {"example.com?x", "example.com"},
      {"example.com#top", "example.com"},
      {"  \t https://example.org/ \u00a0", "example.org"},
      {"www.example.com", "www.example.com"},
      {"sub.domain.example.co.uk:80", "sub.domain.example.co.uk"},
      {"http://my_host.example~test.com", "my_host.example~test.com"},
      {"svn+ssh://repo.example.net/trunk", "repo.example.net"},
      {"view-source:https://example.com/", std::nullopt},  // "view-source:https" is no scheme
      // Trailing dots.
      {"https://example.com./", "example.com"},
      {"https://example.com.../", "example.com"},
      {"example.com.:443", "example.com"},
      // User part: everything up to the last at sign goes.
      {"https://user:pa@ss@example.com/", "example.com"},
      {"ftp://anonymous@ftp.example.org", "ftp.example.org"},
      {"https://user@/", std::nullopt},
      // Hosts without a dot.
      {"http://localhost:3000/", std::nullopt},
      {"intranet", std::nullopt},
      {"search term", std::nullopt},
      {"how to bake bread", std::nullopt},
      // Bracketed addresses, also behind a user part.
      {"http://[::1]:8080/", std::nullopt},
      {"[2001:db8::1]", std::nullopt},
      {"https://u@[::1]/", std::nullopt},
      // Unbracketed IPv6 literal: its colons are not a port.
      {"2001:db8::1", std::nullopt},
      // IPv4 literals have dots and digits only, so they pass.
      {"http://192.168.1.10:8080/admin", "192.168.1.10"},
      // A "scheme" starting with a digit is no scheme: the colon stays.
      {"1http://example.com", std::nullopt},
      {"://example.com", std::nullopt},
      // Scheme with nothing after "://".
      {"https://", std::nullopt},
      // Non-web schemes without "://" keep their colon.
      {"about:blank", std::nullopt},
      {"chrome://newtab", std::nullopt},
      {"chrome://settings.example/", "settings.example"},
      {"mailto:someone@example.com", "example.com"},
      {"javascript:alert(1)", std::nullopt},
      {"data:text/html,hello", std::nullopt},
      {"file:///home/user/x.html", std::nullopt},
      // Colon without digits, or with other characters after it.
      {"example.com:", std::nullopt},
      {"example.com:80a", std::nullopt},
      {"example.com: 80", std::nullopt},
      // White space only, or nothing.
      {"", std::nullopt},
      {"   \t\n ", std::nullopt},
      {"\u3000", std::nullopt},
      // Non-ASCII hosts are not taken (browsers show IDNs decoded).
      {"https://b\u00fccher.de/", std::nullopt},
      {"https://\u4f8b\u3048.jp", std::nullopt},
      {"https://xn--bcher-kva.de/", "xn--bcher-kva.de"},
      {"https://exa mple.com", std::nullopt},
      {"https://ex\xff\x61mple.com", std::nullopt},
      // Length limit, counted after trailing dots are removed.
      {host253, host253},
      {"https://" + host253 + "./x", host253},
      {host254, std::nullopt},
      {".", std::nullopt},
      {"...", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extract_domain(c.in), c.want) << "input: " << c.in;
  }
}

}  // namespace
}  // namespace fw::tracking

/*
 * Checks the URL functions through table-driven cases. References are split, resolved against one
 * base and joined again, so a single string comparison covers three functions at once. The other
 * tables look at the split parts, the request target and the port. Every expectation prints its
 * URL on failure, so the row can be found without counting.
 */
#include "net/http/Url.h"

#include <gtest/gtest.h>

namespace {

// RFC 3986, section 5.4: normal and abnormal examples against one base.
TEST(Url, ResolvesTheStandardExamples) {
  const http::UrlParts base = http::SplitUrl("http://a/b/c/d;p?q");
  const struct {
    const char* ref;
    const char* want;
  } cases[] = {
      {"g:h", "g:h"}, {"g", "http://a/b/c/g"}, {"./g", "http://a/b/c/g"}, {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"}, {"//g", "http://g"}, {"?y", "http://a/b/c/d;p?y"}, {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q"}, {"g#s", "http://a/b/c/g"}, {"g?y#s", "http://a/b/c/g?y"},
      {";x", "http://a/b/c/;x"}, {"g;x", "http://a/b/c/g;x"}, {"", "http://a/b/c/d;p?q"}, {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"}, {"..", "http://a/b/"}, {"../", "http://a/b/"}, {"../g", "http://a/b/g"},
      {"../..", "http://a/"}, {"../../", "http://a/"}, {"../../g", "http://a/g"},
      {"../../../g", "http://a/g"}, {"../../../../g", "http://a/g"}, {"/./g", "http://a/g"},
      {"/../g", "http://a/g"}, {"g.", "http://a/b/c/g."}, {".g", "http://a/b/c/.g"}, {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"}, {"./../g", "http://a/b/g"}, {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"}, {"g/../h", "http://a/b/c/h"}, {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"}, {"g?y/./x", "http://a/b/c/g?y/./x"}, {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"http:g", "http:g"},
  };
  // The base path /b/c/d;p loses its last segment before merging, so "../../g" becomes
  // /b/c/../../g and then /g; further ".." stop at the root. The "#s" rows expect no fragment
  // because SplitUrl drops it, and "http:g" has its own scheme, so it must come back unmerged.
  for (const auto& c : cases)
    EXPECT_EQ(http::JoinUrl(http::Resolve(base, http::SplitUrl(c.ref))), c.want) << c.ref;
}

TEST(Url, SplitsAuthorityPortCredentialsAndDropsTheFragment) {
  // In the row with raw bytes the escape \xc3 ends only because "#" is no hex digit; a letter from
  // a to f there would be read as part of it.
  const struct {
    const char* url;
    bool scheme;
    const char* host;
    const char* port;
    const char* user;
    const char* password;
    const char* target;
  } cases[] = {
      {"http://h/a", true, "h", "", "", "", "/a"},
      {"https://h:8443/x?y", true, "h", "8443", "", "", "/x?y"},
      {"http://h", true, "h", "", "", "", "/"},
      {"http://h?q", true, "h", "", "", "", "/?q"},
      {"http://u:p@h:81/", true, "h", "81", "u", "p", "/"},
      {"http://u%40x:p%3A%20w@h/", true, "h", "", "u@x", "p: w", "/"},
      {"http://u:p:q@h/", true, "h", "", "u", "p:q", "/"},
      {"http://h/a b\x7f\xc3#frag", true, "h", "", "", "", "/a%20b%7F%C3"},
      {"1abc:/x", false, "", "", "", "", "/1abc:/x"},
      {"/a:b", false, "", "", "", "", "/a:b"},
  };
  for (const auto& c : cases) {
    // Credentials must be split before they are decoded: the first ":" ends the user, so u:p:q
    // gives u and p:q, while the %3A in the other password becomes a colon only afterwards.
    const http::UrlParts p = http::SplitUrl(c.url);
    EXPECT_EQ(p.hasScheme, c.scheme) << c.url;
    EXPECT_EQ(p.host, c.host) << c.url;
    EXPECT_EQ(p.portText, c.port) << c.url;
    EXPECT_EQ(p.user, c.user) << c.url;
    EXPECT_EQ(p.password, c.password) << c.url;
    EXPECT_EQ(http::RequestTarget(p), c.target) << c.url;
  }
}

TEST(Url, PortsOutsideTheRangeAreRefused) {
  // An empty port counts as none and takes the fallback 80. A sign or trailing letter is refused,
  // and so is 0000080, although its value would be in range.
  const struct {
    const char* url;
    int port;
  } cases[] = {{"http://h/", 80}, {"http://h:1/", 1}, {"http://h:65535/", 65535}, {"http://h:0/", -1},
               {"http://h:65536/", -1}, {"http://h:-1/", -1}, {"http://h:8x/", -1}, {"http://h:/", 80},
               {"http://h:0000080/", -1}};
  for (const auto& c : cases) EXPECT_EQ(http::PortOf(http::SplitUrl(c.url), 80), c.port) << c.url;
}

}  // namespace

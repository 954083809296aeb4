/*
 * Checks the Digest and Basic credential helpers against fixed expected strings and against values
 * rebuilt here with Md5Hex. The Digest tests first parse a challenge text into a DigestChallenge
 * and then pass it on together with a DigestInput. DigestResponse yields the bare hash, while
 * DigestValue writes the header value into a string and returns 0 or an error code. Each test
 * starts from its own challenge object, so the tests can run in any order.
 */
#include "net/http/Auth.h"

#include <gtest/gtest.h>

namespace {

TEST(Digest, MatchesThePublishedExamples) {
  const struct {
    const char* name;
    const char* challenge;
    const char* user;
    const char* password;
    const char* cnonce;
    const char* want;
  } cases[] = {
      // RFC 2617, section 3.5.
      {"2617", "Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
               "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5",
       "Mufasa", "Circle Of Life", "0a4f113b", nullptr},
      {"2617 auth", "Digest realm=\"testrealm@host.com\", qop=\"auth\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                    "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\", algorithm=MD5",
       "Mufasa", "Circle Of Life", "0a4f113b", "6629fae49393a05397450978507c4ef1"},
      // RFC 7616, section 3.9.1, MD5.
      {"7616", "Digest realm=\"http-auth@example.org\", qop=\"auth, auth-int\", algorithm=MD5, "
               "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
       "Mufasa", "Circle of Life", "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", nullptr},
  };
  for (const auto& c : cases) {
    http::DigestChallenge ch;
    ASSERT_TRUE(http::ParseDigestChallenge(c.challenge, ch)) << c.name;
    http::DigestInput in{c.user, c.password, "GET", "/dir/index.html", c.cnonce, 1, ""};
    // A row with a null want offers two qop values, so it checks the parsed choice and computes no
    // hash.
    if (c.want) {
      EXPECT_EQ(http::DigestResponse(ch, in), c.want) << c.name;
    } else {
      EXPECT_EQ(ch.qop, "auth-int") << c.name;  // offered both: the stronger
    }
  }
  // The third row's realm and nonce again, with the offer narrowed to auth, so that the response
  // can be compared as well.
  http::DigestChallenge ch;
  ASSERT_TRUE(http::ParseDigestChallenge(
      "Digest realm=\"http-auth@example.org\", qop=\"auth\", algorithm=MD5, "
      "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"",
      ch));
  EXPECT_EQ(http::DigestResponse(ch, {"Mufasa", "Circle of Life", "GET", "/dir/index.html",
                                      "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", 1, ""}),
            "8ca523f5e9506fed4657c9700eebdbec");
}

TEST(Digest, WithoutQopTheResponseSkipsNcAndCnonce) {
  http::DigestChallenge ch;
  ASSERT_TRUE(http::ParseDigestChallenge("Digest realm=\"r\", nonce=\"n\"", ch));
  const http::DigestInput in{"u", "p", "GET", "/x", "", 1, ""};
  // The expected hash joins three parts, ha1:nonce:ha2; with a qop, the count, cnonce and qop
  // would stand between nonce and ha2.
  const std::string ha1 = http::Md5Hex("u:r:p"), ha2 = http::Md5Hex("GET:/x");
  EXPECT_EQ(http::DigestResponse(ch, in), http::Md5Hex(ha1 + ":n:" + ha2));
  std::string value;
  ASSERT_EQ(http::DigestValue(ch, in, value), 0);
  EXPECT_EQ(value.find("nc="), std::string::npos);
  EXPECT_EQ(value.find("cnonce="), std::string::npos);
}

TEST(Digest, QuotedValuesAreEscapedBothWays) {
  http::DigestChallenge ch;
  ASSERT_TRUE(http::ParseDigestChallenge(R"(Digest realm="a\"b\\c", nonce="n,1", qop=auth)", ch));
  EXPECT_EQ(ch.realm, "a\"b\\c");
  // The comma inside the quotes belongs to the nonce and must not end the parameter.
  EXPECT_EQ(ch.nonce, "n,1");
  EXPECT_EQ(ch.qop, "auth");
  std::string value;
  ASSERT_EQ(http::DigestValue(ch, {"us\"er", "p", "GET", "/", "0000abcd", 2, ""}, value), 0);
  EXPECT_NE(value.find(R"(username="us\"er")"), std::string::npos) << value;
  EXPECT_NE(value.find(R"(realm="a\"b\\c")"), std::string::npos) << value;
  // The count 2 is written as eight hex digits with leading zeros.
  EXPECT_NE(value.find(R"(nc="00000002")"), std::string::npos) << value;
  EXPECT_NE(value.find(R"(algorithm="md5")"), std::string::npos) << value;
}

TEST(Digest, SessionAlgorithmUnknownQopAndBasic) {
  http::DigestChallenge ch;
  ASSERT_TRUE(http::ParseDigestChallenge("Digest realm=r, nonce=n, algorithm=MD5-sess, qop=auth", ch));
  const http::DigestInput in{"u", "p", "GET", "/", "c", 1, ""};
  // For MD5-sess the first hash is hashed again with nonce and cnonce, here "n" and "c".
  const std::string ha1 = http::Md5Hex(http::Md5Hex("u:r:p") + ":n:c");
  EXPECT_EQ(http::DigestResponse(ch, in), http::Md5Hex(ha1 + ":n:00000001:c:auth:" + http::Md5Hex("GET:/")));
  // Parsing accepts the upper-case qop; it is DigestValue that refuses it, with 151.
  ASSERT_TRUE(http::ParseDigestChallenge("Digest realm=r, nonce=n, qop=AUTH", ch));
  std::string value;
  EXPECT_EQ(http::DigestValue(ch, in, value), 151);
  EXPECT_FALSE(http::ParseDigestChallenge("Basic realm=r", ch));
  EXPECT_EQ(http::BasicValue("Aladdin", "open sesame"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // An empty user still leaves the colon: ":pw" encodes to "OnB3".
  EXPECT_EQ(http::BasicValue("", "pw"), "Basic OnB3");
}

}  // namespace

#include "net/tls/Oid.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace {

TEST(Oid, TableHolds110UniqueIdentifiersEachFoundByItself) {
  ASSERT_EQ(OIDNameCount(), 110u);
  std::set<std::string> oids, names;
  for (std::size_t i = 0; i < OIDNameCount(); ++i) {
    const char* name = nullptr;
    const char* oid = OIDNameEntry(i, &name);
    oids.insert(oid);
    names.insert(name);
    EXPECT_EQ(OIDName(oid), name);
  }
  EXPECT_EQ(oids.size(), 110u);
  EXPECT_EQ(names.size(), 110u);
  EXPECT_EQ(OIDNameEntry(110, nullptr), nullptr);
}

TEST(Oid, NamesAndPassThrough) {
  struct Case {
    const char* in;
    const char* name;  // none: the text passed in comes back
  } cases[] = {
      {"1.2.840.113549.1.1.5", "RSA_SHA1RSA"},
      {"1.2.840.113549.1.1.4", "RSA_MD5RSA"},
      {"1.2.840.113549.1.1.1", "RSA_RSA"},
      {"1.2.840.113549.1.1", "PKCS_1"},
      {"1.2.840.113549.1.12", "PKCS_12"},
      {"1.2.840.113549.1.9.15.1", "RSA_preferSignedData"},
      {"1.2.840.10040.4.3", "DATA_STRUCTURE"},
      {"2.5.8.1.1", "DSALG_RSA"},
      {"1.3.14.3.2.26", "OIWSEC_sha1"},
      {"1.3.14.3.2.29", "OIWSEC_sha1RSASign"},
      {"1.3.14.7.2.3.1", "OIWDIR_md2RSA"},
      {"2.16.840.1.101.2.1.1.21", "INFOSEC_mosaicUpdatedInteg"},
      {"1.3.14.3.2.1", nullptr},
      {"1.3.14.3.2.5", nullptr},
      {"1.2.840.113549.1.11", nullptr},
      {"1.2.840.113549.1.1.11", nullptr},
      {"1.2.840.113549.1.1.5 ", nullptr},
      {"01.2.840.113549.1.1.5", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    if (c.name)
      EXPECT_STREQ(OIDName(c.in), c.name);
    else
      EXPECT_EQ(OIDName(c.in), c.in);  // the caller's own string
  }
  EXPECT_STREQ(OIDName(nullptr), "");
}

}  // namespace

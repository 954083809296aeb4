#pragma once
// Certificates and keys made by the openssl command line for the TLS and
// certificate tests: a root CA, an intermediate, server certificates for
// localhost and 127.0.0.1 (good, expired, wrong host, unknown CA, self-signed,
// client authentication only), PFX files and traditional PEM RSA keys. Everything
// is made on first use in the maker's folder and kept for later calls.
#include <map>
#include <string>

#include "tests/support/fixtures.h"

namespace tmtest {

class CertMaker {
 public:
  // PEM files of a certificate and its unencrypted private key.
  struct Pair {
    std::string cert, key;
  };

  CertMaker();
  const std::string& Dir() const { return dir_.path(); }

  Pair Ca();            // "Tallowmere Test Root", self-signed CA
  Pair Intermediate();  // CA issued by Ca()
  // End certificates issued by Intermediate() unless said otherwise.
  Pair Leaf();          // CN localhost, DNS localhost, IP 127.0.0.1, serverAuth and clientAuth
  Pair Expired();       // as Leaf, its validity ended in 2020 (openssl ca -enddate)
  Pair WrongHost();     // CN and DNS other.invalid
  Pair UnknownCa();     // localhost, issued by a root nobody trusts
  Pair SelfSigned();    // localhost, issued by itself
  Pair ClientOnly();    // localhost, clientAuth only
  Pair CaUsageLeaf();   // localhost, no extended key usage, key usage keyCertSign only
  // Leaf followed by Intermediate, as a server sends them.
  std::string LeafChain();
  // A leaf for the IP address `address` only (CN the address), issued by
  // Intermediate(); `chain` is a file of it followed by Intermediate.
  struct AddressLeaf {
    Pair pair;
    std::string chain;
  };
  AddressLeaf LeafFor(const std::string& address);

  // Certificates too weak for OpenSSL's security level 2, each a server
  // certificate for localhost and 127.0.0.1 like Leaf(). A server that offers one
  // needs a level of its own (s_server's "-cipher DEFAULT@SECLEVEL=0").
  Pair Md5Leaf();           // signed with MD5 by Intermediate()
  Pair Sha1Leaf();          // signed with SHA-1 by Intermediate()
  Pair Sha1Intermediate();  // a CA issued by Ca(), signed with SHA-1
  Pair UnderSha1Intermediate();  // a SHA-256 leaf issued by Sha1Intermediate()
  Pair Rsa1024Leaf();       // a 1024-bit RSA key, signed with SHA-256 by Intermediate()
  Pair Ec192Leaf();         // an EC key on P-192, signed with SHA-256 by Intermediate()
  // A self-signed root signed with SHA-1, as many of the system's roots are (a trust
  // anchor's signature on itself is not looked at), and a SHA-256 leaf it issued.
  Pair Sha1Root();
  Pair UnderSha1Root();
  // A file of `leaf` followed by `issuer`, as a server sends them.
  std::string ChainFile(const Pair& leaf, const Pair& issuer);

  // `openssl x509 -outform DER` of a PEM certificate file.
  std::string Der(const std::string& pemFile);
  // `openssl pkcs12 -export` of a pair (with the intermediate and root as extra
  // certificates when `withChain`); `legacy` makes the old RC2/3DES form.
  std::string Pfx(const Pair& pair, const std::string& password, bool legacy, bool withChain = false);
  // `openssl genrsa -traditional` of the given size (a "RSA PRIVATE KEY" block) and
  // a certificate for it (CN "Key <bits>", self-signed).
  Pair RsaKey(int bits);

  // Runs openssl with the arguments; throws with its output when it fails.
  std::string Openssl(const std::vector<std::string>& args, const std::string& input = {});

 private:
  // `newKey` is openssl req's -newkey value, `digest` openssl x509's digest option.
  Pair Issue(const std::string& name, const std::string& subject, const std::string& ext,
             const Pair& issuer, const std::string& newKey = "rsa:2048", const std::string& digest = "-sha256");
  std::string Path(const std::string& name) const { return dir_.path() + "/" + name; }
  std::string Serial();

  TempDir dir_;
  std::map<std::string, Pair> made_;
  int serial_ = 0x1000;
};

}  // namespace tmtest

/*
 * Runs the openssl program in a temporary folder and hands back the paths of the PEM files it
 * wrote. A certificate method looks its name up in made_ first and records the pair there once
 * openssl has succeeded, so a failed step throws and leaves no entry for it. Issuers are built by
 * nested calls: Leaf() asks for Intermediate(), which asks for Ca(), so a caller needs no set-up
 * order. Certificates below a root come from Issue(), except the expired one, which needs openssl
 * ca.
 */
#include "tests/support/CertMaker.h"

#include <filesystem>
#include <stdexcept>

namespace tmtest {

namespace {
// Has no section header, so it serves both as a whole -extfile and as the body of the [leaf]
// section in Expired()'s configuration.
const char* kLeafExt =
    "basicConstraints=critical,CA:FALSE\n"
    "keyUsage=critical,digitalSignature,keyEncipherment\n"
    "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
    "extendedKeyUsage=serverAuth,clientAuth\n";
const char* kCaExt =
    "basicConstraints=critical,CA:TRUE\n"
    "keyUsage=critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier=hash\n";
}  // namespace

CertMaker::CertMaker() {
  // [v3] must stay last, because kCaExt is appended to it and the roots ask for it with
  // -extensions v3. The [dn] section can be empty since -subj supplies the name.
  dir_.Write("ca.cnf", std::string("[req]\ndistinguished_name = dn\n[dn]\n[v3]\n") + kCaExt);
}

std::string CertMaker::Openssl(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions o;
  o.input = input;
  o.limit = std::chrono::milliseconds(120000);
  o.workDir = dir_.path();
  ProcessResult r = RunProcess(argv, o);
  // Throwing here is what keeps a half-made pair out of made_: callers store the pair after this
  // returns, so the next request starts again.
  if (r.exitCode != 0) {
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    throw std::runtime_error("openssl failed: " + cmd + "\n" + r.out + r.err);
  }
  return r.out;
}

// Counts up before use: on a fresh maker Leaf() gives the intermediate 0x1001 and the leaf 0x1002.
// The longest result, 0x and eight digits, fits buf.
std::string CertMaker::Serial() {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%X", ++serial_);
  return buf;
}

CertMaker::Pair CertMaker::Ca() {
  auto it = made_.find("ca");
  if (it != made_.end()) return it->second;
  Pair p{Path("ca.pem"), Path("ca.key")};
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p.key, "-out", p.cert, "-days",
           "3650", "-subj", "/O=Tallowmere Tests/CN=Tallowmere Test Root", "-extensions", "v3",
           "-config", Path("ca.cnf")},
          {});
  return made_["ca"] = p;
}

// Makes a key and a request, then has the issuer sign it. The lookup goes by name alone, so a
// second call with the same name and other arguments returns the first pair; give each variant its
// own name.
CertMaker::Pair CertMaker::Issue(const std::string& name, const std::string& subject,
                                 const std::string& ext, const Pair& issuer, const std::string& newKey,
                                 const std::string& digest) {
  auto it = made_.find(name);
  if (it != made_.end()) return it->second;
  Pair p{Path(name + ".pem"), Path(name + ".key")};
  // The extensions go in at signing through -extfile; the request made next carries just the
  // subject and the public key's side of things.
  dir_.Write(name + ".ext", ext);
  Openssl({"req", "-newkey", newKey, "-nodes", "-keyout", p.key, "-out", Path(name + ".csr"),
           "-subj", subject});
  // The digest applies to this certificate's signature only; the issuer keeps the one it was made
  // with.
  Openssl({"x509", "-req", "-in", Path(name + ".csr"), "-CA", issuer.cert, "-CAkey", issuer.key,
           "-set_serial", Serial(), "-days", "3650", digest, "-extfile", Path(name + ".ext"), "-out",
           p.cert});
  return made_[name] = p;
}

CertMaker::Pair CertMaker::Intermediate() {
  return Issue("intermediate", "/O=Tallowmere Tests/CN=Tallowmere Test Intermediate", kCaExt, Ca());
}

CertMaker::Pair CertMaker::Leaf() {
  return Issue("leaf", "/O=Tallowmere Tests/CN=localhost", kLeafExt, Intermediate());
}

CertMaker::Pair CertMaker::WrongHost() {
  return Issue("wronghost", "/O=Tallowmere Tests/CN=other.invalid",
               "basicConstraints=CA:FALSE\nsubjectAltName=DNS:other.invalid\nextendedKeyUsage=serverAuth\n",
               Intermediate());
}

CertMaker::Pair CertMaker::ClientOnly() {
  // Names and issuer match Leaf(), which leaves the missing serverAuth as the reason for a client
  // to refuse it.
  return Issue("clientonly", "/O=Tallowmere Tests/CN=localhost",
               "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost,IP:127.0.0.1\n"
               "extendedKeyUsage=clientAuth\n",
               Intermediate());
}

CertMaker::Pair CertMaker::CaUsageLeaf() {
  return Issue("causage", "/O=Tallowmere Tests/CN=localhost",
               "basicConstraints=CA:FALSE\nsubjectAltName=DNS:localhost\nkeyUsage=critical,keyCertSign\n",
               Intermediate());
}

CertMaker::Pair CertMaker::UnknownCa() {
  // Looked up before the root is made: otherwise each call would overwrite otherroot.pem and its
  // key, and the stored leaf would no longer chain to them.
  auto it = made_.find("unknownca");
  if (it != made_.end()) return it->second;
  Pair root{Path("otherroot.pem"), Path("otherroot.key")};
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", root.key, "-out", root.cert,
           "-days", "3650", "-subj", "/O=Elsewhere/CN=Unknown Root", "-extensions", "v3", "-config",
           Path("ca.cnf")});
  made_["otherroot"] = root;
  return Issue("unknownca", "/O=Tallowmere Tests/CN=localhost", kLeafExt, root);
}

CertMaker::Pair CertMaker::SelfSigned() {
  auto it = made_.find("selfsigned");
  if (it != made_.end()) return it->second;
  Pair p{Path("selfsigned.pem"), Path("selfsigned.key")};
  Openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p.key, "-out", p.cert, "-days",
           "3650", "-subj", "/O=Tallowmere Tests/CN=localhost", "-addext",
           "subjectAltName=DNS:localhost,IP:127.0.0.1"});
  return made_["selfsigned"] = p;
}

CertMaker::Pair CertMaker::Expired() {
  auto it = made_.find("expired");
  if (it != made_.end()) return it->second;
  const Pair issuer = Intermediate();
  Pair p{Path("expired.pem"), Path("expired.key")};
  // openssl ca takes explicit start and end dates but works from a database, so its folder, empty
  // index and serial file must exist before it runs.
  std::filesystem::create_directories(Path("ca-db/new"));
  dir_.Write("ca-db/index.txt", "");
  // Read as hexadecimal, so the certificate gets 0x2000, well above the first numbers Serial()
  // gives to others from the same issuer.
  dir_.Write("ca-db/serial", "2000\n");
  // $dir is expanded by openssl, not here. The policy must list organizationName, as openssl ca
  // drops subject fields that its policy does not name.
  dir_.Write("ca-db/ca.cnf",
             "[ca]\ndefault_ca = ca_here\n"
             "[ca_here]\ndir = " + Path("ca-db") + "\n"
             "database = $dir/index.txt\nnew_certs_dir = $dir/new\nserial = $dir/serial\n"
             "default_md = sha256\npolicy = any\nunique_subject = no\n"
             "[any]\ncommonName = supplied\norganizationName = optional\n"
             "[leaf]\n" + std::string(kLeafExt));
  Openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", p.key, "-out", Path("expired.csr"), "-subj",
           "/O=Tallowmere Tests/CN=localhost"});
  // -batch answers the confirmation questions and -notext keeps the readable dump out of the PEM
  // file. The validity runs from 1 January to 1 February 2020.
  Openssl({"ca", "-batch", "-notext", "-config", Path("ca-db/ca.cnf"), "-cert", issuer.cert, "-keyfile",
           issuer.key, "-in", Path("expired.csr"), "-out", p.cert, "-startdate", "20200101000000Z",
           "-enddate", "20200201000000Z", "-extensions", "leaf"});
  return made_["expired"] = p;
}

std::string CertMaker::LeafChain() {
  const std::string out = Path("leafchain.pem");
  WriteFile(out, ReadFile(Leaf().cert) + ReadFile(Intermediate().cert));
  return out;
}

CertMaker::AddressLeaf CertMaker::LeafFor(const std::string& address) {
  const Pair p = Issue("leaf-" + address, "/O=Tallowmere Tests/CN=" + address,
                       "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                       "subjectAltName=IP:" + address + "\nextendedKeyUsage=serverAuth\n",
                       Intermediate());
  const std::string chain = Path("leafchain-" + address + ".pem");
  WriteFile(chain, ReadFile(p.cert) + ReadFile(Intermediate().cert));
  return {p, chain};
}

CertMaker::Pair CertMaker::Md5Leaf() {
  return Issue("md5leaf", "/O=Tallowmere Tests/CN=localhost", kLeafExt, Intermediate(), "rsa:2048", "-md5");
}

CertMaker::Pair CertMaker::Sha1Leaf() {
  return Issue("sha1leaf", "/O=Tallowmere Tests/CN=localhost", kLeafExt, Intermediate(), "rsa:2048", "-sha1");
}

CertMaker::Pair CertMaker::Sha1Intermediate() {
  return Issue("sha1intermediate", "/O=Tallowmere Tests/CN=Tallowmere SHA-1 Intermediate", kCaExt, Ca(),
               "rsa:2048", "-sha1");
}

CertMaker::Pair CertMaker::UnderSha1Intermediate() {
  // The leaf itself is signed with SHA-256, so the weak signature sits one step up, on the issuer.
  return Issue("undersha1", "/O=Tallowmere Tests/CN=localhost", kLeafExt, Sha1Intermediate());
}

CertMaker::Pair CertMaker::Rsa1024Leaf() {
  return Issue("rsa1024leaf", "/O=Tallowmere Tests/CN=localhost", kLeafExt, Intermediate(), "rsa:1024");
}

CertMaker::Pair CertMaker::Ec192Leaf() {
  const std::string params = Path("p192.param");
  // -newkey ec: wants a parameter file. It is no Pair and has no entry in made_, so the file's
  // existence tells whether it was made.
  if (!std::filesystem::exists(params))
    Openssl({"genpkey", "-genparam", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-192", "-out", params});
  return Issue("ec192leaf", "/O=Tallowmere Tests/CN=localhost", kLeafExt, Intermediate(), "ec:" + params);
}

CertMaker::Pair CertMaker::Sha1Root() {
  auto it = made_.find("sha1root");
  if (it != made_.end()) return it->second;
  Pair p{Path("sha1root.pem"), Path("sha1root.key")};
  Openssl({"req", "-x509", "-sha1", "-newkey", "rsa:2048", "-nodes", "-keyout", p.key, "-out", p.cert, "-days",
           "3650", "-subj", "/O=Tallowmere Tests/CN=Tallowmere SHA-1 Root", "-extensions", "v3", "-config",
           Path("ca.cnf")});
  return made_["sha1root"] = p;
}

CertMaker::Pair CertMaker::UnderSha1Root() {
  return Issue("undersha1root", "/O=Tallowmere Tests/CN=localhost", kLeafExt, Sha1Root());
}

std::string CertMaker::ChainFile(const Pair& leaf, const Pair& issuer) {
  // Named after the leaf alone: undersha1.pem gives undersha1-chain.pem, and a later call with the
  // same leaf and another issuer overwrites it.
  const std::string out = Path(std::filesystem::path(leaf.cert).stem().string() + "-chain.pem");
  WriteFile(out, ReadFile(leaf.cert) + ReadFile(issuer.cert));
  return out;
}

std::string CertMaker::Der(const std::string& pemFile) {
  // Without -out the DER goes to standard output and comes back as the string. It can hold zero
  // bytes, so use its size.
  return Openssl({"x509", "-in", pemFile, "-outform", "DER"});
}

std::string CertMaker::Pfx(const Pair& pair, const std::string& password, bool legacy, bool withChain) {
  // Exports are not kept in made_; the shared counter gives each a new file. It prints in decimal:
  // after a first Leaf() has used 4097 and 4098, the file is export-4099.pfx.
  const std::string out = Path("export-" + std::to_string(++serial_) + ".pfx");
  std::vector<std::string> args{"pkcs12", "-export", "-in", pair.cert, "-inkey", pair.key, "-out", out,
                                "-passout", "stdin"};
  if (withChain) {
    WriteFile(Path("chain-extra.pem"), ReadFile(Intermediate().cert) + ReadFile(Ca().cert));
    args.insert(args.end(), {"-certfile", Path("chain-extra.pem")});
  }
  if (legacy) args.push_back("-legacy");
  // openssl reads the password as one line from standard input, so it must not contain a line
  // break itself.
  Openssl(args, password + "\n");
  return out;
}

CertMaker::Pair CertMaker::RsaKey(int bits) {
  const std::string name = "rsa" + std::to_string(bits);
  auto it = made_.find(name);
  if (it != made_.end()) return it->second;
  Pair p{Path(name + ".pem"), Path(name + ".key")};
  // The key is made apart from the certificate because req -newkey would write a PKCS#8 block
  // instead of the traditional one.
  Openssl({"genrsa", "-traditional", "-out", p.key, std::to_string(bits)});
  Openssl({"req", "-x509", "-new", "-key", p.key, "-out", p.cert, "-days", "3650", "-subj",
           "/CN=Key " + std::to_string(bits)});
  return made_[name] = p;
}

}  // namespace tmtest

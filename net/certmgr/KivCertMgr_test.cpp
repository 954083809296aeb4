/*
 * Tests the TkivCertMgr component from outside, mostly by setting its answers beside those the
 * openssl command line gives for the same certificate. Certificates, keys and PFX files come from
 * one maker shared by the whole process, while certificate stores live in a folder that belongs to
 * the single test. Small helpers turn openssl's printed output into the form the component uses,
 * so that names, serials, dates and key numbers can be compared as plain strings. A typical test
 * makes a component, sets a store, then imports, reads or creates a certificate, which becomes the
 * selection that the field getters, chain, export and signing calls work on. That order matters:
 * setting a store resets settings, and several calls raise a numbered EKIVCore when nothing is
 * selected.
 */
#include "net/certmgr/KivCertMgr.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CertMaker.h"
#include "tests/support/CostlyPfx.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

// Built on the first call and kept until the process ends, so its folder and files are shared
// between tests. A file written into Dir() therefore needs a name no other test uses for something
// else.
tmtest::CertMaker& Maker() {
  static tmtest::CertMaker maker;
  return maker;
}

// `input` reaches openssl as its standard input, which the commands without an "-in" argument
// read. A run that fails throws std::runtime_error; CreateCertificateSelfSigned depends on that
// for its expiry check.
std::string Openssl(const std::vector<std::string>& args, const std::string& input = {}) {
  return Maker().Openssl(args, input);
}

// Certificates the shared maker does not make: key usage 0x81, version 1 with serial 255.
std::string Ku81() {
  // The lambda runs once per process, and later calls return the stored path. digitalSignature is
  // the top bit of the usage byte (0x80) and encipherOnly the lowest (0x01), which together give
  // 0x81. The serial is also 0x81, so its first digit is above 7 and the DER form needs the extra
  // sign byte.
  static const std::string path = [] {
    const auto ca = Maker().Ca();
    const std::string dir = Maker().Dir();
    tmtest::WriteFile(dir + "/ku81.ext", "keyUsage=critical,digitalSignature,encipherOnly\n");
    Openssl({"req", "-new", "-key", ca.key, "-subj", "/CN=Usage 81", "-out", dir + "/ku81.csr"});
    Openssl({"x509", "-req", "-in", dir + "/ku81.csr", "-CA", ca.cert, "-CAkey", ca.key, "-set_serial", "0x81",
             "-days", "30", "-extfile", dir + "/ku81.ext", "-out", dir + "/ku81.pem"});
    return dir + "/ku81.pem";
  }();
  return path;
}

std::string V1Serial255() {
  static const std::string path = [] {
    const auto ca = Maker().Ca();
    const std::string dir = Maker().Dir();
    // Request and certificate use the CA's key, but "-signkey" makes the result self-signed. No
    // extensions are passed, which leaves it at version 1 and without a key usage. Serial 255 is
    // FF in hex, the other case that needs a sign byte.
    Openssl({"req", "-new", "-key", ca.key, "-subj", "/O=Old Style/CN=Version One", "-out", dir + "/v1.csr"});
    Openssl({"x509", "-req", "-in", dir + "/v1.csr", "-signkey", ca.key, "-set_serial", "255", "-days", "20",
             "-out", dir + "/v1.pem"});
    return dir + "/v1.pem";
  }();
  return path;
}

// The name form of the listings, as openssl prints it.
std::string OpensslName(const std::string& pem, const char* which) {
  std::string out = Openssl({"x509", "-in", pem, "-noout", which, "-nameopt", "sep_comma_plus_space,sname"});
  // Cuts at the first '=', the one after "subject" or "issuer", so the '=' signs inside the name
  // stay. Without any '=' npos + 1 wraps to 0 and the text is kept whole.
  out = out.substr(out.find('=') + 1);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// openssl's serial ("serial=FF") as the DER content: a sign byte before a high digit.
std::string OpensslSerial(const std::string& pem) {
  std::string s = Openssl({"x509", "-in", pem, "-noout", "-serial"});
  s = s.substr(s.find('=') + 1);
  s.erase(s.find_last_not_of("\r\n") + 1);
  // DER content is whole bytes, so an odd number of digits gets a leading 0 first; only then does
  // the first digit tell whether the top bit is set. The comparison is by character code, where
  // 'A' to 'F' also lie above '8'. So "FF" becomes "00FF", "81" becomes "0081" and "02" stays as
  // it is.
  if (s.size() % 2) s = "0" + s;
  if (s[0] >= '8') s = "00" + s;
  return s;
}

// The ASSERT macros return from this helper alone, which is why it must return void; the calling
// test runs on with the failure recorded. Replacing an existing entry lets a test add the same
// certificate repeatedly, as ImportedKeyOutlivesTheComponent does with the CA in both of its
// rounds.
void AddToStore(const char* store, const std::string& pem) {
  HCERTSTORE s = crypt32::CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0, CERT_SYSTEM_STORE_CURRENT_USER,
                                        store);
  ASSERT_NE(s, nullptr);
  const std::string der = Maker().Der(pem);
  ASSERT_TRUE(crypt32::CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                        DWORD(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  crypt32::CertCloseStore(s, 0);
}

// Gives each test an empty world of its own: a temporary folder, and environment variables that
// point the certificate stores and OpenSSL's default trust paths into it.
class CertMgr : public ::testing::Test {
 protected:
  // SSL_CERT_FILE names an empty file and SSL_CERT_DIR a folder that is not created here, so the
  // machine's own trusted roots cannot change a chain result. What a test wants trusted it must
  // add to "Root" itself.
  CertMgr()
      : stores_("TM_CERTSTORE_DIR", dir_ / "stores"),
        certFile_("SSL_CERT_FILE", dir_.Write("empty.pem", "")),
        certDir_("SSL_CERT_DIR", dir_ / "nocerts") {}

  // A component whose OnError fails the test: nothing may raise it.
  std::unique_ptr<TkivCertMgr> Make() {
    // The handler reports a failure without stopping the test, so the calls that follow still run.
    auto m = std::make_unique<TkivCertMgr>();
    m->OnError = [](TkivCertMgr&, TkivCertMgrErrorEventParams& e) { ADD_FAILURE() << "OnError " << e.ErrorCode; };
    return m;
  }
  // `fn` must raise EKIVCore with `code`; its message is returned.
  template <class F>
  std::string Raises(int code, F fn) {
    // A wrong code is recorded but the message still comes back, so the caller's text check shows
    // what was raised instead. When nothing is thrown the result is empty, and exceptions of other
    // types pass through to the test framework.
    try {
      fn();
    } catch (const EKIVCore& e) {
      EXPECT_EQ(e.Code(), code) << e.what();
      return e.what();
    }
    ADD_FAILURE() << "no EKIVCore " << code;
    return {};
  }
  // The leaf with its key in MY, through a PFX import.
  void ImportLeaf(TkivCertMgr& m) {
    // The store has to be set first, since an import into an empty store name raises 271. The
    // empty last argument names no subject, and the imported leaf is the selection afterwards.
    m.SetCertStore("MY");
    m.ImportCertificate(Maker().Pfx(Maker().Leaf(), "pw", false), "pw", "");
  }

  // Declared before the environment guards because their initialisers use its path. Members are
  // destroyed in reverse, so the variables are put back before the folder goes.
  tmtest::TempDir dir_;
  tmtest::ScopedEnv stores_, certFile_, certDir_;
};

TEST_F(CertMgr, NewComponentDefaultsAndConfig) {
  auto m = Make();
  EXPECT_EQ(m->CertStore(), "MY");
  EXPECT_EQ(m->CertStoreType(), sstUser);
  EXPECT_EQ(m->CertSubject(), "");
  EXPECT_EQ(m->CertStorePassword(), "");
  for (const std::string& s : {m->CertEncoded(), m->CertEffectiveDate(), m->CertExpirationDate(), m->CertIssuer(),
                               m->CertPrivateKey(), m->CertPrivateKeyContainer(), m->CertPublicKey(),
                               m->CertPublicKeyAlgorithm(), m->CertSerialNumber(), m->CertSignatureAlgorithm(),
                               m->CertThumbprintMD5(), m->CertThumbprintSHA1(), m->CertUsage(), m->CertVersion()})
    EXPECT_EQ(s, "");
  EXPECT_EQ(m->CertPublicKeyLength(), 0);
  EXPECT_EQ(m->CertUsageFlags(), 0);
  EXPECT_FALSE(m->CertPrivateKeyAvailable());
  // Config takes a bare name to read a setting and "name=value" to write it. The lower-case
  // spelling here shows that names are matched without regard to case.
  EXPECT_EQ(m->Config("certkeylength"), "1024");
  EXPECT_EQ(m->Config("CertValidityTime"), "365");
  EXPECT_EQ(m->Config("CertKeyType"), "1");
  EXPECT_EQ(m->Config("CSP"), "Microsoft Base Cryptographic Provider v1.0");
  // The digits at the front count and the rest is dropped, so "30days" reads back as "30".
  m->Config("CertValidityTime=30days");
  EXPECT_EQ(m->Config("CertValidityTime"), "30");
  // A new store brings the key length and validity back to their defaults.
  m->Config("CertKeyLength=2048");
  EXPECT_EQ(m->Config("CertKeyLength"), "2048");
  // The name is the one already set, yet the reset still happens. Tests that want a short key
  // therefore set CertKeyLength after SetCertStore, not before it.
  m->SetCertStore("MY");
  EXPECT_EQ(m->Config("CertKeyLength"), "1024");
  EXPECT_EQ(m->Config("CertValidityTime"), "365");
  Raises(-1, [&] { m->Config("NoSuchSetting"); });
}

TEST_F(CertMgr, SubjectSearchAndResetKeepThePassword) {
  auto m = Make();
  ImportLeaf(*m);
  m->SetCertStorePassword("secret");
  // The leaf was selected by the import, so the empty subject that follows shows that a failed
  // search also drops the earlier selection.
  m->SetCertSubject("No Such Subject");  // raises nothing
  EXPECT_EQ(m->CertSubject(), "");
  // Part of the subject is enough for the search; the property then returns the full name of the
  // certificate found, not the search text.
  m->SetCertSubject("localhost");
  EXPECT_EQ(m->CertSubject(), OpensslName(Maker().Leaf().cert, "-subject"));
  m->Reset();
  EXPECT_EQ(m->CertStore(), "");
  EXPECT_EQ(m->CertSubject(), "");
  EXPECT_EQ(m->CertEncoded(), "");
  EXPECT_EQ(m->CertStorePassword(), "secret");
  EXPECT_EQ(m->CertStoreType(), sstUser);
}

TEST_F(CertMgr, StoreListingsInNameOrderAndStopped) {
  // Opening a system store by name is enough to create it, so the handle can be closed at once. It
  // is opened for the current user, which is why "work stuff", in lower case, appears in the user
  // listing and not in the machine one.
  HCERTSTORE work = crypt32::CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                                           CERT_SYSTEM_STORE_CURRENT_USER, "Work Stuff");
  crypt32::CertCloseStore(work, 0);
  auto m = Make();
  std::string events;
  m->OnStoreList = [&](TkivCertMgr&, TkivCertMgrStoreListEventParams& e) { events += e.CertStore + "\r\n"; };
  const std::string list = m->ListCertificateStores();
  EXPECT_EQ(list, "CA\r\nMY\r\nRoot\r\nwork stuff\r\n");
  EXPECT_EQ(events, list);
  EXPECT_EQ(m->ListMachineStores(), "CA\r\nMY\r\nRoot\r\n");
  // A handler that ends the listing: the store in hand is the last one, then 279.
  events.clear();
  m->OnStoreList = [&](TkivCertMgr& s, TkivCertMgrStoreListEventParams& e) {
    events += e.CertStore;
    s.Reset();
  };
  // The code and the start of the text are checked, but not the number after "0x". The events then
  // show that the handler ran for "CA" alone.
  const std::string text = Raises(279, [&] { m->ListCertificateStores(); });
  EXPECT_NE(text.find("Error enumerating certificate stores (error 0x"), std::string::npos) << text;
  EXPECT_EQ(events, "CA");
}

TEST_F(CertMgr, CertificateListingMatchesOpenssl) {
  auto m = Make();
  m->SetCertStore("MY");
  int events = 0;
  m->OnCertList = [&](TkivCertMgr&, TkivCertMgrCertListEventParams&) { ++events; };
  EXPECT_EQ(m->ListStoreCertificates(), "");  // an empty store
  EXPECT_EQ(events, 0);
  // The order of these three additions is the order the listing must show, and `certs` below
  // repeats it. The leaf comes with its key through the PFX; the other two are added as bare
  // certificates, so their last column is 0.
  ImportLeaf(*m);
  AddToStore("MY", V1Serial255());
  AddToStore("MY", Maker().Ca().cert);
  std::vector<TkivCertMgrCertListEventParams> seen;
  m->OnCertList = [&](TkivCertMgr&, TkivCertMgrCertListEventParams& e) { seen.push_back(e); };
  const std::string list = m->ListStoreCertificates();
  std::string expected;
  const std::pair<std::string, bool> certs[] = {
      {Maker().Leaf().cert, true}, {V1Serial255(), false}, {Maker().Ca().cert, false}};
  for (const auto& [pem, key] : certs)
    expected += OpensslName(pem, "-subject") + "\t" + OpensslName(pem, "-issuer") + "\t" + OpensslSerial(pem) + "\t" +
                (key ? "1" : "0") + "\r\n";
  EXPECT_EQ(list, expected);
  // Has to be an ASSERT, because the loop indexes `seen` and would read past its end if fewer
  // events had arrived.
  ASSERT_EQ(seen.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(seen[i].CertSubject, OpensslName(certs[i].first, "-subject"));
    EXPECT_EQ(seen[i].CertSerialNumber, OpensslSerial(certs[i].first));
    EXPECT_EQ(seen[i].HasPrivateKey, certs[i].second);
    // The event carries PEM. Turning it back into DER and comparing bytes shows the certificate is
    // unchanged, whatever the line breaks of the PEM are.
    EXPECT_EQ(Openssl({"x509", "-outform", "DER"}, seen[i].CertEncoded), Maker().Der(certs[i].first));
  }
  // A literal beside the computed values, so that a mistake in OpensslSerial cannot hide one in
  // the component.
  EXPECT_EQ(seen[1].CertSerialNumber, "00FF");

  // A listing asked for from a handler is refused with 143; the outer one goes on.
  int refused = 0;
  // Raises checks the code, and the comparison adds 1 for each exact message. With three
  // certificates in the store the outer walk calls the handler three times, so 3 shows it was not
  // cut short by the refusals.
  m->OnCertList = [&](TkivCertMgr& s, TkivCertMgrCertListEventParams&) {
    const std::string text = Raises(143, [&] { s.ListStoreCertificates(); });
    refused += text == "143: Busy performing current action.";
  };
  // The refused listing empties the listing text too, after each line.
  EXPECT_EQ(m->ListStoreCertificates(), "");
  EXPECT_EQ(refused, 3);
  // Reset from the first handler ends the walk before the second certificate.
  m->OnCertList = [&](TkivCertMgr& s, TkivCertMgrCertListEventParams&) { s.Reset(); };
  Raises(301, [&] { m->ListStoreCertificates(); });
  // The running action must be released when a listing ends by an exception; left set, the next
  // listing would be refused as busy with 143 instead of giving the 271 expected below.
  EXPECT_EQ(m->Core().RunningAction, 0);
  m->SetCertStore("");
  Raises(271, [&] { m->ListStoreCertificates(); });
  m->SetCertStore("MY");
  // With the handler gone the complete listing returns, which shows that the refused and aborted
  // walks left the store's contents alone.
  m->OnCertList = nullptr;
  EXPECT_EQ(m->ListStoreCertificates(), expected);
}

TEST_F(CertMgr, ChainStatusesAreTheChainsOnEveryElement) {
  AddToStore("Root", Maker().Ca().cert);
  AddToStore("CA", Maker().Intermediate().cert);
  // Called here for the file it leaves behind: otherroot.pem must exist in the maker's folder
  // before the next line adds it.
  Maker().UnknownCa();
  AddToStore("CA", Maker().Dir() + "/otherroot.pem");  // found, but trusted nowhere
  // Each row gives the expected chain length and the two status words. The expired leaf still
  // finds its three elements but carries error 0x1. The two rows whose root is not in "Root" carry
  // 0x20, even though one of those roots can be found in "CA".
  const struct {
    std::string pem;
    std::size_t elements;
    int error, info;
  } cases[] = {
      {Maker().Leaf().cert, 3, 0, 0x108},
      {Maker().Expired().cert, 3, 0x1, 0x108},
      {Maker().UnknownCa().cert, 2, 0x20, 0x8},
      {Maker().SelfSigned().cert, 1, 0x20, 0x8},
  };
  for (const auto& c : cases) {
    auto m = Make();
    m->ReadCertificate(c.pem);
    std::vector<TkivCertMgrCertChainEventParams> seen;
    m->OnCertChain = [&](TkivCertMgr&, TkivCertMgrCertChainEventParams& e) { seen.push_back(e); };
    const std::string list = m->ShowCertificateChain();
    ASSERT_EQ(seen.size(), c.elements) << c.pem << "\n" << list;
    // Room for the longest text: two tabs, two "0x", twice eight hex digits, CR LF and the
    // terminator make 25 characters. The expired leaf gives "\t0x1\t0x108\r\n".
    char status[40];
    std::snprintf(status, sizeof status, "\t0x%x\t0x%x\r\n", c.error, c.info);
    std::string expected;
    for (const auto& e : seen) {
      // The status belongs to the chain as a whole, so the same pair is expected on the leaf, the
      // intermediate and the root, although it is the leaf alone that has expired.
      EXPECT_EQ(e.TrustErrorStatus, c.error) << c.pem;
      EXPECT_EQ(e.TrustInfoStatus, c.info) << c.pem;
      expected += e.CertSubject + "\t" + e.CertIssuer + "\t" + e.CertSerialNumber + status;
    }
    EXPECT_EQ(list, expected);
    EXPECT_EQ(seen[0].CertSubject, OpensslName(c.pem, "-subject"));
  }
  // Partial: the intermediate is nowhere to be found.
  {
    // CERT_STORE_DELETE_FLAG makes the open call delete the store, and the call returns null even
    // when it succeeds. Null is thus the expected result and there is no handle to close. "Root"
    // still holds the CA, so the missing intermediate is what breaks the chain.
    HCERTSTORE ca = crypt32::CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                                           CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_DELETE_FLAG, "CA");
    EXPECT_EQ(ca, nullptr);
    auto m = Make();
    m->ReadCertificate(Maker().Leaf().cert);
    int error = 0;
    m->OnCertChain = [&](TkivCertMgr&, TkivCertMgrCertChainEventParams& e) { error = e.TrustErrorStatus; };
    m->ShowCertificateChain();
    // Masked because other error bits may be set as well. The handler overwrites `error` on each
    // event, so the value tested is the last element's.
    EXPECT_EQ(error & 0x10000, 0x10000);
  }
  // Without a selection: nothing.
  auto m = Make();
  EXPECT_EQ(m->ShowCertificateChain(), "");
}

// openssl's "-fingerprint" line without the colons.
std::string Fingerprint(const std::string& pem, const char* digest) {
  std::string s = Openssl({"x509", "-in", pem, "-noout", "-fingerprint", digest});
  // The label has to go before the filter runs: "Fingerprint" itself contains letters that count
  // as hex digits, and so does the digest's name.
  s = s.substr(s.find('=') + 1);
  std::string out;
  for (char c : s)
    if (std::isxdigit(static_cast<unsigned char>(c))) out += c;
  return out;
}

// openssl's "notBefore=Mar  1 00:00:00 2001 GMT" as the local time of TZ.
std::string LocalDate(const std::string& pem, const char* which) {
  std::string s = Openssl({"x509", "-in", pem, "-noout", which});
  s = s.substr(s.find('=') + 1);
  std::tm tm{};
  // strptime stops before " GMT", so the fields are read as plain numbers. timegm takes them as
  // UTC and localtime_r moves them into the zone of TZ. With "UTC-2", midnight on 1 March 2001
  // becomes "01-Mar-2001 02:00:00".
  strptime(s.c_str(), "%b %d %H:%M:%S %Y", &tm);
  const std::time_t t = timegm(&tm);
  std::tm local{};
  localtime_r(&t, &local);
  char buf[40];
  std::strftime(buf, sizeof buf, "%d-%b-%Y %H:%M:%S", &local);
  return buf;
}

TEST_F(CertMgr, FieldsMatchOpenssl) {
  // The sign in a POSIX zone is reversed: "UTC-2" is two hours ahead of UTC. tzset must follow the
  // change, because localtime_r is not required to read TZ again by itself.
  tmtest::ScopedEnv tz("TZ", "UTC-2");
  tzset();
  // The usage text names the bits that have a name and gathers the remainder as a number: 0xA0 is
  // 0x80 + 0x20 and both have names, while in 0x81 the 0x1 is left over. Without a key usage
  // extension the flags are 0 and the text is empty.
  const struct {
    std::string pem;
    const char* version;
    int usage;
    const char* usageText;
  } cases[] = {
      {Maker().Leaf().cert, "V3", 0xA0, "Digital Signatures, Key Encryption"},
      {Ku81(), "V3", 0x81, "Digital Signatures, Other Purposes: 0x1"},
      {V1Serial255(), "V1", 0, ""},
  };
  for (const auto& c : cases) {
    auto m = Make();
    m->ReadCertificate(c.pem);
    EXPECT_EQ(m->CertStore(), "");  // a file outside the store stands alone
    EXPECT_EQ(m->CertVersion(), c.version);
    EXPECT_EQ(m->CertUsageFlags(), c.usage);
    EXPECT_EQ(m->CertUsage(), c.usageText);
    EXPECT_EQ(m->CertSerialNumber(), OpensslSerial(c.pem));
    EXPECT_EQ(m->CertThumbprintSHA1(), Fingerprint(c.pem, "-sha1"));
    EXPECT_EQ(m->CertThumbprintMD5(), Fingerprint(c.pem, "-md5"));
    EXPECT_EQ(m->CertEffectiveDate(), LocalDate(c.pem, "-startdate"));
    EXPECT_EQ(m->CertExpirationDate(), LocalDate(c.pem, "-enddate"));
    EXPECT_EQ(m->CertSubject(), OpensslName(c.pem, "-subject"));
    EXPECT_EQ(m->CertIssuer(), OpensslName(c.pem, "-issuer"));
    const std::string text = Openssl({"x509", "-in", c.pem, "-noout", "-text"});
    // The table's short name, the dotted text for an identifier it lacks.
    const std::map<std::string, std::string> names = {{"sha256WithRSAEncryption", "1.2.840.113549.1.1.11"},
                                                      {"sha1WithRSAEncryption", "RSA_SHA1RSA"}};
    std::smatch found;
    ASSERT_TRUE(std::regex_search(text, found, std::regex("Signature Algorithm: (\\w+)")));
    const std::string algo = found[1];
    // Stops on an algorithm the map lacks and names it, before `at` would throw a bare
    // out_of_range.
    ASSERT_TRUE(names.count(algo)) << algo;
    EXPECT_EQ(m->CertSignatureAlgorithm(), names.at(algo));
    // The same figure holds for all three rows; the two certificates made in this file share the
    // CA's key.
    EXPECT_EQ(m->CertPublicKeyLength(), 2048);
    EXPECT_EQ(m->CertPublicKeyAlgorithm(), "RSA_RSA");
    // The key's bits: the RSAPublicKey DER.
    const std::string pub = Openssl({"x509", "-in", c.pem, "-noout", "-pubkey"});
    const std::string rsa = Openssl({"rsa", "-pubin", "-RSAPublicKey_out", "-outform", "DER"}, pub);
    std::string hex;
    // The loop variable is unsigned so that bytes from 0x80 up print as two digits; a signed one
    // would be extended to "FFFFFF..", which does not fit in `h`.
    for (unsigned char b : rsa) {
      char h[3];
      std::snprintf(h, sizeof h, "%02X", b);
      hex += h;
    }
    EXPECT_EQ(m->CertPublicKey(), hex);
    EXPECT_FALSE(m->CertPrivateKeyAvailable());
    EXPECT_EQ(m->CertPrivateKey(), "");
  }
  tzset();
}

// Uses fixed dates and literal results, so it does not depend on the conversion in LocalDate,
// which the field test goes through.
TEST_F(CertMgr, DateIsTheZonesLocalTime) {
  tmtest::ScopedEnv tz("TZ", "UTC-2");
  tzset();
  // Valid from 1 March 2001 00:00:00 UTC.
  const std::string dir = Maker().Dir();
  const auto ca = Maker().Ca();
  // "openssl ca" accepts explicit start and end dates but needs a small database: an index file,
  // which may be empty, a serial file holding the next number in hex, and a configuration that
  // points at both. The policy asks for a common name and nothing else, which "/CN=March"
  // satisfies.
  std::filesystem::create_directories(dir + "/old-db");
  tmtest::WriteFile(dir + "/old-db/index.txt", "");
  tmtest::WriteFile(dir + "/old-db/serial", "10\n");
  tmtest::WriteFile(dir + "/old-db/ca.cnf", "[ca]\ndefault_ca = c\n[c]\ndir = " + dir +
                                                "/old-db\ndatabase = $dir/index.txt\nnew_certs_dir = $dir\n"
                                                "serial = $dir/serial\ndefault_md = sha256\npolicy = p\n"
                                                "[p]\ncommonName = supplied\n");
  Openssl({"req", "-new", "-key", ca.key, "-subj", "/CN=March", "-out", dir + "/march.csr"});
  Openssl({"ca", "-batch", "-notext", "-config", dir + "/old-db/ca.cnf", "-cert", ca.cert, "-keyfile", ca.key, "-in",
           dir + "/march.csr", "-out", dir + "/march.pem", "-startdate", "20010301000000Z", "-enddate",
           "20011231220000Z"});
  auto m = Make();
  m->ReadCertificate(dir + "/march.pem");
  EXPECT_EQ(m->CertEffectiveDate(), "01-Mar-2001 02:00:00");
  // 22:00 UTC on 31 December plus two hours is midnight, so the shift carries over into the next
  // day, month and year.
  EXPECT_EQ(m->CertExpirationDate(), "01-Jan-2002 00:00:00");
  tzset();
}

// The hex lines after `label` in openssl's -text output, as one number without leading zeros.
std::string OpensslNumber(const std::string& text, const std::string& label) {
  std::istringstream in(text);
  std::string line, out;
  bool in_ = false;
  while (std::getline(in, line)) {
    // The label must start the line, and the rest of that line is skipped. The indented lines
    // below it belong to the number, and the next line that does not begin with a space ends it.
    if (line.rfind(label, 0) == 0) {
      in_ = true;
      continue;
    }
    if (in_ && !line.empty() && line[0] != ' ') break;
    if (in_)
      for (char c : line)
        if (std::isxdigit(static_cast<unsigned char>(c))) out += char(std::tolower(c));
  }
  // Drops the 00 byte openssl prints before a number with its top bit set, so "00:c3:1f" gives
  // "c31f". With nothing but zeros, or no label found, find_first_not_of returns npos, and the min
  // turns that into the end of the string: an empty result instead of an exception.
  return out.substr(std::min(out.find_first_not_of('0'), out.size()));
}

// A little-endian field of the blob's hex text as a big-endian number without leading zeros.
std::string BlobNumber(const std::string& hex, std::size_t offset, std::size_t bytes) {
  std::string out;
  // Offsets count bytes and each byte is two hex digits. Walking from the last byte down reverses
  // the order: the four bytes "01000100" at offset 16 are read as "00010001" and returned as
  // "10001". The `i-- > 0` form lets an unsigned index reach 0 without wrapping.
  for (std::size_t i = bytes; i-- > 0;) out += hex.substr(2 * (offset + i), 2);
  return out.substr(std::min(out.find_first_not_of('0'), out.size()));
}

TEST_F(CertMgr, PrivateKeyIsTheBlobOfOpensslsKey) {
  auto m = Make();
  ImportLeaf(*m);
  EXPECT_TRUE(m->CertPrivateKeyAvailable());
  // rfind with position 0 can match at the very start alone, so this is a "starts with" test; it
  // is used the same way for messages and container names in later tests.
  EXPECT_EQ(m->CertPrivateKeyContainer().rfind("kiwkey_import_0x", 0), 0u) << m->CertPrivateKeyContainer();
  const std::string hex = m->CertPrivateKey();
  const std::string text = Openssl({"rsa", "-in", Maker().Leaf().key, "-noout", "-text"});
  // Header (8 bytes), RSA2, bits, exponent; modulus, primes, exponents, coefficient, private exponent.
  ASSERT_EQ(hex.size(), 2u * (20 + 256 + 5 * 128 + 256));
  EXPECT_EQ(hex.substr(0, 16), "0702000000a40000");
  EXPECT_EQ(BlobNumber(hex, 20, 256), OpensslNumber(text, "modulus:"));
  EXPECT_EQ(BlobNumber(hex, 276, 128), OpensslNumber(text, "prime1:"));
  EXPECT_EQ(BlobNumber(hex, 404, 128), OpensslNumber(text, "prime2:"));
  EXPECT_EQ(BlobNumber(hex, 532, 128), OpensslNumber(text, "exponent1:"));
  EXPECT_EQ(BlobNumber(hex, 660, 128), OpensslNumber(text, "exponent2:"));
  EXPECT_EQ(BlobNumber(hex, 916, 256), OpensslNumber(text, "privateExponent:"));
  // The public exponent is compared with a literal because openssl prints it on the label's own
  // line, which OpensslNumber skips.
  EXPECT_EQ(BlobNumber(hex, 16, 4), "10001");
}

TEST_F(CertMgr, SaveReadAndTheTwoEncodings) {
  auto m = Make();
  const std::string der = Maker().Der(Maker().Leaf().cert);
  const std::string derFile = dir_.Write("leaf.der", der);
  m->ReadCertificate(derFile);
  // Reading DER and reading PEM must end in the same PEM text. That text is what a save writes
  // byte for byte, and it leads back to the original DER through a second component.
  const std::string fromDer = m->CertEncoded();
  m->ReadCertificate(Maker().Leaf().cert);
  EXPECT_EQ(m->CertEncoded(), fromDer);
  m->SaveCertificate(dir_ / "saved.pem");
  EXPECT_EQ(tmtest::ReadFile(dir_ / "saved.pem"), fromDer);
  auto other = Make();
  other->ReadCertificate(dir_ / "saved.pem");
  EXPECT_EQ(Openssl({"x509", "-outform", "DER"}, other->CertEncoded()), der);
}

TEST_F(CertMgr, AFailedSaveKeepsTheOldFile) {
  auto m = Make();
  // Read before the limit is set, because the maker may have to write its files at this point.
  m->ReadCertificate(Maker().Leaf().cert);
  const std::string old = dir_.Write("keep.pem", "the old certificate\n");
  // Files may grow to 100 bytes only: the write fails part way.
  struct rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  // By default SIGXFSZ ends the process when a file would pass the limit. Ignored, it lets the
  // write fail with an error the component can report.
  auto* previous = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  // Lowering the soft limit alone leaves the hard limit in place, so the old value can be set
  // again without privileges. The limit covers the whole process, so it is lifted before the
  // results are examined.
  small.rlim_cur = 100;
  setrlimit(RLIMIT_FSIZE, &small);
  const std::string text = Raises(7, [&] { m->SaveCertificate(old); });
  const std::string text2 = Raises(7, [&] { m->ExportCertificate(old, "pw"); });
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previous);
  EXPECT_EQ(text, "7: Can't write to certificate file.");
  EXPECT_EQ(tmtest::ReadFile(old), "the old certificate\n");
  std::vector<std::string> left;
  // Looks for leftovers named after the target with something appended: a failed save must leave
  // neither a damaged target nor a partial file beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir_.path())) left.push_back(e.path().filename());
  EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.rfind("keep.pem.", 0) == 0; }),
            0);
}

TEST_F(CertMgr, FileErrors) {
  auto m = Make();
  // These rows share one component and run before anything is selected. The 144 and 272 rows
  // depend on that, so the first successful read has to stay below the loop.
  const struct {
    int code;
    std::string text;
    std::function<void()> fn;
  } cases[] = {
      {3, "3: Can't open certificate file.", [&] { m->ReadCertificate(dir_ / "missing.pem"); }},
      {6, "6: Can't read from certificate file.", [&] { m->ReadCertificate(dir_.path()); }},
      {144, "144: No certificate selected.  Please select a certificate first.", [&] { m->SaveCertificate(dir_ / "x"); }},
      {144, "144: No certificate selected.  Please select a certificate first.",
       [&] { m->ExportCertificate(dir_ / "x", "pw"); }},
      {272, "272: Please select a certificate first", [&] { m->DeleteCertificate(); }},
  };
  for (const auto& c : cases) EXPECT_EQ(Raises(c.code, c.fn), c.text);
  // A failed read clears the fields but keeps the selection.
  m->ReadCertificate(Maker().Leaf().cert);
  // The setting serves as a marker: falling back from 2048 to 1024 shows that the failed read did
  // its reset, while the subject shows that the certificate is still selected.
  m->Config("CertKeyLength=2048");
  Raises(3, [&] { m->ReadCertificate(dir_ / "missing.pem"); });
  EXPECT_EQ(m->Config("CertKeyLength"), "1024");
  EXPECT_NE(m->CertSubject(), "");
  EXPECT_EQ(Raises(4, [&] { m->SaveCertificate(dir_ / "no/such/folder/x.pem"); }), "4: Can't open certificate file.");
  EXPECT_EQ(Raises(280, [&] { m->SetCertEncoded(std::string("\x30\x03\x02\x01\x01", 5)); }).rfind("280: ", 0), 0u);

  const std::string pfx = Maker().Pfx(Maker().Leaf(), "pw", false);
  m->SetCertStore("MY");
  EXPECT_EQ(Raises(271, [&] { m->ImportCertificate(pfx, "wrong", ""); }).rfind("271: Can't open PFX store (error 0x", 0),
            0u);
  // A PFX that asks for more work than an import gives says so, whatever the pass phrase.
  const std::string costly = dir_.Write("costly.pfx", tmtest::WithMacIterations(tmtest::ReadFile(pfx), 50000000));
  for (const char* password : {"pw", "wrong"})
    EXPECT_EQ(Raises(271, [&] { m->ImportCertificate(costly, password, ""); }),
              "271: Can't open PFX store (error 0x80090029: the PFX's key derivation or MAC asks for more than "
              "1,000,000 iterations).");
  EXPECT_EQ(Raises(272, [&] { m->ImportCertificate(pfx, "pw", "CN=Nobody Here"); })
                .rfind("272: The certificate could not be found (error 0x", 0),
            0u);
  m->SetCertStore("");
  EXPECT_EQ(Raises(271, [&] { m->ImportCertificate(pfx, "pw", ""); }).rfind("271: Can't open certificate store (error 0x", 0),
            0u);
  // The store name was last set to empty, which gave 271 just above. Here the answer is 282, so
  // the kind of store is judged before any attempt to open it.
  for (TCertStoreType t : {sstPFXFile, sstPFXBlob, sstPEMKey}) {
    m->SetCertStoreType(t);
    EXPECT_EQ(Raises(282, [&] { m->ImportCertificate(pfx, "pw", ""); }),
              "282: Cannot import certificates into a PFX store.");
  }
}

TEST_F(CertMgr, ExportIsReadByOpensslWithItsKey) {
  auto m = Make();
  ImportLeaf(*m);
  const std::string out = dir_ / "export.pfx";
  m->ExportCertificate(out, "s3cret");
  struct stat st{};
  ASSERT_EQ(::stat(out.c_str(), &st), 0);
  // The file holds a private key, so the owner alone may read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string pem = Openssl({"pkcs12", "-in", out, "-passin", "pass:s3cret", "-nodes"});
  // The same PEM text goes to both commands, and each picks out the block it understands. Equal
  // moduli show that the exported key belongs to the exported certificate; the next comparison
  // ties both to the original leaf.
  const std::string certModulus = Openssl({"x509", "-noout", "-modulus"}, pem);
  const std::string keyModulus = Openssl({"rsa", "-noout", "-modulus"}, pem);
  EXPECT_EQ(certModulus, keyModulus);
  EXPECT_EQ(certModulus, Openssl({"x509", "-in", Maker().Leaf().cert, "-noout", "-modulus"}));
  // Run directly instead of through Openssl because openssl prints these details on standard
  // error, which that helper's result does not carry.
  const tmtest::ProcessResult r =
      tmtest::RunProcess({"openssl", "pkcs12", "-in", out, "-passin", "pass:s3cret", "-info", "-noout"});
  const std::string info = r.out + r.err;
  EXPECT_NE(info.find("AES-256-CBC"), std::string::npos) << info;
  EXPECT_NE(info.find("MAC: sha256"), std::string::npos) << info;
  // Without a key the certificate goes alone.
  m->ReadCertificate(Maker().Ca().cert);
  // Writes over the earlier export at the same path, so the absence of a key below also shows that
  // nothing of the old file remains.
  m->ExportCertificate(out, "s3cret");
  const std::string alone = Openssl({"pkcs12", "-in", out, "-passin", "pass:s3cret", "-nodes"});
  EXPECT_EQ(alone.find("PRIVATE KEY"), std::string::npos);
  EXPECT_NE(alone.find("BEGIN CERTIFICATE"), std::string::npos);
}

TEST_F(CertMgr, ExportRefusesAKeyThatMayNotLeaveItsContainer) {
  HCRYPTPROV prov = 0;
  HCRYPTKEY key = 0;
  ASSERT_TRUE(crypt32::CryptAcquireContextA(&prov, "locked", nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
  // The upper 16 bits of the flags give the key length in bits, hence the shift. Releasing the
  // context afterwards closes the handle but keeps the container, which the request below finds by
  // its name.
  ASSERT_TRUE(crypt32::CryptGenKey(prov, AT_KEYEXCHANGE, 512u << 16, &key));  // not CRYPT_EXPORTABLE
  crypt32::CryptDestroyKey(key);
  crypt32::CryptReleaseContext(prov, 0);
  auto m = Make();
  m->SetCertStore("MY");
  m->Config("CertKeyLength=512");
  m->CreateCertificate("CN=Issuer", 1);
  // Three steps from the inside out: a request made with the key already in "locked", a
  // certificate signed by the selected "CN=Issuer" with serial 2, and its import tied to the same
  // container. The result is a selected certificate whose key exists but cannot be read out.
  m->ImportSignedCSR(m->SignCSR(m->GenerateCSR("CN=Locked", "locked"), 2), "locked");
  EXPECT_EQ(m->CertSubject(), "CN=Locked");
  EXPECT_TRUE(m->CertPrivateKeyAvailable());
  EXPECT_EQ(m->CertPrivateKey(), "");
  // The export is refused as a whole; it does not fall back to writing the certificate alone, as
  // it does for a certificate without a key.
  EXPECT_EQ(Raises(288, [&] { m->ExportCertificate(dir_ / "locked.pfx", "pw"); }),
            "288: Can't export certificate (error 0x8009000b).");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "locked.pfx"));
}

TEST_F(CertMgr, ImportedKeyOutlivesTheComponent) {
  for (bool legacy : {false, true}) {
    const std::string pfx = Maker().Pfx(Maker().Leaf(), "pw", legacy);
    {
      // The inner block destroys the component before the store is opened again, so whatever is
      // found afterwards comes from the store and its key container, not from memory the component
      // held.
      auto m = Make();
      m->SetCertStore("MY");
      m->ImportCertificate(pfx, "pw", "localhost");
      EXPECT_EQ(m->CertSubject(), OpensslName(Maker().Leaf().cert, "-subject"));
      m->DeleteCertificate();  // the next round imports afresh
      m->SetCertStore("MY");
      m->ImportCertificate(pfx, "pw", "");
    }
    // The store's certificate still reaches its key, which is the certificate's.
    HCERTSTORE my = crypt32::CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                                           CERT_SYSTEM_STORE_CURRENT_USER, "MY");
    PCCERT_CONTEXT c = crypt32::CertFindCertificateInStore(my, X509_ASN_ENCODING, 0, CERT_FIND_ANY, nullptr, nullptr);
    ASSERT_NE(c, nullptr);
    // The caller owns the key returned here and frees it below, apart from the certificate
    // context. Both must stay alive until the key file has been written.
    EVP_PKEY* key = CertContextPrivateKey(c);
    ASSERT_NE(key, nullptr) << "legacy " << legacy;
    EXPECT_EQ(X509_check_private_key(CertContextX509(c), key), 1);
    // And openssl completes a handshake that demands it.
    const std::string keyFile = dir_ / "client.key";
    FILE* f = std::fopen(keyFile.c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    EVP_PKEY_free(key);
    crypt32::CertFreeCertificateContext(c);
    crypt32::CertCloseStore(my, 0);
    AddToStore("Root", Maker().Ca().cert);
    // One bundle serves both ends. The script asks the system for a free port, starts a server in
    // the background that demands a client certificate and accepts one connection, then tries the
    // client up to 50 times, 0.1 seconds apart, until the server listens. Since the server ends
    // after its one connection, `wait` returns.
    const std::string caFile = dir_.Write("both.pem", tmtest::ReadFile(Maker().Ca().cert) +
                                                           tmtest::ReadFile(Maker().Intermediate().cert));
    // s_server on a free port, then s_client with the stored key.
    const tmtest::ProcessResult r = tmtest::RunProcess(
        {"sh", "-c",
         "port=$(python3 -c 'import socket;s=socket.socket();s.bind((\"127.0.0.1\",0));print(s.getsockname()[1])'); "
         "openssl s_server -accept 127.0.0.1:$port -naccept 1 -cert " + Maker().Leaf().cert + " -key " +
             Maker().Leaf().key + " -CAfile " + caFile +
             " -Verify 1 -verify_return_error -quiet >server.log 2>&1 & "
             "for i in $(seq 50); do sleep 0.1; openssl s_client -connect 127.0.0.1:$port -cert " +
             Maker().Leaf().cert + " -key " + keyFile + " -CAfile " + caFile +
             " </dev/null >client.log 2>&1 && break; done; wait; cat client.log"},
        [&] {
          // The limit ends the script if no connection ever succeeds and the server keeps waiting.
          // The working folder is where server.log and client.log land, and the check below reads
          // the former from there.
          tmtest::RunOptions opt;
          opt.limit = std::chrono::milliseconds(30000);
          opt.workDir = dir_.path();
          return opt;
        }());
    EXPECT_NE(r.out.find("Verify return code: 0 (ok)"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(tmtest::ReadFile(dir_ / "server.log").find("error"), std::string::npos)
        << tmtest::ReadFile(dir_ / "server.log");
  }
}

TEST_F(CertMgr, DeleteDropsTheSelection) {
  auto m = Make();
  ImportLeaf(*m);
  EXPECT_NE(m->CertSubject(), "");
  m->DeleteCertificate();
  EXPECT_EQ(m->CertSubject(), "");
  EXPECT_EQ(m->CertIssuer(), "");
  // The leaf was the store's single certificate, so an empty listing shows that it was removed
  // from the store as well as deselected.
  EXPECT_EQ(m->ListStoreCertificates(), "");
}

TEST_F(CertMgr, CreateCertificateSelfSigned) {
  auto m = Make();
  m->SetCertStore("MY");
  m->Config("CertValidityTime=30");
  m->CreateCertificate("CN=Test", 1);
  EXPECT_EQ(m->CertSubject(), "CN=Test");
  EXPECT_EQ(m->CertPrivateKeyContainer().rfind("kiwkey_0x", 0), 0u) << m->CertPrivateKeyContainer();
  EXPECT_TRUE(m->CertPrivateKeyAvailable());
  const std::string text = Openssl({"x509", "-noout", "-text"}, m->CertEncoded());
  // Apart from the serial and the name these are defaults: a 1024-bit key and a SHA-1 signature.
  // The version is 3 although the next check finds no extensions.
  for (const char* line : {"Version: 3 (0x2)", "Serial Number: 1 (0x1)", "Signature Algorithm: sha1WithRSAEncryption",
                           "Issuer: CN = Test", "Subject: CN = Test", "Public-Key: (1024 bit)", "Exponent: 65537"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("X509v3"), std::string::npos) << text;
  // Valid from now for 30 days.
  const std::string end = Openssl({"x509", "-noout", "-enddate"}, m->CertEncoded());
  // "-checkend" asks whether the certificate expires within that many seconds. 29 days must pass.
  // 30 days and 60 seconds must not, and openssl then exits with a failure, which the helper turns
  // into the exception. The extra minute makes up for clock differences.
  EXPECT_EQ(Openssl({"x509", "-noout", "-checkend", std::to_string(29 * 86400)}, m->CertEncoded()),
            "Certificate will not expire\n");
  EXPECT_THROW(Openssl({"x509", "-noout", "-checkend", std::to_string(30 * 86400 + 60)}, m->CertEncoded()),
               std::runtime_error)
      << end;
  // Self-signed: the signature verifies under its own key.
  const std::string file = dir_.Write("test.pem", m->CertEncoded());
  // openssl does not normally check the signature of a trusted self-signed certificate;
  // "-check_ss_sig" makes it do so, and without it "OK" would say little.
  EXPECT_NE(Openssl({"verify", "-CAfile", file, "-check_ss_sig", file}).find("OK"), std::string::npos);
  // A second one, at once: serial 2.
  m->CreateCertificate("CN=Test", 2);
  EXPECT_EQ(m->CertSerialNumber(), "02");
}

TEST_F(CertMgr, CreateCertificateInATightLoop) {
  auto m = Make();
  m->SetCertStore("MY");
  m->Config("CertKeyLength=512");
  std::set<std::string> containers;
  for (int i = 0; i < 20; ++i) {
    m->Config("CertKeyLength=512");
    m->CreateCertificate("CN=Loop " + std::to_string(i), i + 1);
    // Container names come from a clock, and this loop may go round faster than the clock moves
    // on. A set drops duplicates, so 20 entries mean that no two certificates shared a container.
    containers.insert(m->CertPrivateKeyContainer());
  }
  EXPECT_EQ(containers.size(), 20u);
  m->Config("CertKeyLength=512");
  m->SetCertStore("MY");
  std::string list = m->ListStoreCertificates();
  EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 20);
}

TEST_F(CertMgr, AGeneratedContainerNameThatExistsTakesTheNextNumber) {
  // Every name of the next few seconds is taken already; the containers are made
  // in memory-backed files, fast enough to stay ahead of the clock.
  const std::string shm = "/dev/shm/tm-certmgr-" + std::to_string(::getpid());
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", shm);
  // Removes the folder in its destructor, so that it also goes when an ASSERT returns early.
  // Declared after `stores`, it is destroyed first, while the variable still points at that
  // folder.
  struct Remove {
    std::string path;
    ~Remove() { std::filesystem::remove_all(path); }
  } remove{shm};
  // The generated names carry the tick count in milliseconds as hex. 3000 names therefore cover
  // the next three seconds, from now up to now + 2999.
  const std::uint32_t now = std::uint32_t(msg::GetTickCount64());
  for (std::uint32_t t = now; t < now + 3000; ++t) {
    char name[32];
    std::snprintf(name, sizeof name, "kiwkey_0x%x", unsigned(t));
    HCRYPTPROV prov = 0;
    ASSERT_TRUE(crypt32::CryptAcquireContextA(&prov, name, nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET));
    crypt32::CryptReleaseContext(prov, 0);
  }
  // If making the containers took too long, the clock could pass the last taken name and the test
  // would prove nothing. Stopping at 2500 leaves half a second for the steps below.
  ASSERT_LT(msg::GetTickCount64(), now + 2500u);
  auto m = Make();
  m->SetCertStore("MY");
  m->Config("CertKeyLength=512");
  m->CreateCertificate("CN=Crowded", 1);
  const std::string container = m->CertPrivateKeyContainer();
  ASSERT_EQ(container.rfind("kiwkey_0x", 0), 0u);
  // The prefix "kiwkey_0x" is nine characters long, and the remainder is parsed as hex. The names
  // up to now + 2999 are taken, so the first free one is now + 3000 or later.
  EXPECT_GE(std::stoul(container.substr(9), nullptr, 16), now + 3000) << container;
  EXPECT_NE(m->CertPrivateKey(), "");
}

TEST_F(CertMgr, GenerateCsrVerifiesAndReusesItsKey) {
  auto m = Make();
  const std::string first = m->GenerateCSR("CN=Request, O=Clinic", "csr key");
  EXPECT_EQ(first.rfind("-----BEGIN NEW CERTIFICATE REQUEST-----\r\n", 0), 0u);
  // "-verify" checks the request's signature with the public key inside it, which shows that the
  // private key used belongs to the request.
  const std::string out = Openssl({"req", "-verify", "-noout", "-text"}, first);
  EXPECT_NE(out.find("Subject: CN = Request, O = Clinic"), std::string::npos) << out;
  EXPECT_NE(out.find("Public-Key: (1024 bit)"), std::string::npos) << out;
  const std::string second = m->GenerateCSR("CN=Again", "csr key");
  // Two different subjects but one container name: the equal public keys show that the second call
  // used the existing key and did not make a new one.
  EXPECT_EQ(Openssl({"req", "-noout", "-pubkey"}, first), Openssl({"req", "-noout", "-pubkey"}, second));
}

TEST_F(CertMgr, SignCsrIsVerifiedUnderTheIssuersKey) {
  auto m = Make();
  m->SetCertStore("MY");
  m->CreateCertificate("CN=Issuer", 7);
  const std::string issuer = m->CertEncoded();
  const std::string key = dir_ / "req.key";
  // The request and its key come from openssl, so SignCSR has to handle one the component did not
  // build, with a 2048-bit key unlike the issuer's default of 1024.
  const std::string req = Openssl({"req", "-new", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-subj",
                                   "/CN=Signed Request/O=Clinic"});
  const std::string cert = m->SignCSR(req, 255);
  const std::string issuerFile = dir_.Write("issuer.pem", issuer);
  const std::string certFile = dir_.Write("signed.pem", cert);
  const tmtest::ProcessResult r = tmtest::RunProcess(
      {"/usr/bin/python3", "-c",
       "import sys\n"
       "from cryptography import x509\n"
       "from cryptography.hazmat.primitives.asymmetric import padding\n"
       "i = x509.load_pem_x509_certificate(open(sys.argv[1],'rb').read())\n"
       "c = x509.load_pem_x509_certificate(open(sys.argv[2],'rb').read())\n"
       "i.public_key().verify(c.signature, c.tbs_certificate_bytes, padding.PKCS1v15(), c.signature_hash_algorithm)\n"
       "print(c.subject.rfc4514_string(), c.issuer.rfc4514_string(), c.serial_number, c.version.name)\n",
       issuerFile, certFile});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // RFC 4514 writes a name from its last part to its first, so the request's CN followed by O
  // comes out as "O=Clinic,CN=Signed Request".
  EXPECT_EQ(r.out, "O=Clinic,CN=Signed Request CN=Issuer 255 v3\n");
  // The request's key is the certificate's.
  EXPECT_EQ(Openssl({"x509", "-noout", "-modulus"}, cert), Openssl({"rsa", "-in", key, "-noout", "-modulus"}));
  // Not added, the selection unchanged.
  EXPECT_EQ(m->CertEncoded(), issuer);
  EXPECT_EQ(Raises(280, [&] { m->SignCSR("-----BEGIN NEW CERTIFICATE REQUEST-----\r\nMAMCAQE=\r\n-----END NEW CERTIFICATE REQUEST-----\r\n", 1); })
                .rfind("280: The CSR could not be decoded (error 0x", 0),
            0u);
}

TEST_F(CertMgr, ImportSignedCsrNamesTheRequestsContainer) {
  auto m = Make();
  m->SetCertStore("MY");
  m->CreateCertificate("CN=Issuer", 1);
  // GenerateCSR leaves its key in the container "requester key". The certificate does not carry
  // that name, so the import has to be told it; the private key and the 1 in the last column below
  // depend on it.
  const std::string request = m->GenerateCSR("CN=Requester", "requester key");
  const std::string cert = m->SignCSR(request, 2);
  m->ImportSignedCSR(cert, "requester key");
  EXPECT_EQ(m->CertSubject(), "CN=Requester");
  EXPECT_EQ(m->CertIssuer(), "CN=Issuer");
  EXPECT_EQ(m->CertPrivateKeyContainer(), "requester key");
  EXPECT_NE(m->CertPrivateKey(), "");
  const std::string list = m->ListStoreCertificates();
  EXPECT_NE(list.find("CN=Requester\tCN=Issuer\t02\t1\r\n"), std::string::npos) << list;
  // An issued certificate, signed by the selected one.
  m->IssueCertificate("CN=Issued", 3);
  EXPECT_EQ(m->CertIssuer(), "CN=Requester");
}

TEST_F(CertMgr, KeysListedInNameOrder) {
  auto m = Make();
  m->Config("CertKeyLength=512");
  m->CreateKey("b key");
  m->Config("CertKeyType=2");
  m->Config("CertKeyLength=768");
  m->CreateKey("a key");
  // The name alone decides: a second key under an existing name is refused, and the listing below
  // still shows the first one.
  const std::string text = Raises(221, [&] { m->CreateKey("a key"); });
  EXPECT_EQ(text.rfind("221: Could not create new key: a key with the same name already exists (error 0x8009000f).", 0),
            0u)
      << text;
  std::vector<TkivCertMgrKeyListEventParams> seen;
  m->OnKeyList = [&](TkivCertMgr&, TkivCertMgrKeyListEventParams& e) { seen.push_back(e); };
  const std::string list = m->ListKeys();
  // "a key" was made second but is listed first. Lengths are in hex, so 768 bits reads 0x300 and
  // 512 reads 0x200, whereas the event gives the length as a number.
  EXPECT_EQ(list, "a key\t2\tOIWSEC_rsaSign\t0x300\r\nb key\t1\tRSA_RSA\t0x200\r\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].KeyContainer, "b key");
  EXPECT_EQ(seen[1].KeyLength, 512);
  EXPECT_EQ(seen[0].KeyType, 2);
  m->DeleteKey("a key");
  EXPECT_EQ(m->ListKeys(), "b key\t1\tRSA_RSA\t0x200\r\n");
  EXPECT_EQ(Raises(221, [&] { m->DeleteKey("a key"); }).rfind("221: Could not delete key (error 0x", 0), 0u);
  m->Config("CertKeyType=1");
  m->SetCertStore("MY");  // the key length back to 1024
  m->CreateCertificate("CN=Default Length", 1);
  // Checks the end of the row alone, because the container name is generated. 0x400 is 1024 bits.
  EXPECT_NE(m->ListKeys().find("\t1\tRSA_RSA\t0x400\r\n"), std::string::npos);
}

TEST_F(CertMgr, IssueWithoutSelectionFailsAndSelectsNothing) {
  auto m = Make();
  m->SetCertStore("MY");
  m->Config("CertKeyLength=512");
  // The key container is made before the missing issuer is noticed. The call fails, yet a
  // generated name is in the key listing afterwards, and a caller that wants it gone has to delete
  // it.
  EXPECT_EQ(Raises(281, [&] { m->IssueCertificate("CN=Orphan", 1); }),
            "281: Can't issue certificate: no (Issuer) Certificate selected.");
  EXPECT_EQ(m->CertSubject(), "");
  EXPECT_NE(m->ListKeys().find("kiwkey_0x"), std::string::npos);  // its container stays
}

}  // namespace

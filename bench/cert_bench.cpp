// Server-certificate checks as every TLS handshake makes them (chain over the system
// bundle and the Root store, then the SSL policy with the host name), beside
// `openssl verify` checking the same certificate many times in one run, and a PFX
// import beside `openssl pkcs12` reading the same file.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/crypt32/crypt32.h"
#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

using namespace crypt32;

namespace {

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void Line(const char* what, double ours, double peer) {
  std::printf("%-34s project %9.1f us  openssl %9.1f us  ratio %.2f\n", what, ours * 1e6, peer * 1e6,
              ours / peer);
}

}  // namespace

int main() {
  tmtest::CertMaker maker;
  tmtest::TempDir dir;
  tmtest::ScopedEnv stores("TM_CERTSTORE_DIR", dir / "stores");
  // The system bundle stays where it is; the test root goes into the user's Root store.
  HCERTSTORE root = CertOpenStore(StoreProvider(CERT_STORE_PROV_SYSTEM_A), 0, 0,
                                  CERT_SYSTEM_STORE_CURRENT_USER, "Root");
  const std::string caDer = maker.Der(maker.Ca().cert), intDer = maker.Der(maker.Intermediate().cert),
                    leafDer = maker.Der(maker.Leaf().cert);
  CertAddEncodedCertificateToStore(root, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(caDer.data()),
                                   DWORD(caDer.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  CertCloseStore(root, 0);

  const int rounds = 200;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) {
    PCCERT_CONTEXT leaf = CertCreateCertificateContext(
        X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(leafDer.data()), DWORD(leafDer.size()));
    HCERTSTORE sent = CertOpenStore(StoreProvider(CERT_STORE_PROV_MEMORY), 0, 0, 0, nullptr);
    CertAddEncodedCertificateToStore(sent, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(intDer.data()),
                                     DWORD(intDer.size()), CERT_STORE_ADD_ALWAYS, nullptr);
    PCCERT_CHAIN_CONTEXT chain = nullptr;
    CERT_CHAIN_PARA para;
    CertGetCertificateChain(nullptr, leaf, nullptr, sent, &para, 0, nullptr, &chain);
    std::u16string host = u"localhost";
    SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl;
    ssl.dwAuthType = AUTHTYPE_SERVER;
    ssl.pwszServerName = host.data();
    CERT_CHAIN_POLICY_PARA policy;
    policy.pvExtraPolicyPara = &ssl;
    CERT_CHAIN_POLICY_STATUS status;
    CertVerifyCertificateChainPolicy(ChainPolicy(CERT_CHAIN_POLICY_SSL), chain, &policy, &status);
    if (status.dwError != 0) {
      std::printf("chain check failed: 0x%x\n", status.dwError);
      return 1;
    }
    CertFreeCertificateChain(chain);
    CertCloseStore(sent, 0);
    CertFreeCertificateContext(leaf);
  }
  const double ours = Seconds(std::chrono::steady_clock::now() - start) / rounds;

  // openssl verify: the system bundle and the test root, the intermediate as untrusted,
  // the same leaf `rounds` times in one process (one bundle load for all of them).
  const std::string bundle = dir.Write("bundle.pem", tmtest::ReadFile("/etc/ssl/certs/ca-certificates.crt") +
                                                         tmtest::ReadFile(maker.Ca().cert));
  auto verify = [&](int copies) {
    std::vector<std::string> argv{"openssl", "verify", "-CAfile", bundle, "-untrusted",
                                  maker.Intermediate().cert, "-verify_hostname", "localhost"};
    for (int i = 0; i < copies; ++i) argv.push_back(maker.Leaf().cert);
    const auto t0 = std::chrono::steady_clock::now();
    const tmtest::ProcessResult r = tmtest::RunProcess(argv);
    if (r.exitCode != 0) std::printf("openssl verify failed: %s\n", r.err.c_str());
    return Seconds(std::chrono::steady_clock::now() - t0);
  };
  // Per certificate: the difference between many and one, so process start-up drops out.
  const double peer = (verify(rounds + 1) - verify(1)) / rounds;
  const double peerWhole = verify(1);
  Line("chain + SSL policy, per check", ours, peer);
  Line("chain + SSL policy vs one process", ours, peerWhole);

  // PFX import of an AES PFX with its key.
  const std::string pfxFile = maker.Pfx(maker.Leaf(), "pw", false, true);
  const std::string pfx = tmtest::ReadFile(pfxFile);
  const int imports = 50;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < imports; ++i) {
    CRYPT_DATA_BLOB blob;
    blob.cbData = DWORD(pfx.size());
    blob.pbData = reinterpret_cast<BYTE*>(const_cast<char*>(pfx.data()));
    HCERTSTORE s = PFXImportCertStore(&blob, u"pw", CRYPT_EXPORTABLE);
    PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr);
    alignas(CRYPT_KEY_PROV_INFO) BYTE buf[528];
    DWORD n = sizeof buf;
    CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf, &n);
    HCRYPTPROV prov = 0;
    CryptAcquireContextW(&prov, reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf)->pwszContainerName, nullptr,
                         PROV_RSA_FULL, CRYPT_DELETEKEYSET);
    CertFreeCertificateContext(c);
    CertCloseStore(s, 0);
  }
  const double ourImport = Seconds(std::chrono::steady_clock::now() - start) / imports;
  tmtest::RunOptions o;
  o.input = "pw\n";
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i)
    tmtest::RunProcess({"openssl", "pkcs12", "-in", pfxFile, "-passin", "stdin", "-nodes", "-out", "/dev/null"}, o);
  const double peerImport = Seconds(std::chrono::steady_clock::now() - t0) / 10;
  Line("PFX import (process for openssl)", ourImport, peerImport);
  return 0;
}

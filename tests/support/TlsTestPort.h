// A connection for the TLS tests: records every event in order, and lets a test
// decide the server authentication and react to data.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/core/IPPortMsg.h"
#include "net/core/Winsock.h"
#include "net/tls/TlsSession.h"
#include "platform/msg/window.h"
#include "tests/support/CertMaker.h"
#include "tests/support/fixtures.h"

class TlsTestPort : public CIPPortMsg {
 public:
  std::vector<std::string> log;  // "S text", "E code text", "C code", "D code", "N text code", "A accept"
  std::string data;              // every delivered byte, "\n" after each line
  std::string raw;               // every delivered byte as it came
  std::string lastCert, lastSubject, lastIssuer, lastStatus;
  int authCount = 0;
  bool authIn = false;
  std::function<void(bool* accept)> onAuth;
  std::function<void(const char* bytes, std::uint32_t count)> onData;

  int FireSSLStatus(const char* text) override {
    log.push_back(std::string("S ") + text);
    return 0;
  }
  int FireError(int code, const char* text) override {
    log.push_back("E " + std::to_string(code) + " " + text);
    return 0;
  }
  int FireConnected(int code, const char* text) override {
    log.push_back("C " + std::to_string(code) + " " + text);
    return 0;
  }
  int FireDisconnected(int code, const char*) override {
    log.push_back("D " + std::to_string(code));
    return 0;
  }
  int FireConnectionStatus(const char* text, int code, const char*) override {
    log.push_back(std::string("N ") + text + " " + std::to_string(code));
    return 0;
  }
  int FireSSLServerAuthentication(const char* certificate, std::int32_t length, const char* subject,
                                  const char* issuer, const char* status, bool* accept) override {
    ++authCount;
    lastCert.assign(certificate, static_cast<std::size_t>(length));
    lastSubject = subject;
    lastIssuer = issuer;
    lastStatus = status;
    authIn = *accept;
    if (onAuth) onAuth(accept);
    log.push_back(std::string("A ") + (*accept ? "1" : "0"));
    return 0;
  }
  int DataIn(const char* bytes, std::uint32_t count, bool line) override {
    data.append(bytes, count);
    raw.append(bytes, count);
    if (line) data.append("\n");
    if (onData) onData(bytes, count);
    return CIPPortMsg::DataIn(bytes, count, line);
  }

  // The log entries that start with `prefix`, in order.
  std::vector<std::string> Only(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& e : log)
      if (e.compare(0, prefix.size(), prefix) == 0) out.push_back(e);
    return out;
  }
  bool Has(const std::string& entry) const {
    for (const std::string& e : log)
      if (e == entry) return true;
    return false;
  }
  std::string Log() const {
    std::string all;
    for (const std::string& e : log) all += e + "\n";
    return all;
  }
};

// The certificates of the TLS tests, made once per test program.
inline tmtest::CertMaker& TlsTestMaker() {
  static tmtest::CertMaker maker;  // its folder, keys included, goes when the program ends
  return maker;
}

// Loads the TLS core and puts the test root into the user's Root store (of the
// store folder TM_CERTSTORE_DIR names): true when it is there.
inline bool TrustTestRoot() {
  InitNetworkLibraries();
  if (LoadSecurityInterface() == nullptr) return false;
  crypt32::HCERTSTORE root = crypt32::CertOpenStore(crypt32::StoreProvider(crypt32::CERT_STORE_PROV_SYSTEM_A), 0, 0,
                                                    crypt32::CERT_SYSTEM_STORE_CURRENT_USER, "Root");
  if (root == nullptr) return false;
  const std::string der = TlsTestMaker().Der(TlsTestMaker().Ca().cert);
  const bool added = crypt32::CertAddEncodedCertificateToStore(
      root, crypt32::X509_ASN_ENCODING, reinterpret_cast<const crypt32::BYTE*>(der.data()),
      static_cast<crypt32::DWORD>(der.size()), crypt32::CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  crypt32::CertCloseStore(root, 0);
  return added;
}

// The test leaf (localhost) and its key, put into a system store of the user or the
// machine (of the store folder TM_CERTSTORE_DIR names) through a PFX import, as a
// certificate installed with its key would be.
inline void InstallWithKey(const char* storeName, crypt32::DWORD location) {
  const std::string pfx = tmtest::ReadFile(TlsTestMaker().Pfx(TlsTestMaker().Leaf(), "pw", false));
  crypt32::CRYPT_DATA_BLOB blob{static_cast<crypt32::DWORD>(pfx.size()),
                                reinterpret_cast<crypt32::BYTE*>(const_cast<char*>(pfx.data()))};
  crypt32::HCERTSTORE imported = crypt32::PFXImportCertStore(&blob, u"pw", 0);
  ASSERT_NE(imported, nullptr);
  crypt32::HCERTSTORE target =
      crypt32::CertOpenStore(crypt32::StoreProvider(crypt32::CERT_STORE_PROV_SYSTEM_A), 0, 0, location, storeName);
  ASSERT_NE(target, nullptr);
  for (crypt32::PCCERT_CONTEXT c = nullptr; (c = crypt32::CertEnumCertificatesInStore(imported, c));)
    ASSERT_TRUE(crypt32::CertAddCertificateContextToStore(target, c, crypt32::CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
  crypt32::CertCloseStore(target, 0);
  crypt32::CertCloseStore(imported, 0);
}

// A test whose connections trust the test root through the user's Root store of
// a store folder of its own; the system's bundle is moved out of the way.
struct TlsTrustTest : ::testing::Test {
  tmtest::TempDir dir;
  tmtest::ScopedEnv stores{"TM_CERTSTORE_DIR", dir / "stores"};
  tmtest::ScopedEnv bundle{"SSL_CERT_FILE", dir.Write("empty.pem", "")};
  tmtest::ScopedEnv bundleDir{"SSL_CERT_DIR", dir / "nocerts"};

  void SetUp() override { ASSERT_TRUE(TrustTestRoot()); }
};

// Pumps the port's messages until its socket is closed or `ms` have passed.
inline void WaitUntilClosed(TlsTestPort& p, int ms = 10000) {
  const auto end = msg::GetTickCount64() + static_cast<std::uint64_t>(ms);
  while (p.Socket != msg::INVALID_SOCKET && msg::GetTickCount64() < end) p.Wait(p.WaitStep, p.Window);
}

// The TLS settings every socket object carries: certificate slots as text, the
// client certificate, credentials and their release.
#include <cstring>
#include <string>

#include "net/core/Encoders.h"
#include "net/core/Wsock.h"
#include "net/tls/CertStores.h"
#include "platform/crypt32/crypt32.h"

namespace {
constexpr std::uint32_t kNameFlags = crypt32::CERT_X500_NAME_STR | crypt32::CERT_NAME_STR_NO_PLUS_FLAG;
constexpr std::uint32_t kNameBuffer = 2000;

// The client certificate by subject, as the settings ask for it. A subject that
// matches nothing in the store fails, naming it: going on without the certificate
// would leave a server that requires one to refuse the log-on, and the user to read
// that a certificate is required although one is set. The subject stays asked for,
// so that a store set after it selects by it.
int SelectClientCert(CWsock& s) {
  const std::string subject(s.SSLCertSubject.Data(), s.SSLCertSubject.Length());
  const int r = s.SelectCertBySubject(true);
  if (r != 0 || s.ClientCert || s.SSLCertStore.Length() == 0 || subject.empty()) return r;
  s.SSLCertSubject.SetText(subject.c_str());
  s.Message.SetText(("The certificate \"" + subject + "\" could not be found (" +
                     crypt32::ErrorText(crypt32::CRYPT_E_NOT_FOUND) + ").")
                        .c_str());
  return kCertNotFound;
}
}  // namespace

int CWsock::CertEncodedText(void* certificate, DynStr& scratch, const char** text, std::int32_t* length) {
  static const char kEmpty[1] = {0};
  if (!certificate) {
    *text = kEmpty;
    *length = 0;
    return 0;
  }
  auto cert = static_cast<crypt32::PCCERT_CONTEXT>(certificate);
  scratch.Clear();
  Base64Encode(scratch, cert->pbCertEncoded, cert->cbCertEncoded, true);
  *text = scratch.Data();
  *length = static_cast<std::int32_t>(scratch.Length());
  return 0;
}

int CWsock::SetSSLCert(void* certificate, bool releaseOld) {
  SSLCertSubject.Clear();
  if (ClientCert && releaseOld) CWsock::CertFreeCertificateContext(static_cast<crypt32::PCCERT_CONTEXT>(ClientCert));
  ClientCert = nullptr;
  if (!certificate) return 0;
  auto cert = CWsock::CertDuplicateCertificateContext(static_cast<crypt32::PCCERT_CONTEXT>(certificate));
  ClientCert = const_cast<crypt32::CERT_CONTEXT*>(cert);
  if (cert) {
    char subject[kNameBuffer];
    if (CWsock::CertNameToStrA(cert->dwCertEncodingType, &cert->pCertInfo->Subject, kNameFlags, subject,
                                kNameBuffer) > 1)
      SSLCertSubject.SetText(subject);
  }
  return 0;
}

void CWsock::ReleaseSSL() {
  if (AcceptedServerCert)
    CWsock::CertFreeCertificateContext(static_cast<crypt32::PCCERT_CONTEXT>(AcceptedServerCert));
  AcceptedServerCert = nullptr;
  FreeCredentials();
  SetCurrentStore(nullptr, true);
  SetSSLCert(nullptr, true);
}

int CWsock::NoteCertSelection(int r, bool asked) {
  ClientCertFailure = asked ? r : 0;
  if (ClientCertFailure == 0 || ClientCertFailureText.Set(Message.Length(), Message.Data())) ClientCertFailureText.Clear();
  return r;
}

int CWsock::SetSSLCertStore(const char* bytes, std::uint32_t length) {
  Message.Clear();
  if (SSLCertStore.Set(bytes ? length : 0, bytes)) return core_error::kOutOfMemory;
  return NoteCertSelection(SelectClientCert(*this), SSLCertStore.Length() != 0 && SSLCertSubject.Length() != 0);
}

int CWsock::SetSSLCertSubject(const char* text) {
  Message.Clear();
  if (SSLCertSubject.SetText(text)) return core_error::kOutOfMemory;
  return NoteCertSelection(SelectClientCert(*this), SSLCertStore.Length() != 0 && SSLCertSubject.Length() != 0);
}

int CWsock::SetSSLCertStorePassword(const char* text) {
  return SSLCertStorePassword.SetText(text) ? core_error::kOutOfMemory : 0;
}

int CWsock::SetSSLCertStoreType(std::int32_t type) {
  SSLCertStoreType = type;
  return 0;
}

int CWsock::SetSSLCertEncoded(const char* bytes, std::uint32_t length) {
  Message.Clear();
  const bool asked = bytes && length != 0;
  if (int r = DecodeCert(ClientCert, bytes, bytes ? length : 0)) return NoteCertSelection(r, asked);
  return NoteCertSelection(ClientCert ? SelectCertByEncoded(true) : 0, asked);
}

int CWsock::GetSSLCertEncoded(const char** text, std::int32_t* length) {
  return CertEncodedText(ClientCert, ClientCertText, text, length);
}

int CWsock::SetSSLAcceptServerCert(const char* bytes, std::uint32_t length) {
  Message.Clear();
  return DecodeCert(AcceptedServerCert, bytes, bytes ? length : 0);
}

int CWsock::GetSSLAcceptServerCert(const char** text, std::int32_t* length) {
  return CertEncodedText(AcceptedServerCert, AcceptedServerCertText, text, length);
}

/*
 * Turns the certificate a server sent in a TLS handshake into a decision to accept or refuse it,
 * and into text for the application. DecideOnServerCert takes the certificate from the security
 * context and has VerifyServerCert build its chain and apply the SSL policy. A failed check can
 * still be lifted by a byte-equal accepted certificate, and the event handler sees the verdict
 * last and may change it. The port carries the shared state: the status text and the Base64
 * certificate stay there after the event. GetNegotiatedParams stands apart and only describes the
 * protocol and ciphers of a context.
 */
#include "net/tls/ServerCert.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "net/core/Encoders.h"
#include "net/core/InternalIPPort.h"
#include "net/core/TlsInterface.h"
#include "net/tls/TlsSession.h"
#include "platform/crypt32/crypt32.h"

namespace {

constexpr std::uint32_t kNameFlags = crypt32::CERT_X500_NAME_STR | crypt32::CERT_NAME_STR_NO_PLUS_FLAG;  // 0x20000003
constexpr std::uint32_t kNameBuffer = 2000;
constexpr std::uint32_t kHostNameUnits = 1000;
// The one bit of SSLSecurityFlags this code acts on itself: when it is set, the policy gets no
// server name to compare. The whole value, this bit included, still goes on as the policy's flags.
constexpr std::uint32_t kNoNameCheck = 0x80000000u;

void NameText(crypt32::PCCERT_CONTEXT cert, bool subject, DynStr& text) {
  text.Clear();
  char buffer[kNameBuffer];
  const crypt32::CERT_NAME_BLOB* name = subject ? &cert->pCertInfo->Subject : &cert->pCertInfo->Issuer;
  // The count CertNameToStrA returns includes the ending zero, so 1 means an empty name; text then
  // stays cleared.
  if (CWsock::CertNameToStrA(cert->dwCertEncodingType, name, kNameFlags, buffer, kNameBuffer) > 1)
    text.SetText(buffer);
}

std::string Hex(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", v);
  return text;
}

}  // namespace

const char* CertStatusText(std::uint32_t status) {
  switch (status) {
    case 0x00000000: return "OK";
    case 0x80092010: return "The certificate or signature has been revoked.";
    case 0x80092013:
      return "Since the revocation server was offline, the called function was not able to complete the "
             "revocation check.";
    case 0x80096004: return "The signature of the certificate cannot be verified.";
    case 0x80096019: return "The certificate's basic constraints are invalid or missing.";
    case 0x800B0101: return "A required certificate is not within its validity period.";
    case 0x800B0102: return "The validity periods of the certification chain do not nest correctly.";
    case 0x800B0103: return "A certificate that can only be used as an end-entity is being used as a CA or visa versa.";
    case 0x800B0106: return "A certificate is being used for a non permitted purpose.";
    case 0x800B0109:
      return "A certification chain processed correctly but terminated in a root certificate not trusted by the "
             "trust provider.";
    case 0x800B010A: return "A chain of certificates was not correctly created.";
    case 0x800B010C: return "A certificate in the chain has been explicitly revoked by its issuer.";
    case 0x800B010D: return "The root certificate is a testing certificate and policy settings disallow test certificates.";
    case 0x800B010E: return "The revocation process could not continue. The certificates could not be checked.";
    case 0x800B010F: return "The certificate's CN name does not match the passed value.";
    case 0x800B0110: return "The certificate is not valid for the requested usage.";
    default: return "(unknown status code)";
  }
}

// Returns 0 for a good chain, the policy's status as an int (0x800B0109 comes out negative, so
// callers cast it back before comparing or printing), or a tls_error code when the check could not
// be made. The certificate stays the caller's; the chain built here is freed on each path that got
// one.
int CWsock::VerifyServerCert(const void* certificate, const char* hostName, std::uint32_t authType, DynStr20& status,
                             DynStr& subject, DynStr& issuer) {
  auto cert = static_cast<crypt32::PCCERT_CONTEXT>(certificate);
  status.Clear();
  // Both names are read before the first check that can fail, so the event can show them for a
  // refused certificate too.
  NameText(cert, true, subject);
  NameText(cert, false, issuer);
  crypt32::CERT_CHAIN_PARA para{};
  crypt32::PCCERT_CHAIN_CONTEXT chain = nullptr;
  // The certificate's own store is searched as well: Schannel puts the other certificates the
  // server sent there, and without them an intermediate unknown to the machine would break the
  // chain. The null time means the present time.
  if (!CWsock::CertGetCertificateChain(nullptr, cert, nullptr, cert->hCertStore, &para, 0, nullptr, &chain)) {
    const std::string text = "can't get certificate chain (error " + Hex(crypt32::GetLastError()) + ").";
    Message.SetText(text.c_str());
    status.SetText(text.c_str());
    return tls_error::kChain;
  }
  // Declared at this level because wide points into it until the policy call has returned.
  DynStrW name;
  const char16_t* wide = nullptr;
  if (hostName) {
    name.SetText(hostName);
    wide = name.WideText();
    // A name that is not empty but converts to nothing, or that has 1000 or more UTF-16 units, is
    // refused as a mismatch before the policy sees it; 999 units still pass. An empty name goes on
    // to the policy, which then reports 0x800B010F.
    if (name.Length() != 0 && (wide[0] == 0 || std::char_traits<char16_t>::length(wide) >= kHostNameUnits)) {
      status.SetText("Server name does not match server certificate.");
      CWsock::CertFreeCertificateChain(chain);
      return tls_error::kServerName;
    }
  }
  crypt32::SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.dwAuthType = authType;
  ssl.fdwChecks = 0;
  const auto flags = static_cast<std::uint32_t>(SSLSecurityFlags);
  // A null name leaves the policy nothing to compare, so the chain is judged without the host. The
  // cast is there because the structure's field is not const.
  ssl.pwszServerName = (hostName && !(flags & kNoNameCheck)) ? const_cast<char16_t*>(wide) : nullptr;
  crypt32::CERT_CHAIN_POLICY_PARA policy{};
  policy.dwFlags = flags;
  policy.pvExtraPolicyPara = &ssl;
  crypt32::CERT_CHAIN_POLICY_STATUS verdict{};
  int result;
  // A false return means that the check itself could not run. A chain that was checked and found
  // bad still returns true, with the reason in verdict.dwError.
  if (!CWsock::CertVerifyCertificateChainPolicy(crypt32::ChainPolicy(crypt32::CERT_CHAIN_POLICY_SSL), chain, &policy,
                                                 &verdict)) {
    const std::string text = "Can't verify certificate chain (error " + Hex(crypt32::GetLastError()) + ").";
    Message.SetText(text.c_str());
    status.SetText(text.c_str());
    result = tls_error::kVerifyChain;
  } else {
    result = static_cast<int>(verdict.dwError);
    // For example, 0x800B010F gives "[0x800b010f] The certificate's CN name does not match the
    // passed value."
    const std::string text = "[" + Hex(verdict.dwError) + "] " + CertStatusText(verdict.dwError);
    status.SetText(text.c_str());
  }
  CWsock::CertFreeCertificateChain(chain);
  return result;
}

// A refusal is not an error return: a missing or bad certificate gives 0 with *accept false, and
// the caller must look at both. The nonzero return is for an absent query function, and no event
// fires then.
int DecideOnServerCert(CInternalIPPort& port, sspi::PCtxtHandle context, bool* accept) {
  *accept = false;
  sspi::SecurityFunctionTableA& table = SecurityTable();
  if (!table.QueryContextAttributesA) {
    port.Message.SetText(tls_error::kNoSecurityLibraryText);
    return tls_error::kNoSecurityLibrary;
  }
  crypt32::PCCERT_CONTEXT cert = nullptr;
  const sspi::SECURITY_STATUS status =
      table.QueryContextAttributesA(context, sspi::SECPKG_ATTR_REMOTE_CERT_CONTEXT, &cert);
  DynStr subject, issuer;
  bool signatureRefused = false;
  if (status != sspi::SEC_E_OK || !cert) {
    // Dropped so that the comparison, the encoding and the release below all skip it.
    cert = nullptr;
    const std::string text = "can't find server certificate (error " + Hex(static_cast<std::uint32_t>(status)) + ")";
    port.FireError(tls_error::kNoServerCert, text.c_str());
  } else {
    const int r = port.VerifyServerCert(cert, port.TLSServerName.Data(), 2, port.SSLServerCertStatus, subject, issuer);
    signatureRefused = static_cast<std::uint32_t>(r) == crypt32::TRUST_E_CERT_SIGNATURE;
    if (r != 0) {
      const std::string text = "error verifying server certificate: " + Hex(static_cast<std::uint32_t>(r));
      port.FireError(tls_error::kVerifyServerCert, text.c_str());
    } else {
      *accept = true;
    }
  }
  // A certificate the user accepted stands in for an unknown issuer, a name or a
  // date, never for a signature the check refused (a weak or a broken one): its key
  // or its issuer's signature would be no safer for being the same bytes again.
  if (!*accept && cert && port.AcceptedServerCert && !signatureRefused) {
    // Lengths are compared first, so memcmp does not read past the accepted encoding. The whole
    // encoded certificate must match; the same name or key is not enough.
    auto accepted = static_cast<crypt32::PCCERT_CONTEXT>(port.AcceptedServerCert);
    *accept = accepted->cbCertEncoded == cert->cbCertEncoded &&
              std::memcmp(accepted->pbCertEncoded, cert->pbCertEncoded, cert->cbCertEncoded) == 0;
  }
  // Cleared even when there is no certificate, so that one from an earlier handshake is not shown
  // for this one.
  port.SSLServerCert.Clear();
  if (cert) Base64Encode20(port.SSLServerCert, cert->pbCertEncoded, cert->cbCertEncoded, true);
  // Fires for a good, a bad and a missing certificate alike. *accept goes in holding the verdict
  // so far, and a handler answers through the same pointer.
  port.FireSSLServerAuthentication(port.SSLServerCert.Data(), static_cast<std::int32_t>(port.SSLServerCert.Length()),
                                   subject.Data(), issuer.Data(), port.SSLServerCertStatus.Data(), accept);
  // The query handed over a reference that has to be released; this comes after the last use of
  // cert.
  if (cert) CWsock::CertFreeCertificateContext(cert);
  return 0;
}

// Each path leaves text usable: with no connection info it says so and the result is 1. A caller
// that only logs may therefore ignore the result.
int CWsock::GetNegotiatedParams(void* context, DynStr& text) {
  text.SetText("Negotiated SSL parameters: ");
  sspi::SecurityFunctionTableA& table = SecurityTable();
  if (!table.QueryContextAttributesA) {
    Message.SetText(tls_error::kNoSecurityLibraryText);
    return tls_error::kNoSecurityLibrary;
  }
  sspi::SecPkgContext_ConnectionInfo info{};
  if (table.QueryContextAttributesA(static_cast<sspi::PCtxtHandle>(context), sspi::SECPKG_ATTR_CONNECTION_INFO,
                                    &info) != sspi::SEC_E_OK) {
    text.AppendText("Connection info not available.");
    return 1;
  }
  // The longest piece, "Key exchange strength: " with an 11-character number, a space and the
  // ending zero, takes 36 characters.
  char piece[64];
  switch (info.dwProtocol) {
    case 1: case 2: text.AppendText("Protocol: PCT1 "); break;
    case 4: case 8: text.AppendText("Protocol: SSL2 "); break;
    case 16: case 32: text.AppendText("Protocol: SSL3 "); break;
    case 64: case 128: text.AppendText("Protocol: TLS1 "); break;
    // Newer protocols are not lost but printed as a number: 0x800 gives "Protocol: 0x800 ". The
    // cipher, hash and key exchange below do the same.
    default:
      std::snprintf(piece, sizeof piece, "Protocol: 0x%x ", info.dwProtocol);
      text.AppendText(piece);
  }
  switch (info.aiCipher) {
    case 0x6601: case 0x660C: text.AppendText("Cipher: DES "); break;
    case 0x6602: text.AppendText("Cipher: RC2 "); break;
    case 0x6603: text.AppendText("Cipher: Triple DES "); break;
    case 0x660A: text.AppendText("Cipher: Skipjack "); break;
    case 0x6801: text.AppendText("Cipher: RC4 "); break;
    default:
      std::snprintf(piece, sizeof piece, "Cipher: 0x%x ", info.aiCipher);
      text.AppendText(piece);
  }
  std::snprintf(piece, sizeof piece, "Cipher strength: %d ", static_cast<int>(info.dwCipherStrength));
  text.AppendText(piece);
  switch (info.aiHash) {
    case 0x8003: text.AppendText("Hash: MD5 "); break;
    case 0x8004: text.AppendText("Hash: SHA "); break;
    default:
      std::snprintf(piece, sizeof piece, "Hash: 0x%x ", info.aiHash);
      text.AppendText(piece);
  }
  std::snprintf(piece, sizeof piece, "Hash strength: %d ", static_cast<int>(info.dwHashStrength));
  text.AppendText(piece);
  switch (info.aiExch) {
    case 0x2400: case 0xA400: text.AppendText("Key exchange: RSA "); break;
    case 0xAA02: text.AppendText("Key exchange: DH Ephemeral "); break;
    case 0xAA04: text.AppendText("Key exchange: KEA "); break;
    default:
      std::snprintf(piece, sizeof piece, "Key exchange: 0x%x ", info.aiExch);
      text.AppendText(piece);
  }
  std::snprintf(piece, sizeof piece, "Key exchange strength: %d ", static_cast<int>(info.dwExchStrength));
  text.AppendText(piece);
  return 0;
}

// Key containers, certificate requests, self-signed and issued certificates.
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "net/certmgr/CertMgr.h"
#include "net/certmgr/CertMgrText.h"
#include "net/tls/Oid.h"
#include "net/tls/Pem.h"

using namespace crypt32;
using certmgr_text::kEncoding;

namespace {

// Low byte of SSLCertStoreType for the machine's stores. Key containers made, deleted or named
// under this type need CRYPT_MACHINE_KEYSET as well.
constexpr std::int32_t kMachine = 1;
// Object identifier for SHA-1 with RSA, used for both certificates and requests. It is a writable
// array because the pszObjId fields take a plain char pointer.
char kSha1Rsa[] = "1.2.840.113549.1.1.5";

// FILETIME counts steps of 100 nanoseconds from 1601, time() counts seconds from 1970. The
// constant is the distance between the two in such steps: a time of 1 gives 116444736010000000.
// The result has whole seconds.
FILETIME NowUtc() {
  const std::int64_t ticks = std::int64_t(std::time(nullptr)) * 10000000LL + 116444736000000000LL;
  FILETIME ft;
  ft.dwLowDateTime = DWORD(std::uint64_t(ticks));
  ft.dwHighDateTime = DWORD(std::uint64_t(ticks) >> 32);
  return ft;
}

// A subject text as an encoded name. False when it does not encode.
bool EncodeSubject(const char* subject, std::vector<BYTE>& out) {
  // Asks for the size with a null buffer, then encodes into a buffer of that size. A null subject
  // is encoded as an empty text.
  DWORD size = 0;
  if (!CWsock::CertStrToNameA(kEncoding, subject ? subject : "", CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
    return false;
  out.resize(size);
  if (!CWsock::CertStrToNameA(kEncoding, subject ? subject : "", CERT_X500_NAME_STR, nullptr, out.data(), &size,
                              nullptr))
    return false;
  // Cuts the buffer to the length the second call reported, since callers use out.size() as the
  // length of the encoded name.
  out.resize(size);
  return true;
}

}  // namespace

// Ties a certificate to the container that holds its private key, by name. The certificate itself
// carries no key, so without this property later calls such as PrivateKey or ExportCertificate
// could not find it. The name buffers need to last just for the call, because the property is
// stored as a copy.
bool CCertMgr::SetKeyProvInfo(PCCERT_CONTEXT cert, const char* container, DWORD keySpec) {
  if (!cert) return false;
  DynStrW name;
  name.SetText(container ? container : "");
  WideProvider.SetText(CSP.Data());
  CRYPT_KEY_PROV_INFO info;
  info.pwszContainerName = const_cast<char16_t*>(name.WideText());
  info.pwszProvName = const_cast<char16_t*>(WideProvider.WideText());
  info.dwProvType = PROV_RSA_FULL;
  // A container of the machine's key set is found only when the property says so.
  info.dwFlags = (SSLCertStoreType & 0xFF) == kMachine ? CRYPT_MACHINE_KEYSET : 0;
  info.dwKeySpec = keySpec;
  return CertSetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) != FALSE;
}

// Opens the configured store with false as the last argument, where the listing in DoAction passes
// true. The result may be the current store, so callers that go on to add hand it to FinishAdd and
// don't close it themselves.
void* CCertMgr::OpenWritable() {
  return OpenCertStore(SSLCertStore.Data(), SSLCertStore.Length(), SSLCertStoreType & 0xFF,
                       SSLCertStorePassword.Data(), false);
}

// Makes the added certificate the selection and gives up the caller's references. The duplicate is
// taken before the free, so the context stays alive throughout. A null added drops the present
// selection, and a null store is fine.
void CCertMgr::FinishAdd(PCCERT_CONTEXT added, void* store) {
  Select(added ? CertDuplicateCertificateContext(added) : nullptr);
  if (added) CertFreeCertificateContext(added);
  if (store && store != CurrentStore) CertCloseStore(store, 0);
}

// CRYPT_NEWKEYSET creates the container and fails if the name is taken, so an existing key is not
// overwritten. The prov is released first because NewContainer passes the same object again after
// a clash.
int CCertMgr::AcquireNewContainer(CryptProv& prov, const char* container) {
  const DWORD flags = CRYPT_NEWKEYSET | ((SSLCertStoreType & 0xFF) == kMachine ? CRYPT_MACHINE_KEYSET : 0);
  prov.Release();
  if (prov.Acquire(container, CSP.Data(), PROV_RSA_FULL, flags) == 0) return 0;
  // Both failures return 221. NewContainer tells them apart by reading the last error again.
  if (GetLastError() == NTE_EXISTS)
    return Fail(221, "Could not create new key: a key with the same name already exists");
  return Fail(221, "Could not acquire CSP");
}

int CCertMgr::CreateKeyContainer(CryptProv& prov, const char* container) {
  if (int rc = AcquireNewContainer(prov, container)) return rc;
  // CryptGenKey takes the key length in the upper 16 bits of its flags. For 1024 bits that is
  // 0x04000000, and with CRYPT_EXPORTABLE 0x04000001. Without the exportable bit the private key
  // could not be exported later.
  const DWORD flags = (DWORD(CertKeyLength) << 16) | CRYPT_EXPORTABLE;
  if (!crypt32::CryptGenKey(prov.Prov, DWORD(CertKeyType), flags, &prov.Key))
    return Fail(222, "Could not create new key");
  return 0;
}

// Creates a container under a name made from the prefix and the tick count, for example
// "kiwkey_0x1a2b" for tick 0x1a2b. With generate a key pair is made in it, without it the
// container stays empty for a key to be imported. The name goes back to the caller, who needs it
// for SetKeyProvInfo.
int CCertMgr::NewContainer(CryptProv& prov, const char* prefix, std::string& name, bool generate) {
  std::uint32_t tick = std::uint32_t(msg::GetTickCount64());
  for (;;) {
    char buf[80];
    std::snprintf(buf, sizeof buf, "%s0x%x", prefix, unsigned(tick));
    name = buf;
    // Removes the text of a failed try, so that a clash followed by success leaves no error
    // message behind.
    Message.Set(0);
    const int rc = generate ? CreateKeyContainer(prov, buf) : AcquireNewContainer(prov, buf);
    // Two containers asked for within one millisecond: the next number.
    if (rc == 221 && GetLastError() == NTE_EXISTS) {
      ++tick;
      continue;
    }
    return rc;
  }
}

// The handle in prov is local, but the container and its key are kept by the provider and can be
// opened again by name.
int CCertMgr::CreateKey(const char* container) {
  CryptProv prov;
  return CreateKeyContainer(prov, container);
}

int CCertMgr::DeleteKey(const char* container) {
  CryptProv prov;
  // With CRYPT_DELETEKEYSET the acquire call itself does the deleting and yields no usable handle,
  // so nothing is left to do after it.
  const DWORD flags = CRYPT_DELETEKEYSET | ((SSLCertStoreType & 0xFF) == kMachine ? CRYPT_MACHINE_KEYSET : 0);
  if (prov.Acquire(container, CSP.Data(), PROV_RSA_FULL, flags)) return Fail(221, "Could not delete key");
  return 0;
}

// Adds one line to ListText and fires the matching event for the key now in prov.Key. For a
// 1024-bit exchange key the line is the container, 1, the algorithm's name and 0x400, separated by
// tabs. An algorithm that can't be looked up is shown as empty text and an unknown length as 0.
void CCertMgr::ReportKey(CryptProv& prov, DWORD keySpec, const char* container) {
  const char* algorithm = "";
  BYTE buf[1000];
  DWORD size = sizeof buf;
  if (crypt32::CryptGetKeyParam(prov.Key, KP_ALGID, buf, &size, 0) && size >= sizeof(ALG_ID)) {
    ALG_ID alg = 0;
    std::memcpy(&alg, buf, sizeof alg);
    // The provider gives a numeric algorithm id, while OIDName needs an object identifier; this
    // lookup leads from one to the other.
    if (const auto* info = static_cast<const CRYPT_OID_INFO*>(CryptFindOIDInfo(CRYPT_OID_INFO_ALGID_KEY, &alg, 0)))
      algorithm = OIDName(info->pszOID);
  }
  DWORD length = 0;
  size = sizeof length;
  if (!crypt32::CryptGetKeyParam(prov.Key, KP_KEYLEN, reinterpret_cast<BYTE*>(&length), &size, 0)) length = 0;
  char line[64];
  std::snprintf(line, sizeof line, "\t%d\t", int(keySpec));
  ListText.AppendText(container);
  ListText.AppendText(line);
  ListText.AppendText(algorithm);
  std::snprintf(line, sizeof line, "\t0x%x\r\n", unsigned(length));
  ListText.AppendText(line);
  FireKeyList(container, std::int32_t(keySpec), algorithm, std::int32_t(length));
}

int CCertMgr::ListKeys() {
  ListText.Set(0);
  CryptProv all;
  // CRYPT_VERIFYCONTEXT opens the provider without a container, which is enough to list the names
  // of those it has.
  if (all.Acquire(nullptr, CSP.Data(), PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return Fail(221, "Could not acquire CSP");
  char name[1000];
  DWORD size = 999;
  // CRYPT_FIRST starts the enumeration and 0 continues it. The size has to be set again for each
  // step because the call overwrites it with the length of the name. 999 leaves one byte of the
  // buffer spare.
  for (DWORD flag = CRYPT_FIRST;
       crypt32::CryptGetProvParam(all.Prov, PP_ENUMCONTAINERS, reinterpret_cast<BYTE*>(name), &size, flag);
       flag = 0, size = 999) {
    const std::string container(name, strnlen(name, size));
    CryptProv prov;
    // A container that can't be opened is still reported by an event, with type 0 and length 0,
    // but gets no line in ListText. One such container does not end the listing.
    if (prov.Acquire(container.c_str(), CSP.Data(), PROV_RSA_FULL, 0)) {
      FireKeyList(container.c_str(), 0, "", 0);
      continue;
    }
    // One container can hold an exchange key and a signature key, so it may give two lines, one,
    // or none.
    for (DWORD spec : {AT_KEYEXCHANGE, AT_SIGNATURE}) {
      if (!crypt32::CryptGetUserKey(prov.Prov, spec, &prov.Key)) continue;
      ReportKey(prov, spec, container.c_str());
      crypt32::CryptDestroyKey(prov.Key);
      // Cleared after the destroy so that prov does not keep a dead handle into the next turn or
      // its own end.
      prov.Key = 0;
    }
  }
  return 0;
}

// Fills what new certificates have in common; the public key and the issuer name are left to the
// callers. The record points at the subject bytes and at SerialText without copying them, so
// neither may change before the certificate is signed.
void CCertMgr::FillCertInfo(CERT_INFO& info, BYTE* subject, DWORD length, std::int32_t serial) {
  SerialText.Set(0);
  // The integer is stored low byte first, as CERT_INFO expects. Serial 258, which is 0x102,
  // becomes 02 01 00 00.
  const BYTE bytes[4] = {BYTE(serial), BYTE(std::uint32_t(serial) >> 8), BYTE(std::uint32_t(serial) >> 16),
                         BYTE(std::uint32_t(serial) >> 24)};
  SerialText.Append(bytes, 4);
  info = CERT_INFO{};
  // Versions count from 0 here, so 2 stands for V3.
  info.dwVersion = 2;
  info.SerialNumber.cbData = 4;
  info.SerialNumber.pbData = reinterpret_cast<BYTE*>(SerialText.Data());
  info.SignatureAlgorithm.pszObjId = kSha1Rsa;
  info.NotBefore = NowUtc();
  const std::uint64_t start = (std::uint64_t(info.NotBefore.dwHighDateTime) << 32) | info.NotBefore.dwLowDateTime;
  // In 64 bits, wrapping: a negative validity ends before the start.
  const std::uint64_t end = start + std::uint64_t(std::int64_t(CertValidityTime)) * 864000000000ULL;
  info.NotAfter.dwLowDateTime = DWORD(end);
  info.NotAfter.dwHighDateTime = DWORD(end >> 32);
  info.Subject.cbData = length;
  info.Subject.pbData = subject;
}

// Signs info with the private key of the selected certificate, which acts as issuer. The caller
// must have filled in the other fields and allocated out. On success the Blob's cbData is the
// length of the encoded certificate, no longer that of the buffer.
int CCertMgr::SignWithIssuer(CERT_INFO& info, CAPIBlob& out) {
  PCCERT_CONTEXT issuer = Selected();
  if (!issuer) return FailPlain(281, "Can't issue certificate: no (Issuer) Certificate selected.");
  // Copies a pointer into the issuer's context, so the selection must not change until the signing
  // is done.
  info.Issuer = issuer->pCertInfo->Subject;
  HCRYPTPROV prov = 0;
  DWORD spec = 0;
  BOOL callerFree = FALSE;
  if (!CryptAcquireCertificatePrivateKey(issuer, CRYPT_ACQUIRE_CACHE_FLAG, nullptr, &prov, &spec, &callerFree))
    return Fail(286, "Can't acquire Issuer private key");
  DWORD size = out.Length();
  const BOOL ok = CryptSignAndEncodeCertificate(prov, spec, X509_ASN_ENCODING, StructType(X509_CERT_TO_BE_SIGNED),
                                                &info, &info.SignatureAlgorithm, nullptr,
                                                reinterpret_cast<BYTE*>(out.Data()), &size);
  // With the cache flag the provider handle may belong to the certificate context; callerFree says
  // whether it has to be released here.
  if (callerFree) crypt32::CryptReleaseContext(prov, 0);
  if (!ok) return Fail(282, "Can't encode certificate");
  out.Blob.cbData = size;
  return 0;
}

// Makes a new key pair and a certificate for it, signed by that key or by the selected
// certificate, and adds it to the configured store. Steps after a failure are skipped through rc.
// The selection is replaced last, since until then it may be needed as the issuer.
int CCertMgr::CreateCertificate(const char* subject, std::int32_t serial, bool selfSigned) {
  CryptProv prov;
  std::string container;
  PCCERT_CONTEXT added = nullptr;
  void* store = nullptr;
  int rc = NewContainer(prov, "kiwkey_", container, true);
  CAPIBlob encoded;
  std::vector<BYTE> name;
  // The exported record starts the buffer and points to data further on in it. The copy in info
  // shares those pointers, so the buffer has to live until the signing is over. The alignment
  // allows the cast.
  alignas(CERT_PUBLIC_KEY_INFO) BYTE key[2000];
  DWORD keySize = sizeof key;
  CERT_INFO info;
  if (rc == 0 && encoded.Allocate(3000)) rc = core_error::kOutOfMemory;
  if (rc == 0 && !EncodeSubject(subject, name)) rc = Fail(280, "Can't encode certificate subject");
  if (rc == 0) {
    FillCertInfo(info, name.data(), DWORD(name.size()), serial);
    if (!CryptExportPublicKeyInfo(prov.Prov, DWORD(CertKeyType), kEncoding,
                                  reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key), &keySize))
      rc = Fail(282, "Can't export public key");
    else
      info.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key);
  }
  if (rc == 0 && selfSigned) {
    // A self-signed certificate names itself as issuer and is signed with the new key, so no
    // selection is needed.
    info.Issuer = info.Subject;
    DWORD size = encoded.Length();
    if (!CryptSignAndEncodeCertificate(prov.Prov, DWORD(CertKeyType), X509_ASN_ENCODING,
                                       StructType(X509_CERT_TO_BE_SIGNED), &info, &info.SignatureAlgorithm, nullptr,
                                       reinterpret_cast<BYTE*>(encoded.Data()), &size))
      rc = Fail(282, "Can't encode certificate");
    encoded.Blob.cbData = size;
  } else if (rc == 0) {
    rc = SignWithIssuer(info, encoded);
  }
  if (rc == 0) {
    store = OpenWritable();
    // The selection stays as it was.
    if (!store) return Fail(271, "The certificate store could not be opened.");
    // The store keeps its own copy and hands back that context in added. The key property must be
    // set on this one for the stored certificate to find its key.
    if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<BYTE*>(encoded.Data()),
                                          encoded.Blob.cbData, CERT_STORE_ADD_REPLACE_EXISTING, &added))
      rc = Fail(282, "Can't add certificate to store");
    else if (!SetKeyProvInfo(added, container.c_str(), DWORD(CertKeyType)))
      rc = Fail(282, "Can't set key provider info");
  }
  // On success the new certificate becomes the selection. After an earlier failure added is null
  // and the selection is dropped.
  FinishAdd(added, store);
  return rc;
}

// Writes a PEM certificate request to PEMOutput, signed with the key in the named container. If
// the container opens, its key is used again; if not, a new key is made under that name. The same
// name is later passed to ImportSignedCSR to join the certificate with its key.
int CCertMgr::GenerateCSR(const char* subject, const char* container) {
  PEMOutput.Set(0);
  CryptProv prov;
  const std::string csp(CSP.Data(), CSP.Length());
  if (!crypt32::CryptAcquireContextA(&prov.Prov, container, csp.empty() ? nullptr : csp.c_str(), PROV_RSA_FULL, 0)) {
    // Makes sure that no leftover value of the failed call is taken for an open handle.
    prov.Prov = 0;
    if (int rc = CreateKeyContainer(prov, container)) return rc;
  }
  std::vector<BYTE> name;
  if (!EncodeSubject(subject, name)) return Fail(280, "Can't encode certificate subject");
  alignas(CERT_PUBLIC_KEY_INFO) BYTE key[1000];
  DWORD keySize = sizeof key;
  if (!CryptExportPublicKeyInfo(prov.Prov, DWORD(CertKeyType), kEncoding, reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key),
                                &keySize))
    return Fail(282, "Can't export public key");
  CERT_REQUEST_INFO request;
  // The request points at name and key without copying, so both must last through the two signing
  // calls.
  request.Subject.cbData = DWORD(name.size());
  request.Subject.pbData = name.data();
  request.SubjectPublicKeyInfo = *reinterpret_cast<CERT_PUBLIC_KEY_INFO*>(key);
  CRYPT_ALGORITHM_IDENTIFIER algorithm;
  algorithm.pszObjId = kSha1Rsa;
  // Sized by asking first: a long key's request outgrows any fixed buffer.
  DWORD size = 0;
  CAPIBlob signed_;
  if (!CryptSignAndEncodeCertificate(prov.Prov, DWORD(CertKeyType), kEncoding,
                                     StructType(X509_CERT_REQUEST_TO_BE_SIGNED), &request, &algorithm, nullptr,
                                     nullptr, &size))
    return Fail(285, "Can't create CSR.");
  if (signed_.Allocate(size)) return core_error::kOutOfMemory;
  if (!CryptSignAndEncodeCertificate(prov.Prov, DWORD(CertKeyType), kEncoding,
                                     StructType(X509_CERT_REQUEST_TO_BE_SIGNED), &request, &algorithm, nullptr,
                                     reinterpret_cast<BYTE*>(signed_.Data()), &size))
    return Fail(285, "Can't create CSR.");
  // The second signing call set size to the true length, which can be below the size first asked
  // for, so that is what gets encoded.
  return PEMEncode(PEMOutput, "NEW CERTIFICATE REQUEST", signed_.Data(), size);
}

// Turns a PEM request into a certificate issued by the selected certificate and leaves it as PEM
// in PEMOutput. It adds nothing to a store. The subject and public key come from the request;
// serial, dates and signature algorithm are set here.
int CCertMgr::SignCSR(const char* request, std::uint32_t length, std::int32_t serial) {
  PEMOutput.Set(0);
  DynStrPEM der;
  if (int rc = der.Extract("NEW CERTIFICATE REQUEST", request, length)) return rc;
  DWORD size = 0;
  CAPIBlob decoded;
  const auto* bytes = reinterpret_cast<const BYTE*>(der.Data());
  // This first call just asks for the size of the decoded record, which includes the data its
  // pointers lead to.
  if (!CryptDecodeObject(kEncoding, StructType(X509_CERT_REQUEST_TO_BE_SIGNED), bytes, der.Length(), 0, nullptr, &size))
    return Fail(280, "The CSR could not be decoded");
  // The record holds pointers: its buffer is a heap block, aligned for them.
  if (decoded.Allocate(std::max<DWORD>(size, 100))) return core_error::kOutOfMemory;
  if (!CryptDecodeObject(kEncoding, StructType(X509_CERT_REQUEST_TO_BE_SIGNED), bytes, der.Length(), 0,
                         decoded.Data(), &size))
    return Fail(280, "The CSR could not be decoded");
  const auto* req = reinterpret_cast<const CERT_REQUEST_INFO*>(decoded.Data());
  CERT_INFO info;
  // Subject and public key stay inside decoded, so it must outlive the call to SignWithIssuer.
  FillCertInfo(info, req->Subject.pbData, req->Subject.cbData, serial);
  info.SubjectPublicKeyInfo = req->SubjectPublicKeyInfo;
  CAPIBlob out;
  if (out.Allocate(3000)) return core_error::kOutOfMemory;
  if (int rc = SignWithIssuer(info, out)) return rc;
  return PEMEncode(PEMOutput, "CERTIFICATE", out.Data(), out.Blob.cbData);
}

// Adds a certificate made from an earlier request to the configured store and ties it to the
// container where that request's key was left. The name must be the one given to GenerateCSR, and
// CertKeyType must still match the key, since both go into the property.
int CCertMgr::ImportSignedCSR(const char* cert, std::uint32_t length, const char* container) {
  const std::string name(container ? container : "");
  DynStrPEM der;
  int rc = der.Extract("CERTIFICATE", cert, length);
  if (rc) {
    // Text that holds no readable certificate also drops the selection, unlike a store that can't
    // be opened, where the method returns before FinishAdd.
    FinishAdd(nullptr, nullptr);
    return rc;
  }
  void* store = OpenWritable();
  if (!store) return FailPlain(271, "The certificate store could not be opened.");
  PCCERT_CONTEXT added = nullptr;
  if (!CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.Data()),
                                        der.Length(), CERT_STORE_ADD_REPLACE_EXISTING, &added))
    rc = Fail(282, "Can't add certificate to store");
  else if (!SetKeyProvInfo(added, name.c_str(), DWORD(CertKeyType)))
    rc = Fail(282, "Can't set key provider info");
  FinishAdd(added, store);
  return rc;
}

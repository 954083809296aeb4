#pragma once
// The platform certificate library and key containers: the crypt32- and
// advapi32-shaped calls the networking core makes, over OpenSSL 3's libcrypto.
//
// What it keeps from the original platform:
//  - certificate contexts are reference counted (CertDuplicateCertificateContext,
//    CertFreeCertificateContext); a context keeps the store it belongs to alive, so
//    closing a store while its contexts are held frees it only with the last one;
//    every context belongs to a store (CertCreateCertificateContext gives it a
//    memory store of its own);
//  - contexts carry properties: 2 key-provider information (packed as one record),
//    3 SHA-1, 4 MD5 and 107 SHA-256 of the encoded bytes (computed), 6 key spec, exchange or signature (from
//    property 2), and any other number as plain bytes;
//  - system stores are folders of files under $TM_CERTSTORE_DIR (default
//    ~/.config/tallowmere/certstores), "user" and "machine" below it (the machine's
//    stores are the user's second folder); store names are matched without regard
//    to case; MY, Root and CA exist once they are asked for; certificates keep
//    their insertion order; a store opened read-only refuses changes (5);
//  - key containers are 0600 PKCS#8 files in "keys" beside the stores, named by
//    the container name with every byte other than a letter, digit, '.', '-' or '_'
//    escaped as %XX; containers made by a PFX import live in memory only and are
//    gone with the process or when deleted (CRYPT_DELETEKEYSET);
//  - chains are built by X509_verify_cert over OpenSSL's default trust paths
//    (SSL_CERT_FILE, SSL_CERT_DIR move them) plus the user's and the machine's Root
//    stores; the additional store and the CA stores are untrusted intermediates;
//    no revocation is checked;
//  - failures leave the platform's value for GetLastError (thread-local).
#include <cstdint>
#include <string>

typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace crypt32 {

using BOOL = int;
using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using ALG_ID = std::uint32_t;
using LPCSTR = const char*;
using LPSTR = char*;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using LPWSTR = char16_t*;
using HCERTSTORE = void*;
using HCERTCHAINENGINE = void*;
using HCRYPTPROV = std::uintptr_t;
using HCRYPTPROV_LEGACY = std::uintptr_t;
using HCRYPTKEY = std::uintptr_t;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

struct FILETIME {
  DWORD dwLowDateTime = 0;
  DWORD dwHighDateTime = 0;
};

struct CRYPT_DATA_BLOB {
  DWORD cbData = 0;
  BYTE* pbData = nullptr;
};
using CRYPT_INTEGER_BLOB = CRYPT_DATA_BLOB;
using CRYPT_OBJID_BLOB = CRYPT_DATA_BLOB;
using CERT_NAME_BLOB = CRYPT_DATA_BLOB;
using PCERT_NAME_BLOB = CERT_NAME_BLOB*;
using PCRYPT_DATA_BLOB = CRYPT_DATA_BLOB*;

struct CRYPT_BIT_STRING_BLOB {
  DWORD cbData = 0;
  BYTE* pbData = nullptr;
  DWORD cUnusedBits = 0;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId = nullptr;
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_STRING_BLOB PublicKey;
};
using PCERT_PUBLIC_KEY_INFO = CERT_PUBLIC_KEY_INFO*;

struct CERT_EXTENSION {
  LPSTR pszObjId = nullptr;
  BOOL fCritical = FALSE;
  CRYPT_OBJID_BLOB Value;
};

// The decoded certificate. Blobs point into the context's encoded bytes, except
// the serial number, which is little-endian as the platform gives it.
struct CERT_INFO {
  DWORD dwVersion = 0;  // 0 = v1, 2 = v3
  CRYPT_INTEGER_BLOB SerialNumber;
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;
  FILETIME NotAfter;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_STRING_BLOB IssuerUniqueId;
  CRYPT_BIT_STRING_BLOB SubjectUniqueId;
  DWORD cExtension = 0;
  CERT_EXTENSION* rgExtension = nullptr;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType = 0;
  BYTE* pbCertEncoded = nullptr;
  DWORD cbCertEncoded = 0;
  PCERT_INFO pCertInfo = nullptr;
  HCERTSTORE hCertStore = nullptr;
};
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// Property 2. Get packs the strings behind the record in the caller's buffer.
struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam = 0;
  BYTE* pbData = nullptr;
  DWORD cbData = 0;
  DWORD dwFlags = 0;
};
struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName = nullptr;
  LPWSTR pwszProvName = nullptr;
  DWORD dwProvType = 0;
  DWORD dwFlags = 0;  // CRYPT_MACHINE_KEYSET: the container is the machine's
  DWORD cProvParam = 0;
  CRYPT_KEY_PROV_PARAM* rgProvParam = nullptr;
  DWORD dwKeySpec = 0;
};

// Chains.
struct CERT_TRUST_STATUS {
  DWORD dwErrorStatus = 0;
  DWORD dwInfoStatus = 0;
};
struct CERT_CHAIN_ELEMENT {
  DWORD cbSize = sizeof(CERT_CHAIN_ELEMENT);
  PCCERT_CONTEXT pCertContext = nullptr;
  CERT_TRUST_STATUS TrustStatus;
  void* pRevocationInfo = nullptr;
  void* pIssuanceUsage = nullptr;
  void* pApplicationUsage = nullptr;
  LPCWSTR pwszExtendedErrorInfo = nullptr;
};
using PCERT_CHAIN_ELEMENT = CERT_CHAIN_ELEMENT*;
struct CERT_SIMPLE_CHAIN {
  DWORD cbSize = sizeof(CERT_SIMPLE_CHAIN);
  CERT_TRUST_STATUS TrustStatus;
  DWORD cElement = 0;
  PCERT_CHAIN_ELEMENT* rgpElement = nullptr;
  void* pTrustListInfo = nullptr;
  BOOL fHasRevocationFreshnessTime = FALSE;
  DWORD dwRevocationFreshnessTime = 0;
};
using PCERT_SIMPLE_CHAIN = CERT_SIMPLE_CHAIN*;
struct CERT_CHAIN_CONTEXT {
  DWORD cbSize = sizeof(CERT_CHAIN_CONTEXT);
  CERT_TRUST_STATUS TrustStatus;
  DWORD cChain = 0;
  PCERT_SIMPLE_CHAIN* rgpChain = nullptr;
  DWORD cLowerQualityChainContext = 0;
  const CERT_CHAIN_CONTEXT** rgpLowerQualityChainContext = nullptr;
  BOOL fHasRevocationFreshnessTime = FALSE;
  DWORD dwRevocationFreshnessTime = 0;
};
using PCCERT_CHAIN_CONTEXT = const CERT_CHAIN_CONTEXT*;

struct CERT_ENHKEY_USAGE {
  DWORD cUsageIdentifier = 0;
  LPSTR* rgpszUsageIdentifier = nullptr;
};
struct CERT_USAGE_MATCH {
  DWORD dwType = 0;  // USAGE_MATCH_TYPE_AND
  CERT_ENHKEY_USAGE Usage;
};
// Usage identifiers asked for here are required of the end certificate's extended
// key usage (an end certificate without that extension allows every usage).
struct CERT_CHAIN_PARA {
  DWORD cbSize = sizeof(CERT_CHAIN_PARA);
  CERT_USAGE_MATCH RequestedUsage;
};
using PCERT_CHAIN_PARA = CERT_CHAIN_PARA*;

struct CERT_CHAIN_POLICY_PARA {
  DWORD cbSize = sizeof(CERT_CHAIN_POLICY_PARA);
  DWORD dwFlags = 0;
  void* pvExtraPolicyPara = nullptr;
};
using PCERT_CHAIN_POLICY_PARA = CERT_CHAIN_POLICY_PARA*;
struct CERT_CHAIN_POLICY_STATUS {
  DWORD cbSize = sizeof(CERT_CHAIN_POLICY_STATUS);
  DWORD dwError = 0;
  LONG lChainIndex = -1;
  LONG lElementIndex = -1;
  void* pvExtraPolicyStatus = nullptr;
};
using PCERT_CHAIN_POLICY_STATUS = CERT_CHAIN_POLICY_STATUS*;
// The SSL policy's extra parameters. No server name: the name is not compared; an
// empty one never matches.
struct SSL_EXTRA_CERT_CHAIN_POLICY_PARA {
  DWORD cbSize = sizeof(SSL_EXTRA_CERT_CHAIN_POLICY_PARA);
  DWORD dwAuthType = 0;  // AUTHTYPE_CLIENT or AUTHTYPE_SERVER
  DWORD fdwChecks = 0;   // SECURITY_FLAG_IGNORE_...
  WCHAR* pwszServerName = nullptr;
};

// Encoding types.
constexpr DWORD X509_ASN_ENCODING = 0x1;
constexpr DWORD PKCS_7_ASN_ENCODING = 0x10000;

// Store providers (the platform passes them as small numbers in a text pointer).
inline LPCSTR StoreProvider(std::uintptr_t n) { return reinterpret_cast<LPCSTR>(n); }
constexpr std::uintptr_t CERT_STORE_PROV_MEMORY = 2;
constexpr std::uintptr_t CERT_STORE_PROV_SYSTEM_A = 9;
constexpr std::uintptr_t CERT_STORE_PROV_SYSTEM_W = 10;
// CertOpenStore flags.
constexpr DWORD CERT_STORE_DELETE_FLAG = 0x10;
constexpr DWORD CERT_STORE_CREATE_NEW_FLAG = 0x2000;
constexpr DWORD CERT_STORE_OPEN_EXISTING_FLAG = 0x4000;
constexpr DWORD CERT_STORE_READONLY_FLAG = 0x8000;
constexpr DWORD CERT_SYSTEM_STORE_CURRENT_USER = 0x10000;
constexpr DWORD CERT_SYSTEM_STORE_LOCAL_MACHINE = 0x20000;
constexpr DWORD CERT_SYSTEM_STORE_LOCATION_MASK = 0xFF0000;
constexpr DWORD CERT_CLOSE_STORE_FORCE_FLAG = 0x1;
constexpr DWORD CERT_CLOSE_STORE_CHECK_FLAG = 0x2;

// Add dispositions.
constexpr DWORD CERT_STORE_ADD_NEW = 1;
constexpr DWORD CERT_STORE_ADD_USE_EXISTING = 2;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING = 3;
constexpr DWORD CERT_STORE_ADD_ALWAYS = 4;
constexpr DWORD CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES = 5;

// Find types.
constexpr DWORD CERT_FIND_ANY = 0;
constexpr DWORD CERT_FIND_SHA1_HASH = 0x10000;       // para: CRYPT_DATA_BLOB* of 20 bytes
constexpr DWORD CERT_FIND_HASH = CERT_FIND_SHA1_HASH;
constexpr DWORD CERT_FIND_SUBJECT_NAME = 0x20007;    // para: CERT_NAME_BLOB*, byte-equal
constexpr DWORD CERT_FIND_ISSUER_NAME = 0x40007;     // para: CERT_NAME_BLOB*, byte-equal
constexpr DWORD CERT_FIND_SUBJECT_STR_A = 0x70007;   // para: text, case-insensitive substring of the values
constexpr DWORD CERT_FIND_ISSUER_STR_A = 0x80007;    // para: text, case-insensitive substring of the values
constexpr DWORD CERT_FIND_EXISTING = 0xD0000;        // para: PCCERT_CONTEXT, same bytes

// Properties.
constexpr DWORD CERT_KEY_PROV_INFO_PROP_ID = 2;
constexpr DWORD CERT_SHA1_HASH_PROP_ID = 3;
constexpr DWORD CERT_MD5_HASH_PROP_ID = 4;
constexpr DWORD CERT_HASH_PROP_ID = CERT_SHA1_HASH_PROP_ID;
constexpr DWORD CERT_KEY_SPEC_PROP_ID = 6;
constexpr DWORD CERT_FRIENDLY_NAME_PROP_ID = 11;
constexpr DWORD CERT_SHA256_HASH_PROP_ID = 107;

// Name texts.
constexpr DWORD CERT_SIMPLE_NAME_STR = 1;
constexpr DWORD CERT_OID_NAME_STR = 2;
constexpr DWORD CERT_X500_NAME_STR = 3;
constexpr DWORD CERT_NAME_STR_SEMICOLON_FLAG = 0x40000000;
constexpr DWORD CERT_NAME_STR_NO_PLUS_FLAG = 0x20000000;
constexpr DWORD CERT_NAME_STR_NO_QUOTING_FLAG = 0x10000000;
constexpr DWORD CERT_NAME_STR_CRLF_FLAG = 0x08000000;
constexpr DWORD CERT_NAME_STR_COMMA_FLAG = 0x04000000;
constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

// Chain policies and their flags.
inline LPCSTR ChainPolicy(std::uintptr_t n) { return reinterpret_cast<LPCSTR>(n); }
constexpr std::uintptr_t CERT_CHAIN_POLICY_BASE = 1;
constexpr std::uintptr_t CERT_CHAIN_POLICY_SSL = 4;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_NOT_TIME_VALID_FLAG = 0x1;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_INVALID_BASIC_CONSTRAINTS_FLAG = 0x8;
constexpr DWORD CERT_CHAIN_POLICY_ALLOW_UNKNOWN_CA_FLAG = 0x10;
constexpr DWORD CERT_CHAIN_POLICY_IGNORE_WRONG_USAGE_FLAG = 0x20;
constexpr DWORD AUTHTYPE_CLIENT = 1;
constexpr DWORD AUTHTYPE_SERVER = 2;
constexpr DWORD SECURITY_FLAG_IGNORE_UNKNOWN_CA = 0x100;
constexpr DWORD SECURITY_FLAG_IGNORE_WRONG_USAGE = 0x200;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_CN_INVALID = 0x1000;
constexpr DWORD SECURITY_FLAG_IGNORE_CERT_DATE_INVALID = 0x2000;

// Trust status bits of chains and their elements.
constexpr DWORD CERT_TRUST_NO_ERROR = 0;
constexpr DWORD CERT_TRUST_IS_NOT_TIME_VALID = 0x1;
constexpr DWORD CERT_TRUST_IS_NOT_SIGNATURE_VALID = 0x8;
constexpr DWORD CERT_TRUST_IS_NOT_VALID_FOR_USAGE = 0x10;
constexpr DWORD CERT_TRUST_IS_UNTRUSTED_ROOT = 0x20;
constexpr DWORD CERT_TRUST_IS_CYCLIC = 0x80;
constexpr DWORD CERT_TRUST_INVALID_EXTENSION = 0x100;
constexpr DWORD CERT_TRUST_INVALID_BASIC_CONSTRAINTS = 0x400;
constexpr DWORD CERT_TRUST_IS_PARTIAL_CHAIN = 0x10000;
constexpr DWORD CERT_TRUST_HAS_EXACT_MATCH_ISSUER = 0x1;
constexpr DWORD CERT_TRUST_IS_SELF_SIGNED = 0x8;
constexpr DWORD CERT_TRUST_HAS_PREFERRED_ISSUER = 0x100;  // on a chain: it ends in a trusted root

// Status values.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_MORE_DATA = 234;
constexpr DWORD ERROR_CALL_NOT_IMPLEMENTED = 120;
constexpr DWORD ERROR_INVALID_PASSWORD_HR = 0x80070056;  // a PFX pass phrase that does not open it
constexpr DWORD CRYPT_E_NOT_FOUND = 0x80092004;
constexpr DWORD CRYPT_E_EXISTS = 0x80092005;
constexpr DWORD CRYPT_E_BAD_ENCODE = 0x80092002;
constexpr DWORD CRYPT_E_ASN1_BADTAG = 0x8009310B;
constexpr DWORD CRYPT_E_INVALID_X500_STRING = 0x80092023;
constexpr DWORD NTE_BAD_KEY = 0x80090003;
constexpr DWORD NTE_BAD_DATA = 0x80090005;
constexpr DWORD NTE_BAD_FLAGS = 0x80090009;
constexpr DWORD NTE_BAD_TYPE = 0x8009000A;
constexpr DWORD NTE_BAD_UID = 0x80090001;
constexpr DWORD NTE_NO_KEY = 0x8009000D;
constexpr DWORD NTE_EXISTS = 0x8009000F;
constexpr DWORD NTE_BAD_PROV_TYPE = 0x80090014;
constexpr DWORD NTE_BAD_KEYSET = 0x80090016;
constexpr DWORD NTE_KEYSET_NOT_DEF = 0x80090019;
constexpr DWORD NTE_BAD_ALGID = 0x80090008;
// Also a PFX that asks for more key-derivation iterations than an import runs.
constexpr DWORD NTE_NOT_SUPPORTED = 0x80090029;
constexpr DWORD TRUST_E_CERT_SIGNATURE = 0x80096004;
constexpr DWORD TRUST_E_BASIC_CONSTRAINTS = 0x80096019;
constexpr DWORD CERT_E_EXPIRED = 0x800B0101;
constexpr DWORD CERT_E_UNTRUSTEDROOT = 0x800B0109;
constexpr DWORD CERT_E_CHAINING = 0x800B010A;
constexpr DWORD CERT_E_CN_NO_MATCH = 0x800B010F;
constexpr DWORD CERT_E_WRONG_USAGE = 0x800B0110;
constexpr DWORD CERT_E_CRITICAL = 0x800B0105;

// PFX.
constexpr DWORD CRYPT_EXPORTABLE = 0x1;
constexpr DWORD CRYPT_USER_PROTECTED = 0x2;
constexpr DWORD CRYPT_MACHINE_KEYSET = 0x20;
constexpr DWORD CRYPT_USER_KEYSET = 0x1000;
constexpr DWORD REPORT_NO_PRIVATE_KEY = 0x1;
constexpr DWORD REPORT_NOT_ABLE_TO_EXPORT_PRIVATE_KEY = 0x2;
constexpr DWORD EXPORT_PRIVATE_KEYS = 0x4;

// Providers and keys.
constexpr DWORD PROV_RSA_FULL = 1;
constexpr const char* MS_ENHANCED_PROV_A = "Microsoft Enhanced Cryptographic Provider v1.0";
constexpr DWORD CRYPT_VERIFYCONTEXT = 0xF0000000;
constexpr DWORD CRYPT_NEWKEYSET = 0x8;
constexpr DWORD CRYPT_DELETEKEYSET = 0x10;
constexpr DWORD CRYPT_SILENT = 0x40;
constexpr DWORD AT_KEYEXCHANGE = 1;
constexpr DWORD AT_SIGNATURE = 2;
constexpr ALG_ID CALG_RSA_KEYX = 0xA400;
constexpr ALG_ID CALG_RSA_SIGN = 0x2400;
constexpr BYTE PUBLICKEYBLOB = 0x6;
constexpr BYTE PRIVATEKEYBLOB = 0x7;
constexpr BYTE CUR_BLOB_VERSION = 2;
struct BLOBHEADER {
  BYTE bType = 0;
  BYTE bVersion = 0;
  std::uint16_t reserved = 0;
  ALG_ID aiKeyAlg = 0;
};
struct RSAPUBKEY {
  DWORD magic = 0;  // "RSA1" public, "RSA2" private, little-endian
  DWORD bitlen = 0;
  DWORD pubexp = 0;
};

// The thread's last failure (the platform's GetLastError / SetLastError).
DWORD GetLastError();
void SetLastError(DWORD code);
// A status value as the texts that report it show it: its number ("0x2"), and after
// it what it means where the number alone would not tell a user why
// ("0x80090029: the PFX's key derivation or MAC asks for more than ...").
std::string ErrorText(DWORD code);

// Contexts.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD encodingType, const BYTE* encoded, DWORD count);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT context);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT context);
BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, void* data, DWORD* size);
// data: CRYPT_KEY_PROV_INFO* for 2, else CRYPT_DATA_BLOB*; none removes the property.
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT context, DWORD propId, DWORD flags,
                                       const void* data);

// Stores.
HCERTSTORE CertOpenStore(LPCSTR storeProvider, DWORD encodingType, HCRYPTPROV_LEGACY prov,
                         DWORD flags, const void* para);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);
PCCERT_CONTEXT CertFindCertificateInStore(HCERTSTORE store, DWORD encodingType, DWORD findFlags,
                                          DWORD findType, const void* para, PCCERT_CONTEXT previous);
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT previous);
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT context, DWORD disposition,
                                      PCCERT_CONTEXT* added);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encodingType, const BYTE* encoded,
                                      DWORD count, DWORD disposition, PCCERT_CONTEXT* added);
// Removes the certificate from its store and frees the context (also on failure).
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT context);

// Names.
DWORD CertNameToStrA(DWORD encodingType, const CERT_NAME_BLOB* name, DWORD strType, LPSTR text,
                     DWORD size);
BOOL CertStrToNameA(DWORD encodingType, LPCSTR text, DWORD strType, void* reserved, BYTE* encoded,
                    DWORD* size, LPCSTR* error);

// Chains.
BOOL CertGetCertificateChain(HCERTCHAINENGINE engine, PCCERT_CONTEXT context, FILETIME* time,
                             HCERTSTORE additionalStore, PCERT_CHAIN_PARA para, DWORD flags,
                             void* reserved, PCCERT_CHAIN_CONTEXT* chain);
void CertFreeCertificateChain(PCCERT_CHAIN_CONTEXT chain);
BOOL CertVerifyCertificateChainPolicy(LPCSTR policy, PCCERT_CHAIN_CONTEXT chain,
                                      PCERT_CHAIN_POLICY_PARA para,
                                      PCERT_CHAIN_POLICY_STATUS status);

// PFX. Import tries the pass phrase as given and as none; export encrypts with
// AES-256-CBC keyed by PBKDF2. Without a buffer (pbData none) export reports the size.
HCERTSTORE PFXImportCertStore(CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags);
BOOL PFXExportCertStore(HCERTSTORE store, CRYPT_DATA_BLOB* pfx, LPCWSTR password, DWORD flags);

// Providers and keys. Only PROV_RSA_FULL (or 0 with a container) is a provider
// type; CRYPT_NEWKEYSET with CRYPT_DELETEKEYSET deletes and creates nothing. A key
// handle keeps its provider context alive until the key is destroyed.
BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD provType,
                          DWORD flags);
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD provType,
                          DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
// A PRIVATEKEYBLOB (RSA) is kept in the context's container (flags CRYPT_EXPORTABLE).
BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD count, HCRYPTKEY pubKey, DWORD flags,
                    HCRYPTKEY* key);
BOOL CryptGetUserKey(HCRYPTPROV prov, DWORD keySpec, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);

// Stand-in extensions for the security provider (no platform counterpart):
// the context's certificate (borrowed; valid while the context is held), and the
// private key its key-provider information names (a new reference, or none).
X509* CertContextX509(PCCERT_CONTEXT context);
EVP_PKEY* CertContextPrivateKey(PCCERT_CONTEXT context);

// The library as the run-time binding sees it: LoadLibraryA("crypt32.dll") gives a
// module handle, GetProcAddress a call by its platform name or none.
void* LoadLibraryA(LPCSTR name);
void* GetProcAddress(void* module, LPCSTR name);

// Shapes of the certificate manager's calls, as the run-time binding holds them.
using PFN_CERT_ENUM_SYSTEM_STORE = BOOL (*)(const void* systemStore, DWORD flags, void* storeInfo,
                                            void* reserved, void* arg);
using PFN_CertEnumSystemStore = BOOL (*)(DWORD flags, void* locationPara, void* arg,
                                         PFN_CERT_ENUM_SYSTEM_STORE callback);
using PFN_CertGetPublicKeyLength = DWORD (*)(DWORD encodingType, PCERT_PUBLIC_KEY_INFO key);
using PFN_CertGetIntendedKeyUsage = BOOL (*)(DWORD encodingType, PCERT_INFO info, BYTE* usage,
                                             DWORD count);
using PFN_CryptAcquireCertificatePrivateKey = BOOL (*)(PCCERT_CONTEXT context, DWORD flags,
                                                       void* parameters, HCRYPTPROV* prov,
                                                       DWORD* keySpec, BOOL* callerFreeProv);
using PFN_CryptSignAndEncodeCertificate = BOOL (*)(HCRYPTPROV prov, DWORD keySpec,
                                                   DWORD encodingType, LPCSTR structType,
                                                   const void* structInfo,
                                                   CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm,
                                                   const void* hashAuxInfo, BYTE* encoded,
                                                   DWORD* size);
using PFN_CryptExportPublicKeyInfo = BOOL (*)(HCRYPTPROV prov, DWORD keySpec, DWORD encodingType,
                                              PCERT_PUBLIC_KEY_INFO info, DWORD* size);
using PFN_CryptDecodeObject = BOOL (*)(DWORD encodingType, LPCSTR structType, const BYTE* encoded,
                                       DWORD count, DWORD flags, void* structInfo, DWORD* size);
using PFN_CryptFindOIDInfo = const void* (*)(DWORD keyType, void* key, DWORD groupId);


// The certificate manager's calls.
constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x1;
constexpr DWORD CRYPT_FIRST = 0x1;
constexpr DWORD PP_ENUMCONTAINERS = 2;
constexpr DWORD KP_ALGID = 7;
constexpr DWORD KP_KEYLEN = 9;
constexpr DWORD CRYPT_OID_INFO_OID_KEY = 1;
constexpr DWORD CRYPT_OID_INFO_ALGID_KEY = 3;
constexpr DWORD ERROR_NO_MORE_ITEMS = 259;
constexpr DWORD CRYPT_E_NO_KEY_PROPERTY = 0x8009200B;
constexpr DWORD NTE_BAD_KEY_STATE = 0x8009000B;
// Structure types of encoding and decoding (small numbers in a text pointer).
inline LPCSTR StructType(std::uintptr_t n) { return reinterpret_cast<LPCSTR>(n); }
constexpr std::uintptr_t X509_CERT_TO_BE_SIGNED = 2;
constexpr std::uintptr_t X509_CERT_REQUEST_TO_BE_SIGNED = 4;
constexpr char szOID_RSA_RSA[] = "1.2.840.113549.1.1.1";
constexpr char szOID_RSA_SHA1RSA[] = "1.2.840.113549.1.1.5";
constexpr char szOID_OIWSEC_rsaSign[] = "1.3.14.3.2.11";
constexpr char szOID_KEY_USAGE[] = "2.5.29.15";

struct CRYPT_ATTRIBUTE {
  LPSTR pszObjId = nullptr;
  DWORD cValue = 0;
  CRYPT_DATA_BLOB* rgValue = nullptr;
};
// A certificate request's information (PKCS #10 version 1 is 0).
struct CERT_REQUEST_INFO {
  DWORD dwVersion = 0;
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  DWORD cAttribute = 0;
  CRYPT_ATTRIBUTE* rgAttribute = nullptr;
};
struct CRYPT_OID_INFO {
  DWORD cbSize = sizeof(CRYPT_OID_INFO);
  LPCSTR pszOID = nullptr;
  LPCWSTR pwszName = nullptr;
  DWORD dwGroupId = 0;
  ALG_ID Algid = 0;
  CRYPT_DATA_BLOB ExtraInfo;
};

// The user's (CERT_SYSTEM_STORE_CURRENT_USER) or the machine's store names, MY,
// Root and CA among them, in name order; FALSE from the callback stops it (FALSE).
BOOL CertEnumSystemStore(DWORD flags, void* locationPara, void* arg, PFN_CERT_ENUM_SYSTEM_STORE callback);
// The key's length in bits; 0 when it does not decode.
DWORD CertGetPublicKeyLength(DWORD encodingType, PCERT_PUBLIC_KEY_INFO key);
// The key-usage extension's bytes (as many as fit); FALSE with last error 0 without one.
BOOL CertGetIntendedKeyUsage(DWORD encodingType, PCERT_INFO info, BYTE* usage, DWORD count);
// The provider context of the container property 2 names, and its key spec. With
// CRYPT_ACQUIRE_CACHE_FLAG the context stays with the certificate (*callerFree FALSE).
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT context, DWORD flags, void* parameters,
                                       HCRYPTPROV* prov, DWORD* keySpec, BOOL* callerFree);
// Signs a CERT_INFO (X509_CERT_TO_BE_SIGNED) or CERT_REQUEST_INFO
// (X509_CERT_REQUEST_TO_BE_SIGNED) with the container's key of that key spec; DER out.
BOOL CryptSignAndEncodeCertificate(HCRYPTPROV prov, DWORD keySpec, DWORD encodingType, LPCSTR structType,
                                   const void* structInfo, CRYPT_ALGORITHM_IDENTIFIER* signatureAlgorithm,
                                   const void* hashAuxInfo, BYTE* encoded, DWORD* size);
// The public key of the container's key of that key spec (rsaEncryption, NULL parameters).
BOOL CryptExportPublicKeyInfo(HCRYPTPROV prov, DWORD keySpec, DWORD encodingType, PCERT_PUBLIC_KEY_INFO info,
                              DWORD* size);
// X509_CERT_REQUEST_TO_BE_SIGNED: a request, signed or not, into CERT_REQUEST_INFO
// whose blobs point into the same output buffer.
BOOL CryptDecodeObject(DWORD encodingType, LPCSTR structType, const BYTE* encoded, DWORD count, DWORD flags,
                       void* structInfo, DWORD* size);
// By CRYPT_OID_INFO_ALGID_KEY (key: ALG_ID*) or CRYPT_OID_INFO_OID_KEY (key: text).
const void* CryptFindOIDInfo(DWORD keyType, void* key, DWORD groupId);  // a CRYPT_OID_INFO or none
// A new RSA key pair in the context's container: algorithm AT_KEYEXCHANGE,
// AT_SIGNATURE or the RSA ALG_IDs; flags: bits << 16 (0: 1024) | CRYPT_EXPORTABLE;
// public exponent 65537. An existing key is replaced.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID algorithm, DWORD flags, HCRYPTKEY* key);
// PRIVATEKEYBLOB (or PUBLICKEYBLOB) of a key; a private key made without
// CRYPT_EXPORTABLE is refused (NTE_BAD_KEY_STATE).
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY expKey, DWORD blobType, DWORD flags, BYTE* data, DWORD* size);
// PP_ENUMCONTAINERS: one container name a call (CRYPT_FIRST starts over), in name
// order, as a zero-terminated text; ERROR_NO_MORE_ITEMS after the last.
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* size, DWORD flags);
// KP_ALGID and KP_KEYLEN, 32 bits each.
BOOL CryptGetKeyParam(HCRYPTKEY key, DWORD param, BYTE* data, DWORD* size, DWORD flags);

}  // namespace crypt32

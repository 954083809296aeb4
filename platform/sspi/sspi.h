#pragma once
// The platform security provider: the token-exchange calls of a TLS client, shaped
// like the platform's SSPI with its channel package, over OpenSSL 3. OpenSSL reads
// the records from the caller's buffer and writes its records into the caller's
// buffer (or, for handshake tokens, into the provider's own) through BIOs of ours.
//
// The TLS core reaches it only through the function table that InitSecurityInterfaceA
// hands out. Every buffer is the caller's: the layer frames TLS records itself, so
//  - a handshake step or a decryption that finds only part of a record answers
//    SEC_E_INCOMPLETE_MESSAGE and consumes nothing;
//  - bytes a step did not need come back as an extra buffer (SECBUFFER_EXTRA);
//  - DecryptMessage takes exactly one record per call;
//  - a record of an unknown type or longer than 18432 bytes fails at once.
// DecryptMessage writes the plaintext over the record, behind its header, as the
// platform does; a caller may instead give room for it as the second buffer (empty,
// with its place and at least 16384 bytes, or the record's length less its header
// when that is smaller): the plaintext is then written there. Either way the data
// buffer it hands back says where the plaintext is.
// Sessions are cached process-wide by target name, client certificate and protocol
// mask, so a second connection to the same place resumes the first one's session
// (TLS 1.2 session ids and TLS 1.3 tickets alike).
#include <cstdint>
#include <string>

namespace sspi {

using SECURITY_STATUS = std::int32_t;
using ULONG = std::uint32_t;
using ALG_ID = std::uint32_t;

constexpr SECURITY_STATUS S(std::uint32_t v) { return static_cast<SECURITY_STATUS>(v); }
constexpr SECURITY_STATUS SEC_E_OK = 0;
constexpr SECURITY_STATUS SEC_I_CONTINUE_NEEDED = S(0x00090312);
constexpr SECURITY_STATUS SEC_I_CONTEXT_EXPIRED = S(0x00090317);
constexpr SECURITY_STATUS SEC_I_INCOMPLETE_CREDENTIALS = S(0x00090320);
constexpr SECURITY_STATUS SEC_I_RENEGOTIATE = S(0x00090321);
constexpr SECURITY_STATUS SEC_E_INSUFFICIENT_MEMORY = S(0x80090300);
constexpr SECURITY_STATUS SEC_E_INVALID_HANDLE = S(0x80090301);
constexpr SECURITY_STATUS SEC_E_UNSUPPORTED_FUNCTION = S(0x80090302);
constexpr SECURITY_STATUS SEC_E_INTERNAL_ERROR = S(0x80090304);
constexpr SECURITY_STATUS SEC_E_SECPKG_NOT_FOUND = S(0x80090305);
constexpr SECURITY_STATUS SEC_E_INVALID_TOKEN = S(0x80090308);
constexpr SECURITY_STATUS SEC_E_UNKNOWN_CREDENTIALS = S(0x8009030D);
constexpr SECURITY_STATUS SEC_E_NO_CREDENTIALS = S(0x8009030E);
constexpr SECURITY_STATUS SEC_E_MESSAGE_ALTERED = S(0x8009030F);
constexpr SECURITY_STATUS SEC_E_INCOMPLETE_MESSAGE = S(0x80090318);
constexpr SECURITY_STATUS SEC_E_BUFFER_TOO_SMALL = S(0x80090321);
constexpr SECURITY_STATUS SEC_E_ILLEGAL_MESSAGE = S(0x80090326);
constexpr SECURITY_STATUS SEC_E_DECRYPT_FAILURE = S(0x80090330);
constexpr SECURITY_STATUS SEC_E_ALGORITHM_MISMATCH = S(0x80090331);

// Buffer types.
constexpr ULONG SECBUFFER_EMPTY = 0;
constexpr ULONG SECBUFFER_DATA = 1;
constexpr ULONG SECBUFFER_TOKEN = 2;
constexpr ULONG SECBUFFER_EXTRA = 5;
constexpr ULONG SECBUFFER_STREAM_TRAILER = 6;
constexpr ULONG SECBUFFER_STREAM_HEADER = 7;
constexpr ULONG SECBUFFER_VERSION = 0;

// Context requests and results.
constexpr ULONG ISC_REQ_REPLAY_DETECT = 0x4;
constexpr ULONG ISC_REQ_SEQUENCE_DETECT = 0x8;
constexpr ULONG ISC_REQ_CONFIDENTIALITY = 0x10;
constexpr ULONG ISC_REQ_ALLOCATE_MEMORY = 0x100;
constexpr ULONG ISC_REQ_EXTENDED_ERROR = 0x4000;
constexpr ULONG ISC_REQ_STREAM = 0x8000;
constexpr ULONG ISC_RET_EXTENDED_ERROR = 0x4000;
constexpr ULONG SECURITY_NATIVE_DREP = 0x10;
constexpr ULONG SECPKG_CRED_OUTBOUND = 2;

// Context attributes.
constexpr ULONG SECPKG_ATTR_STREAM_SIZES = 4;
constexpr ULONG SECPKG_ATTR_REMOTE_CERT_CONTEXT = 0x53;
constexpr ULONG SECPKG_ATTR_CONNECTION_INFO = 0x5a;

// Channel credentials.
constexpr ULONG SCHANNEL_CRED_VERSION = 4;
constexpr ULONG SCHANNEL_SHUTDOWN = 1;
constexpr ULONG SCH_CRED_MANUAL_CRED_VALIDATION = 0x08;
constexpr ULONG SCH_CRED_NO_DEFAULT_CREDS = 0x10;
constexpr ULONG SP_PROT_TLS1_0_CLIENT = 0x80;
constexpr ULONG SP_PROT_TLS1_1_CLIENT = 0x200;
constexpr ULONG SP_PROT_TLS1_2_CLIENT = 0x800;
constexpr ULONG SP_PROT_TLS1_3_CLIENT = 0x2000;

// The package name of the channel provider.
inline constexpr const char* kChannelPackage = "Microsoft Unified Security Protocol Provider";

// Algorithm identifiers of the connection information.
constexpr ALG_ID CALG_3DES = 0x6603;
constexpr ALG_ID CALG_AES_128 = 0x660e;
constexpr ALG_ID CALG_AES_192 = 0x660f;
constexpr ALG_ID CALG_AES_256 = 0x6610;
constexpr ALG_ID CALG_RC4 = 0x6801;
constexpr ALG_ID CALG_MD5 = 0x8003;
constexpr ALG_ID CALG_SHA1 = 0x8004;
constexpr ALG_ID CALG_SHA_256 = 0x800c;
constexpr ALG_ID CALG_SHA_384 = 0x800d;
constexpr ALG_ID CALG_SHA_512 = 0x800e;
constexpr ALG_ID CALG_RSA_KEYX = 0xa400;
constexpr ALG_ID CALG_DH_EPHEM = 0xaa02;
constexpr ALG_ID CALG_ECDH_EPHEM = 0xae06;

struct SecHandle {
  std::uintptr_t dwLower = 0;
  std::uintptr_t dwUpper = 0;
};
using CredHandle = SecHandle;
using CtxtHandle = SecHandle;
using PCredHandle = SecHandle*;
using PCtxtHandle = SecHandle*;

struct TimeStamp {
  std::uint32_t LowPart = 0;
  std::int32_t HighPart = 0;
};

struct SecBuffer {
  ULONG cbBuffer;
  ULONG BufferType;
  void* pvBuffer;
};

struct SecBufferDesc {
  ULONG ulVersion;
  ULONG cBuffers;
  SecBuffer* pBuffers;
};

// The client certificates are certificate contexts of the certificate library.
struct SCHANNEL_CRED {
  ULONG dwVersion;
  ULONG cCreds;
  const void* const* paCred;  // PCCERT_CONTEXT array
  void* hRootStore;
  ULONG cMappers;
  void** aphMappers;
  ULONG cSupportedAlgs;
  ALG_ID* palgSupportedAlgs;
  ULONG grbitEnabledProtocols;
  ULONG dwMinimumCipherStrength;
  ULONG dwMaximumCipherStrength;
  ULONG dwSessionLifespan;
  ULONG dwFlags;
  ULONG dwCredFormat;
};

struct SecPkgContext_StreamSizes {
  ULONG cbHeader;
  ULONG cbTrailer;
  ULONG cbMaximumMessage;
  ULONG cBuffers;
  ULONG cbBlockSize;
};

struct SecPkgContext_ConnectionInfo {
  ULONG dwProtocol;
  ALG_ID aiCipher;
  ULONG dwCipherStrength;
  ALG_ID aiHash;
  ULONG dwHashStrength;
  ALG_ID aiExch;
  ULONG dwExchStrength;
};

using ACQUIRE_CREDENTIALS_HANDLE_FN_A = SECURITY_STATUS (*)(const char* principal, const char* package,
                                                             ULONG credentialUse, void* logonId,
                                                             void* authData, void* getKeyFn,
                                                             void* getKeyArgument, PCredHandle credential,
                                                             TimeStamp* expiry);
using FREE_CREDENTIALS_HANDLE_FN = SECURITY_STATUS (*)(PCredHandle credential);
using INITIALIZE_SECURITY_CONTEXT_FN_A = SECURITY_STATUS (*)(PCredHandle credential, PCtxtHandle context,
                                                              const char* targetName, ULONG contextRequests,
                                                              ULONG reserved1, ULONG targetDataRep,
                                                              SecBufferDesc* input, ULONG reserved2,
                                                              PCtxtHandle newContext, SecBufferDesc* output,
                                                              ULONG* contextAttributes, TimeStamp* expiry);
using DELETE_SECURITY_CONTEXT_FN = SECURITY_STATUS (*)(PCtxtHandle context);
using APPLY_CONTROL_TOKEN_FN = SECURITY_STATUS (*)(PCtxtHandle context, SecBufferDesc* input);
using QUERY_CONTEXT_ATTRIBUTES_FN_A = SECURITY_STATUS (*)(PCtxtHandle context, ULONG attribute, void* buffer);
using FREE_CONTEXT_BUFFER_FN = SECURITY_STATUS (*)(void* buffer);
using ENCRYPT_MESSAGE_FN = SECURITY_STATUS (*)(PCtxtHandle context, ULONG qop, SecBufferDesc* message,
                                               ULONG sequence);
using DECRYPT_MESSAGE_FN = SECURITY_STATUS (*)(PCtxtHandle context, SecBufferDesc* message, ULONG sequence,
                                               ULONG* qop);
using UNUSED_FN = void (*)();

// The function table in the platform's order: the version and 26 entry points up
// to DecryptMessage. The entries this provider does not offer are empty.
struct SecurityFunctionTableA {
  ULONG dwVersion;
  UNUSED_FN EnumerateSecurityPackagesA;
  UNUSED_FN QueryCredentialsAttributesA;
  ACQUIRE_CREDENTIALS_HANDLE_FN_A AcquireCredentialsHandleA;
  FREE_CREDENTIALS_HANDLE_FN FreeCredentialsHandle;
  UNUSED_FN Reserved2;
  INITIALIZE_SECURITY_CONTEXT_FN_A InitializeSecurityContextA;
  UNUSED_FN AcceptSecurityContext;
  UNUSED_FN CompleteAuthToken;
  DELETE_SECURITY_CONTEXT_FN DeleteSecurityContext;
  APPLY_CONTROL_TOKEN_FN ApplyControlToken;
  QUERY_CONTEXT_ATTRIBUTES_FN_A QueryContextAttributesA;
  UNUSED_FN ImpersonateSecurityContext;
  UNUSED_FN RevertSecurityContext;
  UNUSED_FN MakeSignature;
  UNUSED_FN VerifySignature;
  FREE_CONTEXT_BUFFER_FN FreeContextBuffer;
  UNUSED_FN QuerySecurityPackageInfoA;
  UNUSED_FN Reserved3;
  UNUSED_FN Reserved4;
  UNUSED_FN ExportSecurityContext;
  UNUSED_FN ImportSecurityContextA;
  UNUSED_FN AddCredentialsA;
  UNUSED_FN Reserved8;
  UNUSED_FN QuerySecurityContextToken;
  ENCRYPT_MESSAGE_FN EncryptMessage;
  DECRYPT_MESSAGE_FN DecryptMessage;
};

// The provider's library as the platform loads it: "security.dll" and "secur32.dll"
// name this provider; any other name loads nothing (null).
void* LoadSecurityModule(const char* name);
// The module's "InitSecurityInterfaceA"; null for another name or module.
using INIT_SECURITY_INTERFACE_A = SecurityFunctionTableA* (*)();
INIT_SECURITY_INTERFACE_A GetSecurityProcAddress(void* module, const char* name);

// The host name sent in the handshake (SNI) of the next context made with these
// credentials; empty or an address literal sends none. Not a platform call: the
// platform takes it from the target name, which here is the session cache key.
SECURITY_STATUS SetCredentialServerName(PCredHandle credential, const char* name);

// One TLS record at the start of `bytes`: 1 complete (its whole length in *size),
// 0 incomplete (more bytes needed; *size is the whole length once the header is
// there, else 0), -1 not a TLS record (unknown type or version byte, or longer than
// 18432 bytes of body).
int FrameRecord(const unsigned char* bytes, std::uint32_t count, std::uint32_t* size);

// Not a platform call: the fatal alert the peer ended the context with, in words
// for the user ("The server requires a client certificate (TLS alert certificate
// required)."); empty when none came. A server that asked for a client certificate
// and got none is named so also where it answers with a general handshake failure.
// `unread` (bytes received and not given to the context yet, whole records first) is
// read for the alert when none came before; its data is lost, so this is for a
// context about to be deleted.
std::string PeerAlertText(PCtxtHandle context, const void* unread = nullptr, std::uint32_t count = 0);

// Drops every cached session (tests).
void ClearSessionCache();

}  // namespace sspi

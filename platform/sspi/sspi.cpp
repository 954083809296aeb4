#include "platform/sspi/sspi.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/sspi/ClientCert.h"

namespace sspi {

namespace {

constexpr std::uint32_t kRecordHeader = 5;
constexpr std::uint32_t kMaxRecordBody = 18432;  // 2^14 plus the largest expansion allowed
constexpr std::uint32_t kMaxMessage = 16384;
// Room behind a record for its MAC, padding and tag, and for a short record
// (a key update answer) that must leave before it.
constexpr std::uint32_t kTrailer = 512;
constexpr std::size_t kSessionsPerKey = 4;

struct Credential {
  SSL_CTX* ctx = nullptr;
  std::string cacheKey;  // client certificate and protocol mask
  std::string serverName;
};

struct Context {
  SSL* ssl = nullptr;
  BIO* in = nullptr;   // OpenSSL reads the records of the caller's buffer from `source`
  BIO* out = nullptr;  // records OpenSSL writes: into `sink` while encrypting, else `pending`
  std::string cacheKey;
  // The whole records of the caller's input during a step, read in place; what
  // OpenSSL has not read of them when the step ends goes back as extra.
  const unsigned char* source = nullptr;
  std::size_t sourceLeft = 0;
  std::string pending;  // output not handed out yet
  unsigned char* sink = nullptr;  // the caller's record buffer during EncryptMessage
  std::size_t sinkRoom = 0, sinkUsed = 0;
  bool shutdown = false;
  bool certRequested = false;
  bool certRequestReported = false;
  bool certAskedFor = false;  // the server asked for a client certificate, in any handshake
  int peerAlert = -1;         // the fatal alert the peer sent, when one came
  bool completePending = false;
  bool established = false;
  bool closed = false;  // the peer's close_notify arrived
  // Application data that arrived during a renegotiation, handed out by the next
  // DecryptMessage (from `handed`, which stays valid until the call after).
  std::string stash, handed;
  // Sessions this connection put in the cache (compared by address only: the cache
  // may have let them go since).
  std::vector<SSL_SESSION*> cached;
};

// Sessions by cache key, oldest first.
std::mutex g_cacheMutex;
std::map<std::string, std::deque<SSL_SESSION*>>& Cache() {
  static auto* cache = new std::map<std::string, std::deque<SSL_SESSION*>>;
  return *cache;
}

int g_contextIndex = -1;

Context* ContextOf(const SSL* ssl) { return static_cast<Context*>(SSL_get_ex_data(ssl, g_contextIndex)); }

int NewSession(SSL* ssl, SSL_SESSION* session) {
  Context* c = ContextOf(ssl);
  if (!c || !SSL_SESSION_is_resumable(session)) return 0;
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto& list = Cache()[c->cacheKey];
  list.push_back(session);
  c->cached.push_back(session);
  while (list.size() > kSessionsPerKey) {
    SSL_SESSION_free(list.front());
    list.pop_front();
  }
  return 1;  // the cache keeps the reference
}

void ForgetSessions(Context* c) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto it = Cache().find(c->cacheKey);
  if (it == Cache().end()) return;
  auto& list = it->second;
  for (auto s = list.begin(); s != list.end();) {
    if (std::find(c->cached.begin(), c->cached.end(), *s) != c->cached.end()) {
      SSL_SESSION_free(*s);
      s = list.erase(s);
    } else {
      ++s;
    }
  }
}

// The newest session of the key that no other server name is tied to: OpenSSL
// would send the name a server acknowledged for the old session.
void OfferCachedSession(Context* c, const std::string& serverName) {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  auto it = Cache().find(c->cacheKey);
  if (it == Cache().end()) return;
  for (auto s = it->second.rbegin(); s != it->second.rend(); ++s) {
    const char* name = SSL_SESSION_get0_hostname(*s);
    if (!name || serverName == name) {
      // A copy: a connection that ends without a close notification marks its
      // session not resumable, and the cached one must stay usable for the others
      // (an FTP data connection reset after a failed transfer must not leave the
      // next one without its control connection's session).
      SSL_SESSION* copy = SSL_SESSION_dup(*s);
      SSL_set_session(c->ssl, copy ? copy : *s);
      if (copy) SSL_SESSION_free(copy);
      return;
    }
  }
}

void MessageSeen(int writing, int, int contentType, const void* bytes, std::size_t length, SSL* ssl, void*) {
  if (writing || length == 0) return;
  const auto* b = static_cast<const unsigned char*>(bytes);
  Context* c = ContextOf(ssl);
  if (!c) return;
  if (contentType == SSL3_RT_HANDSHAKE && b[0] == SSL3_MT_CERTIFICATE_REQUEST) {
    c->certRequested = c->certAskedFor = true;
  } else if (contentType == SSL3_RT_ALERT && length >= 2 && b[0] == SSL3_AL_FATAL) {
    c->peerAlert = b[1];
  }
}

Credential* CredentialOf(PCredHandle h) {
  return h ? reinterpret_cast<Credential*>(h->dwLower) : nullptr;
}
Context* ContextOf(PCtxtHandle h) { return h ? reinterpret_cast<Context*>(h->dwLower) : nullptr; }

bool IsAddressLiteral(const std::string& name) {
  unsigned char buffer[16];
  std::string bare = name;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return inet_pton(AF_INET, bare.c_str(), buffer) == 1 || inet_pton(AF_INET6, bare.c_str(), buffer) == 1;
}

// OpenSSL reads the records straight from the caller's buffer; with nothing left
// it is told to wait for more, as from a socket without data.
int InputRead(BIO* b, char* bytes, int count) {
  auto* c = static_cast<Context*>(BIO_get_data(b));
  BIO_clear_retry_flags(b);
  if (count <= 0) return 0;
  if (c->sourceLeft == 0) {
    BIO_set_retry_read(b);
    return -1;
  }
  const std::size_t n = std::min(c->sourceLeft, static_cast<std::size_t>(count));
  std::memcpy(bytes, c->source, n);
  c->source += n;
  c->sourceLeft -= n;
  return static_cast<int>(n);
}

long InputControl(BIO* b, int command, long, void*) {
  if (command == BIO_CTRL_PENDING) return static_cast<long>(static_cast<Context*>(BIO_get_data(b))->sourceLeft);
  return command == BIO_CTRL_FLUSH ? 1 : 0;
}

// OpenSSL's output goes where it is wanted as it is written: an upload's records
// straight into the caller's buffer, anything else (handshake, alerts, an answer to
// a key update) to `pending`. Nothing is held in between.
int OutputWrite(BIO* b, const char* bytes, int count) {
  auto* c = static_cast<Context*>(BIO_get_data(b));
  if (count <= 0) return 0;
  const auto n = static_cast<std::size_t>(count);
  if (c->sink && c->pending.empty() && c->sinkRoom - c->sinkUsed >= n) {
    std::memcpy(c->sink + c->sinkUsed, bytes, n);
    c->sinkUsed += n;
  } else {
    c->pending.append(bytes, n);
  }
  return count;
}

long OutputControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int Created(BIO* b) {
  BIO_set_init(b, 1);
  return 1;
}

BIO_METHOD* Method(const char* name, int (*read)(BIO*, char*, int), int (*write)(BIO*, const char*, int),
                   long (*control)(BIO*, int, long, void*)) {
  BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, name);
  if (!m) return nullptr;
  if (read) BIO_meth_set_read(m, read);
  if (write) BIO_meth_set_write(m, write);
  BIO_meth_set_ctrl(m, control);
  BIO_meth_set_create(m, Created);
  return m;
}

BIO* NewBIO(Context* c, bool input) {
  static BIO_METHOD* const in = Method("record input", InputRead, nullptr, InputControl);
  static BIO_METHOD* const out = Method("record output", nullptr, OutputWrite, OutputControl);
  BIO_METHOD* method = input ? in : out;
  if (!method) return nullptr;
  BIO* b = BIO_new(method);
  if (b) BIO_set_data(b, c);
  return b;
}

// Hands the pending output over as a provider-allocated token (an empty token
// when there is none).
SECURITY_STATUS GiveToken(Context* c, SecBufferDesc* output) {
  if (!output || output->cBuffers < 1) return SEC_E_INVALID_TOKEN;
  SecBuffer& token = output->pBuffers[0];
  token.BufferType = SECBUFFER_TOKEN;
  token.cbBuffer = 0;
  token.pvBuffer = nullptr;
  if (c->pending.empty()) return SEC_E_OK;
  void* p = std::malloc(c->pending.size());
  if (!p) return SEC_E_INSUFFICIENT_MEMORY;
  std::memcpy(p, c->pending.data(), c->pending.size());
  token.pvBuffer = p;
  token.cbBuffer = static_cast<ULONG>(c->pending.size());
  c->pending.clear();
  return SEC_E_OK;
}

// The status of a failed OpenSSL call.
SECURITY_STATUS FailureStatus(SSL* ssl, int result) {
  const int error = SSL_get_error(ssl, result);
  unsigned long e = ERR_peek_last_error();
  ERR_clear_error();
  if (error == SSL_ERROR_SSL && ERR_GET_LIB(e) == ERR_LIB_SSL) {
    const int reason = ERR_GET_REASON(e);
    switch (reason) {
      case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
      case SSL_R_DECRYPTION_FAILED:
        return SEC_E_DECRYPT_FAILURE;
      case SSL_R_NO_PROTOCOLS_AVAILABLE:
      case SSL_R_UNSUPPORTED_PROTOCOL:
      case SSL_R_WRONG_SSL_VERSION:
      case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        return SEC_E_UNSUPPORTED_FUNCTION;
      case SSL_R_NO_SHARED_CIPHER:
      case SSL_R_NO_CIPHERS_AVAILABLE:
      case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
        return SEC_E_ALGORITHM_MISMATCH;
      default:
        break;
    }
  }
  if (error == SSL_ERROR_SYSCALL || error == SSL_ERROR_SSL) return SEC_E_ILLEGAL_MESSAGE;
  return SEC_E_INTERNAL_ERROR;
}

// Walks the complete records at the start of the bytes: their total length in
// *whole; false when a record is malformed.
bool WholeRecords(const unsigned char* bytes, std::uint32_t count, std::uint32_t* whole) {
  std::uint32_t at = 0;
  bool wellFormed = true;
  for (;;) {
    std::uint32_t size = 0;
    const int r = FrameRecord(bytes + at, count - at, &size);
    if (r < 0) wellFormed = false;
    if (r <= 0) break;
    at += size;
  }
  *whole = at;
  return wellFormed;
}

SecBuffer* FindBuffer(SecBufferDesc* d, ULONG type, ULONG from = 0) {
  if (!d) return nullptr;
  for (ULONG i = from; i < d->cBuffers; ++i)
    if (d->pBuffers[i].BufferType == type) return &d->pBuffers[i];
  return nullptr;
}

// The unconsumed tail of the input, as the platform reports it: the second input
// buffer becomes SECBUFFER_EXTRA with the count of the last bytes not used.
void ReportExtra(SecBufferDesc* input, std::uint32_t extra) {
  if (!input || input->cBuffers < 2) return;
  SecBuffer& b = input->pBuffers[1];
  if (extra) {
    b.BufferType = SECBUFFER_EXTRA;
    b.cbBuffer = extra;
  } else {
    b.BufferType = SECBUFFER_EMPTY;
    b.cbBuffer = 0;
  }
}

// ---- the table's entry points ----

SECURITY_STATUS AcquireCredentialsHandleA(const char*, const char* package, ULONG use, void*, void* authData,
                                          void*, void*, PCredHandle credential, TimeStamp* expiry) {
  if (!credential) return SEC_E_INVALID_HANDLE;
  if (!package || (strcasecmp(package, kChannelPackage) != 0 && strcasecmp(package, "Schannel") != 0))
    return SEC_E_SECPKG_NOT_FOUND;
  if (use != SECPKG_CRED_OUTBOUND) return SEC_E_UNSUPPORTED_FUNCTION;  // client side only
  const auto* cred = static_cast<const SCHANNEL_CRED*>(authData);
  if (cred && cred->dwVersion != SCHANNEL_CRED_VERSION) return SEC_E_UNKNOWN_CREDENTIALS;
  const ULONG mask = cred ? cred->grbitEnabledProtocols : SP_PROT_TLS1_0_CLIENT;
  // TLS 1.0 stands for "1.0 and later"; the others add their own version.
  int low = 0, high = 0;
  bool without12 = false;
  if (mask & SP_PROT_TLS1_0_CLIENT) {
    low = TLS1_VERSION;
  } else {
    const bool v11 = mask & SP_PROT_TLS1_1_CLIENT, v12 = mask & SP_PROT_TLS1_2_CLIENT,
               v13 = mask & SP_PROT_TLS1_3_CLIENT;
    if (!v11 && !v12 && !v13) return SEC_E_ALGORITHM_MISMATCH;
    low = v11 ? TLS1_1_VERSION : v12 ? TLS1_2_VERSION : TLS1_3_VERSION;
    high = v13 ? TLS1_3_VERSION : v12 ? TLS1_2_VERSION : TLS1_1_VERSION;
    without12 = v11 && v13 && !v12;
  }
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (!ctx) return SEC_E_INSUFFICIENT_MEMORY;
  // The configured minimum stays when it is higher (OpenSSL's level has no 1.0, 1.1).
  if (low > SSL_CTX_get_min_proto_version(ctx)) SSL_CTX_set_min_proto_version(ctx, low);
  if (high) SSL_CTX_set_max_proto_version(ctx, high);
  if (without12) SSL_CTX_set_options(ctx, SSL_OP_NO_TLSv1_2);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);  // the caller checks the server itself
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, NewSession);
  SSL_CTX_set_msg_callback(ctx, MessageSeen);
  auto* c = new Credential;
  c->ctx = ctx;
  c->cacheKey = std::to_string(mask) + "\n";
  if (cred && cred->cCreds > 0 && cred->paCred && cred->paCred[0]) {
    std::string identity;
    if (!UseClientCertificate(ctx, cred->paCred[0], &identity)) {
      SSL_CTX_free(ctx);
      delete c;
      return SEC_E_NO_CREDENTIALS;
    }
    c->cacheKey += identity;
  }
  credential->dwLower = reinterpret_cast<std::uintptr_t>(c);
  credential->dwUpper = 0;
  if (expiry) *expiry = TimeStamp{0xffffffffu, 0x7fffffff};
  return SEC_E_OK;
}

SECURITY_STATUS FreeCredentialsHandle(PCredHandle credential) {
  Credential* c = CredentialOf(credential);
  if (!c) return SEC_E_INVALID_HANDLE;
  SSL_CTX_free(c->ctx);  // contexts made with it hold their own reference
  delete c;
  credential->dwLower = credential->dwUpper = 0;
  return SEC_E_OK;
}

SECURITY_STATUS DeleteSecurityContext(PCtxtHandle context) {
  Context* c = ContextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  // A connection given up without our close notification (reset after a failed
  // transfer) leaves no session to resume: the server drops it alike, and offering it
  // would cost the next connection its resumption.
  if (!c->cached.empty() && !(SSL_get_shutdown(c->ssl) & SSL_SENT_SHUTDOWN)) ForgetSessions(c);
  SSL_free(c->ssl);  // frees both BIOs
  delete c;
  context->dwLower = context->dwUpper = 0;
  return SEC_E_OK;
}

SECURITY_STATUS NewContext(Credential* cred, const char* target, Context** made) {
  if (g_contextIndex < 0) g_contextIndex = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  auto* c = new Context;
  c->ssl = SSL_new(cred->ctx);
  c->in = NewBIO(c, true);
  c->out = NewBIO(c, false);
  if (!c->ssl || !c->in || !c->out) {
    if (c->ssl) SSL_free(c->ssl);
    BIO_free(c->in);
    BIO_free(c->out);
    delete c;
    return SEC_E_INSUFFICIENT_MEMORY;
  }
  SSL_set_bio(c->ssl, c->in, c->out);
  SSL_set_connect_state(c->ssl);
  SSL_set_ex_data(c->ssl, g_contextIndex, c);
  std::string sni;
  if (!cred->serverName.empty() && !IsAddressLiteral(cred->serverName)) {
    sni = cred->serverName;
    SSL_set_tlsext_host_name(c->ssl, sni.c_str());
  }
  c->cacheKey = std::string(target ? target : "") + "\n" + cred->cacheKey;
  OfferCachedSession(c, sni);
  *made = c;
  return SEC_E_OK;
}

// Reads whatever the records hold into the stash: 1 once the handshake under way
// has finished, else OpenSSL's failed result (SSL_ERROR_WANT_READ for "more").
int ReadAll(Context* c) {
  unsigned char chunk[kMaxMessage];
  for (;;) {
    const int r = SSL_read(c->ssl, chunk, sizeof chunk);
    if (r > 0) {
      c->stash.append(reinterpret_cast<char*>(chunk), static_cast<std::size_t>(r));
      continue;
    }
    if (SSL_get_error(c->ssl, r) == SSL_ERROR_WANT_READ && !SSL_in_init(c->ssl)) return 1;
    return r;
  }
}

SECURITY_STATUS InitializeSecurityContextA(PCredHandle credential, PCtxtHandle context, const char* target, ULONG,
                                           ULONG, ULONG, SecBufferDesc* input, ULONG, PCtxtHandle newContext,
                                           SecBufferDesc* output, ULONG* attributes, TimeStamp*) {
  if (attributes) *attributes = 0;
  Context* c = ContextOf(context);
  if (!c) {
    Credential* cred = CredentialOf(credential);
    if (!cred || !newContext) return SEC_E_INVALID_HANDLE;
    if (SECURITY_STATUS s = NewContext(cred, target, &c)) return s;
    newContext->dwLower = reinterpret_cast<std::uintptr_t>(c);
    newContext->dwUpper = 0;
    const int r = SSL_do_handshake(c->ssl);
    if (r <= 0 && SSL_get_error(c->ssl, r) != SSL_ERROR_WANT_READ) {
      const SECURITY_STATUS s = FailureStatus(c->ssl, r);
      DeleteSecurityContext(newContext);
      return s;
    }
    if (SECURITY_STATUS s = GiveToken(c, output)) return s;
    return SEC_I_CONTINUE_NEEDED;
  }
  if (newContext && newContext != context) *newContext = *context;

  if (c->shutdown) {
    // The close notification.
    if (!c->closed || SSL_get_shutdown(c->ssl) != 0) SSL_shutdown(c->ssl);
    ERR_clear_error();
    c->shutdown = false;
    return GiveToken(c, output);
  }
  if (c->completePending) {
    c->completePending = false;
    ReportExtra(input, input && input->cBuffers > 0 ? input->pBuffers[0].cbBuffer : 0);
    if (SECURITY_STATUS s = GiveToken(c, output)) return s;
    return SEC_E_OK;
  }

  SecBuffer* in = input && input->cBuffers > 0 ? &input->pBuffers[0] : nullptr;
  const auto* bytes = in ? static_cast<const unsigned char*>(in->pvBuffer) : nullptr;
  const std::uint32_t count = in && bytes ? in->cbBuffer : 0;
  std::uint32_t whole = 0;
  if (!WholeRecords(bytes, count, &whole)) {
    // What came before the bytes that are no record is read first: a server's alert
    // followed by a text in clear still names its reason.
    if (whole) PeerAlertText(context, bytes, whole);
    SSL_set_shutdown(c->ssl, SSL_SENT_SHUTDOWN);
    return SEC_E_ILLEGAL_MESSAGE;
  }
  if (whole == 0 && count > 0 && c->pending.empty()) return SEC_E_INCOMPLETE_MESSAGE;
  c->source = bytes;
  c->sourceLeft = whole;
  int r;
  if (c->established) {
    // A renegotiation: the server may go on sending data until its hello, which
    // only a read takes; it waits for the next DecryptMessage.
    r = ReadAll(c);
  } else {
    r = SSL_do_handshake(c->ssl);
  }
  // What OpenSSL left unread of the records, and the partial record behind them.
  const auto unread = static_cast<std::uint32_t>(c->sourceLeft);
  c->source = nullptr;
  c->sourceLeft = 0;
  const std::uint32_t extra = unread + (count - whole);
  if (r == 1 || SSL_get_error(c->ssl, r) == SSL_ERROR_WANT_READ) {
    ERR_clear_error();
    ReportExtra(input, extra);
    if (r == 1) c->established = true;
    if (c->certRequested && !c->certRequestReported) {
      // Reported once; the answer leaves with the next step.
      c->certRequestReported = true;
      c->completePending = r == 1;
      if (output && output->cBuffers > 0) output->pBuffers[0] = SecBuffer{0, SECBUFFER_TOKEN, nullptr};
      return SEC_I_INCOMPLETE_CREDENTIALS;
    }
    if (SECURITY_STATUS s = GiveToken(c, output)) return s;
    if (r == 1) {
      c->certRequested = c->certRequestReported = false;  // a renegotiation may ask again
      return SEC_E_OK;
    }
    return SEC_I_CONTINUE_NEEDED;
  }
  const SECURITY_STATUS status = FailureStatus(c->ssl, r);
  // The alert OpenSSL wrote goes out as the token of the failure.
  if (GiveToken(c, output) == SEC_E_OK && output && output->pBuffers[0].cbBuffer && attributes)
    *attributes |= ISC_RET_EXTENDED_ERROR;
  return status;
}

SECURITY_STATUS ApplyControlToken(PCtxtHandle context, SecBufferDesc* input) {
  Context* c = ContextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  SecBuffer* token = FindBuffer(input, SECBUFFER_TOKEN);
  if (!token || token->cbBuffer != 4 || !token->pvBuffer) return SEC_E_INVALID_TOKEN;
  ULONG value;
  std::memcpy(&value, token->pvBuffer, 4);
  if (value != SCHANNEL_SHUTDOWN) return SEC_E_UNSUPPORTED_FUNCTION;
  c->shutdown = true;
  return SEC_E_OK;
}

ALG_ID CipherId(const SSL_CIPHER* cipher, ULONG* strength) {
  const int nid = SSL_CIPHER_get_cipher_nid(cipher);
  *strength = static_cast<ULONG>(SSL_CIPHER_get_bits(cipher, nullptr));
  switch (nid) {
    case NID_aes_128_cbc:
    case NID_aes_128_gcm:
    case NID_aes_128_ccm:
      return CALG_AES_128;
    case NID_aes_192_cbc:
      return CALG_AES_192;
    case NID_aes_256_cbc:
    case NID_aes_256_gcm:
    case NID_aes_256_ccm:
      return CALG_AES_256;
    case NID_des_ede3_cbc:
      return CALG_3DES;
    case NID_rc4:
      return CALG_RC4;
    default:
      return 0;
  }
}

ALG_ID HashId(const SSL_CIPHER* cipher, ULONG* strength) {
  // AEAD suites have no MAC: their handshake digest stands for it.
  int nid = SSL_CIPHER_get_digest_nid(cipher);
  if (nid == NID_undef) {
    if (const EVP_MD* md = SSL_CIPHER_get_handshake_digest(cipher)) nid = EVP_MD_get_type(md);
  }
  const EVP_MD* md = EVP_get_digestbynid(nid);
  *strength = md ? static_cast<ULONG>(EVP_MD_get_size(md) * 8) : 0;
  switch (nid) {
    case NID_md5:
      return CALG_MD5;
    case NID_sha1:
      return CALG_SHA1;
    case NID_sha256:
      return CALG_SHA_256;
    case NID_sha384:
      return CALG_SHA_384;
    default:
      *strength = 0;
      return 0;
  }
}

ALG_ID ExchangeId(SSL* ssl, const SSL_CIPHER* cipher, ULONG* strength) {
  *strength = 0;
  const int kx = SSL_CIPHER_get_kx_nid(cipher);
  if (kx == NID_kx_rsa) {
    EVP_PKEY* key = SSL_get0_peer_certificate(ssl) ? X509_get0_pubkey(SSL_get0_peer_certificate(ssl)) : nullptr;
    if (key) *strength = static_cast<ULONG>(EVP_PKEY_get_bits(key));
    return CALG_RSA_KEYX;
  }
  EVP_PKEY* temp = nullptr;
  if (SSL_get_peer_tmp_key(ssl, &temp) != 1) temp = nullptr;
  ALG_ID id = 0;
  if (kx == NID_kx_ecdhe || kx == NID_kx_ecdhe_psk) {
    id = CALG_ECDH_EPHEM;
  } else if (kx == NID_kx_dhe || kx == NID_kx_dhe_psk) {
    id = CALG_DH_EPHEM;
  } else if (kx == NID_kx_any && temp) {
    // TLS 1.3: the group decides.
    const int type = EVP_PKEY_get_base_id(temp);
    id = type == EVP_PKEY_DH ? CALG_DH_EPHEM : CALG_ECDH_EPHEM;
  }
  if (id && temp) *strength = static_cast<ULONG>(EVP_PKEY_get_bits(temp));
  EVP_PKEY_free(temp);
  return id;
}

SECURITY_STATUS QueryContextAttributesA(PCtxtHandle context, ULONG attribute, void* buffer) {
  Context* c = ContextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  if (!buffer) return SEC_E_INVALID_TOKEN;
  if (attribute == SECPKG_ATTR_STREAM_SIZES) {
    if (!c->established) return SEC_E_INVALID_HANDLE;
    *static_cast<SecPkgContext_StreamSizes*>(buffer) = {kRecordHeader, kTrailer, kMaxMessage, 4, 16};
    return SEC_E_OK;
  }
  if (attribute == SECPKG_ATTR_CONNECTION_INFO) {
    const SSL_CIPHER* cipher = SSL_get_current_cipher(c->ssl);
    if (!c->established || !cipher) return SEC_E_INVALID_HANDLE;
    SecPkgContext_ConnectionInfo info{};
    switch (SSL_version(c->ssl)) {
      case TLS1_VERSION: info.dwProtocol = SP_PROT_TLS1_0_CLIENT; break;
      case TLS1_1_VERSION: info.dwProtocol = SP_PROT_TLS1_1_CLIENT; break;
      case TLS1_2_VERSION: info.dwProtocol = SP_PROT_TLS1_2_CLIENT; break;
      case TLS1_3_VERSION: info.dwProtocol = SP_PROT_TLS1_3_CLIENT; break;
      default: info.dwProtocol = 0; break;
    }
    info.aiCipher = CipherId(cipher, &info.dwCipherStrength);
    info.aiHash = HashId(cipher, &info.dwHashStrength);
    info.aiExch = ExchangeId(c->ssl, cipher, &info.dwExchStrength);
    *static_cast<SecPkgContext_ConnectionInfo*>(buffer) = info;
    return SEC_E_OK;
  }
  if (attribute == SECPKG_ATTR_REMOTE_CERT_CONTEXT) {
    X509* leaf = SSL_get0_peer_certificate(c->ssl);
    if (!leaf) return SEC_E_NO_CREDENTIALS;
    const void* made = RemoteCertificateContext(leaf, SSL_get_peer_cert_chain(c->ssl));
    if (!made) return SEC_E_INSUFFICIENT_MEMORY;
    *static_cast<const void**>(buffer) = made;
    return SEC_E_OK;
  }
  return SEC_E_UNSUPPORTED_FUNCTION;
}

SECURITY_STATUS FreeContextBuffer(void* buffer) {
  std::free(buffer);
  return SEC_E_OK;
}

SECURITY_STATUS EncryptMessage(PCtxtHandle context, ULONG, SecBufferDesc* message, ULONG) {
  Context* c = ContextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  if (!c->established || SSL_in_init(c->ssl)) return SEC_E_INVALID_HANDLE;
  SecBuffer* header = FindBuffer(message, SECBUFFER_STREAM_HEADER);
  SecBuffer* data = FindBuffer(message, SECBUFFER_DATA);
  SecBuffer* trailer = FindBuffer(message, SECBUFFER_STREAM_TRAILER);
  if (!header || !data || !trailer || !header->pvBuffer) return SEC_E_INVALID_TOKEN;
  if (data->cbBuffer > kMaxMessage) return SEC_E_BUFFER_TOO_SMALL;
  auto* start = static_cast<unsigned char*>(header->pvBuffer);
  // The three buffers lie one after the other, as the caller laid them out.
  if (data->pvBuffer != start + header->cbBuffer ||
      trailer->pvBuffer != static_cast<unsigned char*>(data->pvBuffer) + data->cbBuffer)
    return SEC_E_INVALID_TOKEN;
  const std::size_t room = std::size_t{header->cbBuffer} + data->cbBuffer + trailer->cbBuffer;
  // The record is written straight into the caller's buffer, over the plaintext
  // OpenSSL has copied by then. Whatever must leave first (pending output, the answer
  // to a key update) would land on plaintext not yet read: then everything goes
  // through `pending` and is copied after. (A handshake under way was refused above.)
  const bool direct = c->pending.empty() && SSL_get_key_update_type(c->ssl) == SSL_KEY_UPDATE_NONE;
  if (direct) {
    c->sink = start;
    c->sinkRoom = room;
    c->sinkUsed = 0;
  }
  const int r = data->cbBuffer ? SSL_write(c->ssl, data->pvBuffer, static_cast<int>(data->cbBuffer)) : 1;
  std::size_t total = c->sinkUsed;
  c->sink = nullptr;
  c->sinkUsed = 0;
  if (r <= 0) {
    // Nothing written is lost: it waits for the next call.
    c->pending.insert(0, reinterpret_cast<const char*>(start), total);
    return FailureStatus(c->ssl, r);
  }
  if (!c->pending.empty()) {
    if (total + c->pending.size() > room) return SEC_E_BUFFER_TOO_SMALL;  // cannot happen with the sizes given
    std::memcpy(start + total, c->pending.data(), c->pending.size());
    total += c->pending.size();
    c->pending.clear();
  }
  const ULONG plain = data->cbBuffer;
  // Labels only: the caller sends header, data and trailer as one run of bytes.
  header->cbBuffer = std::min<ULONG>(total, kRecordHeader);
  data->pvBuffer = start + header->cbBuffer;
  data->cbBuffer = std::min<ULONG>(plain, total - header->cbBuffer);
  trailer->pvBuffer = start + header->cbBuffer + data->cbBuffer;
  trailer->cbBuffer = total - header->cbBuffer - data->cbBuffer;
  return SEC_E_OK;
}

SECURITY_STATUS DecryptMessage(PCtxtHandle context, SecBufferDesc* message, ULONG, ULONG*) {
  Context* c = ContextOf(context);
  if (!c) return SEC_E_INVALID_HANDLE;
  if (!message || message->cBuffers < 4) return SEC_E_INVALID_TOKEN;
  SecBuffer* b = message->pBuffers;
  if (b[0].BufferType != SECBUFFER_DATA || (!b[0].pvBuffer && b[0].cbBuffer)) return SEC_E_INVALID_TOKEN;
  auto* bytes = static_cast<unsigned char*>(b[0].pvBuffer);
  const std::uint32_t count = b[0].cbBuffer;
  if (!c->stash.empty()) {
    // Data that came during a renegotiation goes first; the input waits.
    c->handed.swap(c->stash);
    c->stash.clear();
    b[0] = SecBuffer{0, SECBUFFER_STREAM_HEADER, bytes};
    b[1] = SecBuffer{static_cast<ULONG>(c->handed.size()), SECBUFFER_DATA, c->handed.data()};
    b[2] = SecBuffer{0, SECBUFFER_STREAM_TRAILER, bytes};
    b[3] = count ? SecBuffer{count, SECBUFFER_EXTRA, bytes} : SecBuffer{0, SECBUFFER_EMPTY, nullptr};
    return SEC_E_OK;
  }
  std::uint32_t size = 0;
  const int framed = FrameRecord(bytes, count, &size);
  if (framed < 0) return SEC_E_ILLEGAL_MESSAGE;
  if (framed == 0) return SEC_E_INCOMPLETE_MESSAGE;
  if (c->closed) return SEC_I_CONTEXT_EXPIRED;
  // The plaintext goes over the record, behind its header, unless the caller made
  // room for it elsewhere: no record carries more than kMaxMessage bytes of it.
  const std::uint32_t body = size - kRecordHeader;
  const bool elsewhere = b[1].BufferType == SECBUFFER_EMPTY && b[1].pvBuffer &&
                         b[1].cbBuffer >= std::min(body, kMaxMessage);
  auto* plain = elsewhere ? static_cast<unsigned char*>(b[1].pvBuffer) : bytes + kRecordHeader;
  const std::uint32_t room = elsewhere ? b[1].cbBuffer : body;
  // OpenSSL takes the whole record into its own buffer before it writes any
  // plaintext, so writing over the record loses nothing.
  c->source = bytes;
  c->sourceLeft = size;
  std::uint32_t n = 0;
  SECURITY_STATUS status = SEC_E_OK;
  for (;;) {
    const int r = SSL_read(c->ssl, plain + n, static_cast<int>(std::min<std::uint32_t>(room - n, INT_MAX)));
    if (r > 0) {
      n += static_cast<std::uint32_t>(r);
      if (c->sourceLeft == 0 && SSL_pending(c->ssl) == 0) break;  // the record is read
      if (n == room) {
        status = SEC_E_INTERNAL_ERROR;  // cannot be: the room holds any record's plaintext
        break;
      }
      continue;
    }
    const int error = SSL_get_error(c->ssl, r);
    if (error == SSL_ERROR_WANT_READ) {
      ERR_clear_error();
    } else if (error == SSL_ERROR_ZERO_RETURN) {
      ERR_clear_error();
      c->closed = true;
      status = SEC_I_CONTEXT_EXPIRED;
    } else {
      status = FailureStatus(c->ssl, r);
    }
    break;
  }
  c->source = nullptr;
  c->sourceLeft = 0;
  if (status < 0) return status;
  // Anything OpenSSL answered (a key update, a renegotiation's first flight) is in
  // `pending`: it leaves before the next record.
  if (status == SEC_E_OK && SSL_in_init(c->ssl)) status = SEC_I_RENEGOTIATE;
  const std::uint32_t over = elsewhere ? 0 : n;  // plaintext bytes lying in the record
  b[0] = SecBuffer{kRecordHeader, SECBUFFER_STREAM_HEADER, bytes};
  b[1] = SecBuffer{n, SECBUFFER_DATA, plain};
  b[2] = SecBuffer{body - over, SECBUFFER_STREAM_TRAILER, bytes + kRecordHeader + over};
  if (count > size)
    b[3] = SecBuffer{count - size, SECBUFFER_EXTRA, bytes + size};
  else
    b[3] = SecBuffer{0, SECBUFFER_EMPTY, nullptr};
  return status;
}

SecurityFunctionTableA g_table = {
    1,
    nullptr,
    nullptr,
    AcquireCredentialsHandleA,
    FreeCredentialsHandle,
    nullptr,
    InitializeSecurityContextA,
    nullptr,
    nullptr,
    DeleteSecurityContext,
    ApplyControlToken,
    QueryContextAttributesA,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    FreeContextBuffer,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    EncryptMessage,
    DecryptMessage,
};

SecurityFunctionTableA* InitSecurityInterfaceA() { return &g_table; }

int g_module;  // the address stands for the loaded library

}  // namespace

int FrameRecord(const unsigned char* bytes, std::uint32_t count, std::uint32_t* size) {
  *size = 0;
  if (count >= 1 && (bytes[0] < 20 || bytes[0] > 23)) return -1;  // change_cipher_spec .. application_data
  if (count >= 2 && bytes[1] != 3) return -1;
  if (count < kRecordHeader) return 0;
  const std::uint32_t body = (std::uint32_t{bytes[3]} << 8) | bytes[4];
  if (body > kMaxRecordBody) return -1;
  *size = kRecordHeader + body;
  return count < *size ? 0 : 1;
}

void* LoadSecurityModule(const char* name) {
  if (!name) return nullptr;
  if (strcasecmp(name, "security.dll") == 0 || strcasecmp(name, "secur32.dll") == 0) return &g_module;
  return nullptr;
}

INIT_SECURITY_INTERFACE_A GetSecurityProcAddress(void* module, const char* name) {
  if (module != &g_module || !name || std::strcmp(name, "InitSecurityInterfaceA") != 0) return nullptr;
  return InitSecurityInterfaceA;
}

SECURITY_STATUS SetCredentialServerName(PCredHandle credential, const char* name) {
  Credential* c = CredentialOf(credential);
  if (!c) return SEC_E_INVALID_HANDLE;
  c->serverName = name ? name : "";
  return SEC_E_OK;
}

std::string PeerAlertText(PCtxtHandle context, const void* unread, std::uint32_t count) {
  Context* c = ContextOf(context);
  if (!c) return {};
  std::uint32_t whole = 0;
  if (c->peerAlert < 0 && unread && count && !c->source) {
    // Records that came and were not read yet may hold the alert: read for it,
    // the data going nowhere (the context is on its way out).
    WholeRecords(static_cast<const unsigned char*>(unread), count, &whole);
    c->source = static_cast<const unsigned char*>(unread);
    c->sourceLeft = whole;
    unsigned char scratch[kMaxMessage];
    while (c->sourceLeft > 0 && c->peerAlert < 0 && SSL_read(c->ssl, scratch, sizeof scratch) > 0) {
    }
    ERR_clear_error();
    c->source = nullptr;
    c->sourceLeft = 0;
  }
  if (c->peerAlert < 0) return {};
  // OpenSSL's names, but for the one TLS 1.3 added that it leaves unnamed.
  std::string name = SSL_alert_desc_string_long(c->peerAlert);
  if (c->peerAlert == SSL_AD_CERTIFICATE_REQUIRED)
    name = "certificate required";
  else if (name == "unknown")
    name = std::to_string(c->peerAlert);
  const std::string alert = " (TLS alert " + name + ").";
  const bool sent = SSL_get_certificate(c->ssl) != nullptr;
  switch (c->peerAlert) {
    case SSL_AD_CERTIFICATE_REQUIRED:
      return "The server requires a client certificate" + alert;
    case SSL_AD_HANDSHAKE_FAILURE:
      // What a server of TLS 1.2 answers a missing certificate with.
      if (c->certAskedFor && !sent) return "The server requires a client certificate" + alert;
      break;
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
      if (c->certAskedFor && sent) return "The server refused the client certificate" + alert;
      if (c->certAskedFor) return "The server requires a client certificate" + alert;
      break;
    default:
      break;
  }
  return "The server ended the TLS session" + alert;
}

void ClearSessionCache() {
  std::lock_guard<std::mutex> lock(g_cacheMutex);
  for (auto& [key, list] : Cache())
    for (SSL_SESSION* s : list) SSL_SESSION_free(s);
  Cache().clear();
}

}  // namespace sspi

#pragma once
// Where the security provider meets the certificate library: the client
// certificate of the credentials and the server's certificate of a context.
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <string>

namespace sspi {

// Puts the certificate context's certificate and private key into the OpenSSL
// context; `identity` gets bytes that tell this certificate apart in the session
// cache. false when the certificate or its key cannot be used.
bool UseClientCertificate(SSL_CTX* ctx, const void* certContext, std::string* identity);

// A certificate context of the server's certificate whose store holds the other
// certificates the server sent; the caller frees it with the certificate library.
// Null when it cannot be made.
const void* RemoteCertificateContext(X509* leaf, STACK_OF(X509)* sent);

}  // namespace sspi

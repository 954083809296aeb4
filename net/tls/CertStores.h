// Codes and helpers of the client-certificate stores; the operations themselves
// are CWsock's (net/core/Wsock.h), defined in CertStores.cpp.
#pragma once

#include <cstdint>

#include "net/core/DynStr.h"

inline constexpr int kStoreNotOpened = 271;  // "The certificate store could not be opened (0x%x)."
inline constexpr int kCertNotDecoded = 280;  // "The certificate could not be decoded (error 0x%x)."
// A subject the TLS settings name that no certificate of their store matches:
// "The certificate \"<subject>\" could not be found (0x%x)."
inline constexpr int kCertNotFound = 272;

// The platform's private-key blob (PRIVATEKEYBLOB, RSA key exchange) of the
// "RSA PRIVATE KEY" block of a PEM text, its fields sized from the modulus's bit
// length. 0, 200, 446 or 447.
int PemKeyBlob(const char* text, std::uint32_t length, DynStr& blob);

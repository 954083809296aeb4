// The TLS session of every connection, over the platform security provider: the
// provider's function table, credentials, the client handshake, record encryption
// and decryption, the close notification, and StartTLS on an open connection. The
// socket core reaches it through TlsCoreInterface, installed by LoadSecurityInterface.
#pragma once

#include <cstdint>

#include "platform/sspi/sspi.h"

// How the protocol of a connection starts TLS.
enum TSSLStartMode : std::uint8_t { sslAutomatic = 0, sslImplicit = 1, sslExplicit = 2, sslNone = 3 };

// Where SSLCertStore's client certificate comes from.
enum TCertStoreType : std::uint8_t { sstUser = 0, sstMachine = 1, sstPFXFile = 2, sstPFXBlob = 3, sstPEMKey = 4 };

namespace tls_error {
inline constexpr int kCredentials = 273;
inline constexpr int kChain = 274;
inline constexpr int kVerifyChain = 275;
inline constexpr int kHandshake = 276;
inline constexpr int kVerifyServerCert = 280;
inline constexpr int kNoServerCert = 281;
inline constexpr int kEncrypt = 283;
inline constexpr int kDecrypt = 284;
inline constexpr int kServerName = 285;
}  // namespace tls_error

// Loads the certificate library and the security provider, copies the provider's
// function table and installs the TLS core for the socket core. The table, or null
// when the provider is missing (every TLS operation then fails with 270).
sspi::SecurityFunctionTableA* LoadSecurityInterface();

// The unit's copy of the provider's table (all zero until loaded or when missing).
sspi::SecurityFunctionTableA& SecurityTable();

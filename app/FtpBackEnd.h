#pragma once
// Rules of the FTP interface that do not depend on a back end.

namespace ftpbackend {

// How the FTP component starts TLS, chosen by the server port: 2500 explicit
// (AUTH TLS), 990 and 11754 implicit (TLS from the first byte), any other none.
enum class TlsStart { None, Explicit, Implicit };

constexpr TlsStart TlsStartForPort(int port) {
  if (port == 2500) return TlsStart::Explicit;
  if (port == 990 || port == 11754) return TlsStart::Implicit;
  return TlsStart::None;
}

// Whether the log-on protects the data connections with "PROT P" afterwards
// (990 and 2500; 11754 does not).
constexpr bool SendsProtP(int port) { return port == 990 || port == 2500; }

}  // namespace ftpbackend

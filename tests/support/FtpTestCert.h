// The certificate of a TLS FTP test server.
#pragma once

#include "tests/support/FtpServer.h"
#include "tests/support/TlsTestPort.h"

namespace tmtest {

// The server shows the test leaf (localhost, 127.0.0.1) followed by its intermediate,
// as a server sends them; a client trusts it through the test root (TlsTrustTest).
inline void ServeTestCertificate(FtpServer::Options& o) {
  o.certFile = TlsTestMaker().LeafChain();
  o.keyFile = TlsTestMaker().Leaf().key;
}

}  // namespace tmtest

// The decision on the server at the end of every handshake: the certificate check,
// the accepted certificate, SSLServerCert and the SSLServerAuthentication event.
#pragma once

#include "platform/sspi/sspi.h"

class CInternalIPPort;

// Obtains, checks and records the server certificate of the context and lets the
// application's handler decide; *accept is the decision. 0, or 270 when the
// provider cannot give the certificate at all.
int DecideOnServerCert(CInternalIPPort& port, sspi::PCtxtHandle context, bool* accept);

// The text of a chain-policy status value ("(unknown status code)" for others).
const char* CertStatusText(std::uint32_t status);

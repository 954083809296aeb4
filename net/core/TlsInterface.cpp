/*
 * Keeps the installed TLS core in one atomic pointer, null until set.
 */
#include "net/core/TlsInterface.h"

#include <atomic>

namespace {
std::atomic<TlsCoreInterface*> g_tlsCore{nullptr};
}

TlsCoreInterface* TlsCore() { return g_tlsCore.load(); }
void SetTlsCore(TlsCoreInterface* core) { g_tlsCore.store(core); }

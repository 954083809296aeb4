// The record framer over bytes that arrive in random pieces: whatever the split,
// the same records come out in the same order, a malformed header is refused at
// the same place, and nothing is read past the bytes given. The pieces then go
// through a client handshake as a server's answer would.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/sspi/sspi.h"

namespace {

struct Framed {
  std::vector<std::uint32_t> sizes;
  bool refused = false;
};

// Frames the whole input at once.
Framed Whole(const unsigned char* data, std::uint32_t size) {
  Framed f;
  std::uint32_t at = 0;
  for (;;) {
    std::uint32_t n = 0;
    const int r = sspi::FrameRecord(data + at, size - at, &n);
    if (r < 0) f.refused = true;
    if (r <= 0) break;
    f.sizes.push_back(n);
    at += n;
  }
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2 || size > 70000) return 0;
  std::uint32_t seed = data[0];
  data += 1;
  size -= 1;
  const Framed expected = Whole(data, static_cast<std::uint32_t>(size));

  // The same bytes in pieces of pseudo-random sizes, each piece in a buffer of
  // its own so that a read past it is caught by the sanitizers.
  Framed got;
  std::vector<unsigned char> pending;
  std::size_t at = 0;
  while (at < size && !got.refused) {
    seed = seed * 1103515245u + 12345u;
    const std::size_t piece = 1 + (seed >> 16) % 37;
    const std::size_t n = piece < size - at ? piece : size - at;
    pending.insert(pending.end(), data + at, data + at + n);
    at += n;
    for (;;) {
      std::vector<unsigned char> exact(pending);
      std::uint32_t record = 0;
      const int r = sspi::FrameRecord(exact.data(), static_cast<std::uint32_t>(exact.size()), &record);
      if (r < 0) got.refused = true;
      if (r <= 0) break;
      got.sizes.push_back(record);
      pending.erase(pending.begin(), pending.begin() + record);
    }
  }
  if (got.sizes != expected.sizes || got.refused != expected.refused) std::abort();

  // The bytes as a server's answer to a client hello, in the same pieces.
  static sspi::SecurityFunctionTableA* table =
      sspi::GetSecurityProcAddress(sspi::LoadSecurityModule("secur32.dll"), "InitSecurityInterfaceA")();
  static sspi::CredHandle cred = [] {
    sspi::CredHandle h;
    sspi::SCHANNEL_CRED c{};
    c.dwVersion = sspi::SCHANNEL_CRED_VERSION;
    c.grbitEnabledProtocols = sspi::SP_PROT_TLS1_0_CLIENT;
    table->AcquireCredentialsHandleA(nullptr, sspi::kChannelPackage, sspi::SECPKG_CRED_OUTBOUND, nullptr, &c,
                                     nullptr, nullptr, &h, nullptr);
    return h;
  }();
  sspi::CtxtHandle ctx;
  sspi::SecBuffer token{0, sspi::SECBUFFER_TOKEN, nullptr};
  sspi::SecBufferDesc out{0, 1, &token};
  sspi::ULONG attributes;
  if (table->InitializeSecurityContextA(&cred, nullptr, "fuzz", 0xC11C, 0, 0x10, nullptr, 0, &ctx, &out,
                                        &attributes, nullptr) != sspi::SEC_I_CONTINUE_NEEDED)
    std::abort();
  table->FreeContextBuffer(token.pvBuffer);
  std::vector<unsigned char> input;
  for (at = 0; at < size;) {
    const std::size_t n = std::min<std::size_t>(size - at, 1 + data[at] % 64);
    input.insert(input.end(), data + at, data + at + n);
    at += n;
    sspi::SecBuffer in[2] = {{static_cast<sspi::ULONG>(input.size()), sspi::SECBUFFER_TOKEN, input.data()},
                             {0, sspi::SECBUFFER_EMPTY, nullptr}};
    sspi::SecBufferDesc inDesc{0, 2, in};
    token = {0, sspi::SECBUFFER_TOKEN, nullptr};
    const sspi::SECURITY_STATUS s = table->InitializeSecurityContextA(&cred, &ctx, nullptr, 0xC11C, 0, 0x10, &inDesc,
                                                                      0, &ctx, &out, &attributes, nullptr);
    if (token.pvBuffer) table->FreeContextBuffer(token.pvBuffer);
    if (s == sspi::SEC_E_INCOMPLETE_MESSAGE) continue;  // nothing taken
    if (s < 0) break;
    if (in[1].BufferType == sspi::SECBUFFER_EXTRA) {
      if (in[1].cbBuffer > input.size()) std::abort();
      input.erase(input.begin(), input.end() - in[1].cbBuffer);
    } else {
      input.clear();
    }
  }
  table->DeleteSecurityContext(&ctx);
  return 0;
}

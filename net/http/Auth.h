// Basic and Digest authorization values (MD5 and MD5-sess; qop auth and auth-int).
#pragma once

#include <cstdint>
#include <string>

#include "net/core/Encoders.h"

namespace http {

struct DigestChallenge {
  std::string realm, qop, algorithm = "md5", nonce, opaque;
};

// Reads the parameters of a "Digest ..." challenge (quoted values may hold escaped
// characters). qop becomes "auth-int" when offered, else "auth" when offered, else
// the server's text. false when the value is no Digest challenge.
bool ParseDigestChallenge(const std::string& value, DigestChallenge& out);

std::string BasicValue(const std::string& user, const std::string& password);

struct DigestInput {
  std::string user, password, method, uri;
  std::string cnonce;
  std::uint32_t nc = 1;
  // MD5 of the entity body for auth-int, as 32 lower-case hexadecimal digits.
  std::string bodyHash;
};

// The response digits (32 lower-case hexadecimal digits).
std::string DigestResponse(const DigestChallenge& c, const DigestInput& in);
// The whole "Digest ..." value; values quoted with `"` and `\` escaped.
// Returns 151 for a qop other than auth or auth-int.
int DigestValue(const DigestChallenge& c, const DigestInput& in, std::string& out);

std::string Md5Hex(const std::string& bytes);
// The digest of a running MD5 as 32 lower-case hexadecimal digits.
std::string DigestHex(Md5Context& ctx);
std::string QuoteValue(const std::string& value);

}  // namespace http

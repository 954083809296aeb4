/*
 * Builds the values of Basic and Digest authorization. For Digest, ParseDigestChallenge first
 * splits the server's challenge into a DigestChallenge; DigestValue then joins that with the
 * caller's DigestInput, and calls DigestResponse for the digits that prove knowledge of the
 * password. No state is kept between calls, so the caller supplies the nonce count, the cnonce
 * and, for auth-int, the body hash.
 */
#include "net/http/Auth.h"

#include <strings.h>

#include <cstdio>

#include "net/core/DynStr.h"
#include "net/core/Encoders.h"

namespace http {

std::string Md5Hex(const std::string& bytes) {
  Md5Context ctx;
  Md5Init(ctx);
  Md5Update(ctx, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  return DigestHex(ctx);
}

std::string DigestHex(Md5Context& ctx) {
  DynStr hex;
  HexLower(hex, Md5Final(ctx), 16);
  return std::string(hex.Data(), hex.Length());
}

std::string QuoteValue(const std::string& value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string BasicValue(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  DynStr b64;
  Base64Encode(b64, plain.data(), static_cast<std::uint32_t>(plain.size()), false);
  return "Basic " + std::string(b64.Data(), b64.Length());
}

bool ParseDigestChallenge(const std::string& v, DigestChallenge& out) {
  std::size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  // The scheme must be a whole word in any case: "digest realm=x" passes, "Digestive" does not.
  if (strncasecmp(v.c_str() + i, "Digest", 6) != 0 || (i + 6 < v.size() && v[i + 6] != ' ' && v[i + 6] != '\t'))
    return false;
  // Cleared only once the scheme matches, so a refused value leaves out untouched; parameters that
  // are absent keep their defaults, such as algorithm "md5".
  out = DigestChallenge{};
  i += 6;
  while (i < v.size()) {
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t' || v[i] == ',')) ++i;
    const std::size_t eq = v.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = v.substr(i, eq - i);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    i = eq + 1;
    while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
    std::string value;
    if (i < v.size() && v[i] == '"') {
      ++i;
      while (i < v.size() && v[i] != '"') {
        // The backslash is dropped and the next character taken literally, so an escaped quote
        // does not end the value.
        if (v[i] == '\\' && i + 1 < v.size()) ++i;
        value += v[i++];
      }
      // Steps over the closing quote; an unterminated value has simply run to the end of the text.
      if (i < v.size()) ++i;
    } else {
      const std::size_t comma = v.find(',', i);
      value = v.substr(i, comma == std::string::npos ? std::string::npos : comma - i);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      i = comma == std::string::npos ? v.size() : comma;
    }
    if (!strcasecmp(name.c_str(), "realm")) out.realm = value;
    else if (!strcasecmp(name.c_str(), "qop")) out.qop = value;
    else if (!strcasecmp(name.c_str(), "algorithm")) out.algorithm = value;
    else if (!strcasecmp(name.c_str(), "nonce")) out.nonce = value;
    else if (!strcasecmp(name.c_str(), "opaque")) out.opaque = value;
  }
  // Tested first because "auth" is also found inside "auth-int": an offer of "auth,auth-int"
  // becomes "auth-int".
  if (out.qop.find("auth-int") != std::string::npos) out.qop = "auth-int";
  else if (out.qop.find("auth") != std::string::npos) out.qop = "auth";
  return true;
}

namespace {
std::string NcText(std::uint32_t nc) {
  char buf[16];
  // Eight digits with leading zeros, so 1 gives "00000001"; the hash and the header both use this
  // text and must agree.
  std::snprintf(buf, sizeof buf, "%08x", nc);
  return buf;
}
}  // namespace

std::string DigestResponse(const DigestChallenge& c, const DigestInput& in) {
  std::string a1;
  const bool sess = !strcasecmp(c.algorithm.c_str(), "MD5-sess");
  if (sess || !strcasecmp(c.algorithm.c_str(), "MD5")) {
    a1 = in.user + ":" + c.realm + ":" + in.password;
    if (sess) a1 = Md5Hex(a1) + ":" + c.nonce + ":" + in.cnonce;
  }
  std::string a2 = in.method + ":" + in.uri;
  if (c.qop == "auth-int") a2 += ":" + in.bodyHash;
  std::string x;
  // Without a qop this stays empty, and the hash covers only the A1 hash, the nonce and the A2
  // hash.
  if (!c.qop.empty()) x = NcText(in.nc) + ":" + in.cnonce + ":" + c.qop + ":";
  return Md5Hex(Md5Hex(a1) + ":" + c.nonce + ":" + x + Md5Hex(a2));
}

int DigestValue(const DigestChallenge& c, const DigestInput& in, std::string& out) {
  out = "Digest username=" + QuoteValue(in.user) + ", realm=" + QuoteValue(c.realm) + ", nonce=" +
        QuoteValue(c.nonce) + ", uri=" + QuoteValue(in.uri) + ", algorithm=" + QuoteValue(c.algorithm);
  if (!c.qop.empty()) {
    // On this return out already holds the first part of the value, so callers must check the
    // result before using it.
    if (c.qop != "auth" && c.qop != "auth-int") return 151;
    out += ", qop=" + QuoteValue(c.qop) + ", nc=" + QuoteValue(NcText(in.nc)) + ", cnonce=" + QuoteValue(in.cnonce);
  }
  out += ", response=" + QuoteValue(DigestResponse(c, in));
  if (!c.opaque.empty()) out += ", opaque=" + QuoteValue(c.opaque);
  return 0;
}

}  // namespace http

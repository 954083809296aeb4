// URLs of the HTTP client: the generic syntax (scheme, authority, path, query,
// fragment), reference resolution against a base URL, and the request target.
//
// Only what a request needs is kept: the fragment is dropped at once, since it is
// never sent.
#pragma once

#include <cstdint>
#include <string>

namespace http {

inline constexpr int kBadPort = 116;  // a port outside 1-65535

struct UrlParts {
  bool hasScheme = false;
  std::string scheme;
  bool hasAuthority = false;
  std::string user, password;
  bool hasUser = false, hasPassword = false;
  std::string host;
  std::string portText;  // as written; empty = none
  std::string path;
  bool hasQuery = false;
  std::string query;
};

// Splits a URL reference. A text before the first ":" is the scheme only when it has
// the scheme syntax (a letter, then letters, digits, "+", "-", ".") and no "/", "?"
// or "#" comes before that colon.
UrlParts SplitUrl(const std::string& text);
// Joins the parts again (the inverse of SplitUrl, without credentials).
std::string JoinUrl(const UrlParts& parts);
// Resolves a reference against an absolute base (RFC 3986, section 5.2).
UrlParts Resolve(const UrlParts& base, const UrlParts& reference);
std::string RemoveDotSegments(const std::string& path);
// The port of the parts: `fallback` when none is written, -1 when it is not a
// number from 1 to 65535.
std::int32_t PortOf(const UrlParts& parts, std::int32_t fallback);
// Path and query as sent in the request line: begins with "/", the bytes up to 0x20
// and from 0x7F are percent-encoded.
std::string RequestTarget(const UrlParts& parts);
// Percent-decoding of user and password ("%41" is "A"; a "%" without two hex
// digits stays as it is).
std::string PercentDecode(const std::string& text);
// CR, LF or NUL: a value that would cut a request line or header apart.
bool HasLineBreak(const std::string& text);
// Extra header lines as sent: a bare LF becomes CR LF and every line ends in CR LF.
// False for a CR alone, a NUL or an empty line inside (it would end the header block).
bool HeaderLines(const std::string& text, std::string& out);

}  // namespace http

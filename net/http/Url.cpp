/*
 * Cuts URLs into parts, combines them and writes them back as text for a request. SplitUrl yields
 * the UrlParts the others work on; Resolve applies a reference to a base, and JoinUrl, PortOf and
 * RequestTarget turn parts into what a request needs. The flags tell an absent part from an empty
 * one. Path and query are not escaped before RequestTarget, while user and password are decoded at
 * once. HeaderLines works on header text instead.
 */
#include "net/http/Url.h"

#include <cctype>

namespace http {

namespace {

bool IsSchemeChar(char c, bool first) {
  const unsigned char u = static_cast<unsigned char>(c);
  if (std::isalpha(u)) return true;
  return !first && (std::isdigit(u) || c == '+' || c == '-' || c == '.');
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Merge(const UrlParts& base, const std::string& path) {
  if (base.hasAuthority && base.path.empty()) return "/" + path;
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return path;
  return base.path.substr(0, slash + 1) + path;
}

}  // namespace

bool HasLineBreak(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Rewrites lines ended by LF or CR LF to end in CR LF: "A: 1\nB: 2" gives "A: 1\r\nB: 2\r\n".
// After false, out may hold the lines before the bad one.
bool HeaderLines(const std::string& text, std::string& out) {
  out.clear();
  if (text.find('\0') != std::string::npos) return false;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    std::string line = text.substr(start, lf == std::string::npos ? std::string::npos : lf - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = lf == std::string::npos ? text.size() : lf + 1;
    if (line.find('\r') != std::string::npos) return false;
    // A blank line inside the text would end the header block early, so only one at the very end
    // is let through.
    if (line.empty()) {
      if (start >= text.size()) break;  // the end of the text
      return false;
    }
    out += line + "\r\n";
  }
  return true;
}

UrlParts SplitUrl(const std::string& input) {
  UrlParts p;
  std::string text = input;
  const std::size_t hash = text.find('#');
  if (hash != std::string::npos) text.resize(hash);
  std::size_t at = 0;
  const std::size_t colon = text.find(':');
  // A colon counts only before any "/" or "?", so "/a:b" is all path. Without "//", "host:80/x"
  // reads host as the scheme.
  if (colon != std::string::npos && colon > 0 && text.find_first_of("/?") > colon) {
    bool ok = true;
    for (std::size_t i = 0; i < colon && ok; ++i) ok = IsSchemeChar(text[i], i == 0);
    if (ok) {
      p.hasScheme = true;
      p.scheme = text.substr(0, colon);
      at = colon + 1;
    }
  }
  if (text.compare(at, 2, "//") == 0) {
    p.hasAuthority = true;
    at += 2;
    const std::size_t end = std::min(text.find_first_of("/?", at), text.size());
    std::string authority = text.substr(at, end - at);
    at = end;
    const std::size_t atSign = authority.rfind('@');
    if (atSign != std::string::npos) {
      const std::string info = authority.substr(0, atSign);
      authority.erase(0, atSign + 1);
      const std::size_t c = info.find(':');
      p.hasUser = true;
      // Decoded after the cuts, so that an escaped ":" or "@" is data and not a separator.
      p.user = PercentDecode(info.substr(0, c));
      if (c != std::string::npos) {
        p.hasPassword = true;
        p.password = PercentDecode(info.substr(c + 1));
      }
    }
    std::size_t portColon = authority.rfind(':');
    if (!authority.empty() && authority[0] == '[') {
      const std::size_t close = authority.find(']');
      // In "[::1]" the last colon is within the brackets and starts no port; in "[::1]:80" it
      // comes after them.
      if (close != std::string::npos && portColon != std::string::npos && portColon < close) portColon = std::string::npos;
    }
    if (portColon != std::string::npos) {
      p.portText = authority.substr(portColon + 1);
      authority.resize(portColon);
    }
    p.host = authority;
  }
  const std::size_t q = text.find('?', at);
  if (q != std::string::npos) {
    p.path = text.substr(at, q - at);
    p.hasQuery = true;
    p.query = text.substr(q + 1);
  } else {
    p.path = text.substr(at);
  }
  return p;
}

// Leaves out user and password, and keeps "?" for a query that is present but empty.
std::string JoinUrl(const UrlParts& p) {
  std::string out;
  if (p.hasScheme) out += p.scheme + ":";
  if (p.hasAuthority) {
    out += "//" + p.host;
    if (!p.portText.empty()) out += ":" + p.portText;
  }
  out += p.path;
  if (p.hasQuery) out += "?" + p.query;
  return out;
}

std::string RemoveDotSegments(const std::string& path) {
  std::string in = path, out;
  while (!in.empty()) {
    if (in.compare(0, 3, "../") == 0) {
      in.erase(0, 3);
    } else if (in.compare(0, 2, "./") == 0) {
      in.erase(0, 2);
    } else if (in.compare(0, 3, "/./") == 0) {
      in.erase(0, 2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.compare(0, 4, "/../") == 0 || in == "/..") {
      in = in.size() == 3 ? "/" : in.substr(3);
      // Takes back the last segment written: for "/a/b/../c" out shrinks from "/a/b" to "/a" and
      // ends as "/a/c". Above the root out simply stays empty.
      const std::size_t slash = out.rfind('/');
      out.resize(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const std::size_t next = in.find('/', 1);
      const std::size_t n = next == std::string::npos ? in.size() : next;
      out += in.substr(0, n);
      in.erase(0, n);
    }
  }
  return out;
}

UrlParts Resolve(const UrlParts& base, const UrlParts& r) {
  UrlParts t;
  if (r.hasScheme) {
    t = r;
    t.path = RemoveDotSegments(r.path);
    return t;
  }
  if (r.hasAuthority) {
    t = r;
    t.path = RemoveDotSegments(r.path);
  } else {
    t = base;
    // A reference without its own authority does not inherit the base's user and password.
    t.hasUser = t.hasPassword = false;
    t.user.clear();
    t.password.clear();
    // An empty reference keeps the base path, and the base query unless it brings its own; a
    // reference with a path drops the base query.
    if (r.path.empty()) {
      if (r.hasQuery) {
        t.hasQuery = true;
        t.query = r.query;
      }
    } else {
      t.path = r.path[0] == '/' ? RemoveDotSegments(r.path) : RemoveDotSegments(Merge(base, r.path));
      t.hasQuery = r.hasQuery;
      t.query = r.query;
    }
  }
  t.hasScheme = base.hasScheme;
  t.scheme = base.scheme;
  return t;
}

std::int32_t PortOf(const UrlParts& parts, std::int32_t fallback) {
  if (parts.portText.empty()) return fallback;
  // Five digits at most keep port from overflowing; "0" and "70000" reach the range test and give
  // -1.
  if (parts.portText.size() > 5) return -1;
  std::int32_t port = 0;
  for (char c : parts.portText) {
    if (c < '0' || c > '9') return -1;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535 ? port : -1;
}

std::string RequestTarget(const UrlParts& parts) {
  std::string raw = parts.path;
  if (raw.empty() || raw[0] != '/') raw.insert(raw.begin(), '/');
  if (parts.hasQuery) raw += "?" + parts.query;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    const unsigned char u = static_cast<unsigned char>(c);
    // "%" passes unchanged, so escapes already there are not doubled; a space becomes %20, and a
    // raw CR or LF cannot reach the request line.
    if (u <= 0x20 || u >= 0x7F) {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out;
}

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An incomplete or non-hex escape stays as text, so "100%" is unchanged. The result is not
    // scanned again: "%2541" gives "%41".
    if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace http

// Distinguished names as text and back (CertNameToStrA, CertStrToNameA).
//
// The text lists the name's relative distinguished names in their encoded order
// (CERT_NAME_STR_REVERSE_FLAG turns it round), "key=value" separated by ", " (or
// "; ", or CR LF), the values of one multi-valued name joined by " + " unless
// CERT_NAME_STR_NO_PLUS_FLAG. Keys are the platform's X.500 keys (CN, O, OU, C, S,
// L, E ...); other attributes read "OID.<dotted>" in X.500 form and the dotted
// identifier in identifier form. Values holding a separator, quote or outer blank
// are quoted with doubled inner quotes. Texts are Windows-1252.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "platform/crypt32/internal.h"
#include "platform/text.h"

namespace crypt32 {
namespace {

// A row of the key table. Several rows may share one identifier: KeyFor takes the first, so "E" is
// written and never "Email", while CertStrToNameA accepts either. New aliases belong after the
// preferred key.
struct Key {
  const char* name;
  const char* oid;
};
// Text key and attribute, in the platform's preference for output.
constexpr Key kKeys[] = {
    {"CN", "2.5.4.3"},        {"L", "2.5.4.7"},        {"O", "2.5.4.10"},
    {"OU", "2.5.4.11"},       {"E", "1.2.840.113549.1.9.1"}, {"C", "2.5.4.6"},
    {"S", "2.5.4.8"},         {"STREET", "2.5.4.9"},   {"T", "2.5.4.12"},
    {"G", "2.5.4.42"},        {"I", "2.5.4.43"},       {"SN", "2.5.4.4"},
    {"DC", "0.9.2342.19200300.100.1.25"},              {"SERIALNUMBER", "2.5.4.5"},
    {"Description", "2.5.4.13"},                        {"PostalCode", "2.5.4.17"},
    {"POBox", "2.5.4.18"},    {"Phone", "2.5.4.20"},   {"X21Address", "2.5.4.24"},
    {"dnQualifier", "2.5.4.46"},                        {"UID", "0.9.2342.19200300.100.1.1"},
    {"Email", "1.2.840.113549.1.9.1"},                  {"ST", "2.5.4.8"},
    {"SP", "2.5.4.8"},        {"GivenName", "2.5.4.42"}, {"Title", "2.5.4.12"},
};

// The last argument of 1 asks for dotted digits even if the library knows a name for the object.
// An identifier that does not fit the buffer gives an empty string, not a cut one.
std::string OidOf(const ASN1_OBJECT* obj) {
  char buf[128];
  const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  return n > 0 && n < int(sizeof buf) ? std::string(buf, std::size_t(n)) : std::string();
}

// Null means the table has no key, and CertNameToStrA then writes "OID." and the dotted digits.
const char* KeyFor(const std::string& oid) {
  for (const Key& k : kKeys)
    if (oid == k.oid) return k.name;
  return nullptr;
}

// Gives the value as text before any quoting. Unicode string types go through UTF-8 to
// Windows-1252, the single-byte types are taken byte for byte, and other types are shown in
// hexadecimal.
std::string ValueText(const X509_NAME_ENTRY* e) {
  const ASN1_STRING* v = X509_NAME_ENTRY_get_data(e);
  const int type = ASN1_STRING_type(v);
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING: {
      unsigned char* utf8 = nullptr;
      const int n = ASN1_STRING_to_UTF8(&utf8, v);
      // On failure nothing was allocated, so there is nothing to free.
      if (n < 0) return std::string();
      std::string out = platform::Utf8ToCp1252(std::string(reinterpret_cast<char*>(utf8), std::size_t(n)));
      OPENSSL_free(utf8);
      return out;
    }
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
      return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(v)),
                         std::size_t(ASN1_STRING_length(v)));
    default: {
      // Anything else: "#" and the hexadecimal of the value's encoding.
      static const char* hex = "0123456789ABCDEF";
      ASN1_TYPE* t = ASN1_TYPE_new();
      ASN1_TYPE_set1(t, type, v);
      unsigned char* der = nullptr;
      const int n = i2d_ASN1_TYPE(t, &der);
      ASN1_TYPE_free(t);
      std::string out = "#";
      for (int i = 0; i < n; ++i) {
        // The high half of each byte comes first, so 0x1F gives "1F".
        out += hex[der[i] >> 4];
        out += hex[der[i] & 15];
      }
      OPENSSL_free(der);
      return out;
    }
  }
}

// An empty value is quoted too and appears as "". The first test also keeps front() and back() off
// an empty string.
bool NeedsQuotes(const std::string& v) {
  if (v.empty()) return true;
  if (v.front() == ' ' || v.back() == ' ') return true;
  return v.find_first_of(",+=\"\r\n<>#;") != std::string::npos;
}

}  // namespace

// Decodes the name, groups its attributes and writes them with the chosen keys and separators. The
// result counts the terminating zero. A null text or a size of 0 asks for the length needed. A
// shorter buffer gets a cut but terminated text, and the result is then the count written. A name
// that is missing or cannot be decoded gives an empty text and 1.
DWORD CertNameToStrA(DWORD /*encodingType*/, const CERT_NAME_BLOB* name, DWORD strType, LPSTR text,
                     DWORD size) {
  std::string out;
  X509_NAME* n = nullptr;
  if (name && name->pbData) {
    const unsigned char* p = name->pbData;
    n = d2i_X509_NAME(nullptr, &p, long(name->cbData));
  }
  if (n) {
    // The low 16 bits choose the form and the upper bits hold the flags. A form that is neither of
    // the two tested below writes values without keys.
    const DWORD form = strType & 0xFFFF;
    const char* sep = (strType & CERT_NAME_STR_SEMICOLON_FLAG) ? "; "
                      : (strType & CERT_NAME_STR_CRLF_FLAG)    ? "\r\n"
                                                               : ", ";
    const char* plus = (strType & CERT_NAME_STR_NO_PLUS_FLAG) ? sep : " + ";
    // Group the entries by their set.
    std::vector<std::vector<const X509_NAME_ENTRY*>> rdns;
    int lastSet = -1;
    for (int i = 0; i < X509_NAME_entry_count(n); ++i) {
      const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
      const int set = X509_NAME_ENTRY_set(e);
      // Attributes of one multi-valued name share a set number and stand next to each other, so a
      // change of number starts a new group. Sets 0, 0, 1 give a group of two and a group of one.
      if (rdns.empty() || set != lastSet) rdns.emplace_back();
      rdns.back().push_back(e);
      lastSet = set;
    }
    // Turning the groups round, not the single attributes, keeps the order inside a multi-valued
    // name.
    if (strType & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
    bool first = true;
    for (const auto& rdn : rdns) {
      for (std::size_t j = 0; j < rdn.size(); ++j) {
        // The first attribute of a group follows a separator and the others follow the plus sign.
        // Nothing is put before the very first one.
        if (!first) out += j == 0 ? sep : plus;
        first = false;
        const std::string oid = OidOf(X509_NAME_ENTRY_get_object(rdn[j]));
        if (form == CERT_X500_NAME_STR) {
          const char* key = KeyFor(oid);
          out += key ? std::string(key) : "OID." + oid;
          out += '=';
        } else if (form == CERT_OID_NAME_STR) {
          out += oid + "=";
        }
        std::string v = ValueText(rdn[j]);
        if (!(strType & CERT_NAME_STR_NO_QUOTING_FLAG) && NeedsQuotes(v)) {
          std::string q = "\"";
          for (char c : v) {
            // With doubled inner quotes a"b becomes "a""b", which CertStrToNameA reads back as
            // a"b.
            if (c == '"') q += '"';
            q += c;
          }
          v = q + "\"";
        }
        out += v;
      }
    }
    X509_NAME_free(n);
  }
  const DWORD need = DWORD(out.size() + 1);
  if (!text || size == 0) return need;
  // need - 1 leaves out the terminator and size - 1 keeps room for it. For a 5-character text and
  // a size of 4, 3 characters are copied and 4 is returned.
  const DWORD copy = std::min<DWORD>(need - 1, size - 1);
  std::memcpy(text, out.data(), copy);
  text[copy] = 0;
  return copy + 1;
}

namespace {

// Tests for the PrintableString character set, which has no "@", "*", "&" or "_". An empty value
// passes.
bool Printable(const std::string& v) {
  for (unsigned char c : v)
    if (!(std::isalnum(c) || std::strchr(" '()+,-./:=?", c))) return false;
  return true;
}

bool IsDotted(const std::string& s) {
  if (s.empty() || !std::isdigit(static_cast<unsigned char>(s.front())) || s.back() == '.') return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' ? (i + 1 < s.size() && s[i + 1] == '.') : !std::isdigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

}  // namespace

// Parses the text from left to right, one attribute per turn of the loop, and adds each to an
// X509_NAME that is encoded at the end. A parse failure sets error to a place inside the caller's
// text, so that pointer is good only as long as the text is. Null or empty text gives an empty
// name, which is still a valid encoding.
BOOL CertStrToNameA(DWORD /*encodingType*/, LPCSTR text, DWORD strType, void* /*reserved*/,
                    BYTE* encoded, DWORD* size, LPCSTR* error) {
  if (error) *error = nullptr;
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!text) text = "";
  std::string separators;
  if (strType & CERT_NAME_STR_COMMA_FLAG) separators += ',';
  if (strType & CERT_NAME_STR_SEMICOLON_FLAG) separators += ';';
  if (strType & CERT_NAME_STR_CRLF_FLAG) separators += "\r\n";
  // Only when no separator flag is given do both the comma and the semicolon separate. With just
  // CERT_NAME_STR_SEMICOLON_FLAG, a comma is part of the value.
  if (separators.empty()) separators = ",;";
  const bool plusJoins = !(strType & CERT_NAME_STR_NO_PLUS_FLAG);

  X509_NAME* name = X509_NAME_new();
  const char* p = text;
  // Frees the name but knows nothing of obj, so a path that still holds obj must free it before
  // calling this.
  auto fail = [&](const char* at) {
    if (error) *error = at;
    X509_NAME_free(name);
    SetLastError(CRYPT_E_INVALID_X500_STRING);
    return FALSE;
  };
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  bool joinNext = false;
  while (true) {
    while (*p && isBlank(*p)) ++p;
    if (!*p) {
      // The end of the text is fine after a separator, so "CN=a," is accepted. After a plus sign
      // another attribute must follow, so "CN=a+" fails.
      if (joinNext) return fail(p);
      break;
    }
    const char* keyStart = p;
    while (*p && *p != '=') ++p;
    // The key runs up to the next equals sign, whatever lies between. In "x, CN=b" the key is
    // therefore "x, CN", which no table row matches, and the error points at its start.
    if (*p != '=') return fail(keyStart);
    std::string key(keyStart, p);
    while (!key.empty() && isBlank(key.back())) key.pop_back();
    ++p;
    std::string oid;
    if (key.size() > 4 && platform::EqualsNoCase(key.substr(0, 4), "OID.")) key = key.substr(4);
    if (IsDotted(key)) {
      oid = key;
    } else {
      for (const Key& k : kKeys)
        if (platform::EqualsNoCase(key, k.name)) oid = k.oid;
    }
    ASN1_OBJECT* obj = oid.empty() ? nullptr : OBJ_txt2obj(oid.c_str(), 1);
    // An unknown key leaves oid empty and so ends here together with identifiers the library
    // cannot convert.
    if (!obj) return fail(keyStart);
    while (*p == ' ' || *p == '\t') ++p;
    std::string value;
    if (*p == '"') {
      ++p;
      while (true) {
        if (!*p) {
          ASN1_OBJECT_free(obj);
          return fail(p);
        }
        if (*p == '"') {
          // A doubled quote stands for one quote in the value; a single one closes it. Separators,
          // plus signs and blanks between the quotes are kept.
          if (p[1] == '"') {
            value += '"';
            p += 2;
            continue;
          }
          ++p;
          break;
        }
        value += *p++;
      }
      while (*p == ' ' || *p == '\t') ++p;
      // After the closing quote only the end of the text, a separator or a joining plus sign may
      // follow, so "a"b is refused.
      if (*p && separators.find(*p) == std::string::npos && !(plusJoins && *p == '+')) {
        ASN1_OBJECT_free(obj);
        return fail(p);
      }
    } else {
      while (*p && separators.find(*p) == std::string::npos && !(plusJoins && *p == '+')) value += *p++;
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
    }
    int type;
    // The string type goes by the attribute first: country takes PrintableString, mail address and
    // domain component take IA5String. For the others the content decides, and only the UTF-8 case
    // needs converting from Windows-1252.
    if (oid == "2.5.4.6") {
      type = V_ASN1_PRINTABLESTRING;
    } else if (oid == "1.2.840.113549.1.9.1" || oid == "0.9.2342.19200300.100.1.25") {
      type = V_ASN1_IA5STRING;
    } else if (Printable(value)) {
      type = V_ASN1_PRINTABLESTRING;
    } else {
      type = V_ASN1_UTF8STRING;
      value = platform::Cp1252ToUtf8(value);
    }
    // The last argument is -1 to join the set of the entry before and 0 to start a new one. The
    // entry gets its own copy of the object and the value, so obj is freed right after.
    const int ok = X509_NAME_add_entry_by_OBJ(name, obj, type,
                                              reinterpret_cast<const unsigned char*>(value.data()),
                                              int(value.size()), -1, joinNext ? -1 : 0);
    ASN1_OBJECT_free(obj);
    if (!ok) return fail(keyStart);
    joinNext = false;
    if (!*p) break;
    if (plusJoins && *p == '+') joinNext = true;
    ++p;
    // A CR LF pair counts as one separator.
    if (*p == '\n' && p[-1] == '\r') ++p;
  }
  unsigned char* der = nullptr;
  const int n = i2d_X509_NAME(name, &der);
  X509_NAME_free(name);
  if (n <= 0) {
    SetLastError(CRYPT_E_INVALID_X500_STRING);
    return FALSE;
  }
  // The encoding is copied out through CopyOut, which also handles the caller's size, before the
  // library's buffer is freed.
  const BOOL ok = detail::CopyOut(der, std::size_t(n), encoded, size);
  OPENSSL_free(der);
  return ok;
}

}  // namespace crypt32

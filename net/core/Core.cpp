/*
 * Holds the basics shared by the components: splitting a configuration text into name, index and
 * value, converting values, and describing socket errors. ConfigSetting::Parse prepares a setting,
 * Config compares its name and either stores the value or answers a query. Answers and error texts
 * share the one Message field, so a later call that changes it also replaces an earlier answer.
 * SetError fills in a text only where no more specific one has been left there.
 */
#include "net/core/Core.h"

#include <cstdio>
#include <cstring>

#include "platform/text.h"

namespace {

// Every 8-bit text of the program is Windows-1252 (never the Japanese 932).
constexpr int kAnsiCodePage = 1252;

struct WinsockError {
  int code;
  const char* text;
};

// Searched in this order; the descriptions are the ones users see in messages.
constexpr WinsockError kWinsockErrors[] = {
    {10004, "Interrupted system call"},
    {10009, "Bad file number"},
    {10013, "Access denied"},
    {10014, "Bad address"},
    {10022, "Invalid argument"},
    {10024, "Too many open files"},
    {10035, "Operation would block"},
    {10036, "Operation now in progress"},
    {10037, "Operation already in progress"},
    {10038, "Socket operation on non-socket"},
    {10039, "Destination address required"},
    {10040, "Message too long"},
    {10041, "Protocol wrong type for socket"},
    {10042, "Bad protocol option"},
    {10043, "Protocol not supported"},
    {10044, "Socket type not supported"},
    {10045, "Operation not supported on socket"},
    {10046, "Protocol family not supported"},
    {10047, "Address family not supported by protocol family"},
    {10048, "Address already in use"},
    {10049, "Can't assign requested address"},
    {10050, "Network is down"},
    {10051, "Network is unreachable"},
    {10052, "Net dropped connection or reset"},
    {10053, "Software caused connection abort"},
    {10054, "Connection reset by peer"},
    {10055, "No buffer space available"},
    {10056, "Socket is already connected"},
    {10057, "Socket is not connected"},
    {10058, "Can't send after socket shutdown"},
    {10059, "Too many references, can't splice"},
    {10060, "Connection timed out"},
    {10061, "Connection refused"},
    {10062, "Too many levels of symbolic links"},
    {10063, "File name too long"},
    {10064, "Host is down"},
    {10065, "No route to host"},
    {10066, "Directory not empt"},
    {10067, "Too many processes"},
    {10068, "Too many users"},
    {10069, "Disc Quota Exceeded"},
    {10070, "Stale NFS file handle"},
    {10071, "Too many levels of remote in path"},
    {10091, "Network subsystem is unavailable"},
    {10092, "WINSOCK DLL Version out of range"},
    {10093, "Winsock not loaded yet (WSANOTINITIALISED)"},
    {11001, "Host not found"},
    {11002, "Non-authoritative 'Host not found' (try again or check DNS setup)"},
    {11003, "Non-recoverable errors: FORMERR, REFUSED, NOTIMP"},
    {11004, "Valid name, no data record (check DNS setup)"},
};

}  // namespace

// Returns 0 or the error of a failed text operation. "Name[3]=a=b" gives the name "Name", index 3
// and value "a=b" with Query 0; "Name" alone has no "=" and becomes a query.
int ConfigSetting::Parse(const char* text) {
  Name.Clear();
  Value.Clear();
  Query = 0;
  const char* p = text ? text : "";
  while (*p && *p != '=') {
    if (*p == '[' || *p == '(') {
      // Either closing bracket ends the index, whichever one opened it. Characters after it still
      // belong to the name, so "Ab[2]Cd" gives "AbCd" with index 2.
      const char* digits = ++p;
      while (*p && *p != ']' && *p != ')') ++p;
      if (!*p) break;  // no closing bracket: the rest is dropped
      DynStr index;
      if (int rc = index.Set(std::uint32_t(p - digits), digits)) return rc;
      Index = ConfigValueInt2(index.Data());
      ++p;
      continue;
    }
    if (int rc = Name.AppendChar(*p)) return rc;
    ++p;
  }
  if (*p == '=') {
    // Everything after the first "=" is the value, further "=" included; a
    // trailing "=" sets the empty text.
    return Value.SetText(p + 1);
  }
  Query = 1;
  return 0;
}

bool ConfigSetting::Is(const char* name) const {
  return platform::EqualsNoCase(std::string_view(Name.Data(), Name.Length()), name);
}

// Reads an optional minus and then digits up to the first other character: "-12x" gives -12, while
// null, an empty text or a leading space gives 0.
std::int32_t ConfigValueInt(const char* text) {
  if (!text) return 0;
  const bool negative = *text == '-';
  if (negative) ++text;
  // Unsigned, so that too many digits wrap round instead of overflowing a signed value:
  // "4294967295" comes out as -1.
  std::uint32_t v = 0;
  for (; *text >= '0' && *text <= '9'; ++text) v = v * 10 + std::uint32_t(*text - '0');
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

std::int32_t ConfigValueInt2(const char* text) { return ConfigValueInt(text); }

// Takes the digits without a "0x" prefix, which ConfigValueHexOrInt strips first. Letters count
// only in upper case: "1F" gives 1 * 16 + 15 = 31.
std::int32_t ConfigValueHex(const char* text) {
  if (!text) return 0;
  const bool negative = *text == '-';
  if (negative) ++text;
  std::uint32_t v = 0;
  for (;; ++text) {
    std::uint32_t digit;
    if (*text >= '0' && *text <= '9')
      digit = std::uint32_t(*text - '0');
    else if (*text >= 'A' && *text <= 'F')
      digit = std::uint32_t(*text - 'A' + 10);
    else
      break;
    v = v * 16 + digit;
  }
  return static_cast<std::int32_t>(negative ? 0u - v : v);
}

// The prefix alone decides the base: "0x10" gives 16 and "10" gives 10. A null text falls through
// to the decimal reader, which returns 0.
std::int32_t ConfigValueHexOrInt(const char* text) {
  if (text && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return ConfigValueHex(text + 2);
  return ConfigValueInt2(text);
}

// Whatever is not listed here counts as false, null, "on" and "2" included.
bool ConfigValueFlag(const char* text) {
  return text && (platform::EqualsNoCase(text, "true") || platform::EqualsNoCase(text, "yes") ||
                  std::strcmp(text, "1") == 0);
}

// Cuts the text in place at the first c and returns the part behind it: "a:b:c" split at ':'
// leaves "a" and returns "b:c". Without a match it returns the text's end, an empty string, so the
// result is never null.
char* StrSplitAt(char* text, char c) {
  char* p = std::strchr(text, c);
  // For c equal to 0, strchr finds the terminator itself, and the position after it would lie
  // outside the text.
  if (!p || c == 0) return text + std::strlen(text);
  *p = 0;
  return p + 1;
}

// Returns null for a code not in the table. The texts are constants, so the caller must not free
// them.
const char* WinsockErrorDescription(int code) {
  for (const WinsockError& e : kWinsockErrors)
    if (e.code == code) return e.text;
  return nullptr;
}

int CCore::Init() {
  Message.Clear();
  CharsetMode = kAnsiCodePage == 932 ? 1 : 0;
  return 1;
}

void CCore::Reserved() {}

std::intptr_t CCore::WndProc(std::uint32_t, std::uintptr_t, std::intptr_t) { return 0; }

int CCore::Config(ConfigSetting& setting, const char** result) {
  if (setting.Is("CodePage")) {
    if (setting.Query) return AnswerNumber(CodePage, result);
    CodePage = ConfigValueInt(setting.Value.Data());
    return 0;
  }
  if (setting.Is("CharsetMode")) {
    if (setting.Query) return AnswerNumber(CharsetMode, result);
    // Only the low 8 bits are kept, so 257 is stored as 1.
    CharsetMode = static_cast<std::uint8_t>(ConfigValueInt(setting.Value.Data()));
    return 0;
  }
  return UnknownSetting(result);
}

int CCore::AnswerNumber(std::int32_t value, const char** result) {
  // The longest value, "-2147483648", takes 12 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return AnswerText(text, result);
}

int CCore::AnswerFlag(bool value, const char** result) {
  return AnswerText(value ? "True" : "False", result);
}

// The answer points into Message and holds only until that text is changed again, so a caller who
// needs it longer has to copy it. If storing fails, result is not written.
int CCore::AnswerText(const char* value, const char** result) {
  if (int rc = Message.SetText(value)) return rc;
  *result = Message.Data();
  return 0;
}

// Sets result to a constant empty text, so a caller that reads it despite the error code finds a
// valid string.
int CCore::UnknownSetting(const char** result) {
  *result = "";
  Message.SetText("Unknown config setting.");
  return core_error::kUnknownConfig;
}

// Builds texts such as "[10054] Connection reset by peer". Returns 1 if the code has no
// description, though Message is filled in that case too.
int CCore::ErrorText(int code) {
  const char* description = WinsockErrorDescription(code);
  char text[32];
  std::snprintf(text, sizeof text, "[%d] ", code);
  Message.Clear();
  Message.AppendText(text);
  Message.AppendText(description ? description : "(no description available)");
  return description ? 0 : 1;
}

// Returns the code unchanged, so it can stand directly in a return statement. Code 0 leaves
// Message alone; an interrupt or lack of memory replaces it.
int CCore::SetError(int code) {
  if (code == 0) return 0;
  if (code == core_error::kInterrupted)
    Message.SetText("Interrupted.");
  else if (code == core_error::kOutOfMemory)
    Message.SetText("Out of memory.");
  else if (Message.Length() == 0)
    ErrorText(code);
  return code;
}

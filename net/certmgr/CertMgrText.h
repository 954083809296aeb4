// What the certificate manager's units share: the encodings and name form they
// ask the library for, and platform texts in the ANSI code page.
#pragma once

#include <string>

#include "platform/crypt32/crypt32.h"
#include "platform/text.h"

namespace certmgr_text {

inline constexpr crypt32::DWORD kEncoding = crypt32::X509_ASN_ENCODING | crypt32::PKCS_7_ASN_ENCODING;
inline constexpr crypt32::DWORD kNameForm = crypt32::CERT_X500_NAME_STR | crypt32::CERT_NAME_STR_NO_PLUS_FLAG;

// A UTF-16 text (none: empty) in the ANSI code page (Windows-1252).
inline std::string Ansi(const char16_t* text) { return platform::Utf8ToCp1252(platform::Utf16ToUtf8(text)); }

}  // namespace certmgr_text

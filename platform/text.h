#pragma once
// Small byte-text helpers shared by the platform layer. Texts inside the program
// are std::string holding Windows-1252 bytes; case folding is ASCII only, the way
// the profile and file-name comparisons of the program need it.
#include <string>
#include <string_view>

namespace platform {

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
// True when a and b are equal apart from ASCII letter case.
bool EqualsNoCase(std::string_view a, std::string_view b);
// Removes blanks and tabs at both ends.
std::string_view TrimBlanks(std::string_view s);

// Windows-1252 <-> UTF-8, for the edge where texts meet Qt or the terminal.
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D (unassigned) map to the C1 code points of
// the same value so a round trip keeps every byte. Characters that Windows-1252
// cannot hold become '?'; invalid UTF-8 bytes become '?' too.
std::string Cp1252ToUtf8(std::string_view s);
std::string Utf8ToCp1252(std::string_view s);
// A NUL-terminated UTF-16 text (none: empty) in UTF-8.
std::string Utf16ToUtf8(const char16_t* text);

}  // namespace platform

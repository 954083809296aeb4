#pragma once
// Small byte-text helpers shared by the platform layer. Texts inside the program
// are std::string holding Windows-1252 bytes; the profile and file-name comparisons
// fold ASCII case only, the way the program needs them (LowerText serves searches).
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Inline: name comparisons and sorts call it for every byte of every name.
inline char ToLowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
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
// True when `s` is well-formed UTF-8 (file names the program makes always are).
bool IsValidUtf8(std::string_view s);
// The first character of the UTF-8 text that Windows-1252 cannot hold, as its code
// point (U+FFFD for a byte that is no UTF-8); nothing when every character fits.
std::optional<char32_t> FirstNotInCp1252(std::string_view utf8);
// The check of a dialog field kept in an 8-bit file: nothing when every character
// of the UTF-8 `utf8` fits Windows-1252, else the message (Windows-1252) that names
// the field (its label, Windows-1252) and the first character it cannot hold, as a
// box shows it and by its code point.
std::optional<std::string> Cp1252Refusal(std::string_view field, std::string_view utf8);
// A file or folder name (file-system bytes, UTF-8) as Windows-1252 text for a box, a
// memo or a log line. The letters Windows-1252 holds are converted; any other
// character is written as a mark of its code point, "<U+4F8B>" (a byte that is no
// UTF-8 as "<U+FFFD>"), and the "<" of a "<U+" in the name itself as "<U+003C>".
// The log keeps the marks as they are; ShownText turns them back into the letters,
// so a box or memo shows the name as the file manager does. What a user types into
// an input box comes back the same way.
std::string PathText(std::string_view bytes);
// A Windows-1252 text as a widget shows it (UTF-8), each mark PathText writes shown
// as the letter it stands for.
std::string ShownText(std::string_view text);
// A text as PathText writes it with every letter in lower case, for a search that
// ignores case: the letters of Windows-1252 (A-Z, the accented ones, and S, OE, Z and
// Y with their marks) and, as far as the system's Unicode tables know them, the
// letters behind the marks ("<U+0416>" becomes "<U+0436>").
std::string LowerText(std::string_view text);
// One byte of such a text in lower case (a mark is not looked at).
char LowerCp1252(char c);
// The bytes of the UTF-8 `utf8` that a cut at `n` bytes keeps without splitting a
// letter (a fixed-width column of a report): `n`, or less where a letter would be
// cut. A byte that is no UTF-8 counts as a letter of its own.
std::size_t Utf8CutLength(std::string_view utf8, std::size_t n);
// The same for a text as PathText writes it: a cut never falls inside a mark.
std::size_t PathTextCutLength(std::string_view text, std::size_t n);
// A name read from the file system or an 8-bit file, for a new file name: valid
// UTF-8 stays as it is, anything else is taken as Windows-1252 and converted.
std::string FileNameText(std::string_view text);
// A NUL-terminated UTF-16 text (none: empty) in UTF-8.
std::string Utf16ToUtf8(const char16_t* text);

}  // namespace platform

/*
 * Turns a job's header fields into a two-line quoted comma list and back, and builds the name a
 * new header file gets. Writing quotes each value and hands the finished text to the platform
 * layer in one piece; reading splits the text into lines, then the second line into items. Both
 * directions go by position, so the order of the field names is the file's layout. Names for new
 * files come from the job's file name and the patient's name, made fit to stand as one path
 * component.
 */
#include "app/core/HeaderFile.h"

#include <vector>

#include "platform/fs.h"
#include "platform/text.h"

namespace headers {

// The position here is also the index into JobHeaderFields, so reordering shifts the meaning of
// files already written.
const std::array<std::string_view, kFieldCount> kFieldNames = {
    "Account",   "ReportType", "PatientFirstName",   "PatientLastName",    "MedRecNo",
    "PatientNo", "DictatingPhysician", "AttendingPhysician", "VisitDate", "ReportDate",
    "MiscField1", "MiscField2", "TransInitials"};

namespace {

// Doubles inner quotes, so that a "b" becomes "a ""b""" and SplitQuotedCommaList can undo it.
std::string Quoted(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// A break left inside a value would give the file a third line, which ParseHeaderFile refuses. The
// text on either side is joined without a space.
std::string WithoutLineBreaks(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value)
    if (c != '\r' && c != '\n') out += c;
  return out;
}

// Splits like a line-oriented reader: CR LF, LF or CR end a line; text after the
// last line end is one more line, a final line end adds none.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Blanks inside quotes are kept, those around an item are dropped. A quote that is never closed
// takes the rest of the line, commas included.
std::vector<std::string> SplitQuotedCommaList(std::string_view line) {
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = line.size();
  if (n == 0) return items;
  for (;;) {
    while (i < n && IsBlank(line[i])) ++i;
    std::string item;
    if (i < n && line[i] == '"') {
      ++i;
      while (i < n) {
        if (line[i] == '"') {
          if (i + 1 < n && line[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += line[i++];
      }
      // Stray text between the closing quote and the next comma stays with the item.
      size_t start = i;
      while (i < n && line[i] != ',') ++i;
      item += platform::TrimBlanks(line.substr(start, i - start));
    } else {
      size_t start = i;
      while (i < n && line[i] != ',') ++i;
      item = std::string(platform::TrimBlanks(line.substr(start, i - start)));
    }
    items.push_back(std::move(item));
    // Leaving only at the line's end, not after a comma, makes "a," two items, the second empty.
    if (i >= n) break;
    ++i;  // the comma
  }
  return items;
}

}  // namespace

std::string FormatHeaderFile(const JobHeaderFields& values) {
  std::string names;
  std::string line;
  for (int f = 0; f < kFieldCount; ++f) {
    if (f > 0) {
      names += ',';
      line += ',';
    }
    names += Quoted(kFieldNames[f]);
    std::string value = WithoutLineBreaks(values[f]);
    // The report type alone keeps its outer blanks; the quotes carry them through a later read.
    line += Quoted(f == kReportType ? std::string_view(value) : platform::TrimBlanks(value));
  }
  return names + "\r\n" + line + "\r\n";
}

std::optional<JobHeaderFields> ParseHeaderFile(std::string_view text) {
  std::vector<std::string_view> lines = SplitLines(text);
  // The names line is checked only for its opening quote; its names are not compared. An extra
  // blank line already makes three lines and is refused.
  if (lines.size() != 2 || lines[0].empty() || lines[0][0] != '"') return std::nullopt;
  std::vector<std::string> items = SplitQuotedCommaList(lines[1]);
  JobHeaderFields fields;
  // A short line leaves the remaining fields as constructed, and surplus items are ignored.
  for (int f = 0; f < kFieldCount && f < static_cast<int>(items.size()); ++f)
    fields[f] = std::move(items[f]);
  return fields;
}

// An unreadable file and a malformed one both give nullopt, so the caller can't tell them apart.
std::optional<JobHeaderFields> ReadHeaderFile(const std::string& path) {
  std::optional<std::string> text = platform::ReadSmallFile(path);
  if (!text) return std::nullopt;
  return ParseHeaderFile(*text);
}

bool WriteHeaderFile(const std::string& path, const JobHeaderFields& values,
                     std::string* error) {
  std::error_code ec = platform::WriteWholeFile(path, FormatHeaderFile(values));
  // The caller's text is touched only on failure, and a null pointer is allowed.
  if (ec && error) *error = ec.message();
  return !ec;
}

std::string PatientNamePart(std::string_view lastName, std::string_view firstName) {
  // The same value the file's second line carries: no line breaks, no outer blanks.
  std::string name = std::string(platform::TrimBlanks(WithoutLineBreaks(lastName))) + ", " +
                     std::string(platform::TrimBlanks(WithoutLineBreaks(firstName)));
  for (char& c : name) {
    // Where char is signed, Windows-1252 letters from 0x80 up would be negative and count as
    // control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f) c = '_';
  }
  // A run of two or more dots could name a parent folder once joined to a path.
  for (size_t i = 0; i + 1 < name.size(); ++i) {
    // A single dot stays, as in "Smith, J."; "J.." becomes "J__".
    if (name[i] != '.' || name[i + 1] != '.') continue;
    size_t j = i;
    while (j < name.size() && name[j] == '.') name[j++] = '_';
    i = j;
  }
  return name;
}

std::string NewHeaderFileBaseName(std::string_view jobFileName, std::string_view lastName,
                                  std::string_view firstName) {
  std::string stem(jobFileName);
  size_t dot = stem.rfind('.');
  if (dot != std::string::npos) stem.erase(dot);
  // The first two characters are overwritten, not prefixed: "ab12.wav" for Smith, John gives "_
  // 12Smith, John.hdr".
  if (stem.size() >= 1) stem[0] = '_';
  if (stem.size() >= 2) stem[1] = ' ';
  // The patient's name is Windows-1252 text; the job's name is already the file system's.
  return stem + platform::Cp1252ToUtf8(PatientNamePart(lastName, firstName)) + ".hdr";
}

std::string NewHeaderFileName(const std::string& dataFolder, std::string_view jobFileName,
                              std::string_view lastName, std::string_view firstName) {
  std::string folder = dataFolder;
  // An empty data folder gets no slash, which keeps the result relative instead of starting at the
  // root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "Headers/" + NewHeaderFileBaseName(jobFileName, lastName, firstName);
}

}  // namespace headers

#pragma once
// The job header file ("<name>.hdr" in the Headers folder): thirteen short text
// fields that describe the patient and the report.
//
// The file is two lines of 8-bit text, each ended by CR LF: the thirteen field
// names, then the thirteen values, every item in double quotes, items separated
// by single commas, a double quote inside a value written twice.
//
// The reader here is the only one in the program: the local job list's header
// columns and the header dialog both use it, so a file one of them accepts the
// other accepts too.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace headers {

constexpr int kFieldCount = 13;

// Positions in JobHeaderFields.
enum Field {
  kAccount = 0,
  kReportType,
  kPatientFirstName,
  kPatientLastName,
  kMedRecNo,
  kPatientNo,
  kDictatingPhysician,
  kAttendingPhysician,
  kVisitDate,
  kReportDate,
  kMiscField1,
  kMiscField2,
  kTransInitials,
};

// The thirteen values, in the order of kFieldNames.
using JobHeaderFields = std::array<std::string, kFieldCount>;

// The names as the file's first line carries them.
extern const std::array<std::string_view, kFieldCount> kFieldNames;

// The whole file text for `values`: both lines with CR LF. Every value loses its
// leading and trailing blanks except the report type, which is kept as typed;
// CR and LF inside a value are removed (they would break the two-line layout).
std::string FormatHeaderFile(const JobHeaderFields& values);

// Reads a file's text. Nothing unless it has exactly two lines (CR LF, LF or CR
// ends; a last line may lack its end) and the first begins with a double quote.
// The second line is a quoted comma list: blanks around items are ignored, a
// quoted item runs to its closing quote and "" inside it stands for one quote.
// Items past the thirteenth are ignored; missing ones are empty.
std::optional<JobHeaderFields> ParseHeaderFile(std::string_view text);

// ParseHeaderFile of a file on disk; nothing when it cannot be read.
std::optional<JobHeaderFields> ReadHeaderFile(const std::string& path);

// Writes FormatHeaderFile(values) to `path`, replacing the file as a whole: the
// text goes to a temporary file beside it first, so a failed write leaves the
// previous header in place. On failure returns false and sets `error`.
bool WriteHeaderFile(const std::string& path, const JobHeaderFields& values,
                     std::string* error = nullptr);

// The patient part of a new header file's name: trimmed last name, ", ",
// trimmed first name (line breaks removed, as in the file). Characters that could lead the name out of the Headers
// folder or break it ("/", "\", control characters, runs of dots) become "_".
std::string PatientNamePart(std::string_view lastName, std::string_view firstName);

// The file name (no folder) of a new header file: the job file name without its
// extension, its first character made "_" and its second a blank, followed
// directly by PatientNamePart (converted from Windows-1252 to UTF-8), then ".hdr".
std::string NewHeaderFileBaseName(std::string_view jobFileName, std::string_view lastName,
                                  std::string_view firstName);

// dataFolder + "/Headers/" + NewHeaderFileBaseName(...). Does not look at the disk.
std::string NewHeaderFileName(const std::string& dataFolder, std::string_view jobFileName,
                              std::string_view lastName, std::string_view firstName);

}  // namespace headers

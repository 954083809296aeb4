#pragma once
// The reports of the "Custom Report" window over the local job list, written to
// report1.txt in the data folder: the standard report (optionally with the word
// processor's page, paragraph, line, word and character counts) and the six
// turn-around-time reports; and the job properties report (properties.txt) of
// one job. The documents are read as they are on disk by a word processor of the
// report's own (platform::word::CreateReader) that shows nothing and opens them
// read-only without a question: a review the program's word processor holds open is
// never touched, and the program keeps that word processor. Each of its calls has
// an answer within a minute, or the reader is ended and the report stops there,
// saying so in a box. The window gives the busy window, the list's sort, the log
// and the opener through ReportHost.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/JobName.h"
#include "app/core/LocalJobList.h"
#include "platform/clock.h"
#include "platform/word/automation.h"

namespace reports {

// The search fields of the report window that match the start of a column.
enum SearchField : int {
  kAccount,
  kReportType,
  kPatientFirstName,
  kPatientLastName,
  kMedRecNo,
  kPatientNo,
  kDictatingPhysician,
  kAttendingPhysician,
  kMiscField1,
  kMiscField2,
  kTransInitials,
  kJobType,
  kSearchFieldCount
};

// What the user asked for, as typed.
struct Criteria {
  std::array<std::string, kSearchFieldCount> fields;
  // "File Name Contains": Windows-1252, a letter beyond it marked as
  // platform::PathText marks it (as Find's word), so it matches any letters.
  std::string fileName;
  std::optional<platform::DateTime> from; // "Greater Than", when checked
  std::optional<platform::DateTime> to;   // "Less Than", when checked
};

// Whether a local-list row takes part in a report.
class ReportFilter {
 public:
  explicit ReportFilter(const Criteria& criteria);
  // Every field empty or a prefix of its column (cut and lower-cased), the file
  // name part found in the name as Find finds a word (any letters, any case), and
  // the row's "Date Modified" inside the checked picker range. A row whose date does
  // not read fails while a picker is checked.
  bool Passes(const jobs::JobRow& row) const;

 private:
  std::array<std::string, kSearchFieldCount> values_;
  std::string fileName_;
  std::optional<platform::DateTime> from_, to_;
};

// The row's "Date Modified" column read back; nullopt when it does not read.
std::optional<platform::DateTime> RowDate(const jobs::JobRow& row);

// Whole wall-clock seconds of a local date and time: DayNumber x 86400 plus the
// seconds of the day, so differences are exact across month and year ends.
std::int64_t WallSeconds(const platform::DateTime& t);
// Turn-around seconds from `start` to `end` (negative when the end comes first).
inline std::int64_t SecondsBetween(const platform::DateTime& start, const platform::DateTime& end) {
  return WallSeconds(end) - WallSeconds(start);
}
// An average in whole minutes: the seconds' sum / (60 x count), truncated toward zero.
std::int64_t AverageMinutes(std::int64_t secondsSum, int count);

// "%.2i:%.2i" of hours and minutes; negative minutes get a leading "-".
std::string MinutesToHHMM(std::int64_t minutes);
// One line holding `text` centred in 90 columns, CR LF ended.
std::string Centered(std::string_view text);

// The start of a job's turn-around: the earlier of the row date and 23:59:59 of
// the job-number day (characters 3-4 month, 5-6 day of the file name) in the row
// date's year. When the job number names no day of that year, the row date, and
// *numberIsDay (when given) is cleared.
platform::DateTime TurnAroundStart(std::string_view fileName, const platform::DateTime& rowDate,
                                   bool* numberIsDay = nullptr);

// The report formats (the report window's format list, in order).
inline constexpr int kStandardFormat = 0;
inline constexpr int kFormatCount = 7;
const std::array<std::string, kFormatCount>& FormatNames();

// The window and the program around a running report.
struct ReportHost {
  // Shows the busy window with an empty memo, disables the main window, lets
  // pending messages through and clears the cancel flag.
  std::function<void()> busyBegin;
  // Adds a memo line and lets pending messages through; true when the user
  // cancelled.
  std::function<bool(const std::string& line)> busyLine;
  // Hides the busy window and enables the main window.
  std::function<void()> busyEnd;
  // Sorts the local list by a column (TfrmComFunc::SetSortColumn).
  std::function<void(int column, bool ascending)> sortList;
  std::function<void(const std::string& line)> log;
  // Opens a finished report for the user.
  std::function<void(const std::string& path)> open;
};

// One press of "Create".
struct ReportRequest {
  int format = kStandardFormat;
  Criteria criteria;
  bool wordStats = false;  // "Include word processor statistics"
  bool incSpaces = false;  // "Include spaces in character counts"
  std::string dataFolder;  // ends in '/'
  std::string titleText = "Tallowmere";
  jobs::VoiceSizes sizes;
  bool hostRule = false;
  std::string docExts = ".doc.doc_.wpd.wpd_.docx.docx_";
};

// The standard report (format 0). A Cancel in the busy window ends the loop there:
// the totals and the closing line are over the jobs listed so far. True when
// report1.txt was written and opened.
bool StandardReport(jobs::JobList& list, const ReportRequest& request, const ReportHost& host);
// A turn-around-time report (formats 1 to 6). The list is sorted by the format's
// grouping column while it runs, and gets its previous sort back however the
// report ends. Jobs whose document could not be read are left out, and a box after
// the report names them.
bool TurnAroundReport(jobs::JobList& list, const ReportRequest& request, const ReportHost& host);

// The job properties report of one local-list row: its columns, then each of its
// files in Documents with their times and, for word-processor documents, the
// document's built-in properties and the turn-around from the dictation. The
// reader is a "Word.Application", started for the first word-processor document
// (none for a job without one) with the host's busy window up, and ended at the
// end; a Cancel in the busy window leaves the remaining documents with their times
// only. The host's log gets what could not be read. Nullopt when the row's "Date
// Modified" does not read as a date (nothing is reported).
struct PropertiesRequest {
  std::string dataFolder;  // ends in '/'
  std::string titleText = "Tallowmere";
  std::string miscField1 = "Misc Field 1", miscField2 = "Misc Field 2";
  bool hostRule = false;
  std::string docExts = ".doc.doc_.wpd.wpd_.docx.docx_";
};
std::optional<std::string> JobPropertiesText(const jobs::JobRow& row, const PropertiesRequest& request,
                                             const ReportHost& host = {});

}  // namespace reports

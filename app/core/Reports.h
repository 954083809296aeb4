#pragma once
// The job search over the local list and the two text reports of selected rows
// (report3.txt, summary.txt): the bytes are made here, the window writes and
// opens them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/JobName.h"
#include "app/core/LocalJobList.h"

namespace jobs {

// Every report file the program writes is UTF-8 with CR LF line ends, whatever it
// holds: the texts of the lists' columns and of the header files (Windows-1252) are
// converted, file names (the file system's bytes) are kept, and a column of a fixed
// width counts letters, never cutting one.
// A column text or header value (Windows-1252) in a report.
std::string ReportText(std::string_view cp1252);
// A file name (file-system bytes) in a report; bytes that are no UTF-8 are read as
// Windows-1252, so the report stays valid UTF-8.
std::string ReportName(std::string_view name);
// `utf8` cut to at most `width` letters and filled with blanks to `width` letters,
// the text on the left (LeftColumn, printf's "%-N.Ns") or on the right ("%N.Ns").
std::string LeftColumn(std::string_view utf8, std::size_t width);
std::string RightColumn(std::string_view utf8, std::size_t width);

// report3.txt of the selected rows of a local or server list (lines end in CR LF).
std::string JobReportText(const JobList& list, const VoiceSizes& sizes);
// summary.txt of the selected rows of the local list.
std::string QuickReportText(const JobList& list);

// Writes a report into the current (data) folder, owner-only, and hands its full path
// to `open` (the desktop's opener, which shows what it cannot open): "Error opening
// file" (caption `errorCaption`) and a log line when it cannot be written.
void WriteAndOpenReport(const std::string& name, const std::string& text, const std::string& errorCaption,
                        const std::function<void(const std::string&)>& log,
                        const std::function<void(const std::string& path)>& open);

// Whether a job's file name (file-system bytes) holds `lowerWord`, a word as the
// input boxes give it (Windows-1252, a letter beyond it marked as platform::PathText
// marks it) put through platform::LowerText: any letters, any case. Find's match.
bool NameContains(const std::string& name, const std::string& lowerWord);

// Find and Find Next: the word and the count of matches are kept between uses. The word
// is Windows-1252 as the input box gives it, a letter beyond it marked as
// platform::PathText marks it: so it is found in the job's file name (file-system
// bytes) as in the Windows-1252 columns, whatever the case of its letters.
class JobFinder {
 public:
  struct Ui {
    std::function<std::optional<std::string>()> askWord;  // the input box; nullopt when cancelled
    // "Item ... found ..." question: true to go on.
    std::function<bool(const std::string& question)> askContinue;
    std::function<void(const std::string& text)> tell;    // "%d records found."
    std::function<void(int row)> scrollTo;
  };
  void Find(JobList& list, bool findAll, const Ui& ui);
  const std::string& Word() const { return word_; }

 private:
  std::string word_;
  int count_ = 0;
};

}  // namespace jobs

#include "app/core/Reports.h"

#include <algorithm>
#include <cstdio>

#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace jobs {

void WriteAndOpenReport(const std::string& name, const std::string& text, const std::string& errorCaption,
                        const std::function<void(const std::string&)>& log,
                        const std::function<void(const std::string& path)>& open) {
  const std::string path = platform::JoinPath(platform::CurrentDir(), name);
  if (const std::error_code ec = platform::WriteWholeFile(name, text)) {
    // The file and the system's reason, so the user can do something about it; the
    // log line gives the reason first (the log cuts long lines).
    if (log) log("Error opening file (" + ec.message() + "): " + platform::PathText(path));
    platform::dialogs().MessageBox("Error opening file " + platform::PathText(path) + ": " + ec.message(),
                                   errorCaption, platform::MB_OK);
    return;
  }
  if (open) open(path);
}

namespace {

std::string Format(const char* format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

bool Continues(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The bytes of the first `width` letters of the UTF-8 `text`.
std::size_t LettersLength(std::string_view text, std::size_t width, std::size_t* letters) {
  std::size_t n = 0, at = 0;
  for (; at < text.size(); ++at) {
    if (Continues(text[at])) continue;
    if (n == width) break;
    ++n;
  }
  *letters = n;
  return at;
}

// Bytes 21 up to the one before the last four of a file name (the medical record part
// of a job name), widened to whole letters; empty for a name too short to hold any.
std::string RecordPart(const std::string& name) {
  if (name.size() <= 24) return {};
  std::size_t from = 20, to = name.size() - 4;
  while (from < to && Continues(name[from])) ++from;
  while (to < name.size() && Continues(name[to])) ++to;
  return name.substr(from, to - from);
}

}  // namespace

std::string ReportText(std::string_view cp1252) { return platform::Cp1252ToUtf8(cp1252); }

std::string ReportName(std::string_view name) { return platform::FileNameText(name); }

std::string LeftColumn(std::string_view utf8, std::size_t width) {
  std::size_t letters = 0;
  std::string out(utf8.substr(0, LettersLength(utf8, width, &letters)));
  out.append(width - letters, ' ');
  return out;
}

std::string RightColumn(std::string_view utf8, std::size_t width) {
  std::size_t letters = 0;
  const std::size_t bytes = LettersLength(utf8, width, &letters);
  return std::string(width - letters, ' ') + std::string(utf8.substr(0, bytes));
}

namespace {

// Whether `text` (Windows-1252 with the marks of platform::PathText) holds `lowerWord`
// (platform::LowerText of the word) without regard to the case of any letter. A text
// without marks, as nearly every cell is, is compared where it lies, without a copy,
// as Find runs this over every cell of the list.
bool Contains(const std::string& text, const std::string& lowerWord) {
  const std::size_t n = lowerWord.size();
  if (n == 0) return true;
  if (text.find("<U+") != std::string::npos) return platform::LowerText(text).find(lowerWord) != std::string::npos;
  if (text.size() < n) return false;
  const char first = lowerWord[0];
  for (std::size_t i = 0; i + n <= text.size(); ++i) {
    if (platform::LowerCp1252(text[i]) != first) continue;
    std::size_t k = 1;
    while (k < n && platform::LowerCp1252(text[i + k]) == lowerWord[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

// A job's file name (file-system bytes) as the search word reads it, the input box's
// Windows-1252 with the marks of letters beyond it (platform::PathText); a name of
// plain ASCII is taken as it is, without a copy.
const std::string& CaptionText(const std::string& caption, std::string& converted) {
  const bool plain = std::all_of(caption.begin(), caption.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '<'; });
  if (plain) return caption;
  converted = platform::PathText(caption);
  return converted;
}

}  // namespace

bool NameContains(const std::string& name, const std::string& lowerWord) {
  std::string converted;
  return Contains(CaptionText(name, converted), lowerWord);
}

std::string JobReportText(const JobList& list, const VoiceSizes& sizes) {
  std::string out = "\r\nJob    Stat Med Rec No.   Type Dictator    Transcriber  Length   Date / Time\r\n";
  out += std::string(85, '-') + "\r\n";
  int count = 0;
  double minutes = 0;
  for (const JobRow& r : list.Rows()) {
    if (!r.selected) continue;
    ++count;
    minutes += RowMinutes(r, sizes);
    out += ReportText(r.Text(kColJob)) + " " + LeftColumn(ReportText(r.Text(kColStatus)), 1) + " " +
           LeftColumn(ReportName(RecordPart(r.caption)), 15) + " " +
           LeftColumn(ReportText(Cols(r.Text(kColType), 5, 2)), 2) + "  " +
           LeftColumn(ReportText(r.Text(kColDictator)), 11) + " " +
           LeftColumn(ReportText(r.Text(kColTranscriptionist)), 12) + " " +
           LeftColumn(ReportText(r.Text(kColLength)), 8) + " " + LeftColumn(ReportText(r.Text(kColDateModified)), 21) +
           "\r\n";
  }
  out += "\r\n\r\n" +
         Format("Jobs:  %i     Total length:  %s min ", count, platform::FormatFixed(minutes, 0, true).c_str());
  return out;
}

std::string QuickReportText(const JobList& list) {
  std::string out =
      "\r\nFileName                   Status     Size(KB)  File Date            Transcribe Date     \r\n";
  out += std::string(89, '-') + "\r\n";
  int count = 0;
  for (const JobRow& r : list.Rows()) {
    if (!r.selected) continue;
    ++count;
    out += LeftColumn(ReportName(r.caption), 25) + "  " + LeftColumn(ReportText(r.Text(kColStatus)), 10) + " " +
           RightColumn(ReportText(r.Text(kColSize)), 8) + "  " + LeftColumn(ReportText(r.Text(kColDateModified)), 19) +
           "  " + LeftColumn(ReportText(r.Text(kColDateCreated)), 19) + " \r\n";
  }
  out += "\r\n" + Format("Total Jobs:  %i  ", count);
  return out;
}

void JobFinder::Find(JobList& list, bool findAll, const Ui& ui) {
  const std::vector<int> selected = list.SelectedRows();
  int start = selected.empty() ? 0 : selected.front() + 1;
  int startedOn = selected.empty() ? -1 : selected.front();
  list.ClearSelection();
  list.NotifySelection();
  if (findAll || word_.empty()) {
    start = 0;
    count_ = 0;
    startedOn = -1;
    std::optional<std::string> answer = ui.askWord ? ui.askWord() : std::nullopt;
    word_ = answer ? *answer : std::string();
    if (word_.empty()) return;
  }
  const std::string lower = platform::LowerText(word_);
  int last = -1;
  auto select = [&](int i, bool on) {
    list.SetSelected(i, on);
    list.NotifySelection();
    if (on && ui.scrollTo) ui.scrollTo(i);
  };
  std::string converted;
  for (int i = start; i < list.Count(); ++i) {
    const JobRow& row = list.Row(i);
    const std::string& caption = CaptionText(row.caption, converted);
    // -1 is the caption; then the columns after it, each a match of its own.
    for (int col = -1; col < kLocalColumnCount - 1; ++col) {
      if (col == -1 ? !Contains(caption, lower) : !Contains(row.Text(col + 1), lower)) continue;
      ++count_;
      last = i;
      select(i, true);
      if (!findAll) return;
      const std::string question =
          col == -1 ? "Item \"" + caption + "\" found.  Do you wish to continue search?"
                    : "Item \"" + row.Text(col + 1) + "\" found in record \"" + caption +
                          "\".  Do you wish to continue search?";
      if (!ui.askContinue || !ui.askContinue(question)) return;
      select(i, false);
      if (col == -1) break;  // a caption match goes on with the next row
    }
  }
  if (ui.tell) ui.tell(std::to_string(count_) + " records found.");
  if (count_ > 0) {
    const int row = findAll ? last : startedOn;
    if (row >= 0) select(row, true);
  }
  count_ = 0;
}

}  // namespace jobs

/*
 * Decides, for one listed file at a time, whether it becomes a row, an attachment record or
 * nothing, and reads the two styles of listing date that feed this choice. AddFindData only
 * converts a platform entry and hands it to AddEntry, where the order of the tests settles the
 * outcome and ServerRow then builds the row. The date readers stand apart: ParseListDate picks one
 * of the two by the first characters, and both end in Bad on text they can't read. No state is
 * kept between calls; results go into the list and vector the caller passes.
 */
#include "app/core/ServerList.h"

#include <cctype>
#include <cmath>
#include <stdexcept>

#include "platform/ftplist.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace serverlist {
namespace {

constexpr std::string_view kMonthText = "JanFebMarAprMayJunJulAugSepOctNovDec";

// A date-time moved by whole hours (the time-zone setting).
platform::DateTime AddHours(const platform::DateTime& t, int hours) {
  // Works in whole minutes and rounds the day count down, not toward zero, so that the remainder
  // stays within 0 to 1439. For example 01:30 moved by -2 hours gives -30 minutes, hence day -1
  // and 1410 minutes, which is 23:30 the day before.
  std::int64_t minutes = static_cast<std::int64_t>(t.hour) * 60 + t.minute + static_cast<std::int64_t>(hours) * 60;
  std::int64_t days = minutes >= 0 ? minutes / 1440 : -((-minutes + 1439) / 1440);
  minutes -= days * 1440;
  platform::DateTime r = t.AddDays(days);
  r.hour = static_cast<int>(minutes / 60);
  r.minute = static_cast<int>(minutes % 60);
  return r;
}

// Splits at blanks, a run of them counting as one, so padded columns such as "Jan  9  2025" give
// three fields. The results are views into `text`, which must outlive them.
std::vector<std::string_view> Fields(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

// The callers pass a minimum of at least 1, so an empty field is refused too. This check comes
// before LeadingNumber, which would quietly read "5x" as 5.
bool Digits(std::string_view s, std::size_t minLen, std::size_t maxLen) {
  if (s.size() < minLen || s.size() > maxLen) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// Being noreturn matters: the date readers go on after a failed check as if it had passed, for
// instance cutting at a slash position that must exist.
[[noreturn]] void Bad(std::string_view text) {
  throw std::runtime_error("'" + std::string(text) + "' is not a valid date and time");
}

// A voice rate of 0 or less would divide by zero: it means the default rate.
jobs::VoiceSizes UsableRates(const jobs::VoiceSizes& s) {
  // A default-made VoiceSizes supplies the default rates, and each rate is replaced by itself, so
  // one unusable setting leaves the other three as configured.
  jobs::VoiceSizes d;
  jobs::VoiceSizes r = s;
  if (r.wav <= 0) r.wav = d.wav;
  if (r.dss <= 0) r.dss = d.dss;
  if (r.mp3 <= 0) r.mp3 = d.mp3;
  if (r.vox <= 0) r.vox = d.vox;
  return r;
}

}  // namespace

std::string VoiceExtensionText(const std::string& addlExt1, const std::string& addlExt2) {
  // The server form swaps the last character for an underscore, ".aif" becoming ".ai_". The empty
  // test keeps size() - 1 from wrapping round.
  auto serverForm = [](const std::string& ext) {
    return (ext.empty() ? std::string() : ext.substr(0, ext.size() - 1)) + "_";
  };
  return ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma" + addlExt1 + addlExt2 +
         ".wa_.vo_.ds_.ds2_.mp_.ms_.dv_.m4a_.mp4_.mpg_.wma_" + serverForm(addlExt1) + serverForm(addlExt2);
}

int LeadingNumber(std::string_view text) {
  int v = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    // Stops before the int can overflow: the largest value still multiplied is 100000000, giving
    // at most 1000000009. Longer digit runs are cut short, so "9999999999" reads as 999999999.
    if (v > 100000000) break;
    v = v * 10 + (c - '0');
  }
  return v;
}

// Trailing slashes go first, otherwise "/a/b/type7/" would give an empty name. A lone "/" passes
// the loop and does give an empty name.
std::string FolderName(std::string_view folder) {
  while (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
  auto slash = folder.rfind('/');
  return std::string(slash == std::string_view::npos ? folder : folder.substr(slash + 1));
}

std::string LengthText(std::string_view name, std::uint64_t size, const jobs::VoiceSizes& sizes) {
  // UsableRates has to run before the division. At 60 KB a minute, 150 KB gives 153600 / 61440,
  // shown as "2.50min".
  double rate = UsableRates(sizes).PerMinute(name);
  return platform::FormatFixed(static_cast<double>(size) / (rate * 1024.0), 2) + "min";
}

// The order of the tests is part of the result: staging names are recorded before the age,
// dictator, location and completed filters can drop them, and those filters apply to voice files
// and attachments alike because the extension is sorted out last.
EntryOutcome AddEntry(jobs::JobList& serverList, std::vector<AttachmentEntry>& attachments,
                      const Settings& settings, Handler handler, std::string_view folder, std::string_view name,
                      std::uint64_t size, const platform::DateTime& listed, const platform::DateTime& now) {
  const std::string f = FolderName(folder);
  if (name == "." || name == "..") return EntryOutcome::Ignored;
  if (handler == Handler::Component && f == "templates") return EntryOutcome::Ignored;
  // Characters 5 and 6 of the folder name hold the type number: "type12" gives 12, "type3" gives
  // 3, and a folder without digits there gives 0.
  const auto record = [&] {
    attachments.push_back(
        AttachmentEntry{std::string(name), LeadingNumber(jobs::Cols(f, 5, 2)), static_cast<std::int64_t>(size)});
    return EntryOutcome::Attachment;
  };
  // What a run that died left while sending: never a job or a job's file, whatever the
  // filters; the records keep it so that the job's next upload removes it.
  if (jobs::IsServerStagingName(name)) return record();

  // The offset is applied before the age test, so the filter judges the same date that the row
  // shows. `now` is not moved.
  const platform::DateTime date = AddHours(listed, settings.timeZone);
  // With the default 120 days and a present of 2 March 2026, the limit falls on 2 November 2025;
  // an entry exactly at the limit stays.
  const platform::DateTime oldest = now.AddDays(-settings.filterDays);
  if (date < oldest) {
    // The platform client keeps new and stat jobs whatever their date.
    bool keep = handler == Handler::Platform && !name.empty() && (name[0] == 'N' || name[0] == 'S');
    if (!keep) return EntryOutcome::Ignored;
  }
  // Here the case of the folder name does not count, while the component's test above takes only
  // the exact "templates"; a folder "Templates" is therefore listed by one handler and skipped by
  // the other.
  if (handler == Handler::Platform && platform::ToLowerAscii(f) == "templates") return EntryOutcome::Ignored;

  // The dictator ID is compared as text, so its leading zeros count, but the location below is
  // compared as a number, so "03" matches 3.
  if (settings.doFilter && jobs::Cols(name, 12, 5) != settings.importId) return EntryOutcome::Ignored;
  if (settings.locFilter && LeadingNumber(jobs::Cols(name, 22, 2)) != settings.location)
    return EntryOutcome::Ignored;

  auto dot = name.rfind('.');
  // Lower case lets ".AIF" match ".aif". Only the last dot counts, and the dot stays part of the
  // extension.
  const std::string ext = dot == std::string_view::npos ? std::string() : platform::ToLowerAscii(name.substr(dot));
  if (settings.hideComp && ext.find(".doc") == std::string::npos && !name.empty() &&
      (name[0] == 'U' || name[0] == 'C' || name[0] == 'E'))
    return EntryOutcome::Ignored;

  // The empty test is needed because find would report an empty extension as present at position 0
  // and turn a name without a dot into a voice row.
  if (ext.empty() || VoiceExtensionText(settings.addlExt1, settings.addlExt2).find(ext) == std::string::npos)
    return record();

  serverList.AddRow(ServerRow(name, f, size, date, settings));
  return EntryOutcome::Row;
}

// `date` must already carry the time-zone offset and `folder` must be the bare folder name;
// neither is worked out here. The caption is the first column, so sub[i] is column i + 1, and
// kServerColumnCount must be at least 10 for the indexes used below.
jobs::JobRow ServerRow(std::string_view name, const std::string& folder, std::uint64_t size,
                       const platform::DateTime& date, const Settings& settings) {
  // Gives the reference something to bind to when no records are set; static, so it is built once.
  static const std::vector<std::string> kNoUsers;
  const std::vector<std::string>& users = settings.users ? *settings.users : kNoUsers;
  const std::string first2 = jobs::Cols(name, 1, 2);
  jobs::JobRow row;
  row.caption = std::string(name);
  row.image = jobs::StatusImage(first2);
  row.sub.resize(jobs::kServerColumnCount - 1);
  row.sub[0] = jobs::StatusText(first2);
  row.sub[1] = jobs::Cols(name, 3, 8);
  row.sub[2] = folder;
  // The index wins when both are set, so it must have been made from the same records or the names
  // will differ from a walk.
  auto userName = [&](std::string_view id) {
    return settings.userNames ? settings.userNames->Lookup(id) : jobs::LookupUserName(users, id);
  };
  row.sub[3] = userName(jobs::Cols(name, 12, 5));
  row.sub[4] = userName(jobs::Cols(name, 17, 5));
  row.sub[5] = jobs::LocationText(jobs::Cols(name, 22, 2));
  // Whole kilobytes, rounded down: 1023 bytes show as "0KB". The exact size is kept in row.size.
  row.sub[6] = std::to_string(size / 1024) + "KB";
  row.sub[7] = LengthText(name, size, settings.sizes);
  row.sub[8] = jobs::ListDateTimeText(date);
  row.folder = folder;
  row.size = size;
  return row;
}

EntryOutcome AddFindData(jobs::JobList& serverList, std::vector<AttachmentEntry>& attachments,
                         const Settings& settings, std::string_view folder,
                         const wininet::WIN32_FIND_DATAA& entry, const platform::DateTime& now) {
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2048 give 4294969344 bytes.
  const std::uint64_t size = (std::uint64_t{entry.nFileSizeHigh} << 32) | entry.nFileSizeLow;
  return AddEntry(serverList, attachments, settings, Handler::Platform, folder, entry.cFileName, size,
                  wininet::FileTimeToDateTime(entry.ftLastWriteTime), now);
}

platform::DateTime ParseDosListDate(std::string_view input) {
  // The fields are views into this copy, so it must live to the end; errors quote `input`, with
  // its separators as they came.
  std::string text(input);
  for (char& c : text)
    if (c == '-') c = '/';
  auto fields = Fields(text);
  if (fields.empty() || fields.size() > 3) Bad(input);
  // date: M/D/Y
  std::string_view date = fields[0];
  auto s1 = date.find('/');
  auto s2 = s1 == std::string_view::npos ? s1 : date.find('/', s1 + 1);
  if (s2 == std::string_view::npos) Bad(input);
  std::string_view m = date.substr(0, s1), d = date.substr(s1 + 1, s2 - s1 - 1), y = date.substr(s2 + 1);
  if (!Digits(m, 1, 2) || !Digits(d, 1, 2) || !(Digits(y, 2, 2) || Digits(y, 4, 4))) Bad(input);
  platform::DateTime t;
  t.month = LeadingNumber(m);
  t.day = LeadingNumber(d);
  t.year = LeadingNumber(y);
  // "69" becomes 2069 and "70" becomes 1970.
  if (y.size() == 2) t.year += t.year < 70 ? 2000 : 1900;  // as the listing parser reads them
  if (fields.size() > 1) {
    // time: h:mm[:ss] with AM/PM attached or as its own field, or 24 hours
    std::string clock(fields[1]);
    std::string suffix = fields.size() > 2 ? platform::ToUpperAscii(fields[2]) : std::string();
    // An attached suffix is looked for only when there is none as a field of its own. "02:15PM"
    // leaves "02:15"; "02:15XM" is left whole and fails the digit check on its minutes.
    if (suffix.empty() && clock.size() > 2) {
      std::string tail = platform::ToUpperAscii(std::string_view(clock).substr(clock.size() - 2));
      if (tail == "AM" || tail == "PM") {
        suffix = tail;
        clock.resize(clock.size() - 2);
      }
    }
    if (!suffix.empty() && suffix != "AM" && suffix != "PM") Bad(input);
    std::string spaced = clock;  // the fields below point into it
    for (char& c : spaced)
      if (c == ':') c = ' ';
    auto parts = Fields(spaced);
    if (clock.find(' ') != std::string::npos || parts.size() < 2 || parts.size() > 3) Bad(input);
    if (!Digits(parts[0], 1, 2) || !Digits(parts[1], 2, 2) || (parts.size() == 3 && !Digits(parts[2], 2, 2)))
      Bad(input);
    t.hour = LeadingNumber(parts[0]);
    t.minute = LeadingNumber(parts[1]);
    t.second = parts.size() == 3 ? LeadingNumber(parts[2]) : 0;
    if (!suffix.empty()) {
      if (t.hour < 1 || t.hour > 12) Bad(input);
      // The remainder turns 12 into 0 first, so 12:15AM is 0:15, 12:00PM is 12:00 and 2:15PM is
      // 14:15.
      t.hour = t.hour % 12 + (suffix == "PM" ? 12 : 0);
    }
  }
  // The digit checks only limit lengths; month 13 or 30 February is caught here.
  if (!t.IsValid()) Bad(input);
  return t;
}

platform::DateTime ParseUnixListDate(std::string_view text, const platform::DateTime& now) {
  auto fields = Fields(text);
  if (fields.size() != 3) Bad(text);
  int month = platform::MonthFromAbbreviation(fields[0]);
  if (!month || !Digits(fields[1], 1, 2)) Bad(text);
  platform::DateTime t;
  t.month = month;
  t.day = LeadingNumber(fields[1]);
  std::string_view third = fields[2];
  auto colon = third.find(':');
  if (colon != std::string_view::npos) {
    std::string_view h = third.substr(0, colon), mi = third.substr(colon + 1);
    if (!Digits(h, 1, 2) || !Digits(mi, 1, 2)) Bad(text);
    // The listing gives no year, so it is chosen against `now`: on 2 March 2026, "Mar 5" is 2025
    // but "Mar 2 23:59" is still 2026.
    t.year = platform::UnixListYear(month, t.day, now);
    t.hour = LeadingNumber(h);
    t.minute = LeadingNumber(mi);
  } else {
    if (!Digits(third, 4, 4)) Bad(text);
    t.year = LeadingNumber(third);
    t.hour = 12;
  }
  if (!t.IsValid()) Bad(text);
  // Comes after the validity check, so an impossible old date throws and is not turned into `now`.
  if (t < now.AddDays(-1000)) return now;
  return t;
}

platform::DateTime ParseListDate(std::string_view text, const platform::DateTime& now) {
  // The length test keeps shorter text from matching part of a month; an empty string would be
  // found at once. Case counts, so "mar" goes to the numeric reader and throws there.
  if (text.size() >= 3 && kMonthText.find(text.substr(0, 3)) != std::string_view::npos)
    return ParseUnixListDate(text, now);
  return ParseDosListDate(text);
}

}  // namespace serverlist

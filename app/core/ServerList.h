#pragma once
// The server list: turning the entries of one job-type folder of the server into
// rows of the server list (voice files) and attachment records (everything else),
// with the age, dictator, location and hide-completed filters.
//
// The rules work on plain models (jobs::JobList, the attachment vector) so that the
// two entry handlers of TfrmComFunc (FTP component and platform client) and the tests
// share one reading.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/JobName.h"
#include "app/core/LocalJobList.h"
#include "platform/clock.h"
#include "platform/wininet/wininet.h"

// A header or document file of the server list: its server name, the number of the
// job-type folder it lies in and its size as listed (or as sent; -1 when not known).
struct AttachmentEntry {
  std::string FileName;
  int JobType = 0;
  std::int64_t FileSize = -1;
};

namespace serverlist {

// What the rules read of the settings.
struct Settings {
  int filterDays = 120;
  int timeZone = 0;  // hours added to every listing date
  bool doFilter = false;
  std::string importId;  // five characters
  bool locFilter = false;
  int location = 0;
  bool hideComp = false;
  std::string addlExt1 = ".aif";
  std::string addlExt2 = ".wma";
  jobs::VoiceSizes sizes;  // kilobytes per minute; 0 or less means the default rate
  const std::vector<std::string>* users = nullptr;  // permission records, for names
  // An index of *users made for a whole listing; nullptr walks the records.
  const jobs::UserNames* userNames = nullptr;
};

// Which entry handler reads the entry: they differ in three small rules.
enum class Handler { Component, Platform };

// The extensions that make an entry a voice job (plain and server forms).
std::string VoiceExtensionText(const std::string& addlExt1, const std::string& addlExt2);

// The integer value of the leading digits of `text` (0 when none).
int LeadingNumber(std::string_view text);

// The last path element of a folder text ("/jobs/type3" -> "type3").
std::string FolderName(std::string_view folder);

enum class EntryOutcome { Ignored, Row, Attachment };

// One listing entry (a staging name of an upload, see jobs::ServerStagingName, is
// recorded as an attachment whatever the filters). `folder` is the folder being listed (its last element is the
// folder name), `listed` the entry's date and time as listed (before the time-zone
// offset), `now` the present date and time.
EntryOutcome AddEntry(jobs::JobList& serverList, std::vector<AttachmentEntry>& attachments,
                      const Settings& settings, Handler handler, std::string_view folder,
                      std::string_view name, std::uint64_t size, const platform::DateTime& listed,
                      const platform::DateTime& now);

// The server-list row of the voice file `name` in `folder` ("type3"), as the listing
// builds it (the upload adds its rows the same way).
jobs::JobRow ServerRow(std::string_view name, const std::string& folder, std::uint64_t size,
                       const platform::DateTime& date, const Settings& settings);

// One entry of the platform client's listing (Handler::Platform): its whole 64-bit
// size and its listed time.
EntryOutcome AddFindData(jobs::JobList& serverList, std::vector<AttachmentEntry>& attachments,
                         const Settings& settings, std::string_view folder,
                         const wininet::WIN32_FIND_DATAA& entry, const platform::DateTime& now);

// "1.25min": minutes of a voice file of `size` bytes at the rate of its extension.
std::string LengthText(std::string_view name, std::uint64_t size, const jobs::VoiceSizes& sizes);

// The FTP component handler's own date rules. They stay apart from the dates the
// platform client reads with its listing (platform/ftplist) on purpose: the two
// handlers date entries differently (with a year a Unix date is 12:00 here but 00:00
// there, a date over 1000 days old becomes today here only, and this reader also
// takes "3/5/2026 2:15:00 PM"), and the server list shows what each handler gives.
//
// Numeric listing dates ("03-05-26 02:15PM", "3/5/2026 2:15:00 PM"): month, day and
// a two- or four-digit year separated by '-' or '/', then optionally a time of day
// with a 12-hour AM/PM suffix or in 24 hours. Throws std::runtime_error otherwise.
platform::DateTime ParseDosListDate(std::string_view text);
// Unix listing dates ("Mar 5 14:02", "Mar 5 2019"), read against `now`: without a
// year the date is this year, or last year when it would lie after today; with a
// year the time is 12:00; a date more than 1000 days back becomes `now`.
// Throws std::runtime_error for an unknown month or an impossible date.
platform::DateTime ParseUnixListDate(std::string_view text, const platform::DateTime& now);
// The FTP component's date text: Unix style when its first three characters are a
// month abbreviation, else numeric.
platform::DateTime ParseListDate(std::string_view text, const platform::DateTime& now);

}  // namespace serverlist

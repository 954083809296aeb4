#pragma once
// Session start and end: the rules of Connect, of the log-on's listing of the
// job-type folders and of the web login's reply, as plain functions.
#include <functional>
#include <string>
#include <string_view>

namespace session {

// The reply of the web login, in the data folder.
inline constexpr char kLoginReply[] = "settings.ini";

// Job-type grant k (0..4) of a permission record: the two characters at 31-32,
// 37-38, 39-40, 41-42 or 43-44 read as a decimal number (leading blanks skipped,
// anything else 0); 0 means no grant.
int Grant(std::string_view record, int k);
// The two characters of grant k as they stand ("05").
std::string GrantText(std::string_view record, int k);

// Lists the folders of a job-type list. A list without "," and "-" names a count:
// `authorEdition` lists only that folder, the other editions 1 up to it. Otherwise
// the items ("1,3,5-8"; numbers of at most two digits, blanks skipped) are listed
// once each, in order. `list(n)` lists folder type<n> and answers false when the
// user cancelled (the walk then stops); `listed` collects " n," per folder listed.
void ListJobTypeFolders(const std::string& jobTypes, int jobTypeCount, bool authorEdition, std::string& listed,
                        const std::function<bool(int)>& list);

// Merges a login reply into the settings file (section [Startup]): ImportID,
// WavSize, DssSize, Mp3Size, VoxSize and DoFilter as received (also empty), JobTypes
// only when it holds more than blanks.
void MergeLoginReply(const std::string& replyPath, const std::string& iniPath);

// Whether the reply says the login succeeded (Success a number other than 0).
bool LoginSucceeded(const std::string& replyPath);

// The user ID as the job names carry it: five characters, blank-padded, cut after five.
std::string UserIdText(std::string_view importId);

}  // namespace session

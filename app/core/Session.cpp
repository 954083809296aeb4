// The rules of a session's start: job-type grants and folders, the web login's reply.
#include "app/core/Session.h"

#include "platform/ini.h"
#include "platform/text.h"

namespace session {

// Reads " 5" and "05" as 5. A blank after a digit is no leading blank, so "5 " gives 0, as does an
// empty text.
int Grant(std::string_view record, int k) {
  std::string two = GrantText(record, k);
  std::size_t i = 0;
  while (i < two.size() && two[i] == ' ') ++i;
  int v = 0;
  bool any = false;
  for (; i < two.size(); ++i) {
    if (two[i] < '0' || two[i] > '9') return 0;
    v = v * 10 + (two[i] - '0');
    any = true;
  }
  return any ? v : 0;
}

std::string GrantText(std::string_view record, int k) {
  static constexpr std::size_t kPositions[] = {31, 37, 39, 41, 43};
  if (k < 0 || k > 4) return {};
  // The positions count from one: grant 1 stands at 37, which is offset 36.
  std::size_t at = kPositions[k] - 1;
  if (at >= record.size()) return {};
  std::string two(record.substr(at, 2));
  // A record copied over a longer one ends at its terminating zero.
  auto zero = record.find('\0');
  if (zero != std::string_view::npos && zero <= at) return {};
  // Reached when the zero is the second of the two characters, so just the first one is kept.
  if (zero != std::string_view::npos && zero < at + 2) two.resize(zero - at);
  return two;
}

void ListJobTypeFolders(const std::string& jobTypes, int jobTypeCount, bool authorEdition, std::string& listed,
                        const std::function<bool(int)>& list) {
  auto listOnce = [&](int n) {
    // The blank and comma around the number keep 1 from being found inside " 11,". A folder
    // already listed answers true, so a duplicate does not stop the walk.
    std::string item = " " + std::to_string(n) + ",";
    if (listed.find(item) != std::string::npos) return true;
    bool goOn = list(n);
    listed += item;
    return goOn;
  };
  if (jobTypes.find(',') == std::string::npos && jobTypes.find('-') == std::string::npos) {
    if (authorEdition) {
      listOnce(jobTypeCount);
      return;
    }
    for (int n = 1; n <= jobTypeCount; ++n)
      if (!listOnce(n)) return;
    return;
  }
  // The added full stop closes the last item the way a comma closes the others. Text beyond 48
  // characters is ignored.
  const std::string text = jobTypes.substr(0, 48) + ".";
  std::string first, second;
  bool range = false;
  for (char c : text) {
    if (c == ' ') continue;
    if (c == '-') {
      range = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      std::string& buf = range ? second : first;
      // Further digits are dropped, so "123" is read as 12.
      if (buf.size() < 2) buf += c;
      continue;
    }
    int a = first.empty() ? 0 : std::stoi(first);
    int b = second.empty() ? 0 : std::stoi(second);
    bool goOn = true;
    if (range) {
      // A range with an end missing or zero lists nothing, and neither does a falling one such as
      // "8-5". "5-8" lists 5, 6, 7 and 8.
      if (a > 0 && b > 0)
        for (int n = a; n <= b && goOn; ++n) goOn = listOnce(n);
    } else if (a > 0) {
      goOn = listOnce(a);
    }
    if (!goOn) return;
    first.clear();
    second.clear();
    range = false;
  }
}

void MergeLoginReply(const std::string& replyPath, const std::string& iniPath) {
  auto reply = [&](const char* key) {
    return platform::GetPrivateProfileString("Startup", key, "", 4096, replyPath);
  };
  platform::WritePrivateProfileString("Startup", "ImportID", reply("ImportID"), iniPath);
  // A reply without job types leaves the list already in the settings file as it is.
  std::string jobTypes = reply("JobTypes");
  if (!platform::TrimBlanks(jobTypes).empty())
    platform::WritePrivateProfileString("Startup", "JobTypes", jobTypes, iniPath);
  for (const char* key : {"WavSize", "DssSize", "Mp3Size", "VoxSize", "DoFilter"})
    platform::WritePrivateProfileString("Startup", key, reply(key), iniPath);
}

bool LoginSucceeded(const std::string& replyPath) {
  // A missing Success key takes the default 0 and so counts as a failed login.
  return platform::GetPrivateProfileInt("Startup", "Success", 0, replyPath) != 0;
}

std::string UserIdText(std::string_view importId) {
  // "123" becomes "123" and two blanks, "1234567" becomes "12345".
  std::string id(importId.substr(0, 5));
  id.resize(5, ' ');
  return id;
}

}  // namespace session

// Voice file import: the naming rules and the store step.
#include "app/core/Import.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "app/core/JobName.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/openfiles.h"
#include "platform/text.h"

namespace importer {

namespace {

// A text that an extension follows: made safe, and a last dot becomes "_" so the
// extension's own dot never makes a "..".
std::string SafeBeforeExtension(std::string_view text) {
  std::string out = platform::SafeNamePart(platform::FileNameText(text));
  if (!out.empty() && out.back() == '.') out.back() = '_';
  return out;
}

}  // namespace

std::optional<std::string> KeptName(std::string_view sourceName) {
  // The length test comes first because it makes the two index reads valid. "N 0923-004-123450000
  // 01.wav" has 27 characters, a dash at index 6 and a blank at index 20, so it is just long
  // enough to be kept.
  if (sourceName.size() <= 26 || sourceName[6] != '-' || sourceName[20] != ' ') return std::nullopt;
  std::string kept(sourceName);
  kept[0] = 'N';
  // The kept name keeps its extension as it stands.
  const std::string ext = platform::ExtensionOf(kept);
  return SafeBeforeExtension(std::string_view(kept).substr(0, kept.size() - ext.size())) +
         platform::SafeNamePart(platform::FileNameText(ext));
}

SourceParts SplitSourceName(std::string_view sourceName) {
  const std::string ext = platform::ExtensionOf(sourceName);
  SourceParts parts;
  parts.src = SafeBeforeExtension(sourceName.substr(0, sourceName.size() - ext.size()));
  parts.ext = platform::SafeNamePart(platform::FileNameText(platform::ToLowerAscii(ext)));
  return parts;
}

namespace {

// printf into a std::string (the name formats are printf formats).
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // The first call only measures. n leaves out the terminating NUL, so the buffer gets one byte
  // more for the second call and loses it again at the end. A format error or an empty result
  // gives an empty string.
  const int n = std::snprintf(nullptr, 0, format, args...);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n) + 1, '\0');
  std::snprintf(out.data(), out.size(), format, args...);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string Str(std::string_view s) { return std::string(s); }

// A user or author ID (Windows-1252) as its fixed-width name column in UTF-8: cut and
// padded by characters first, then converted, so no character is cut in half.
std::string IdColumn(std::string_view id, const char* width) {
  return platform::Cp1252ToUtf8(Format(width, platform::SafeNamePart(id).c_str()));
}

}  // namespace

std::string HeaderRuleName(std::string_view folder, std::string_view date, int sequence,
                           const DssHeader& header, int location, const SourceParts& source,
                           bool append) {
  // Example of the append form: folder F, priority set, date 0923, sequence 4, author JD, location
  // 1, source DS001, job number 17, work type Op and extension .dss give "F/S 0923-004-JD", three
  // blanks (two of them padding), then "0000 01 DS001 J-17 W-Op.dss".
  const char letter = header.priority ? 'S' : 'N';
  const std::string author = IdColumn(header.authorId, "%-4.4s");
  const std::string trimmed =
      SafeBeforeExtension(platform::Cp1252ToUtf8(platform::TrimBlanks(header.workType)));
  const std::string work = trimmed.empty() ? std::string() : "W-" + trimmed;
  if (append) {
    return Format("%s/%c %s-%.3i-%s 0000 %.2i %s J-%d %s%s", Str(folder).c_str(), letter,
                  Str(date).c_str(), sequence, author.c_str(), location, source.src.c_str(),
                  header.jobNumber, work.c_str(), source.ext.c_str());
  }
  return Format("%s/%c %s-%.3i-%s 0000 %.2i J-%d %s%s", Str(folder).c_str(), letter,
                Str(date).c_str(), sequence, author.c_str(), location, header.jobNumber,
                work.c_str(), source.ext.c_str());
}

std::string PlainRuleName(std::string_view folder, std::string_view date, int sequence,
                          std::string_view userId, int location, const SourceParts& source,
                          bool append) {
  // The ID is five wide and joins 0000 directly, while the author in HeaderRuleName is four wide
  // and followed by a blank. Either way the blank that KeptName looks for falls at index 20, given
  // a four-digit date, a three-digit sequence and an ASCII ID.
  const std::string id = IdColumn(userId, "%-5.5s");
  if (append) {
    return Format("%s/N %s-%.3i-%s0000 %.2i %s%s", Str(folder).c_str(), Str(date).c_str(),
                  sequence, id.c_str(), location, source.src.c_str(), source.ext.c_str());
  }
  return Format("%s/N %s-%.3i-%s0000 %.2i %s", Str(folder).c_str(), Str(date).c_str(), sequence,
                id.c_str(), location, source.ext.c_str());
}

std::string MessageRuleName(int jobTypeCount, std::string_view date, int sequence,
                            std::string_view userId, int location) {
  const std::string id = IdColumn(userId, "%-5.5s");
  // Unlike the other rules this one takes no folder: the result is a relative path, such as
  // "Type3/N 0923-004-123450000 01 message.wav" for a count of 3.
  return Format("Type%i/N %s-%.3i-%s0000 %.2i message.wav", jobTypeCount, Str(date).c_str(),
                sequence, id.c_str(), location);
}

bool PassedOver(std::string_view name, std::string_view voiceExts) {
  // The underscore is the mark DisposeSource puts on an imported file, so a renamed source is
  // passed over next time. The empty test must come before name[0] is read.
  if (name.empty() || name[0] == '_' || name[0] == '.') return true;
  if (platform::ToLowerAscii(name) == "dummy.wav") return true;
  return !jobs::ExtensionListed(name, voiceExts);
}

std::string DateText(int month, int day) { return Format("%.2i%.2i", month, day); }

namespace {

// What the copy to `target` gave (`ec`), as a store's answer.
StoreResult Copied(std::error_code ec, const std::string& target, std::time_t now, std::string* error) {
  if (ec) {
    if (error) *error = ec.message();
    return ec == std::errc::file_exists ? StoreResult::Exists : StoreResult::Failed;
  }
  // The job is new: its times are the import's, not the recording's. A file
  // system that refuses the time still holds a good job.
  platform::SetModifiedTime(target, now);
  return StoreResult::Stored;
}

}  // namespace

StoreResult StoreJob(const std::string& source, const std::string& target, std::time_t now,
                     std::string* error) {
  return Copied(platform::CopyFile(source, target, platform::CopyMode::NoReplace), target, now, error);
}

std::vector<Looked> Look(const std::vector<std::string>& paths, std::vector<Missed>* missed) {
  std::vector<Looked> looked;
  for (const std::string& path : paths) {
    std::error_code ec;
    if (std::optional<platform::FileState> state = platform::StateOf(path, &ec))
      looked.push_back({path, *state});
    else if (missed)
      missed->push_back({path, ec == std::errc::invalid_argument ? "Not a regular file" : ec.message()});
  }
  return looked;
}

void SetAsideHeld(std::vector<Looked>& sources, std::vector<std::string>& busy) {
  std::vector<platform::FileId> ids;
  // Files are matched by device and inode, so a writer that opened the file under another name is
  // found too. One query covers the whole list.
  for (const Looked& s : sources) ids.emplace_back(s.state.device, s.state.inode);
  const std::set<platform::FileId> held = platform::HeldForWriting(ids);
  if (held.empty()) return;
  std::erase_if(sources, [&](const Looked& s) {
    if (!held.count({s.state.device, s.state.inode})) return false;
    busy.push_back(s.path);
    return true;
  });
}

bool SettledAlready(const Looked& source, const platform::DateTime& now) {
  // Both times are compared in nanoseconds; the wait is 5000 * 1000000, or five seconds. With the
  // last change at 12:00:00.000, a look at 12:00:05.000 counts as settled and one at 12:00:04.999
  // does not. A change time ahead of now gives a negative difference, which is not settled either.
  const std::int64_t nowNs = static_cast<std::int64_t>(now.ToTimeT()) * 1000000000 + now.millisecond * 1000000LL;
  // The later of the two counts, because a copying program can carry over an old modification time
  // while the status-change time is fresh.
  const std::int64_t lastChange = std::max(source.state.modifiedNs, source.state.changedNs);
  return nowNs - lastChange >= kSettleMs * 1000000 && platform::TimesByThisClock(source.path);
}

StoreResult StoreSettledJob(const Looked& source, const std::string& target, std::time_t now, std::string* error) {
  std::error_code ec = platform::CopyFileInState(source.path, target, source.state, platform::CopyMode::NoReplace);
  // Tested only after a good copy, so the target deleted below is the one made here and not a file
  // that stood there before. A source that has gone gives an empty optional, which also differs
  // from the state looked at.
  if (!ec && platform::StateOf(source.path) != source.state) {
    // Written to while it was copied (or taken away): the copy may hold only part of it.
    platform::DeleteFile(target);
    ec = std::make_error_code(std::errc::device_or_resource_busy);
  }
  // Has to come before Copied, which would report this code as Failed.
  if (ec == std::errc::device_or_resource_busy) return StoreResult::Changed;
  return Copied(ec, target, now, error);
}

namespace {

// Record lines: "<size> <modification ns> <path>", the path with "%", CR and LF as %XX.
std::string EscapePath(const std::string& path) {
  std::string out;
  for (char c : path) {
    // The percent sign is escaped too, so that the text can be turned back: "a%b" followed by LF
    // becomes "a%25b%0A".
    if (c == '%' || c == '\r' || c == '\n') {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> UnescapePath(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the percent sign; "a%2" is cut short, and the whole
    // path is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const std::string hex(text.substr(i + 1, 2));
    char* end = nullptr;
    const long value = std::strtol(hex.c_str(), &end, 16);
    if (end != hex.c_str() + 2) return std::nullopt;
    out += static_cast<char>(value);
    i += 2;
  }
  return out;
}

}  // namespace

ImportRecord::ImportRecord(std::string file) : file_(std::move(file)) {
  const std::optional<std::string> text = platform::ReadWholeFile(file_);
  if (!text) return;
  std::size_t at = 0;
  while (at < text->size()) {
    std::size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    const std::string line = text->substr(at, end - at);
    at = end + 1;
    // A line that is not whole (a record cut by a full disk) is passed over.
    unsigned long long size = 0;
    long long modified = 0;
    int used = 0;
    // %n is not counted in the result, so 2 means that both numbers were read. For "1024 5000
    // /in/a.wav" used becomes 10, which is where the path starts.
    if (std::sscanf(line.c_str(), "%llu %lld %n", &size, &modified, &used) != 2 || used <= 0) continue;
    if (std::optional<std::string> path = UnescapePath(std::string_view(line).substr(used)); path && !path->empty())
      entries_.push_back({*path, size, modified});
  }
}

ImportRecord::Entry ImportRecord::EntryOf(const Looked& source) {
  // Inode and status-change time are left out, so a change of permissions does not make a source
  // new, but another size or modification time does.
  return {source.path, source.state.size, source.state.modifiedNs};
}

bool ImportRecord::Has(const Looked& source) const {
  return std::find(entries_.begin(), entries_.end(), EntryOf(source)) != entries_.end();
}

void ImportRecord::Add(const Looked& source) {
  if (Has(source)) return;
  entries_.push_back(EntryOf(source));
  changed_ = true;
}

void ImportRecord::Listed(const std::string& folder, const std::vector<Looked>& present) {
  const std::size_t before = entries_.size();
  // `present` must be the folder's full list: a file missing from it loses its entry, and an empty
  // list clears the folder's entries. Entries of subfolders stay, as the folder is compared whole.
  // A file recorded with 1024 bytes that now has 2048 loses its entry too.
  std::erase_if(entries_, [&](const Entry& e) {
    if (platform::DirName(e.path) != folder) return false;
    return std::none_of(present.begin(), present.end(), [&](const Looked& p) { return EntryOf(p) == e; });
  });
  if (entries_.size() != before) changed_ = true;
}

std::error_code ImportRecord::Save() {
  if (!changed_) return {};
  std::string text;
  for (const Entry& e : entries_)
    text += std::to_string(e.size) + " " + std::to_string(e.modifiedNs) + " " + EscapePath(e.path) + "\n";
  std::error_code ec = platform::WriteWholeFile(file_, text);
  // Stays set after a failed write, so the next Save tries again.
  if (!ec) changed_ = false;
  return ec;
}

void DisposeSource(const std::string& source, bool deleteSource, bool renameSource,
                   const std::function<void(const std::string&)>& log) {
  // Deletion wins when both options are set; if it fails, the source is not renamed instead.
  if (deleteSource) {
    if (std::error_code ec = platform::DeleteFile(source))
      if (log) log("Unable to delete imported file: " + platform::PathText(source) + " (" + ec.message() + ")");
    return;
  }
  if (!renameSource) return;
  const std::string folder = platform::DirName(source);
  // Recorders reuse their file names: when an earlier "_<name>" is still there, the
  // source takes one more "_" rather than staying (and being imported again on
  // every run) or replacing the earlier recording.
  std::string prefix = "_";
  std::error_code ec;
  // Only a taken name leads to another try; success or a different error ends the loop. After
  // twenty taken names ec is still file_exists, and that is logged below.
  for (int attempt = 0; attempt < 20; ++attempt, prefix += '_') {
    ec = platform::MoveNoReplace(source, platform::JoinPath(folder, prefix + platform::BaseName(source)));
    if (ec != std::errc::file_exists) break;
  }
  if (ec && log) log("Unable to rename imported file: " + platform::PathText(source) + " (" + ec.message() + ")");
}

std::string SentPathProblem(std::string_view path) {
  if (path.empty()) return "no path";
  for (char c : path) {
    // Where plain char is signed, the bytes of a UTF-8 name would be negative without the cast and
    // count as control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "control character in path";
  }
  if (path[0] != '/') return "not a full path";
  if (!platform::FileExists(std::string(path))) return "no such file";
  return {};
}

int SendJobPath(const std::string& path, std::string* error) {
  std::string full = path;
  // The running instance may have another current folder, so a relative path must be resolved in
  // this process before it is sent. An empty path stays empty for SentPathProblem to refuse.
  if (!full.empty() && full[0] != '/') full = platform::JoinPath(platform::CurrentDir(), full);
  // "../x.wav" sent from a shell lists the file under its real folder, not "<dir>/..".
  if (!full.empty()) full = std::filesystem::path(full).lexically_normal().string();
  if (std::string problem = SentPathProblem(full); !problem.empty()) {
    if (error) *error = problem + ": " + path;
    return 1;
  }
  platform::SingleInstance instance("Corvella");
  if (!instance.SendAddJob(full)) {
    if (error) *error = instance.Error();
    return 1;
  }
  return 0;
}

}  // namespace importer

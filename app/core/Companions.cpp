/*
 * Finds and starts the companion programs, the help file and the desktop's opener. ChoosePlayer
 * only decides, and PlayVoiceFile carries out its choice; playback without a companion and the
 * help file both end in Open, so a failing opener is worded in one place. Nothing is kept between
 * calls: the registry and the folders are looked at anew each time. A Report may be empty, so it
 * is tested before it is called.
 */
#include "app/core/Companions.h"

#include <cerrno>
#include <cstring>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/launch.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace companions {

namespace {

// The name must be longer than the ending, so "Foliodesk.exe" gives "Foliodesk" while a bare
// ".exe" stays whole.
std::string WithoutExe(const std::string& name) {
  if (name.size() > 4 && platform::EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".exe"))
    return name.substr(0, name.size() - 4);
  return name;
}

std::string LowerExt(const std::string& path) {
  // Looks at the base name alone, so a dot in a folder's name is not taken for the start of an
  // extension.
  const std::string base = platform::BaseName(path);
  const auto dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : platform::ToLowerAscii(base.substr(dot));
}

// The player's folder from the registry: only a stored folder that ends in a
// delimiter names the folder the player lies in.
std::string RegisteredPlayerFolder() {
  if (!platform::RegistryKeyExists(platform::Hive::CurrentUser, kPlayerKey)) return {};
  const std::string dir =
      platform::RegIniFile(platform::Hive::CurrentUser, kPlayerKey).ReadString("", "InstallDir", "");
  // The test for empty comes first because back() on an empty string is undefined.
  return !dir.empty() && dir.back() == '/' ? dir : std::string();
}

}  // namespace

std::string NotFoundText(const std::string& what, const std::string& where) {
  return platform::PathText(what) + " was not found in " + platform::PathText(where) + ".";
}

// A place that lacks its program does not end the search: a registered folder without the player
// in it falls through to the data folder, then to the program folder.
PlayCommand ChoosePlayer(const PlayPlaces& p) {
  auto with = [&](char rule, const std::string& program) {
    return PlayCommand{rule, {program, p.voiceFile}, {}};
  };
  if (p.edition == 1 && LowerExt(p.voiceFile) == ".wav")
    if (auto recorder = platform::FindCompanion("Quillbox.exe", p.programDir)) return with('a', *recorder);
  const std::string registered = RegisteredPlayerFolder();
  if (!registered.empty())
    if (auto player = platform::FindCompanion("Tunewell.exe", registered)) return with('b', *player);
  if (!p.dataFolder.empty())
    if (auto player = platform::FindCompanion("Tunewell.exe", p.dataFolder)) return with('d', *player);
  if (auto lite = platform::FindCompanion("Tunewell_Lite.exe", p.programDir)) return with('e', *lite);
  if (auto player = platform::FindCompanion("Tunewell.exe", p.programDir)) return with('f', *player);
  // The empty argv is what sends PlayVoiceFile to the opener.
  return PlayCommand{'g', {}, p.voiceFile};
}

bool PlayVoiceFile(const PlayPlaces& places, const Report& report) {
  const PlayCommand command = ChoosePlayer(places);
  if (!command.argv.empty()) {
    std::string error;
    // After a failed start the caller can get both a report and true, when the opener then takes
    // the file.
    if (platform::StartProgram(command.argv, {}, &error)) return true;
    // Found but not startable: the desktop's opener still plays the file.
    if (report) report(NotFoundText(platform::BaseName(command.argv[0]), platform::DirName(command.argv[0])));
  }
  // Takes the file from `places`, since command.open is empty when a companion was chosen.
  return Open(places.voiceFile, report);
}

bool StartCompanion(const std::string& name, const std::string& folder,
                    const std::vector<std::string>& args, const Report& report) {
  const std::string dir = folder.empty() ? platform::ProgramDir() : folder;
  if (auto program = platform::FindCompanion(name, dir)) {
    std::vector<std::string> argv{*program};
    argv.insert(argv.end(), args.begin(), args.end());
    if (platform::StartProgram(argv)) return true;
  }
  // Reached by a program not found and by one that did not start, so both give the same text.
  if (report) report(NotFoundText(WithoutExe(name), dir));
  return false;
}

bool Open(const std::string& target, const Report& report) {
  std::string error;
  if (platform::OpenWithDesktop(target, &error)) return true;
  // Recognises a missing opener by its error text alone, so this must match the wording
  // OpenWithDesktop gives, including strerror's part.
  const bool missing = error == std::string("xdg-open: ") + std::strerror(ENOENT);
  if (report)
    report("Could not open " + platform::PathText(target) + ":\r\n" +
           (missing ? NotFoundText("xdg-open", platform::GetEnvOr("PATH", "")) : error + "."));
  return false;
}

bool OpenHelpFile(const std::string& programDir, const Report& report) {
  const std::string dir = programDir.empty() ? platform::ProgramDir() : programDir;
  // Ignoring case lets "Tallowmere.CHM" match; the opener then gets the name as found on disk.
  auto help = platform::FindNoCase(dir, "tallowmere.chm");
  if (!help || !platform::FileExists(*help)) {
    if (report) report(NotFoundText("tallowmere.chm", dir));
    return false;
  }
  return Open(*help, report);
}

std::string OnlineHelpAddress(const std::string& makerWebAddress) {
  return makerWebAddress + "support/index.php?title=Tallowmere";
}

std::string AboutCaption(const std::string& captionText) { return "About " + captionText; }

std::string AboutText(const std::string& captionText) {
  return captionText + "\r\n" + "Corrimande" + "\r\n" + "Version 6.2.8";
}

}  // namespace companions

#pragma once
// The programs that stand beside this one: the recorder (Quillbox), the voice
// player (Tunewell) and the document manager (Foliodesk), the help file and the
// desktop's opener. Each is started by argument vector and left running; nothing
// waits for it. What cannot be started is reported by one text, the caller shows
// it and logs it.
#include <functional>
#include <string>
#include <vector>

namespace companions {

// The voice player's registry key (current user); its value InstallDir names the
// player's folder, ending in '/'.
inline constexpr char kPlayerKey[] = "Software\\Corrimande\\Tunewell";

// Hears the text of something that could not be started.
using Report = std::function<void(const std::string& text)>;

// "<what> was not found in <where>." (a file name and a folder, or a search path,
// written as platform::PathText writes names).
std::string NotFoundText(const std::string& what, const std::string& where);

// What plays a voice file: a companion by argument vector, or, when `argv` is
// empty, the desktop's opener on `open`. `rule` names the choice ('a'..'g').
struct PlayCommand {
  char rule = 'g';
  std::vector<std::string> argv;
  std::string open;
};

struct PlayPlaces {
  int edition = 1;          // ProgramMode
  std::string programDir;   // the program folder
  std::string dataFolder;   // the data folder (the current folder)
  std::string voiceFile;    // full path of the job's voice file
};

// The first rule that applies: (a) edition 1, the recorder in the program folder
// and a ".wav" file; (b) the player in the registry's InstallDir; (d) the player
// in the data folder; (e) the player's light edition, then (f) the player, in the
// program folder; (g) the desktop's opener on the file. The file is always one
// argument, whatever it holds.
PlayCommand ChoosePlayer(const PlayPlaces& places);

// Starts the player ChoosePlayer picks. A companion that does not start falls
// back to the opener, so playback always ends at rule g; an opener that does not
// start is reported. True when something started.
bool PlayVoiceFile(const PlayPlaces& places, const Report& report);

// Starts the companion `name` ("Quillbox.exe") of `folder` with `args`; a missing
// or unstartable one is reported (by its name without ".exe").
bool StartCompanion(const std::string& name, const std::string& folder,
                    const std::vector<std::string>& args, const Report& report);

// Opens a file, folder or address with the desktop's opener; an opener that does
// not start or cannot open it is reported: "Could not open <target>:" (the name as
// platform::PathText writes it) and, on a line of its own, why.
bool Open(const std::string& target, const Report& report);

// The help file, "tallowmere.chm" of the program folder, opened; a missing one
// is reported.
bool OpenHelpFile(const std::string& programDir, const Report& report);

// The maker's support page on `makerWebAddress` (ending in '/').
std::string OnlineHelpAddress(const std::string& makerWebAddress);

// The About box: caption and text.
std::string AboutCaption(const std::string& captionText);
std::string AboutText(const std::string& captionText);

}  // namespace companions

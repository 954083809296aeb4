#pragma once
// The process environment and the folders the program works in.
#include <optional>
#include <string>

namespace platform {

// The variable's value, nullopt when it is not set.
std::optional<std::string> GetEnv(const char* name);
// The variable's value when set and not empty, else `def`.
std::string GetEnvOr(const char* name, const std::string& def);

// $HOME when set, else the password database's home folder.
std::string HomeDir();
// The application-data folder (the Windows APPDATA folder): $APPDATA when set and
// not empty, else $XDG_DATA_HOME, else ~/.local/share. No trailing '/'.
std::string AppDataDir();
// Our own configuration folder: ($XDG_CONFIG_HOME or ~/.config) + "/tallowmere".
// Not created by this call.
std::string ConfigDir();
// Where per-session runtime files (sockets, locks) go: $XDG_RUNTIME_DIR +
// "/tallowmere" when XDG_RUNTIME_DIR is set, else ConfigDir(). Not created here.
std::string RuntimeDir();
// The temporary folder: $TMPDIR when set and not empty, else "/tmp".
std::string TempFolder();

// The full path of the running executable (/proc/self/exe).
std::string ProgramPath();
// The program folder: $TM_PROGRAM_DIR when set and not empty (tests use it), else
// the folder of the running executable. No trailing '/'.
std::string ProgramDir();

// The current folder; empty when it cannot be determined (deleted).
std::string CurrentDir();
bool SetCurrentDir(const std::string& path);

}  // namespace platform

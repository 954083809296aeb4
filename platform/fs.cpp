#include "platform/fs.h"
namespace platform {
bool WildcardMatch(std::string_view, std::string_view) { return false; }
std::string JoinPath(std::string_view a, std::string_view b) { return std::string(a) + "/" + std::string(b); }
std::string BaseName(std::string_view p) { return std::string(p); }
std::string DirName(std::string_view) { return {}; }
std::string ExtensionOf(std::string_view) { return {}; }
std::vector<DirEntry> ListFolder(const std::string&, std::string_view, EntryKind, std::error_code*) { return {}; }
std::optional<std::string> FindNoCase(const std::string&, std::string_view) { return std::nullopt; }
std::optional<std::string> ResolveNoCase(const std::string&, std::string_view) { return std::nullopt; }
std::error_code MoveNoReplace(const std::string&, const std::string&) { return std::make_error_code(std::errc::not_supported); }
std::error_code CopyFile(const std::string&, const std::string&, CopyMode) { return std::make_error_code(std::errc::not_supported); }
bool FileExists(const std::string&) { return false; }
bool FolderExists(const std::string&) { return false; }
bool PathExists(const std::string&) { return false; }
std::optional<std::uint64_t> FileSize(const std::string&) { return std::nullopt; }
std::optional<FileTimes> GetFileTimes(const std::string&) { return std::nullopt; }
std::error_code SetModifiedTime(const std::string&, std::time_t) { return std::make_error_code(std::errc::not_supported); }
std::error_code CreateFolder(const std::string&) { return std::make_error_code(std::errc::not_supported); }
std::error_code CreateFolders(const std::string&) { return std::make_error_code(std::errc::not_supported); }
std::error_code DeleteFile(const std::string&) { return std::make_error_code(std::errc::not_supported); }
std::error_code RemoveFolder(const std::string&) { return std::make_error_code(std::errc::not_supported); }
std::optional<std::string> ReadWholeFile(const std::string&) { return std::nullopt; }
std::error_code WriteWholeFile(const std::string&, std::string_view, unsigned) { return std::make_error_code(std::errc::not_supported); }
}  // namespace platform

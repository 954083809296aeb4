/*
 * Helpers for fetching a program update: they choose the file name and the server, make a folder
 * of its own for the file and clear that folder away again.
 */
#include "app/core/Update.h"

#include <cstdlib>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/text.h"

namespace update {

namespace {
constexpr char kServerHost[] = "update.corrimande.example";
}  // namespace

std::string FileName(int programMode) {
  if (programMode == 1) return "tmd_sp629.exe";
  if (programMode == 2) return "tma_sp629.exe";
  return {};
}

std::string SavedText(const std::string& path) {
  return "The update was saved as " + platform::PathText(path) + ".  It has not been started.";
}

std::optional<Server> UpdateServer() {
  const std::string named = platform::GetEnvOr("TM_UPDATE_SERVER", "");
  if (named.empty()) return Server{kServerHost, 21};
  // Splits at the last colon: "host:2121" gives host and port 2121. A missing colon, an empty host
  // or a port outside 1 to 65535 gives nullopt, not the default server.
  const auto colon = named.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const auto port = platform::ParseProfileInt(named.substr(colon + 1));
  if (!port || *port <= 0 || *port > 65535) return std::nullopt;
  return Server{named.substr(0, colon), *port};
}

std::string MakePrivateFolder() {
  std::string pattern = platform::JoinPath(platform::TempFolder(), "tallowmere-update-XXXXXX");
  // mkdtemp writes the chosen name over the X's, so it needs a writable copy with its own
  // terminator.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) return {};  // made with mode 0700
  return buffer.data();
}

void RemoveFolder(const std::string& folder) {
  // MakePrivateFolder returns an empty name on failure, so there is nothing to remove.
  if (folder.empty()) return;
  for (const std::string& name : platform::ListNames(folder, "*"))
    platform::DeleteFile(platform::JoinPath(folder, name));
  platform::RemoveFolder(folder);
}

}  // namespace update

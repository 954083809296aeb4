#pragma once
// The product update check's fixed parts: the installer's name by edition, the
// maker's update server and account, and the private folder a download goes to.
// The installer is kept, never started: the user decides what to do with it.
#include <optional>
#include <string>

namespace update {

// "tmd_sp629.exe" in edition 1, "tma_sp629.exe" in edition 2; empty otherwise.
std::string FileName(int programMode);

inline constexpr char kAccount[] = "lantern";  // user name and password
inline constexpr char kCaption[] = "Product Updates";
inline constexpr char kNoUpdates[] = "No updates available at this time.";
inline constexpr char kQuestion[] = "Do you wish to check online for product updates?";

// "The update was saved as <path>.  It has not been started." (the path as
// platform::PathText writes it)
std::string SavedText(const std::string& path);

struct Server {
  std::string host;
  int port = 21;
};

// The maker's update server on port 21; the environment variable TM_UPDATE_SERVER
// ("host:port") names another one (tests point it at a loopback server). nullopt
// when that variable is set but malformed.
std::optional<Server> UpdateServer();

// A new folder (mode 0700) under the temporary folder, its name unpredictable, so
// no other user can place or read anything in it; empty on failure.
std::string MakePrivateFolder();

// Removes what a failed download left in `folder`, then the folder.
void RemoveFolder(const std::string& folder);

}  // namespace update

#include "platform/launch.h"
namespace platform {
bool StartProgram(const std::vector<std::string>&, const std::string&, std::string*) { return false; }
LaunchResult RunProgram(const std::vector<std::string>&, std::chrono::milliseconds, const std::string&, const std::function<void()>&) { return {}; }
bool OpenWithDesktop(const std::string&, std::string*) { return false; }
std::optional<std::string> FindCompanion(const std::string&, const std::string&) { return std::nullopt; }
}  // namespace platform

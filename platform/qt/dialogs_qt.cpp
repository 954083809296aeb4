#include "platform/qt/dialogs_qt.h"
namespace platform {
QtDialogs::QtDialogs(QWidget* parent) : parent_(parent) {}
int QtDialogs::MessageBox(const std::string&, const std::string&, unsigned flags) { return DefaultAnswer(flags); }
std::optional<std::string> QtDialogs::InputBox(const std::string&, const std::string&, const std::string&) { return std::nullopt; }
std::optional<std::string> QtDialogs::BrowseForFolder(const std::string&, const std::string&) { return std::nullopt; }
std::vector<std::string> QtDialogs::OpenFiles(const std::string&, const std::string&, const std::string&, bool) { return {}; }
}  // namespace platform

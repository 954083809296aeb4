#include "platform/dialogs.h"
namespace platform {
std::vector<int> ButtonsOf(unsigned) { return {IDOK}; }
int DefaultAnswer(unsigned) { return IDOK; }
namespace { FakeDialogs g_fake; Dialogs* g_dialogs = nullptr; }
Dialogs& dialogs() { return g_dialogs ? *g_dialogs : g_fake; }
void setDialogs(Dialogs* d) { g_dialogs = d; }
int FakeDialogs::MessageBox(const std::string&, const std::string&, unsigned) { return IDOK; }
std::optional<std::string> FakeDialogs::InputBox(const std::string&, const std::string&, const std::string& d) { return d; }
std::optional<std::string> FakeDialogs::BrowseForFolder(const std::string&, const std::string& s) { return s; }
std::vector<std::string> FakeDialogs::OpenFiles(const std::string&, const std::string&, const std::string&, bool) { return {}; }
ScopedDialogs::ScopedDialogs(Dialogs& d) : previous_(g_dialogs) { setDialogs(&d); }
ScopedDialogs::~ScopedDialogs() { setDialogs(previous_); }
}  // namespace platform

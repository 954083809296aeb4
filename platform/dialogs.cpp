#include "platform/dialogs.h"

#include <atomic>
#include <cstdio>

#include "platform/text.h"

namespace platform {

namespace {

// Without a desktop: every box is answered with its default and its text goes to
// stderr, so a headless run neither blocks nor hides what it would have shown.
class HeadlessDialogs final : public FakeDialogs {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    std::fprintf(stderr, "[%s] %s\n", Cp1252ToUtf8(caption).c_str(), Cp1252ToUtf8(text).c_str());
    int answer = FakeDialogs::MessageBox(text, caption, flags);
    boxes.clear();
    return answer;
  }
};

Dialogs& BuiltIn() {
  static HeadlessDialogs d;
  return d;
}
std::atomic<Dialogs*> g_dialogs{nullptr};
}  // namespace

std::vector<int> ButtonsOf(unsigned flags) {
  switch (flags & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE: return {IDABORT, IDRETRY, IDIGNORE};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    case MB_RETRYCANCEL: return {IDRETRY, IDCANCEL};
    default: return {IDOK};
  }
}

int DefaultAnswer(unsigned flags) {
  std::vector<int> buttons = ButtonsOf(flags);
  std::size_t index = (flags & MB_DEFMASK) >> 8;
  return index < buttons.size() ? buttons[index] : buttons.front();
}

Dialogs& dialogs() {
  Dialogs* d = g_dialogs.load();
  return d ? *d : BuiltIn();
}

void setDialogs(Dialogs* d) { g_dialogs.store(d); }

int FakeDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  boxes.push_back({Kind::Message, text, caption, flags, {}, {}, false});
  if (answers.empty()) return DefaultAnswer(flags);
  int a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<std::string> FakeDialogs::InputBox(const std::string& caption, const std::string& prompt,
                                                 const std::string& defaultText) {
  boxes.push_back({Kind::Input, prompt, caption, 0, defaultText, {}, false});
  if (inputs.empty()) return defaultText;
  auto a = inputs.front();
  inputs.pop_front();
  return a;
}

std::optional<std::string> FakeDialogs::BrowseForFolder(const std::string& caption,
                                                        const std::string& startFolder) {
  boxes.push_back({Kind::Folder, {}, caption, 0, startFolder, {}, false});
  if (folders.empty()) return startFolder;
  auto a = folders.front();
  folders.pop_front();
  return a;
}

std::vector<std::string> FakeDialogs::OpenFiles(const std::string& caption, const std::string& startFolder,
                                                const std::string& filter, bool multiple) {
  boxes.push_back({Kind::Files, {}, caption, 0, startFolder, filter, multiple});
  if (fileLists.empty()) return {};
  auto a = fileLists.front();
  fileLists.pop_front();
  if (!multiple && a.size() > 1) a.resize(1);
  return a;
}

ScopedDialogs::ScopedDialogs(Dialogs& d) : previous_(g_dialogs.load()) { setDialogs(&d); }
ScopedDialogs::~ScopedDialogs() { setDialogs(previous_); }

}  // namespace platform

#include "platform/dialogs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

#include "platform/text.h"

namespace platform {

namespace {

// Without a desktop: every box is answered with its default and its text goes to
// stderr, so a headless run neither blocks nor hides what it would have shown.
class HeadlessDialogs final : public Dialogs {
 public:
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override {
    std::fprintf(stderr, "[%s] %s\n", ShownText(caption).c_str(), ShownText(text).c_str());
    return DefaultAnswer(flags);
  }
  std::optional<std::string> InputBox(const std::string&, const std::string&,
                                      const std::string& defaultText) override {
    return defaultText;
  }
  std::optional<std::string> BrowseForFolder(const std::string&, const std::string& startFolder) override {
    return startFolder;
  }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&, const std::string&, bool) override {
    return {};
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

int DeclinedAnswer(unsigned flags) {
  const std::vector<int> buttons = ButtonsOf(flags);
  for (int declined : {IDNO, IDCANCEL, IDABORT})
    if (std::find(buttons.begin(), buttons.end(), declined) != buttons.end()) return declined;
  return buttons.front();
}

int UnattendedDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  if (told_) told_(caption, text);
  return DeclinedAnswer(flags);
}

Dialogs& dialogs() {
  Dialogs* d = g_dialogs.load();
  return d ? *d : BuiltIn();
}

void setDialogs(Dialogs* d) { g_dialogs.store(d); }

ScopedDialogs::ScopedDialogs(Dialogs& d) : previous_(g_dialogs.load()) { setDialogs(&d); }
ScopedDialogs::~ScopedDialogs() { setDialogs(previous_); }

}  // namespace platform

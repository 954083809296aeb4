#pragma once
// Message boxes, input boxes and file/folder choosers behind one interface: the
// desktop program installs QtDialogs (platform/qt), tests install FakeDialogs
// (tests/support/FakeDialogs.h).
// Texts (messages, captions, prompts, answers) are Windows-1252 bytes, a name they
// hold written by platform::PathText (shown as its letters, see ShownText); folder
// and file paths are file-system bytes, passed through unchanged.
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// Button sets (low 4 bits of the flags).
inline constexpr unsigned MB_OK = 0x0;
inline constexpr unsigned MB_OKCANCEL = 0x1;
inline constexpr unsigned MB_ABORTRETRYIGNORE = 0x2;
inline constexpr unsigned MB_YESNOCANCEL = 0x3;
inline constexpr unsigned MB_YESNO = 0x4;
inline constexpr unsigned MB_RETRYCANCEL = 0x5;
inline constexpr unsigned MB_TYPEMASK = 0xF;
// Icons.
inline constexpr unsigned MB_ICONHAND = 0x10;
inline constexpr unsigned MB_ICONERROR = 0x10;
inline constexpr unsigned MB_ICONSTOP = 0x10;
inline constexpr unsigned MB_ICONQUESTION = 0x20;
inline constexpr unsigned MB_ICONEXCLAMATION = 0x30;
inline constexpr unsigned MB_ICONWARNING = 0x30;
inline constexpr unsigned MB_ICONASTERISK = 0x40;
inline constexpr unsigned MB_ICONINFORMATION = 0x40;
inline constexpr unsigned MB_ICONMASK = 0xF0;
// Default button.
inline constexpr unsigned MB_DEFBUTTON1 = 0x000;
inline constexpr unsigned MB_DEFBUTTON2 = 0x100;
inline constexpr unsigned MB_DEFBUTTON3 = 0x200;
inline constexpr unsigned MB_DEFMASK = 0xF00;
// Modality and placement (accepted; a Qt box is always application-modal).
inline constexpr unsigned MB_APPLMODAL = 0x0000;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;
inline constexpr unsigned MB_TASKMODAL = 0x2000;
inline constexpr unsigned MB_SETFOREGROUND = 0x10000;
inline constexpr unsigned MB_TOPMOST = 0x40000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The answers of a button set in button order ({IDYES, IDNO} for MB_YESNO);
// an unknown set is taken as MB_OK.
std::vector<int> ButtonsOf(unsigned flags);
// The answer of the default button that the flags select (the first button when
// MB_DEFBUTTONn names a button the set does not have).
int DefaultAnswer(unsigned flags);

// The answer of a box nobody can see: its negative choice (No, else Cancel, else
// Abort), so that what it asks is not done; OK for a box that only tells.
int DeclinedAnswer(unsigned flags);

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows a message box and returns the ID* of the pressed button; closing the
  // box without a button gives IDCANCEL where the set has Cancel, else the
  // default answer.
  virtual int MessageBox(const std::string& text, const std::string& caption,
                         unsigned flags) = 0;
  // Asks for one line of text; nullopt when cancelled.
  virtual std::optional<std::string> InputBox(const std::string& caption,
                                              const std::string& prompt,
                                              const std::string& defaultText) = 0;
  // Lets the user choose a folder, starting at (and preselecting) `startFolder`;
  // nullopt when cancelled.
  virtual std::optional<std::string> BrowseForFolder(const std::string& caption,
                                                     const std::string& startFolder) = 0;
  // Lets the user choose existing files in `startFolder`. `filter` is the
  // framework's form "Voice files (*.wav;*.dss)|*.wav;*.dss|All files (*.*)|*.*".
  // Empty when cancelled; at most one path unless `multiple`.
  virtual std::vector<std::string> OpenFiles(const std::string& caption,
                                             const std::string& startFolder,
                                             const std::string& filter, bool multiple) = 0;
};

// Dialogs for a run nobody attends (the scheduler's run-once mode): nothing is shown
// and nothing waits. A message box hands its caption and text to `told` and is
// declined (DeclinedAnswer); an input box, folder browser or file dialog is cancelled.
class UnattendedDialogs final : public Dialogs {
 public:
  explicit UnattendedDialogs(std::function<void(const std::string& caption, const std::string& text)> told)
      : told_(std::move(told)) {}
  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::optional<std::string> InputBox(const std::string&, const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::optional<std::string> BrowseForFolder(const std::string&, const std::string&) override {
    return std::nullopt;
  }
  std::vector<std::string> OpenFiles(const std::string&, const std::string&, const std::string&, bool) override {
    return {};
  }

 private:
  std::function<void(const std::string& caption, const std::string& text)> told_;
};

// The dialogs in use. Until setDialogs is called every box is answered with its
// default (a message box DefaultAnswer(flags), an input box its default text, a
// folder browser its start folder, a file dialog no files) and message boxes are
// printed to stderr (so code without a desktop never blocks).
Dialogs& dialogs();
// Installs `d` (the caller keeps ownership); nullptr restores the built-in fake.
void setDialogs(Dialogs* d);

// Installs dialogs for a scope and puts the previous ones back at its end.
class ScopedDialogs {
 public:
  explicit ScopedDialogs(Dialogs& d);
  ~ScopedDialogs();
  ScopedDialogs(const ScopedDialogs&) = delete;
  ScopedDialogs& operator=(const ScopedDialogs&) = delete;

 private:
  Dialogs* previous_;
};

}  // namespace platform

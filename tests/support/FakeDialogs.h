#pragma once
// Dialogs for tests (install them with platform::setDialogs or ScopedDialogs).
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs.h"

namespace platform {

// Scripted dialogs for tests: records every box and returns queued answers; with
// an empty queue a message box gets DefaultAnswer(flags), an input box its default
// text, a folder browser its start folder, a file dialog no files (cancel).
class FakeDialogs : public Dialogs {
 public:
  enum class Kind { Message, Input, Folder, Files };
  struct Box {
    Kind kind = Kind::Message;
    std::string text;     // message text, or the input box's prompt
    std::string caption;
    unsigned flags = 0;   // message boxes
    std::string initial;  // input default text or start folder
    std::string filter;   // file dialogs
    bool multiple = false;
  };

  int MessageBox(const std::string& text, const std::string& caption,
                 unsigned flags) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) override;
  std::optional<std::string> BrowseForFolder(const std::string& caption,
                                             const std::string& startFolder) override;
  std::vector<std::string> OpenFiles(const std::string& caption, const std::string& startFolder,
                                     const std::string& filter, bool multiple) override;

  // Queued answers, taken in order by boxes of the matching kind.
  void QueueAnswer(int id) { answers.push_back(id); }
  void QueueInput(std::optional<std::string> text) { inputs.push_back(std::move(text)); }
  void QueueFolder(std::optional<std::string> folder) { folders.push_back(std::move(folder)); }
  void QueueFiles(std::vector<std::string> files) { fileLists.push_back(std::move(files)); }

  // Everything shown so far, in order.
  std::vector<Box> boxes;
  std::deque<int> answers;
  std::deque<std::optional<std::string>> inputs;
  std::deque<std::optional<std::string>> folders;
  std::deque<std::vector<std::string>> fileLists;
};

}  // namespace platform

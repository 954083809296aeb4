/*
 * A dialog call first logs itself in boxes, then takes the front entry of the queue for its own
 * kind, or a fallback when that queue is empty.
 */
#include "tests/support/FakeDialogs.h"

namespace platform {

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
  // A queued nullopt is passed on as it is, so a test can script a box that yields no value,
  // unlike an empty queue.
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
  // Single selection keeps the first path; the others of that list are dropped, not saved for the
  // next call.
  if (!multiple && a.size() > 1) a.resize(1);
  return a;
}

}  // namespace platform

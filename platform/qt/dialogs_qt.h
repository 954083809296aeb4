#pragma once
// The desktop's dialogs: QMessageBox, QInputDialog and QFileDialog behind the
// platform's Dialogs interface. Install it once a QApplication exists:
//   platform::QtDialogs d; platform::setDialogs(&d);
#include "platform/dialogs.h"

class QWidget;

namespace platform {

class QtDialogs : public Dialogs {
 public:
  // Boxes are centred over `parent` (or the active window when null).
  explicit QtDialogs(QWidget* parent = nullptr);
  void SetParent(QWidget* parent) { parent_ = parent; }

  int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
  std::optional<std::string> InputBox(const std::string& caption, const std::string& prompt,
                                      const std::string& defaultText) override;
  std::optional<std::string> BrowseForFolder(const std::string& caption,
                                             const std::string& startFolder) override;
  std::vector<std::string> OpenFiles(const std::string& caption, const std::string& startFolder,
                                     const std::string& filter, bool multiple) override;

 private:
  QWidget* parent_;
};

}  // namespace platform

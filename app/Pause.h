#pragma once
// The import pause window: shown while voice files are imported, with the file
// being copied and a running animation.

#include <QDialog>

#include <string>

class QLabel;
class QProgressBar;

class TfrmPause : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmPause(QWidget* parent = nullptr);

  // The animation runs without end until stopped (the platform's copy animation
  // is a moving bar here).
  void PlayAnimation();
  void StopAnimation();
  bool AnimationActive() const { return active_; }
  // "File:  " + the source path.
  void SetCurrentFile(const std::string& path);

  QLabel* lblCurFile;
  QProgressBar* anmPause;

 private:
  bool active_ = false;
};

#pragma once
// The orphan files window: the server files that belong to no listed job, to delete
// them or to fetch them into Documents first.
#include <QDialog>

#include <string>
#include <vector>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;

class TfrmOrphanFiles : public QDialog {
  Q_OBJECT

 public:
  explicit TfrmOrphanFiles(QWidget* parent = nullptr);

  // The memo's lines ("type3/name"), one per orphan file.
  std::vector<std::string> Lines() const;
  void SetLines(const std::vector<std::string>& lines);

  void btnDeleteClick();
  void btnDownloadClick();

  QPlainTextEdit* Memo1;
  QFrame* Bevel1;
  QLabel* Label1;
  QPushButton* btnDownload;
  QPushButton* btnDelete;
  QPushButton* CancelBtn;
};

// The windows of one local job opened from the main window: the attachments window
// and the job header dialog, and the local list's double-click rule that chooses
// between them.
#include <QTimer>

#include "app/Attachments.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/NewDoc.h"
#include "app/ScreenFit.h"
#include "app/Status.h"
#include "platform/dialogs.h"

void CreateSharedForms(QObject* comFuncOwner) {
  InstallScreenFit();
  frmMainForm = new TfrmMainForm;
  frmNewDoc = new TfrmNewDoc(frmMainForm);
  frmAttachments = new TfrmAttachments(frmMainForm->WordBasicObject, frmMainForm);
  frmComFunc = new TfrmComFunc(comFuncOwner);
  frmStatus = new TfrmStatus(frmMainForm);
}

namespace {

// The first selected row of the local list, or -1.
int FirstSelectedLocalRow() {
  if (!frmMainForm) return -1;
  const std::vector<int> rows = frmMainForm->ListView1.SelectedRows();
  return rows.empty() ? -1 : rows.front();
}

void NoJobsSelected() {
  platform::dialogs().MessageBox("No jobs have been selected.", frmMainForm->TitleText,
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
}

}  // namespace

void TfrmMainForm::ShowAttachments() {
  const int row = FirstSelectedLocalRow();
  if (row < 0) return NoJobsSelected();
  if (!frmAttachments) return;
  // A scheduled transfer must not rename the job's files under the open window.
  Timer2->stop();
  frmAttachments->SetJob(AttachmentsJobForRow(row));
  frmAttachments->exec();
  if (AnyScheduleFlag()) Timer2->start();
}

void TfrmMainForm::mnuEditWordDocClick() { ShowAttachments(); }

void TfrmMainForm::mnuPropertiesClick() {
  if (frmComFunc) frmComFunc->ShowProperties();
}

void TfrmMainForm::ListView1DblClick() {
  const int row = FirstSelectedLocalRow();
  if (row < 0) return NoJobsSelected();
  if (frmComFunc && frmComFunc->LocalDocumentState(row) != 0) return ShowAttachments();
  const std::string& caption = ListView1.Row(row).caption;
  const char letter = caption.empty() ? '\0' : caption[0];
  if (letter == 'U' || letter == 'E') return mnuPropertiesClick();
  if (frmComFunc) frmComFunc->PlayVoiceFile();
}

void TfrmMainForm::ListView1KeyDown(int key) {
  if (key == Qt::Key_Return || key == Qt::Key_Enter)
    RunCommand("ListView1DblClick", "ListView1");
  else if (key == Qt::Key_Delete)
    RunCommand("pmnuDeleteFile1Click", "ListView1");
}

void TfrmComFunc::ShowProperties() {
  const int row = FirstSelectedLocalRow();
  if (row < 0) {
    platform::dialogs().MessageBox("Please select a file to view.", "Properties",
                                   platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  if (!frmNewDoc) return;
  frmNewDoc->NewDocumentFlag = 0;
  frmNewDoc->SetJob(NewDocJobForRow(row));
  frmNewDoc->exec();
  // However the dialog closed, the row shows what its header file now holds.
  const int after = FirstSelectedLocalRow();
  if (after < 0) return;
  LoadHeaderInfo(frmMainForm->ListView1.MutableRow(after));
  frmMainForm->ListView1.NotifyRowChanged(after);
}

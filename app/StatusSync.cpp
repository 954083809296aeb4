// Status sync from the server list: local jobs take the status letter and
// transcriber of their server copy once the transcription side moved them on, and
// every server row gets the picture of its documents.
#include <QCoreApplication>

#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/core/JobName.h"
#include "app/core/Transfer.h"
#include "app/MainForm.h"
#include "app/Status.h"
#include "app/core/StatusSummary.h"
#include "app/core/Transfer.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// Letters the transcription side gives a job on the server.
constexpr std::string_view kServerLetters = "CDAMQR";

// Whether attachment `e`, known to be of the same job as `row`, is one of its files:
// found in its job-type folder, and no header file.
bool InRowsFolder(const jobs::JobRow& row, const AttachmentEntry& e) {
  if (platform::ToLowerAscii(row.Text(jobs::kColType)) != "type" + std::to_string(e.JobType)) return false;
  std::string ext = platform::ToLowerAscii(platform::ExtensionOf(e.FileName));
  return ext != ".hdr" && ext != ".hdr_";
}

bool BelongsTo(TfrmComFunc& f, const jobs::JobRow& row, const AttachmentEntry& e) {
  return f.SameJob(row.caption, e.FileName) && InRowsFolder(row, e);
}

// The document state of a server row from the attachments of its job: -1 for a single
// word-processor document, else the number of its files.
int DocumentStateOf(const jobs::JobRow& row, const std::vector<const AttachmentEntry*>& sameJob,
                    const std::string& docExts) {
  int counted = 0;
  bool document = false;
  for (const AttachmentEntry* e : sameJob) {
    if (!InRowsFolder(row, *e)) continue;
    ++counted;
    std::string ext = platform::ToLowerAscii(platform::ExtensionOf(e->FileName));
    if (!ext.empty() && docExts.find(ext) != std::string::npos) document = true;
  }
  return counted == 1 && document ? -1 : counted;
}

}  // namespace

void TfrmMainForm::SyncUp() {
  if (frmStatus)
    for (jobs::JobList* list : frmStatus->Lists()) list->Clear();
  if (frmBusy) frmBusy->AddLine("Please wait.  Syncing files.");
  const int count = ListView2.Count();
  statussum::Totals totals;
  // The walks of the local list and of the attachments go through indexes by job
  // identity: a lookup answers what a walk from the first row would, in list order.
  const bool hostRule = jobs::HostRule(frmComFunc->Host);
  const transfer::JobIndex localIndex = [&] {
    transfer::JobIndex index;
    for (int l = 0; l < ListView1.Count(); ++l) index.Add(l, ListView1.Row(l).caption);
    return index;
  }();
  std::vector<std::string> attachmentNames;
  attachmentNames.reserve(RemoteAttachmentList.size());
  for (const AttachmentEntry& e : RemoteAttachmentList) attachmentNames.push_back(e.FileName);
  const transfer::JobIndex attachmentIndex(attachmentNames);
  for (int i = 0; i < count; ++i) {
    if (i % 20 == 0) {
      if (frmBusy) frmBusy->ReplaceLastLine("Please wait.  Syncing files: " + std::to_string(i * 100 / count) + "%");
      if (QCoreApplication::instance()) QCoreApplication::processEvents();
    }
    if (BusyCancelled) return;
    const std::string server = ListView2.Row(i).caption;
    if (!server.empty() && kServerLetters.find(server[0]) != std::string_view::npos) {
      for (int l : localIndex.Matches(ListView1, server, hostRule, true)) {
        const std::string local = ListView1.Row(l).caption;
        if (!local.empty() && local[0] == 'e') continue;  // a signature pending keeps its letter
        if (jobs::Cols(local, 1, 1) != jobs::Cols(server, 1, 1) ||
            jobs::Cols(local, 17, 5) != jobs::Cols(server, 17, 5))
          frmComFunc->ChangeLocalStatus(server[0], l, false, jobs::Cols(server, 17, 5));
        break;
      }
    }
    std::vector<const AttachmentEntry*> sameJob;
    for (int a : attachmentIndex.Matches(attachmentNames, server, hostRule)) sameJob.push_back(&RemoteAttachmentList[a]);
    ListView2.MutableRow(i).stateImage =
        jobs::DocumentStateImage(server.empty() ? ' ' : server[0], DocumentStateOf(ListView2.Row(i), sameJob, DocExts));
    ListView2.NotifyRowChanged(i);
    totals.Add(ListView2.Row(i));
  }
  if (frmStatus) {
    const auto texts = statussum::StatusBarTexts(totals);
    for (int p = 0; p < 3; ++p) frmStatus->StatusBar1.Set(p, texts[p]);
  }
  if (count == 0) return;
  // The groupings sort the server list their own ways; the user's order comes back after.
  const int column = frmComFunc->CurSort2;
  const bool ascending = frmComFunc->Ascending2 != 0;
  if (frmStatus)
    statussum::FillTabs(ListView2, frmStatus->Lists(), totals.hundredths, frmStatus->Sort,
                        [this](int c, bool a) { frmComFunc->SetSortColumn(ListView2, a, c); });
  frmComFunc->SetSortColumn(ListView2, ascending, column);
}

bool TfrmMainForm::IsInLocalList(int serverRow) const {
  return frmComFunc->TransferEngine()->IsInLocalList(serverRow);
}

int TfrmComFunc::RemoteDocumentState(int serverRow) {
  if (!frmMainForm || serverRow < 0 || serverRow >= frmMainForm->ListView2.Count()) return 0;
  const jobs::JobRow& row = frmMainForm->ListView2.Row(serverRow);
  std::vector<const AttachmentEntry*> sameJob;
  for (const AttachmentEntry& e : frmMainForm->RemoteAttachmentList)
    if (SameJob(row.caption, e.FileName)) sameJob.push_back(&e);
  return DocumentStateOf(row, sameJob, frmMainForm->DocExts);
}

void TfrmComFunc::ShowRemoteAttachments() {
  if (!frmMainForm) return;
  auto selected = frmMainForm->ListView2.SelectedRows();
  if (selected.empty()) {
    platform::dialogs().MessageBox("No jobs have been selected.", frmMainForm->TitleText,
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  const jobs::JobRow& row = frmMainForm->ListView2.Row(selected.front());
  std::string text;
  for (const AttachmentEntry& e : frmMainForm->RemoteAttachmentList)
    if (BelongsTo(*this, row, e)) text += platform::PathText(e.FileName) + "\r\n";
  if (!text.empty())
    platform::dialogs().MessageBox(text, "Attachment(s) Found", platform::MB_OK);
  else
    platform::dialogs().MessageBox("No attachment found.", frmMainForm->TitleText,
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
}

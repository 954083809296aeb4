// Find, Find Next, the job report and the quick report on the main window's lists
// (app/core/Reports.h); the reports open with the desktop's opener.
#include <QTreeView>

#include "app/ComFunc.h"
#include "app/Companions.h"
#include "app/JobListView.h"
#include "app/MainForm.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/launch.h"

namespace {

// Returns true, after telling the user, when the list has no selected row, so callers can stop
// before a report file is written. It reads the main form's title, so callers test frmMainForm
// first.
bool NoSelection(jobs::JobList& list) {
  if (list.SelectedCount() > 0) return false;
  platform::dialogs().MessageBox("No jobs have been selected.", frmMainForm->TitleText,
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
  return true;
}

// Hands the core writer two callbacks, one for log lines and one that opens the report;
// errorCaption titles the box shown when the file can't be written.
void WriteAndOpen(const std::string& name, const std::string& text, const std::string& errorCaption) {
  jobs::WriteAndOpenReport(
      name, text, errorCaption,
      [](const std::string& line) {
        // Without frmComFunc the line is dropped.
        if (frmComFunc) frmComFunc->WriteLog(line);
      },
      OpenOrReport);
}

}  // namespace

// With findAll true the user is asked for a word; with false the search goes on from the last
// match without asking, and after the last one the count is shown.
void TfrmComFunc::FindJob(bool findAll) {
  if (!frmMainForm) return;
  TfrmMainForm& f = *frmMainForm;
  jobs::JobFinder::Ui ui;
  ui.askWord = [] { return platform::dialogs().InputBox("Search Criteria", "Enter search word.", ""); };
  // Only Yes continues; after No the match stays selected and Find Next resumes behind it.
  ui.askContinue = [&f](const std::string& question) {
    return platform::dialogs().MessageBox(question, f.TitleText,
                                          platform::MB_YESNO | platform::MB_ICONINFORMATION) == platform::IDYES;
  };
  ui.tell = [&f](const std::string& text) {
    platform::dialogs().MessageBox(text, f.TitleText, platform::MB_OK | platform::MB_ICONINFORMATION);
  };
  ui.scrollTo = [&f](int row) {
    // The list's row number serves as the model's row; without a view or model, scrolling is
    // skipped.
    if (f.ListView1View && f.ListView1View->ReportView() && f.ListView1View->ReportView()->model())
      f.ListView1View->ReportView()->scrollTo(f.ListView1View->ReportView()->model()->index(row, 0));
  };
  Finder.Find(f.ListView1, findAll, ui);
}

void TfrmComFunc::JobReport(jobs::JobList& list) {
  if (!frmMainForm || NoSelection(list)) return;
  // Both lists write to this same file name.
  WriteAndOpen("report3.txt", jobs::JobReportText(list, frmMainForm->VoiceSizes()), "Error2");
}

void TfrmComFunc::QuickReport() {
  if (!frmMainForm || NoSelection(frmMainForm->ListView1)) return;
  WriteAndOpen("summary.txt", jobs::QuickReportText(frmMainForm->ListView1), frmMainForm->TitleText);
}

void TfrmMainForm::mnuFindClick() {
  if (!BringProgressToFront()) frmComFunc->FindJob(true);
}

void TfrmMainForm::mnuFindNextClick() {
  if (!BringProgressToFront()) frmComFunc->FindJob(false);
}

// Any sender but "pmnuReport1" reports on ListView2.
void TfrmMainForm::pmnuReport2Click(const std::string& sender) {
  frmComFunc->JobReport(sender == "pmnuReport1" ? ListView1 : ListView2);
}

void TfrmMainForm::mnuQuickReportClick() { frmComFunc->QuickReport(); }

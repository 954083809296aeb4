// The commands that hand a job or a folder to another program, the help and the
// About box; finding and starting the programs is app/core/Companions.h.
#include "app/Companions.h"

#include "app/core/Companions.h"

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/Tips.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/registry.h"

namespace {

// The log line of what could not be started: one line, so that the status panel
// (the last log line) names the file too. An opener's "Could not open <target>:" and
// its reason on the next line become "Could not open (<reason>): <target>", the
// reason first, as the log cuts long lines.
std::string LogLine(const std::string& text) {
  static constexpr std::string_view kOpen = "Could not open ";
  const std::size_t end = text.rfind(":\r\n");
  if (!text.starts_with(kOpen) || end == std::string::npos) return text;
  std::string why = text.substr(end + 3);
  if (!why.empty() && why.back() == '.') why.pop_back();
  return std::string(kOpen) + "(" + why + "): " + text.substr(kOpen.size(), end - kOpen.size());
}

// What could not be started: an information box and a log line.
void NotStarted(const std::string& text) {
  if (frmComFunc) frmComFunc->WriteLog(LogLine(text));
  platform::dialogs().MessageBox(text, frmMainForm ? frmMainForm->TitleText : std::string("Tallowmere"),
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
}

void StartRecorder() { companions::StartCompanion("Quillbox.exe", platform::ProgramDir(), {}, NotStarted); }

}  // namespace

void OpenOrReport(const std::string& target) { companions::Open(target, NotStarted); }

void TfrmComFunc::PlayVoiceFile() {
  if (!frmMainForm) return;
  TfrmMainForm& f = *frmMainForm;
  const std::vector<int> rows = f.ListView1.SelectedRows();
  if (rows.empty()) {
    if (f.ProgramMode == 1) return StartRecorder();
    platform::dialogs().MessageBox("No jobs have been selected.", f.TitleText,
                                   platform::MB_OK | platform::MB_ICONINFORMATION);
    return;
  }
  const jobs::JobRow& row = f.ListView1.Row(rows.front());
  companions::PlayVoiceFile({f.ProgramMode, platform::ProgramDir(), f.DataFolder,
                             f.DataFolder + row.folder + "/" + row.caption},
                            NotStarted);
}

void TfrmMainForm::mnuTunewellClick() {
  if (frmComFunc) frmComFunc->PlayVoiceFile();
}

void TfrmMainForm::mnuRecordFileClick() { StartRecorder(); }

void TfrmMainForm::btnTunewellClick() {
  if (ProgramMode == 1) return StartRecorder();
  mnuTunewellClick();
}

void TfrmMainForm::mnuFoliodeskClick() {
  // The document manager finds the data folder through the registry.
  if (UseInstallDir)
    platform::RegIniFile(platform::Hive::CurrentUser, kProductKey).WriteString("Settings", "AppDataDir", DataFolder);
  companions::StartCompanion("Foliodesk.exe", platform::ProgramDir(), {}, NotStarted);
}

void TfrmMainForm::ViewAllAttachments1Click() { companions::Open(DataFolder + "Documents", NotStarted); }

void TfrmMainForm::pmnuShowFolderClick() {
  const std::vector<int> rows = ListView1.SelectedRows();
  if (rows.empty()) {
    platform::dialogs().MessageBox("Please select a file to view.", "Show in Folder",
                                   platform::MB_OK | platform::MB_ICONEXCLAMATION);
    return;
  }
  // The desktop's file manager cannot be told to preselect a file: it opens the
  // job's folder.
  companions::Open(DataFolder + ListView1.Row(rows.front()).folder, NotStarted);
}

void TfrmMainForm::mnuContentsClick() { companions::OpenHelpFile(platform::ProgramDir(), NotStarted); }

void TfrmMainForm::mnuOnlineHelpClick() {
  companions::Open(companions::OnlineHelpAddress(kMakerWebAddress), NotStarted);
}

void TfrmMainForm::mnuAboutClick() {
  platform::dialogs().MessageBox(companions::AboutText(CaptionText), companions::AboutCaption(CaptionText),
                                 platform::MB_OK | platform::MB_ICONINFORMATION);
}

void TfrmMainForm::ListView2DblClick() {
  if (frmComFunc) frmComFunc->ShowRemoteAttachments();
}

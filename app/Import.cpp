// Voice file import: the four commands of
// TfrmMainForm that make new jobs (folder import, dropped files, a job path sent
// by another program, the blank message job).
#include "app/core/Import.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/core/JobName.h"
#include "app/MainForm.h"
#include "app/Pause.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/instance.h"
#include "platform/text.h"

// ---- The commands ---------------------------------------------------------------------

namespace {

// One import at a time: the loops let window messages run, so a scheduled import
// could otherwise start a menu import (or the other way round) over the same files.
bool importRunning = false;
TfrmPause* runningPause = nullptr;

class ImportRun {
 public:
  explicit ImportRun(TfrmMainForm* owner) : pause_(new TfrmPause(owner)) {
    importRunning = true;
    runningPause = pause_.get();
    pause_->PlayAnimation();
    pause_->show();
  }
  ~ImportRun() {
    pause_->StopAnimation();
    runningPause = nullptr;
    importRunning = false;
  }
  ImportRun(const ImportRun&) = delete;
  ImportRun& operator=(const ImportRun&) = delete;
  TfrmPause& Pause() { return *pause_; }

 private:
  std::unique_ptr<TfrmPause> pause_;
};

// A command that finds an import running only brings its window to the front.
bool RefuseWhileImporting() {
  if (!importRunning) return false;
  if (runningPause) {
    runningPause->raise();
    runningPause->activateWindow();
  }
  return true;
}

void Log(const std::string& text) {
  if (frmComFunc) frmComFunc->WriteLog(text);
}

void PumpMessages() { QApplication::processEvents(); }

std::string Today() {
  const platform::DateTime now = platform::clock().Now();
  return importer::DateText(now.month, now.day);
}

// The folder of the data folder named "type<n>", found without regard to case.
std::string TypeFolder(int jobType) {
  const std::string name = "type" + std::to_string(jobType);
  auto found = platform::FindNoCase(".", name);
  return found ? platform::BaseName(*found) : name;
}

// Where one source goes: the new path, or nothing when it needs a number and the
// day's numbers are used up (the user is told once; the source stays where it is).
struct Naming {
  std::string folder;  // the job-type folder
  std::string date;    // D
  std::string userId;  // for rules C and D
  int sequence = 0;    // last number used
  bool exhausted = false;
};

std::optional<std::string> NewJobPath(TfrmMainForm& form, Naming& n, const std::string& sourcePath) {
  const std::string name = platform::BaseName(sourcePath);
  if (auto kept = importer::KeptName(name)) return n.folder + "/" + *kept;
  const importer::SourceParts parts = importer::SplitSourceName(name);
  bool header = false;
  if (form.UseFileID && (parts.ext == ".dss" || parts.ext == ".wma")) {
    form.DssHeaderInfo.authorId.clear();
    header = form.ReadDssHeader(sourcePath) && !form.DssHeaderInfo.authorId.empty();
  }
  if (n.exhausted || !form.JobNumberAvailable(n.sequence + 1, n.date)) {
    n.exhausted = true;
    return std::nullopt;
  }
  ++n.sequence;
  const bool append = form.AppendImp == 1;
  if (header)
    return importer::HeaderRuleName(n.folder, n.date, n.sequence, form.DssHeaderInfo, form.Location, parts,
                                    append);
  return importer::PlainRuleName(n.folder, n.date, n.sequence, n.userId, form.Location, parts, append);
}

// What one import did besides its jobs: the sources it could not import and why, and
// those it left because they are still being written.
struct Outcome {
  int count = 0;
  std::vector<std::string> failures;  // for the closing box
  std::vector<std::string> busy;      // paths
  std::vector<std::string> problems;  // everything it did not do, one line each
};

void StillBeingWritten(const std::string& source, Outcome& outcome) {
  Log("Import postponed, still being written: " + platform::PathText(source));
  outcome.busy.push_back(source);
  outcome.problems.push_back("still being written, not imported: " + platform::PathText(source));
}

void Failed(const std::string& source, const std::string& why, Outcome& outcome) {
  Log("Import failed (" + why + "): " + platform::PathText(source));
  outcome.failures.push_back("Could not import " + platform::PathText(source) + ":\r\n" + why);
  outcome.problems.push_back("could not import " + platform::PathText(source) + ": " + why);
}

// Copies the source to its new name; logs why when it cannot and adds it to the
// outcome (the reason comes first in the log line, which the log cuts).
bool Store(const importer::Looked& source, const std::string& target, Outcome& outcome) {
  std::string error;
  switch (importer::StoreSettledJob(source, target, platform::clock().Now().ToTimeT(), &error)) {
    case importer::StoreResult::Stored:
      return true;
    case importer::StoreResult::Exists:
      Log("Import skipped, job exists: " + platform::PathText(target));
      return false;
    case importer::StoreResult::Changed:
      StillBeingWritten(source.path, outcome);
      return false;
    case importer::StoreResult::Failed:
      Failed(source.path, error, outcome);
      return false;
  }
  return false;
}

// The count, then each source that could not be imported and why, then those still
// being written.
std::string CountText(const Outcome& outcome) {
  std::string text = std::to_string(outcome.count) + " files imported.";
  for (const std::string& failure : outcome.failures) text += "\r\n\r\n" + failure;
  if (!outcome.busy.empty()) {
    text += "\r\n\r\nNot imported, still being written (changed in the last " +
            std::to_string(importer::kSettleMs / 1000) +
            " seconds, or open for writing); import again once the recording has ended:";
    for (const std::string& path : outcome.busy) text += "\r\n" + platform::PathText(path);
  }
  return text;
}

// The sources as looked at, once the settling time has passed (window messages run
// meanwhile; no wait when each had already stood still that long), without those a
// process holds for writing, which go to the outcome as still being written. The copy
// takes each only in the state looked at.
std::vector<importer::Looked> Settling(std::vector<importer::Looked> sources, Outcome& outcome) {
  std::vector<std::string> busy;
  importer::SetAsideHeld(sources, busy);
  const platform::DateTime now = platform::clock().Now();
  if (!std::all_of(sources.begin(), sources.end(),
                   [&](const importer::Looked& s) { return importer::SettledAlready(s, now); })) {
    const std::int64_t until = platform::clock().MonotonicMs() + importer::kSettleMs;
    while (platform::clock().MonotonicMs() < until) {
      PumpMessages();
      platform::clock().Wait(20);
    }
    importer::SetAsideHeld(sources, busy);
  }
  for (const std::string& path : busy) StillBeingWritten(path, outcome);
  return sources;
}

}  // namespace

void TfrmMainForm::ShowSchedulerCountdown() {
  if (AnyScheduleFlag())
    StatusBar1.Set(3, "Next scheduled process in " + std::to_string(SchedMin - SchedTickCount) + " minutes");
  else
    StatusBar1.Set(3, "");
}

bool TfrmMainForm::ReadDssHeader(const std::string& path) {
  // The recorder vendor's header decoder does not exist on this platform: no
  // header is ever read, and the names fall back to the slot's user ID.
  (void)path;
  return false;
}

void TfrmMainForm::mnuImportFilesClick() { ImportFiles(false); }

std::vector<std::string> TfrmMainForm::ImportFiles(bool scheduled) {
  if (BringProgressToFront()) return {"not run: a transfer runs"};
  if (RefuseWhileImporting()) return {"not run: an import runs"};
  if (!SchedImport &&
      platform::dialogs().MessageBox(
          "Do you wish to import files?  Settings may be changed by selecting Tools | Settings.",
          "Import Files", platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES) {
    return {};
  }

  Outcome outcome;
  {
    ImportRun run(this);
    importer::ImportRecord record;
    std::vector<importer::Missed> missed;
    // Every slot's voice files, with the slot's user ID, looked at once.
    std::vector<importer::Looked> sources;
    std::map<std::string, int> slotOf;  // the first slot that lists a source
    const std::string voiceExts = VoiceExts + AddlExt1 + AddlExt2;
    for (int slot = 0; slot < 5; ++slot) {
      const std::string folder = ImportDir[slot];
      if (folder.empty()) continue;
      if (!platform::FolderExists(folder)) {
        Log("Import folder not found: " + platform::PathText(folder));
        continue;
      }
      std::vector<std::string> paths;
      for (const auto& entry : platform::ListFolder(folder, "*.???", platform::EntryKind::File))
        if (!importer::PassedOver(entry.name, voiceExts)) paths.push_back(platform::JoinPath(folder, entry.name));
      std::vector<importer::Looked> found = importer::Look(paths, &missed);
      record.Listed(folder, found);
      for (importer::Looked& source : found) {
        // The schedule never takes again what it or the command took unchanged.
        if (scheduled && record.Has(source)) continue;
        slotOf.emplace(source.path, slot);
        sources.push_back(std::move(source));
      }
    }
    for (const importer::Missed& m : missed) Failed(m.path, m.reason, outcome);
    if (!sources.empty()) run.Pause().SetCurrentFile(sources.front().path);
    const std::vector<importer::Looked> settled = Settling(sources, outcome);

    Naming naming;
    naming.date = Today();
    naming.sequence = NextJobNumber(naming.date);
    // This edition files every import under the highest job type.
    naming.folder = TypeFolder(JobTypeCount);
    for (const importer::Looked& source : settled) {
      naming.userId = ImportID[slotOf[source.path]];
      run.Pause().SetCurrentFile(source.path);
      std::optional<std::string> target = NewJobPath(*this, naming, source.path);
      if (!target) {  // no number left for it today
        outcome.problems.push_back("no job number left today for " + platform::PathText(source.path));
        continue;
      }
      if (!Store(source, *target, outcome)) continue;
      importer::DisposeSource(source.path, DeleteImp == 1, RenameImp == 1, Log);
      if (platform::PathExists(source.path)) record.Add(source);
      ++outcome.count;
      frmComFunc->LoadLocalJobs(*target);
      Log("Imported file: " + platform::PathText(*target));
      PumpMessages();
    }
    if (std::error_code ec = record.Save())
      Log("Unable to keep the list of imported files (" + ec.message() + "): " + importer::ImportRecord::kFileName);
  }

  ShowSchedulerCountdown();
  if (!SchedImport) platform::dialogs().MessageBox(CountText(outcome), TitleText, platform::MB_OK);
  return outcome.problems;
}

void TfrmMainForm::WMDropFiles(const std::vector<std::string>& paths) {
  if (RefuseWhileImporting()) return;
  Timer2->stop();
  ImportType[0] = JobTypeCount;
  raise();
  activateWindow();

  if (platform::dialogs().MessageBox("Do you wish to import?", "Import Files",
                                     platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES) {
    Outcome outcome;
    {
      ImportRun run(this);
      Naming naming;
      naming.folder = TypeFolder(ImportType[0]);
      naming.date = Today();
      naming.sequence = NextJobNumber(naming.date);
      naming.userId = ImportID[0];
      const std::string voiceExts = VoiceExts + AddlExt1 + AddlExt2;
      std::vector<std::string> voiceFiles;
      for (const std::string& path : paths) {
        PumpMessages();
        if (!jobs::ExtensionListed(platform::BaseName(path), voiceExts)) {
          platform::dialogs().MessageBox(platform::PathText(path) + " is an invalid sound file type.", TitleText,
                                         platform::MB_OK | platform::MB_ICONINFORMATION);
          continue;
        }
        voiceFiles.push_back(path);
      }
      std::vector<importer::Missed> missed;
      std::vector<importer::Looked> sources = importer::Look(voiceFiles, &missed);
      for (const importer::Missed& m : missed) Failed(m.path, m.reason, outcome);
      if (!sources.empty()) run.Pause().SetCurrentFile(platform::BaseName(sources.front().path));
      for (const importer::Looked& source : Settling(std::move(sources), outcome)) {
        run.Pause().SetCurrentFile(platform::BaseName(source.path));
        std::optional<std::string> target = NewJobPath(*this, naming, source.path);
        if (!target) continue;
        if (!Store(source, *target, outcome)) continue;  // a dropped source is never moved or deleted
        ++outcome.count;
        frmComFunc->LoadLocalJobs(*target);
        Log("File imported: " + platform::PathText(*target));
        PumpMessages();
      }
    }
    platform::dialogs().MessageBox(CountText(outcome), TitleText, platform::MB_OK);
  }
  RestartScheduler();
}

void TfrmMainForm::dragEnterEvent(QDragEnterEvent* event) {
  if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TfrmMainForm::dropEvent(QDropEvent* event) {
  std::vector<std::string> paths;
  for (const QUrl& url : event->mimeData()->urls())
    if (url.isLocalFile()) paths.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  if (paths.empty()) return;
  event->acceptProposedAction();
  // The import asks questions: let the drag finish before the first box.
  QMetaObject::invokeMethod(this, [this, paths] { WMDropFiles(paths); }, Qt::QueuedConnection);
}

bool TfrmMainForm::WMCopyData(const std::string& path) {
  if (std::string problem = importer::SentPathProblem(path); !problem.empty()) {
    Log("Job path refused (" + problem + "): " + platform::PathText(platform::SafeNamePart(path)));
    return false;
  }
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "frmAttachments" && w->isVisible()) w->close();

  // The row shows the file where it lies; nothing is copied into the job store,
  // and the row is added whatever the list's own filters would say.
  const std::string folder = platform::DirName(path);
  const std::string name = platform::BaseName(path);
  const std::string now = jobs::ListDateTimeText(platform::clock().Now());
  jobs::JobStoreSettings s = JobStoreSettings();
  s.documentState = [](const jobs::JobRow&) {
    return frmComFunc->DocumentState ? frmComFunc->DocumentState(frmMainForm->ListView1.Count(), true) : 0;
  };
  jobs::JobRow row = jobs::LocalJobRow(folder, folder, name, platform::FileSize(path).value_or(0), now, now, s);
  jobs::LoadHeaderInfo(row, s);
  ListView1.BeginUpdate();
  if (int old = ListView1.Find(folder, name); old >= 0) ListView1.RemoveRow(old);
  ListView1.AddRow(std::move(row));
  ListView1.Sort(frmComFunc->CurSort1, frmComFunc->Ascending1 != 0, MonthNameDateFlag);
  ListView1.EndUpdate();
  ShowSchedulerCountdown();
  Log("Job path added: " + platform::PathText(path));
  return true;
}

void TfrmMainForm::mnuMessageFileClick() {
  if (platform::dialogs().MessageBox(
          "This function will create an blank message file for the purpose of attaching and "
          "transferring documents.  Do you wish to create a message file?",
          TitleText, platform::MB_YESNO | platform::MB_ICONQUESTION) != platform::IDYES) {
    return;
  }
  const std::string date = Today();
  const int sequence = NextJobNumber(date) + 1;
  if (!JobNumberAvailable(sequence, date)) return;
  const std::string made = importer::MessageRuleName(JobTypeCount, date, sequence, ImportID[0], Location);
  // "Type<n>" and "type<n>" are the same folder: the file goes into the one that
  // exists, and the user is told the name as the command makes it.
  const std::string name = TypeFolder(JobTypeCount) + "/" + platform::BaseName(made);

  auto message = platform::FindNoCase(platform::ProgramDir(), "msg.wav");
  if (!message) {
    Log("Message file template missing: " + platform::PathText(platform::JoinPath(platform::ProgramDir(), "msg.wav")));
    return;
  }
  std::string error;
  if (importer::StoreJob(*message, name, platform::clock().Now().ToTimeT(), &error) !=
      importer::StoreResult::Stored) {
    const std::string path = platform::PathText(platform::JoinPath(platform::CurrentDir(), name));
    platform::dialogs().MessageBox("The message file " + path + " was not created: " + error, TitleText,
                                   platform::MB_OK | platform::MB_ICONERROR);
    Log("Message file not created (" + error + "): " + platform::PathText(name));
    return;
  }
  frmComFunc->LoadLocalJobs(name);
  platform::dialogs().MessageBox(platform::PathText(made) + " was successfully created.", TitleText,
                                 platform::MB_OK | platform::MB_ICONINFORMATION);

  const std::string caption = platform::BaseName(name);
  for (int i = 0; i < ListView1.Count(); ++i) {
    if (ListView1.Row(i).caption != caption) continue;
    ListView1.ClearSelection();
    ListView1.SetSelected(i, true);
    ListView1.NotifySelection();
    if (ListView1View) ListView1View->ReportView()->scrollTo(ListView1View->Model()->index(i, 0));
    ShowAttachments();
    break;
  }
}

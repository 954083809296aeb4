// The job store operations of TfrmComFunc and TfrmMainForm: they hand the main
// window's lists and settings to the logic of JobName and LocalJobList.
#include <QApplication>

#include <optional>

#include "app/Attachments.h"
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/JobListView.h"
#include "app/core/JobName.h"
#include "app/core/JobStore.h"
#include "app/core/LocalJobList.h"
#include "app/MainForm.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/fs.h"

namespace {

// The busy window while the whole local list loads.
class BusyLoadProgress : public jobs::LoadProgress {
 public:
  void Begin() override {
    if (frmBusy) frmBusy->show();
    if (frmMainForm) frmMainForm->setEnabled(false);
    QApplication::processEvents();
    if (frmBusy) frmBusy->AddLine("Please wait.  Loading local files.");
  }
  void Count(int listed) override {
    if (!frmBusy || !frmBusy->isVisible()) return;
    frmBusy->ReplaceLastLine("Please wait.  Loading local files: " + std::to_string(listed));
    QApplication::processEvents();
  }
  void End() override {
    if (frmBusy) frmBusy->hide();
    if (frmMainForm) frmMainForm->setEnabled(true);
  }
};

// The files of Documents and Documents/Done, read once and looked up by
// positions 3-16 of their names (job number and dictator), so that a full list
// load does not list the document folders again for every job.
class JobDocuments {
 public:
  explicit JobDocuments(const std::string& dataFolder) {
    const std::string documents = dataFolder + "Documents";
    std::vector<std::string> folders{documents};
    if (auto done = platform::FindNoCase(documents, "Done")) folders.push_back(*done);
    for (const std::string& folder : folders)
      for (const std::string& name : platform::ListNames(folder, "*", platform::EntryKind::File))
        if (!name.empty() && name[0] != '~') files_.Add(name);  // not the word processor's lock files
    files_.Seal();
  }

  // 0 no document; -1 exactly one and it is a word-processor document; else the count.
  int State(const std::string& jobName, bool hostRule, const std::string& docExts) const {
    std::string pattern;
    int count = 0;
    bool document = false;
    files_.ForEach(jobName, [&](std::string_view n) {
      if (pattern.empty()) pattern = "??" + jobs::JobMask(jobName, hostRule) + "*.*";
      if (!platform::WildcardMatch(pattern, n)) return false;
      ++count;
      if (IsWordDocument(std::string(n), docExts)) document = true;
      return false;
    });
    return count == 1 && document ? -1 : count;
  }

 private:
  jobs::JobFileIndex files_;
};

// The documents as the last load read them: a full load reads them anew; a single
// job added after it (an import adds one job after another) uses that reading
// while neither document folder changed, so adding a job does not list folders
// that hold a document for every job.
const JobDocuments& DocumentsOfLoad(const std::string& dataFolder, bool full) {
  static platform::FolderChanges documents, done;
  static std::optional<JobDocuments> index;
  static std::string readFrom;
  const std::string folder = dataFolder + "Documents";
  const std::string doneFolder = platform::FindNoCase(folder, "Done").value_or(folder + "/Done");
  if (full || !index || readFrom != dataFolder || !documents.Unchanged(folder) || !done.Unchanged(doneFolder)) {
    documents.Remember(folder);
    done.Remember(doneFolder);
    index.emplace(dataFolder);
    readFrom = dataFolder;
  }
  return *index;
}

}  // namespace

std::string TfrmComFunc::StatusText(const std::string& first) { return jobs::StatusText(first); }

int TfrmComFunc::StatusImage(const std::string& first) { return jobs::StatusImage(first); }

int TfrmComFunc::DocumentStateImage(char letter, int row, bool local) {
  int d = 0;
  if (DocumentState)
    d = DocumentState(row, local);
  else
    d = local ? LocalDocumentState(row) : RemoteDocumentState(row);
  return jobs::DocumentStateImage(letter, d);
}

std::string TfrmComFunc::LookupUserName(const std::string& id) {
  static const std::vector<std::string> kNone;
  return jobs::LookupUserName(frmMainForm ? frmMainForm->UserList : kNone, id);
}

std::string TfrmComFunc::LocationText(const std::string& twoChars) { return jobs::LocationText(twoChars); }

void TfrmComFunc::ChangeLocalStatus(char letter, int row, bool keepStat, const std::string& transcriber) {
  if (!frmMainForm) return;
  jobs::JobStoreSettings s = frmMainForm->JobStoreSettings();
  s.documentState = [this, row](const jobs::JobRow&) {
    return DocumentState ? DocumentState(row, true) : LocalDocumentState(row);
  };
  jobs::ChangeLocalStatus(frmMainForm->ListView1, row, letter, keepStat, transcriber, s,
                          [this](const std::string& line) { WriteLog(line); });
}

bool TfrmComFunc::SameJob(const std::string& a, const std::string& b) {
  return jobs::SameJob(a, b, jobs::HostRule(Host));
}

std::string TfrmComFunc::JobMask(const std::string& name) { return jobs::JobMask(name, jobs::HostRule(Host)); }

std::string TfrmComFunc::FindJobFile(const std::string& name, const std::string& ext) {
  const std::string docExts = frmMainForm ? frmMainForm->DocExts : std::string(".doc.doc_.wpd.wpd_.docx.docx_");
  return jobs::FindJobFile(name, ext, jobs::HostRule(Host), docExts);
}

int TfrmComFunc::LocalDocumentState(int row) {
  if (!frmMainForm || row < 0 || row >= frmMainForm->ListView1.Count()) return 0;
  const std::string& name = frmMainForm->ListView1.Row(row).caption;
  return JobDocuments(frmMainForm->DataFolder).State(name, jobs::HostRule(Host), frmMainForm->DocExts);
}

void TfrmComFunc::LoadHeaderInfo(jobs::JobRow& row) {
  if (frmMainForm) jobs::LoadHeaderInfo(row, frmMainForm->JobStoreSettings());
}

void TfrmComFunc::LoadLocalJobs(const std::string& name) {
  if (!frmMainForm) return;
  jobs::JobList& list = frmMainForm->ListView1;
  jobs::JobStoreSettings s = frmMainForm->JobStoreSettings();
  // The rows are not in the list yet while their state images are worked out, so
  // the documents are found by the row's name.
  const JobDocuments* documents = nullptr;
  s.documentState = [this, &list, &documents, full = name.empty(), hostRule = jobs::HostRule(Host)](
                        const jobs::JobRow& row) {
    if (DocumentState) return DocumentState(list.Count(), true);
    if (!documents) documents = &DocumentsOfLoad(frmMainForm->DataFolder, full);
    return documents->State(row.caption, hostRule, frmMainForm->DocExts);
  };
  BusyLoadProgress busy;
  jobs::LoadLocalJobs(list, name, s, CurSort1, Ascending1 != 0, frmMainForm->StatusBar1,
                      name.empty() ? &busy : nullptr);
  CurSort1 = list.SortColumn();
  Ascending1 = list.Ascending() ? 1 : 0;
}

void TfrmComFunc::SetSortColumn(jobs::JobList& list, bool ascending, int column) {
  list.Sort(column, ascending, frmMainForm && frmMainForm->MonthNameDateFlag);
  if (frmMainForm && &list == &frmMainForm->ListView2) {
    CurSort2 = column;
    Ascending2 = ascending ? 1 : 0;
  } else {
    CurSort1 = column;
    Ascending1 = ascending ? 1 : 0;
  }
}

void TfrmComFunc::SelectAllJobs() {
  if (!frmMainForm) return;
  jobs::JobList* list = nullptr;
  if (frmMainForm->ListView1View && frmMainForm->ListView1View->HasInputFocus())
    list = &frmMainForm->ListView1;
  else if (frmMainForm->ListView2View && frmMainForm->ListView2View->HasInputFocus())
    list = &frmMainForm->ListView2;
  if (!list) return;
  jobs::SelectAllJobs(*list, frmMainForm->VoiceSizes(), frmMainForm->StatusBar1);
}

int TfrmMainForm::NextJobNumber(const std::string& mmdd) const { return jobs::NextJobNumber(mmdd, JobTypeCount); }

bool TfrmMainForm::JobNumberAvailable(int sequence, const std::string& mmdd) {
  if (jobs::DaySequenceFree(sequence)) return true;
  const std::string text = jobs::DaySequenceExhaustedText(mmdd);
  if (frmComFunc) frmComFunc->WriteLog(text);
  platform::dialogs().MessageBox(text, TitleText, platform::MB_OK | platform::MB_ICONWARNING);
  return false;
}

bool TfrmComFunc::MoveToArchive(const std::string& path) {
  jobs::ArchiveSettings settings;
  if (frmMainForm) settings = {frmMainForm->DoArchive, frmMainForm->ArchiveDir};
  return jobs::MoveToArchive(settings, platform::clock().Now().year, path);
}

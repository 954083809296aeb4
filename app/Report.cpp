/*
 * Collects search criteria in a dialog, turns them into one report request and runs the report on
 * the calling thread. FormCreate fills the lists from the data folder, SearchCriteria reads the
 * controls back, and btnSearchClick passes the request with a set of callbacks to the report code.
 * Those callbacks show progress in the busy window and let messages through, so the user can act
 * in the middle of a run; running_ is what keeps a second start or a close out meanwhile. The two
 * statistics options are read from the settings at each show and written back once at the close.
 */
#include "app/Report.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <vector>

#include "app/ScreenFit.h"

#include <QScrollArea>
#include "app/Busy.h"
#include "app/ComFunc.h"
#include "app/Companions.h"
#include "app/MainForm.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/ini.h"
#include "platform/launch.h"
#include "platform/text.h"

namespace {

// Texts outside the controls are Windows-1252 while Qt holds Unicode, so they cross through Q on
// the way in and S on the way out.
QString Q(const std::string& s) { return QString::fromStdString(platform::Cp1252ToUtf8(s)); }
std::string S(const QString& s) { return platform::Utf8ToCp1252(s.toStdString()); }

// A relative path: it is resolved against the working directory, not against DataFolder.
constexpr const char* kIni = "./ftp.ini";
constexpr const char* kSection = "Startup";
// The busy window's memo and pending messages get a turn at most this often.
constexpr std::int64_t kPumpMs = 20;

// Seconds are the finest part carried over here, and FromQt fills the field after them with 0.
QDateTime ToQt(const platform::DateTime& d) {
  return QDateTime(QDate(d.year, d.month, d.day), QTime(d.hour, d.minute, d.second));
}

platform::DateTime FromQt(const QDateTime& q) {
  return platform::DateTime{q.date().year(), q.date().month(), q.date().day(),
                            q.time().hour(), q.time().minute(), q.time().second(), 0};
}

QComboBox* Combo(QWidget* parent, bool editable) {
  auto* c = new QComboBox(parent);
  c->setEditable(editable);
  return c;
}

// A list file's lines (DocList.txt, AcctList.txt) without their line ends.
std::vector<std::string> ListLines(const std::string& path) {
  std::vector<std::string> lines;
  // A file that can't be read gives an empty list, the same as an empty file. Blank lines in the
  // middle are kept and a last line needs no line end: "a\r\n\r\nb" gives "a", "" and "b".
  std::optional<std::string> text = platform::ReadWholeFile(path);
  if (!text) return lines;
  std::string line;
  for (char c : *text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else if (c != '\r') {
      line += c;
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// Fills a sorted list: the entries and one blank entry, in text order.
void FillSorted(QComboBox* box, std::vector<std::string> entries) {
  // The blank entry is a single space, not an empty string; it sorts ahead of names that begin
  // with a letter or digit. The sort ignores ASCII case, and being stable it leaves names that
  // differ only in case in the order they came.
  entries.push_back(" ");
  std::stable_sort(entries.begin(), entries.end(), [](const std::string& a, const std::string& b) {
    return platform::ToLowerAscii(a) < platform::ToLowerAscii(b);
  });
  box->clear();
  for (const std::string& e : entries) box->addItem(Q(e));
}

}  // namespace

TfrmReport::TfrmReport(QWidget* parent) : QDialog(parent) {
  setObjectName("frmReport");
  setWindowTitle("Custom Report");
  setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
  auto* top = new QVBoxLayout(this);
  auto* formatRow = new QHBoxLayout;
  cboRepFormat = Combo(this, false);
  cboRepFormat->setObjectName("cboRepFormat");
  for (const std::string& name : reports::FormatNames()) cboRepFormat->addItem(Q(name));
  formatRow->addWidget(new QLabel("Report Format:", this));
  formatRow->addWidget(cboRepFormat, 1);
  top->addLayout(formatRow);

  auto* body = new QHBoxLayout;
  grpSearch = new QGroupBox("Search Criteria", this);
  auto* form = new QFormLayout(grpSearch);
  cboAccount = Combo(grpSearch, true);
  cboReportType = Combo(grpSearch, false);
  txtPatientFirstName = new QLineEdit(grpSearch);
  txtPatientLastName = new QLineEdit(grpSearch);
  txtMedRecNo = new QLineEdit(grpSearch);
  txtPatientNo = new QLineEdit(grpSearch);
  cboDictatingPhysician = Combo(grpSearch, true);
  cboAttendingPhysician = Combo(grpSearch, true);
  txtMiscField1 = new QLineEdit(grpSearch);
  txtMiscField2 = new QLineEdit(grpSearch);
  txtTransInitials = new QLineEdit(grpSearch);
  txtJobType = new QLineEdit(grpSearch);
  txtFileName = new QLineEdit(grpSearch);
  form->addRow("Account:", cboAccount);
  form->addRow("Report Type:", cboReportType);
  form->addRow("Patient First Name:", txtPatientFirstName);
  form->addRow("Patient Last Name:", txtPatientLastName);
  form->addRow("Med Rec No.:", txtMedRecNo);
  form->addRow("Patient No.", txtPatientNo);
  form->addRow("Dictating Physician:", cboDictatingPhysician);
  form->addRow("Attending Physician:", cboAttendingPhysician);
  form->addRow("Misc Field 1:", txtMiscField1);
  form->addRow("Misc Field 2:", txtMiscField2);
  form->addRow("Trans. Initials:", txtTransInitials);
  form->addRow("Job Type", txtJobType);
  form->addRow("File Name Contains:", txtFileName);
  // Both pointers are taken by reference, so the lambda sets the members themselves. The check box
  // decides whether SearchCriteria uses the date beside it.
  auto picker = [&](QDateTimeEdit*& edit, QCheckBox*& check, const char* name) {
    check = new QCheckBox(grpSearch);
    edit = new QDateTimeEdit(grpSearch);
    edit->setObjectName(name);
    edit->setDisplayFormat("M/d/yyyy");
    edit->setCalendarPopup(true);
    auto* row = new QHBoxLayout;
    row->addWidget(check);
    row->addWidget(edit, 1);
    return row;
  };
  // One picker a row: side by side they made the body too wide for a scaled screen,
  // which then scrolled it sideways and hid the arrows of the lists and pickers.
  auto* dates = new QGridLayout;
  dates->addWidget(new QLabel("Greater Than", grpSearch), 0, 0);
  dates->addLayout(picker(dtPick1, chkPick1, "dtPick1"), 0, 1);
  dates->addWidget(new QLabel("Less Than", grpSearch), 1, 0);
  dates->addLayout(picker(dtPick2, chkPick2, "dtPick2"), 1, 1);
  dates->setColumnStretch(1, 1);
  form->addRow("Dictate Date:", dates);
  chkWordStats = new QCheckBox("Include word processor statistics (line, page, word counts)", grpSearch);
  chkIncSpaces = new QCheckBox("Include spaces in character counts", grpSearch);
  form->addRow(chkWordStats);
  form->addRow(chkIncSpaces);
  body->addWidget(ScrollingBody(grpSearch, this), 1);

  auto* buttons = new QVBoxLayout;
  btnSearch = new QPushButton("Create", this);
  btnCancel = new QPushButton("Cancel", this);
  btnClear = new QPushButton("Clear Form", this);
  bbtnHints = new QPushButton("Hints", this);
  for (QPushButton* b : {btnSearch, btnCancel, btnClear, bbtnHints}) buttons->addWidget(b);
  buttons->addStretch(1);
  body->addLayout(buttons);
  top->addLayout(body);
  // Enter in the window then presses Create.
  btnSearch->setDefault(true);

  connect(btnSearch, &QPushButton::clicked, this, [this] { btnSearchClick(); });
  connect(btnCancel, &QPushButton::clicked, this, [this] { btnCancelClick(); });
  connect(btnClear, &QPushButton::clicked, this, [this] { btnClearClick(); });
  connect(bbtnHints, &QPushButton::clicked, this, [this] { bbtnHintsClick(); });
  connect(chkWordStats, &QCheckBox::clicked, this, [this] { chkWordStatsClick(); });
  // Connected only after the format names were added: the first item added to a combo box becomes
  // current and signals a change, and the handler uses check boxes that did not exist at that
  // point.
  connect(cboRepFormat, &QComboBox::currentIndexChanged, this, [this] { cboRepFormatChange(); });
  // Needs every control in place, as it fills and resets them. The size is worked out afterwards,
  // so that the hint takes the filled lists into account.
  FormCreate();
  resize(QSize(442, 455).expandedTo(sizeHint()));
}

TfrmReport::~TfrmReport() = default;

void TfrmReport::FormCreate() {
  const std::string data = frmMainForm ? frmMainForm->DataFolder : std::string("./");
  std::string folder = data;
  // DataFolder carries its closing slash, as the list file names are appended to it directly, but
  // the folder search gets it without: "./" becomes ".". A lone "/" stays, since cutting it would
  // leave no path.
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  std::vector<std::string> templates;
  if (auto dir = platform::FindNoCase(folder, "Templates")) {
    // Names that start with a dot are left out, which also covers "." and "..".
    for (const platform::DirEntry& e : platform::ListFolder(*dir, "*.*"))
      if (!e.name.empty() && e.name[0] != '.') templates.push_back(e.name);
  }
  FillSorted(cboReportType, templates);
  // Adding items selected the first one; -1 means no report type, which SearchCriteria turns into
  // an empty string.
  cboReportType->setCurrentIndex(-1);

  const platform::DateTime today = platform::clock().Now().DateOnly();
  // The proposed range runs from midnight 30 days ago to the last second of today, so that the
  // whole of the last day lies within it. On 7 March 2024 it starts on 6 February at 0:00.
  platform::DateTime from = today.AddDays(-30);
  platform::DateTime to = today;
  to.hour = 23;
  to.minute = 59;
  to.second = 59;
  dtPick1->setDateTime(ToQt(from));
  dtPick2->setDateTime(ToQt(to));
  // The dates are only a proposal until their boxes are checked.
  chkPick1->setChecked(false);
  chkPick2->setChecked(false);

  std::vector<std::string> doctors, accounts;
  if (platform::FileExists(data + "DocList.txt")) doctors = ListLines(data + "DocList.txt");
  if (platform::FileExists(data + "AcctList.txt")) accounts = ListLines(data + "AcctList.txt");
  FillSorted(cboAttendingPhysician, doctors);
  FillSorted(cboDictatingPhysician, doctors);
  FillSorted(cboAccount, accounts);
  // Each of these boxes took its first entry, the single space, as its text. It is emptied so that
  // an untouched field gives an empty criterion and not a blank one.
  for (QComboBox* c : {cboAccount, cboDictatingPhysician, cboAttendingPhysician}) c->setEditText("");
  cboRepFormat->setCurrentIndex(0);
  if (frmMainForm) frmMainForm->BusyCancelled = false;
}

void TfrmReport::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmReport::FormShow() {
  platform::IniFile ini(kIni);
  chkWordStats->setChecked(ini.ReadBool(kSection, "WordStats", false));
  chkIncSpaces->setChecked(ini.ReadBool(kSection, "IncSpaces", false));
  // setChecked does not emit clicked, so chkWordStatsClick has not run and the enabled state is
  // set here as well.
  chkIncSpaces->setEnabled(chkWordStats->isChecked());
  // Lets the next FormClose save again.
  closed_ = false;
}

void TfrmReport::FormClose() {
  // One close can come through here twice: QDialog::closeEvent calls reject() on a visible dialog,
  // and both overrides call FormClose. The flag makes the settings go out once per showing.
  if (closed_) return;
  closed_ = true;
  platform::IniFile ini(kIni);
  ini.WriteBool(kSection, "WordStats", chkWordStats->isChecked());
  ini.WriteBool(kSection, "IncSpaces", chkIncSpaces->isChecked());
}

void TfrmReport::closeEvent(QCloseEvent* event) {
  // A running report keeps its window: it ends first.
  if (running_) {
    event->ignore();
    return;
  }
  FormClose();
  QDialog::closeEvent(event);
}

void TfrmReport::reject() {
  if (running_) return;
  FormClose();
  QDialog::reject();
}

void TfrmReport::chkWordStatsClick() { chkIncSpaces->setEnabled(chkWordStats->isChecked()); }

void TfrmReport::cboRepFormatChange() {
  const bool standard = ReportFormat() == reports::kStandardFormat;
  // Hiding leaves the check marks as they are, and btnSearchClick passes them on for the other
  // formats too.
  chkWordStats->setVisible(standard);
  chkIncSpaces->setVisible(standard);
}

void TfrmReport::btnClearClick() {
  // Only the text is emptied; the selected index may stay, because SearchCriteria reads these
  // boxes by their text.
  for (QComboBox* c : {cboAccount, cboDictatingPhysician, cboAttendingPhysician}) c->setEditText("");
  for (QLineEdit* e : {txtPatientFirstName, txtPatientLastName, txtMedRecNo, txtPatientNo, txtMiscField1,
                       txtMiscField2, txtTransInitials, txtJobType, txtFileName})
    e->clear();
  // This list is not editable, so its choice is cleared through the index.
  cboReportType->setCurrentIndex(-1);
  chkPick1->setChecked(false);
  chkPick2->setChecked(false);
}

void TfrmReport::bbtnHintsClick() {
  platform::dialogs().MessageBox(
      "You can change the font size and paper orientation of your report so that it will print properly.\n\n"
      "Choose the Statistics option to include page, line and character lines counts in your report.",
      frmMainForm ? frmMainForm->TitleText : std::string("Tallowmere"),
      platform::MB_OK | platform::MB_ICONINFORMATION);
}

void TfrmReport::btnCancelClick() {
  if (running_) return;
  FormClose();
  done(QDialog::Rejected);
}

// The position in the list is the format number, so the order of reports::FormatNames() has to
// agree with constants such as kStandardFormat.
int TfrmReport::ReportFormat() const { return cboRepFormat->currentIndex(); }

reports::Criteria TfrmReport::SearchCriteria() const {
  reports::Criteria c;
  c.fields[reports::kAccount] = S(cboAccount->currentText());
  // Without a selection the criterion is empty; the blank entry, when picked, goes through as a
  // space.
  c.fields[reports::kReportType] = cboReportType->currentIndex() < 0 ? std::string() : S(cboReportType->currentText());
  c.fields[reports::kPatientFirstName] = S(txtPatientFirstName->text());
  c.fields[reports::kPatientLastName] = S(txtPatientLastName->text());
  c.fields[reports::kMedRecNo] = S(txtMedRecNo->text());
  c.fields[reports::kPatientNo] = S(txtPatientNo->text());
  c.fields[reports::kDictatingPhysician] = S(cboDictatingPhysician->currentText());
  c.fields[reports::kAttendingPhysician] = S(cboAttendingPhysician->currentText());
  c.fields[reports::kMiscField1] = S(txtMiscField1->text());
  c.fields[reports::kMiscField2] = S(txtMiscField2->text());
  c.fields[reports::kTransInitials] = S(txtTransInitials->text());
  c.fields[reports::kJobType] = S(txtJobType->text());
  // S() is not used here, as Windows-1252 has no codes for many of the letters a file name can
  // hold.
  c.fileName = platform::PathText(txtFileName->text().toStdString());  // any letters, as Find takes them
  // An unchecked box leaves its bound unset, so either end of the range can be open.
  if (chkPick1->isChecked()) c.from = FromQt(dtPick1->dateTime());
  if (chkPick2->isChecked()) c.to = FromQt(dtPick2->dateTime());
  return c;
}

void TfrmReport::SetRunning(bool running) {
  running_ = running;
  // Only the buttons are blocked here. Esc and the window's close button are held back by the
  // running_ checks in reject() and closeEvent().
  for (QPushButton* b : {btnSearch, btnCancel, btnClear, bbtnHints}) b->setEnabled(!running);
}

void TfrmReport::btnSearchClick() {
  // One report at a time: a Create pressed while one runs starts nothing.
  if (running_ || !frmMainForm || !frmComFunc) return;
  TfrmMainForm& m = *frmMainForm;
  // Checked before anything is switched over, so this return has no state to restore.
  if (m.MonthNameDateFlag) {
    platform::dialogs().MessageBox("The regional date format is not supported. Please change the regional date format",
                                   m.TitleText, platform::MB_OK);
    return;
  }
  // The controls are read once, ahead of the run, because messages are handled during it.
  reports::ReportRequest rq;
  rq.format = ReportFormat();
  rq.criteria = SearchCriteria();
  rq.wordStats = chkWordStats->isChecked();
  rq.incSpaces = chkIncSpaces->isChecked();
  rq.dataFolder = m.DataFolder;
  rq.titleText = m.TitleText;
  rq.sizes = m.VoiceSizes();
  rq.hostRule = jobs::HostRule(frmComFunc->Host);
  rq.docExts = m.DocExts;

  const reports::ReportHost host = MainWindowReportHost(m);
  SetRunning(true);
  // The destructor ends the running state however the function is left, an exception included;
  // otherwise the buttons would stay disabled and the window could not be closed.
  struct Done {
    TfrmReport* form;
    ~Done() { form->SetRunning(false); }
  } done{this};
  // Either call returns only when its report has ended; until then messages get a turn through the
  // host's callbacks alone.
  if (rq.format == reports::kStandardFormat)
    reports::StandardReport(m.ListView1, rq, host);
  else
    reports::TurnAroundReport(m.ListView1, rq, host);
}

reports::ReportHost MainWindowReportHost(TfrmMainForm& m) {
  // Three of the callbacks share this state after the function has returned, so they hold it
  // through a shared_ptr. The main window is captured by reference and must outlive the host.
  struct Memo {
    // Starts one interval back, so that a line is due at once even on a clock that reads 0.
    std::int64_t lastPump = -kPumpMs;
    std::vector<std::string> pending;  // every job's line since the memo's last turn
    void Pump() {
      // The lines are handed over and cleared before messages are handled, so the window repaints
      // with them and they are not added twice. The time is taken last: a slow turn does not use
      // up the next interval.
      if (frmBusy) frmBusy->AddLines(pending);
      pending.clear();
      QApplication::processEvents();
      lastPump = platform::clock().MonotonicMs();
    }
  };
  auto memo = std::make_shared<Memo>();
  reports::ReportHost host;
  host.busyBegin = [&m, memo] {
    if (frmBusy) {
      // Modal over the modal window the report runs from: otherwise that window
      // keeps the presses of its Cancel from it.
      frmBusy->setWindowModality(Qt::ApplicationModal);
      // The modality is set before the show because Qt does not apply a change to a visible
      // window; busyEnd likewise hides the window before it sets the modality back.
      frmBusy->show();
      frmBusy->raise();
      frmBusy->Memo1->clear();
    }
    // Comes before the first turn for messages, so that the main window can't take input in it.
    m.setEnabled(false);
    memo->Pump();
    // The first line shows at once: the word processor's start, which may follow
    // it, holds the loop for seconds.
    memo->lastPump -= kPumpMs;
    m.BusyCancelled = false;
  };
  host.busyLine = [&m, memo](const std::string& line) {
    // Each job's line reaches the memo, in batches when messages get their turn.
    memo->pending.push_back(line);
    // If busyBegin's turn ended at 1000 ms, lastPump is 980 and a line at 1000 shows at once.
    // After a turn that ended at 1000, lines at 1007 and 1014 wait, and one at 1021 brings all
    // three to the memo.
    if (platform::clock().MonotonicMs() - memo->lastPump >= kPumpMs) memo->Pump();
    // Read after the possible turn above, so a Cancel handled in it stops the report at this same
    // line. A press made between turns waits for the next one.
    return m.BusyCancelled;
  };
  host.busyEnd = [&m, memo] {
    if (!memo->pending.empty()) memo->Pump();  // the last jobs' lines get their turn too
    if (frmBusy) {
      frmBusy->hide();
      frmBusy->setWindowModality(Qt::NonModal);
      frmBusy->Memo1->clear();
    }
    m.setEnabled(true);
  };
  host.sortList = [&m](int column, bool ascending) {
    // The two arguments change places: SetSortColumn takes the direction before the column.
    if (frmComFunc) frmComFunc->SetSortColumn(m.ListView1, ascending, column);
  };
  host.log = [](const std::string& line) {
    if (frmComFunc) frmComFunc->WriteLog(line);
  };
  host.open = OpenOrReport;
  return host;
}

void TfrmMainForm::mnuCustomReportClick() {
  // exec() runs an event loop of its own in which Timer2 would go on firing, so it is stopped
  // first.
  if (Timer2) Timer2->stop();
  {
    // The inner block destroys the dialog before the scheduler starts again.
    TfrmReport report(this);
    report.exec();
  }
  RestartScheduler();
}

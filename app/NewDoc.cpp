/*
 * Shows the header fields of one job in a dialog and, when OK finds them changed, writes them to
 * the job's header file. NewDocJobForRow collects the data of a list row into a NewDocJob, SetJob
 * stores it, and showing the dialog fills the controls from it, so SetJob has to come before the
 * show. Right after filling, the texts are read back into HeaderSnapshot, and OKBtnClick compares
 * the current texts with that. Control maps a field number to its widget, and reading, filling and
 * checking all go through it. Strings are Windows-1252 bytes outside the widgets and Unicode
 * inside them.
 */
#include "app/NewDoc.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/ScreenFit.h"

#include <QScrollArea>
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "platform/dialogs.h"
#include "platform/fs.h"
#include "platform/qt/FileNames.h"
#include "platform/text.h"

// The texts as they stood when the dialog was last filled. It is a global, not a member, so it
// belongs to whichever dialog was shown last.
headers::JobHeaderFields HeaderSnapshot;
TfrmNewDoc* frmNewDoc = nullptr;

namespace {

// Stored text is Windows-1252; QString::fromStdString expects UTF-8, so accented letters would be
// garbled without the conversion.
QString Q(const std::string& s) { return QString::fromStdString(platform::Cp1252ToUtf8(s)); }
// The way back can lose letters that the code page lacks, which is why TextsStorable checks the
// Unicode text before OKBtnClick uses this result.
std::string S(const QString& s) { return platform::Utf8ToCp1252(s.toStdString()); }

QComboBox* Combo(const char* name, QWidget* parent) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  // Editable, because SetValue uses setEditText, which has no effect on a combo box that cannot be
  // edited, and a job's value need not be in the list.
  c->setEditable(true);
  return c;
}

QLineEdit* Edit(const char* name, QWidget* parent) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

}  // namespace

// Builds the widgets once, with no job data; the captions of the misc fields and the patient
// number are placeholders until FormShow sets them.
TfrmNewDoc::TfrmNewDoc(QWidget* parent) : QDialog(parent) {
  setObjectName("frmNewDoc");
  setWindowTitle("File Properties");
  auto* outer = new QVBoxLayout(this);
  auto* fields = new QWidget;
  auto* form = new QFormLayout(fields);
  form->setContentsMargins(0, 0, 0, 0);
  // The fields scroll and take the spare height (stretch 1), while the button row added later
  // stays outside and remains in view on a low screen.
  outer->addWidget(ScrollingBody(fields, this), 1);
  cboAccount = Combo("cboAccount", this);
  cboReportType = Combo("cboReportType", this);
  txtPatientFirstName = Edit("txtPatientFirstName", this);
  txtPatientLastName = Edit("txtPatientLastName", this);
  txtMedRecNo = Edit("txtMedRecNo", this);
  txtPatientNo = Edit("txtPatientNo", this);
  cboDictatingPhysician = Combo("cboDictatingPhysician", this);
  cboAttendingPhysician = Combo("cboAttendingPhysician", this);
  txtVisitDate = Edit("txtVisitDate", this);
  // A label, so the report date cannot be typed over, yet it counts as a header field: Values
  // reads it and it is written to the file with the others.
  lblReportDate = new QLabel(this);
  lblReportDate->setObjectName("lblReportDate");
  txtMiscField1 = Edit("txtMiscField1", this);
  txtMiscField2 = Edit("txtMiscField2", this);
  txtTransInitials = Edit("txtTransInitials", this);
  lblPatientNo = new QLabel("Patient No.", this);
  lblMiscFld1 = new QLabel("Misc Field 1:", this);
  lblMiscFld2 = new QLabel("Misc Field 2:", this);
  form->addRow("Account:", cboAccount);
  form->addRow("Report Type:", cboReportType);
  form->addRow("Patient First Name:", txtPatientFirstName);
  form->addRow("Patient Last Name:", txtPatientLastName);
  form->addRow("Med Rec No.:", txtMedRecNo);
  form->addRow(lblPatientNo, txtPatientNo);
  form->addRow("Dictating Physician:", cboDictatingPhysician);
  form->addRow("Attending Physician:", cboAttendingPhysician);
  form->addRow("Visit Date:", txtVisitDate);
  form->addRow("Report Date:", lblReportDate);
  form->addRow(lblMiscFld1, txtMiscField1);
  form->addRow(lblMiscFld2, txtMiscField2);
  form->addRow("Trans. Initials:", txtTransInitials);
  lblVoiceFile = new QLabel(this);
  lblVoiceSize = new QLabel(this);
  lblDateDict = new QLabel(this);
  form->addRow("Voice File Name:", lblVoiceFile);
  form->addRow("Voice File Size:", lblVoiceSize);
  form->addRow("Date of Dictation::", lblDateDict);

  auto* buttons = new QHBoxLayout;
  OKBtn = new QPushButton("OK", this);
  CancelBtn = new QPushButton("Cancel", this);
  btnMore = new QPushButton("More ...", this);
  OKBtn->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(OKBtn);
  buttons->addWidget(CancelBtn);
  buttons->addWidget(btnMore);
  outer->addLayout(buttons);
  connect(OKBtn, &QPushButton::clicked, this, [this] { OKBtnClick(); });
  connect(CancelBtn, &QPushButton::clicked, this, [this] { reject(); });
  connect(btnMore, &QPushButton::clicked, this, [this] { btnMoreClick(); });

  // Visual order of the inputs, without the report date label. Linking neighbours makes 14 calls
  // for the 15 widgets; a new input must be added here too, or Tab will reach it out of turn.
  QWidget* order[] = {cboAccount,   cboReportType,  txtPatientFirstName, txtPatientLastName,
                      txtMedRecNo,  txtPatientNo,   cboDictatingPhysician, cboAttendingPhysician,
                      txtVisitDate, txtMiscField1,  txtMiscField2,       txtTransInitials,
                      OKBtn,        CancelBtn,      btnMore};
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

TfrmNewDoc::~TfrmNewDoc() {
  // Clears the global only if it still points to this dialog, so destroying an older one does not
  // lose a newer one.
  if (frmNewDoc == this) frmNewDoc = nullptr;
}

// Just stores the job; the controls change at the next show. The misc field pointers inside it
// must stay valid until then, as FormShow writes through them.
void TfrmNewDoc::SetJob(NewDocJob job) { job_ = std::move(job); }

// The array order must follow headers::Field, starting with the account at 0 and with the report
// date at 9. Two swapped entries would show and save one field under the other's name without any
// error.
QWidget* TfrmNewDoc::Control(headers::Field field) const {
  QWidget* controls[headers::kFieldCount] = {
      cboAccount,   cboReportType, txtPatientFirstName, txtPatientLastName,   txtMedRecNo,
      txtPatientNo, cboDictatingPhysician, cboAttendingPhysician, txtVisitDate, lblReportDate,
      txtMiscField1, txtMiscField2, txtTransInitials};
  return controls[field];
}

// Reads by widget type, as Control returns a plain QWidget. The result is in Windows-1252, ready
// for comparing and writing.
headers::JobHeaderFields TfrmNewDoc::Values() const {
  headers::JobHeaderFields v;
  for (int f = 0; f < headers::kFieldCount; ++f) {
    QWidget* w = Control(static_cast<headers::Field>(f));
    if (auto* c = qobject_cast<QComboBox*>(w)) v[f] = S(c->currentText());
    else if (auto* e = qobject_cast<QLineEdit*>(w)) v[f] = S(e->text());
    else if (auto* l = qobject_cast<QLabel*>(w)) v[f] = S(l->text());
  }
  return v;
}

void TfrmNewDoc::SetValue(headers::Field field, const std::string& text) {
  QWidget* w = Control(field);
  if (auto* c = qobject_cast<QComboBox*>(w)) c->setEditText(Q(text));
  else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(Q(text));
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(Q(text));
}

// Fills the dialog on every show event, so text from an earlier showing is replaced by the job's
// values. The size is worked out afterwards, because it depends on the texts just set.
void TfrmNewDoc::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
  // As large as the job's values need (the screen may then cut it: it scrolls).
  if (auto* body = findChild<QScrollArea*>("ScrollingBody")) body->updateGeometry();
  // Throws away cached size hints and recomputes them; otherwise sizeHint below could still
  // describe the dialog before it was filled.
  layout()->invalidate();
  layout()->activate();
  resize(sizeHint());
}

void TfrmNewDoc::FormShow() {
  // A null pointer and an empty name are treated alike: both give the default caption.
  std::string misc1 = job_.miscField1 ? *job_.miscField1 : std::string();
  std::string misc2 = job_.miscField2 ? *job_.miscField2 : std::string();
  if (misc1.empty()) misc1 = "Misc Field 1";
  if (misc2.empty()) misc2 = "Misc Field 2";
  // The default also goes back to the owner of the string. With an empty MiscField1 in the main
  // form, that member becomes "Misc Field 1" and the label reads "Misc Field 1:".
  if (job_.miscField1) *job_.miscField1 = misc1;
  if (job_.miscField2) *job_.miscField2 = misc2;
  lblMiscFld1->setText(Q(misc1 + ":"));
  lblMiscFld2->setText(Q(misc2 + ":"));
  setWindowTitle(NewDocumentFlag ? "Create New Word Document" : "File Properties");
  for (int f = 0; f < headers::kFieldCount; ++f)
    SetValue(static_cast<headers::Field>(f), job_.values[f]);
  // Taken from the controls, not from job_.values, so a change that the widgets or the conversions
  // make to a text is not mistaken for an edit. It must follow the loop that fills them.
  HeaderSnapshot = Values();
  lblVoiceFile->setText(platform::FileNameShown(job_.jobFileName));
  lblVoiceSize->setText(Q(job_.sizeText));
  lblDateDict->setText(Q(job_.dateText));
  lblPatientNo->setText(job_.fms ? "Consultant ID:" : "Patient No.");
}

std::string TfrmNewDoc::NewHeaderFileName(const std::string& jobFileName,
                                          const std::string& lastName,
                                          const std::string& firstName) const {
  return headers::NewHeaderFileName(job_.dataFolder, jobFileName, lastName, firstName);
}

// Checks the typed fields in order and stops at the first one that cannot be stored, with a
// message and the focus put on it. Returns true when there is nothing to refuse.
bool TfrmNewDoc::TextsStorable() {
  auto* form = findChild<QFormLayout*>();
  for (int f = 0; f < headers::kFieldCount; ++f) {
    QWidget* w = Control(static_cast<headers::Field>(f));
    QString text;
    // Uses the widget's Unicode text directly. Values would already have converted it, and the
    // letters to be reported would be gone.
    if (auto* c = qobject_cast<QComboBox*>(w)) text = c->currentText();
    else if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
    else continue;  // the report date is shown, never typed
    // The message names the field by its form label without the closing colon: "Visit Date:"
    // becomes "Visit Date". If no label is found, the name stays empty.
    QString label;
    if (auto* l = form ? qobject_cast<QLabel*>(form->labelForField(w)) : nullptr) label = l->text();
    while (label.endsWith(':') || label.endsWith(' ')) label.chop(1);
    const auto refusal = platform::Cp1252Refusal(S(label), text.toStdString());
    if (!refusal) continue;
    platform::dialogs().MessageBox(*refusal, job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
    w->setFocus();
    return false;
  }
  return true;
}

void TfrmNewDoc::OKBtnClick() {
  // The header file is 8-bit text: a letter it cannot hold would be written as "?".
  if (!TextsStorable()) return;
  // Field by field, as texts: a change of the report type alone, or characters
  // moved from one field to the next, is a change too.
  headers::JobHeaderFields current = Values();
  // The report type is kept exactly as typed; the other fields pass through TrimBlanks, and the
  // trimmed texts are what gets compared and written.
  for (int f = 0; f < headers::kFieldCount; ++f)
    if (f != headers::kReportType) current[f] = std::string(platform::TrimBlanks(current[f]));
  // Nothing changed, so the dialog closes without touching the file or showing the Word document
  // notice.
  if (current == HeaderSnapshot) {
    accept();
    return;
  }
  // Turns a search result into a full path. An empty result stays empty and means not found, a
  // path starting with "/" is kept, and a relative one is appended to dataFolder, which must
  // therefore end in "/".
  auto find = [&](const std::string& ext) -> std::string {
    std::string rel = job_.findJobFile ? job_.findJobFile(ext) : std::string();
    if (rel.empty() || rel[0] == '/') return rel;
    return job_.dataFolder + rel;
  };
  // This only informs; saving goes on after the message.
  if (!find(".*").empty())
    platform::dialogs().MessageBox(
        "Modified fields are not automatically updated in the attached Word document.  Patient "
        "information in the Word document must be edited separately.",
        job_.titleText, platform::MB_OK | platform::MB_ICONINFORMATION);
  // A header file that already exists is written again under its own name, even if the patient's
  // name has changed. A new name is built just when there is none.
  std::string target = find(".hdr");
  if (target.empty()) {
    target = NewHeaderFileName(job_.jobFileName, current[headers::kPatientLastName],
                               current[headers::kPatientFirstName]);
    // The store's folders are found without regard to case ("headers" is Headers).
    std::string data = job_.dataFolder;
    // "/data/" becomes "/data" for the folder search, while a bare "/" is kept because of the size
    // test.
    if (data.size() > 1 && data.back() == '/') data.pop_back();
    // Replaces the folder and keeps the file name: with a folder "headers" on disk,
    // "/data/Headers/a.hdr" becomes "/data/headers/a.hdr". If no such folder is found, the path
    // stays as built.
    if (auto folder = platform::FindNoCase(data, "Headers"))
      target = platform::JoinPath(*folder, platform::BaseName(target));
  }
  std::string error;
  if (!headers::WriteHeaderFile(target, current, &error)) {
    // The typed values stay in the dialog so the user can try again or cancel.
    platform::dialogs().MessageBox("Cannot create file " + platform::PathText(target), job_.titleText,
                                   platform::MB_OK | platform::MB_ICONERROR);
    return;
  }
  // Reached after a successful write, so an accepted dialog means the values are stored or were
  // unchanged.
  accept();
}

void TfrmNewDoc::btnMoreClick() {
  // Calling an empty std::function throws, and a default NewDocJob has none set.
  if (job_.showStatistics) job_.showStatistics();
}

// Returns an empty job when there is no main form or the row lies outside 0 to Count() - 1. The
// dialog copes with that: its misc pointers and callbacks are tested before use.
NewDocJob NewDocJobForRow(int row) {
  NewDocJob job;
  TfrmMainForm* main = frmMainForm;
  if (!main || row < 0 || row >= main->ListView1.Count()) return job;
  const jobs::JobRow& r = main->ListView1.Row(row);
  job.dataFolder = main->DataFolder;
  job.jobFileName = r.caption;
  job.sizeText = r.Text(jobs::kColSize);
  job.dateText = r.Text(jobs::kColDateModified);
  // Relies on the header columns of the list standing side by side in the order of headers::Field,
  // from kColFirstHeader on.
  for (int f = 0; f < headers::kFieldCount; ++f) job.values[f] = r.Text(jobs::kColFirstHeader + f);
  job.titleText = main->TitleText.empty() ? "Tallowmere" : main->TitleText;
  job.fms = main->FMS;
  // Pointers, not copies, so the default captions chosen in FormShow reach the main form. The job
  // must not be used after that form is gone.
  job.miscField1 = &main->MiscField1;
  job.miscField2 = &main->MiscField2;
  // The callback gets its own copy of the name, since r refers to a list row that may change or
  // vanish while the dialog is open.
  const std::string name = r.caption;
  job.findJobFile = [name](const std::string& ext) {
    return frmComFunc ? frmComFunc->FindJobFile(name, ext) : std::string();
  };
  // Looks up the global form at the time of the click instead of capturing main, so a form closed
  // in the meantime is noticed.
  job.showStatistics = [] {
    if (frmMainForm) frmMainForm->popupStatisticsClick();
  };
  return job;
}

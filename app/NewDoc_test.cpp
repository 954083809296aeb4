/*
 * Runs the job header dialog on a scratch data folder: a test hands it a job, shows it, edits
 * controls, then ends it with OK or reject and looks at the files in Headers and the recorded
 * message boxes. Showing the form fills its controls, so edits come after Open. The form, the
 * folder and the two caption strings live in the fixture, so one test can open the same form
 * several times.
 */
#include "app/NewDoc.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "tests/support/AppTestEnv.h"
#include "app/core/JobName.h"
#include "platform/dialogs.h"

namespace {

namespace fs = std::filesystem;
using headers::JobHeaderFields;

const std::string kJob = "N 0923-004-123450000 01 visit.dss";
// The stem of a new header file for kJob: the first letter becomes "_" and the extension goes. The
// tests add "last, first.hdr" to it, so a job without patient names ends in ", .hdr".
const std::string kNewName = "_ 0923-004-123450000 01 visit";

class NewDocTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();  // the program works in its data folder
    dir_ = tmp.path();
    fs::create_directories(dir_ / "Headers");
    fs::create_directories(dir_ / "Documents");
    data_ = dir_.string() + "/";
  }
  // Opens the dialog for the job with the values its row shows.
  void Open(const JobHeaderFields& row) {
    NewDocJob job;
    job.dataFolder = data_;
    job.jobFileName = kJob;
    job.values = row;
    // The dialog gets pointers to the fixture's strings, so a caption it fills in can be read
    // back. misc1_ starts empty and misc2_ does not, which covers both the default and a caption
    // already set.
    job.miscField1 = &misc1_;
    job.miscField2 = &misc2_;
    job.findJobFile = [](const std::string& ext) {
      return jobs::FindJobFile(kJob, ext, false, ".doc.doc_.wpd.wpd_.docx.docx_");
    };
    // The job must be set before the form is shown, because showing copies its values into the
    // controls.
    form_.SetJob(job);
    form_.show();  // FormShow fills the controls
  }
  // Bare file names in directory order, which is unspecified, so it suits checks that expect at
  // most one file. The iterator throws when the folder is gone; tests that remove or rename
  // Headers for good use other checks.
  std::vector<fs::path> HeaderFiles() const {
    std::vector<fs::path> files;
    for (auto& e : fs::directory_iterator(dir_ / "Headers")) files.push_back(e.path().filename());
    return files;
  }

  fs::path dir_;
  std::string data_;
  std::string misc1_, misc2_ = "Referral";
  TfrmNewDoc form_;
};

TEST_F(NewDocTest, FillsFromTheRowAndLabels) {
  JobHeaderFields row;
  // A different value in each field makes two swapped controls fail the comparison.
  for (int f = 0; f < headers::kFieldCount; ++f) row[f] = "v" + std::to_string(f);
  Open(row);
  EXPECT_EQ(form_.Values(), row);
  EXPECT_EQ(form_.lblReportDate->text().toStdString(), "v9");
  EXPECT_EQ(form_.windowTitle().toStdString(), "File Properties");
  EXPECT_EQ(form_.lblMiscFld1->text().toStdString(), "Misc Field 1:");
  EXPECT_EQ(form_.lblMiscFld2->text().toStdString(), "Referral:");
  // The default caption comes back through the pointer without the colon, which belongs to the
  // label alone.
  EXPECT_EQ(misc1_, "Misc Field 1");
  EXPECT_EQ(form_.lblVoiceFile->text().toStdString(), kJob);
  EXPECT_EQ(form_.lblPatientNo->text().toStdString(), "Patient No.");
  form_.reject();
  EXPECT_TRUE(HeaderFiles().empty());
}

TEST_F(NewDocTest, NothingTypedWritesNothingOneValueMakesANewFile) {
  // With all fields empty, nothing differs from the values first shown, so OK closes the dialog
  // without creating a file.
  Open({});
  form_.OKBtnClick();
  EXPECT_EQ(form_.result(), QDialog::Accepted);
  EXPECT_TRUE(HeaderFiles().empty());

  Open({});
  form_.txtMedRecNo->setText("MR-77");
  form_.OKBtnClick();
  ASSERT_EQ(HeaderFiles(), std::vector<fs::path>{kNewName + ", .hdr"});
  std::string text = tmtest::ReadFile(dir_ / "Headers" / (kNewName + ", .hdr"));
  // The values stand on a line of their own, between CR LF pairs: thirteen quoted texts, with
  // empty ones kept, so the record number is the fifth.
  EXPECT_NE(text.find("\r\n\"\",\"\",\"\",\"\",\"MR-77\",\"\",\"\",\"\",\"\",\"\",\"\",\"\",\"\"\r\n"),
            std::string::npos)
      << text;
}

// Every edit that changes a value is written, however the texts line up.
TEST_F(NewDocTest, EditsThatAreWritten) {
  struct Case {
    const char* what;
    JobHeaderFields row;
    std::function<void(TfrmNewDoc&)> edit;
    JobHeaderFields written;
  };
  auto fields = [](std::initializer_list<std::pair<headers::Field, std::string>> set) {
    JobHeaderFields f;
    for (auto& [k, v] : set) f[k] = v;
    return f;
  };
  // The third case edits nothing: OK compares the trimmed "A1" with the " A1 " that was loaded,
  // finds a change and writes it.
  const Case cases[] = {
      {"report type alone", fields({{headers::kPatientLastName, "Lee"}}),
       [](TfrmNewDoc& d) { d.cboReportType->setEditText("Consult"); },
       fields({{headers::kPatientLastName, "Lee"}, {headers::kReportType, "Consult"}})},
      {"characters moved between fields",
       fields({{headers::kPatientFirstName, "Ann"}, {headers::kPatientLastName, "Lee"}}),
       [](TfrmNewDoc& d) {
         // Both names run together read "AnnLee" before and after this edit, so only a comparison
         // field by field notices it.
         d.txtPatientFirstName->setText("An");
         d.txtPatientLastName->setText("nLee");
       },
       fields({{headers::kPatientFirstName, "An"}, {headers::kPatientLastName, "nLee"}})},
      {"loaded blanks are trimmed", fields({{headers::kAccount, " A1 "}}), [](TfrmNewDoc&) {},
       fields({{headers::kAccount, "A1"}})},
      {"quote inside a value", {},
       [](TfrmNewDoc& d) { d.txtVisitDate->setText("say \"x\""); },
       fields({{headers::kVisitDate, "say \"x\""}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts with an empty folder, so the one file counted below is its own.
    fs::remove_all(dir_ / "Headers");
    fs::create_directories(dir_ / "Headers");
    Open(c.row);
    c.edit(form_);
    form_.OKBtnClick();
    EXPECT_EQ(form_.result(), QDialog::Accepted);
    ASSERT_EQ(HeaderFiles().size(), 1u);
    EXPECT_EQ(headers::ReadHeaderFile((dir_ / "Headers" / HeaderFiles()[0]).string()), c.written);
  }
}

TEST_F(NewDocTest, ExistingHeaderKeepsItsNameAndDocumentsGetANote) {
  const fs::path existing = dir_ / "Headers" / (kNewName + "Smith, John.hdr");
  JobHeaderFields row;
  row[headers::kPatientLastName] = "Smith";
  row[headers::kPatientFirstName] = "John";
  ASSERT_TRUE(headers::WriteHeaderFile(existing.string(), row));
  // This name differs from the job's in its first letter and its tail, yet it has to count as the
  // job's document and bring up the note.
  std::ofstream(dir_ / "Documents" / "D 0923-004-123450000 01 visit report.doc") << "x";
  Open(row);
  form_.txtPatientLastName->setText("Jones");
  form_.OKBtnClick();
  EXPECT_EQ(HeaderFiles(), std::vector<fs::path>{existing.filename()});
  EXPECT_EQ((*headers::ReadHeaderFile(existing.string()))[headers::kPatientLastName], "Jones");
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text,
            "Modified fields are not automatically updated in the attached Word document.  "
            "Patient information in the Word document must be edited separately.");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
}

TEST_F(NewDocTest, PatientNamesStayInsideHeaders) {
  Open({});
  // Each dot and slash becomes "_": the six characters of "../../" give six underscores before
  // "evil", and "a/b" gives "a_b".
  form_.txtPatientLastName->setText("../../evil");
  form_.txtPatientFirstName->setText("a/b");
  form_.OKBtnClick();
  ASSERT_EQ(HeaderFiles().size(), 1u);
  EXPECT_EQ(HeaderFiles()[0], kNewName + "______evil, a_b.hdr");
  EXPECT_FALSE(fs::exists(dir_ / "evil, a"));
}

TEST_F(NewDocTest, HeadersFolderFoundWithoutRegardToCase) {
  // Only the lower-case folder exists now, and OK has to use it instead of making a second one.
  // The last check needs a file system that tells upper from lower case.
  fs::rename(dir_ / "Headers", dir_ / "headers");
  Open({});
  form_.txtPatientLastName->setText("Smith");
  form_.OKBtnClick();
  EXPECT_TRUE(dialogs.boxes.empty());
  EXPECT_TRUE(fs::exists(dir_ / "headers" / (kNewName + "Smith, .hdr")));
  EXPECT_FALSE(fs::exists(dir_ / "Headers"));
}

TEST_F(NewDocTest, WriteErrorKeepsTheDialogOpen) {
  // Without the folder the header cannot be created. The dialog must report the full path, stay
  // open and keep what was typed.
  fs::remove_all(dir_ / "Headers");
  Open({});
  form_.txtMedRecNo->setText("MR-1");
  form_.OKBtnClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Cannot create file " + data_ + "Headers/" + kNewName + ", .hdr");
  EXPECT_TRUE(form_.isVisible());
  EXPECT_EQ(form_.txtMedRecNo->text().toStdString(), "MR-1");
  form_.reject();
}

// The voice file's line and the box name a job beyond ASCII as the file manager does.
TEST_F(NewDocTest, NamesBeyondAsciiAsTheFileManagerShowsThem) {
  // The name holds one letter that Windows-1252 has and one it lacks, so a detour through that
  // code page would spoil the label or the message.
  const std::string job = "N 0923-004-123450000 01 Brief M\xC3\xBCller \xE4\xBE\x8B.dss";
  NewDocJob j;
  j.dataFolder = data_;
  j.jobFileName = job;
  j.miscField1 = &misc1_;
  j.miscField2 = &misc2_;
  j.findJobFile = [](const std::string&) { return std::string(); };
  form_.SetJob(j);
  form_.show();
  EXPECT_EQ(form_.lblVoiceFile->text().toStdString(), job);
  fs::remove_all(dir_ / "Headers");
  // This last letter exists in Windows-1252, so the name can be stored and OK gets as far as
  // creating the file.
  form_.txtPatientLastName->setText(QString::fromUtf8("Wei\xC3\x9F"));
  form_.OKBtnClick();
  EXPECT_EQ(ShownMessageTexts(), std::vector<std::string>{"Cannot create file " + data_ +
                                                          "Headers/_ 0923-004-123450000 01 Brief M\xC3\xBCller "
                                                          "\xE4\xBE\x8BWei\xC3\x9F, .hdr"});
  form_.reject();
}

TEST_F(NewDocTest, CaptionAndConsultantLabel) {
  form_.NewDocumentFlag = 1;
  // The caption pointers and both callbacks stay unset here; showing and cancelling must work
  // without them.
  NewDocJob job;
  job.fms = true;
  job.dataFolder = data_;
  form_.SetJob(job);
  form_.show();
  EXPECT_EQ(form_.windowTitle().toStdString(), "Create New Word Document");
  EXPECT_EQ(form_.lblPatientNo->text().toStdString(), "Consultant ID:");
  form_.reject();
}

}  // namespace

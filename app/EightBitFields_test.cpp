// Fields kept in 8-bit (Windows-1252) files: a letter those files cannot hold is
// refused by its dialog, which names the field and the letter, keeps what was
// typed and changes nothing on disk; letters the files can hold are stored.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "app/Attachments.h"
#include "app/Login.h"
#include "app/NewDoc.h"
#include "app/Settings.h"
#include "app/core/JobName.h"
#include "platform/ini.h"
#include "tests/support/AppTestEnv.h"

namespace {

namespace fs = std::filesystem;

QString Ui(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

// The refusal as the box shows it: the field, the letter itself and its code point.
std::string Refusal(const std::string& field, const std::string& letter, const std::string& code) {
  return "\"" + field + "\" cannot hold the character \"" + letter + "\" (" + code +
         ").  Only Western European (Windows-1252) characters can be saved in this field.";
}

// ---- the job header dialog ----------------------------------------------------------

class HeaderDialogTest : public apptest::AppTest {
 protected:
  const std::string job = "N 0923-004-123450000 01 visit.dss";

  void SetUp() override {
    AppTest::SetUp();
    fs::create_directories(tmp / "Headers");
    NewDocJob j;
    j.dataFolder = tmp.path() + "/";
    j.jobFileName = job;
    j.miscField1 = &misc1;
    j.miscField2 = &misc2;
    j.findJobFile = [this](const std::string& ext) { return jobs::FindJobFile(job, ext, false, ".doc"); };
    form.SetJob(j);
    form.show();
  }
  std::vector<std::string> HeaderFiles() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp / "Headers")) names.push_back(e.path().filename().string());
    return names;
  }

  std::string misc1, misc2 = "Zuweiser";
  TfrmNewDoc form;
};

TEST_F(HeaderDialogTest, ALetterTheHeaderFileCannotHoldIsRefusedAndNothingIsWritten) {
  struct Case {
    QWidget* field;
    std::string typed, label, letter, code;
  } cases[] = {
      {form.txtPatientLastName, "\xE6\x9D\x8E\xE5\xB0\x8F\xE9\xBE\x8D Wei\xC3\x9F", "Patient Last Name", "\xE6\x9D\x8E",
       "U+674E"},
      {form.cboAccount, "K\xC3\xB6ln \xF0\x9F\x98\x80", "Account", "\xF0\x9F\x98\x80", "U+1F600"},
      // The label the setting gives it.
      {form.txtMiscField2, "\xE2\x82\xAC \xD0\x96", "Zuweiser", "\xD0\x96", "U+0416"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dialogs.boxes.clear();
    if (auto* e = qobject_cast<QLineEdit*>(c.field)) e->setText(Ui(c.typed));
    if (auto* b = qobject_cast<QComboBox*>(c.field)) b->setEditText(Ui(c.typed));
    form.OKBtnClick();
    ASSERT_EQ(ShownMessageTexts(), std::vector<std::string>{Refusal(c.label, c.letter, c.code)});
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.focusWidget(), c.field);
    const QString shown = qobject_cast<QLineEdit*>(c.field) ? qobject_cast<QLineEdit*>(c.field)->text()
                                                            : qobject_cast<QComboBox*>(c.field)->currentText();
    EXPECT_EQ(shown, Ui(c.typed));
    EXPECT_TRUE(HeaderFiles().empty());
    if (auto* e = qobject_cast<QLineEdit*>(c.field)) e->clear();
    if (auto* b = qobject_cast<QComboBox*>(c.field)) b->setEditText("");
  }

  // What Windows-1252 holds is written, in Windows-1252, under a UTF-8 name.
  dialogs.boxes.clear();
  form.txtPatientLastName->setText(Ui("Wei\xC3\x9F"));
  form.txtPatientFirstName->setText(Ui("\xC3\x89va \xE2\x82\xAC"));
  form.OKBtnClick();
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_FALSE(form.isVisible());
  const std::string name = "_ 0923-004-123450000 01 visitWei\xC3\x9F, \xC3\x89va \xE2\x82\xAC.hdr";
  ASSERT_EQ(HeaderFiles(), std::vector<std::string>{name});
  EXPECT_NE(tmtest::ReadFile(tmp / ("Headers/" + name)).find("\"\xC9va \x80\",\"Wei\xDF\""), std::string::npos);
}

// ---- the settings dialog --------------------------------------------------------------

class SettingsTextTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    UseDataFolder("Host=ftp.clinic.test\r\nWebUser=ann\r\nWebPass=old\r\nImportID=1234 \r\n");
    Start();
    dialogs.boxes.clear();
  }
  std::string Ini() const { return tmtest::ReadFile(data + "/ftp.ini"); }
};

TEST_F(SettingsTextTest, ALetterFtpIniCannotHoldIsRefusedAndNothingIsWritten) {
  struct Case {
    QLineEdit* TfrmSettings::*field;
    std::string typed, label, letter, code;
  } cases[] = {
      {&TfrmSettings::edtPassword, "p\xC3\xA4\xE2\x82\xAC\xE5\xAF\x86", "Password", "\xE5\xAF\x86", "U+5BC6"},
      {&TfrmSettings::edtHost, "h\xC3\xB6\xC3\x9Ft.\xE4\xBE\x8B\xE3\x81\x88.\xF0\x9F\x98\x80", "Host address",
       "\xE4\xBE\x8B", "U+4F8B"},
      {&TfrmSettings::edtEncryptPassword, "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87", "Encryption password", "\xD0\xBA",
       "U+043A"},
  };
  const std::string before = Ini();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dialogs.boxes.clear();
    TfrmSettings d(frmMainForm);
    d.FormShow();
    d.show();
    d.PageControl1->setCurrentIndex(3);
    QLineEdit* field = d.*c.field;
    field->setText(Ui(c.typed));
    d.OKBtnClick();
    ASSERT_EQ(ShownMessageTexts(), std::vector<std::string>{Refusal(c.label, c.letter, c.code)});
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.PageControl1->currentIndex(), 0);  // the field's tab comes up
    EXPECT_EQ(field->text(), Ui(c.typed));
    EXPECT_EQ(Ini(), before);
    EXPECT_EQ(frmComFunc->Host, "ftp.clinic.test");
  }

  // What Windows-1252 holds is stored in it.
  dialogs.boxes.clear();
  TfrmSettings d(frmMainForm);
  d.FormShow();
  d.edtPassword->setText(Ui("p\xC3\xA4\xE2\x82\xAC"));
  d.edtHost->setText(Ui("h\xC3\xB6\xC3\x9Ft.test"));
  d.OKBtnClick();
  EXPECT_EQ(d.result(), QDialog::Accepted) << ::testing::PrintToString(MessageTexts());
  EXPECT_NE(Ini().find("WebPass=p\xE4\x80\r\n"), std::string::npos);
  EXPECT_NE(Ini().find("Host=h\xF6\xDFt.test\r\n"), std::string::npos);
}

// A user ID fills fixed columns of the job names: a letter beyond ASCII is refused in
// the user's own ID and in every import row, whether Windows-1252 holds it or not.
TEST_F(SettingsTextTest, AUserIdBeyondAsciiIsRefused) {
  struct Case {
    int row;  // 0: the user's own ID on the FTP tab, else the import row's
    std::string typed;
    std::string stored;  // the ftp.ini line, empty when refused
  } cases[] = {
      {0, "1234", "ImportID=1234 \r\n"},
      {0, "12345", "ImportID=12345\r\n"},
      {0, "J\xC3\xBC" "12", ""},
      {0, "\xE4\xBE\x8B\xE4\xBE\x8B\xE4\xBE\x8B\xE4\xBE\x8B", ""},
      {2, "2468", "ImportID2=2468 \r\n"},
      {1, "J\xC3\xBC" "12", ""},
      {4, "\xE4\xBE\x8B\xE4\xBE\x8B\xE4\xBE\x8B\xE4\xBE\x8B", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.row) + " " + c.typed);
    dialogs.boxes.clear();
    const std::string before = Ini();
    TfrmSettings d(frmMainForm);
    d.FormShow();
    d.show();
    d.PageControl1->setCurrentIndex(3);
    QLineEdit* field = c.row == 0 ? d.edtImportID : d.edtImpIDs[c.row];
    field->setText(Ui(c.typed));
    d.OKBtnClick();
    if (!c.stored.empty()) {
      EXPECT_EQ(d.result(), QDialog::Accepted) << ::testing::PrintToString(MessageTexts());
      EXPECT_NE(Ini().find(c.stored), std::string::npos) << Ini();
      continue;
    }
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{"User ID must be 4 or 5 numeric digits."});
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.PageControl1->currentIndex(), c.row == 0 ? 0 : 2);  // the field's tab comes up
    EXPECT_EQ(d.focusWidget(), field);
    EXPECT_EQ(field->text(), Ui(c.typed));
    EXPECT_EQ(Ini(), before);
  }
}

// ---- the attachments window's text-editor setting ------------------------------------------

// The input box gives a letter beyond Windows-1252 marked: the 8-bit settings file
// cannot hold it, so the answer is refused (the box shows the letter and its code
// point) and asked for again, with what was typed; a letter it holds is stored.
TEST(TextEditorSettingText, ALetterTheSettingsFileCannotHoldIsRefusedAndAskedAgain) {
  apptest::EnsureApplication();
  tmtest::TempDir tmp;
  platform::FakeDialogs dialogs;
  platform::ScopedDialogs scoped(dialogs);
  platform::word::ObjectRef wordBasic;
  TfrmAttachments form(wordBasic);
  AttachmentsJob job;
  job.dataFolder = tmp.path() + "/";
  form.SetJob(job);
  const std::string ini = tmp / "foliodesk.ini";
  const std::string prompt = "Select alternate text editor to open documents";
  const std::string refused = "/opt/\xE4\xBE\x8B/edit", kept = "/opt/B\xC3\xBCro/edit";  // 例, then ü
  dialogs.QueueInput(platform::PathText(refused));
  dialogs.QueueInput(std::nullopt);
  form.mnuSettingsClick();
  std::vector<std::string> shown;
  for (const auto& b : dialogs.boxes) shown.push_back(platform::ShownText(b.text));
  EXPECT_EQ(shown, (std::vector<std::string>{prompt, Refusal(prompt, "\xE4\xBE\x8B", "U+4F8B"), prompt}));
  ASSERT_EQ(dialogs.boxes.size(), 3u);
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
  EXPECT_EQ(platform::ShownText(dialogs.boxes[2].initial), refused);  // asked again with what was typed
  EXPECT_FALSE(fs::exists(ini));

  dialogs.boxes.clear();
  dialogs.QueueInput(platform::PathText(kept));
  form.mnuSettingsClick();
  EXPECT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(platform::GetPrivateProfileString("Startup", "TextEditor", "", 256, ini), "/opt/B\xFCro/edit");
}

// ---- the login window -------------------------------------------------------------------

class LoginTextTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // No companion: a login that runs fails at once, and says so in the memo.
    program_ = std::make_unique<tmtest::ScopedEnv>("TM_PROGRAM_DIR", tmp / "no-companion");
  }
  void TearDown() override {
    AppTest::TearDown();
    program_.reset();
  }
  std::unique_ptr<tmtest::ScopedEnv> program_;
};

TEST_F(LoginTextTest, ALetterFtpIniCannotHoldIsRefusedAndNothingIsWrittenOrSent) {
  struct Case {
    QLineEdit* TfrmLogin::*field;
    std::string typed, label, letter, code;
  } cases[] = {
      {&TfrmLogin::edtPass, "pw\xE4\xBE\x8Bx", "Password", "\xE4\xBE\x8B", "U+4F8B"},
      {&TfrmLogin::edtUser, "\xD0\x90nna M\xC3\xBCller", "User name", "\xD0\x90", "U+0410"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dialogs.boxes.clear();
    TfrmLogin w;
    w.show();
    w.edtUser->setText("ann");
    w.edtPass->setText("pw");
    QLineEdit* field = w.*c.field;
    field->setText(Ui(c.typed));
    w.btnRunClick();
    ASSERT_EQ(ShownMessageTexts(), std::vector<std::string>{Refusal(c.label, c.letter, c.code)});
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.focusWidget(), field);
    EXPECT_EQ(field->text(), Ui(c.typed));
    EXPECT_TRUE(w.memoTrack->toPlainText().isEmpty());  // no login was tried
    EXPECT_TRUE(w.btnRun->isEnabled());
    EXPECT_FALSE(fs::exists(tmp / "ftp.ini"));
  }

  // What Windows-1252 holds is stored in it, and the login goes on.
  dialogs.boxes.clear();
  TfrmLogin w;
  w.show();
  w.edtUser->setText(Ui("M\xC3\xBCller"));
  w.edtPass->setText(Ui("pw\xE2\x82\xAC\xC3\xA9"));
  w.btnRunClick();
  EXPECT_TRUE(MessageTexts().empty());
  EXPECT_EQ(w.memoTrack->toPlainText().toStdString().substr(0, 12), "Login failed");
  const std::string ini = tmtest::ReadFile(tmp / "ftp.ini");
  EXPECT_NE(ini.find("WebUser=M\xFCller\r\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("WebPass=pw\x80\xE9\r\n"), std::string::npos) << ini;
}

}  // namespace

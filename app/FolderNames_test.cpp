// Folders whose names hold letters beyond ASCII, blanks inside or at the end:
// chosen in the settings dialog, kept over a restart, and used by the import, the
// archive run and the data folder; every name the program makes is valid UTF-8.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QCheckBox>

#include <filesystem>
#include <string>
#include <vector>

#include "app/JobListView.h"
#include "app/Settings.h"
#include "platform/fs.h"
#include "platform/text.h"
#include "tests/support/AppTestEnv.h"

namespace {

class FolderNamesTest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    clock.Set(platform::DateTime{2024, 3, 12, 10, 30, 0, 0});
  }

  void Restart() {
    EndForms();
    Start();
    dialogs.boxes.clear();
  }

  // Every file and folder name below `root` that is not valid UTF-8.
  static std::vector<std::string> InvalidNames(const std::string& root) {
    std::vector<std::string> bad;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (!platform::IsValidUtf8(name)) bad.push_back(e.path().string());
    }
    return bad;
  }
};

QString Ui(const std::string& utf8) { return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size())); }

TEST_F(FolderNamesTest, FoldersChosenInSettingsAreFoundAfterARestart) {
  int n = 0;
  for (const std::string name : {"Diktate f\xC3\xBCr", "\xC3\x89va", "\xE4\xBE\x8B", "two words", "trailing "}) {
    SCOPED_TRACE(name);
    const std::string base = tmp / ("case" + std::to_string(++n));
    std::filesystem::remove_all(data);
    const std::string import = base + "/" + name;
    const std::string archive = base + "/archive/" + name;
    const std::string newData = base + "/data/" + name;
    platform::CreateFolders(import);
    tmtest::WriteFile(import + "/Bericht M\xC3\xBCller \xE4\xBE\x8B.wav", "voice");
    UseDataFolder("JobTypes=1\r\nLocation=7\r\nImportID=1234 \r\n");
    // A job old enough for the archive run.
    const std::string old = data + "/type1/N 0101-001-1234 0000 07 old.wav";
    platform::CreateFolders(data + "/type1");
    tmtest::WriteFile(old, "old");
    platform::SetModifiedTime(old, platform::DateTime{2023, 1, 1, 0, 0, 0, 0}.ToTimeT());
    Restart();

    {
      TfrmSettings d(frmMainForm);
      d.FormShow();
      d.edtImportID->setText(Ui("Ab12"));
      d.edtImportDirs[0]->setText(Ui(import));
      d.chkArchive->setChecked(true);
      d.edtArchiveDir->setText(Ui(archive));
      dialogs.QueueAnswer(platform::IDYES);  // create the archive folder
      d.OKBtnClick();
      EXPECT_EQ(d.result(), QDialog::Accepted) << ::testing::PrintToString(MessageTexts());
    }
    EXPECT_TRUE(platform::FolderExists(archive));

    Restart();
    EXPECT_EQ(frmMainForm->ImportDir[0].substr(0, import.size()), import);
    dialogs.QueueAnswer(platform::IDYES);
    frmMainForm->mnuImportFilesClick();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(dialogs.boxes.back().text, "1 files imported.");
    const std::string job = "N 0312-001-Ab12 0000 07 Bericht M\xC3\xBCller \xE4\xBE\x8B.wav";
    EXPECT_EQ(tmtest::ReadFile(data + "/type1/" + job), "voice");
    // The list shows the job's name as the file system names it.
    const int row = RowOf(job);
    ASSERT_GE(row, 0);
    ASSERT_NE(frmMainForm->ListView1View, nullptr);
    EXPECT_EQ(frmMainForm->ListView1View->Model()->index(row, 0).data().toString(), Ui(job));

    frmComFunc->ArchiveJobs();
    EXPECT_EQ(tmtest::ReadFile(archive + "/2023/type1/N 0101-001-1234 0000 07 old.wav"), "old");

    {
      // The fields show the folders as they are, and the data folder chosen next is used.
      TfrmSettings d(frmMainForm);
      d.FormShow();
      EXPECT_EQ(d.edtImportDirs[0]->text().toStdString().substr(0, import.size()), import);
      EXPECT_EQ(d.edtArchiveDir->text().toStdString().substr(0, archive.size()), archive);
      platform::CreateFolders(newData);
      dialogs.QueueFolder(newData);
      d.bbtnSelNewDirClick("bbtnSelAppData");
      EXPECT_EQ(d.edtAppData->text().toStdString(), newData);
      dialogs.QueueAnswer(platform::IDYES);  // change the data folder
      d.OKBtnClick();
      EXPECT_TRUE(d.CloseProgram);
    }
    Restart();
    EXPECT_EQ(frmMainForm->DataFolder.substr(0, newData.size()), newData);
    EXPECT_TRUE(platform::FolderExists(newData + "/Headers"));
    {
      TfrmSettings d(frmMainForm);
      d.FormShow();
      EXPECT_EQ(d.edtAppData->text().toStdString().substr(0, newData.size()), newData);
    }

    EXPECT_EQ(InvalidNames(tmp.path()), std::vector<std::string>{});
  }
}

}  // namespace

// The attachments window's commands on LibreOffice Writer with real documents.
#include <gtest/gtest.h>

#include <QApplication>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tests/support/AppTestEnv.h"
#include "app/Attachments.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/word/libreoffice.h"
#include "tests/support/Docx.h"

namespace {

namespace fs = std::filesystem;
namespace word = platform::word;

const std::string kJob = "D 0923-004-123450000 01 visit.dss";
const std::string kStem = " 0923-004-123450000 01 visit";

class AttachmentsOffice : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    clock.Set(platform::DateTime{2026, 9, 23, 14, 5, 6, 0});
    dir_ = tmp.path();
    fs::create_directories(dir_ / "data" / "Documents" / "Done");
    fs::create_directories(dir_ / "print");
    printDir_ = std::make_unique<tmtest::ScopedEnv>("TM_WORD_PRINT_DIR", (dir_ / "print").string());
    data_ = (dir_ / "data").string() + "/";
    word::SetProvider(std::make_shared<word::LibreOfficeWord>());
    form_ = std::make_unique<TfrmAttachments>(wordBasic_);
    AttachmentsJob job;
    job.dataFolder = data_;
    job.jobFileName = kJob;
    job.dictator = "Dr. Lee";
    job.status = [] { return 'D'; };
    form_->SetJob(job);
  }
  void TearDown() override {
    form_.reset();
    wordBasic_.reset();
    word::SetProvider(nullptr);
    printDir_.reset();
    AppTest::TearDown();
  }
  std::string Doc(const std::string& tail, const std::vector<std::string>& paragraphs,
                  int bookmarkAfter) {
    std::string name = "D" + kStem + " " + tail;
    tmtest::MakeDocx(data_ + "Documents/" + name, paragraphs, bookmarkAfter, "2022-01-02T03:04:05Z");
    return name;
  }

  fs::path dir_;
  std::string data_;
  word::ObjectRef wordBasic_;
  std::unique_ptr<TfrmAttachments> form_;
  std::unique_ptr<tmtest::ScopedEnv> printDir_;
};

// Sign one of two documents (the bookmark gets the stamp, the file is protected and
// renamed), then print it: the printout carries the stamp, and no LibreOffice is
// left once the shared object is gone.
TEST_F(AttachmentsOffice, SignThenPrintTheSignedDocument) {
  std::string a = Doc("report.docx", {"Findings are normal.", "Approved:", "Copy to file."}, 1);
  Doc("other.docx", {"Second document."}, -1);
  form_->show();
  form_->SelectCaption(a);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.back().text;
  EXPECT_EQ(form_->StatusText(), "Document has been digitally signed");
  const std::string signedName = "S" + a.substr(1);
  const std::string signedPath = data_ + "Documents/" + signedName;
  ASSERT_TRUE(fs::exists(signedPath));
  EXPECT_FALSE(fs::exists(data_ + "Documents/" + a));
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);

  const std::string stamp = "***  DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE ***";
  std::string xml = tmtest::ZipPart(signedPath, "word/document.xml");
  size_t approved = xml.find("Approved:"), at = xml.find(stamp), copy = xml.find("Copy to file.");
  ASSERT_NE(at, std::string::npos) << xml;
  EXPECT_LT(approved, at);
  EXPECT_LT(at, copy);
  std::string settings = tmtest::ZipPart(signedPath, "word/settings.xml");
  EXPECT_NE(settings.find("w:edit=\"trackedChanges\""), std::string::npos) << settings;

  form_->SelectCaption(signedName);
  form_->mnuPrintClick();
  // No printer here: the user is told where the printout went, a file of the user's alone.
  const fs::path pdf = dir_ / "print" / (fs::path(signedName).stem().string() + ".pdf");
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "No printer is set up: the document was saved as " + pdf.string() + ".");
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // The text layer of the PDF keeps words, not runs of blanks.
  std::string printed = tmtest::PdfText(pdf.string());
  EXPECT_NE(printed.find("DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE ***"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("Findings are normal."), std::string::npos) << printed;
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 1);  // the shared object stays
  const std::string profile = word::LibreOfficeWord::ProfileOf(*wordBasic_);
  wordBasic_.reset();
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
  EXPECT_EQ(tmtest::ProcessesMentioning(profile), 0);
}

// A document LibreOffice cannot open is reported and keeps its name and bytes.
TEST_F(AttachmentsOffice, UnreadableDocumentIsNotSigned) {
  const std::string name = "D" + kStem + " broken.docx";
  const std::string bytes = "PK\x03\x04 not really a document";
  std::ofstream(data_ + "Documents/" + name, std::ios::binary) << bytes;
  form_->FormShow();
  form_->SelectCaption(name);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "Error reading file:  " + data_ + "Documents/" + name);
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/" + name), bytes);
  EXPECT_FALSE(fs::exists(data_ + "Documents/S" + name.substr(1)));
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
}

}  // namespace

#include "app/Attachments.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QTreeWidget>
#include <QMimeData>
#include <QUrl>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/AppTestEnv.h"
#include "app/Busy.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/ini.h"
#include "platform/word/simulated.h"
#include "tests/support/fixtures.h"

namespace {

namespace fs = std::filesystem;
namespace word = platform::word;

const std::string kJob = "D 0923-004-123450000 01 visit.dss";
const std::string kStem = " 0923-004-123450000 01 visit";  // job name from its 2nd character
const std::string kNoWord =
    "Unable to load the word processor.  Please make sure LibreOffice Writer is installed properly.";
const std::string kDragDrop = "You can drag & drop files from the file manager";

class AttachmentsTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    clock.Set(platform::DateTime{2026, 9, 23, 14, 5, 6, 0});
    dir_ = tmp.path();
    fs::create_directories(dir_ / "data" / "Documents" / "Done");
    data_ = (dir_ / "data").string() + "/";
    word::SetProvider(sim_);
    form_ = std::make_unique<TfrmAttachments>(wordBasic_);
    AttachmentsJob job;
    job.dataFolder = data_;
    job.jobFileName = kJob;
    job.dictator = "12345";
    job.status = [this] { return status_; };
    job.changeStatus = [this](char c) { changes_.push_back(c); status_ = c; };
    job.refreshStateImage = [this] { ++refreshes_; };
    job.documentDir = &documentDir_;
    job.log = [this](const std::string& line) { log_.push_back(line); };
    form_->SetJob(job);
  }

  void TearDown() override {
    form_.reset();
    wordBasic_.reset();
    word::SetProvider(nullptr);
    AppTest::TearDown();
  }

  // A document of the job in Documents, named <letter> + kStem + " " + tail.
  std::string Doc(char letter, const std::string& tail, const std::string& content) {
    std::string name = std::string(1, letter) + kStem + " " + tail;
    std::ofstream(data_ + "Documents/" + name, std::ios::binary) << content;
    return name;
  }

  void ShowAndSelect(const std::string& caption) {
    form_->FormShow();
    form_->SelectCaption(caption);
  }

  // The log's lines since the last look, joined by blanks; none is longer than the
  // log keeps (110 characters).
  std::string LogText() {
    std::string text;
    for (const std::string& line : log_) {
      EXPECT_LE(line.size(), 110u) << line;
      text += (text.empty() ? "" : " ") + line;
    }
    log_.clear();
    return text;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> t;
    for (auto& b : dialogs.boxes) t.push_back(b.text);
    return t;
  }

  fs::path dir_;
  std::string data_;
  std::shared_ptr<word::SimulatedWord> sim_ = std::make_shared<word::SimulatedWord>();
  word::ObjectRef wordBasic_;
  std::unique_ptr<TfrmAttachments> form_;
  char status_ = 'D';
  std::vector<char> changes_;
  int refreshes_ = 0;
  std::string documentDir_;
  std::vector<std::string> log_;
};


// The status line says the word processor is on its way only until the document
// shows; a document already open there is not opened a second time: its window
// comes to the front.
TEST_F(AttachmentsTest, FirstOpenCreatesOnceLaterOpensBringTheOpenCopyForward) {
  std::string a = Doc('D', "report.doc", "text"), b = Doc('D', "letter.doc", "Letter.");
  ShowAndSelect(a);
  form_->mnuEditClick();
  const std::string path = data_ + "Documents/" + a;
  // A new word processor: its window is searched by the file name's first 10 characters.
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"create Word.Basic", "FileOpen " + path, "AppShow",
                                                     "FindEditorWindow " + a.substr(0, 10)}));
  EXPECT_EQ(form_->StatusText(), kDragDrop);

  form_->SelectCaption(b);
  form_->mnuEditClick();
  EXPECT_EQ(form_->StatusText(), kDragDrop);
  sim_->ClearCalls();
  form_->SelectCaption(a);
  form_->mnuEditClick();
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"FileOpen " + path, "raise " + path, "AppShow"}));
  EXPECT_EQ(form_->StatusText(), kDragDrop);
  EXPECT_EQ(sim_->OpenCopies(path), 1);
  EXPECT_EQ(sim_->Created(), 1);
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(AttachmentsTest, CreationFailureGivesTheExactMessage) {
  std::string a = Doc('D', "report.docx", "text");
  ShowAndSelect(a);
  sim_->FailCreate();
  form_->mnuEditClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, kNoWord);
  EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
  EXPECT_EQ(dialogs.boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONEXCLAMATION);
  EXPECT_EQ(dialogs.boxes[0].flags & platform::MB_TYPEMASK, platform::MB_OK);
  EXPECT_EQ(form_->StatusText(), kDragDrop);
  EXPECT_EQ(sim_->LiveInstances(), 0);
}

// A print the word processor refuses (a queue that does not take it, with its
// reason) is sent once and said once; the word processor that refused it goes on
// running, and a review left open there keeps what the physician typed. Only a word
// processor that has gone is replaced, and the print runs once on the new one.
TEST_F(AttachmentsTest, ARefusedPrintIsSentOnceAndOnlyAGoneWordProcessorIsReplaced) {
  std::string a = Doc('D', "letter.DOC", "text");
  const std::string path = data_ + "Documents/" + a;
  ShowAndSelect(a);
  form_->mnuEditClick();  // the review stays open in the shared word processor
  ASSERT_TRUE(sim_->TypeInto(path, " Reviewed."));
  sim_->ClearCalls();
  sim_->FailAt("FilePrint");
  form_->mnuPrintClick();
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"FileOpen " + path, "raise " + path, "AppShow", "FilePrint 0",
                                                     "FileClose"}));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "Simulated failure of FilePrint.");
  EXPECT_EQ(dialogs.boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
  EXPECT_EQ(sim_->Created(), 1);
  EXPECT_EQ(sim_->OpenCopies(path), 1);
  ASSERT_TRUE(word::CloseHeldDocument(*wordBasic_, path));
  EXPECT_EQ(tmtest::ReadFile(path), "text Reviewed.");

  // Only the close fails: the document is not printed a second time.
  dialogs.boxes.clear();
  sim_->ClearCalls();
  sim_->FailAt("FileClose");
  form_->mnuPrintClick();
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"FileOpen " + path, "AppShow", "FilePrint 0",
                                                     "FileClose", "FileClose 2"}));
  EXPECT_EQ(sim_->Printed().size(), 1u);
  EXPECT_EQ(sim_->Created(), 1);
  EXPECT_EQ(sim_->OpenCopies(path), 0);

  // The user closed the word processor since: printed once, through a new object,
  // closed without saving.
  sim_->KillAll();
  sim_->ClearCalls();
  form_->mnuPrintClick();
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"FileOpen " + path, "create Word.Basic", "FileOpen " + path,
                                                     "AppShow", "FilePrint 0", "FileClose"}));
  EXPECT_EQ(sim_->Printed().size(), 2u);
  EXPECT_EQ(sim_->LiveInstances(), 1);

  // One that ends in the print (no answer) may have printed it: the print is not
  // sent again, the box says so, and the next print runs on a new one.
  sim_->HangAt("FilePrint");
  sim_->ClearCalls();
  const size_t printedBefore = sim_->Printed().size();
  form_->mnuPrintClick();
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"FileOpen " + path, "AppShow", "FilePrint 0"}));
  EXPECT_EQ(sim_->Created(), 2);
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].text.find("The document may have been printed: look at the printer before you print "
                                       "it again."),
            std::string::npos)
      << dialogs.boxes[0].text;
  EXPECT_EQ(dialogs.boxes[0].flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
  dialogs.boxes.clear();
  sim_->ClearCalls();
  form_->mnuPrintClick();
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"FileOpen " + path, "create Word.Basic", "FileOpen " + path,
                                                     "AppShow", "FilePrint 0", "FileClose"}));
  EXPECT_EQ(sim_->Printed().size(), printedBefore + 1);
  EXPECT_EQ(sim_->LiveInstances(), 1);
  EXPECT_TRUE(dialogs.boxes.empty());
}

TEST_F(AttachmentsTest, PrintWithoutAPrinterNamesTheSavedFile) {
  std::string a = Doc('D', "letter.doc", "text");
  ShowAndSelect(a);
  sim_->pdfFolder = (dir_ / "PDF").string();
  const std::string saved = sim_->pdfFolder + "/" + a.substr(0, a.size() - 4) + ".pdf";
  form_->mnuPrintClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "No printer is set up: the document was saved as " + saved + ".");
  EXPECT_EQ(dialogs.boxes[0].caption, "Tallowmere");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
  // Also when the print ran again on a new word processor.
  sim_->KillAll();
  form_->mnuPrintClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, dialogs.boxes[0].text);
  EXPECT_EQ(sim_->Printed().size(), 2u);
}

// A file that is no word-processor document (by the document extensions) is not
// printed, and the box says so beside its path.
TEST_F(AttachmentsTest, PrintingANonDocumentSaysItWasNotPrinted) {
  std::string t = Doc('D', "letter.rtf", "x");
  ShowAndSelect(t);
  form_->mnuPrintClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, data_ + "Documents/" + t +
                                       "\r\n\r\nThis file is not a word-processor document: it was not printed.");
  EXPECT_EQ(dialogs.boxes[0].caption, "Attachment");
  EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
  EXPECT_TRUE(sim_->Calls().empty());
  EXPECT_TRUE(sim_->Printed().empty());
}

TEST_F(AttachmentsTest, NothingSelected) {
  Doc('D', "a.doc", "x");
  form_->FormShow();
  form_->mnuEditClick();
  form_->mnuPrintClick();
  form_->mnuSignClick();
  EXPECT_EQ(Texts(), std::vector<std::string>(3, "No jobs have been selected."));
}

TEST(AttachmentRules, DocumentAndSoundTests) {
  const std::string docs = ".doc.doc_.wpd.wpd_.docx.docx_";
  const std::string sounds = ".wav.vox.dss.ds2.mp3.msv.dvf.m4a.mp4.mpg.wma.aif.wma";
  struct Case {
    const char* name;
    bool doc, sound;
  } cases[] = {{"a.doc", true, false},     {"A.DOC", true, false},  {"x.Docx", true, false},
               {"x.wpd_", true, false},   {"report.txt", false, false}, {"noext", false, false},
               {"v.WAV", false, true},    {"v.ds2", false, true},  {"dir.d/file", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(IsWordDocument(c.name, docs), c.doc) << c.name;
    EXPECT_EQ(IsSoundFile(c.name, sounds), c.sound) << c.name;
  }
  EXPECT_EQ(DroppedAttachmentName("N 0923-004-123450000 01 visit.dss", "report.doc"),
            "P 0923-004-123450000 01 visit report.doc");
  EXPECT_EQ(AddedAttachmentName("N 0923-004-123450000 01 visit.dss", "report.doc"),
            "P 0923-004-123450000 01 visitreport.doc");
  EXPECT_EQ(DroppedAttachmentName("N 0923-004-123450000 01 visit.dss", "a\x01\nb.doc"),
            "P 0923-004-123450000 01 visit a__b.doc");
}

TEST_F(AttachmentsTest, AnOpenerThatCannotOpenSaysWhatAndWhy) {
  fs::create_directories(dir_ / "bin");
  std::ofstream(dir_ / "bin/xdg-open") << "#!/bin/sh\nexit 3\n";
  fs::permissions(dir_ / "bin/xdg-open", fs::perms::owner_all);
  tmtest::ScopedEnv binFirst("PATH", (dir_ / "bin").string() + ":/usr/bin:/bin");
  const std::string t = Doc('D', "report.txt", "plain");
  ShowAndSelect(t);
  form_->mnuEditClick();
  form_->pmnuShowFolderClick();
  const std::string why = ":\r\nxdg-open ended with exit status 3.";
  EXPECT_EQ(Texts(), (std::vector<std::string>{"Could not open " + data_ + "Documents/" + t + why,
                                                  "Could not open " + data_ + "Documents" + why}));
}

TEST_F(AttachmentsTest, TextFilesOpenWithTheDesktopOpenerOrTheConfiguredEditor) {
  // Stand-ins for the desktop's opener and an editor: they write down their arguments.
  fs::create_directories(dir_ / "bin");
  for (const char* tool : {"xdg-open", "myeditor", "B\xC3\xBCro-Editor"}) {
    fs::path script = dir_ / "bin" / tool;
    // The arguments go to a work file that is renamed when complete: the name
    // appearing is the mark that the whole text is there.
    const std::string out = (dir_ / tool).string() + ".args";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << out << ".part\" && mv \"" << out
                          << ".part\" \"" << out << "\"\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  tmtest::ScopedEnv binFirst("PATH", (dir_ / "bin").string() + ":" + oldPath);
  auto waitFor = [](const fs::path& p) {
    for (int i = 0; i < 400 && !fs::exists(p); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return tmtest::ReadFile(p);
  };

  std::string t = Doc('D', "report.txt", "plain");
  const std::string path = data_ + "Documents/" + t;
  ShowAndSelect(t);
  form_->mnuEditClick();  // no foliodesk.ini: Notepad.exe, the desktop's opener
  EXPECT_EQ(waitFor(dir_ / "xdg-open.args"), path + "\n");
  EXPECT_EQ(form_->StatusText(), kDragDrop);

  std::ofstream(data_ + "foliodesk.ini") << "[Startup]\r\nTextEditor=myeditor\r\n";
  form_->mnuEditClick();
  EXPECT_EQ(waitFor(dir_ / "myeditor.args"), path + "\n");
  // The settings file is Windows-1252: an editor named beyond ASCII is found by its
  // file name's letters.
  std::ofstream(data_ + "foliodesk.ini") << "[Startup]\r\nTextEditor=B\xFCro-Editor\r\n";
  form_->mnuEditClick();
  EXPECT_EQ(waitFor(dir_ / "B\xC3\xBCro-Editor.args"), path + "\n");
  EXPECT_TRUE(sim_->Calls().empty());
}

TEST_F(AttachmentsTest, StampText) {
  EXPECT_EQ(SignatureStamp("12345"), "\n\n***  DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY USER 12345 ***");
  EXPECT_EQ(SignatureStamp("Dr. Lee"), "\n\n***  DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE ***");
}

TEST_F(AttachmentsTest, SigningStampsAtTheBookmarkProtectsRenamesAndClosesTheWindow) {
  std::string a = Doc('D', "report.doc", "Findings normal.\nSigned: [[bookmark signature]]\nCopy.\n");
  form_->show();
  form_->SelectCaption(a);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  const std::string signedName = "S" + a.substr(1);
  EXPECT_FALSE(fs::exists(data_ + "Documents/" + a));
  word::SimulatedDocument doc =
      word::SimulatedDocument::Parse(tmtest::ReadFile(data_ + "Documents/" + signedName));
  EXPECT_EQ(doc.text, "Findings normal.\nSigned: " + SignatureStamp("12345") + "\nCopy.\n");
  EXPECT_TRUE(doc.isProtected);
  EXPECT_EQ(form_->StatusText(), "Document has been digitally signed");
  EXPECT_EQ(sim_->LiveInstances(), 0);
  // The only attachment: the window closed and the job became "e".
  EXPECT_EQ(changes_, std::vector<char>{'e'});
  EXPECT_EQ(refreshes_, 1);
  ASSERT_EQ(dialogs.boxes.size(), 1u);  // just the question
  EXPECT_FALSE(form_->isVisible());
}

// Signed files are the user's alone, also when the document let others read it.
TEST_F(AttachmentsTest, SigningWithoutBookmarkAppendsAndNonDocumentsAreRenamedOnly) {
  std::string a = Doc('D', "report.docx", "Body text.");
  std::string t = Doc('D', "notes.txt", "untouched");
  for (const std::string& f : {a, t}) fs::permissions(data_ + "Documents/" + f, fs::perms(0644));
  const fs::perms owner = fs::perms::owner_read | fs::perms::owner_write;
  ShowAndSelect(a);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  auto doc = word::SimulatedDocument::Parse(tmtest::ReadFile(data_ + "Documents/S" + a.substr(1)));
  EXPECT_EQ(doc.text, "Body text." + SignatureStamp("12345"));
  EXPECT_EQ(fs::status(data_ + "Documents/S" + a.substr(1)).permissions() & fs::perms::all, owner);
  sim_->ClearCalls();
  form_->SelectCaption(t);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/S" + t.substr(1)), "untouched");
  EXPECT_EQ(fs::status(data_ + "Documents/S" + t.substr(1)).permissions() & fs::perms::all, owner);
  EXPECT_TRUE(sim_->Calls().empty());
  EXPECT_TRUE(changes_.empty());  // two rows: the window stays open
}

// Edit leaves the document open for the user in the program's word processor;
// Sign signs it as reviewed there: with the user's changes saved first, or not at
// all when they cannot be saved.
TEST_F(AttachmentsTest, TheReviewedDocumentIsSignedWithTheChangesMadeInTheReview) {
  const std::string content = "Findings normal.\nSigned: [[bookmark signature]]\n";
  const std::string a = Doc('D', "report.doc", content), b = Doc('D', "letter.doc", "Letter.\n");
  const std::string path = data_ + "Documents/" + a;
  ShowAndSelect(a);
  form_->mnuEditClick();
  ASSERT_TRUE(sim_->TypeInto(path, "Addendum."));

  sim_->FailAt("CloseDocument");
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  EXPECT_EQ(Texts().back(),
            "The document is open for review in the word processor, and it could not be saved and closed there: "
            "Simulated failure of CloseDocument.\r\nThe document has not been signed.");
  EXPECT_EQ(tmtest::ReadFile(path), content);
  EXPECT_FALSE(fs::exists(data_ + "Documents/S" + a.substr(1)));
  EXPECT_EQ(form_->StatusText(), kDragDrop);

  dialogs.boxes.clear();
  sim_->ClearCalls();
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.back().text;
  auto doc = word::SimulatedDocument::Parse(tmtest::ReadFile(data_ + "Documents/S" + a.substr(1)));
  EXPECT_EQ(doc.text, "Findings normal.\nSigned: " + SignatureStamp("12345") + "\nAddendum.");
  EXPECT_TRUE(doc.isProtected);
  EXPECT_EQ(sim_->Calls().front(), "CloseDocument " + path);
  EXPECT_EQ(sim_->LiveInstances(), 1);  // the shared word processor stays

  // One the user has closed since holds nothing, and keeps no signature back.
  form_->SelectCaption(b);
  form_->mnuEditClick();
  sim_->KillAll();
  dialogs.boxes.clear();
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.back().text;
  EXPECT_TRUE(fs::exists(data_ + "Documents/S" + b.substr(1)));
}

// Edit, back to the program, Edit again: one copy of the document, in front, holds
// what was typed before and after; a printout in between leaves it open; Sign signs
// it with both corrections and says nothing but its question.
TEST_F(AttachmentsTest, EditTwiceThenSignSignsTheOneCopyWithEveryCorrection) {
  const std::string a = Doc('D', "report.docx", "Findings normal.\nSigned: [[bookmark signature]]\n");
  Doc('D', "letter.doc", "Letter.\n");
  const std::string path = data_ + "Documents/" + a;
  ShowAndSelect(a);
  form_->mnuEditClick();
  ASSERT_TRUE(sim_->TypeInto(path, "First correction."));
  form_->mnuEditClick();
  EXPECT_EQ(sim_->OpenCopies(path), 1);
  ASSERT_TRUE(sim_->TypeInto(path, " Second correction."));
  form_->mnuPrintClick();
  EXPECT_EQ(sim_->OpenCopies(path), 1);
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text;

  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.back().text;
  EXPECT_EQ(form_->StatusText(), "Document has been digitally signed");
  auto doc = word::SimulatedDocument::Parse(tmtest::ReadFile(data_ + "Documents/S" + a.substr(1)));
  EXPECT_EQ(doc.text, "Findings normal.\nSigned: " + SignatureStamp("12345") + "\nFirst correction. Second correction.");
  EXPECT_EQ(sim_->OpenCopies(path), 0);
  EXPECT_EQ(sim_->LiveInstances(), 1);  // the shared word processor stays
  EXPECT_EQ(LogText(), "");
}

// Where the word processor cannot show windows, Edit says so and why, and leaves
// the document open nowhere.
TEST_F(AttachmentsTest, EditThatCannotShowTheDocumentSaysSo) {
  sim_->noWindows = "the LibreOffice installed here has no user interface";
  const std::string a = Doc('D', "report.docx", "text");
  const std::string path = data_ + "Documents/" + a;
  ShowAndSelect(a);
  for (const std::vector<std::string>& calls :
       {std::vector<std::string>{"create Word.Basic", "FileOpen " + path, "AppShow", "FileClose 2"},
        std::vector<std::string>{"FileOpen " + path, "AppShow", "FileClose 2"}}) {
    dialogs.boxes.clear();
    sim_->ClearCalls();
    form_->mnuEditClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "The document cannot be shown for review: the LibreOffice installed here has "
                                     "no user interface.\r\n\r\n" + path);
    EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONEXCLAMATION);
    EXPECT_EQ(sim_->Calls(), calls);
    EXPECT_EQ(form_->StatusText(), kDragDrop);
  }
  EXPECT_FALSE(word::CloseHeldDocument(*wordBasic_, path));
}

// Every way a signing can fail leaves the document under its name with its content.
TEST_F(AttachmentsTest, EachSignatureFailureKeepsNameAndContent) {
  struct Case {
    const char* failAt;  // operation that fails; "create" for the start, "taken" for a used name
    const char* message;
    const char* reason;  // what the word processor said, after the message
  } cases[] = {
      {"create", "Unable to load", "\r\n\r\nInvalid class string"},
      {"Open", "Error reading file:  ", "\r\n\r\nSimulated failure of Open."},
      {"Exists", "Error reading file:  ", "\r\n\r\nSimulated failure of Exists."},
      {"Item", "Error reading file:  ", "\r\n\r\nSimulated failure of Item."},
      {"TypeText", "Error reading file:  ", "\r\n\r\nSimulated failure of TypeText."},
      {"Protect", "Error reading file:  ", "\r\n\r\nSimulated failure of Protect."},
      {"Close", "Error closing file:  ", "\r\n\r\nSimulated failure of Close."},
      {"Quit", "Error closing file:  ", "\r\n\r\nSimulated failure of Quit."},
      {"taken", "already exists", ""},
  };
  const std::string content = "Body.\nSigned: [[bookmark signature]]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAt);
    fs::remove_all(data_ + "Documents");
    fs::create_directories(data_ + "Documents/Done");
    std::string a = Doc('D', "report.doc", content);
    std::string other = Doc('D', "other.doc", "x");
    const std::string signedPath = data_ + "Documents/S" + a.substr(1);
    if (std::string(c.failAt) == "taken") std::ofstream(signedPath) << "earlier";
    else if (std::string(c.failAt) == "create") sim_->FailCreate();
    else sim_->FailAt(c.failAt);
    dialogs.boxes.clear();
    ShowAndSelect(a);
    dialogs.QueueAnswer(platform::IDYES);
    form_->mnuSignClick();
    EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/" + a), content);
    if (std::string(c.failAt) == "taken") EXPECT_EQ(tmtest::ReadFile(signedPath), "earlier");
    else EXPECT_FALSE(fs::exists(signedPath));
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_NE(dialogs.boxes[1].text.find(c.message), std::string::npos) << dialogs.boxes[1].text;
    EXPECT_TRUE(dialogs.boxes[1].text.ends_with(c.reason)) << dialogs.boxes[1].text;
    EXPECT_NE(form_->StatusText(), "Document has been digitally signed");
    EXPECT_EQ(sim_->LiveInstances(), 0);
    EXPECT_TRUE(changes_.empty());
    // No temporary copy is left beside the documents.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_ + "Documents"), fs::directory_iterator()),
              std::string(c.failAt) == "taken" ? 4 : 3);
  }
}

// Runs `hook` before every call the program makes on the word processor, so a
// test can look at the files while a signing is under way.
class SpyObject : public word::Object {
 public:
  SpyObject(word::ObjectRef inner, std::function<void()> hook) : inner_(std::move(inner)), hook_(std::move(hook)) {}
  word::Variant Invoke(const std::string& name, const word::Args& args) override {
    hook_();
    return Wrap(inner_->Invoke(name, args));
  }
  word::Variant Get(const std::string& name, const word::Args& args) override {
    hook_();
    return Wrap(inner_->Get(name, args));
  }
  void Put(const std::string& name, const word::Variant& value) override {
    hook_();
    inner_->Put(name, value);
  }

 private:
  word::Variant Wrap(word::Variant v) {
    if (v.type() != word::Variant::Type::Object) return v;
    return word::Variant(word::ObjectRef(std::make_shared<SpyObject>(v.AsObject(), hook_)));
  }
  word::ObjectRef inner_;
  std::function<void()> hook_;
};

class SpyProvider : public word::Provider {
 public:
  SpyProvider(std::shared_ptr<word::Provider> inner, std::function<void()> hook)
      : inner_(std::move(inner)), hook_(std::move(hook)) {}
  word::ObjectRef Create(const std::string& progId) override {
    return std::make_shared<SpyObject>(inner_->Create(progId), hook_);
  }
  word::ObjectRef CreateReader(const std::string& progId) override {
    return std::make_shared<SpyObject>(inner_->CreateReader(progId), hook_);
  }

 private:
  std::shared_ptr<word::Provider> inner_;
  std::function<void()> hook_;
};

TEST_F(AttachmentsTest, SigningKeepsItsCopyOfTheDocumentPrivateAndLeavesNothing) {
  tmtest::TempDir temp;
  tmtest::ScopedEnv tmpdir("TMPDIR", temp.path());
  // What lies in the temporary folder at each call: "<path> <mode>" of every entry.
  std::set<std::string> seen;
  word::SetProvider(std::make_shared<SpyProvider>(sim_, [&] {
    for (const auto& e : fs::recursive_directory_iterator(temp.path())) {
      struct stat st {};
      ::stat(e.path().c_str(), &st);
      char mode[8];
      std::snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
      seen.insert((e.is_directory() ? "folder " : "file ") + std::string(mode) + " " +
                  e.path().filename().string());
    }
  }));
  for (const char* failAt : {"Protect", ""}) {
    SCOPED_TRACE(failAt);
    seen.clear();
    fs::remove_all(data_ + "Documents");
    fs::create_directories(data_ + "Documents/Done");
    const std::string a = Doc('D', "report.doc", "Body.\n");
    fs::permissions(data_ + "Documents/" + a, fs::perms(0644));
    if (*failAt) sim_->FailAt(failAt);
    ShowAndSelect(a);
    dialogs.QueueAnswer(platform::IDYES);
    form_->mnuSignClick();
    EXPECT_EQ(fs::exists(data_ + "Documents/S" + a.substr(1)), !*failAt);
    // The copy lay in a folder of the user's own, readable by the user alone...
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.begin()->rfind("file 600 " + a, 0), 0u) << *seen.begin();
    EXPECT_EQ(seen.rbegin()->rfind("folder 700 tm-sign-", 0), 0u) << *seen.rbegin();
    // ...and nothing is left once the signing has ended.
    EXPECT_TRUE(fs::is_empty(temp.path()));
  }
}

// What stops a signing in the word processor is said at once and logged: a review
// copy whose file was changed on disk meanwhile is not saved over it (and stays
// open with its changes), and a word processor that does not answer a save within
// the window's limit is ended. While it works, the busy window shows and the
// attachments window takes no commands; afterwards it does again.
TEST_F(AttachmentsTest, WhatStopsASigningInTheWordProcessorIsSaidAtOnceAndLogged) {
  struct Seen {
    bool enabled;
    std::string busy;  // the memo of a busy window shown, else empty
  };
  std::vector<Seen> seen;
  word::SetProvider(std::make_shared<SpyProvider>(sim_, [&] {
    std::string busy;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<TfrmBusy*>(w); b && b->isVisible()) busy = b->MemoText();
    seen.push_back({form_->isEnabled(), busy});
  }));
  const std::string content = "Body.\nSigned: [[bookmark signature]]\n";
  const std::string a = Doc('D', "report.doc", content);
  Doc('D', "letter.doc", "Letter.\n");
  const std::string path = data_ + "Documents/" + a, signedPath = data_ + "Documents/S" + a.substr(1);
  ShowAndSelect(a);
  form_->mnuEditClick();
  ASSERT_TRUE(sim_->TypeInto(path, "Correction."));
  tmtest::WriteFile(path, "Changed by another program.\n");
  seen.clear();
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  const std::string changed =
      "The file was changed on disk since the word processor opened it, so it was not saved there (that would "
      "write over the other changes).";
  EXPECT_EQ(dialogs.boxes[1].text,
            "The document is open for review in the word processor, and it could not be saved and closed there: " +
                changed + "\r\nThe document has not been signed.");
  EXPECT_EQ(tmtest::ReadFile(path), "Changed by another program.\n");
  EXPECT_FALSE(fs::exists(signedPath));
  EXPECT_EQ(sim_->OpenCopies(path), 1);
  EXPECT_EQ(LogText(), "Not signed: " + a + " it could not be saved and closed in the word processor: " + changed);
  ASSERT_FALSE(seen.empty());
  for (const Seen& s : seen) {
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.busy, "Signing " + a + ".  Waiting for the word processor ...");
  }
  EXPECT_TRUE(form_->isEnabled());
  EXPECT_EQ(form_->StatusText(), kDragDrop);

  // The word processor gets stuck on the save: the signing stops after the limit,
  // and the box names every review whose unsaved changes went with it.
  const std::string letter = "D" + kStem + " letter.doc";
  form_->SelectCaption(letter);
  form_->mnuEditClick();
  ASSERT_TRUE(sim_->TypeInto(data_ + "Documents/" + letter, "Also typed."));
  tmtest::WriteFile(path, content);
  form_->SelectCaption(a);
  form_->mnuEditClick();  // the review copy is still open: only its window comes forward
  sim_->HangAt("CloseDocument");
  dialogs.boxes.clear();
  form_->SaveSeconds = 7;
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  const std::string lost =
      "It held these documents open; changes not saved to them were lost with it: " + a + ", " + letter + ".";
  EXPECT_EQ(dialogs.boxes[1].text,
            "The document is open for review in the word processor, and it could not be saved and closed there: "
            "The word processor did not answer within 7 seconds (it may be waiting for an answer in a window of its "
            "own), so it was ended; changes not saved there are lost.\r\n" + lost +
                "\r\nThe document has not been signed.");
  EXPECT_EQ(LogText(), "Not signed: " + a + " it could not be saved and closed in the word processor: " +
                          word::AnswerWithin::NoAnswerText(7) + " " + lost);
  EXPECT_EQ(tmtest::ReadFile(path), content);
  EXPECT_EQ(sim_->LiveInstances(), 0);
  EXPECT_TRUE(form_->isEnabled());

  // A save of the signature itself that gets no answer stops the signing the same way.
  sim_->HangAt("Close");
  dialogs.boxes.clear();
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text, "Error closing file:  " + path + "\r\n\r\n" + word::AnswerWithin::NoAnswerText(7));
  EXPECT_EQ(LogText(), "Not signed: " + a + " it could not be saved: " + word::AnswerWithin::NoAnswerText(7));
  EXPECT_EQ(tmtest::ReadFile(path), content);
  EXPECT_FALSE(fs::exists(signedPath));
  EXPECT_TRUE(form_->isEnabled());
}

// Print shows the busy window while the word processor works (this window taking no
// commands), waits at most PrintSeconds for each answer, and says at once what
// stopped it: a word processor that did not answer is ended, the box names the
// reviews whose unsaved changes went with it, and nothing is tried again in a new
// one.
TEST_F(AttachmentsTest, PrintWaitsBoundedUnderTheBusyWindowAndSaysWhatStoppedIt) {
  std::vector<std::string> busy;
  word::SetProvider(std::make_shared<SpyProvider>(sim_, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* b = qobject_cast<TfrmBusy*>(w); b && b->isVisible() && !form_->isEnabled()) busy.push_back(b->MemoText());
  }));
  const std::string a = Doc('D', "report.doc", "Body.\n");
  const std::string path = data_ + "Documents/" + a;
  form_->PrintSeconds = 9;
  const std::string stuck = word::AnswerWithin::NoAnswerText(9) +
                            "\r\nIt held these documents open; changes not saved to them were lost with it: " + a + ".";
  struct Case {
    const char* stuckAt;
    std::string box;
  } cases[] = {
      {"FileOpen", stuck + "\r\n\r\nThe document was not printed."},
      {"FilePrint",
       stuck + "\r\n\r\nThe document may have been printed: look at the printer before you print it again."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stuckAt);
    ShowAndSelect(a);
    form_->mnuEditClick();
    ASSERT_TRUE(sim_->TypeInto(path, "Typed."));
    const int created = sim_->Created();
    busy.clear();
    dialogs.boxes.clear();
    sim_->HangAt(c.stuckAt);
    form_->mnuPrintClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, c.box);
    EXPECT_EQ(sim_->Created(), created) << "no new word processor tried it again";
    EXPECT_TRUE(sim_->Printed().empty());
    ASSERT_FALSE(busy.empty());
    for (const std::string& b : busy) EXPECT_EQ(b, "Printing " + a + ".  Waiting for the word processor ...");
    EXPECT_TRUE(form_->isEnabled());
  }
}

TEST_F(AttachmentsTest, SigningGuards) {
  std::string s = Doc('S', "a.doc", "x");
  std::string p = Doc('P', "b.doc", "x");
  std::ofstream(data_ + "Documents/Done/D" + kStem + " c.doc") << "x";
  struct Case {
    std::string caption, message;
  } cases[] = {{s, "Document has already been signed."},
               {p, "Attachments pending upload cannot be signed."},
               {"done\\D" + kStem + " c.doc", "Attachments in the 'printed' folder cannot be signed."}};
  form_->FormShow();
  for (const Case& c : cases) {
    dialogs.boxes.clear();
    form_->SelectCaption(c.caption);
    form_->mnuSignClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u) << c.caption;
    EXPECT_EQ(dialogs.boxes[0].text, c.message);
    EXPECT_EQ(dialogs.boxes[0].flags, platform::MB_OK | platform::MB_ICONINFORMATION);
  }
  EXPECT_TRUE(sim_->Calls().empty());
}

TEST_F(AttachmentsTest, CloseRuleTable) {
  const std::string warning =
      "Not all attached documents have been electronically signed.  This file will not be marked "
      "for upload until all attachments have been electronically signed.";
  struct Case {
    const char* what;
    std::vector<std::string> docs;  // letter + tail; "done:" puts one in Documents/Done
    char status;
    std::vector<char> changes;
    bool warns;
    int refreshes;
  } cases[] = {
      {"1 of 1 signed", {"Sa.doc"}, 'D', {'e'}, false, 1},
      {"1 of 2 signed", {"Sa.doc", "Db.doc"}, 'D', {}, true, 1},
      {"2 of 2 signed", {"Sa.doc", "Sb.txt"}, 'C', {'e'}, false, 1},
      {"already pending", {"Sa.doc"}, 'e', {}, false, 1},
      {"signed job left alone", {"Sa.doc", "Db.doc"}, 'E', {}, false, 0},
      {"none signed", {"Da.doc", "Pb.doc"}, 'D', {}, false, 1},
      {"no attachments", {}, 'D', {}, false, 1},
      {"printed copy never counts", {"Sa.doc", "done:Sb.doc"}, 'D', {}, true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(data_ + "Documents");
    fs::create_directories(data_ + "Documents/Done");
    for (const std::string& d : c.docs) {
      if (d.rfind("done:", 0) == 0)
        std::ofstream(data_ + "Documents/Done/" + d.substr(5, 1) + kStem + " " + d.substr(6)) << "x";
      else
        Doc(d[0], d.substr(1), "x");
    }
    status_ = c.status;
    changes_.clear();
    refreshes_ = 0;
    dialogs.boxes.clear();
    form_->FormShow();
    form_->FormClose();
    EXPECT_EQ(changes_, c.changes);
    EXPECT_EQ(refreshes_, c.refreshes);
    EXPECT_EQ(Texts(), c.warns ? std::vector<std::string>{warning} : std::vector<std::string>{});
  }
}

TEST_F(AttachmentsTest, ListShowsTheJobsDocumentsAndStatusText) {
  std::string p = Doc('P', "a.doc", std::string(1536, 'x'));
  Doc('D', "b.doc", "x");
  std::ofstream(data_ + "Documents/~$" + kStem.substr(1) + " lock.doc") << "x";
  std::ofstream(data_ + "Documents/D 0923-005-123450000 01 visit other.doc") << "x";  // another job
  std::ofstream(data_ + "Documents/Done/R" + kStem + " c.doc") << "x";
  std::ofstream(data_ + "Documents/S" + kStem + " d.doc") << "x";
  std::ofstream(data_ + "Documents/D" + kStem + " e.txt") << "x";
  std::ofstream(data_ + "Documents/Done/P" + kStem + " f.txt") << "x";
  ShowAndSelect(p);
  // Each row's image follows its state letter, printed copies included.
  const std::vector<std::pair<std::string, int>> rows = {
      {"D" + kStem + " b.doc", 10}, {"D" + kStem + " e.txt", 3}, {p, 11},
      {"S" + kStem + " d.doc", 7},  {"done\\P" + kStem + " f.txt", 11},
      {"done\\R" + kStem + " c.doc", 10}};
  ASSERT_EQ(form_->ListView1->topLevelItemCount(), static_cast<int>(rows.size()));
  // A report view with the one column "File Name".
  EXPECT_EQ(form_->ListView1->columnCount(), 1);
  EXPECT_EQ(form_->ListView1->headerItem()->text(0).toStdString(), "File Name");
  EXPECT_FALSE(form_->ListView1->isHeaderHidden());
  for (int i = 0; i < form_->ListView1->topLevelItemCount(); ++i) {
    EXPECT_EQ(form_->Captions()[i], rows[i].first);
    EXPECT_EQ(form_->ListView1->topLevelItem(i)->data(0, Qt::UserRole).toInt(), rows[i].second)
        << rows[i].first;
  }
  EXPECT_EQ(form_->windowTitle().toStdString(), "Attachments for " + kJob);
  EXPECT_EQ(form_->StatusText().rfind("Pending upload  Size: 1KB  Date: ", 0), 0u)
      << form_->StatusText();
}

TEST_F(AttachmentsTest, NamesBeyondAsciiAreShownAsTheFileManagerShowsThem) {
  // UTF-8 names, one with a byte (0x81 in "Á") that Windows-1252 leaves unassigned.
  const std::string p = Doc('P', "Bericht M\xC3\xBCller \xC3\x81rp\xC3\xA1" "d \xE4\xBE\x8B.doc", "x");
  ShowAndSelect(p);
  ASSERT_EQ(form_->ListView1->topLevelItemCount(), 1);
  EXPECT_EQ(form_->ListView1->topLevelItem(0)->text(0), QString::fromUtf8(p.data(), static_cast<int>(p.size())));
  EXPECT_EQ(form_->Captions(), std::vector<std::string>{p});
  EXPECT_EQ(form_->ListView1->currentItem(), form_->ListView1->topLevelItem(0));  // found by its bytes
}

// Every box of the window names a file as the file manager shows it, every letter
// whole, whether the name is the job's document or a file dropped from outside.
TEST_F(AttachmentsTest, BoxesNameFilesBeyondAsciiAsTheFileManagerShowsThem) {
  const std::string tail = "Befund M\xC3\xBCller \xE4\xBE\x8B";  // ü, 例
  const fs::path outside = dir_ / "Ausw\xC3\xA4rts \xD0\x96";       // ä, Ж
  fs::create_directories(outside);
  const std::string voice = (outside / (tail + ".wav")).string(), note = (outside / (tail + ".txt")).string();
  std::ofstream(voice) << "v";
  std::ofstream(note) << "n";
  const std::string d = Doc('D', tail + ".doc", "x"), t = Doc('D', tail + ".txt", "x");
  const std::string dropped = "P" + kStem + " " + tail + ".txt", added = "P" + kStem + tail + ".txt";
  std::ofstream(data_ + "Documents/" + dropped) << "earlier";
  std::ofstream(data_ + "Documents/" + added) << "earlier";
  struct Case {
    std::string label;
    std::function<void()> run;
    std::string shown;  // the last box, as it shows
  } cases[] = {
      {"print", [&] { ShowAndSelect(t), form_->mnuPrintClick(); },
       data_ + "Documents/" + t + "\r\n\r\nThis file is not a word-processor document: it was not printed."},
      {"sound file dropped",
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         form_->WMDropFiles({voice});
         dialogs.boxes.pop_back();
       },
       "File \"" + voice + "\" cannot be imported as an attachment because it is a sound file."},
      {"store file dropped",
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         form_->WMDropFiles({data_ + "Documents/" + d});
         dialogs.boxes.pop_back();  // "0 files imported."
       },
       "File \"" + d + "\" cannot be imported.  The file already exists in the Documents folder."},
      {"dropped over a document",
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         dialogs.QueueAnswer(platform::IDNO);
         form_->WMDropFiles({note});
         dialogs.boxes.pop_back();
       },
       "File \"Documents/" + dropped + "\" already exists.  Do you wish to overwrite?"},
      {"dropped file gone",
       [&] {
         dialogs.QueueAnswer(platform::IDYES);
         form_->WMDropFiles({(outside / "weg.doc").string()});
         dialogs.boxes.pop_back();
       },
       "File \"" + (outside / "weg.doc").string() + "\" could not be imported: No such file or directory"},
      {"added over a document",
       [&] {
         dialogs.QueueFiles({note});
         dialogs.QueueAnswer(platform::IDNO);
         form_->mnuAddClick();
       },
       "File Documents/" + added + " already exists.  Do you wish to overwrite this file?"},
      {"delete",
       [&] {
         ShowAndSelect(d);
         dialogs.QueueAnswer(platform::IDNO);
         form_->mnuDeleteClick();
       },
       "Do you wish to delete the selected file \"Documents/" + d + "\"?"},
      {"deleted file stays",
       [&] {
         ShowAndSelect(d);
         dialogs.QueueAnswer(platform::IDYES);
         form_->mnuDeleteClick();  // nothing to archive it with
       },
       "Error deleting file: Documents/" + d},
      {"printed without a printer",
       [&] {
         sim_->pdfFolder = (dir_ / "PDF \xD0\x96").string();
         ShowAndSelect(d);
         form_->mnuPrintClick();
       },
       "No printer is set up: the document was saved as " + (dir_ / "PDF \xD0\x96").string() + "/" +
           d.substr(0, d.size() - 4) + ".pdf."},
      {"signed name taken",
       [&] {
         std::ofstream(data_ + "Documents/S" + d.substr(1)) << "earlier";
         ShowAndSelect(d);
         dialogs.QueueAnswer(platform::IDYES);
         form_->mnuSignClick();
       },
       "The document cannot be signed because the file " + data_ + "Documents/S" + d.substr(1) + " already exists."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    dialogs.boxes.clear();
    c.run();
    ASSERT_FALSE(dialogs.boxes.empty());
    EXPECT_EQ(ShownMessageTexts().back(), c.shown);
  }
}

TEST_F(AttachmentsTest, DocumentsFolderFoundWithoutRegardToCase) {
  fs::remove_all(data_ + "Documents");
  fs::create_directories(data_ + "documents/DONE");
  std::ofstream(data_ + "documents/D" + kStem + " a.doc") << "a";
  std::ofstream(data_ + "documents/DONE/R" + kStem + " b.doc") << "b";
  const std::string file = (dir_ / "c.txt").string();
  std::ofstream(file) << "c";
  form_->FormShow();
  dialogs.QueueAnswer(platform::IDYES);
  form_->WMDropFiles({file});
  EXPECT_EQ(form_->Captions(), (std::vector<std::string>{"D" + kStem + " a.doc", "P" + kStem + " c.txt",
                                                         "done\\R" + kStem + " b.doc"}));
  EXPECT_FALSE(fs::exists(data_ + "Documents"));
}

TEST_F(AttachmentsTest, RealDropOfThreeFilesOneASoundFile) {
  fs::create_directories(dir_ / "outside");
  std::vector<fs::path> files = {dir_ / "outside" / "report.doc", dir_ / "outside" / "voice.wav",
                                 dir_ / "outside" / "notes.txt"};
  for (auto& f : files) std::ofstream(f) << f.filename().string();
  form_->show();
  QCoreApplication::processEvents();
  dialogs.boxes.clear();

  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (auto& f : files) urls << QUrl::fromLocalFile(QString::fromStdString(f.string()));
  mime->setUrls(urls);
  QPointF at(form_->width() / 2.0, form_->height() / 2.0);
  QDragEnterEvent enter(at.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form_.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  dialogs.QueueAnswer(platform::IDYES);
  QDropEvent drop(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(form_.get(), &drop);

  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Do you wish to import attachments?",
                         "File \"" + files[1].string() +
                             "\" cannot be imported as an attachment because it is a sound file.",
                         "2 files imported."}));
  EXPECT_EQ(dialogs.boxes[0].caption, "Import Files");
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/P" + kStem + " report.doc"), "report.doc");
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/P" + kStem + " notes.txt"), "notes.txt");
  EXPECT_FALSE(fs::exists(data_ + "Documents/P" + kStem + " voice.wav"));
  EXPECT_EQ(form_->Captions().size(), 2u);
  delete mime;
}

TEST_F(AttachmentsTest, DropReportsEachFailedCopyAndStopsAtStoreFiles) {
  fs::create_directories(dir_ / "outside");
  std::string good = (dir_ / "outside" / "good.doc").string();
  std::ofstream(good) << "good";
  std::string missing = (dir_ / "outside" / "gone.doc").string();
  std::string inStore = data_ + "Documents/" + Doc('D', "in.doc", "x");
  std::string after = (dir_ / "outside" / "after.doc").string();
  std::ofstream(after) << "after";
  form_->FormShow();
  dialogs.QueueAnswer(platform::IDYES);
  form_->WMDropFiles({good, missing, inStore, after});
  std::vector<std::string> t = Texts();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[1].rfind("File \"" + missing + "\" could not be imported: ", 0), 0u) << t[1];
  EXPECT_EQ(t[2], "File \"" + fs::path(inStore).filename().string() +
                      "\" cannot be imported.  The file already exists in the Documents folder.");
  EXPECT_EQ(t[3], "1 files imported.");
  EXPECT_FALSE(fs::exists(data_ + "Documents/P" + kStem + " after.doc"));

  // A signed job takes nothing.
  status_ = 'E';
  dialogs.boxes.clear();
  form_->WMDropFiles({after});
  EXPECT_EQ(Texts(), std::vector<std::string>{
                         "This file has been electronically signed.  New documents cannot be attached."});
}

// An attachment that is already there is replaced only when the user says so.
TEST_F(AttachmentsTest, OverwriteQuestionsForDropAndAdd) {
  fs::create_directories(dir_ / "outside");
  const std::string a = (dir_ / "outside" / "a.doc").string(), b = (dir_ / "outside" / "b.doc").string();
  std::ofstream(a) << "new a";
  std::ofstream(b) << "new b";
  const std::string droppedA = "P" + kStem + " a.doc", droppedB = "P" + kStem + " b.doc";
  std::ofstream(data_ + "Documents/" + droppedA) << "old a";
  std::ofstream(data_ + "Documents/" + droppedB) << "old b";
  form_->FormShow();
  dialogs.QueueAnswer(platform::IDYES);  // import
  dialogs.QueueAnswer(platform::IDNO);   // keep the old a.doc
  dialogs.QueueAnswer(platform::IDYES);  // replace b.doc
  form_->WMDropFiles({a, b});
  EXPECT_EQ(Texts(), (std::vector<std::string>{
                         "Do you wish to import attachments?",
                         "File \"Documents/" + droppedA + "\" already exists.  Do you wish to overwrite?",
                         "File \"Documents/" + droppedB + "\" already exists.  Do you wish to overwrite?",
                         "1 files imported."}));
  EXPECT_EQ(dialogs.boxes[1].caption, "Tallowmere");
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_YESNO | platform::MB_ICONINFORMATION);
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/" + droppedA), "old a");
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/" + droppedB), "new b");

  const std::string addedA = "P" + kStem + "a.doc";
  std::ofstream(data_ + "Documents/" + addedA) << "old";
  for (int answer : {platform::IDNO, platform::IDYES}) {
    dialogs.boxes.clear();
    dialogs.QueueFiles({a});
    dialogs.QueueAnswer(answer);
    form_->mnuAddClick();
    ASSERT_EQ(dialogs.boxes.size(), 2u);  // the file choice, the question
    EXPECT_EQ(dialogs.boxes[1].text,
              "File Documents/" + addedA + " already exists.  Do you wish to overwrite this file?");
    EXPECT_EQ(dialogs.boxes[1].caption, "Attach File");
    EXPECT_EQ(dialogs.boxes[1].flags,
              platform::MB_YESNO | platform::MB_DEFBUTTON2 | platform::MB_ICONEXCLAMATION);
    EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/" + addedA), answer == platform::IDYES ? "new a" : "old");
  }
}

TEST_F(AttachmentsTest, AddExternalDocumentKeepsItsWholeFolder) {
  fs::path deep = dir_ / std::string(120, 'f');
  fs::create_directories(deep);
  std::string file = (deep / "report.doc").string();
  std::ofstream(file) << "r";
  dialogs.QueueFiles({file});
  form_->mnuAddClick();
  EXPECT_EQ(documentDir_, deep.string());  // a cut name would be a folder that does not exist
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/P" + kStem + "report.doc"), "r");
}

}  // namespace

namespace {

TEST_F(AttachmentsTest, DeleteMovesToTheArchiveAndAMissingFileClosesTheWindow) {
  std::string a = Doc('D', "a.doc", "x");
  std::string b = Doc('D', "b.doc", "x");
  std::vector<std::string> archived;
  AttachmentsJob job = form_->Job();
  job.moveToArchive = [&](const std::string& p) {
    archived.push_back(p);
    return std::filesystem::remove(data_ + p);
  };
  form_->SetJob(job);
  form_->show();
  form_->SelectCaption(a);
  dialogs.QueueAnswer(platform::IDNO);
  form_->mnuDeleteClick();
  EXPECT_TRUE(archived.empty());
  EXPECT_EQ(dialogs.boxes.back().flags & platform::MB_DEFMASK, platform::MB_DEFBUTTON2);
  form_->SelectCaption(a);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuDeleteClick();
  EXPECT_EQ(archived, std::vector<std::string>{"Documents/" + a});
  EXPECT_EQ(dialogs.boxes.back().text, "Do you wish to delete the selected file \"Documents/" + a + "\"?");
  EXPECT_EQ(form_->Captions(), std::vector<std::string>{b});

  std::filesystem::remove(data_ + "Documents/" + b);
  form_->SelectCaption(b);
  dialogs.boxes.clear();
  form_->mnuDeleteClick();
  EXPECT_EQ(Texts(), std::vector<std::string>{"Word document not found."});
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(refreshes_, 1);  // the close rule ran
}

}  // namespace

namespace {

TEST_F(AttachmentsTest, TextEditorSetting) {
  const std::string ini = data_ + "foliodesk.ini";
  // The default is stored as "Notepad.exe", as the settings file has always held
  // it, and shown as the desktop's text editor.
  struct Case {
    std::optional<std::string> answer;
    std::string shown, stored;
  } cases[] = {
      {std::string("gedit"), "Desktop text editor", "gedit"},
      {std::nullopt, "gedit", "gedit"},  // Cancel: unchanged
      {std::string(""), "gedit", "Notepad.exe"},
      {std::string("kate"), "Desktop text editor", "kate"},
      {std::string(" desktop TEXT editor "), "kate", "Notepad.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.value_or("(cancel)"));
    dialogs.boxes.clear();
    dialogs.QueueInput(c.answer);
    form_->mnuSettingsClick();
    EXPECT_EQ(platform::GetPrivateProfileString("Startup", "TextEditor", "", 256, ini), c.stored);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].caption, "Select text editor");
    EXPECT_EQ(dialogs.boxes[0].text, "Select alternate text editor to open documents");
    EXPECT_EQ(dialogs.boxes[0].initial, c.shown);
  }
  // A setting stored by hand as Notepad shows as the desktop's text editor too.
  platform::WritePrivateProfileString("Startup", "TextEditor", "notepad", ini);
  dialogs.boxes.clear();
  form_->mnuSettingsClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].initial, "Desktop text editor");
}

TEST_F(AttachmentsTest, ATextEditorSettingThatCannotBeSavedIsToldAndAskedAgain) {
  // A folder where the settings file should be: refused even to root.
  const std::string ini = data_ + "foliodesk.ini";
  fs::create_directory(ini);
  dialogs.QueueInput(std::string("gedit"));
  dialogs.QueueInput(std::nullopt);
  form_->mnuSettingsClick();
  ASSERT_EQ(dialogs.boxes.size(), 3u);
  EXPECT_EQ(dialogs.boxes[1].text, "Error saving settings to " + ini + ": Is a directory");
  EXPECT_EQ(dialogs.boxes[1].caption, "Error");
  EXPECT_EQ(dialogs.boxes[1].flags, platform::MB_OK | platform::MB_ICONERROR);
  EXPECT_EQ(dialogs.boxes[2].caption, "Select text editor");
  EXPECT_EQ(dialogs.boxes[2].initial, "gedit");  // the answer comes back to be saved again
  EXPECT_TRUE(fs::is_directory(ini));
}

TEST_F(AttachmentsTest, EnterInTheListOpensEscCloses) {
  std::string a = Doc('D', "a.doc", "x");
  form_->show();
  form_->SelectCaption(a);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(form_->ListView1, &enter);
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"create Word.Basic", "FileOpen " + data_ + "Documents/" + a,
                                                     "AppShow", "FindEditorWindow " + a.substr(0, 10)}));
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QCoreApplication::sendEvent(form_->ListView1, &esc);
  EXPECT_FALSE(form_->isVisible());
  EXPECT_EQ(refreshes_, 1);
}

}  // namespace

// ---- opened from the main window's local list -----------------------------------

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/core/Reviews.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/registry.h"
#include "tests/support/fixtures.h"

namespace {

class AttachmentsFromMainWindow : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    clock.Set(platform::DateTime{2024, 3, 12, 10, 30, 0, 0});
    word::SetProvider(sim_);
    UseDataFolder("JobTypes=1\r\n");
    platform::CreateFolders(data + "/type1");
    platform::CreateFolders(data + "/Documents");
    tmtest::WriteFile(data + "/type1/" + job_, "RIFF");
    tmtest::WriteFile(data + "/Documents/D" + job_.substr(1, job_.size() - 5) + " report.doc",
                      "Typed report.\n");
    Start();
    dialogs.boxes.clear();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    word::SetProvider(nullptr);
  }
  int RowOf(char letter) const {
    for (int i = 0; i < frmMainForm->ListView1.Count(); ++i)
      if (frmMainForm->ListView1.Row(i).caption == letter + job_.substr(1)) return i;
    return -1;
  }

  const std::string job_ = "D 0312-001-123450000 07 visit.wav";
  std::shared_ptr<word::SimulatedWord> sim_ = std::make_shared<word::SimulatedWord>();
};

TEST_F(AttachmentsFromMainWindow, SigningTheOnlyDocumentMarksTheJobSignaturePending) {
  int row = RowOf('D');
  ASSERT_GE(row, 0);
  TfrmAttachments form(frmMainForm->WordBasicObject);
  form.SetJob(AttachmentsJobForRow(row));
  form.show();
  const std::string doc = "D" + job_.substr(1, job_.size() - 5) + " report.doc";
  ASSERT_EQ(form.Captions(), std::vector<std::string>{doc});
  form.SelectCaption(doc);
  // A signing the word processor stops is written to the program's log.
  sim_->FailAt("Protect");
  dialogs.QueueAnswer(platform::IDYES);
  form.mnuSignClick();
  const std::string log = tmtest::ReadFile(data + "/log.txt");
  EXPECT_NE(log.find(": Not signed: " + doc + "\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": the signature could not be put in: Simulated failure of Protect.\r\n"), std::string::npos) << log;
  dialogs.QueueAnswer(platform::IDYES);
  form.mnuSignClick();
  EXPECT_FALSE(form.isVisible());
  std::string signedText = tmtest::ReadFile(data + "/Documents/S" + doc.substr(1));
  EXPECT_NE(signedText.find("***  DIGITALLY SIGNED ON 3/12/2024 10:30:00 AM BY USER 12345 ***"),
            std::string::npos)
      << signedText;
  // The job file itself now carries "e", in the folder and in the list.
  EXPECT_TRUE(platform::FileExists(data + "/type1/e" + job_.substr(1)));
  EXPECT_FALSE(platform::FileExists(data + "/type1/" + job_));
  EXPECT_GE(RowOf('e'), 0);
}

// File > Exit (the window's close, as SIGTERM and SIGINT also reach it) with a
// review left open in the word processor with typing not saved: the typing is kept
// unless the user drops it. Where someone can answer, the box names the document;
// where nobody can, it is saved; what cannot be saved there is never dropped.
TEST_F(AttachmentsFromMainWindow, ExitNeverDropsWhatWasTypedIntoAReviewUnasked) {
  const std::string doc = "D" + job_.substr(1, job_.size() - 5) + " report.doc";
  const std::string path = data + "/Documents/" + doc;
  const std::string question = "These documents in the word processor have changes that were not saved:\r\n\r\n    " +
                               doc +
                               "\r\n\r\nDo you wish to save the changes before the program closes?  No closes "
                               "without them; Cancel keeps the program open.";
  enum class Then { Closes, StaysOpen };
  struct Case {
    const char* what;
    bool unattended;
    std::vector<int> answers;
    bool changedOnDisk;        // another program wrote the file meanwhile
    bool stuck;                // the word processor does not answer
    std::vector<std::string> boxes;
    Then then;
    std::string file;          // the document's file afterwards
    int copiesAfterExit;       // copies of the review still open once the program ended
  };
  const std::string typed = "Typed report.\n Correction.";
  const std::string stuckText = word::AnswerWithin::NoAnswerText(reviews::kCloseSeconds,
                                                                 word::AnswerWithin::Late::LeaveToUser);
  const Case cases[] = {
      {"Yes saves", false, {platform::IDYES}, false, false, {question}, Then::Closes, typed, 0},
      {"No drops, as asked", false, {platform::IDNO}, false, false, {question}, Then::Closes, "Typed report.\n", 0},
      {"Cancel keeps the program open", false, {platform::IDCANCEL}, false, false, {question}, Then::StaysOpen,
       "Typed report.\n", 1},
      {"a save that cannot be made keeps it open", false, {platform::IDYES}, true, false,
       {question,
        "These documents could not be saved, and stay open in the word processor with their changes:\r\n" + doc +
            ": The file was changed on disk since the word processor opened it, so it was not saved there (that "
            "would write over the other changes).\r\n\r\nThe program stays open."},
       Then::StaysOpen, "Another program's text.\n", 1},
      {"nobody to ask: saved", true, {}, false, false, {}, Then::Closes, typed, 0},
      {"nobody to ask, cannot be saved: left to the user", true, {}, true, false, {}, Then::Closes,
       "Another program's text.\n", 1},
      {"a word processor that does not answer is left running", false, {}, false, true, {stuckText}, Then::Closes,
       "Typed report.\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!frmMainForm) Start();
    tmtest::WriteFile(path, "Typed report.\n");
    frmMainForm->UnattendedStart = c.unattended;
    {
      TfrmAttachments form(frmMainForm->WordBasicObject);
      form.SetJob(AttachmentsJobForRow(RowOf('D')));
      form.show();
      form.SelectCaption(doc);
      form.mnuEditClick();
      ASSERT_TRUE(sim_->TypeInto(path, " Correction."));
      form.close();
    }
    if (c.changedOnDisk) tmtest::WriteFile(path, "Another program's text.\n");
    if (c.stuck) sim_->HangAt("HeldDocuments");
    dialogs.boxes.clear();
    for (int a : c.answers) dialogs.QueueAnswer(a);
    const bool closed = frmMainForm->close();
    EXPECT_EQ(closed, c.then == Then::Closes);
    EXPECT_EQ(MessageTexts(), c.boxes);
    if (closed) EndForms();  // the program ends: the main window goes, and the word processor's object with it
    EXPECT_EQ(tmtest::ReadFile(path), c.file);
    EXPECT_EQ(sim_->OpenCopies(path), c.copiesAfterExit);
    if (c.then == Then::StaysOpen) {
      // The review is still there, with what was typed.
      EXPECT_EQ(word::UnsavedNames(word::HeldDocuments(*frmMainForm->WordBasicObject)), std::vector<std::string>{path});
      EndForms();
    }
    sim_->KillAll();  // whatever was left to the user goes before the next case
  }
  const std::string log = tmtest::ReadFile(data + "/log.txt");
  EXPECT_NE(log.find("Program closing: the changes to " + doc + " were not saved, as chosen."), std::string::npos)
      << log;
  EXPECT_NE(log.find("Program closing: left open in the word processor, not saved: " + doc +
                     "\r\n3/12/2024 10:30:00 AM:   The file was changed on disk"),
            std::string::npos)
      << log;
}

TEST_F(AttachmentsFromMainWindow, DeleteDocumentMovesTheFileIntoTheArchiveOrDeletesIt) {
  const std::string stem = job_.substr(1, job_.size() - 5);
  for (bool archive : {true, false}) {
    SCOPED_TRACE(archive);
    frmMainForm->DoArchive = archive;
    frmMainForm->ArchiveDir = tmp / "archive";
    const std::string doc = (archive ? "R" : "P") + stem + " note.doc";
    tmtest::WriteFile(data + "/Documents/" + doc, "note");
    TfrmAttachments form(frmMainForm->WordBasicObject);
    form.SetJob(AttachmentsJobForRow(RowOf('D')));
    form.show();
    form.SelectCaption(doc);
    dialogs.boxes.clear();
    dialogs.QueueAnswer(platform::IDYES);
    form.mnuDeleteClick();
    ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.back().text;
    EXPECT_EQ(dialogs.boxes[0].text, "Do you wish to delete the selected file \"Documents/" + doc + "\"?");
    EXPECT_FALSE(platform::PathExists(data + "/Documents/" + doc));
    EXPECT_EQ(platform::FileExists(tmp / ("archive/2024/Documents/" + doc)), archive);
    EXPECT_EQ(form.Captions(), std::vector<std::string>{"D" + stem + " report.doc"});
    form.close();
  }
}

}  // namespace

// The attachments window's commands on LibreOffice Writer with real documents,
// and the physician's road through the program's forms: review, sign, upload.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/AppTestEnv.h"
#include "app/Attachments.h"
#include "app/core/CustomReport.h"
#include "app/core/Reviews.h"
#include "platform/clock.h"
#include "platform/dialogs.h"
#include "platform/qt/MsgBridge.h"
#include "platform/word/libreoffice.h"
#include "tests/support/Docx.h"
#include "tests/support/FtpServer.h"
#include "tests/support/PrintServer.h"
#include "tests/support/Xvfb.h"

namespace {

namespace fs = std::filesystem;
namespace word = platform::word;

const std::string kJob = "D 0923-004-123450000 01 visit.dss";
const std::string kStem = " 0923-004-123450000 01 visit";

constexpr fs::perms kPrivate = fs::perms::owner_read | fs::perms::owner_write;

fs::perms ModeOf(const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; }

// The usual umask while a test runs: what LibreOffice makes beside a document is
// readable by others unless the program sees to it.
class UsualUmask {
 public:
  UsualUmask() : old_(::umask(022)) {}
  ~UsualUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// Every process of the word processor with the profile folder `profile` stops
// answering (SIGSTOP) for the object's life.
struct StoppedWordProcessor {
  explicit StoppedWordProcessor(const std::string& profile) : pids(tmtest::PidsMentioning(profile)) {
    for (int pid : pids) ::kill(pid, SIGSTOP);
  }
  ~StoppedWordProcessor() {
    for (int pid : pids) ::kill(pid, SIGCONT);
  }
  const std::vector<int> pids;
};

class AttachmentsOffice : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    clock.Set(platform::DateTime{2026, 9, 23, 14, 5, 6, 0});
    dir_ = tmp.path();
    fs::create_directories(dir_ / "data" / "Documents" / "Done");
    fs::create_directories(dir_ / "print");
    printDir_ = std::make_unique<tmtest::ScopedEnv>("TM_WORD_PRINT_DIR", (dir_ / "print").string());
    noPrinter_ = std::make_unique<tmtest::NoPrinter>();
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
    noPrinter_.reset();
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
  UsualUmask umask_;
  word::ObjectRef wordBasic_;
  std::unique_ptr<TfrmAttachments> form_;
  std::unique_ptr<tmtest::ScopedEnv> printDir_;
  std::unique_ptr<tmtest::NoPrinter> noPrinter_;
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
  EXPECT_EQ(dialogs.boxes[1].text, "Error reading file:  " + data_ + "Documents/" + name +
                                       "\r\n\r\nWord cannot open the document: " + data_ + "Documents/" + name);
  EXPECT_EQ(tmtest::ReadFile(data_ + "Documents/" + name), bytes);
  EXPECT_FALSE(fs::exists(data_ + "Documents/S" + name.substr(1)));
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
}

// A document the program's own word processor holds open (a review the user left
// open on a desktop) is signed: it is let go of there first, its lock file was the
// user's alone, and the signed file is private although the document was not.
TEST_F(AttachmentsOffice, SignTakesTheDocumentTheSharedWordProcessorHolds) {
  const std::string a = Doc("report.docx", {"Findings are normal.", "Approved:"}, 1);
  const fs::path path = data_ + "Documents/" + a;
  fs::permissions(path, fs::perms(0644));
  wordBasic_ = word::Create("Word.Basic");
  wordBasic_->Invoke("FileOpen", {path.string()});
  const fs::path lock = data_ + "Documents/.~lock." + a + "#";
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(ModeOf(lock), kPrivate);

  form_->FormShow();
  form_->SelectCaption(a);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.back().text;
  const fs::path signedPath = data_ + "Documents/S" + a.substr(1);
  ASSERT_TRUE(fs::exists(signedPath));
  EXPECT_EQ(ModeOf(signedPath), kPrivate);
  EXPECT_NE(tmtest::ZipPart(signedPath, "word/document.xml").find("DIGITALLY SIGNED ON"), std::string::npos);
  EXPECT_FALSE(fs::exists(lock));
  // The shared word processor goes on serving the program.
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 1);
  EXPECT_FALSE(word::CloseHeldDocument(*wordBasic_, signedPath));
}

// A document another program holds open is not signed, and the message says so.
TEST_F(AttachmentsOffice, ADocumentOpenElsewhereIsNamedSo) {
  const std::string a = Doc("report.docx", {"Findings are normal."}, -1);
  const std::string path = data_ + "Documents/" + a;
  const std::string before = tmtest::ReadFile(path);
  word::ObjectRef elsewhere = word::Create("Word.Basic");
  elsewhere->Invoke("FileOpen", {path});
  form_->FormShow();
  form_->SelectCaption(a);
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text.rfind("Error reading file:  " + path + "\r\n\r\nThe document is open elsewhere (in "
                                            "LibreOffice of ",
                                        0),
            0u)
      << dialogs.boxes[1].text;
  EXPECT_EQ(tmtest::ReadFile(path), before);
  EXPECT_FALSE(fs::exists(data_ + "Documents/S" + a.substr(1)));
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 1);
}

// On a desktop, where the word processor shows the document for review.
class AttachmentsOnADesktop : public AttachmentsOffice {
 protected:
  void SetUp() override {
    display_ = std::make_unique<tmtest::Xvfb>();
    if (!display_->Running()) GTEST_SKIP() << "no display for the word processor's windows: " << display_->Why();
    AttachmentsOffice::SetUp();
    {
      // The Writer without windows cannot show a document: there is nothing to review.
      const std::string why = word::Create("Word.Basic")->Invoke("AppShow").AsText();
      if (!why.empty()) GTEST_SKIP() << "documents cannot be shown here: " << why;
    }
    AttachmentsJob job = form_->Job();
    job.log = [this](const std::string& line) { log_.push_back(line); };
    form_->SetJob(job);
  }
  void TearDown() override {
    if (display_->Running()) AttachmentsOffice::TearDown();
    display_.reset();
  }
  // Opens the document for review as the user does, and types `text` into it there.
  // The soffice's profile folder, empty when that failed.
  std::string EditAndType(const std::string& path, const std::string& text) {
    form_->mnuEditClick();
    if (!dialogs.boxes.empty()) {
      ADD_FAILURE() << dialogs.boxes.back().text;
      return {};
    }
    EXPECT_EQ(form_->StatusText(), "You can drag & drop files from the file manager");
    const std::string profile = word::LibreOfficeWord::ProfileOf(*wordBasic_);
    EXPECT_EQ(tmtest::OfficeCopies(profile, path, text), 1) << "copies of the document open";
    return profile;
  }

  std::unique_ptr<tmtest::Xvfb> display_;
  std::vector<std::string> log_;
};

// Edit, back to the program, Edit again: the word processor keeps one copy, in
// front, with both corrections typed into it, and Sign signs that copy without
// asking anything more.
TEST_F(AttachmentsOnADesktop, EditTwiceThenSignSignsTheOneCopyWithBothCorrections) {
  const std::string a = Doc("report.docx", {"Findings are normal.", "Approved:"}, 1);
  Doc("other.docx", {"Second document."}, -1);
  const std::string path = data_ + "Documents/" + a;
  form_->show();
  form_->SelectCaption(a);
  const std::string profile = EditAndType(path, " First correction.");
  ASSERT_FALSE(profile.empty());
  ASSERT_EQ(EditAndType(path, " Second correction."), profile);

  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u) << dialogs.boxes.back().text;
  EXPECT_EQ(form_->StatusText(), "Document has been digitally signed");
  const std::string signedPath = data_ + "Documents/S" + a.substr(1);
  const std::string xml = tmtest::ZipPart(signedPath, "word/document.xml");
  EXPECT_NE(xml.find("First correction."), std::string::npos) << xml;
  EXPECT_NE(xml.find("Second correction."), std::string::npos) << xml;
  EXPECT_NE(xml.find("DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE ***"), std::string::npos) << xml;
  EXPECT_FALSE(fs::exists(data_ + "Documents/.~lock." + a + "#"));
  EXPECT_EQ(tmtest::OfficeCopies(profile, path), 0);
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 1);  // the shared word processor stays
  EXPECT_TRUE(log_.empty());
}

// A word processor that does not answer Sign's save of the review (stopped here, as
// one waiting on a question in a window nobody sees) gets SaveSeconds: the windows
// keep painting meanwhile, the signing stops saying why and logs it, and nothing of
// that word processor is left: no process, no profile folder, no lock file.
TEST_F(AttachmentsOnADesktop, ASaveWithoutAnswerStopsTheSigningWithinSecondsAndLeavesNothing) {
  MsgBridge msgBridge;  // as in the program: waits on the word processor run Qt's events
  const std::string a = Doc("report.docx", {"Findings are normal.", "Approved:"}, 1);
  Doc("other.docx", {"Second document."}, -1);
  const std::string path = data_ + "Documents/" + a, lock = data_ + "Documents/.~lock." + a + "#";
  const std::string before = tmtest::ReadFile(path);
  form_->show();
  // Two reviews typed into: the box names both, not only the one being signed.
  const std::string other = "D" + kStem + " other.docx";
  form_->SelectCaption(other);
  const std::string profile = EditAndType(data_ + "Documents/" + other, " Other correction.");
  form_->SelectCaption(a);
  ASSERT_EQ(EditAndType(path, " Correction."), profile);
  ASSERT_FALSE(profile.empty());
  ASSERT_TRUE(fs::exists(lock));
  ASSERT_TRUE(fs::exists(profile));
  const StoppedWordProcessor stopped(profile);
  ASSERT_FALSE(stopped.pids.empty());

  form_->SaveSeconds = 5;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(100);
  const auto started = std::chrono::steady_clock::now();
  dialogs.QueueAnswer(platform::IDYES);
  form_->mnuSignClick();
  const auto took = std::chrono::steady_clock::now() - started;
  timer.stop();
  ASSERT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_EQ(dialogs.boxes[1].text,
            "The document is open for review in the word processor, and it could not be saved and closed there: " +
                word::AnswerWithin::NoAnswerText(5) +
                "\r\nIt held these documents open; changes not saved to them were lost with it: " + other + ", " + a +
                ".\r\nThe document has not been signed.");
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_GE(ticks, 25) << "the windows did not keep painting";
  ASSERT_GE(log_.size(), 2u);
  EXPECT_EQ(log_[0], "Not signed: " + a);
  EXPECT_EQ(log_[1].rfind("it could not be saved and closed in the word processor: The word processor did not answer "
                          "within 5 seconds",
                          0),
            0u)
      << log_[1];
  EXPECT_EQ(tmtest::ProcessesMentioning(profile), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_EQ(tmtest::ReadFile(path), before);
  EXPECT_FALSE(fs::exists(data_ + "Documents/S" + a.substr(1)));
  EXPECT_TRUE(form_->isEnabled());

  // The next Edit starts a word processor of its own.
  dialogs.boxes.clear();
  form_->mnuEditClick();
  EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.back().text;
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 1);
}

// A word processor that does not answer Print (stopped here, as one waiting on a
// question in a window nobody sees) gets PrintSeconds: the windows keep painting
// under the busy window meanwhile, and the box says at once what stopped it, naming
// the review whose typing went with it; nothing is printed by a new one behind the
// user's back.
TEST_F(AttachmentsOnADesktop, APrintWithoutAnswerStopsWithinSecondsAndSaysWhatWentWithIt) {
  MsgBridge msgBridge;  // as in the program: waits on the word processor run Qt's events
  const std::string a = Doc("report.docx", {"Findings are normal."}, -1);
  const std::string path = data_ + "Documents/" + a;
  form_->show();
  form_->SelectCaption(a);
  const std::string profile = EditAndType(path, " Correction.");
  ASSERT_FALSE(profile.empty());
  const StoppedWordProcessor stopped(profile);
  ASSERT_FALSE(stopped.pids.empty());

  form_->PrintSeconds = 5;
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(100);
  const auto started = std::chrono::steady_clock::now();
  form_->mnuPrintClick();
  const auto took = std::chrono::steady_clock::now() - started;
  timer.stop();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, word::AnswerWithin::NoAnswerText(5) +
                                       "\r\nIt held these documents open; changes not saved to them were lost with "
                                       "it: " + a + ".\r\n\r\nThe document was not printed.");
  EXPECT_GE(took, std::chrono::seconds(5));
  EXPECT_LT(took, std::chrono::seconds(30));
  EXPECT_GE(ticks, 25) << "the windows did not keep painting";
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
  EXPECT_EQ(tmtest::ProcessesMentioning(profile), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_TRUE(fs::directory_iterator(dir_ / "print") == fs::directory_iterator()) << "printed by another";
  EXPECT_TRUE(form_->isEnabled());
}

// A print the queue refuses, of a document open for review: the queue gets the job
// once, the box says its reason once, and the word processor goes on with the
// review and what the physician typed into it.
TEST_F(AttachmentsOnADesktop, APrintTheQueueRefusesIsSentOnceAndTheReviewStays) {
  tmtest::PrintServer service("ward", "The ward printer is out of paper.");
  // libcups learns where its server is once, in the bridge that Edit starts.
  tmtest::ScopedEnv server("CUPS_SERVER", service.Address());
  const std::string a = Doc("report.docx", {"Findings are normal."}, -1);
  const std::string path = data_ + "Documents/" + a;
  form_->show();
  form_->SelectCaption(a);
  const std::string profile = EditAndType(path, " Reviewed.");
  ASSERT_FALSE(profile.empty());

  form_->mnuPrintClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_EQ(dialogs.boxes[0].text, "The document could not be printed on ward: The ward printer is out of paper.");
  const std::vector<std::string> operations = service.Operations();
  EXPECT_EQ(std::count_if(operations.begin(), operations.end(),
                          [](const std::string& op) { return op == "Create-Job" || op == "Print-Job"; }),
            1)
      << ::testing::PrintToString(operations);
  EXPECT_TRUE(service.Documents().empty());
  EXPECT_EQ(word::LibreOfficeWord::ProfileOf(*wordBasic_), profile);
  EXPECT_EQ(tmtest::OfficeCopies(profile, path), 1);
  ASSERT_TRUE(word::CloseHeldDocument(*wordBasic_, path));
  const std::string xml = tmtest::ZipPart(path, "word/document.xml");
  EXPECT_NE(xml.find("Findings are normal. Reviewed."), std::string::npos) << xml;
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 1);
  EXPECT_TRUE(log_.empty());
}

// The program's close with a review left open and typed into: Cancel keeps both open,
// Yes saves the typing, and nothing is left of the word processor afterwards; where
// nobody can answer and the typing cannot be saved (the file was changed on disk), the
// word processor runs on with it, the user's.
TEST_F(AttachmentsOnADesktop, TheProgramsCloseKeepsTheTypingOfAReview) {
  const std::string a = Doc("report.docx", {"Findings are normal."}, -1);
  const std::string path = data_ + "Documents/" + a;
  form_->show();
  form_->SelectCaption(a);
  std::string profile = EditAndType(path, " Reviewed at the close.");
  ASSERT_FALSE(profile.empty());
  form_->close();
  reviews::CloseHost host;
  std::vector<std::string> log;
  host.log = [&](const std::string& line) { log.push_back(line); };

  dialogs.QueueAnswer(platform::IDCANCEL);
  EXPECT_FALSE(reviews::MayClose(wordBasic_, host));
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  EXPECT_NE(dialogs.boxes[0].text.find("\r\n    " + a + "\r\n"), std::string::npos) << dialogs.boxes[0].text;
  EXPECT_EQ(tmtest::OfficeCopies(profile, path), 1);
  EXPECT_EQ(tmtest::ZipPart(path, "word/document.xml").find("Reviewed at the close."), std::string::npos);

  dialogs.QueueAnswer(platform::IDYES);
  EXPECT_TRUE(reviews::MayClose(wordBasic_, host));
  EXPECT_EQ(dialogs.boxes.size(), 2u);
  EXPECT_NE(tmtest::ZipPart(path, "word/document.xml").find("Findings are normal. Reviewed at the close."),
            std::string::npos);
  wordBasic_.reset();  // the program ends
  EXPECT_EQ(tmtest::ProcessesMentioning(profile), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(data_ + "Documents/.~lock." + a + "#"));
  EXPECT_TRUE(log.empty());

  // Nobody to ask, and the file changed on disk meanwhile: it is not saved over it,
  // and the word processor outlives the program with the typing.
  dialogs.boxes.clear();
  form_->show();
  form_->SelectCaption(a);
  profile = EditAndType(path, " Typed again.");
  ASSERT_FALSE(profile.empty());
  tmtest::MakeDocx(path, {"Written by another program."}, -1, "2022-01-02T03:04:05Z");
  host.canAsk = false;
  EXPECT_TRUE(reviews::MayClose(wordBasic_, host));
  EXPECT_TRUE(dialogs.boxes.empty());
  wordBasic_.reset();
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
  EXPECT_EQ(tmtest::OfficeCopies(profile, path), 1);
  EXPECT_NE(tmtest::ZipPart(path, "word/document.xml").find("Written by another program."), std::string::npos);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Program closing: left open in the word processor, not saved: " + a);
  // The user's from now on; the test ends it.
  for (int pid : tmtest::PidsMentioning(profile)) ::kill(pid, SIGKILL);
  fs::remove_all(profile);
  fs::remove(data_ + "Documents/.~lock." + a + "#");
}

// The parent of a process; 0 when it has gone.
int ParentOf(int pid) {
  const std::string stat = tmtest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t end = stat.rfind(')');
  return end == std::string::npos ? 0 : std::atoi(stat.c_str() + end + 4);  // after ") S "
}

// Every soffice this test started that runs now and would show windows, apart from
// the review's: a command line without --headless, and none of `reviewProfile`'s.
std::vector<std::string> SofficesWithWindows(const std::string& reviewProfile) {
  std::vector<std::string> found;
  for (int pid : tmtest::PidsMentioning("-env:UserInstallation=")) {
    int up = pid;
    while (up > 1 && up != ::getpid()) up = ParentOf(up);
    if (up != ::getpid()) continue;  // another program's
    std::string args = tmtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    if (args.find("soffice") != std::string::npos && args.find("--headless") == std::string::npos &&
        args.find(reviewProfile) == std::string::npos)
      found.push_back(args);
  }
  return found;
}

// A review left open with typing not saved, then each report and the job
// properties: they measure the file on disk (the job under review included) in a
// word processor of their own that shows no window, nothing asks, and the review
// stays open and shown in the program's word processor with the typing.
TEST_F(AttachmentsOnADesktop, ReportsAndPropertiesLeaveTheReviewAndItsTypingAlone) {
  const std::string a = Doc("report.docx", {"Findings are normal."}, -1);
  const std::string path = data_ + "Documents/" + a;
  form_->show();
  form_->SelectCaption(a);
  const std::string profile = EditAndType(path, " Typed, not saved.");
  ASSERT_FALSE(profile.empty());
  form_->close();
  const word::Object* review = wordBasic_.get();

  jobs::JobList list(jobs::LocalColumns());
  jobs::JobRow row;
  row.caption = kJob;
  row.SetText(jobs::kColType, "type1");
  row.SetText(jobs::kColTranscriptionist, "Baker");
  row.SetText(jobs::kColSize, "102KB");
  row.SetText(jobs::kColLength, "1.00min");
  row.SetText(jobs::kColDateModified, "9/23/2021 9:00:00 AM");
  list.AddRow(row);
  std::vector<std::string> windows, log;
  reports::ReportHost host;
  host.busyLine = [&](const std::string&) {
    for (const std::string& w : SofficesWithWindows(profile)) windows.push_back(w);
    return false;
  };
  host.log = [&](const std::string& line) { log.push_back(line); };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::string file, found;
  };
  auto report = [&](int format, bool incSpaces) {
    return [&, format, incSpaces] {
      reports::ReportRequest rq;
      rq.format = format;
      rq.wordStats = true;
      rq.incSpaces = incSpaces;
      rq.dataFolder = data_;
      ASSERT_TRUE(format == 0 ? reports::StandardReport(list, rq, host) : reports::TurnAroundReport(list, rq, host));
    };
  };
  const Case cases[] = {
      // "Findings are normal." on disk: 3 words, 18 characters without spaces, 20 with them.
      {"standard report", report(0, false), "report1.txt", "    1      1      1        3       18  "},
      {"standard report with spaces", report(0, true), "report1.txt", "    1      1      1        3       20  "},
      {"turn-around report", report(2, false), "report1.txt", "Total Jobs:  1 "},
      {"job properties",
       [&] {
         reports::PropertiesRequest rq;
         rq.dataFolder = data_;
         std::optional<std::string> text = reports::JobPropertiesText(row, rq, host);
         ASSERT_TRUE(text);
         tmtest::WriteFile(data_ + "properties.txt", *text);
       },
       "properties.txt", "    Words: 3\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    windows.clear();
    c.run();
    const std::string written = tmtest::ReadFile(data_ + c.file);
    EXPECT_NE(written.find(c.found), std::string::npos) << written;
    EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.back().text;
    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_TRUE(windows.empty()) << windows.front();
    EXPECT_EQ(wordBasic_.get(), review);
    const std::vector<word::HeldDocument> held = word::HeldDocuments(*wordBasic_);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].name, path);
    EXPECT_TRUE(held[0].unsaved);
    const tmtest::ProcessResult frames = tmtest::RunOfficeUser(profile, {"frames"});
    EXPECT_EQ(frames.out.rfind("1\tSwXTextView\t" + a, 0), 0u) << frames.out << frames.err;
  }
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 1);
  // The typing is still there to be saved.
  ASSERT_TRUE(word::CloseHeldDocument(*wordBasic_, path));
  EXPECT_NE(tmtest::ZipPart(path, "word/document.xml").find("Findings are normal. Typed, not saved."),
            std::string::npos);
}

// A word processor stuck with a review open when the program ends (stopped here, as
// one waiting on a question in a window of its own) leaves nothing behind either.
TEST_F(AttachmentsOnADesktop, AWordProcessorStuckAtExitLeavesNothing) {
  const std::string a = Doc("report.docx", {"Findings are normal."}, -1);
  Doc("other.docx", {"Second document."}, -1);
  const std::string path = data_ + "Documents/" + a, lock = data_ + "Documents/.~lock." + a + "#";
  form_->show();
  form_->SelectCaption(a);
  const std::string profile = EditAndType(path, " Correction.");
  ASSERT_FALSE(profile.empty());
  ASSERT_TRUE(fs::exists(lock));
  const std::vector<int> pids = tmtest::PidsMentioning(profile);
  for (int pid : pids) ::kill(pid, SIGSTOP);
  wordBasic_.reset();  // the program ends
  for (int pid : pids) ::kill(pid, SIGCONT);
  EXPECT_EQ(word::LibreOfficeWord::LiveInstances(), 0);
  EXPECT_EQ(tmtest::ProcessesMentioning(profile), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_FALSE(fs::exists(lock));
}

// The physician's road through the program's forms: the typed report is opened for
// review, signed, and sent with its job by Upload New to a real FTP server.
class PhysiciansRoad : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    // The program's test runs with no programs on its PATH: the office suite is
    // found before, and started with the PATH it needs.
    std::string soffice = "soffice";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (size_t start = 0, end; start <= path.size(); start = end + 1) {
      end = std::min(path.find(':', start), path.size());
      if (::access((path.substr(start, end - start) + "/soffice").c_str(), X_OK) == 0) {
        soffice = path.substr(start, end - start) + "/soffice";
        break;
      }
    }
    ProgramTest::SetUp();
    platform::CreateFolders(tmp / "office");
    const std::string office = tmp / "office/soffice";
    tmtest::WriteFile(office, "#!/bin/sh\nPATH=/usr/bin:/bin exec '" + soffice + "' \"$@\"\n");
    ::chmod(office.c_str(), 0700);
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("TM_SOFFICE", office));
    platform::setClock(nullptr);  // the server's files carry real times
    // No desktop: what Edit does then is the same on every machine.
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("DISPLAY", std::nullopt));
    env_.push_back(std::make_unique<tmtest::ScopedEnv>("WAYLAND_DISPLAY", std::nullopt));
    word::SetProvider(std::make_shared<word::LibreOfficeWord>());
    UseDataFolder("JobTypes=1\r\n");
    platform::CreateFolders(data + "/type1");
    platform::CreateFolders(data + "/Documents");
    tmtest::WriteFile(data + "/type1/" + job_, voice_);
    tmtest::MakeDocx(data + "/Documents/" + doc_, {"Findings are normal.", "Approved:", "Copy to file."}, 1,
                     "2024-03-12T10:00:00Z");
    fs::permissions(data + "/Documents/" + doc_, fs::perms(0644));
    Start();
    dialogs.boxes.clear();
  }
  void TearDown() override {
    ProgramTest::TearDown();
    word::SetProvider(nullptr);
    env_.clear();
  }

  const std::string job_ = "D 0312-001-123450000 07 visit.wav";
  const std::string doc_ = "D 0312-001-123450000 07 visit report.docx";
  const std::string voice_ = "RIFF" + std::string(3000, 'v');
  UsualUmask umask_;
  std::vector<std::unique_ptr<tmtest::ScopedEnv>> env_;
};

TEST_F(PhysiciansRoad, EditThenSignThenUploadNew) {
  const std::string docPath = data + "/Documents/" + doc_;
  const int row = RowOf(job_);
  ASSERT_GE(row, 0);
  TfrmAttachments form(frmMainForm->WordBasicObject);
  form.SetJob(AttachmentsJobForRow(row));
  form.show();
  ASSERT_EQ(form.Captions(), std::vector<std::string>{doc_});
  form.SelectCaption(doc_);

  // Review: where no window can show the document, Edit says so and leaves it
  // open nowhere.
  form.mnuEditClick();
  ASSERT_EQ(dialogs.boxes.size(), 1u);
  const std::string& shown = dialogs.boxes[0].text;
  EXPECT_EQ(shown.rfind("The document cannot be shown for review: ", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - docPath.size() - 4), "\r\n\r\n" + docPath) << shown;
  EXPECT_FALSE(fs::exists(data + "/Documents/.~lock." + doc_ + "#"));

  // Sign: the only document, so the window closes and the job waits for upload.
  dialogs.QueueAnswer(platform::IDYES);
  form.mnuSignClick();
  ASSERT_EQ(dialogs.boxes.size(), 2u) << dialogs.boxes.back().text;
  EXPECT_FALSE(form.isVisible());
  const std::string signedDoc = "S" + doc_.substr(1);
  ASSERT_TRUE(fs::exists(data + "/Documents/" + signedDoc));
  EXPECT_EQ(ModeOf(data + "/Documents/" + signedDoc), kPrivate);
  const std::string signedJob = "e" + job_.substr(1);
  EXPECT_TRUE(fs::exists(data + "/type1/" + signedJob));
  ASSERT_GE(RowOf(signedJob), 0);

  // Upload New sends the signed report and the job, now signed electronically.
  tmtest::TempDir root;
  platform::CreateFolders(root / "type1");
  tmtest::FtpServer::Options o;
  o.root = root.path();
  tmtest::FtpServer server(o);
  ASSERT_TRUE(ConnectPlatformClient(server));
  dialogs.QueueAnswer(platform::IDYES);
  frmMainForm->RunCommand("mnuUploadNewClick");
  EXPECT_EQ(dialogs.boxes.back().text, "Do you wish to upload the selected file(s)");
  std::set<std::string> sent;
  for (const auto& e : fs::directory_iterator(root / "type1")) sent.insert(e.path().filename().string());
  const std::string uploadedJob = "E" + job_.substr(1);
  EXPECT_EQ(sent, (std::set<std::string>{signedDoc, uploadedJob}));
  const std::string xml = tmtest::ZipPart(root / ("type1/" + signedDoc), "word/document.xml");
  EXPECT_NE(xml.find("DIGITALLY SIGNED ON"), std::string::npos) << xml;
  EXPECT_NE(xml.find("BY USER 12345 ***"), std::string::npos) << xml;
  EXPECT_EQ(tmtest::ReadFile(root / ("type1/" + uploadedJob)), voice_);
  const std::vector<std::string> listed = ServerRows();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].rfind(uploadedJob + "|", 0), 0u) << listed[0];
}

}  // namespace

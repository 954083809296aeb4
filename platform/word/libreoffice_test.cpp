// Real documents on LibreOffice Writer. One "Word.Basic" instance serves the
// whole program; each signature starts its own "Word.Application" as the
// program does.
#include "platform/word/libreoffice.h"
#include "platform/msg/window.h"
#include "tests/support/Docx.h"
#include "tests/support/PrintServer.h"
#include "tests/support/Xvfb.h"
#include "tests/support/fixtures.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace platform::word {
namespace {

namespace fs = std::filesystem;

using tmtest::MakeDocx;
using tmtest::PdfText;
using tmtest::ProcessesMentioning;
using tmtest::ZipPart;

class LibreOfficeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("lo_test_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    // The usual umask: files LibreOffice makes are readable by others unless the
    // program takes care.
    oldUmask_ = ::umask(022);
    fs::create_directories(dir_);  // the print folder is made by the first printout
    printDir_ = std::make_unique<tmtest::ScopedEnv>("TM_WORD_PRINT_DIR", (dir_ / "print").string());
    noPrinter_ = std::make_unique<tmtest::NoPrinter>();
    provider_ = std::make_shared<LibreOfficeWord>();
    SetProvider(provider_);
  }
  static void TearDownTestSuite() {
    basic_.reset();
    SetProvider(nullptr);
    fs::remove_all(dir_);
    noPrinter_.reset();
    printDir_.reset();
    ::umask(oldUmask_);
  }
  // The shared macro object, created on first use as the program does.
  static Object& Basic() {
    if (!basic_) basic_ = Create("Word.Basic");
    return *basic_;
  }
  static inline fs::path dir_;
  static inline mode_t oldUmask_ = 022;
  static inline std::shared_ptr<LibreOfficeWord> provider_;
  static inline ObjectRef basic_;
  static inline std::unique_ptr<tmtest::ScopedEnv> printDir_;
  static inline std::unique_ptr<tmtest::NoPrinter> noPrinter_;
};

TEST_F(LibreOfficeTest, StatisticsAndCreationDateReadBack) {
  fs::path doc = dir_ / "stats.docx";
  MakeDocx(doc.string(), {"Alpha beta gamma delta.", "Epsilon zeta.", "Eta theta iota kappa lambda."}, -1,
           "2021-05-06T07:08:09Z");
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("DocumentStatistics");
  ObjectRef info = wb.Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject();
  EXPECT_EQ(info->Get("NumPages").AsInteger(), 1);
  EXPECT_EQ(info->Get("NumParas").AsInteger(), 3);
  EXPECT_EQ(info->Get("NumLines").AsInteger(), 3);
  EXPECT_EQ(info->Get("NumWords").AsInteger(), 11);
  // Characters without blanks: 20 + 12 + 24.
  EXPECT_EQ(info->Get("NumChars").AsInteger(), 56);
  DateTime created = info->Get("CreateDate").AsDate();
  EXPECT_EQ(created.year, 2021);
  EXPECT_EQ(created.month, 5);
  EXPECT_EQ(created.day, 6);
  wb.Invoke("FileClose", {2});

  // Lines are the lines as laid out on the page: a long paragraph wraps.
  fs::path wrapped = dir_ / "wrapped.docx";
  std::string longText;
  for (int i = 0; i < 120; ++i) longText += i ? " word" : "word";
  MakeDocx(wrapped.string(), {"Short.", longText}, -1, "2021-05-06T07:08:09Z");
  wb.Invoke("FileOpen", {wrapped.string()});
  ObjectRef wrappedInfo = wb.Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject();
  EXPECT_EQ(wrappedInfo->Get("NumParas").AsInteger(), 2);
  EXPECT_EQ(wrappedInfo->Get("NumWords").AsInteger(), 121);
  const int lines = wrappedInfo->Get("NumLines").AsInteger();
  EXPECT_GE(lines, 1 + 4);   // some 600 characters never fit on three lines
  EXPECT_LE(lines, 1 + 12);  // nor need a dozen
  wb.Invoke("FileClose", {2});

  // The same through the application object's built-in properties.
  ObjectRef app = Create("Word.Application");
  app->Put("Visible", true);
  app->Put("WindowState", 2);
  ObjectRef docs = app->Get("Documents").AsObject();
  docs->Invoke("Open", {Variant(doc.string())});
  ObjectRef props = app->Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject();
  EXPECT_EQ(props->Get("Item", {"Title"}).AsText(), "Visit note");
  EXPECT_EQ(props->Get("Item", {"Number of words"}).AsInteger(), 11);
  EXPECT_EQ(props->Get("Item", {"Number of characters (with spaces)"}).AsInteger(), 56 + 8);
  EXPECT_EQ(props->Get("Item", {"Number of bytes"}).AsInteger(),
            static_cast<int>(fs::file_size(doc)));
  EXPECT_EQ(props->Get("Item", {"Creation Date"}).AsDate().year, 2021);
  docs->Invoke("Close", {false});
  app->Invoke("Quit", {false});
}

TEST_F(LibreOfficeTest, PrintGivesAPdfWithTheBodyText) {
  fs::path doc = dir_ / "letter.docx";
  MakeDocx(doc.string(), {"Patient seen today for follow-up.", "Plan: continue therapy."}, -1,
           "2022-01-02T03:04:05Z");
  const std::string before = tmtest::ReadFile(doc);
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("AppShow");
  // No printer here: the printout is saved, and the call names the file.
  const fs::path pdf = dir_ / "print" / "letter.pdf";
  EXPECT_EQ(wb.Invoke("FilePrint", {0}).AsText(), pdf.string());
  ASSERT_TRUE(fs::exists(pdf));
  std::string text = PdfText(pdf.string());
  EXPECT_NE(text.find("Patient seen today for follow-up."), std::string::npos) << text;
  EXPECT_NE(text.find("Plan: continue therapy."), std::string::npos) << text;
  EXPECT_EQ(tmtest::ReadFile(doc), before);  // printing leaves the document alone
  // A patient's document is the user's alone, however permissive the umask.
  EXPECT_EQ(fs::status(pdf).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dir_ / "print").permissions() & fs::perms::all, fs::perms::owner_all);

  // A name that is taken, by a file or by a link to somewhere else, is never
  // written through: the next free name is used.
  fs::create_symlink(dir_ / "elsewhere.pdf", dir_ / "print" / "letter (2).pdf");
  EXPECT_EQ(wb.Invoke("FilePrint", {0}).AsText(), (dir_ / "print" / "letter (3).pdf").string());
  EXPECT_FALSE(fs::exists(dir_ / "elsewhere.pdf"));
  EXPECT_EQ(PdfText((dir_ / "print" / "letter (3).pdf").string()), text);
  EXPECT_EQ(fs::status(dir_ / "print" / "letter (3).pdf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Nothing is left of the staging.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir_ / "print")) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"letter (2).pdf", "letter (3).pdf", "letter.pdf"}));
  fs::remove(dir_ / "print" / "letter (2).pdf");
  wb.Invoke("FileClose");
  EXPECT_THROW(wb.Invoke("FileOpen", {(dir_ / "missing.docx").string()}), AutomationError);
}

// Acts as the user at the soffice behind `object` (tests/support/office_user.py):
// lists the desktop's frames or closes a document.
tmtest::ProcessResult AsTheUser(const Object& object, const std::vector<std::string>& command) {
  return tmtest::RunOfficeUser(LibreOfficeWord::ProfileOf(object), command);
}

// A printer is a queue the system's print service lists: the printout goes to its
// default queue and nothing is saved; a queue that does not take it fails the print
// with the service's reason, and no PDF is saved in its place.
TEST_F(LibreOfficeTest, PrintGoesToTheServicesQueueOrFailsWithItsReason) {
  fs::path doc = dir_ / "queued.docx";
  MakeDocx(doc.string(), {"Patient seen today for follow-up."}, -1, "2022-01-02T03:04:05Z");
  struct Case {
    const char* what;
    std::optional<std::string> refusal;
  };
  for (const Case& c : {Case{"the queue takes it", std::nullopt},
                        Case{"the queue refuses it", "Destination \"ward\" is not accepting jobs."}}) {
    SCOPED_TRACE(c.what);
    tmtest::PrintServer service("ward", c.refusal);
    // libcups learns where its server is once, in the bridge that is started here.
    tmtest::ScopedEnv server("CUPS_SERVER", service.Address());
    ObjectRef wb = Create("Word.Basic");
    wb->Invoke("FileOpen", {doc.string()});
    wb->Invoke("AppShow");
    if (!c.refusal) {
      EXPECT_EQ(wb->Invoke("FilePrint", {0}).AsText(), "");
      std::vector<std::string> printed = service.Documents();
      ASSERT_EQ(printed.size(), 1u);
      const fs::path received = dir_ / "received.pdf";
      tmtest::WriteFile(received.string(), printed[0]);
      EXPECT_NE(PdfText(received.string()).find("Patient seen today for follow-up."), std::string::npos);
      fs::remove(received);
    } else {
      try {
        wb->Invoke("FilePrint", {0});
        ADD_FAILURE() << "a refused print passed for done";
      } catch (const AutomationError& e) {
        EXPECT_EQ(std::string(e.what()), "The document could not be printed on ward: " + *c.refusal);
      }
      EXPECT_TRUE(service.Documents().empty());
    }
    EXPECT_FALSE(fs::exists(dir_ / "print" / "queued.pdf"));
    wb->Invoke("FileClose", {2});
  }
}

// A print service that does not answer is said to be so within seconds: one that
// does not list its queues gets the document saved as a PDF instead, and the error
// says why and where; one that does not take the printout may still print it, and
// the error says to look at the printer (no PDF is saved in its place).
TEST_F(LibreOfficeTest, APrintServiceThatDoesNotAnswerIsSaidSoWithinSeconds) {
  fs::path doc = dir_ / "silent.docx";
  MakeDocx(doc.string(), {"Patient seen today."}, -1, "2022-01-02T03:04:05Z");
  const fs::path pdf = dir_ / "print" / "silent.pdf";
  tmtest::PrintServer service("ward");
  tmtest::ScopedEnv server("CUPS_SERVER", service.Address());
  struct Case {
    const char* what;
    std::function<void()> stall;
    std::string said;
    bool saved;
    std::chrono::seconds within;
  } cases[] = {
      {"it lists nothing", [&] { service.Pause(); },
       "The print service (" + service.Address() + ") did not answer within 10 seconds, so the document was not "
       "printed: it was saved as " + pdf.string() + ".",
       true, std::chrono::seconds(40)},
      {"it does not take the printout", [&] { service.StallJobs(true); },
       "The print service (" + service.Address() + ") did not answer within 20 seconds while it took the document "
       "for ward: it may still print it; look at the printer before you print it again.",
       false, std::chrono::seconds(50)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ObjectRef wb = Create("Word.Basic");
    wb->Invoke("FileOpen", {doc.string()});
    c.stall();
    const auto started = std::chrono::steady_clock::now();
    try {
      wb->Invoke("FilePrint", {0});
      ADD_FAILURE() << "printed";
    } catch (const AutomationError& e) {
      EXPECT_EQ(std::string(e.what()), c.said);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, c.within);
    service.Resume();
    service.StallJobs(false);
    EXPECT_EQ(fs::exists(pdf), c.saved);
    fs::remove(pdf);
    wb->Invoke("FileClose", {2});
  }
}

// A default destination that is an instance of a queue ("ward/duplex" in the user's
// lpoptions) prints on that queue with the instance's options.
TEST_F(LibreOfficeTest, ADefaultThatIsAnInstancePrintsWithItsOptions) {
  fs::path doc = dir_ / "twosided.docx";
  MakeDocx(doc.string(), {"Two pages' worth."}, -1, "2022-01-02T03:04:05Z");
  tmtest::TempDir home;
  fs::create_directories(home.path() + "/.cups");
  tmtest::WriteFile(home.path() + "/.cups/lpoptions",
                    "Dest ward/duplex sides=two-sided-long-edge media=iso_a4_210x297mm\nDefault ward/duplex\n");
  tmtest::ScopedEnv homeEnv("HOME", home.path());
  tmtest::PrintServer service("ward");
  tmtest::ScopedEnv server("CUPS_SERVER", service.Address());
  ObjectRef wb = Create("Word.Basic");
  wb->Invoke("FileOpen", {doc.string()});
  EXPECT_EQ(wb->Invoke("FilePrint", {0}).AsText(), "");
  wb->Invoke("FileClose", {2});
  EXPECT_EQ(service.Documents().size(), 1u);
  const std::vector<std::string> attributes = service.JobAttributes();
  for (const char* option : {"sides=two-sided-long-edge", "media=iso_a4_210x297mm"})
    EXPECT_NE(std::find(attributes.begin(), attributes.end(), option), attributes.end())
        << option << " in " << ::testing::PrintToString(attributes);
  const auto uri = std::find_if(attributes.begin(), attributes.end(),
                                [](const std::string& a) { return a.starts_with("printer-uri="); });
  ASSERT_NE(uri, attributes.end());
  EXPECT_TRUE(uri->ends_with("/printers/ward")) << *uri;
}

// Sign saves what the physician changed in the copy Edit left open, then stamps
// the saved file.
TEST_F(LibreOfficeTest, SignKeepsWhatWasChangedInTheEditCopy) {
  fs::path doc = dir_ / "edited.docx";
  MakeDocx(doc.string(), {"Findings are normal.", "Electronically approved:", "Copy to file."}, 1,
           "2022-01-02T03:04:05Z");
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("AppShow");
  ASSERT_EQ(tmtest::OfficeCopies(LibreOfficeWord::ProfileOf(wb), doc, " Reviewed: no change in therapy."), 1);

  ASSERT_TRUE(CloseHeldDocument(wb, doc.string()));
  ObjectRef app = Create("Word.Application");
  app->Put("Visible", false);
  ObjectRef docs = app->Get("Documents").AsObject();
  ObjectRef d = docs->Invoke("Open", {Variant(doc.string())}).AsObject();
  d->Get("BookMarks").AsObject()->Invoke("Item", {"signature"}).AsObject()->Invoke("Select");
  app->Get("Selection").AsObject()->Invoke("TypeText", {"\n\n***  DIGITALLY SIGNED ON 9/23/2026 BY DR. LEE ***"});
  d->Invoke("Protect", {false});
  docs->Invoke("Close", {true});
  app->Invoke("Quit", {false});
  d.reset(); docs.reset(); app.reset();

  std::string xml = ZipPart(doc.string(), "word/document.xml");
  EXPECT_NE(xml.find("Reviewed: no change in therapy."), std::string::npos) << xml;
  EXPECT_NE(xml.find("DIGITALLY SIGNED ON 9/23/2026 BY DR. LEE"), std::string::npos) << xml;
}

// The lock file the word processor keeps beside an open document is the user's
// alone, and the word processor lets go of a document it holds when asked.
TEST_F(LibreOfficeTest, ALockFileIsPrivateAndAHeldDocumentIsLetGo) {
  fs::path doc = dir_ / "held.docx";
  MakeDocx(doc.string(), {"Reviewed text."}, -1, "2022-01-02T03:04:05Z");
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  const fs::path lock = dir_ / ".~lock.held.docx#";
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(fs::status(lock).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(CloseHeldDocument(wb, doc.string()));
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_FALSE(CloseHeldDocument(wb, doc.string()));
}

// One copy per document: opened again, the open copy is used, with what was typed
// into it, and "FileClose" lets go of one opening. A save never writes over a file
// changed on disk since the word processor read or wrote it, and asks nothing: it
// fails saying why, and the document stays open with its changes. The user's own
// saves in the document's window are no such change.
TEST_F(LibreOfficeTest, OneCopyPerDocumentAndNoSaveOverAnotherChange) {
  const fs::path doc = dir_ / "review.docx";
  MakeDocx(doc.string(), {"Reviewed text."}, -1, "2022-01-02T03:04:05Z");
  Object& wb = Basic();
  const std::string profile = LibreOfficeWord::ProfileOf(wb);
  wb.Invoke("FileOpen", {doc.string()});
  ASSERT_EQ(tmtest::OfficeCopies(profile, doc, " First."), 1);
  wb.Invoke("FileOpen", {doc.string()});
  EXPECT_EQ(tmtest::OfficeCopies(profile, doc, " Second."), 1);
  wb.Invoke("FileClose", {2});
  EXPECT_EQ(tmtest::OfficeCopies(profile, doc), 1);
  EXPECT_EQ(tmtest::OfficeUser(profile, "save", doc), 1);
  EXPECT_EQ(tmtest::OfficeCopies(profile, doc, " Third."), 1);
  EXPECT_TRUE(CloseHeldDocument(wb, doc.string()));
  EXPECT_EQ(tmtest::OfficeCopies(profile, doc), 0);
  const std::string xml = ZipPart(doc.string(), "word/document.xml");
  EXPECT_NE(xml.find("Reviewed text. First. Second. Third."), std::string::npos) << xml;

  wb.Invoke("FileOpen", {doc.string()});
  ASSERT_EQ(tmtest::OfficeCopies(profile, doc, " Fourth."), 1);
  MakeDocx(doc.string(), {"Written by another program."}, -1, "2022-01-02T03:04:05Z");
  const std::string other = tmtest::ReadFile(doc);
  try {
    CloseHeldDocument(wb, doc.string());
    ADD_FAILURE() << "saved over the other program's change";
  } catch (const AutomationError& e) {
    EXPECT_STREQ(e.what(), "The file was changed on disk since the word processor opened it, so it was not saved "
                           "there (that would write over the other changes).");
  }
  EXPECT_EQ(tmtest::ReadFile(doc), other);
  EXPECT_EQ(tmtest::OfficeCopies(profile, doc), 1);
  wb.Invoke("FileOpen", {doc.string()});  // the same copy, still with its changes
  EXPECT_EQ(tmtest::OfficeCopies(profile, doc), 1);
  wb.Invoke("FileClose", {2});
  wb.Invoke("FileClose", {2});
  EXPECT_EQ(tmtest::OfficeCopies(profile, doc), 0);
  EXPECT_EQ(tmtest::ReadFile(doc), other);
}

TEST_F(LibreOfficeTest, SignedDocxKeepsStampAtBookmarkAndItsProtection) {
  fs::path doc = dir_ / "sign.docx";
  MakeDocx(doc.string(), {"Findings are normal.", "Electronically approved:", "Copy to file."}, 1,
           "2022-01-02T03:04:05Z");
  const std::string stamp = "\n\n***  DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE ***";

  ObjectRef app = Create("Word.Application");
  const std::string profile = LibreOfficeWord::ProfileOf(*app);
  ASSERT_FALSE(profile.empty());
  EXPECT_GT(ProcessesMentioning(profile), 0);
  app->Put("Visible", false);
  ObjectRef docs = app->Get("Documents").AsObject();
  ObjectRef d = docs->Invoke("Open", {Variant(doc.string())}).AsObject();
  ObjectRef marks = d->Get("BookMarks").AsObject();
  ASSERT_TRUE(marks->Invoke("Exists", {"signature"}).AsBoolean());
  EXPECT_FALSE(marks->Invoke("Exists", {"elsewhere"}).AsBoolean());
  ObjectRef mark = marks->Invoke("Item", {"signature"}).AsObject();
  mark->Invoke("Select");
  mark->Get("Range");
  app->Get("Selection").AsObject()->Invoke("TypeText", {stamp});
  EXPECT_EQ(d->Get("ProtectionType").AsInteger(), -1);
  d->Invoke("Protect", {false});
  docs->Invoke("Close", {true});
  // Opened again from the saved file: changes are still locked to tracked revisions.
  d = docs->Invoke("Open", {Variant(doc.string())}).AsObject();
  EXPECT_EQ(d->Get("ProtectionType").AsInteger(), 0);
  EXPECT_TRUE(d->Get("TrackRevisions").AsBoolean());
  docs->Invoke("Close", {false});
  app->Invoke("Quit", {false});
  // After quit nothing of that instance runs, even while references remain.
  EXPECT_EQ(ProcessesMentioning(profile), 0);
  EXPECT_FALSE(fs::exists(profile));
  EXPECT_THROW(app->Get("Documents"), AutomationError);
  d.reset(); marks.reset(); mark.reset(); docs.reset(); app.reset();

  // The file itself: the stamp right after the bookmark's paragraph text, and
  // changes locked to tracked revisions.
  std::string xml = ZipPart(doc.string(), "word/document.xml");
  size_t approved = xml.find("Electronically approved:");
  size_t signedAt = xml.find("DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE");
  size_t copy = xml.find("Copy to file.");
  ASSERT_NE(signedAt, std::string::npos) << xml;
  EXPECT_LT(approved, signedAt);
  EXPECT_LT(signedAt, copy);
  std::string settings = ZipPart(doc.string(), "word/settings.xml");
  EXPECT_NE(settings.find("trackRevisions"), std::string::npos) << settings;
  EXPECT_NE(settings.find("w:edit=\"trackedChanges\""), std::string::npos) << settings;

  // Reopened by the word processor, the stamp is part of the document.
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("FilePrint", {0});
  wb.Invoke("FileClose", {2});
  std::string text = PdfText((dir_ / "print" / "sign.pdf").string());
  EXPECT_NE(text.find("DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE"), std::string::npos)
      << text;
}

// A Word 97-2003 document (.doc) is signed the same way and saved in its own
// format. What LibreOffice keeps of the protection there: the stamp and the
// recording of changes, but not the lock that keeps recording switched on (its
// .doc filter does not carry it), so a reopened .doc reads as unprotected.
TEST_F(LibreOfficeTest, SignedDocStaysADocWithStampAndTrackedChanges) {
  fs::path doc = dir_ / "sign97.doc";
  tmtest::MakeDoc(doc.string(), {"Findings are normal.", "Electronically approved:", "Copy to file."},
                  1, "2022-01-02T03:04:05Z");
  const std::string stamp = "\n\n***  DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE ***";

  ObjectRef app = Create("Word.Application");
  app->Put("Visible", false);
  ObjectRef docs = app->Get("Documents").AsObject();
  ObjectRef d = docs->Invoke("Open", {Variant(doc.string())}).AsObject();
  ObjectRef marks = d->Get("BookMarks").AsObject();
  ASSERT_TRUE(marks->Invoke("Exists", {"signature"}).AsBoolean());
  marks->Invoke("Item", {"signature"}).AsObject()->Invoke("Select");
  app->Get("Selection").AsObject()->Invoke("TypeText", {stamp});
  d->Invoke("Protect", {false});
  docs->Invoke("Close", {true});
  d = docs->Invoke("Open", {Variant(doc.string())}).AsObject();
  EXPECT_TRUE(d->Get("TrackRevisions").AsBoolean());
  docs->Invoke("Close", {false});
  app->Invoke("Quit", {false});
  d.reset(); marks.reset(); docs.reset(); app.reset();

  // Still a Word 97-2003 file (a compound document), not one in LibreOffice's own format.
  EXPECT_EQ(tmtest::ReadFile(doc).substr(0, 4), std::string("\xD0\xCF\x11\xE0"));
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("FilePrint", {0});
  wb.Invoke("FileClose", {2});
  std::string text = PdfText((dir_ / "print" / "sign97.pdf").string());
  size_t approved = text.find("Electronically approved:");
  size_t signedAt = text.find("DIGITALLY SIGNED ON 9/23/2026 2:05:06 PM BY DR. LEE");
  size_t copy = text.find("Copy to file.");
  ASSERT_NE(signedAt, std::string::npos) << text;
  EXPECT_LT(approved, signedAt);
  EXPECT_LT(signedAt, copy);
}

// Waits for the word processor let the thread's idle hook run (the program's
// windows paint meanwhile) only while the caller asks for it; a call that comes
// back to the same word processor from inside the hook is refused, not left
// waiting for itself.
TEST_F(LibreOfficeTest, WaitsRunTheIdleHookOnlyWhenAsked) {
  fs::path doc = dir_ / "idle.docx";
  MakeDocx(doc.string(), {"Idle turns."}, -1, "2022-01-02T03:04:05Z");
  int turns = 0;
  ObjectRef app;
  std::vector<std::string> refused;
  msg::SetIdleHook([&] {
    ++turns;
    if (!app || !refused.empty()) return;
    try {
      app->Get("Visible");
      refused.push_back("answered");
    } catch (const AutomationError& e) {
      refused.push_back(e.what());
    }
  });
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  wb.Invoke("FileClose", {2});
  EXPECT_EQ(turns, 0) << "not asked for";
  {
    IdleWhileWaiting idle;
    const auto started = std::chrono::steady_clock::now();
    app = Create("Word.Application");
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
    // A start takes a second or more; the hook runs about every 20 ms of it.
    EXPECT_GE(turns, ms / 100) << ms << " ms";
    ObjectRef docs = app->Get("Documents").AsObject();
    docs->Invoke("Open", {Variant(doc.string())});
    docs->Invoke("Close", {false});
    app->Invoke("Quit", {false});
    EXPECT_EQ(refused, std::vector<std::string>{"The word processor is busy."});
  }
  msg::SetIdleHook(nullptr);
  app.reset();
}

// A reader measures a document as it is on disk while the program's word processor
// holds it open, with typing not saved there: read-only, without a question, no lock
// of its own, and the other's lock and review stay. Where the word processor lists
// what it holds, the review is there with its unsaved changes.
TEST_F(LibreOfficeTest, AReaderMeasuresTheFileOnDiskBesideAnOpenReview) {
  const fs::path doc = dir_ / "reviewed.docx", lock = dir_ / ".~lock.reviewed.docx#";
  MakeDocx(doc.string(), {"Alpha beta gamma."}, -1, "2022-01-02T03:04:05Z");
  Object& wb = Basic();
  wb.Invoke("FileOpen", {doc.string()});
  ASSERT_EQ(tmtest::OfficeCopies(LibreOfficeWord::ProfileOf(wb), doc, " Delta epsilon."), 1);
  ASSERT_TRUE(fs::exists(lock));
  const std::string lockBytes = tmtest::ReadFile(lock.string());
  std::vector<HeldDocument> held = HeldDocuments(wb);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held[0].name, doc.string());
  EXPECT_TRUE(held[0].unsaved);

  for (const char* progId : {"Word.Basic", "Word.Application"}) {
    SCOPED_TRACE(progId);
    ObjectRef reader = CreateReader(progId);
    // It shows nothing: its soffice has no user interface at all.
    const std::vector<int> pids = tmtest::PidsMentioning(LibreOfficeWord::ProfileOf(*reader));
    ASSERT_FALSE(pids.empty());
    for (int pid : pids)
      EXPECT_NE(tmtest::ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find("--headless"), std::string::npos);
    int words = 0;
    {
      AnswerWithin limit(60);
      if (SameName(progId, "Word.Basic")) {
        reader->Invoke("FileOpen", {doc.string()});
        EXPECT_FALSE(reader->Invoke("AppShow").AsText().empty());
        words = reader->Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject()->Get("NumWords").AsInteger();
        reader->Invoke("FileClose", {2});
        reader->Invoke("FileExit");
      } else {
        ObjectRef docs = reader->Get("Documents").AsObject();
        docs->Invoke("Open", {Variant(doc.string())});
        words = reader->Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject()
                    ->Get("Item", {"Number of words"}).AsInteger();
        docs->Invoke("Close", {false});
        reader->Invoke("Quit", {false});
      }
    }
    EXPECT_EQ(words, 3) << "the file on disk, not the unsaved copy";
    reader.reset();
    EXPECT_EQ(tmtest::ReadFile(lock.string()), lockBytes);
  }
  held = HeldDocuments(wb);
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].unsaved);
  EXPECT_EQ(tmtest::OfficeCopies(LibreOfficeWord::ProfileOf(wb), doc), 1);
  wb.Invoke("FileClose", {2});
  EXPECT_TRUE(HeldDocuments(wb).empty());
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(LibreOfficeTest, NoSofficeLeftAfterQuitOrRelease) {
  int live = LibreOfficeWord::LiveInstances();
  ObjectRef app = Create("Word.Application");
  std::string profile = LibreOfficeWord::ProfileOf(*app);
  EXPECT_EQ(LibreOfficeWord::LiveInstances(), live + 1);
  EXPECT_GT(ProcessesMentioning(profile), 0);
  app->Invoke("Quit", {false});
  app.reset();
  EXPECT_EQ(LibreOfficeWord::LiveInstances(), live);
  EXPECT_EQ(ProcessesMentioning(profile), 0);

  // Released without Quit (a re-created shared object): the instance ends too.
  ObjectRef wb = Create("Word.Basic");
  profile = LibreOfficeWord::ProfileOf(*wb);
  EXPECT_GT(ProcessesMentioning(profile), 0);
  wb.reset();
  EXPECT_EQ(ProcessesMentioning(profile), 0);
  EXPECT_EQ(LibreOfficeWord::LiveInstances(), live);
}

// The shared object is made anew only when its word processor has gone: one whose
// soffice ended (the user closed it, it crashed) is replaced and the calls run on
// the new one; a call that a running one refuses reaches the caller, and that one
// goes on with what it holds open.
TEST_F(LibreOfficeTest, OnlyAWordProcessorThatHasGoneIsReplaced) {
  const fs::path doc = dir_ / "replaced.docx", missing = dir_ / "missing.docx";
  MakeDocx(doc.string(), {"Reviewed text."}, -1, "2022-01-02T03:04:05Z");
  ObjectRef holder;
  auto open = [&](Object& wb) { wb.Invoke("FileOpen", {doc.string()}); };
  ASSERT_EQ(RunOnWordBasic(holder, open), WordBasicOutcome::Recreated);
  const std::string first = LibreOfficeWord::ProfileOf(*holder);
  try {
    RunOnWordBasic(holder, [&](Object& wb) { wb.Invoke("FileOpen", {missing.string()}); });
    ADD_FAILURE() << "a refused call passed";
  } catch (const WordProcessorGone& e) {
    ADD_FAILURE() << "a refusal taken for a word processor that has gone: " << e.what();
  } catch (const AutomationError& e) {
    EXPECT_EQ(std::string(e.what()), "Word cannot open the document: " + missing.string());
  }
  EXPECT_EQ(LibreOfficeWord::ProfileOf(*holder), first);
  EXPECT_EQ(tmtest::OfficeCopies(first, doc), 1);

  // soffice ends under the program (killed, as by a crash).
  for (int pid : tmtest::PidsMentioning(first)) ::kill(pid, SIGKILL);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (ProcessesMentioning(first) > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(ProcessesMentioning(first), 0);
  EXPECT_EQ(RunOnWordBasic(holder, open), WordBasicOutcome::Recreated);
  const std::string second = LibreOfficeWord::ProfileOf(*holder);
  EXPECT_NE(second, first);
  EXPECT_EQ(tmtest::OfficeCopies(second, doc), 1);
  EXPECT_FALSE(fs::exists(first));  // the old bridge cleared up after its soffice
  holder->Invoke("FileClose", {2});
  holder.reset();
  EXPECT_EQ(ProcessesMentioning(second), 0);
}

}  // namespace
}  // namespace platform::word

namespace platform::word {
namespace {

// Without a word processor to start, creation fails at once with a clear error and
// the shared object's rule reports it as unavailable.
TEST(LibreOfficeBridge, TheScriptLiesBesideTheProgram) {
  tmtest::ScopedEnv noOverride("TM_WORD_BRIDGE", std::nullopt);
  tmtest::ScopedEnv otherProgramDir("TM_PROGRAM_DIR", "/nonexistent");  // the real program file counts
  const std::string path = BridgeScriptPath();
  EXPECT_EQ(path, fs::read_symlink("/proc/self/exe").parent_path() / "uno_bridge.py");
  EXPECT_TRUE(tmtest::ReadFile(path) == tmtest::ReadFile(tmtest::SourceDir() + "/platform/word/uno_bridge.py"));
  tmtest::ScopedEnv chosen("TM_WORD_BRIDGE", "/elsewhere/bridge.py");
  EXPECT_EQ(BridgeScriptPath(), "/elsewhere/bridge.py");
}

TEST_F(LibreOfficeTest, CreationDatesInLocalTimeOrNoneAndTheEditorWindowSearch) {
  // Half-hour offset from UTC, so a date left in UTC cannot pass for local time.
  tmtest::ScopedEnv tz("TZ", "IST-5:30");
  tzset();
  fs::path dated = dir_ / "dated note.docx", undated = dir_ / "undated.docx";
  MakeDocx(dated.string(), {"Seen today."}, -1, "2021-05-06T07:08:09Z");
  MakeDocx(undated.string(), {"No date."}, -1, "");
  ObjectRef app = Create("Word.Application");
  ObjectRef docs = app->Get("Documents").AsObject();
  docs->Invoke("Open", {Variant(dated.string())});
  ObjectRef props = app->Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject();
  EXPECT_EQ(props->Get("Item", {"Creation Date"}).AsDate(), (DateTime{2021, 5, 6, 12, 38, 9, 0}));
  docs->Invoke("Close", {false});
  docs->Invoke("Open", {Variant(undated.string())});
  props = app->Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject();
  EXPECT_THROW(props->Get("Item", {"Creation Date"}), AutomationError);
  EXPECT_EQ(props->Get("Item", {"Title"}).AsText(), "Visit note");
  docs->Invoke("Close", {false});
  app->Invoke("Quit", {false});

  // The macro object's CreateDate is the same local time.
  ObjectRef wb = Create("Word.Basic");
  wb->Invoke("FileOpen", {dated.string()});
  wb->Invoke("DocumentStatistics");
  EXPECT_EQ(wb->Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject()->Get("CreateDate").AsDate(),
            (DateTime{2021, 5, 6, 12, 38, 9, 0}));
  // The editor window: the first window whose title begins with the file name's first 10 characters.
  EXPECT_TRUE(RaiseEditorWindow(*wb, "dated note"));
  EXPECT_FALSE(RaiseEditorWindow(*wb, "undated.do"));
  wb->Invoke("FileClose", {2});
  EXPECT_FALSE(RaiseEditorWindow(*wb, "dated note"));
  wb->Invoke("FileExit");
  tzset();
}

// Every file under `folder` whose name or bytes hold `needle`.
std::vector<std::string> FilesMentioning(const fs::path& folder, const std::string& needle) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.path().string().find(needle) != std::string::npos ||
        (e.is_regular_file() && tmtest::ReadFile(e.path().string()).find(needle) != std::string::npos))
      found.push_back(e.path().string());
  }
  return found;
}

// On a desktop, the user closes the last document window of the program's word
// processor (its Close menu, Ctrl+W): no Start Center takes its place, and the
// word processor's profile keeps no list of the documents it showed.
TEST(LibreOfficeWindows, ClosingTheLastDocumentShowsNoStartCenterAndKeepsNoRecentList) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb here";
  tmtest::TempDir temp;
  tmtest::Xvfb display;
  ASSERT_TRUE(display.Running()) << display.Why();
  tmtest::NoPrinter noPrinter;  // a shown document looks for printers
  SetProvider(std::make_shared<LibreOfficeWord>());
  ObjectRef wb = Create("Word.Basic");
  const std::string why = wb->Invoke("AppShow").AsText();
  if (!why.empty()) {
    wb.reset();
    SetProvider(nullptr);
    GTEST_SKIP() << "documents cannot be shown here: " << why;
  }
  const std::string profile = LibreOfficeWord::ProfileOf(*wb);
  const std::string id = "0923-004-12345";  // in both documents' names
  struct Case {
    std::string name, command;
  };
  for (const Case& c : {Case{"D " + id + "0000 01 visit.docx", "CloseDoc"},
                        Case{"D " + id + "0001 02 letter.docx", "CloseWin"}}) {
    SCOPED_TRACE(c.command);
    const std::string doc = temp.path() + "/" + c.name;
    MakeDocx(doc, {"Findings are normal."}, -1, "2022-01-02T03:04:05Z");
    wb->Invoke("FileOpen", {doc});
    tmtest::ProcessResult frames = AsTheUser(*wb, {"frames"});
    EXPECT_EQ(frames.out.rfind("1\tSwXTextView\t" + c.name, 0), 0u) << frames.out << frames.err;
    tmtest::ProcessResult closed = AsTheUser(*wb, {"close", doc, c.command});
    ASSERT_EQ(closed.exitCode, 0) << closed.err;
    frames = AsTheUser(*wb, {"frames"});
    EXPECT_EQ(frames.exitCode, 0) << frames.err;
    EXPECT_EQ(frames.out, "") << "a window stayed (a Start Center?)";
    if (fs::exists("/usr/bin/xwininfo")) {
      tmtest::RunOptions o;
      o.env = {{"DISPLAY", display.Display()}};
      const std::string windows = tmtest::RunProcess({"/usr/bin/xwininfo", "-root", "-tree"}, o).out;
      EXPECT_EQ(windows.find("libreoffice-startcenter"), std::string::npos) << windows;
      EXPECT_EQ(windows.find(c.name), std::string::npos) << windows;
    }
  }
  // The settings are on disk (the last "frames" wrote them): no document is named there.
  EXPECT_TRUE(fs::exists(profile + "/user/registrymodifications.xcu"));
  EXPECT_EQ(FilesMentioning(profile, id), std::vector<std::string>{});
  // The word processor goes on serving the program, and shows its documents without
  // tripping over the windows the user closed.
  const std::string again = temp.path() + "/again.docx";
  MakeDocx(again, {"Again."}, -1, "2022-01-02T03:04:05Z");
  wb->Invoke("FileOpen", {again});
  EXPECT_EQ(wb->Invoke("AppShow").AsText(), "");
  wb->Invoke("AppHide");
  wb->Invoke("FileClose", {2});
  wb->Invoke("FileExit");
  wb.reset();
  EXPECT_EQ(tmtest::ProcessesMentioning(profile), 0);
  SetProvider(nullptr);
}

// Word processors started at the same moment on one desktop all start, and each can
// show its documents: a soffice that ended at once while the windows of another
// came and went is started again.
TEST(LibreOfficeWindows, SeveralStartedTogetherOnOneDisplayAllStart) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb here";
  tmtest::Xvfb display;
  ASSERT_TRUE(display.Running()) << display.Why();
  tmtest::NoPrinter noPrinter;
  tmtest::RunOptions o;
  o.limit = std::chrono::seconds(240);
  o.input = "{\"op\": \"invoke\", \"obj\": 0, \"name\": \"AppShow\", \"args\": []}\n{\"op\": \"shutdown\"}\n";
  std::vector<tmtest::ProcessResult> results(4);
  std::vector<std::thread> starts;
  for (tmtest::ProcessResult& r : results)
    starts.emplace_back([&r, &o] { r = tmtest::RunProcess({"/usr/bin/python3", BridgeScriptPath(), "Word.Basic"}, o); });
  for (std::thread& t : starts) t.join();
  for (const tmtest::ProcessResult& r : results) {
    EXPECT_TRUE(r.out.starts_with("{\"ok\": true, \"pid\": ")) << r.out << r.err;
    EXPECT_NE(r.out.find("{\"ok\": true, \"result\": {\"t\": \"e\"}"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.exitCode, 0) << r.err;
  }
}

// Once the bridge has found its soffice gone (killed from outside, crashed, quit by
// the user) and reaped it, that process ID is free: a program of the user's that
// gets it is never signalled at the bridge's end. Tried in a PID namespace of its
// own, where the next process ID can be chosen (tests/support/reaped_pid.py).
TEST(LibreOfficeBridge, NeverSignalsAProcessIdItHasReaped) {
  tmtest::ProcessResult probe = tmtest::RunProcess(
      {"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "true"});
  if (probe.exitCode != 0) GTEST_SKIP() << "no PID namespace of its own here: " << probe.err;
  tmtest::NoPrinter noPrinter;
  tmtest::RunOptions o;
  o.limit = std::chrono::seconds(240);
  o.env = {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}};
  const tmtest::ProcessResult r = tmtest::RunProcess(
      {"unshare", "--user", "--map-root-user", "--pid", "--fork", "--mount-proc", "/usr/bin/python3",
       tmtest::SourceDir() + "/tests/support/reaped_pid.py", BridgeScriptPath()},
      o);
  if (r.out.starts_with("skip: ")) GTEST_SKIP() << r.out;
  EXPECT_EQ(r.out, "survived\n") << r.err;
}

// The lock files the bridge removes at its end are only those naming its own
// profile: a lock beside a document it opened that another LibreOffice holds now
// stays.
TEST_F(LibreOfficeTest, ALockOfAnotherLibreOfficeStays) {
  const fs::path doc = dir_ / "shared.docx", lock = dir_ / ".~lock.shared.docx#";
  MakeDocx(doc.string(), {"Text."}, -1, "2022-01-02T03:04:05Z");
  ObjectRef wb = Create("Word.Basic");
  wb->Invoke("FileOpen", {doc.string()});
  wb->Invoke("FileClose", {2});
  ASSERT_FALSE(fs::exists(lock));
  // The user's own LibreOffice opens it now.
  const std::string theirs = ",alice,ward-pc,15.12.2026 09:00,file:///home/alice/.config/libreoffice/4;";
  tmtest::WriteFile(lock.string(), theirs);
  wb.reset();
  ASSERT_TRUE(fs::exists(lock));
  EXPECT_EQ(tmtest::ReadFile(lock.string()), theirs);
  fs::remove(lock);
}

TEST(LibreOfficeMissing, CreationFailsCleanly) {
  tmtest::ScopedEnv soffice("TM_SOFFICE", "/nonexistent/soffice");
  // The bridge's temporary profile folder lands here, and must not stay.
  tmtest::TempDir temp;
  tmtest::ScopedEnv tmpdir("TMPDIR", temp.path());
  SetProvider(std::make_shared<LibreOfficeWord>());
  int live = LibreOfficeWord::LiveInstances();
  auto started = std::chrono::steady_clock::now();
  try {
    Create("Word.Application");
    ADD_FAILURE() << "created without a word processor";
  } catch (const AutomationError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot start the word processor"), std::string::npos)
        << e.what();
  }
  ObjectRef holder;
  EXPECT_EQ(RunOnWordBasic(holder, [](Object& wb) { wb.Invoke("AppShow"); }),
            WordBasicOutcome::Unavailable);
  EXPECT_FALSE(holder);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  EXPECT_EQ(LibreOfficeWord::LiveInstances(), live);
  EXPECT_THROW(Create("Word.Nothing"), AutomationError);
  SetProvider(nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(temp.path())) << "a profile folder was left behind";
}

}  // namespace
}  // namespace platform::word

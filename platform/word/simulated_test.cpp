/*
 * Drives the simulated word processor through the same named calls the program makes, then checks
 * what it answered, logged, counted and left on disk. The fixture installs one simulation as the
 * provider for each test, so objects made by Create or RunOnWordBasic are counted and logged
 * there. Failures are armed before the call that should meet them, and document contents are
 * compared after a close has written or discarded them. The last test stands apart: it checks
 * value conversions and needs no provider.
 */
#include "platform/word/simulated.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "tests/support/fixtures.h"

namespace platform::word {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so sim_ starts with zero creations and an
// empty log, which the exact counts below rely on.
class SimulatedWordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep test programs running side by side out of each other's
    // folders; the removal that follows clears leftovers of an earlier run under the same name.
    dir_ = fs::temp_directory_path() / ("simword_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SetProvider(sim_);
  }
  void TearDown() override {
    SetProvider(nullptr);
    fs::remove_all(dir_);
  }
  std::string Make(const std::string& name, const std::string& content) {
    std::string p = (dir_ / name).string();
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // the file closed before a word processor opens it. Binary mode keeps the line ends as given,
    // and an existing file is replaced.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path dir_;
  std::shared_ptr<SimulatedWord> sim_ = std::make_shared<SimulatedWord>();
};

TEST_F(SimulatedWordTest, CreationRuleCreatesOnceAndReplacesADeadObject) {
  std::string doc = Make("a.doc", "body");
  ObjectRef holder;
  // Safe to run repeatedly on one instance: opening the same document again raises the copy
  // already open.
  auto open = [&](Object& wb) {
    wb.Invoke("FileOpen", {doc});
    wb.Invoke("AppShow");
  };
  // An empty holder also counts as Recreated; the outcome does not tell a first creation from a
  // replacement.
  EXPECT_EQ(RunOnWordBasic(holder, open), WordBasicOutcome::Recreated);
  EXPECT_EQ(sim_->Created(), 1);
  EXPECT_EQ(RunOnWordBasic(holder, open), WordBasicOutcome::FirstAttempt);
  EXPECT_EQ(sim_->Created(), 1);

  // The user closed the word processor: the next caller gets a new one, and the
  // old reference is let go, so only one instance is alive afterwards.
  sim_->KillAll();
  EXPECT_EQ(sim_->LiveInstances(), 0);
  EXPECT_EQ(RunOnWordBasic(holder, open), WordBasicOutcome::Recreated);
  EXPECT_EQ(sim_->Created(), 2);
  EXPECT_EQ(sim_->LiveInstances(), 1);

  // One that ends in the calls (no answer): the old instance is released before the
  // new one starts, never two running side by side.
  sim_->HangAt("AppShow");
  EXPECT_EQ(RunOnWordBasic(holder, open), WordBasicOutcome::Recreated);
  EXPECT_EQ(sim_->Created(), 3);
  EXPECT_EQ(sim_->LiveInstances(), 1);

  // A call the live word processor refuses: its error reaches the caller, nothing
  // runs again, and the object stays with what it holds open.
  const ObjectRef before = holder;
  sim_->FailAt("AppShow");
  sim_->ClearCalls();
  // WordProcessorGone is caught ahead of the general error, so mistaking a refusal for an ended
  // instance shows up by type and not merely by message.
  try {
    RunOnWordBasic(holder, open);
    ADD_FAILURE() << "a refused call passed";
  } catch (const WordProcessorGone&) {
    ADD_FAILURE() << "a refusal taken for a word processor that has gone";
  } catch (const AutomationError& e) {
    EXPECT_STREQ(e.what(), "Simulated failure of AppShow.");
  }
  // The raise line appears because the document is still open from the previous run; a single
  // AppShow proves that the refused action was not repeated.
  EXPECT_EQ(sim_->Calls(), (std::vector<std::string>{"FileOpen " + doc, "raise " + doc, "AppShow"}));
  EXPECT_EQ(holder, before);
  EXPECT_EQ(sim_->Created(), 3);
  EXPECT_EQ(sim_->OpenCopies(doc), 1);
}

TEST_F(SimulatedWordTest, CreationRuleReportsAMissingWordProcessorAndPassesRetryErrors) {
  ObjectRef holder;
  sim_->FailCreate();
  EXPECT_EQ(RunOnWordBasic(holder, [](Object& wb) { wb.Invoke("AppShow"); }),
            WordBasicOutcome::Unavailable);
  EXPECT_FALSE(holder);

  // Retry runs unguarded: its failure reaches the caller.
  EXPECT_THROW(RunOnWordBasic(
                   holder, [](Object& wb) { wb.Invoke("FileOpen", {"/no/such/file.doc"}); },
                   [](Object& wb) { wb.Invoke("FileOpen", {"/no/such/file.doc"}); }),
               AutomationError);
  // The one armed creation failure was used up above, so this time an instance was made, and it
  // stays in the holder although FileOpen was refused.
  EXPECT_TRUE(holder);
}

TEST_F(SimulatedWordTest, StampAtBookmarkOrAppendedThenProtectedAndSaved) {
  struct Case {
    const char* content;
    const char* saved;
  } cases[] = {
      {"Dear doctor\nSigned: [[bookmark signature]]\nEnd\n",
       "[[protected]]\nDear doctor\nSigned: [[bookmark signature]]STAMP\nEnd\n"},
      {"No bookmark here\n", "[[protected]]\nNo bookmark here\nSTAMP"},
  };
  // Both cases reuse one file name, which works because each round quits its instance before the
  // next rewrites the file.
  for (const Case& c : cases) {
    std::string path = Make("s.doc", c.content);
    ObjectRef app = Create("Word.Application");
    app->Put("Visible", false);
    ObjectRef docs = app->Get("Documents").AsObject();
    ObjectRef doc = docs->Invoke("Open", {Variant(path)}).AsObject();
    ObjectRef marks = doc->Get("BookMarks").AsObject();
    if (marks->Invoke("Exists", {"signature"}).AsBoolean()) {
      ObjectRef mark = marks->Invoke("Item", {"signature"}).AsObject();
      // Selecting the bookmark moves the application's Selection there, so TypeText lands directly
      // behind the marker: "Signed: " becomes "Signed: STAMP".
      mark->Invoke("Select");
      mark->Get("Range");
      app->Get("Selection").AsObject()->Invoke("TypeText", {"STAMP"});
    } else {
      // With the whole document selected, InsertAfter adds behind its last character. The text
      // ends in a line break, so STAMP forms a new last line without one of its own.
      doc->Invoke("Select");
      app->Get("Selection").AsObject()->Get("Range").AsObject()->Invoke("InsertAfter", {"STAMP"});
    }
    EXPECT_EQ(doc->Get("ProtectionType").AsInteger(), -1);
    doc->Invoke("Protect", {false});
    // Closing with true saves. Reopening then shows that the protection was read back from the
    // file, not remembered by the open document.
    docs->Invoke("Close", {true});
    doc = docs->Invoke("Open", {Variant(path)}).AsObject();
    EXPECT_EQ(doc->Get("ProtectionType").AsInteger(), 0);
    EXPECT_TRUE(doc->Get("TrackRevisions").AsBoolean());
    docs->Invoke("Close", {false});
    app->Invoke("Quit", {false});
    EXPECT_EQ(tmtest::ReadFile(path), c.saved);
    EXPECT_EQ(sim_->LiveInstances(), 0);
  }
}

TEST_F(SimulatedWordTest, CloseWithoutSavingKeepsTheFileAndDeadObjectsRefuse) {
  std::string path = Make("k.doc", "keep me\n");
  ObjectRef app = Create("Word.Application");
  ObjectRef docs = app->Get("Documents").AsObject();
  ObjectRef doc = docs->Invoke("Open", {Variant(path)}).AsObject();
  doc->Invoke("Select");
  app->Get("Selection").AsObject()->Invoke("TypeText", {"gone"});
  // The typed text exists just in the open copy, and closing with false drops it.
  docs->Invoke("Close", {false});
  EXPECT_EQ(tmtest::ReadFile(path), "keep me\n");
  app->Invoke("Quit", {false});
  EXPECT_THROW(app->Get("Documents"), AutomationError);
  EXPECT_THROW(Create("Word.Nothing"), AutomationError);
}

TEST_F(SimulatedWordTest, StatisticsAndPrintLog) {
  std::string path = Make("st.doc", "one two three\n\nfour\ffive six\n");
  ObjectRef wb = Create("Word.Basic");
  wb->Invoke("FileOpen", {path});
  wb->Invoke("DocumentStatistics");
  ObjectRef info = wb->Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject();
  // One form feed gives 1 + 1 = 2 pages.
  EXPECT_EQ(info->Get("NumPages").AsInteger(), 2);
  EXPECT_EQ(info->Get("NumParas").AsInteger(), 2);
  // The form feed separates words as a blank does: three on the first line, then four, five and
  // six.
  EXPECT_EQ(info->Get("NumWords").AsInteger(), 6);
  // 3 + 3 + 5 letters on the first line and 4 + 4 + 3 on the last make 22; the form feed is not
  // counted.
  EXPECT_EQ(info->Get("NumChars").AsInteger(), 22);
  EXPECT_EQ(info->Get("CreateDate").AsDate(), sim_->creationDate);
  wb->Invoke("FilePrint", {0});
  // The document was opened once, so this close lets go of its last opening and the next FilePrint
  // has nothing to print.
  wb->Invoke("FileClose", {2});
  EXPECT_EQ(sim_->Printed(), std::vector<std::string>{path});
  EXPECT_THROW(wb->Invoke("FilePrint", {0}), AutomationError);  // nothing open any more
  wb->Invoke("FileExit");
  EXPECT_EQ(sim_->LiveInstances(), 0);
  EXPECT_THROW(wb->Invoke("FileOpen", {path}), AutomationError);
}

TEST_F(SimulatedWordTest, CreationDatesPerDocumentAndTheWindowSearch) {
  const std::string dated = Make("dated note.doc", "x"), plain = Make("plain.doc", "y"),
                    undated = Make("undated.doc", "z");
  const DateTime own{2022, 12, 31, 23, 59, 58, 0};
  sim_->SetCreationDate(dated, own);
  sim_->SetCreationDate(undated, std::nullopt);
  ObjectRef wb = Create("Word.Basic");
  // A failed date reading leaves by exception before FileClose, so the document then stays open in
  // wb.
  auto created = [&](const std::string& path) {
    wb->Invoke("FileOpen", {path});
    wb->Invoke("DocumentStatistics");
    ObjectRef info = wb->Invoke("CurValues").AsObject()->Get("FileSummaryInfo").AsObject();
    DateTime d = info->Get("CreateDate").AsDate();
    wb->Invoke("FileClose", {2});
    return d;
  };
  EXPECT_EQ(created(dated), own);
  EXPECT_EQ(created(plain), sim_->creationDate);
  EXPECT_THROW(created(undated), AutomationError);
  wb->Invoke("FileClose", {2});  // left open by the failed reading; another instance could not open it
  ObjectRef app = Create("Word.Application");
  app->Get("Documents").AsObject()->Invoke("Open", {Variant(undated)});
  ObjectRef props = app->Get("ActiveDocument").AsObject()->Get("BuiltInDocumentProperties").AsObject();
  EXPECT_THROW(props->Get("Item", {"Creation Date"}), AutomationError);
  // An unset title reads as empty text, unlike the unset creation date, which fails.
  EXPECT_EQ(props->Get("Item", {"Title"}).AsText(), "");

  // The window search: titles are file names, compared by their first 10 characters.
  ObjectRef finder = Create("Word.Basic");
  finder->Invoke("FileOpen", {dated});
  EXPECT_TRUE(RaiseEditorWindow(*finder, "dated note"));
  // "dated note" is exactly ten characters and matches; "dated" is refused although the title
  // begins with it, because it is compared with all ten.
  EXPECT_FALSE(RaiseEditorWindow(*finder, "dated"));
  EXPECT_FALSE(RaiseEditorWindow(*finder, "plain.doc"));
  // The log shows that the search did reach the word processor and found no open document of that
  // name.
  EXPECT_EQ(sim_->Calls().back(), "FindEditorWindow plain.doc");
  finder->Invoke("FileExit");
  EXPECT_FALSE(RaiseEditorWindow(*finder, "dated note"));  // a dead word processor finds nothing
}

TEST(Variant, Conversions) {
  EXPECT_EQ(Variant(42).AsText(), "42");
  EXPECT_EQ(Variant(" 17 ").AsInteger(), 17);
  // Fractions are rounded, not cut off: 2.6 gives 3.
  EXPECT_EQ(Variant(2.6).AsInteger(), 3);
  EXPECT_TRUE(Variant("True").AsBoolean());
  EXPECT_FALSE(Variant("0").AsBoolean());
  // True converts to -1, the automation convention, so integer results must not be compared with
  // 1.
  EXPECT_EQ(Variant(true).AsInteger(), -1);
  DateTime d{2023, 9, 23, 14, 5, 6, 0};
  EXPECT_EQ(Variant(d).AsText(), "2023-09-23 14:05:06");
  EXPECT_EQ(Variant("2023-09-23 14:05:06").AsDate(), d);
  EXPECT_THROW(Variant("abc").AsInteger(), AutomationError);
  EXPECT_THROW(Variant("abc").AsDate(), AutomationError);
  // A date that names no day is refused in either form.
  EXPECT_THROW(Variant(DateTime{0, 0, 0, 0, 0, 0, 0}).AsDate(), AutomationError);
  // 2025 is not a leap year, so the fields are each in range but the day does not exist.
  EXPECT_THROW(Variant(DateTime{2025, 2, 29, 0, 0, 0, 0}).AsDate(), AutomationError);
  EXPECT_THROW(Variant("2025-02-29 00:00:00").AsDate(), AutomationError);
  EXPECT_THROW(Variant(5).AsObject(), AutomationError);
  EXPECT_TRUE(Variant().IsEmpty());
}

}  // namespace
}  // namespace platform::word

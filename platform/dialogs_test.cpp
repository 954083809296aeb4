#include "platform/dialogs.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "tests/support/FakeDialogs.h"

namespace platform {
namespace {

TEST(Dialogs, DefaultAnswerFollowsButtonsAndDefaultFlag) {
  struct { unsigned flags; int answer; } cases[] = {
      {MB_OK, IDOK},
      {MB_OK | MB_ICONERROR, IDOK},
      {MB_OKCANCEL, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNO | MB_DEFBUTTON2, IDNO},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_RETRYCANCEL, IDRETRY},
      {0xE, IDOK},                        // unknown set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(DefaultAnswer(c.flags), c.answer);
  }
}

// A run nobody attends hears every box and does nothing a box asks about.
TEST(Dialogs, UnattendedDialogsTellAndDeclineEverything) {
  std::vector<std::string> told;
  UnattendedDialogs d([&](const std::string& caption, const std::string& text) { told.push_back(caption + "|" + text); });
  struct { unsigned flags; int answer; } cases[] = {
      {MB_OK | MB_ICONWARNING, IDOK},
      {MB_OKCANCEL, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDNO},  // Yes is the default: still declined
      {MB_YESNOCANCEL, IDNO},
      {MB_ABORTRETRYIGNORE, IDABORT},
      {MB_RETRYCANCEL | MB_DEFBUTTON1, IDCANCEL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(d.MessageBox("text", "caption", c.flags), c.answer);
  }
  EXPECT_EQ(told, std::vector<std::string>(std::size(cases), "caption|text"));
  EXPECT_EQ(d.InputBox("c", "p", "default"), std::nullopt);
  EXPECT_EQ(d.BrowseForFolder("c", "/start"), std::nullopt);
  EXPECT_TRUE(d.OpenFiles("c", "/start", "All files (*.*)|*.*", true).empty());
  EXPECT_EQ(told.size(), std::size(cases));
}

TEST(Dialogs, FakeRecordsBoxesAndReturnsQueuedAnswers) {
  FakeDialogs fake;
  ScopedDialogs use(fake);
  fake.QueueAnswer(IDNO);
  fake.QueueInput(std::nullopt);
  fake.QueueFolder(std::string("/chosen"));
  fake.QueueFiles({"/a.wav", "/b.wav"});

  EXPECT_EQ(dialogs().MessageBox("Delete?", "Tallowmere", MB_YESNO | MB_ICONQUESTION), IDNO);
  EXPECT_EQ(dialogs().MessageBox("Again?", "Tallowmere", MB_YESNO | MB_DEFBUTTON2), IDNO);  // queue empty: default
  EXPECT_EQ(dialogs().InputBox("Job", "Job number:", "12"), std::nullopt);
  EXPECT_EQ(dialogs().InputBox("Job", "Job number:", "12"), "12");
  EXPECT_EQ(dialogs().BrowseForFolder("Import", "/start"), "/chosen");
  EXPECT_EQ(dialogs().BrowseForFolder("Import", "/start"), "/start");
  EXPECT_EQ(dialogs().OpenFiles("Open", "/d", "Voice (*.wav)|*.wav", false),
            (std::vector<std::string>{"/a.wav"}));  // one file unless several are allowed
  EXPECT_TRUE(dialogs().OpenFiles("Open", "/d", "", true).empty());

  ASSERT_EQ(fake.boxes.size(), 8u);
  EXPECT_EQ(fake.boxes[0].kind, FakeDialogs::Kind::Message);
  EXPECT_EQ(fake.boxes[0].text, "Delete?");
  EXPECT_EQ(fake.boxes[0].caption, "Tallowmere");
  EXPECT_EQ(fake.boxes[0].flags, MB_YESNO | MB_ICONQUESTION);
  EXPECT_EQ(fake.boxes[2].kind, FakeDialogs::Kind::Input);
  EXPECT_EQ(fake.boxes[2].text, "Job number:");
  EXPECT_EQ(fake.boxes[2].initial, "12");
  EXPECT_EQ(fake.boxes[4].initial, "/start");
  EXPECT_EQ(fake.boxes[6].filter, "Voice (*.wav)|*.wav");
}

TEST(Dialogs, ScopeRestoresThePreviousDialogs) {
  Dialogs* builtIn = &dialogs();
  FakeDialogs outer, inner;
  {
    ScopedDialogs a(outer);
    {
      ScopedDialogs b(inner);
      dialogs().MessageBox("inner", "", MB_OK);
    }
    dialogs().MessageBox("outer", "", MB_OK);
  }
  EXPECT_EQ(&dialogs(), builtIn);
  ASSERT_EQ(inner.boxes.size(), 1u);
  ASSERT_EQ(outer.boxes.size(), 1u);
  EXPECT_EQ(outer.boxes[0].text, "outer");
  // Without a desktop a box never blocks: the built-in answers with the default.
  EXPECT_EQ(dialogs().MessageBox("x", "y", MB_YESNO | MB_DEFBUTTON2), IDNO);
}

}  // namespace
}  // namespace platform

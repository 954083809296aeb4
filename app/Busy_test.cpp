// The busy window's memo and panels show the names in their lines with all their
// letters.
#include "app/Busy.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>

#include "platform/text.h"
#include "tests/support/AppTestEnv.h"

namespace {

class BusyTest : public apptest::AppTest {};

TEST_F(BusyTest, NamesInItsLinesShowAllTheirLetters) {
  TfrmBusy busy;
  const std::string name = "Brief M\xC3\xBCller \xE4\xBE\x8B.wav";
  const QString shown = QString::fromUtf8("Getting info for Brief M\xC3\xBCller \xE4\xBE\x8B.wav");
  busy.AddLine("Getting info for " + platform::PathText(name));
  EXPECT_EQ(busy.Memo1->toPlainText(), shown);
  EXPECT_EQ(busy.MemoText(), "Getting info for Brief M\xFCller <U+4F8B>.wav");
  busy.AddLines({"Purging " + platform::PathText(name), "Caf\xE9"});
  busy.ReplaceLastLine("Loading folder " + platform::PathText("/srv/\xE4\xBE\x8B"));
  EXPECT_EQ(busy.Memo1->toPlainText(),
            shown + QString::fromUtf8("\nPurging Brief M\xC3\xBCller \xE4\xBE\x8B.wav\nLoading folder /srv/\xE4\xBE\x8B"));
  busy.SetPanel(0, "Folder: " + platform::PathText("\xE4\xBE\x8B"));
  EXPECT_EQ(busy.PanelText(0), "Folder: <U+4F8B>");
}

}  // namespace

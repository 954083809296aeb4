// The pause window of an import names the file it is at as the file manager does.
#include "app/Pause.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "tests/support/AppTestEnv.h"

namespace {

class PauseTest : public apptest::AppTest {};

TEST_F(PauseTest, TheFileLineShowsEveryLetterOfTheName) {
  TfrmPause pause;
  for (const std::string name : {"rec01.wav", "Brief M\xC3\xBCller \xE4\xBE\x8B.wav", "/srv/\xD0\x96/a.dss"}) {
    pause.SetCurrentFile(name);
    EXPECT_EQ(pause.lblCurFile->text().toStdString(), "File:  " + name);
  }
}

}  // namespace

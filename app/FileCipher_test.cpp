// The shared form's cipher entry points: the main window's component and pass phrase.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/AppTestEnv.h"
#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "app/core/FileCipher.h"
#include "crypto/Rijndael.h"
#include "tests/support/fixtures.h"

namespace {

// log.txt lives in the current (data) folder, the fixture's temporary folder.
using FileCipherForms = apptest::AppTest;

TEST_F(FileCipherForms, SharedFormUsesTheMainWindowsComponentAndPassPhrase) {
  CreateForms();
  frmMainForm->EncryptPassword = "caf\xe9";

  std::string plain(4097, '\0');
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(i * 7 + 1);
  tmp.Write("x.tmp", plain);
  frmComFunc->EncryptFile(tmp / "x.tmp", tmp / "x_.tmp");
  // What the form wrote, a component of its own reads under the same pass phrase.
  TRijndael other(TCipherMode::ECB, TKeySize::Large256);
  ASSERT_TRUE(filecipher::DecryptFile(other, "caf\xe9", tmp / "x_.tmp", tmp / "check.doc", {}));
  EXPECT_TRUE(tmtest::ReadFile(tmp / "check.doc") == plain);
  EXPECT_TRUE(frmComFunc->DecryptFile(tmp / "x_.tmp", tmp / "back.doc"));
  EXPECT_TRUE(tmtest::ReadFile(tmp / "back.doc") == plain);

  tmp.Write("cut.tmp", tmtest::ReadFile(tmp / "x_.tmp").substr(0, 100));
  EXPECT_FALSE(frmComFunc->DecryptFile(tmp / "cut.tmp", tmp / "back.doc"));
  EXPECT_TRUE(tmtest::ReadFile(tmp / "back.doc") == plain);
  EXPECT_NE(tmtest::ReadFile(tmp / "log.txt").find("Error: Decrypting " + (tmp / "back.doc")), std::string::npos);
  EXPECT_EQ(tmtest::ReadFile(tmp / "log.txt").find("caf\xe9"), std::string::npos) << "the pass phrase is no log text";
  // A name beyond ASCII as the file manager shows it: the letters Windows-1252 holds,
  // the code points of the others.
  EXPECT_FALSE(frmComFunc->DecryptFile(tmp / "cut.tmp", tmp / "Befund M\xC3\xBCller \xE4\xBE\x8B.doc"));
  EXPECT_NE(tmtest::ReadFile(tmp / "log.txt").find("Error: Decrypting " + tmp.path() + "/Befund M\xFCller <U+4F8B>.doc"),
            std::string::npos);
}

}  // namespace

// The shared form's entry points of the transfer cipher: the main window's cipher
// object and pass phrase handed to app/core/FileCipher.
#include "app/core/FileCipher.h"

#include <QCoreApplication>

#include "app/ComFunc.h"
#include "app/MainForm.h"
#include "crypto/Rijndael.h"
#include "platform/text.h"

void TfrmComFunc::EncryptFile(const std::string& source, const std::string& target) {
  QCoreApplication::processEvents();
  if (!frmMainForm) throw EKeyError("Rijndael: Key not set");
  filecipher::EncryptFile(frmMainForm->Rijndael1, frmMainForm->EncryptPassword, source, target);
}

bool TfrmComFunc::DecryptFile(const std::string& source, const std::string& target) {
  QCoreApplication::processEvents();
  auto log = [this](const std::string& text) { WriteLog(text); };
  if (!frmMainForm) {
    log("Error: Decrypting " + platform::PathText(target));
    return false;
  }
  return filecipher::DecryptFile(frmMainForm->Rijndael1, frmMainForm->EncryptPassword, source, target, log);
}

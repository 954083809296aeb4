/*
 * Puts Qt's modal dialogs behind Win32-style calls: message box flags become Qt buttons and icons,
 * and the button pressed becomes an ID value again. Texts pass through Text on the way to Qt and
 * Bytes on the way back, while paths use FileNameShown and FileNameBytes instead. Each call blocks
 * until its dialog closes, and nothing is kept between calls but the parent pointer. When that is
 * null, the window active at the time of the call is used.
 */
#include "platform/qt/dialogs_qt.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QStringList>

#include "platform/qt/FileNames.h"
#include "platform/text.h"

namespace platform {

namespace {

// Texts are Windows-1252 with the marks of the names they hold (PathText); what a
// user types keeps every letter the same way.
QString Text(const std::string& s) { return QString::fromUtf8(ShownText(s)); }
std::string Bytes(const QString& s) { return PathText(s.toUtf8().toStdString()); }

// No two ids share a button, so MessageBox can find the id of the pressed one by looking up
// ButtonOf(id) for each. An id outside the list gives NoButton.
QMessageBox::StandardButton ButtonOf(int id) {
  switch (id) {
    case IDOK: return QMessageBox::Ok;
    case IDCANCEL: return QMessageBox::Cancel;
    case IDABORT: return QMessageBox::Abort;
    case IDRETRY: return QMessageBox::Retry;
    case IDIGNORE: return QMessageBox::Ignore;
    case IDYES: return QMessageBox::Yes;
    case IDNO: return QMessageBox::No;
    default: return QMessageBox::NoButton;
  }
}

QMessageBox::Icon IconOf(unsigned flags) {
  switch (flags & MB_ICONMASK) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

// "Voice (*.wav;*.dss)|*.wav;*.dss|All files (*.*)|*.*" -> Qt's
// "Voice (*.wav;*.dss) (*.wav *.dss);;All files (*.*) (*)".
QString QtFilter(const std::string& filter) {
  // The list runs in pairs of description and patterns, so "All|*.*" gives "All (*)". A last part
  // without a partner is dropped, and an empty filter gives an empty string.
  QStringList parts = Text(filter).split(QLatin1Char('|'));
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (QString& p : patterns) {
      p = p.trimmed();
      if (p == QLatin1String("*.*")) p = QStringLiteral("*");  // every name, dot or not
    }
    out << parts[i].trimmed() + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
  }
  return out.join(QStringLiteral(";;"));
}

}  // namespace

QtDialogs::QtDialogs(QWidget* parent) : parent_(parent) {}

int QtDialogs::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  QMessageBox box(parent_ ? parent_ : QApplication::activeWindow());
  box.setWindowTitle(Text(caption));
  box.setText(Text(text));
  box.setIcon(IconOf(flags));
  if (flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint);
  std::vector<int> ids = ButtonsOf(flags);
  QAbstractButton* escape = nullptr;
  for (int id : ids) {
    QPushButton* b = box.addButton(ButtonOf(id));
    // Escape means Cancel, or the only button there is. For other sets, such as Yes and No,
    // nothing is set here and QMessageBox decides by its own rules.
    if (id == IDCANCEL || ids.size() == 1) escape = b;
  }
  box.setDefaultButton(ButtonOf(DefaultAnswer(flags)));
  if (escape) box.setEscapeButton(escape);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  for (int id : ids)
    if (clicked && clicked == box.button(ButtonOf(id))) return id;
  // No button was clicked when the box was closed in another way, as by reject(). Cancel is the
  // answer then if the box has it, else the default answer.
  for (int id : ids)
    if (id == IDCANCEL) return IDCANCEL;
  return DefaultAnswer(flags);
}

std::optional<std::string> QtDialogs::InputBox(const std::string& caption, const std::string& prompt,
                                               const std::string& defaultText) {
  bool ok = false;
  QString v = QInputDialog::getText(parent_ ? parent_ : QApplication::activeWindow(), Text(caption),
                                    Text(prompt), QLineEdit::Normal, Text(defaultText), &ok);
  // An empty text that was accepted comes back as an empty string; only ok tells it from a
  // cancelled dialog.
  if (!ok) return std::nullopt;
  return Bytes(v);
}

std::optional<std::string> QtDialogs::BrowseForFolder(const std::string& caption,
                                                      const std::string& startFolder) {
  QString dir = QFileDialog::getExistingDirectory(parent_ ? parent_ : QApplication::activeWindow(),
                                                  Text(caption), FileNameShown(startFolder));
  if (dir.isEmpty()) return std::nullopt;
  return FileNameBytes(dir);
}

std::vector<std::string> QtDialogs::OpenFiles(const std::string& caption, const std::string& startFolder,
                                              const std::string& filter, bool multiple) {
  QWidget* parent = parent_ ? parent_ : QApplication::activeWindow();
  std::vector<std::string> out;
  if (multiple) {
    for (const QString& f :
         QFileDialog::getOpenFileNames(parent, Text(caption), FileNameShown(startFolder), QtFilter(filter)))
      out.push_back(FileNameBytes(f));
  } else {
    QString f = QFileDialog::getOpenFileName(parent, Text(caption), FileNameShown(startFolder), QtFilter(filter));
    // A cancelled dialog gives an empty name, which must not reach the caller as a path. The
    // multiple branch gets an empty list instead and needs no check.
    if (!f.isEmpty()) out.push_back(FileNameBytes(f));
  }
  return out;
}

}  // namespace platform

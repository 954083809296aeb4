/*
 * Drives the real dialogs from inside their own event loops and checks what they show and what
 * comes back. A test creates the application through App, queues an action with WhenShown and then
 * makes the blocking call, which would otherwise wait for a user. The action copies what it wants
 * to check into locals, since the dialog is gone when the call returns.
 */
#include "platform/qt/dialogs_qt.h"

#include <QApplication>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <functional>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "tests/support/fixtures.h"

namespace platform {
namespace {

// QApplication keeps references to argc and argv, so they are static like the application itself.
// The first test to call this creates it and later ones share it, as a process may hold only one.
QApplication& App() {
  static int argc = 1;
  static char name[] = "dialogs_qt_test";
  static char* argv[] = {name, nullptr};
  static QApplication app(argc, argv);
  return app;
}

// Runs `act` on the modal dialog of type T once it is up, from the event loop.
template <typename T>
void WhenShown(std::function<void(T*)> act) {
  auto* timer = new QTimer;
  QObject::connect(timer, &QTimer::timeout, [timer, act] {
    // Until a modal widget of type T is active the cast gives null, and the timer tries again 10
    // ms later.
    if (auto* w = qobject_cast<T*>(QApplication::activeModalWidget())) {
      // Stopped before act runs, so that another timeout cannot act twice. deleteLater puts the
      // deletion off because this lambda, with the act it captured, belongs to the timer's
      // connection and is still running.
      timer->stop();
      timer->deleteLater();
      act(w);
    }
  });
  timer->start(10);
}

TEST(QtDialogs, MessageBoxShowsTextButtonsAndReturnsTheAnswer) {
  App();
  QtDialogs d;
  struct Case {
    unsigned flags;
    QMessageBox::StandardButton press;  // NoButton: close with Escape
    int expected;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton byDefault;
    QMessageBox::Icon icon;
  } cases[] = {
      {MB_YESNO | MB_ICONQUESTION, QMessageBox::No, IDNO, QMessageBox::Yes | QMessageBox::No,
       QMessageBox::Yes, QMessageBox::Question},
      {MB_YESNOCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING, QMessageBox::Yes, IDYES,
       QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::No, QMessageBox::Warning},
      {MB_OKCANCEL | MB_ICONERROR, QMessageBox::NoButton, IDCANCEL, QMessageBox::Ok | QMessageBox::Cancel,
       QMessageBox::Ok, QMessageBox::Critical},
      {MB_OK | MB_ICONINFORMATION, QMessageBox::NoButton, IDOK, QMessageBox::Ok, QMessageBox::Ok,
       QMessageBox::Information},
      {MB_ABORTRETRYIGNORE, QMessageBox::Ignore, IDIGNORE,
       QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore, QMessageBox::Abort, QMessageBox::NoIcon},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    QString title, text;
    QMessageBox::StandardButtons shown;
    QMessageBox::StandardButton byDefault = QMessageBox::NoButton;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    WhenShown<QMessageBox>([&](QMessageBox* box) {
      title = box->windowTitle();
      text = box->text();
      shown = box->standardButtons();
      byDefault = box->standardButton(box->defaultButton());
      icon = box->icon();
      // reject() closes the box without a click, which exercises MessageBox's fallback: OK with
      // Cancel gives IDCANCEL, OK alone gives IDOK as the default answer.
      if (c.press == QMessageBox::NoButton)
        box->reject();  // Escape or the close box
      else
        box->button(c.press)->click();
    });
    // The literals are Windows-1252: E9 is e with acute, 80 the euro sign and 96 the en dash. The
    // checks below expect the same characters in Unicode.
    EXPECT_EQ(d.MessageBox("Delete the job \"9999\"?\r\nCaf\xE9 \x80", "Tallowmere \x96 Jobs", c.flags), c.expected);
    EXPECT_EQ(title, QString::fromUtf8("Tallowmere \u2013 Jobs"));
    EXPECT_EQ(text, QString::fromUtf8("Delete the job \"9999\"?\r\nCaf\u00e9 \u20ac"));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(byDefault, c.byDefault);
    EXPECT_EQ(icon, c.icon);
  }
}

TEST(QtDialogs, InputBoxReturnsWindows1252TextOrNothing) {
  App();
  QtDialogs d;
  QString prompt, initial;
  WhenShown<QInputDialog>([&](QInputDialog* dlg) {
    prompt = dlg->labelText();
    initial = dlg->textValue();
    dlg->setTextValue(QString::fromUtf8("M\u00fcller \u20ac"));
    dlg->accept();
  });
  // Typed Unicode comes back as single Windows-1252 bytes: u umlaut as FC, the euro sign as 80.
  EXPECT_EQ(d.InputBox("Job", "Job number:", "12\xE9"), "M\xFCller \x80");
  EXPECT_EQ(prompt, QStringLiteral("Job number:"));
  EXPECT_EQ(initial, QString::fromUtf8("12\u00e9"));
  // Rejecting gives nullopt although the field still holds "12", so the default text is not taken
  // for an answer.
  WhenShown<QInputDialog>([](QInputDialog* dlg) { dlg->reject(); });
  EXPECT_EQ(d.InputBox("Job", "Job number:", "12"), std::nullopt);
}

TEST(QtDialogs, NamesInTextsShowTheirLettersAndTypedLettersAreKept) {
  App();
  QtDialogs d;
  // A UTF-8 path with a letter Windows-1252 holds (C3 BC, u umlaut) and two characters it lacks,
  // U+4F8B and U+1F600. After PathText the box must still show the path whole.
  const std::string name = "/home/ann/Daten f\xC3\xBCr \xE4\xBE\x8B/Brief \xF0\x9F\x98\x80.wav";
  QString text;
  WhenShown<QMessageBox>([&](QMessageBox* box) {
    text = box->text();
    box->accept();
  });
  d.MessageBox("Could not open " + PathText(name) + ":\r\nxdg-open ended with exit status 4.", "Tallowmere", MB_OK);
  EXPECT_EQ(text, QString::fromUtf8("Could not open " + name + ":\r\nxdg-open ended with exit status 4."));

  // A word typed for a search keeps a letter Windows-1252 cannot hold, as a name does.
  QString initial;
  WhenShown<QInputDialog>([&](QInputDialog* dlg) {
    initial = dlg->textValue();
    dlg->setTextValue(QString::fromUtf8("\xE4\xBE\x8B M\xC3\xBC"));
    dlg->accept();
  });
  // The U+5BC6 mark in the default text is shown as its letter. The typed U+4F8B comes back as a
  // mark, while u umlaut fits in the one byte FC.
  EXPECT_EQ(d.InputBox("Search Criteria", "Enter search word.", "<U+5BC6>"), "<U+4F8B> M\xFC");
  EXPECT_EQ(initial, QString::fromUtf8("\xE5\xAF\x86"));
}

TEST(QtDialogs, FileDialogsStartInTheFolderAndReturnPaths) {
  App();
  tmtest::TempDir dir;
  dir.Write("a.wav", "");
  dir.Write("b.dss", "");
  dir.Write("sub/x", "");
  QtDialogs d;

  QString startedIn;
  QStringList filters;
  WhenShown<QFileDialog>([&](QFileDialog* dlg) {
    startedIn = dlg->directory().absolutePath();
    filters = dlg->nameFilters();
    dlg->selectFile(QString::fromStdString(dir / "a.wav"));
    // accept() is protected in QFileDialog, so it is called by name through the meta-object.
    QMetaObject::invokeMethod(dlg, "accept");  // as the Open button does
  });
  auto files = d.OpenFiles("Import", dir.path(), "Voice files (*.wav;*.dss)|*.wav;*.dss|All files (*.*)|*.*", false);
  EXPECT_EQ(files, (std::vector<std::string>{dir / "a.wav"}));
  EXPECT_EQ(startedIn, QString::fromStdString(dir.path()));
  EXPECT_EQ(filters, (QStringList{"Voice files (*.wav;*.dss) (*.wav *.dss)", "All files (*.*) (*)"}));

  WhenShown<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
  EXPECT_TRUE(d.OpenFiles("Import", dir.path(), "All|*.*", true).empty());

  WhenShown<QFileDialog>([&](QFileDialog* dlg) {
    startedIn = dlg->directory().absolutePath();
    dlg->setDirectory(QString::fromStdString(dir / "sub"));  // the user walks into "sub"
    QMetaObject::invokeMethod(dlg, "accept");               // and presses Choose
  });
  auto folder = d.BrowseForFolder("Archive folder", dir.path());
  EXPECT_EQ(startedIn, QString::fromStdString(dir.path()));
  ASSERT_TRUE(folder);
  EXPECT_EQ(*folder, dir / "sub");

  WhenShown<QFileDialog>([](QFileDialog* dlg) { dlg->reject(); });
  EXPECT_EQ(d.BrowseForFolder("Archive folder", dir.path()), std::nullopt);
}

}  // namespace
}  // namespace platform

// Qt keeps font and platform caches for the life of the process; they are not
// ours to free, so the leak checker of sanitizer builds is told to look past them.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer finds this function by its C name and reads one pattern per line. A pattern
  // hides a leak when it matches a frame of the allocation's stack, so memory that these libraries
  // allocate on behalf of the tests or dialogs goes unreported too.
  return "leak:libQt6Core\nleak:libQt6Gui\nleak:libQt6Widgets\nleak:libfontconfig\n"
         "leak:libfreetype\nleak:libharfbuzz\nleak:libglib\n";
}

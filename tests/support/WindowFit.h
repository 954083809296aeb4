#pragma once
// Every window of the desktop program opened the way the program opens it, and
// what a user would find cut off in it: a window smaller than its size hint, a
// label, button, tab or group title narrower than its text, a column header
// narrower than its caption, a number cut in a list's cell, a text box whose
// lines scroll out of sight, a tool button hidden behind the tool bar's "»".
// With TM_WINDOW_SHOTS naming a folder, each open window is also photographed
// there as a PNG file (for a look at what a user sees).
#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTabBar>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Attachments.h"
#include "app/Busy.h"
#include "app/Login.h"
#include "app/MainForm.h"
#include "app/NewUser.h"
#include "app/OrphanFiles.h"
#include "app/Pause.h"
#include "app/Progress.h"
#include "app/Status.h"
#include "app/Users.h"
#include "tests/support/AppTestEnv.h"

namespace apptest {

inline std::string Describe(const QWidget* w, const QString& text) {
  return (w->objectName().isEmpty() ? std::string(w->metaObject()->className()) : w->objectName().toStdString()) +
         " \"" + text.toStdString() + "\"";
}

// The widest line of a text as drawn (a '&' that marks a shortcut is not drawn).
inline int TextWidth(const QFontMetrics& fm, QString text, bool mnemonic) {
  if (mnemonic) text.replace(QRegularExpression("&(.)"), "\\1");
  int widest = 0;
  for (const QString& line : text.split('\n')) widest = std::max(widest, fm.horizontalAdvance(line));
  return widest;
}

// The read-only text boxes of `window` that do not show each of their lines
// whole: lines that scroll sideways, or lie below the box's bottom.
inline std::vector<std::string> TextBoxesCut(QWidget* window) {
  std::vector<std::string> problems;
  for (QPlainTextEdit* e : window->findChildren<QPlainTextEdit*>()) {
    if (!e->isVisibleTo(window) || !e->isReadOnly() || e->document()->isEmpty()) continue;
    if (e->horizontalScrollBar()->maximum() > 0)
      problems.push_back("text box " + Describe(e, e->toPlainText()) + " scrolls its lines sideways");
    if (e->verticalScrollBar()->maximum() > 0)
      problems.push_back("text box " + Describe(e, e->toPlainText()) + " shows " +
                         std::to_string(e->document()->lineCount() - e->verticalScrollBar()->maximum()) + " of its " +
                         std::to_string(e->document()->lineCount()) + " lines");
  }
  return problems;
}

// The busy window's line while Sign waits for the word processor: longer than the
// window is wide, with a name of more than ASCII letters.
inline std::string SigningLine() {
  return "Signing " + platform::PathText("N 1213-001-1234 0000 07 00 Brief M\xC3\xBCller.docx") +
         ".  Waiting for the word processor ...";
}

// What the user cannot see whole in `window` as it stands.
inline std::vector<std::string> WhatDoesNotFit(QWidget* window) {
  std::vector<std::string> problems;
  const QSize hint = window->sizeHint();
  if (window->width() < hint.width() || window->height() < hint.height())
    problems.push_back("window " + std::to_string(window->width()) + "x" + std::to_string(window->height()) +
                       " is smaller than its size hint " + std::to_string(hint.width()) + "x" +
                       std::to_string(hint.height()));
  const auto shown = [window](QWidget* w) { return w->isVisibleTo(window) && w->width() > 0; };
  for (QLabel* l : window->findChildren<QLabel*>()) {
    if (!shown(l) || l->wordWrap() || l->text().isEmpty() || Qt::mightBeRichText(l->text())) continue;
    const int need = TextWidth(l->fontMetrics(), l->text(), l->buddy() != nullptr);
    if (need > l->contentsRect().width())
      problems.push_back("label " + Describe(l, l->text()) + " needs " + std::to_string(need) + " px, has " +
                         std::to_string(l->contentsRect().width()));
  }
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    if (!shown(b) || b->text().isEmpty() || qobject_cast<QToolButton*>(b)) continue;
    if (b->width() < b->sizeHint().width())
      problems.push_back("button " + Describe(b, b->text()) + " is " + std::to_string(b->width()) +
                         " px wide, its text needs " + std::to_string(b->sizeHint().width()));
  }
  for (QGroupBox* g : window->findChildren<QGroupBox*>()) {
    if (!shown(g) || g->title().isEmpty()) continue;
    if (TextWidth(g->fontMetrics(), g->title(), true) > g->width())
      problems.push_back("group " + Describe(g, g->title()) + " is narrower than its title");
  }
  for (QHeaderView* h : window->findChildren<QHeaderView*>()) {
    if (!shown(h) || h->orientation() != Qt::Horizontal || !h->model()) continue;
    const int margin = h->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, h);
    const int mark = h->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, h);
    for (int i = 0; i < h->count(); ++i) {
      if (h->isSectionHidden(i) || h->sectionSize(i) == 0) continue;
      const QString text = h->model()->headerData(i, Qt::Horizontal).toString();
      int need = TextWidth(h->fontMetrics(), text, false) + 2 * margin;
      if (h->isSortIndicatorShown() && h->sortIndicatorSection() == i) need += mark + margin;
      if (h->sectionSize(i) < need)
        problems.push_back("column " + Describe(h, text) + " is " + std::to_string(h->sectionSize(i)) +
                           " px wide, its caption needs " + std::to_string(need));
    }
  }
  // A number (a right-aligned value) in a list's cell shows whole: the cell's text
  // is drawn within the focus frame's margin on either side, else cut with "…".
  for (QTreeView* v : window->findChildren<QTreeView*>()) {
    QAbstractItemModel* m = v->model();
    if (!shown(v) || !m) continue;
    const int margin = 2 * (v->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, v) + 1);
    for (int c = 0; c < m->columnCount(); ++c) {
      if (v->isColumnHidden(c)) continue;
      for (int r = 0; r < m->rowCount(); ++r) {
        const QModelIndex i = m->index(r, c);
        const QVariant align = m->data(i, Qt::TextAlignmentRole);
        if (!align.isValid() || !(align.value<Qt::Alignment>() & Qt::AlignRight)) continue;
        const QString text = m->data(i).toString();
        const int need = v->fontMetrics().horizontalAdvance(text) + margin;
        if (v->columnWidth(c) < need)
          problems.push_back("cell " + Describe(v, text) + " of column \"" +
                             m->headerData(c, Qt::Horizontal).toString().toStdString() + "\" is " +
                             std::to_string(v->columnWidth(c)) + " px wide, its value needs " + std::to_string(need));
      }
    }
  }
  for (std::string& p : TextBoxesCut(window)) problems.push_back(std::move(p));
  for (QToolBar* t : window->findChildren<QToolBar*>()) {
    if (!shown(t)) continue;
    for (QAction* a : t->actions()) {
      if (a->isSeparator() || !a->isVisible()) continue;
      QWidget* button = t->widgetForAction(a);
      if (!button || !button->isVisibleTo(window))
        problems.push_back("tool button " + Describe(t, a->text()) + " is hidden behind the tool bar's extension");
    }
  }
  for (QTabBar* bar : window->findChildren<QTabBar*>()) {
    if (!shown(bar)) continue;
    for (int i = 0; i < bar->count(); ++i) {
      const QRect r = bar->tabRect(i);
      if (!bar->rect().contains(r) || r.width() < TextWidth(bar->fontMetrics(), bar->tabText(i), true))
        problems.push_back("tab " + Describe(bar, bar->tabText(i)) + " is cut");
    }
  }
  return problems;
}

// Makes the application (once per test program) on the offscreen platform with one
// screen of `width` x `height` pixels, at QT_SCALE_FACTOR `scale`. Call before any
// QApplication exists (SetUpTestSuite).
inline void UseScreen(int width, int height, int scale) {
  if (QApplication::instance()) return;
  static tmtest::TempDir dir;
  const std::string config = dir.Write(
      "screen.json", "{\"screens\": [{\"name\": \"test\", \"x\": 0, \"y\": 0, \"width\": " +
                         std::to_string(width) + ", \"height\": " + std::to_string(height) +
                         ", \"logicalDpi\": 96, \"logicalBaseDpi\": 96, \"dpr\": 1}]}");
  // Another platform chosen by the caller (xcb under Xvfb) keeps its own screen.
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (!chosen || std::string_view(chosen).starts_with("offscreen"))
    setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + config).c_str(), 1);
  setenv("QT_SCALE_FACTOR", std::to_string(scale).c_str(), 1);
  EnsureApplication();
}

// Photographs `window` as it is drawn into TM_WINDOW_SHOTS/<name>.png when that
// variable names a folder.
inline void Photograph(QWidget* window, const std::string& name) {
  const char* folder = std::getenv("TM_WINDOW_SHOTS");
  if (!folder || !*folder) return;
  QApplication::processEvents();
  EXPECT_TRUE(window->grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png"))) << name;
}

// Runs `open`; the first modal window it brings up is handed to `inside` and then
// closed with Cancel. False when no modal window came up.
inline bool WithModal(const std::function<void()>& open, const std::function<void(QDialog*)>& inside) {
  bool seen = false;
  QTimer timer;
  timer.setInterval(5);
  QObject::connect(&timer, &QTimer::timeout, [&] {
    auto* w = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!w || !w->isVisible()) return;
    timer.stop();
    seen = true;
    inside(w);
    w->reject();
  });
  timer.start();
  open();
  return seen;
}

// One window of the program and how it is opened: `modal` runs the command that
// brings up a modal window; `shown` makes and shows a window that is not modal
// (the owner of the window it returns, if any, is `keep`).
struct WindowCase {
  std::string name;
  std::function<void()> modal;
  std::function<QWidget*(std::unique_ptr<QWidget>& keep)> shown;
};

// The program started with a data folder made from `ini` and one job in type1, the
// job selected in the local list: what ProgramWindows() expects.
class WindowsTest : public ProgramTest {
 protected:
  static constexpr const char* kJob = "N 1213-001-1234 0000 07 Consultation Smith Johnson.wav";
  void StartWithTheJobSelected(const std::string& ini) {
    UseDataFolder(ini);
    tmp.Write(std::string("data/type1/") + kJob, std::string(4096, 'x'));
    Start();
    frmMainForm->show();
    frmComFunc->LoadLocalJobs("");
    const int row = RowOf(kJob);
    ASSERT_GE(row, 0);
    frmMainForm->ListView1.SetSelected(row, true);
    frmMainForm->ListView1.NotifySelection();
  }
};

// Every window of the program. The caller has started the program (ProgramTest)
// with a data folder holding `job` in type1 and selected it in the local list.
inline std::vector<WindowCase> ProgramWindows() {
  auto run = [](const char* command, const char* control) {
    return [=] { frmMainForm->RunCommand(command, control); };
  };
  return {
      {"main window", {}, [](std::unique_ptr<QWidget>&) { return static_cast<QWidget*>(frmMainForm); }},
      {"header dialog", run("mnuPropertiesClick", "mnuProperties"), {}},
      {"attachments window", run("mnuEditWordDocClick", "mnuEditWordDoc"), {}},
      {"settings", run("mnuSettingsClick", "mnuSettings"), {}},
      {"custom report", run("mnuCustomReportClick", "mnuCustomReport"), {}},
      {"tips", run("mnuShowTipsClick", "mnuShowTips"), {}},
      {"status summary", {}, [](std::unique_ptr<QWidget>&) {
         frmMainForm->RunCommand("mnuStatusClick", "mnuStatus");
         return static_cast<QWidget*>(frmStatus);
       }},
      {"users", {}, [](std::unique_ptr<QWidget>& keep) {
         keep = std::make_unique<TfrmUsers>(9, "Tallowmere", [](const std::string&) {}, frmMainForm);
         return keep.get();
       }},
      {"new user", {}, [](std::unique_ptr<QWidget>& keep) {
         auto* users = new TfrmUsers(9, "Tallowmere", [](const std::string&) {}, frmMainForm);
         keep.reset(users);
         return static_cast<QWidget*>(new TfrmNewUser(users));
       }},
      {"login", {}, [](std::unique_ptr<QWidget>& keep) {
         keep = std::make_unique<TfrmLogin>(frmMainForm);
         return keep.get();
       }},
      {"orphan files", {}, [](std::unique_ptr<QWidget>& keep) {
         keep = std::make_unique<TfrmOrphanFiles>(frmMainForm);
         return keep.get();
       }},
      {"pause", {}, [](std::unique_ptr<QWidget>& keep) {
         keep = std::make_unique<TfrmPause>(frmMainForm);
         return keep.get();
       }},
      {"progress", {}, [](std::unique_ptr<QWidget>&) { return static_cast<QWidget*>(frmProgress); }},
      {"busy", {}, [](std::unique_ptr<QWidget>&) {
         frmBusy->AddLine(SigningLine());
         return static_cast<QWidget*>(frmBusy);
       }},
  };
}

// The windows whose commands show the busy window, opened as the user opens them
// (the caller has started the program as for ProgramWindows()): `open` hands the
// window to `inside` while it is up.
struct CommandingWindow {
  std::string name;
  std::function<void(const std::function<void(QWidget* window)>& inside)> open;
};

inline std::vector<CommandingWindow> BusyCommandingWindows() {
  auto modal = [](const char* command, const char* control) {
    return [=](const std::function<void(QWidget*)>& inside) {
      EXPECT_TRUE(WithModal([=] { frmMainForm->RunCommand(command, control); }, [&](QDialog* d) { inside(d); }));
    };
  };
  return {
      {"main window",
       [](const std::function<void(QWidget*)>& inside) {
         frmMainForm->activateWindow();
         inside(frmMainForm);
       }},
      {"header dialog", modal("mnuPropertiesClick", "mnuProperties")},
      {"attachments window", modal("mnuEditWordDocClick", "mnuEditWordDoc")},
  };
}

// The ways the program shows its busy window over a window's command: `show` shows
// it, hands it to `check` while it shows, and ends it.
struct BusyShow {
  std::string name;
  std::function<void(QWidget* commanding, const std::function<void(QWidget* busy)>& check)> show;
};

inline std::vector<BusyShow> BusyShows() {
  return {
      {"the program's busy window shown by a loop",
       [](QWidget*, const std::function<void(QWidget*)>& check) {
         frmBusy->show();
         frmBusy->AddLine("Please wait.  Loading local files.");
         check(frmBusy);
         frmBusy->hide();
       }},
      {"a wait on the word processor",
       [](QWidget* w, const std::function<void(QWidget*)>& check) {
         TBusyWhile busy(w, SigningLine());
         check(busy.Window());
       }},
  };
}

// Opens the case's window, hands it to `check` while it is up, and closes it.
inline void OpenWindow(const WindowCase& c, const std::function<void(QWidget*)>& check) {
  if (c.modal) {
    const bool seen = WithModal(c.modal, [&](QDialog* d) {
      QApplication::processEvents();
      check(d);
    });
    EXPECT_TRUE(seen) << c.name << " did not open";
    return;
  }
  std::unique_ptr<QWidget> keep;
  QWidget* w = c.shown(keep);
  ASSERT_NE(w, nullptr) << c.name;
  w->show();
  QApplication::processEvents();
  check(w);
  if (w != frmMainForm) w->hide();
}

}  // namespace apptest

#pragma once
// The main window's commands as tables: the tool bar, the main menu and the two
// list pop-up menus, each item with its control name, caption (with its "&"
// mnemonic), image, shortcut and the name of the handler it runs. The window is
// built from these tables, and every command runs through
// TfrmMainForm::RunCommand by its handler name.

#include <string>
#include <vector>

class QMenu;
class QMenuBar;
class QToolBar;
class TfrmMainForm;

namespace mainmenus {

struct MenuItem {
  std::string name;       // control name; separators have names too ("N22")
  std::string caption;    // "-" is a separator
  int image = -1;         // index into the command images (ImageList2)
  std::string shortcut;   // QKeySequence text ("Ctrl+S", "F3"), empty for none
  std::string handler;    // handler name, empty for none
  bool visible = true;    // as designed, before the start-up hides other editions
  std::vector<MenuItem> items;  // a submenu
  int subImageList = 2;   // images of the submenu: 2 commands, 1 status images
  bool checked = false;   // check mark at start (view styles)
};

struct ToolButton {
  std::string name;
  int image;
  std::string hint;
  std::string handler;
};

// Tool bar buttons, left to right.
const std::vector<ToolButton>& ToolButtons();
// Main menu: top-level menus with their items.
const std::vector<MenuItem>& MainMenu();
// Pop-up menus of the local list (PopupMenu1) and the server list (PopupMenu2).
const std::vector<MenuItem>& LocalPopupMenu();
const std::vector<MenuItem>& ServerPopupMenu();

// Builds the tables into the window's widgets. Every action and menu gets its
// control name as objectName; triggering an action runs its handler through
// form->RunCommand(handler, name).
void BuildToolBar(TfrmMainForm* form, QToolBar* bar);
void BuildMainMenu(TfrmMainForm* form, QMenuBar* bar);
void BuildPopupMenu(TfrmMainForm* form, QMenu* menu, const std::vector<MenuItem>& items);

// Handler names that run code in this build (the rest do nothing yet).
std::vector<std::string> BoundHandlers();

}  // namespace mainmenus

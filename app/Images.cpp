/*
 * Maps list indexes to 16 by 16 pixel icons for the main window. A command index first goes
 * through a table of theme names, and a drawn mark stands in where no name is listed or the theme
 * has none of them; status and state pictures are always drawn. Each icon function keeps its own
 * static cache, so a picture is looked up or painted on its first request and handed out again
 * afterwards. An index outside a list gives a null icon and leaves the cache untouched.
 */
#include "app/Images.h"

#include <QPainter>
#include <QPixmap>

#include <map>

namespace {

// Paints one mark on a transparent ground. The shape starts at 1 and is 14 wide, which leaves room
// for the outline within the 16 pixels.
QIcon Picture(QColor color, const QString& glyph, bool round) {
  QPixmap pm(16, 16);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(color);
  p.setPen(color.darker(150));
  if (round)
    p.drawEllipse(1, 1, 14, 14);
  else
    p.drawRoundedRect(1, 1, 14, 14, 3, 3);
  // An empty glyph leaves a plain coloured shape, so such marks differ only by colour, as status
  // pictures 2 and 3 do.
  if (!glyph.isEmpty()) {
    QFont f = p.font();
    f.setPixelSize(10);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, glyph);
  }
  return QIcon(pm);
}

// The desktop's icon theme, with Adwaita behind it. Without a desktop (a bare X
// session, the offscreen platform) Qt knows neither a theme nor where themes lie:
// the freedesktop folders are added and Adwaita becomes the theme.
void UseIconTheme() {
  QStringList paths = QIcon::themeSearchPaths();
  auto add = [&paths](const QString& folder) {
    if (!folder.isEmpty() && !paths.contains(folder)) paths << folder;
  };
  const QString home = qEnvironmentVariable("HOME");
  // The default applies only when the variable is unset; with HOME missing as well, the result is
  // empty and no folder is added for it.
  const QString dataHome = qEnvironmentVariable("XDG_DATA_HOME", home.isEmpty() ? QString() : home + "/.local/share");
  if (!dataHome.isEmpty()) add(dataHome + "/icons");
  if (!home.isEmpty()) add(home + "/.icons");
  // Folders are appended after those Qt already searches, so Qt's own come first. The split can
  // yield empty parts, as in "/a::/b"; skipping them keeps "/icons" at the root out of the search.
  for (const QString& dir : qEnvironmentVariable("XDG_DATA_DIRS", "/usr/local/share:/usr/share").split(':'))
    if (!dir.isEmpty()) add(dir + "/icons");
  QIcon::setThemeSearchPaths(paths);
  // "hicolor" is the freedesktop base theme, so it counts here as no theme chosen. A real desktop
  // theme stays and gets Adwaita only as fallback.
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor")
    QIcon::setThemeName("Adwaita");
  else
    QIcon::setFallbackThemeName("Adwaita");
}

}  // namespace

const char* const* CommandIconNames(int index) {
  // Names of the freedesktop icon naming, the first the theme has wins; nullptr
  // where no name fits the command.
  static const char* const connect[] = {"network-connect", "network-wired", nullptr};
  static const char* const uploadNew[] = {"go-up", nullptr};
  static const char* const uploadSelected[] = {"go-top", nullptr};
  static const char* const downloadNew[] = {"go-down", nullptr};
  static const char* const downloadSelected[] = {"go-bottom", nullptr};
  static const char* const play[] = {"media-playback-start", nullptr};
  static const char* const documents[] = {"x-office-document", nullptr};
  static const char* const properties[] = {"document-properties", nullptr};
  static const char* const purgeLocal[] = {"edit-clear", nullptr};
  static const char* const find[] = {"edit-find", nullptr};
  static const char* const quickReport[] = {"document-print-preview", nullptr};
  static const char* const customReport[] = {"x-office-spreadsheet", nullptr};
  static const char* const tips[] = {"dialog-information", nullptr};
  static const char* const help[] = {"help-contents", "help-browser", nullptr};
  static const char* const settings[] = {"preferences-system", nullptr};
  static const char* const about[] = {"help-about", nullptr};
  static const char* const remove[] = {"edit-delete", nullptr};
  static const char* const users[] = {"system-users", nullptr};
  static const char* const report[] = {"document-print", nullptr};
  static const char* const record[] = {"media-record", nullptr};
  static const char* const import[] = {"document-import", "document-open", nullptr};
  static const char* const folder[] = {"folder-open", "folder", nullptr};
  static const char* const refresh[] = {"view-refresh", nullptr};
  static const char* const documentManager[] = {"emblem-documents", nullptr};
  static const char* const purgeServer[] = {"user-trash-full", nullptr};
  // The position is the command index, so the order must match the glyphs in CommandImageIcon; the
  // nullptr entries at 7 and 23 hold their places. The arrays are static, so returned pointers
  // stay valid.
  static const char* const* const names[27] = {
      connect, uploadNew, uploadSelected, downloadNew, downloadSelected, play, documents, nullptr, properties,
      purgeLocal, find, quickReport, customReport, tips, help, settings, about, remove, users, report, record,
      import, folder, nullptr /* status summary */, refresh, documentManager, purgeServer};
  return index >= 0 && index < 27 ? names[index] : nullptr;
}

QIcon CommandImageIcon(int index) {
  static const char* const glyphs[27] = {"C", "U", "u", "D", "d", "P", "V", "", "I", "L",
                                          "F", "Q", "R", "T", "?", "S", "A", "X", "U", "r",
                                          "M", "I", "F", "S", "R", "D", "P"};
  if (index < 0 || index > 26) return {};
  static std::map<int, QIcon> cache;
  auto it = cache.find(index);
  if (it != cache.end()) return it->second;
  // The static initialiser runs UseIconTheme once, ahead of the first theme lookup, which needs
  // the search paths and theme name in place.
  static const bool themeReady = (UseIconTheme(), true);
  (void)themeReady;
  QIcon icon;
  if (const char* const* names = CommandIconNames(index))
    for (; *names && icon.isNull(); ++names) icon = QIcon::fromTheme(QString::fromLatin1(*names));
  // Letters repeat, so the hue tells marks apart: 37 shares no factor with 360, giving 27
  // different hues. Index 23 gets 851 % 360 = 131, while index 15, also "S", gets 195.
  if (icon.isNull())
    icon = Picture(QColor::fromHsv((index * 37) % 360, 160, 170), QString::fromLatin1(glyphs[index]), false);
  cache.emplace(index, icon);
  return icon;
}

QIcon StatusImageIcon(int index) {
  static std::map<int, QIcon> cache;
  auto it = cache.find(index);
  if (it != cache.end()) return it->second;
  QIcon icon;
  switch (index) {
    case 0: icon = Picture(QColor(200, 30, 30), "!", true); break;    // stat
    case 1: icon = Picture(QColor(30, 140, 30), "N", true); break;    // new
    case 2: icon = Picture(QColor(30, 80, 200), "", true); break;     // transferred, downloaded
    case 3: icon = Picture(QColor(120, 120, 120), "", true); break;   // other states
    case 4: icon = Picture(QColor(200, 150, 0), "L", true); break;    // locked
    // The braces give the locals their own scope; without them the jump to default would cross
    // their initialisation and not compile.
    case 5: case 6: {                                                 // sort marks
      QPixmap pm(16, 16);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(Qt::darkGray);
      p.setPen(Qt::NoPen);
      // Mark 5 has its tip at the top (y 4), mark 6 at the bottom (y 12).
      QPolygon tri;
      if (index == 5)
        tri << QPoint(8, 4) << QPoint(13, 11) << QPoint(3, 11);
      else
        tri << QPoint(3, 5) << QPoint(13, 5) << QPoint(8, 12);
      p.drawPolygon(tri);
      icon = QIcon(pm);
      break;
    }
    default: return {};
  }
  cache.emplace(index, icon);
  return icon;
}

// All eight marks share one colour and shape, so the letter alone separates them and must stay
// unique, case included: "e" and "E" are different states.
QIcon StateImageIcon(int index) {
  static const char* const glyphs[8] = {"1", "+", "M", "Q", "R", "e", "W", "E"};
  if (index < 0 || index > 7) return {};
  static std::map<int, QIcon> cache;
  auto it = cache.find(index);
  if (it != cache.end()) return it->second;
  QIcon icon = Picture(QColor(90, 90, 160), QString::fromLatin1(glyphs[index]), false);
  cache.emplace(index, icon);
  return icon;
}

#include "app/Images.h"

#include <QPainter>
#include <QPixmap>

#include <map>

namespace {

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

}  // namespace

QIcon CommandImageIcon(int index) {
  static const char* const glyphs[27] = {"C", "U", "u", "D", "d", "P", "V", "", "I", "L",
                                          "F", "Q", "R", "T", "?", "S", "A", "X", "U", "r",
                                          "M", "I", "F", "S", "R", "D", "P"};
  if (index < 0 || index > 26) return {};
  static std::map<int, QIcon> cache;
  auto it = cache.find(index);
  if (it != cache.end()) return it->second;
  QIcon icon = Picture(QColor::fromHsv((index * 37) % 360, 160, 170), QString::fromLatin1(glyphs[index]), false);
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
    case 5: case 6: {                                                 // sort marks
      QPixmap pm(16, 16);
      pm.fill(Qt::transparent);
      QPainter p(&pm);
      p.setRenderHint(QPainter::Antialiasing);
      p.setBrush(Qt::darkGray);
      p.setPen(Qt::NoPen);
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

// The main window's pictures on the offscreen platform: every index of the three
// image lists has one, commands take the icon theme's picture where a name fits.
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include <set>

#include "app/Images.h"
#include "tests/support/AppTestEnv.h"

namespace {

class ImagesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apptest::EnsureApplication(); }
};

// The picture as 16 by 16 pixels, for comparing two icons.
QImage Pixels(const QIcon& icon) { return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32); }

TEST_F(ImagesTest, EveryIndexHasAPictureAndCommandsAreTellApart) {
  struct List {
    const char* what;
    QIcon (*icon)(int);
    int count;
  } lists[] = {{"commands", CommandImageIcon, 27}, {"status", StatusImageIcon, 7}, {"state", StateImageIcon, 8}};
  for (const List& l : lists) {
    for (int i = 0; i < l.count; ++i) {
      SCOPED_TRACE(std::string(l.what) + " " + std::to_string(i));
      const QIcon icon = l.icon(i);
      EXPECT_FALSE(icon.isNull());
      EXPECT_FALSE(icon.pixmap(16, 16).isNull());
    }
    EXPECT_TRUE(l.icon(-1).isNull());
    EXPECT_TRUE(l.icon(l.count).isNull());
  }
  // No two commands look alike.
  for (int a = 0; a < 27; ++a)
    for (int b = a + 1; b < 27; ++b)
      EXPECT_NE(Pixels(CommandImageIcon(a)), Pixels(CommandImageIcon(b))) << a << " and " << b;
}

TEST_F(ImagesTest, CommandsUseTheIconThemeWhereANameFits) {
  // Adwaita is installed with the program's packages: each named command finds one
  // of its names there; the others keep our own picture.
  struct Case {
    int index;
    const char* name;  // "" for our own picture
  } cases[] = {{0, "network-wired"}, {1, "go-up"},  {3, "go-down"},         {10, "edit-find"},
               {14, "help-contents"}, {16, "help-about"}, {19, "document-print"}, {7, ""},
               {23, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const QIcon icon = CommandImageIcon(c.index);
    if (*c.name)
      EXPECT_TRUE(icon.name() == c.name || (c.index == 0 && icon.name() == "network-connect")) << icon.name().toStdString();
    else
      EXPECT_TRUE(icon.name().isEmpty()) << icon.name().toStdString();
  }
  std::set<std::string> names;
  for (int i = 0; i < 27; ++i)
    if (const char* const* n = CommandIconNames(i)) names.insert(n[0]);
  EXPECT_EQ(names.size(), 25u) << "each named command has a name of its own";
}

}  // namespace

// The drawn images: each comes out at the asked size with something drawn on
// it, the seven command images and the three tree images are told apart, a
// disabled command image looks greyed, and the program icon covers the
// window system's sizes.

#include "ui/images.h"

#include <gtest/gtest.h>

#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <string>
#include <vector>

namespace {

const QRgb GROUND = qRgb(192, 192, 192);

QImage Render(const QIcon& icon, QSize size, QIcon::Mode mode = QIcon::Normal) {
  return icon.pixmap(size, mode).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Pixels that are neither transparent nor the command bar's grey.
int CountDrawn(const QImage& image) {
  int drawn = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) > 0 && pixel != GROUND) ++drawn;
    }
  }
  return drawn;
}

int CountTransparent(const QImage& image) {
  int clear = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) clear += qAlpha(image.pixel(x, y)) == 0;
  }
  return clear;
}

struct CCommandCase {
  const char* name;
  ECommandImage image;
};

const std::vector<CCommandCase> COMMANDS = {
    {"PagePrev", ECommandImage::PagePrev}, {"Play", ECommandImage::Play},
    {"Stop", ECommandImage::Stop},         {"PageNext", ECommandImage::PageNext},
    {"Open", ECommandImage::Open},         {"Options", ECommandImage::Options},
    {"Exit", ECommandImage::Exit},
};

// The toolbar's own size (32 x 30) and the other sizes a style may ask for.
const std::vector<QSize> COMMAND_SIZES = {{16, 15}, {16, 16}, {24, 24}, {32, 30}, {48, 48}};

TEST(CommandImageTest, DrawnOnGreyAtEverySize) {
  for (const CCommandCase& c : COMMANDS) {
    for (QSize size : COMMAND_SIZES) {
      const QImage image = Render(CommandImage(c.image), size);
      ASSERT_EQ(image.size(), size) << c.name;
      // Corners are margin or ground on every image, so grey.
      EXPECT_EQ(image.pixel(0, 0), GROUND) << c.name << " at " << size.width();
      EXPECT_EQ(CountTransparent(image), 0) << c.name << " at " << size.width();
      EXPECT_GT(CountDrawn(image), size.width() * size.height() / 20)
          << c.name << " at " << size.width() << "x" << size.height();
    }
  }
}

TEST(CommandImageTest, DisabledLooksGreyed) {
  for (const CCommandCase& c : COMMANDS) {
    for (QSize size : {QSize(16, 15), QSize(32, 30)}) {
      const QIcon icon = CommandImage(c.image);
      const QImage normal = Render(icon, size);
      const QImage disabled = Render(icon, size, QIcon::Disabled);
      EXPECT_NE(normal, disabled) << c.name << " at " << size.width();
      // Greyed: no black is left.
      int black = 0;
      for (int y = 0; y < disabled.height(); ++y) {
        for (int x = 0; x < disabled.width(); ++x) black += qGray(disabled.pixel(x, y)) < 64;
      }
      EXPECT_EQ(black, 0) << c.name << " at " << size.width();
    }
  }
}

TEST(CommandImageTest, SevenDistinctImages) {
  for (size_t i = 0; i < COMMANDS.size(); ++i) {
    for (size_t j = i + 1; j < COMMANDS.size(); ++j) {
      EXPECT_NE(Render(CommandImage(COMMANDS[i].image), {16, 15}),
                Render(CommandImage(COMMANDS[j].image), {16, 15}))
          << COMMANDS[i].name << " and " << COMMANDS[j].name;
    }
  }
}

TEST(CommandImageTest, HighDpiPixmapHasDevicePixels) {
  const QPixmap pixmap = CommandImage(ECommandImage::Play).pixmap(QSize(32, 30), 2.0);
  EXPECT_EQ(pixmap.size(), QSize(64, 60));
  EXPECT_DOUBLE_EQ(pixmap.devicePixelRatio(), 2.0);
}

TEST(TreeImageTest, DrawnOnTransparent) {
  const std::vector<std::pair<const char*, ETreeImage>> cases = {{"Folder", ETreeImage::Folder},
                                                                 {"Document", ETreeImage::Document},
                                                                 {"Card", ETreeImage::Card}};
  std::vector<QImage> at16;
  for (const auto& [name, tree] : cases) {
    for (int side : {16, 32}) {
      const QImage image = Render(TreeImage(tree), {side, side});
      ASSERT_EQ(image.size(), QSize(side, side)) << name;
      EXPECT_GT(CountDrawn(image), side * side / 10) << name << " at " << side;
      EXPECT_GT(CountTransparent(image), side * side / 10) << name << " at " << side;
      if (side == 16) at16.push_back(image);
    }
  }
  EXPECT_NE(at16[0], at16[1]);
  EXPECT_NE(at16[0], at16[2]);
  EXPECT_NE(at16[1], at16[2]);
}

TEST(MainIconTest, DrawnAtWindowSystemSizes) {
  const QIcon icon = MainIcon();
  ASSERT_FALSE(icon.isNull());
  // The window system picks the icon's sizes from this list.
  const QList<QSize> sizes = icon.availableSizes();
  for (int side : {16, 32, 48, 256}) {
    EXPECT_TRUE(sizes.contains(QSize(side, side))) << side;
  }
  for (int side : {16, 256}) {
    const QImage image = Render(icon, {side, side});
    ASSERT_EQ(image.size(), QSize(side, side)) << side;
    // A round tile: most of the square is drawn, its corners are not.
    EXPECT_GT(CountDrawn(image), side * side / 2) << side;
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << side;
  }
}

// At small sizes the window and the panel take the bitmaps drawn by hand, not
// the drawing, which runs together into a blob there.
TEST(MainIconTest, SmallSizesAreTheHandMadeBitmaps) {
  const QIcon icon = MainIcon();
  for (int side : {16, 22, 24, 32, 48}) {
    const QImage handMade = QImage(QStringLiteral(":/icons/slogo-%1.png").arg(side))
                                .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                                .convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(handMade.size(), QSize(side, side)) << "no hand-made bitmap of " << side;
    EXPECT_EQ(Render(icon, {side, side}), handMade) << side;
  }
}

}  // namespace

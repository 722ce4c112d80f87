#include "ui/images.h"

#include <QIconEngine>
#include <QImage>
#include <QMap>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

// Every image is a drawing on a grid of design units: 16 x 15 for the
// command bar and 16 x 16 for the tree (one unit is one pixel of the
// handheld's bitmaps), 64 x 64 for the program icon. A drawing is scaled to
// fit the requested rectangle, centred, and drawn anew for every size, so no
// bitmap is ever stretched.
//
// Pixel grids are drawn with antialiasing off while a unit is smaller than
// one and a half device pixels: their lines run through pixel centres (x.5)
// and the edges of their filled shapes pass no pixel centre, so at 16 px
// they come out pixel for pixel as designed instead of smeared. Larger sizes
// are drawn antialiased.

namespace {

// The colours of one look of a drawing. Each drawing says what it uses each
// for; a transparent colour draws nothing.
struct CInks {
  QColor ground;  // fills the whole requested rectangle, margins included
  QColor ink;     // lines and solid shapes
  QColor paper;   // the inside of outlined shapes
  QColor shade;   // a second tone
};

using FDraw = void (*)(QPainter&, const CInks&);

struct CDrawing {
  FDraw draw;
  QSizeF grid;            // design units
  bool pixelGrid;         // designed pixel for pixel at one unit per pixel
  CInks normal;           // Normal, Active and Selected modes
  CInks disabled;         // Disabled mode
  bool embossed = false;  // Disabled: a white copy one step down and right first
};

const QColor BLACK(0, 0, 0);
const QColor WHITE(255, 255, 255);
const QColor LIGHT_GREY(192, 192, 192);  // the command bar's ground
const QColor DARK_GREY(128, 128, 128);
const QColor NONE(Qt::transparent);

class CDrawnIconEngine final : public QIconEngine {
 public:
  CDrawnIconEngine(CDrawing drawing, QList<QSize> sizes)
      : m_drawing(std::move(drawing)), m_sizes(std::move(sizes)) {}

  // A bitmap drawn by hand for one size, used at that size in the normal
  // look instead of the drawing.
  void addPixmap(const QPixmap& pixmap, QIcon::Mode mode, QIcon::State) override {
    if (mode == QIcon::Normal && pixmap.width() == pixmap.height()) {
      m_handMade.insert(pixmap.width(), pixmap);
    }
  }

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
    if (rect.isEmpty()) return;
    const bool disabled = mode == QIcon::Disabled;
    const qreal dpr = painter->device() != nullptr ? painter->device()->devicePixelRatio() : 1.0;
    const QSize pixels = (QSizeF(rect.size()) * dpr).toSize();
    if (!disabled && pixels.width() == pixels.height() && m_handMade.contains(pixels.width())) {
      painter->drawPixmap(rect, m_handMade.value(pixels.width()));
      return;
    }
    const CInks& inks = disabled ? m_drawing.disabled : m_drawing.normal;
    const qreal scale =
        std::min(rect.width() / m_drawing.grid.width(), rect.height() / m_drawing.grid.height());
    const qreal devicePerUnit = scale * dpr;
    // Whole device pixels, so that a pixel grid keeps its pixels.
    auto snap = [dpr](qreal logical) { return std::round(logical * dpr) / dpr; };
    const QPointF origin(rect.x() + snap((rect.width() - m_drawing.grid.width() * scale) / 2),
                         rect.y() + snap((rect.height() - m_drawing.grid.height() * scale) / 2));

    painter->save();
    if (inks.ground.alpha() > 0) painter->fillRect(rect, inks.ground);
    painter->setRenderHint(QPainter::Antialiasing, !(m_drawing.pixelGrid && devicePerUnit < 1.5));
    if (disabled && m_drawing.embossed) {
      const qreal step = std::max(1.0, std::round(devicePerUnit / 2)) / dpr;
      painter->save();
      painter->translate(origin + QPointF(step, step));
      painter->scale(scale, scale);
      m_drawing.draw(*painter, {NONE, WHITE, NONE, WHITE});
      painter->restore();
    }
    painter->translate(origin);
    painter->scale(scale, scale);
    m_drawing.draw(*painter, inks);
    painter->restore();
  }

  // QIconEngine's scaledPixmap() comes here with the size in device pixels.
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    if (size.isEmpty()) return {};
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      QPainter painter(&image);
      paint(&painter, image.rect(), mode, state);
    }
    return QPixmap::fromImage(std::move(image));
  }

  QIconEngine* clone() const override { return new CDrawnIconEngine(*this); }
  QString key() const override { return QStringLiteral("SlogoDrawn"); }
  bool isNull() override { return false; }

  // The window system takes the program icon at these sizes; any other size
  // is drawn on request all the same.
  QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return m_sizes; }

 private:
  CDrawing m_drawing;
  QList<QSize> m_sizes;
  QMap<int, QPixmap> m_handMade;  // by side in device pixels
};

// Lines are filled as outlines rather than drawn with a pen: Qt draws thin
// pens without antialiasing by rules of its own, which break the one-pixel
// diagonals, while a filled area takes exactly the pixels whose centres it
// covers. Square caps and mitred joins keep the corners of pixels.
void Stroke(QPainter& painter, const QPainterPath& path, const QColor& color) {
  QPainterPathStroker stroker;
  stroker.setWidth(1);
  stroker.setCapStyle(Qt::SquareCap);
  stroker.setJoinStyle(Qt::MiterJoin);
  painter.fillPath(stroker.createStroke(path), color);
}

void StrokeLine(QPainter& painter, QPointF from, QPointF to, const QColor& color) {
  QPainterPath path(from);
  path.lineTo(to);
  Stroke(painter, path, color);
}

QPainterPath Closed(const QPolygonF& polygon) {
  QPainterPath path;
  path.addPolygon(polygon);
  path.closeSubpath();
  return path;
}

void Fill(QPainter& painter, const QPolygonF& polygon, const QColor& color) {
  painter.fillPath(Closed(polygon), color);
}

// Paper inside, a line of ink round it.
void Outlined(QPainter& painter, const QPainterPath& shape, const CInks& inks) {
  painter.fillPath(shape, inks.paper);
  Stroke(painter, shape, inks.ink);
}

// ---- Command bar, 16 x 15 units on light grey ----------------------------
// Outlines run through pixel centres (x.5); filled shapes have their edges
// between pixel centres, so no centre lies on an edge.

void DrawPagePrev(QPainter& painter, const CInks& inks) {
  Outlined(painter, Closed({{4.5, 7.5}, {10.5, 1.5}, {10.5, 13.5}}), inks);
}

void DrawPageNext(QPainter& painter, const CInks& inks) {
  Outlined(painter, Closed({{11.5, 7.5}, {5.5, 1.5}, {5.5, 13.5}}), inks);
}

void DrawPlay(QPainter& painter, const CInks& inks) {
  painter.fillRect(QRectF(3, 2, 2, 11), inks.ink);
  Fill(painter, {{7, 1.5}, {13, 7.5}, {7, 13.5}}, inks.ink);
}

void DrawStop(QPainter& painter, const CInks& inks) {
  QPainterPath frame;
  frame.addRect(2.5, 1.5, 11, 11);
  Outlined(painter, frame, inks);
  painter.fillRect(QRectF(5, 4, 6, 6), inks.ink);
}

void DrawOpen(QPainter& painter, const CInks& inks) {
  // The folder, its tab at the top left, and the glass over its lower right
  // corner with the handle running out to the image's corner.
  Outlined(
      painter,
      Closed(
          {{0.5, 11.5}, {0.5, 2.5}, {1.5, 1.5}, {4.5, 1.5}, {5.5, 2.5}, {10.5, 2.5}, {10.5, 11.5}}),
      inks);
  StrokeLine(painter, {1.5, 4.5}, {9.5, 4.5}, inks.ink);
  // The handle: the pixels whose x - y is 1 or 2, from under the rim outwards.
  Fill(painter, {{12, 11.5}, {13, 10.5}, {16, 13.5}, {15, 14.5}}, inks.ink);
  QPainterPath glass;
  glass.addEllipse(QPointF(10.5, 9.5), 3, 3);
  Outlined(painter, glass, inks);
}

void DrawOptions(QPainter& painter, const CInks& inks) {
  // A hammer leaning to the right, in solid ink. In s = x + y and d = x - y:
  // the handle is 14.5 < s < 16.5, -9.5 < d < 3.5; the head lies across its
  // top end, 3.5 < d < 7.5 and 9.5 < s < 21.5.
  Fill(painter, {{2.5, 12}, {3.5, 13}, {10, 6.5}, {9, 5.5}}, inks.ink);
  Fill(painter, {{6.5, 3}, {8.5, 1}, {14.5, 7}, {12.5, 9}}, inks.ink);
}

void DrawExit(QPainter& painter, const CInks& inks) {
  painter.fillRect(QRectF(0, 3, 16, 9), inks.ink);
  // E, x, i, t, each at most five units tall, on rows 5 to 9.
  QPainterPath word;
  word.addPolygon(QPolygonF({{4.5, 5.5}, {2.5, 5.5}, {2.5, 9.5}, {4.5, 9.5}}));
  for (auto [from, to] : {std::pair<QPointF, QPointF>{{2.5, 7.5}, {3.5, 7.5}},
                          {{6.5, 7.5}, {8.5, 9.5}},
                          {{8.5, 7.5}, {6.5, 9.5}},
                          {{10.5, 7.5}, {10.5, 9.5}},
                          {{12.5, 5.5}, {12.5, 9.5}},
                          {{11.5, 6.5}, {13.5, 6.5}}}) {
    word.moveTo(from);
    word.lineTo(to);
  }
  Stroke(painter, word, inks.paper);
  painter.fillRect(QRectF(10, 5, 1, 1), inks.paper);  // the dot of the i
  painter.fillRect(QRectF(13, 9, 1, 1), inks.paper);  // the foot of the t
}

// ---- Tree, 16 x 16 units on transparent ---------------------------------

void DrawFolder(QPainter& painter, const CInks& inks) {
  Stroke(
      painter,
      Closed(
          {{1.5, 13.5}, {1.5, 3.5}, {2.5, 2.5}, {5.5, 2.5}, {6.5, 3.5}, {14.5, 3.5}, {14.5, 13.5}}),
      inks.ink);
  // The front flap's upper edge, with a shadow above it.
  StrokeLine(painter, {2.5, 5.5}, {13.5, 5.5}, inks.ink);
  StrokeLine(painter, {2.5, 4.5}, {13.5, 4.5}, inks.shade);
}

void DrawDocument(QPainter& painter, const CInks& inks) {
  QPainterPath page = Closed({{2.5, 0.5}, {9.5, 0.5}, {13.5, 4.5}, {13.5, 15.5}, {2.5, 15.5}});
  page.moveTo(9.5, 0.5);
  page.lineTo(9.5, 4.5);
  page.lineTo(13.5, 4.5);
  Stroke(painter, page, inks.ink);
  StrokeLine(painter, {4.5, 3.5}, {7.5, 3.5}, inks.shade);
  for (const auto& [y, right] : {std::pair{6.5, 11.5}, {8.5, 10.5}, {10.5, 11.5}, {12.5, 9.5}}) {
    StrokeLine(painter, {4.5, y}, {right, y}, inks.shade);
  }
}

void DrawCard(QPainter& painter, const CInks& inks) {
  // The card stands upright with its cut corner at the top right.
  Fill(painter, {{2, 1}, {11, 1}, {14, 4}, {14, 15}, {2, 15}}, inks.ink);
  painter.fillRect(QRectF(4, 7, 8, 6), inks.shade);
  for (int x : {4, 6, 8}) painter.fillRect(QRectF(x, 2, 1, 2), inks.shade);  // contacts
}

// ---- Program icon, 64 x 64 units -----------------------------------------
// ui/slogo.svg is the same drawing with the same numbers; change both.

void DrawMainIcon(QPainter& painter, const CInks& inks) {
  const QPointF centre(32, 32);
  painter.setPen(Qt::NoPen);
  painter.setBrush(inks.shade);
  painter.drawEllipse(centre, 31, 31);

  // The head looks right; the mouth is a wedge cut into the profile. It is
  // cut off inside the tile's edge, so the tile stays round on a light ground.
  QPainterPath face;
  face.addEllipse(centre, 27, 27);
  QPainterPath head(QPointF(14, 66));
  head.cubicTo(15, 57, 13, 51, 10, 45);
  head.cubicTo(5, 35, 6, 21, 14, 14);
  head.cubicTo(21, 7, 33, 6, 39, 12);
  head.cubicTo(43, 16, 44, 21, 43, 25);
  head.lineTo(49, 32);
  head.lineTo(44, 34);
  head.lineTo(45, 37);
  head.lineTo(37, 41);
  head.lineTo(43, 46);
  head.cubicTo(43, 49, 42, 51, 39, 52);
  head.cubicTo(37, 53, 34, 52, 32, 52);
  head.lineTo(33, 66);
  head.closeSubpath();
  painter.fillPath(head.intersected(face), inks.paper);

  // Sound arcs round the mouth, from 40 degrees above it to 40 below. Under
  // 32 device pixels two thin arcs run together, so one thick arc is drawn.
  const bool small = painter.deviceTransform().m11() < 0.5;
  const QPointF mouth(40, 41);
  const QList<qreal> radii = small ? QList<qreal>{13} : QList<qreal>{9, 17};
  painter.setPen(QPen(inks.ink, small ? 7 : 4, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  for (qreal radius : radii) {
    QPainterPath arc;
    const QRectF box(mouth.x() - radius, mouth.y() - radius, 2 * radius, 2 * radius);
    arc.arcMoveTo(box, 40);
    arc.arcTo(box, 40, -80);
    painter.drawPath(arc);
  }
}

// In the order of ECommandImage and ETreeImage.
constexpr FDraw COMMAND_DRAWINGS[] = {DrawPagePrev, DrawPlay,    DrawStop, DrawPageNext,
                                      DrawOpen,     DrawOptions, DrawExit};
constexpr FDraw TREE_DRAWINGS[] = {DrawFolder, DrawDocument, DrawCard};

}  // namespace

QIcon CommandImage(ECommandImage image) {
  const size_t index = size_t(image);
  if (index >= std::size(COMMAND_DRAWINGS)) return {};
  // Disabled: grey lines over a white relief, and the paper takes the
  // ground's colour, so only the shape's edges are left.
  const CDrawing drawing{COMMAND_DRAWINGS[index],
                         {16, 15},
                         true,
                         {LIGHT_GREY, BLACK, WHITE, DARK_GREY},
                         {LIGHT_GREY, DARK_GREY, LIGHT_GREY, DARK_GREY},
                         true};
  return QIcon(new CDrawnIconEngine(drawing, {QSize(16, 15), QSize(32, 30), QSize(48, 45)}));
}

QIcon TreeImage(ETreeImage image) {
  const size_t index = size_t(image);
  if (index >= std::size(TREE_DRAWINGS)) return {};
  const CDrawing drawing{TREE_DRAWINGS[index],
                         {16, 16},
                         true,
                         {NONE, BLACK, NONE, DARK_GREY},
                         {NONE, DARK_GREY, NONE, LIGHT_GREY}};
  return QIcon(new CDrawnIconEngine(drawing, {QSize(16, 16), QSize(32, 32)}));
}

QIcon MainIcon() {
  QList<QSize> sizes;
  for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) sizes.append(QSize(side, side));
  // paper: the head; shade: the round tile; ink: the sound arcs.
  const CDrawing drawing{
      DrawMainIcon,
      {64, 64},
      false,
      {NONE, QColor(0xff, 0xc8, 0x3c), QColor(0xfb, 0xf6, 0xec), QColor(0x2c, 0x5a, 0x9c)},
      {NONE, QColor(0xd8, 0xd8, 0xd8), QColor(0xf0, 0xf0, 0xf0), QColor(0x9a, 0x9a, 0x9a)}};
  QIcon icon(new CDrawnIconEngine(drawing, sizes));
  // At small sizes the drawing runs together; these are drawn pixel by pixel
  // (ui/icons, installed into the icon theme too).
  for (int side : {16, 22, 24, 32, 48}) {
    const QPixmap pixmap(QStringLiteral(":/icons/slogo-%1.png").arg(side));
    if (!pixmap.isNull()) icon.addPixmap(pixmap);
  }
  return icon;
}

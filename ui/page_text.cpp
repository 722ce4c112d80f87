/*
 * Paints a read-only text view by copying pixels from two prepared pictures of the visible page,
 * one with nothing selected and one with everything selected. A paint first checks that the
 * editor's state and the lines in the exposed area suit the pictures, gathering on the way the
 * region to take from the selected one. It then redraws the pictures that are stale, copies from
 * both and draws the caret on top. Each refusal comes before any drawing, so the base class can
 * still do the whole paint. A counter fed by document and layout signals helps tell when the
 * pictures are stale.
 */
#include "ui/page_text.h"

#include <QAbstractTextDocumentLayout>
#include <QBackingStore>
#include <QPaintEvent>
#include <QPainter>
#include <QRegion>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// How the edit's drawing (QTextLayout::draw) selects one line for the
// selection [start, end), counted from the start of the line's block: not
// at all, its text rectangle (a fractional width), or the whole pixels
// [left, right) of its selected glyphs.
struct CLineSelection {
  enum EKind { None, Text, Glyphs } kind = None;
  int left = 0;
  int right = 0;
  bool operator==(const CLineSelection& other) const {
    // The pixel bounds count only for Glyphs; two Text or two None results are equal whatever left
    // and right hold.
    return kind == other.kind && (kind != Glyphs || (left == other.left && right == other.right));
  }
};

// A space the layout leaves hanging at the end of a line: any white space
// but the ones that do not break.
bool IsTrailingSpace(QChar c) { return c.isSpace() && c.decompositionTag() != QChar::NoBreak; }

// start and end are relative to the block, so start is negative in blocks after the first; x is
// the block's horizontal offset in the view.
CLineSelection LineSelection(const QTextLine& line, bool lastInBlock, const QString& text,
                             int start, int end, qreal x) {
  const int from = line.textStart();
  // With its trailing spaces (within the block's text, whatever the layout).
  const int length = std::max(0, std::min(line.textLength(), static_cast<int>(text.size()) - from));
  int trailing = 0;
  while (trailing < length && IsTrailingSpace(text[from + length - 1 - trailing])) ++trailing;
  const int drawn = length - trailing;
  const int span = drawn + (lastInBlock ? 1 : 0);  // the paragraph's end counts on its last line
  if (from > end || from + span <= start) return {};
  // Takes the glyph path when the selection starts or ends within the line. For a line from 20
  // with 9 drawn characters, not the block's last, an end of 25 gives the pixels of characters 20
  // to 24, while an end of 29 with an earlier start falls through to Text.
  if (drawn != 0 && (from <= start || end < from + span)) {
    const qreal left = line.cursorToX(std::max(start, from)) + x;
    const qreal right = line.cursorToX(std::min(end, from + length)) + x;
    // A selection ending exactly where the line starts has no width and counts as none.
    if (right <= left) return {};
    // Rounded outwards to whole pixels: 12.3 to 40.6 becomes [12, 41).
    return {CLineSelection::Glyphs, static_cast<int>(std::floor(left)),
            static_cast<int>(std::ceil(right))};
  }
  return {CLineSelection::Text};
}

// Text the layout may draw right to left, where the selection's pixels are
// not one run from the line's start.
bool MayRunRightToLeft(const QString& text) {
  return std::any_of(text.begin(), text.end(), [](QChar c) {
    switch (c.direction()) {
      case QChar::DirR:
      case QChar::DirAL:
      case QChar::DirAN:
      case QChar::DirRLE:
      case QChar::DirRLO:
      case QChar::DirRLI:
      case QChar::DirFSI:
        return true;
      default:
        return false;
    }
  });
}

bool IsWhole(qreal v) { return v == std::floor(v); }

}  // namespace

CPageText::CPageText(QWidget* parent) : QPlainTextEdit(parent) {
  // Only a difference in the count matters, so one edit raising it through several signals does no
  // harm. The connections are to the document and layout held at construction.
  const auto changed = [this] { ++m_nChanges; };
  connect(document(), &QTextDocument::contentsChange, this, changed);
  connect(this, &QPlainTextEdit::textChanged, this, changed);
  QAbstractTextDocumentLayout* layout = document()->documentLayout();
  connect(layout, &QAbstractTextDocumentLayout::update, this, changed);
  connect(layout, &QAbstractTextDocumentLayout::updateBlock, this, changed);
}

void CPageText::SetPicturesUsed(bool used) {
  m_bPicturesUsed = used;
  viewport()->update();
}

void CPageText::paintEvent(QPaintEvent* event) {
  if (!m_bPicturesUsed || !PaintFromPictures(event)) QPlainTextEdit::paintEvent(event);
}

// Size, format, offset and text colour come from m_drawn, so the caller must set that first.
void CPageText::DrawPage(QImage& picture, bool read, const QTextCharFormat& format,
                         const QRect& clip) {
  QWidget* view = viewport();
  if (picture.size() != m_drawn.size || picture.format() != m_drawn.format) {
    picture = QImage(m_drawn.size, m_drawn.format);
  }
  QPainter painter(&picture);
  // Filled before the clip is set, so a reused picture keeps no old pixels anywhere.
  painter.fillRect(QRect(QPoint(), m_drawn.size), view->palette().brush(view->backgroundRole()));
  QPointF offset = m_drawn.offset;
  painter.setBrushOrigin(offset);
  painter.setClipRect(clip);
  painter.setPen(m_drawn.text);
  const int end = document()->characterCount() - 1;
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF r = blockBoundingRect(block).translated(offset);
    if (block.isVisible()) {
      QList<QTextLayout::FormatRange> selections;
      // The selection runs from the document's start, so in block terms it begins at minus the
      // block's position. With a block at 120 and an end of 500 the range is -120 with length 500,
      // which reaches 380 in the block.
      const int start = -block.position();
      if (read && start < block.length() && end + start > 0) {
        selections.append({start, end, format});
      }
      block.layout()->draw(&painter, offset, selections, clip);
    }
    offset.ry() += r.height();
    if (offset.y() > view->height()) break;
  }
}

bool CPageText::PaintFromPictures(QPaintEvent* event) {
  if (!isReadOnly() || overwriteMode() || backgroundVisible() ||
      (document()->isEmpty() && !placeholderText().isEmpty())) {
    return false;
  }
  // Drawn into a picture at another scale than 1, glyphs come out unlike
  // the screen's own.
  if (viewport()->devicePixelRatioF() != 1) return false;
  QBackingStore* store = window()->backingStore();
  QPaintDevice* device = store != nullptr ? store->paintDevice() : nullptr;
  // Besides requiring raster drawing, this makes the later cast of the device to QImage valid.
  if (device == nullptr || device->devType() != QInternal::Image) return false;

  const QAbstractTextDocumentLayout::PaintContext context = getPaintContext();
  if (context.selections.size() > 1) return false;
  int selectionEnd = 0;
  if (!context.selections.isEmpty()) {
    const QAbstractTextDocumentLayout::Selection& selection = context.selections.constFirst();
    // The read picture has everything selected from position 0, so a selection that starts later
    // cannot be cut from it.
    if (selection.cursor.selectionStart() != 0 ||
        selection.format.hasProperty(QTextFormat::OutlinePen) ||
        selection.format.hasProperty(QTextFormat::FullWidthSelection)) {
      return false;
    }
    selectionEnd = selection.cursor.selectionEnd();
  }

  // The lines in view, laid out, with where the selection puts each.
  QWidget* view = viewport();
  const QRect area = event->rect();
  const QPointF origin = contentOffset();
  const int documentEnd = document()->characterCount() - 1;
  QRegion readArea;  // what the read picture gives
  struct CCaret {
    QTextLayout* layout;
    QPointF offset;
    int position;
  };
  std::optional<CCaret> caret;
  QPointF offset = origin;
  for (QTextBlock block = firstVisibleBlock(); block.isValid(); block = block.next()) {
    const QRectF r = blockBoundingRect(block).translated(offset);
    if (!block.isVisible()) {
      offset.ry() += r.height();
      continue;
    }
    // DrawPage paints no block backgrounds, so a block that has one is left to the edit.
    if (block.blockFormat().background() != Qt::NoBrush) return false;
    QTextLayout* layout = block.layout();
    const int position = block.position();
    if (r.bottom() >= area.top() && r.top() <= area.bottom()) {
      // The context's default cursor position, -1, matches no block and leaves the caret unset.
      if (context.cursorPosition >= position &&
          context.cursorPosition < position + block.length()) {
        caret = CCaret{layout, offset, context.cursorPosition - position};
      }
      const QString text = block.text();
      if (MayRunRightToLeft(text) || !IsWhole(offset.x())) return false;
      const int start = -position;
      const bool selected = selectionEnd - position > 0 && start < block.length();
      for (int i = 0; i < layout->lineCount(); ++i) {
        const QTextLine line = layout->lineAt(i);
        const qreal top = offset.y() + line.y();
        const qreal bottom = top + line.height();
        if (bottom < area.top() || top > area.bottom()) continue;
        // Bands are cut at integer rows; a line edge at 12.5 would share a pixel row with its
        // neighbour and could not be copied separately.
        if (!IsWhole(top) || !IsWhole(bottom) || line.leading() < 0 || !IsWhole(line.x())) {
          return false;
        }
        const bool last = i == layout->lineCount() - 1;
        const CLineSelection now =
            selected ? LineSelection(line, last, text, start, selectionEnd - position, offset.x())
                     : CLineSelection{};
        if (now.kind == CLineSelection::None) continue;
        // The same line as the read picture holds it, with the selection running to the document's
        // end.
        const CLineSelection all =
            LineSelection(line, last, text, start, documentEnd - position, offset.x());
        const QRect band(0, static_cast<int>(top), view->width(), static_cast<int>(bottom - top));
        // The line looks just as it does in the read picture, so its whole band is taken, margins
        // included.
        if (now == all) {
          readArea += band;
        } else if (now.kind == CLineSelection::Glyphs &&
                   ((all.kind == CLineSelection::Glyphs && all.left == now.left &&
                     all.right >= now.right) ||
                    (all.kind == CLineSelection::Text && now.left >= line.x() + offset.x() &&
                     now.right <= line.naturalTextRect().right() + offset.x()))) {
          // With now.right at 57, columns 0 to 56 come from the read picture and the rest of the
          // line from the unread one. The conditions above make sure that both selections begin
          // alike and that the read picture's reaches at least that far.
          readArea += QRect(0, band.top(), now.right, band.height());
        } else {
          return false;
        }
      }
    }
    offset.ry() += r.height();
    if (offset.y() > view->height()) break;
  }

  // Drawn again when anything they show changed; the read picture only
  // once a selection shows how the read text looks.
  const QRect viewRect = view->rect();
  // The right limit is the text's right margin plus the caret's width: a view 300 wide with origin
  // 0, margin 4 and a caret of 1 gives 297.
  const int maxX = static_cast<int>(
      origin.x() +
      std::max<qreal>(viewRect.width(), document()->documentLayout()->documentSize().width()) -
      document()->documentMargin() + cursorWidth());
  QRect clip = viewRect;
  clip.setRight(std::min(clip.right(), maxX));
  const CDrawn drawn{m_nChanges,
                     view->size(),
                     origin,
                     clip,
                     context.palette.text().color(),
                     static_cast<QImage*>(device)->format()};
  if (!(drawn == m_drawn)) {
    // Stored before drawing because DrawPage reads it; the read picture is now stale too, but
    // waits until a selection needs it.
    m_drawn = drawn;
    m_bReadDrawn = false;
    DrawPage(m_unread, false, {}, clip);
  }
  if (!readArea.isEmpty()) {
    // A line enters readArea only when the selection's end is past its block's start, so a
    // selection exists here.
    const QTextCharFormat& format = context.selections.constFirst().format;
    if (!m_bReadDrawn || format != m_readFormat) {
      m_readFormat = format;
      DrawPage(m_read, true, format, clip);
      m_bReadDrawn = true;
    }
  }

  ++m_nPicturePaints;
  QPainter painter(view);
  const auto copy = [&](const QImage& picture, const QRegion& region) {
    for (const QRect& r : region) painter.drawImage(r.topLeft(), picture, r);
  };
  const QRegion shown = event->region() & clip;
  // Trimmed to the exposed region, then subtracted from it below, so each pixel is copied from
  // just one picture.
  readArea &= shown;
  copy(m_unread, shown - readArea);
  copy(m_read, readArea);
  // The caret is in neither picture, so it can move or blink without either being redrawn.
  if (caret && (textInteractionFlags() & Qt::TextSelectableByKeyboard)) {
    painter.setClipRect(area.intersected(clip));
    painter.setPen(m_drawn.text);
    caret->layout->drawCursor(&painter, caret->offset, caret->position, cursorWidth());
  }
  return true;
}

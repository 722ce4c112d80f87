#pragma once
// CPageText: the page text control (IDC_TEXT). Its text, selection, caret,
// keys and accessibility are QPlainTextEdit's; only its painting differs.
//
// The reader selects the page from its start to the unit heard, one unit
// more at each step. Drawn as the edit draws it, every step draws the
// glyphs of the whole line again, twice (the part read and the rest), for a
// change of a few letters. Here the visible page is drawn twice into
// pictures kept beside the control, once unread and once all read, and a
// paint copies their pixels: the read picture over the selected lines and,
// on the line where the selection ends, up to its end; the unread picture
// elsewhere. The pixels are those the edit's own drawing gives, where the
// selection's rectangles lie on whole pixels; any paint the pictures cannot
// give exactly (a selection from elsewhere than the page's start, lines off
// the pixel grid, right-to-left text, a screen scaled other than 1:1) is
// left to the edit's own drawing.
// The pictures are drawn again when the text, its layout, the scroll
// position, the size, the colours or the selection's look change.

#include <QImage>
#include <QPlainTextEdit>
#include <QPointF>
#include <QTextCharFormat>

class CPageText : public QPlainTextEdit {
 public:
  explicit CPageText(QWidget* parent = nullptr);

  // False: every paint is the edit's own, to compare the two; the pictures
  // are kept.
  void SetPicturesUsed(bool used);
  // How many paints the pictures gave.
  int PicturePaints() const { return m_nPicturePaints; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  // Paints `event` from the pictures; false when they cannot give it.
  bool PaintFromPictures(QPaintEvent* event);
  // Draws the visible page into `picture` as the edit draws it, with the
  // selection of every character in `format` when `read`.
  void DrawPage(QImage& picture, bool read, const QTextCharFormat& format, const QRect& clip);

  bool m_bPicturesUsed = true;
  int m_nPicturePaints = 0;
  quint64 m_nChanges = 0;  // changes of the text and its layout
  // What the pictures were drawn for.
  struct CDrawn {
    quint64 changes = ~quint64(0);
    QSize size;
    QPointF offset;
    QRect clip;
    QColor text;
    QImage::Format format = QImage::Format_Invalid;
    bool operator==(const CDrawn& other) const {
      return changes == other.changes && size == other.size && offset == other.offset &&
             clip == other.clip && text == other.text && format == other.format;
    }
  };
  CDrawn m_drawn;
  QImage m_unread;
  QImage m_read;
  bool m_bReadDrawn = false;  // m_read is drawn once a selection gives its look
  QTextCharFormat m_readFormat;
};
